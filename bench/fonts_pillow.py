#!/usr/bin/python3
"""The font manager's listing in Python with Pillow and libraqm, for comparison.

    /usr/bin/python3 bench/fonts_pillow.py TEXT < FONT_PATHS

Does what the font manager's listing does with "العربي بس" on: for each font
file named on standard input (one path a line, in order) until 150 rows are
drawn, the Arabic test (the font opened at 20 pixels; the mask of "ب" has
ink and its box differs from that of U+FFFF, the missing-glyph shape), then
the font opened at 34 pixels and TEXT drawn on a white 760 x 62 picture with
its right end at x = 745, centred on y = 31, in #111827, laid out by
libraqm. Prints the number of rows drawn.
"""

import sys

from PIL import Image, ImageDraw, ImageFont, features

RAQM = ImageFont.Layout.RAQM


def has_arabic(path):
    try:
        f = ImageFont.truetype(path, 20, layout_engine=RAQM)
    except Exception:
        return False
    return f.getmask("ب").getbbox() is not None and f.getbbox("ب") != f.getbbox("\uffff")


def main():
    text = sys.argv[1]
    if not features.check("raqm"):
        sys.exit("Pillow has no libraqm here (install libraqm0)")
    rows = []
    for path in sys.stdin.read().splitlines():
        if len(rows) >= 150:
            break
        if not has_arabic(path):
            continue
        try:
            font = ImageFont.truetype(path, 34, layout_engine=RAQM)
        except Exception:
            continue
        im = Image.new("RGB", (760, 62), "white")
        ImageDraw.Draw(im).text((745, 31), text, font=font, fill="#111827", anchor="rm")
        rows.append(im)
    print(len(rows))


if __name__ == "__main__":
    main()
