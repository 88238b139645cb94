#!/usr/bin/env python3
"""check_pixels.py FILE.png X,Y=#RRGGBB ...: every named pixel of the PNG has that colour (each channel
within 24). Reads 8-bit RGB and RGBA PNGs without libraries."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6), f"unsupported PNG (depth {depth}, colour type {color})"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if color == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows


def main():
    width, height, channels, rows = read_png(sys.argv[1])
    ok = True
    for spec in sys.argv[2:]:
        where, want = spec.split("=")
        x, y = (int(v) for v in where.split(","))
        expected = bytes.fromhex(want.lstrip("#"))
        got = bytes(rows[y][x * channels:x * channels + 3])
        good = all(abs(g - e) <= 24 for g, e in zip(got, expected))
        print(f"pixel {x},{y} of {width}x{height}: #{got.hex()} (want #{expected.hex()}) {'ok' if good else 'WRONG'}")
        ok &= good
    sys.exit(0 if ok else 1)


main()
