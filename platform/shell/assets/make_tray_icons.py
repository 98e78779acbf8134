#!/usr/bin/env python3
"""Draws Lanyx's tray icons as PNG files: a round badge with a speech bubble.

usage: make_tray_icons.py OUTDIR
Writes <state>-<size>.png for every state and size below. Standard library only.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 32, 48, 64)
# Badge colour (top, bottom) per state; the bubble is white.
STATES = {
    "signed-in": ((0x2E, 0x9B, 0xF0), (0x15, 0x62, 0xC8)),
    "signed-out": ((0xA8, 0xAE, 0xB5), (0x6E, 0x75, 0x7D)),
    "attention": ((0xFF, 0xB0, 0x3A), (0xE8, 0x5D, 0x12)),
}
SUPERSAMPLE = 4


def coverage(x, y):
    """Which shape a point in the unit square falls in: 0 outside, 1 badge, 2 bubble."""
    cx, cy = x - 0.5, y - 0.5
    if cx * cx + cy * cy > 0.47 * 0.47:
        return 0
    # Bubble: an ellipse with a small tail to the lower left.
    ex, ey = (x - 0.5) / 0.30, (y - 0.45) / 0.22
    if ex * ex + ey * ey <= 1.0:
        return 2
    # Tail: a triangle below the ellipse.
    ax, ay, bx, by, qx, qy = 0.33, 0.58, 0.47, 0.64, 0.28, 0.78
    d = (by - qy) * (ax - qx) + (qx - bx) * (ay - qy)
    l1 = ((by - qy) * (x - qx) + (qx - bx) * (y - qy)) / d
    l2 = ((qy - ay) * (x - qx) + (ax - qx) * (y - qy)) / d
    if l1 >= 0 and l2 >= 0 and l1 + l2 <= 1:
        return 2
    return 1


def render(size, top, bottom):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    kind = coverage(x, y)
                    if kind == 0:
                        continue
                    if kind == 2:
                        rgb = (255, 255, 255)
                    else:
                        t = min(1.0, max(0.0, y))
                        rgb = tuple(top[i] + (bottom[i] - top[i]) * t for i in range(3))
                    for i in range(3):
                        acc[i] += rgb[i]
                    acc[3] += 1
            alpha = acc[3] / (n * n)
            if acc[3]:
                colour = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                colour = [0, 0, 0]
            row += bytes(colour + [round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (top, bottom) in STATES.items():
        for size in SIZES:
            path = os.path.join(out, "%s-%d.png" % (name, size))
            tmp = path + ".tmp"
            with open(tmp, "wb") as f:
                f.write(png(size, render(size, top, bottom)))
            os.replace(tmp, path)


if __name__ == "__main__":
    main()
