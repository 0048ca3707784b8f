#!/usr/bin/env python3
"""Draws the application icon: two overlapping map pins, the front one blue, on a dark rounded square.

    make_icon.py [ui/icon.png]        the page's 64-pixel icon (committed)
    make_icon.py --icns Morvane.icns  the macOS application icon, every size from the same drawing
                                      (made at build time on Apple)
    make_icon.py --hicolor DIR        DIR/<n>x<n>/apps/morvane.png for the freedesktop icon theme
                                      (made at build time elsewhere, for the package)

Standard library only, so any machine that builds Morvane can run it.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64  # the drawing's own units, and the page icon's size
SS = 4  # samples per pixel side, for smooth edges

# The sizes an .icns holds (type, pixels); every one is a PNG. 512 is rendered, the rest averaged
# down from it, so the large sizes stay cheap to draw in plain Python.
ICNS_TYPES = [
    (b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"icp6", 64), (b"ic12", 64),
    (b"ic07", 128), (b"ic08", 256), (b"ic13", 256), (b"ic09", 512), (b"ic14", 512),
]
ICNS_TOP, ICNS_SS = 512, 2
HICOLOR_SIZES = (16, 32, 64, 128, 256, 512)  # each divides ICNS_TOP


def rounded_square(x, y, r=14.0):
    cx = min(max(x, r), SIZE - r)
    cy = min(max(y, r), SIZE - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pin(x, y, cx, cy, r, tip):
    """A map pin: a circle whose two tangents meet at a point `tip` below its centre."""
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        return True
    if y < cy or y > cy + tip:
        return False
    # Half-angle of the cone from the tip that touches the circle.
    half = math.asin(r / tip)
    dy = cy + tip - y
    return abs(x - cx) <= dy * math.tan(half) and y >= cy + r * math.sin(half) - 0.01


def colour_at(x, y):
    bg = (0, 0, 0, 0)
    if not rounded_square(x, y):
        return bg
    c = (31, 36, 48, 255)  # dark square
    back = dict(cx=24.0, cy=22.0, r=11.0, tip=28.0)
    front = dict(cx=38.0, cy=28.0, r=13.0, tip=31.0)
    if pin(x, y, **back):
        c = (124, 138, 160, 255)
        if (x - back["cx"]) ** 2 + (y - back["cy"]) ** 2 <= 4.2 ** 2:
            c = (31, 36, 48, 255)
    # A thin dark rim separates the front pin from the one behind it.
    if pin(x, y, front["cx"], front["cy"], front["r"] + 2.0, front["tip"] + 3.0):
        c = (31, 36, 48, 255)
    if pin(x, y, **front):
        c = (59, 130, 246, 255)
        if (x - front["cx"]) ** 2 + (y - front["cy"]) ** 2 <= 5.0 ** 2:
            c = (255, 255, 255, 255)
    return c


def sample_sums(size, ss):
    """Per pixel: sums over its samples of r*a, g*a, b*a and a, and the sample count. Integers, so
    averaging down to a smaller size is exact."""
    scale = SIZE / size
    pixels = []
    for py in range(size):
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = colour_at((px + (sx + 0.5) / ss) * scale, (py + (sy + 0.5) / ss) * scale)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            pixels.append((acc[0], acc[1], acc[2], acc[3], ss * ss))
    return pixels


def shrink(pixels, size, factor):
    """Adds up each factor-by-factor block of a size-by-size image."""
    out = []
    small = size // factor
    for oy in range(small):
        for ox in range(small):
            acc = [0, 0, 0, 0, 0]
            for y in range(oy * factor, (oy + 1) * factor):
                for p in pixels[y * size + ox * factor:y * size + (ox + 1) * factor]:
                    for i in range(5):
                        acc[i] += p[i]
            out.append(tuple(acc))
    return out


def rgba_rows(pixels, size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for r, g, b, a, n in pixels[py * size:(py + 1) * size]:
            if a:
                row += bytes([round(r / a), round(g / a), round(b / a), round(a / n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(pixels, size):
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    idat = zlib.compress(rgba_rows(pixels, size), 9)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def icns():
    """An Apple icon file: 'icns', the total length, then (type, length, PNG) for each size."""
    top = sample_sums(ICNS_TOP, ICNS_SS)
    images = {size: png(shrink(top, ICNS_TOP, ICNS_TOP // size), size) for size in {s for _, s in ICNS_TYPES}}
    body = b"".join(kind + struct.pack(">I", 8 + len(images[size])) + images[size] for kind, size in ICNS_TYPES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def hicolor(root):
    """The theme's sizes, each averaged down from one 512-pixel drawing as the .icns does."""
    top = sample_sums(ICNS_TOP, ICNS_SS)
    for size in HICOLOR_SIZES:
        folder = os.path.join(root, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "morvane.png"), "wb") as f:
            f.write(png(shrink(top, ICNS_TOP, ICNS_TOP // size), size))


def main(args):
    if args[:1] == ["--hicolor"] and len(args) == 2:
        return hicolor(args[1])
    if args[:1] == ["--icns"] and len(args) == 2:
        path, data = args[1], icns()
    elif len(args) <= 1:
        path, data = (args[0] if args else "ui/icon.png"), png(sample_sums(SIZE, SS), SIZE)
    else:
        sys.exit("usage: make_icon.py [icon.png] | --icns Morvane.icns | --hicolor DIR")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
