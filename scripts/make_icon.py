#!/usr/bin/env python3
"""Draws the program icon, resources/app.png: a yellow rounded square holding
four dark tiles; and the same picture for the desktop's icon theme,
packaging/linux/icons/hicolor/<n>x<n>/apps/kelvaro.png at the usual sizes (drawn
at each size, smoothed, rather than scaled from one picture) and as SVG.
Plain Python (zlib) so it runs on a bare machine."""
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
    return pixel_at(x + 0.5, y + 0.5)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


# The sizes menus, docks and file managers ask the hicolor theme for.
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per side, for the smoothed theme icons


def smoothed(x, y, size):
    """The pixel at (x, y) of the icon drawn at size: SAMPLES x SAMPLES points
    of the 128-pixel drawing averaged, colours weighted by their cover."""
    scale = SIZE / size
    acc = [0.0, 0.0, 0.0, 0.0]
    for j in range(SAMPLES):
        for i in range(SAMPLES):
            r, g, b, a = pixel_at((x + (i + 0.5) / SAMPLES) * scale, (y + (j + 0.5) / SAMPLES) * scale)
            acc[0] += r * a
            acc[1] += g * a
            acc[2] += b * a
            acc[3] += a
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return tuple(round(c / acc[3]) for c in acc[:3]) + (round(acc[3] / SAMPLES ** 2),)


def pixel_at(px, py):
    if not inside_rounded(px, py, 4, 4, SIZE - 4, SIZE - 4, 26):
        return (0, 0, 0, 0)
    tiles = [(28, 28, 61, 61), (67, 28, 100, 61), (28, 67, 61, 100), (67, 67, 100, 100)]
    for t in tiles:
        if inside_rounded(px, py, *t, 6):
            return DARK + (255,)
    return ACCENT + (255,)


def svg():
    def rect(x0, y0, x1, y1, r, colour):
        return (f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="{r}" '
                f'fill="#{colour[0]:02x}{colour[1]:02x}{colour[2]:02x}"/>')
    tiles = [(28, 28, 61, 61), (67, 28, 100, 61), (28, 67, 61, 100), (67, 67, 100, 100)]
    body = [rect(4, 4, SIZE - 4, SIZE - 4, 26, ACCENT)] + [rect(*t, 6, DARK) for t in tiles]
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" '
            f'viewBox="0 0 {SIZE} {SIZE}">\n  ' + "\n  ".join(body) + "\n</svg>\n")


def main():
    resources = pathlib.Path(__file__).resolve().parent.parent / "resources"
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = resources / "app.png"
    out.write_bytes(png(SIZE, SIZE, rows))
    print(out)
    theme = resources.parent / "packaging" / "linux" / "icons" / "hicolor"
    for size in THEME_SIZES:
        rows = [[smoothed(x, y, size) for x in range(size)] for y in range(size)]
        out = theme / f"{size}x{size}" / "apps" / "kelvaro.png"
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(png(size, size, rows))
        print(out)
    out = theme / "scalable" / "apps" / "kelvaro.svg"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(svg())
    print(out)


if __name__ == "__main__":
    main()
