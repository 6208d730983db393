#!/usr/bin/python3
"""The meme in Python with Pillow and libraqm, for comparison.

    /usr/bin/python3 bench/meme_pillow.py FONT TOP BOTTOM OUTPUT PHOTO

Does what `kelvaro meme --look outline` does for one photo: the photo
opened, turned upright, converted to RGB and reduced to fit 1400 x 1400
(bicubic; Pillow's thumbnail lets libjpeg shrink on load as ours does), the
two captions wrapped word by word at 0.92 x the width, measured with the
same font, and drawn white with a black outline of size / 12 pixels,
centred, the upper block 12 pixels from the top and the lower block ending
16 pixels above the bottom, laid out by libraqm; written as a JPEG of
quality 95. Prints nothing but errors.
"""

import sys

from PIL import Image, ImageDraw, ImageFont, ImageOps, features


def wrap(draw, text, font, width):
    lines, line = [], ""
    for word in text.split():
        candidate = (line + " " + word).strip()
        if draw.textlength(candidate, font=font) <= width:
            line = candidate
        else:
            if line:
                lines.append(line)
            line = word
    if line:
        lines.append(line)
    return lines


def main():
    font_path, top, bottom, out, photo = sys.argv[1:6]
    if not features.check("raqm"):
        sys.exit("Pillow has no libraqm here (install libraqm0)")
    im = ImageOps.exif_transpose(Image.open(photo)).convert("RGB")
    im.thumbnail((1400, 1400), Image.BICUBIC)
    W, H = im.size
    size = max(18, W * 9 // 100)
    font = ImageFont.truetype(font_path, size, layout_engine=ImageFont.Layout.RAQM)
    lh = int(1.25 * size)
    stroke = max(2, size // 12)
    draw = ImageDraw.Draw(im)
    upper = wrap(draw, top, font, 0.92 * W)
    lower = wrap(draw, bottom, font, 0.92 * W)
    for i, line in enumerate(upper):
        draw.text((W / 2, 12 + i * lh), line, font=font, fill="white", anchor="ma",
                  stroke_width=stroke, stroke_fill="black")
    for i, line in enumerate(lower):
        draw.text((W / 2, H - 16 - (len(lower) - i) * lh), line, font=font, fill="white", anchor="ma",
                  stroke_width=stroke, stroke_fill="black")
    im.save(out, "JPEG", quality=95)


if __name__ == "__main__":
    main()
