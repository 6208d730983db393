#!/usr/bin/env python3
"""Draws the program icon, resources/app.png: a yellow rounded square holding
four dark tiles. Plain Python (zlib) so it runs on a bare machine."""
import pathlib
import struct
import zlib

SIZE = 128
ACCENT = (0xFF, 0xD1, 0x2E)
DARK = (0x10, 0x12, 0x18)


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    if not inside_rounded(px, py, 4, 4, SIZE - 4, SIZE - 4, 26):
        return (0, 0, 0, 0)
    tiles = [(28, 28, 61, 61), (67, 28, 100, 61), (28, 67, 61, 100), (67, 67, 100, 100)]
    for t in tiles:
        if inside_rounded(px, py, *t, 6):
            return DARK + (255,)
    return ACCENT + (255,)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = pathlib.Path(__file__).resolve().parent.parent / "resources" / "app.png"
    out.write_bytes(png(SIZE, SIZE, rows))
    print(out)


if __name__ == "__main__":
    main()
