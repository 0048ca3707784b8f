#!/usr/bin/env python3
"""Draws ui/icon.png: two overlapping map pins, the front one blue, on a dark rounded square.

Kept so the icon can be redrawn; the build uses the committed PNG. Standard library only.
"""
import math
import struct
import sys
import zlib

SIZE = 64
SS = 4  # samples per pixel side, for smooth edges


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


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = colour_at(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (SS * SS)
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main(path):
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "ui/icon.png")
