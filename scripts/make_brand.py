#!/usr/bin/python3
"""Draws the brand pictures into resources/:

  brand/mark_{34,51,68}.png  the mark alone: a yellow rounded square holding
                             four dark tiles (the picture of app.png)
  brand/logo_{34,51,68}.png  the mark with the brand word beside it, light
                             text on a transparent background
  app.ico                    the mark at the usual icon sizes

Needs Pillow (Debian: python3-pil) and DejaVu Sans Bold (fonts-dejavu-core).
Run it with the system Python: /usr/bin/python3 scripts/make_brand.py
"""
import pathlib

from PIL import Image, ImageDraw, ImageFont

ACCENT = (0xFF, 0xD1, 0x2E, 255)
DARK = (0x10, 0x12, 0x18, 255)
LIGHT = (0xF7, 0xF5, 0xEF, 255)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
HEIGHTS = (34, 51, 68)
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
SUPERSAMPLE = 4

# Pillow's basic layout draws one glyph per code point, left to right, without
# shaping (its raqm layout would reorder the letters once more), so the word
# is given already shaped and in visual order: the output of the
# program's own text::ar("كلفارو"), that is the presentation forms
# waw isolated, reh isolated, alef final, feh medial, lam medial, kaf initial.
WORD = "\uFEED\uFEAD\uFE8E\uFED4\uFEE0\uFEDB"

ROOT = pathlib.Path(__file__).resolve().parent.parent / "resources"


def mark(size):
    """The mark as a size x size RGBA image, drawn large and scaled down."""
    big = size * SUPERSAMPLE
    unit = big / 128.0  # the layout of app.png, on a 128-pixel grid
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    draw.rounded_rectangle([4 * unit, 4 * unit, 124 * unit, 124 * unit], radius=26 * unit,
                           fill=ACCENT)
    for x0, y0 in ((28, 28), (67, 28), (28, 67), (67, 67)):
        draw.rounded_rectangle([x0 * unit, y0 * unit, (x0 + 33) * unit, (y0 + 33) * unit],
                               radius=6 * unit, fill=DARK)
    return img.resize((size, size), Image.LANCZOS)


def logo(height):
    """The word at the left and the mark at the right, as Arabic reads."""
    big = height * SUPERSAMPLE
    font = ImageFont.truetype(FONT, int(big * 0.62), layout_engine=ImageFont.Layout.BASIC)
    left, top, right, bottom = font.getbbox(WORD)
    gap = int(big * 0.28)
    word_w = right - left
    width = word_w + gap + big
    img = Image.new("RGBA", (width, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    # The ink box centred on the picture's height.
    y = (big - (bottom - top)) // 2 - top
    draw.text((-left, y), WORD, font=font, fill=LIGHT)
    img = img.resize((max(1, round(width / SUPERSAMPLE)), height), Image.LANCZOS)
    m = mark(height)
    img.alpha_composite(m, (img.width - height, 0))
    return img


def main():
    brand = ROOT / "brand"
    brand.mkdir(parents=True, exist_ok=True)
    for h in HEIGHTS:
        mark(h).save(brand / f"mark_{h}.png", optimize=True)
        logo(h).save(brand / f"logo_{h}.png", optimize=True)
    icon = mark(256)
    icon.save(ROOT / "app.ico", sizes=[(s, s) for s in ICON_SIZES])
    for p in sorted(brand.iterdir()) + [ROOT / "app.ico"]:
        print(p)


if __name__ == "__main__":
    main()
