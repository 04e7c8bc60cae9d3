#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Writes zozuze.ico (16, 32 and 48 pixels) from the shapes of
# packaging/zozuze.svg: the chip, its pins, the lamp and the arrow. Run once
# after changing the picture: python3 winui/make_icon.py winui/zozuze.ico
import struct
import sys

BODY = (0x2F, 0x4F, 0x6F)
PIN = (0xB0, 0xB8, 0xC0)
LAMP = (0x3C, 0xB0, 0x43)
ARROW = (0xE0, 0x8A, 0x1E)
PINS = [(18, 52, 4, 7), (26, 52, 4, 7), (34, 52, 4, 7), (42, 52, 4, 7), (7, 27, 7, 4), (7, 35, 7, 4),
        (7, 43, 7, 4), (50, 27, 7, 4), (50, 35, 7, 4), (50, 43, 7, 4)]
ARROW_POINTS = [(28, 3), (36, 3), (36, 13), (42, 13), (32, 23), (22, 13), (28, 13)]


def inside_polygon(x, y, points):
    hit = False
    for i, (x1, y1) in enumerate(points):
        x2, y2 = points[i - 1]
        if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
            hit = not hit
    return hit


def colour_at(x, y):
    """The picture's colour at (x, y) of the 64-unit view box, or None."""
    if inside_polygon(x, y, ARROW_POINTS):
        return ARROW
    if (x - 32) ** 2 + (y - 37) ** 2 <= 36:
        return LAMP
    if 14 <= x <= 50 and 22 <= y <= 52:
        return BODY
    for px, py, w, h in PINS:
        if px <= x <= px + w and py <= y <= py + h:
            return PIN
    return None


def image(size, samples=4):
    rows = []
    for row in range(size):
        line = []
        for col in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (col + (sx + 0.5) / samples) * 64 / size
                    y = (row + (sy + 0.5) / samples) * 64 / size
                    c = colour_at(x, y)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = samples * samples
            line.append((b // a, g // a, r // a, 255 * a // n) if a else (0, 0, 0, 0))
        rows.append(line)
    return rows


def dib(size):
    pixels = image(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = b''.join(bytes(p) for line in reversed(pixels) for p in line)
    mask_row = ((size + 31) // 32) * 4
    return header + body + bytes(mask_row * size)


def main(out):
    sizes = [16, 32, 48]
    blobs = [dib(s) for s in sizes]
    data = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, blob in zip(sizes, blobs):
        data += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    with open(out, 'wb') as f:
        f.write(data + b''.join(blobs))


main(sys.argv[1])
