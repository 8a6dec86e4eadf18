#!/usr/bin/env bash
# Checks that a release can be checked: builds it twice with ./scripts/release.sh, from two fresh
# clones of this tree's commit in folders of different names and lengths, the second with a clock
# a day later, under another user name and umask, and compares what they wrote byte for byte; then
# lists the zip, checks its entries against the sources and SHA256SUMS, and that
# ./scripts/build.sh (whose exe the end-to-end tests run) links the very exe that the zip holds.
# The last line is "release: N passed, N failed".
set -uo pipefail
. "$(dirname "$0")/lib.sh"
# faketime runs the second build at a later time; python3 and unzip read the zip.
QUELTO_PACKAGES="$QUELTO_PACKAGES python3 faketime unzip"
ensure_packages

passed=0
failed=0
check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok      $name"
  else failed=$((failed + 1)); echo "FAILED  $name"; fi
}

commit=$(git -C "$QUELTO_ROOT" rev-parse HEAD) || { echo "release: 0 passed, 1 failed"; exit 1; }
work=$(mktemp -d /tmp/quelto-release.XXXXXX)
trap 'rm -rf "$work"' EXIT
first=$work/q
second=$work/a-second-folder-with-a-much-longer-name/quelto-$commit
log=$work/log
mkdir -p "$(dirname "$second")"

# Each build in a clean environment: no build folder or date handed down from the caller.
release_in() {
  local dir=$1; shift
  git clone -q "$QUELTO_ROOT" "$dir" && git -C "$dir" checkout -q "$commit" &&
    (cd "$dir" && env -u QUELTO_BUILD_DIR -u QUELTO_WIN_BUILD -u SOURCE_DATE_EPOCH "$@" \
      ./scripts/release.sh) >>"$log" 2>&1
}
later_clock() {
  local real faked
  real=$(date +%s); faked=$(faketime -f '+1d' date +%s)
  [ $((faked - real)) -ge 60 ] || { say "faketime does not move the clock"; return 1; }
}

version=$(sed -n 's/^#define QUELTO_VERSION_TEXT "V\([0-9.]*\)".*/\1/p' "$QUELTO_ROOT/res/resource.h")
zip_name=quelto-$version-win32.zip
say "release test of $commit ($zip_name) in $work"
check "first release build" release_in "$first"
check "second release build, in another folder, a day later, another user" \
  eval 'later_clock && (umask 077 && release_in "$second" faketime -f +1d env USER=someone-else LOGNAME=someone-else HOME="$work")'
a=$first/dist b=$second/dist
check "the same quelto.exe from both" cmp "$first/build/release/quelto.exe" "$second/build/release/quelto.exe"
check "the same zip and SHA256SUMS from both" eval 'cmp "$a/$zip_name" "$b/$zip_name" && cmp "$a/SHA256SUMS" "$b/SHA256SUMS"'
if [ -f "$a/$zip_name" ]; then
  echo "-- $zip_name:"
  unzip -lv "$a/$zip_name" | sed 's/^/   /'
fi

# The entries, in this order, each stored with the commit's time; the texts are the tree's own
# with CR LF line ends, the exe is the release build's. Nothing else: no folder, no test helper.
entries_match() {
  python3 - "$a/$zip_name" "$first" "$(git -C "$first" log -1 --format=%ct)" <<'PY'
import sys, time, zipfile
path, tree, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
ok = True
def fail(what):
    global ok
    ok = False
    print("   " + what)
with zipfile.ZipFile(path) as z:
    names = [i.filename for i in z.infolist()]
    if names != ["quelto.exe", "LICENSE", "README.txt"]:
        fail("entries %s" % names)
    if z.testzip() is not None:
        fail("bad CRC in " + z.testzip())
    t = time.gmtime(epoch)
    stamp = tuple(t[:5]) + (t.tm_sec // 2 * 2,)
    for i in z.infolist():
        if i.date_time != stamp:
            fail("%s dated %s, the commit %s" % (i.filename, i.date_time, stamp))
    sources = {"quelto.exe": "build/release/quelto.exe", "LICENSE": "LICENSE", "README.txt": "docs/README.txt"}
    for name in names:
        if name not in sources:
            continue
        want = open(tree + "/" + sources[name], "rb").read()
        if name != "quelto.exe":
            want = want.replace(b"\n", b"\r\n")
        if z.read(name) != want:
            fail(name + " is not " + sources[name])
    if "quelto.exe" in names and not z.read("quelto.exe").startswith(b"MZ"):
        fail("quelto.exe is no exe")
    licence = z.read("LICENSE") if "LICENSE" in names else b""
    if not licence.startswith(b"MIT License") or b"The Quelto authors" not in licence:
        fail("LICENSE is not the MIT licence of The Quelto authors")
sys.exit(0 if ok else 1)
PY
}
check "the zip's entries: quelto.exe, LICENSE, README.txt, dated by the commit" entries_match

# SHA256SUMS names the zip and the exe in it: checked as a user would, after unpacking.
sums_match() {
  local unpacked=$work/unpacked
  rm -rf "$unpacked" && mkdir -p "$unpacked" && cp "$a/$zip_name" "$a/SHA256SUMS" "$unpacked/" &&
    (cd "$unpacked" && unzip -q "$zip_name" quelto.exe && sha256sum -c --strict SHA256SUMS) &&
    [ "$(wc -l <"$a/SHA256SUMS")" = 2 ]
}
check "SHA256SUMS names the zip and the exe it holds" sums_match

# No folder, user or host name of either build in what they wrote.
no_names() {
  local name bytes=$work/all-bytes
  { cat "$first/build/release/quelto.exe" "$a/$zip_name" && unzip -p "$a/$zip_name"; } >"$bytes" || return 1
  for name in "$work" quelto-release. a-second-folder someone-else "$(id -un)" "$(hostname)"; do
    [ ${#name} -ge 4 ] || continue
    if grep -aqF -- "$name" "$bytes"; then
      say "\"$name\" in the exe or the zip"; return 1
    fi
  done
}
check "no folder, user or host name in the exe or the zip" no_names

# ./scripts/build.sh configures its build with the tests: it must link the same program.
build_sh_exe() {
  local exe
  exe=$(cd "$first" && env -u QUELTO_BUILD_DIR -u QUELTO_WIN_BUILD ./scripts/build.sh 2>>"$log" | tail -n 1) &&
    cmp "$exe" "$first/build/release/quelto.exe"
}
check "./scripts/build.sh links the exe that the zip holds" build_sh_exe

# When this tree is its commit, its own build (the one the end-to-end tests run) is that exe too.
if [ -z "$(git -C "$QUELTO_ROOT" status --porcelain --untracked-files=no)" ] &&
   [ -f "$QUELTO_BUILD_DIR/win/quelto.exe" ]; then
  check "this tree's build/win/quelto.exe is the released exe" \
    cmp "$QUELTO_BUILD_DIR/win/quelto.exe" "$first/build/release/quelto.exe"
else
  echo "note: this tree has uncommitted changes or no build/win/quelto.exe; its own exe was not compared"
fi

if [ "$failed" -gt 0 ]; then
  echo "-- log of the builds (last lines):"
  tail -n 30 "$log" | sed 's/^/   /'
fi
echo "release: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
