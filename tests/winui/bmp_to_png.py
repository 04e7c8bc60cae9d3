#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Rewrites a 24-bit bitmap (as tests/winui/window_probe writes it) as a PNG:
#   python3 tests/winui/bmp_to_png.py IN.bmp OUT.png
import struct
import sys
import zlib


def main(source, target):
    data = open(source, 'rb').read()
    if data[:2] != b'BM':
        sys.exit(f'{source}: not a bitmap')
    offset = struct.unpack_from('<I', data, 10)[0]
    width, height, _, bits = struct.unpack_from('<iiHH', data, 18)
    if bits != 24:
        sys.exit(f'{source}: {bits} bits per pixel, not 24')
    row = (width * 3 + 3) & ~3
    rows = abs(height)
    raw = bytearray()
    for y in range(rows):
        line = rows - 1 - y if height > 0 else y
        start = offset + line * row
        pixels = data[start:start + width * 3]
        raw.append(0)
        for x in range(0, len(pixels), 3):
            raw += bytes((pixels[x + 2], pixels[x + 1], pixels[x]))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, rows, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b'')
    open(target, 'wb').write(png)


main(sys.argv[1], sys.argv[2])
