#!/usr/bin/env python3
"""Draws the program's icon (quelto.ico) and state images (states.bmp).

Standard library only, and deterministic: running it again rewrites the
same bytes, so the generated files are committed and a build needs no
image tools.  Usage: python3 draw_images.py [output directory]
"""
import math
import os
import struct
import sys

SUPERSAMPLE = 4
WHITE = (255, 255, 255)


def coverage_grid(size, inside):
    """Yields (x, y, fraction) with the share of the pixel's subsamples
    for which inside(u, v) holds, u and v in pixel units."""
    n = SUPERSAMPLE
    for y in range(size):
        for x in range(size):
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    if inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n):
                        hits += 1
            yield x, y, hits / (n * n)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


# ---- state images: 16x16 balls on white ----------------------------------

BALL = 16
CENTRE = 7.5
RADIUS = 6.6
LIGHT = (-0.45, -0.55, 0.70)  # from the upper left, towards the viewer


def ball_colour(base, u, v):
    """Shade of a lit sphere at point (u, v) of its disc."""
    dx = (u - CENTRE - 0.5) / RADIUS
    dy = (v - CENTRE - 0.5) / RADIUS
    dz = math.sqrt(max(0.0, 1.0 - dx * dx - dy * dy))
    norm = math.sqrt(sum(c * c for c in LIGHT))
    lx, ly, lz = (c / norm for c in LIGHT)
    diffuse = max(0.0, dx * lx + dy * ly + dz * lz)
    # Blinn highlight: half-way vector between the light and the viewer.
    hx, hy, hz = lx, ly, lz + 1.0
    hn = math.sqrt(hx * hx + hy * hy + hz * hz)
    spec = max(0.0, (dx * hx + dy * hy + dz * hz) / hn) ** 24
    shaded = tuple(c * (0.30 + 0.70 * diffuse) for c in base)
    return tuple(min(250.0, s + (255.0 - s) * spec * 0.9) for s in shaded)


def draw_ball(base):
    """One 16x16 image as rows of RGB triples, top row first; base None
    gives the flat black silhouette."""
    rows = [[WHITE] * BALL for _ in range(BALL)]

    def inside(u, v):
        return (u - CENTRE - 0.5) ** 2 + (v - CENTRE - 0.5) ** 2 <= RADIUS * RADIUS

    for x, y, cover in coverage_grid(BALL, inside):
        if cover == 0:
            continue
        if base is None:
            colour = (0, 0, 0)
        else:
            c = ball_colour(base, x + 0.5, y + 0.5)
            colour = tuple(round(v) for v in c)
        pixel = mix(WHITE, colour, cover)
        # Pure white is the transparent colour of the image list.
        if pixel == WHITE:
            pixel = (254, 254, 254)
        rows[y][x] = pixel
    return rows


STATE_BASES = [
    None,             # 0 silhouette
    (48, 48, 48),     # 1 dark
    (30, 70, 230),    # 2 blue
    (30, 190, 40),    # 3 green
    (220, 30, 30),    # 4 red
    (240, 210, 20),   # 5 yellow
]


def states_bmp():
    images = [draw_ball(b) for b in STATE_BASES]
    width, height = BALL * len(images), BALL
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(height)):  # DIBs are stored bottom-up
        row = bytearray()
        for img in images:
            for r, g, b in img[y]:
                row += bytes((b, g, r))
        row += b"\0" * (stride - len(row))
        pixels += row
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0,
                       len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + bytes(pixels)


# ---- icon: a small monitor with a green trace -----------------------------

FRAME = (70, 74, 86)
SCREEN = (16, 28, 44)
TRACE = (85, 255, 85)
STAND = (110, 114, 126)
TRACE_POINTS = [(0.16, 0.52), (0.34, 0.52), (0.44, 0.24), (0.56, 0.60),
                (0.66, 0.38), (0.84, 0.38)]


def in_round_rect(u, v, x0, y0, x1, y1, r):
    if not (x0 <= u <= x1 and y0 <= v <= y1):
        return False
    cx = min(max(u, x0 + r), x1 - r)
    cy = min(max(v, y0 + r), y1 - r)
    return (u - cx) ** 2 + (v - cy) ** 2 <= r * r


def near_trace(u, v, half_width):
    for (ax, ay), (bx, by) in zip(TRACE_POINTS, TRACE_POINTS[1:]):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
        if (u - ax - t * dx) ** 2 + (v - ay - t * dy) ** 2 <= half_width ** 2:
            return True
    return False


def icon_colour_at(u, v, size):
    """Colour of the glyph at unit point (u, v), or None outside it."""
    half = max(0.045, 0.7 / size)  # keep the trace at least a pixel wide
    if near_trace(u, v, half) and 0.11 <= u <= 0.89 and 0.15 <= v <= 0.67:
        return TRACE
    if in_round_rect(u, v, 0.11, 0.15, 0.89, 0.67, 0.02):
        return SCREEN
    if in_round_rect(u, v, 0.02, 0.06, 0.98, 0.76, 0.08):
        return FRAME
    if 0.42 <= u <= 0.58 and 0.76 <= v <= 0.86:
        return STAND
    if in_round_rect(u, v, 0.20, 0.85, 0.80, 0.95, 0.04):
        return STAND
    return None


def draw_icon(size):
    """Rows of straight-alpha RGBA pixels, top row first."""
    n = SUPERSAMPLE
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = icon_colour_at((x + (sx + 0.5) / n) / size,
                                       (y + (sy + 0.5) / n) / size, size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(a / hits) for a in acc) +
                           (round(255 * hits / (n * n)),))
        rows.append(row)
    return rows


def icon_image(size):
    """The DIB of one icon image: 32-bit colour with alpha plus its AND mask."""
    rows = draw_icon(size)
    xor = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            xor += bytes((b, g, r, a))
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                       len(xor) + len(mask), 0, 0, 0, 0)
    return info + bytes(xor) + bytes(mask)


# 16 and 32: the small and the large icon at 96 dpi; 20, 24, 40 and 48: the same at 120 and
# 144 dpi, and 32 the small one at 192, so the notification area and the captions show an image
# drawn at their size rather than one stretched to it.
ICON_SIZES = (16, 20, 24, 32, 40, 48)


def quelto_ico(sizes=ICON_SIZES):
    images = [icon_image(s) for s in sizes]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries = b""
    for size, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32,
                               len(data), offset)
        offset += len(data)
    return head + entries + b"".join(images)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out, "states.bmp"), "wb") as f:
        f.write(states_bmp())
    with open(os.path.join(out, "quelto.ico"), "wb") as f:
        f.write(quelto_ico())


if __name__ == "__main__":
    main()
