#!/usr/bin/env python3
"""Draws the product logo (128x128) and the window icon (32x32) as RGBA PNGs.

Run from anywhere: writes 128x128.png, 32x32.png and icon.ico beside this script.
The drawing is resolution independent (supersampled), so both sizes share one design:
a dark rounded tile with a rising teal "N" over a faint grid of price levels.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def inside_rounded_rect(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def dist_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    qx, qy = ax + t * dx, ay + t * dy
    return ((px - qx) ** 2 + (py - qy) ** 2) ** 0.5


def sample(u, v):
    """Colour at unit coordinates (u, v) in [0,1): (r, g, b, a) floats."""
    if not inside_rounded_rect(u, v, 1.0, 0.2):
        return (0.0, 0.0, 0.0, 0.0)
    # background: vertical gradient navy -> near black
    r, g, b = 0.07 + 0.05 * (1 - v), 0.09 + 0.06 * (1 - v), 0.16 + 0.08 * (1 - v)
    # grid levels
    for level in (0.3, 0.5, 0.7):
        if abs(v - level) < 0.008:
            r, g, b = r + 0.06, g + 0.08, b + 0.10
    # the "N": two uprights and a diagonal, teal
    stroke = 0.075
    strokes = [(0.28, 0.78, 0.28, 0.24), (0.28, 0.24, 0.72, 0.76), (0.72, 0.76, 0.72, 0.22)]
    d = min(dist_to_segment(u, v, *s) for s in strokes)
    if d < stroke:
        r, g, b = 0.10, 0.85, 0.68
    # a small amber marker at the top of the last upright (the filled limit order)
    if (u - 0.72) ** 2 + (v - 0.2) ** 2 < 0.07 ** 2:
        r, g, b = 0.98, 0.74, 0.18
    return (min(r, 1.0), min(g, 1.0), min(b, 1.0), 1.0)


def render(size, ss=4):
    rows = []
    for y in range(size):
        row = bytearray([0])  # PNG filter: none
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    c = sample((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size)
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            n = ss * ss
            a = acc[3] / n
            if a > 0:
                px = [acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], a]
            else:
                px = [0, 0, 0, 0]
            row.extend(int(round(min(max(ch, 0.0), 1.0) * 255)) for ch in px)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(render(size), 9))
            + chunk(b"IEND", b""))


def ico(png32):
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(png32), 6 + 16)
    return header + entry + png32


if __name__ == "__main__":
    big, small = png(128), png(32)
    for name, data in (("128x128.png", big), ("32x32.png", small), ("icon.ico", ico(small))):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
