#!/usr/bin/env python3
"""Checks the compiled resources byte by byte against the templates the
program relies on.

    i686-w64-mingw32-windres -c 1252 -I res res/quelto.rc -O res -o /tmp/x.res
    python3 res/check_resources.py /tmp/x.res [quelto.exe]

The optional executable is checked for its resource types: the same set as
the .res and no manifest.  Prints one line per finding; exit status 1 if
anything differs.
"""
import struct
import sys

RT_ICON, RT_BITMAP, RT_MENU, RT_DIALOG = 3, 2, 4, 5
RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 14, 16, 24
LANG_EN_US = 0x0409
STATIC, BUTTON, EDIT = 0x82, 0x80, 0x81
DS_SETFONT = 0x40

failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


# ---- expected templates ------------------------------------------------------

BAR_STYLE = 0x50001101
LABEL = 0x50000100
SEP = 0x50001000
BAR_CONTROLS = [
    (1000, "Quelto", 0x50001001, (0, 1, 34, 9)),
    (65000, " ", SEP, (36, 0, 2, 11)),
    (1001, "Mem:", LABEL, (40, 1, 20, 9)),
    (1002, "Free", LABEL, (64, 1, 16, 9)),
    (1003, " ", BAR_STYLE, (80, 1, 35, 9)),
    (1004, "Total", LABEL, (118, 1, 20, 9)),
    (1005, " ", BAR_STYLE, (138, 1, 35, 9)),
    (65000, " ", SEP, (176, 0, 2, 11)),
    (1007, "Uptime:", LABEL, (181, 1, 25, 9)),
    (1006, " ", BAR_STYLE, (206, 1, 60, 9)),
    (65000, " ", SEP, (268, 0, 2, 11)),
    (1008, "RX:", LABEL, (273, 1, 12, 9)),
    (1009, " ", BAR_STYLE, (286, 1, 30, 9)),
    (1010, "TX:", LABEL, (321, 1, 12, 9)),
    (1011, " ", BAR_STYLE, (336, 1, 30, 9)),
    (65000, " ", SEP, (368, 0, 2, 11)),
    (1012, "CPU:", LABEL, (373, 1, 18, 9)),
    (1013, " ", BAR_STYLE, (393, 1, 15, 9)),
    (65000, " ", SEP, (410, 0, 2, 11)),
    (1014, "c", BAR_STYLE, (414, 1, 9, 9)),
    (1015, "n", BAR_STYLE, (426, 1, 9, 9)),
    (1016, "s", BAR_STYLE, (438, 1, 9, 9)),
]

LTEXT = 0x50020000  # WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT
DEFPUSH = 0x50010001  # WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON
# The About texts of our own wording and the address are checked for being
# there, not for their words (None).
ABOUT_CONTROLS = [
    (65000, STATIC, 300, 0x50000003, (9, 12, 0, 0)),
    (65000, STATIC, "Quelto System Monitor", LTEXT, (36, 15, 75, 12)),
    (2007, STATIC, "V1.21", LTEXT, (111, 15, 50, 12)),
    (65000, STATIC, None, LTEXT, (36, 28, 100, 12)),
    (65000, STATIC, None, LTEXT, (36, 41, 100, 12)),
    (2000, STATIC, None, LTEXT, (36, 54, 140, 12)),
    (1, BUTTON, "Close", DEFPUSH, (36, 70, 100, 14)),
]

NOTIFY_TEXT = 0x50020100  # LTEXT | SS_NOTIFY
EDIT_STYLE = 0x50810000  # WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_LEFT
PUSH = 0x50010000
CHECK = 0x50010003  # WS_TABSTOP | BS_AUTOCHECKBOX
OPTIONS_CONTROLS = [
    (2001, STATIC, "Info Fgnd (0XBBGGRR): ", NOTIFY_TEXT, (5, 8, 78, 10)),
    (2002, EDIT, "", EDIT_STYLE, (85, 8, 37, 10)),
    (2003, BUTTON, "Browse", PUSH, (126, 8, 30, 10)),
    (2004, STATIC, "Info Bgnd (0XBBGGRR): ", NOTIFY_TEXT, (5, 22, 78, 10)),
    (2005, EDIT, "", EDIT_STYLE, (85, 22, 37, 10)),
    (2006, BUTTON, "Browse", PUSH, (126, 22, 30, 10)),
    (338, BUTTON, "Keep On Top", CHECK, (5, 36, 140, 10)),
    (341, BUTTON, "Use Login for Uptime", CHECK, (5, 46, 140, 10)),
    (342, BUTTON, "Show seconds for Uptime", CHECK, (5, 56, 140, 10)),
    (333, BUTTON, "Enable WinMsgs (debug)", CHECK, (5, 66, 140, 10)),
    (1, BUTTON, "Accept Changes", DEFPUSH, (46, 80, 70, 14)),
]

MENU_ITEMS = [
    (332, "Toggle Title Bar"), (337, "Relocate Quelto"), (334, "Options"),
    (336, "Interfaces"), (0, ""), (339, "Select new icon color"),
    (340, "Set icon colors now"), (0, ""), (335, "About Quelto"), (331, "Exit"),
]


# ---- readers -----------------------------------------------------------------

class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def align(self, n=4):
        self.pos = (self.pos + n - 1) & ~(n - 1)

    def wstr(self):
        end = self.pos
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        text = self.data[self.pos:end].decode("utf-16-le")
        self.pos = end + 2
        return text

    def sz_or_ord(self):
        """A string, an ordinal (int), or "" for none."""
        first = struct.unpack_from("<H", self.data, self.pos)[0]
        if first == 0xFFFF:
            self.pos += 2
            return self.take("H")
        return self.wstr()


def read_res(data):
    """{(type, name): (language, bytes)} of a .res file."""
    out = {}
    r = Reader(data)
    while r.pos + 8 <= len(data):
        start = r.pos
        size, header = r.take("II")
        rtype, name = r.sz_or_ord(), r.sz_or_ord()
        r.align()
        _, _, lang, _, _ = r.take("IHHII")
        r.pos = start + header
        if size:
            out[(rtype, name)] = (lang, data[r.pos:r.pos + size])
        r.pos += size
        r.align()
    return out


def read_dialog(data):
    """Header and items of a classic or extended dialog template."""
    r = Reader(data)
    ver, sig = struct.unpack_from("<HH", data, 0)
    ex = ver == 1 and sig == 0xFFFF
    d = {"extended": ex}
    if ex:
        r.pos = 4
        d["help"], d["exstyle"], d["style"], count = r.take("IIIH")
    else:
        d["style"], d["exstyle"], count = r.take("IIH")
    d["rect"] = r.take("hhhh")
    d["menu"], d["class"], d["caption"] = r.sz_or_ord(), r.sz_or_ord(), r.wstr()
    if d["style"] & DS_SETFONT:
        d["points"] = r.take("H")
        if ex:
            d["weight"], d["italic"], d["charset"] = r.take("HBB")
        d["face"] = r.wstr()
    items = []
    for _ in range(count):
        r.align()
        it = {}
        if ex:
            it["help"], it["exstyle"], it["style"] = r.take("III")
            it["rect"] = r.take("hhhh")
            it["id"] = r.take("I")
        else:
            it["style"], it["exstyle"] = r.take("II")
            it["rect"] = r.take("hhhh")
            it["id"] = r.take("H")
        it["class"], it["text"] = r.sz_or_ord(), r.sz_or_ord()
        extra = r.take("H")
        r.pos += extra
        items.append(it)
    d["items"] = items
    return d


def read_menu(data):
    """Items of a classic menu as a tree: (flags, id, text, children)."""
    r = Reader(data, 4)

    def level():
        items = []
        while True:
            flags = r.take("H")
            if flags & 0x10:  # MF_POPUP
                items.append((flags, None, r.wstr(), level()))
            else:
                items.append((flags, r.take("H"), r.wstr(), None))
            if flags & 0x80:  # MF_END
                return items

    return level()


def read_version(data):
    """(fixed file info, {string key: value}, translation words)."""
    strings, translation = {}, None

    def node(pos):
        r = Reader(data, pos)
        length, value_length, vtype = r.take("HHH")
        key = r.wstr()
        r.align()
        return pos + length, key, value_length, vtype, r.pos

    end, key, vlen, _, pos = node(0)
    expect("version root key", key, "VS_VERSION_INFO")
    fixed = struct.unpack_from("<13I", data, pos)
    pos = (pos + vlen + 3) & ~3
    while pos < end:
        block_end, block, _, _, p = node(pos)
        while p < block_end:
            sub_end, sub, sub_vlen, _, q = node(p)
            if block == "StringFileInfo":
                expect("string table", sub, "040904E4")
                while q < sub_end:
                    s_end, name, s_vlen, _, v = node(q)
                    strings[name] = data[v:v + 2 * s_vlen].decode("utf-16-le").rstrip("\0")
                    q = (s_end + 3) & ~3
            elif sub == "Translation":
                translation = struct.unpack_from("<%dH" % (sub_vlen // 2), data, q)
            p = (sub_end + 3) & ~3
        pos = (block_end + 3) & ~3
    return fixed, strings, translation


def pe_resource_keys(data):
    """(type, name) pairs of a PE file's resource directory."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, opt_size = struct.unpack_from("<2xH12xH", data, pe + 4)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    rva = struct.unpack_from("<I", data, dirs + 2 * 8)[0]
    base = None
    for i in range(sections):
        sh = opt + opt_size + 40 * i
        vsize, vaddr, _, raw = struct.unpack_from("<IIII", data, sh + 8)
        if vaddr <= rva < vaddr + max(vsize, 1):
            base = raw + rva - vaddr
    if base is None:
        return set()

    def entries(off):
        named, ids = struct.unpack_from("<HH", data, base + off + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + off + 16 + 8 * i)
            if name & 0x80000000:
                n = base + (name & 0x7FFFFFFF)
                count = struct.unpack_from("<H", data, n)[0]
                name = data[n + 2:n + 2 + 2 * count].decode("utf-16-le")
            yield name, target & 0x7FFFFFFF

    return {(t, n) for t, sub in entries(0) for n, _ in entries(sub)}


# ---- checks ------------------------------------------------------------------

def check_dialog(res, number, extended, style, exstyle, rect, caption, points,
                 ex_font, controls):
    where = f"dialog {number}"
    lang, data = res[(RT_DIALOG, number)]
    d = read_dialog(data)
    expect(where + " extended", d["extended"], extended)
    if extended:
        expect(where + " signature", struct.unpack_from("<HH", data, 0), (1, 0xFFFF))
    expect(where + " style", hex(d["style"]), hex(style))
    expect(where + " exstyle", hex(d["exstyle"]), hex(exstyle))
    expect(where + " rect", d["rect"], rect)
    expect(where + " menu/class", (d["menu"], d["class"]), ("", ""))
    expect(where + " caption", d["caption"], caption)
    expect(where + " font", (d.get("points"), d.get("face")), (points, "Times New Roman"))
    if extended:
        expect(where + " weight/italic/charset",
               (d["weight"], d["italic"], d["charset"]), ex_font)
    expect(where + " item count", len(d["items"]), len(controls))
    for n, (it, want) in enumerate(zip(d["items"], controls)):
        cid, cls, text, cstyle, crect = want
        at = f"{where} item {n} ({cid})"
        expect(at + " id", it["id"], cid)
        # windres upper-cases class names; Windows compares them without case.
        got_class = it["class"].upper() if isinstance(it["class"], str) else it["class"]
        want_class = cls.upper() if isinstance(cls, str) else cls
        expect(at + " class", got_class, want_class)
        if text is None:
            if not it["text"]:
                failures.append(at + ": empty text")
        else:
            expect(at + " text", it["text"], text)
        expect(at + " style", hex(it["style"]), hex(cstyle))
        expect(at + " exstyle", it["exstyle"], 0)
        expect(at + " rect", it["rect"], crect)
    return d


def check(res):
    for key, (lang, _) in res.items():
        expect(f"language of {key}", hex(lang), hex(LANG_EN_US))
    types = {t for t, _ in res}
    if RT_MANIFEST in types:
        failures.append("the script carries a manifest")

    check_dialog(res, 310, True, 0x90C800C0, 0x80, (0, 200, 449, 11), "Quelto", 11,
                 (0, 0, 1), [(i, STATIC, t, s, r) for i, t, s, r in BAR_CONTROLS])
    about = check_dialog(res, 301, False, 0x80C80040, 0, (200, 200, 180, 90),
                         "About Quelto", 10, None, ABOUT_CONTROLS)
    check_dialog(res, 302, False, 0x80C800C0, 0x40000, (200, 200, 163, 102),
                 "Quelto Options", 10, None, OPTIONS_CONTROLS)
    check_dialog(res, 303, True, 0x90CA00C0, 0x40000, (200, 200, 400, 100),
                 "Network Interfaces", 10, (0, 0, 1),
                 # No LVS_EDITLABELS: nothing takes a label edit, so none opens (F2, a second click).
                 [(3000, "SysListView32", "List1", 0x50810041, (0, 0, 400, 100))])

    menu = read_menu(res[(RT_MENU, 330)][1])
    expect("menu 330 top level", [(f, t) for f, _, t, _ in menu], [(0x90, "QueltoMenu")])
    items = menu[0][3]
    expect("menu 330 items", [(i, t) for _, i, t, _ in items], MENU_ITEMS)
    expect("menu 330 flags", [f for f, _, _, _ in items], [0] * 9 + [0x80])
    if any("&" in t for _, _, t, _ in items):
        failures.append("menu 330 has a mnemonic")

    bmp = res[(RT_BITMAP, 340)][1]
    size, w, h, planes, bits, comp = struct.unpack_from("<IiiHHI", bmp, 0)
    expect("bitmap 340 header", (size, w, h, planes, bits, comp), (40, 96, 16, 1, 24, 0))
    stride = (w * 3 + 3) & ~3
    top_left = bmp[40 + stride * (h - 1):40 + stride * (h - 1) + 3]
    expect("bitmap 340 top-left pixel", top_left.hex(), "ffffff")

    group = res[(RT_GROUP_ICON, 300)][1]
    _, gtype, count = struct.unpack_from("<HHH", group, 0)
    expect("icon 300 type", gtype, 1)
    sizes = []
    for i in range(count):
        gw, gh, _, _, _, gbits, glen, gid = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        img = res.get((RT_ICON, gid), (0, b""))[1]
        if len(img) != glen:
            failures.append(f"icon 300 image {gid}: {len(img)} bytes, directory says {glen}")
            continue
        iw, ih, _, ibits = struct.unpack_from("<iiHH", img, 4)
        expect(f"icon 300 image {gid} size", (iw, ih, ibits), (gw or 256, 2 * (gh or 256), gbits))
        sizes.append(iw)
    # The small-icon size (the notification area's image) and the large one at 96, 120 and
    # 144 dpi; 32 is also the small one at 192.
    expect("icon 300 sizes", sorted(sizes), [16, 20, 24, 32, 40, 48])

    fixed, strings, translation = read_version(res[(RT_VERSION, 1)][1])
    expect("version signature", hex(fixed[0]), "0xfeef04bd")
    expect("file/product version", fixed[2:6], (0x10015, 0, 0x10015, 0))
    for key, value in [("FileVersion", "V1.21"), ("ProductVersion", "V1.21"),
                       ("ProductName", "Quelto"), ("FileDescription", "Quelto System Monitor"),
                       ("InternalName", "quelto"), ("OriginalFilename", "quelto.exe")]:
        expect("version " + key, strings.get(key), value)
    expect("version translation", translation, (0x409, 1252))
    return about


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    res = read_res(open(argv[1], "rb").read())
    about = check(res)
    print("resources:", sorted(res))
    print("About address:", about["items"][5]["text"])
    if len(argv) > 2:
        keys = pe_resource_keys(open(argv[2], "rb").read())
        expect("executable resources", sorted(keys), sorted(res))
        if any(t == RT_MANIFEST for t, _ in keys):
            failures.append("the executable carries a manifest")
    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else f"{len(failures)} difference(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
