#!/usr/bin/python3
"""The collage's preview-then-save in Python with Pillow, for comparison.

    /usr/bin/python3 bench/collage_pillow.py [--save-only] OUTPUT PHOTO...

Does what the collage page does when the user presses "preview" and then
"save": render the 1080 x 1080 "9 (3x3)" collage with a 12-pixel white gap,
reduce it to fit 420 x 420 (the on-screen copy), then render it again from the
photo files and write it as a JPEG of quality 95. Each photo is opened whole,
turned upright by its EXIF orientation, converted to RGB, cover-cropped with a
region whose edges may fall between pixels and resampled bicubic to its tile.
With --save-only the preview is left out. Prints nothing but errors.
"""

import sys

from PIL import Image, ImageOps

WIDTH, HEIGHT = 1080, 1080
COLUMNS, ROWS = 3, 3
GAP = 12
COLOUR = "#ffffff"
PREVIEW_BOX = (420, 420)


def open_image(path):
    im = Image.open(path)
    upright = ImageOps.exif_transpose(im)  # a decoded copy, turned when needed
    if upright is im:
        upright = im.copy()
    im.close()
    return upright


def fit_tile(im, tw, th):
    w, h = im.size
    p, t = w / h, tw / th
    if p == t:
        rw, rh = w, h
    elif p > t:
        rw, rh = t * h, h
    else:
        rw, rh = w, w / t
    left, top = (w - rw) * 0.5, (h - rh) * 0.5
    return im.resize((tw, th), Image.BICUBIC, box=(left, top, left + rw, top + rh))


def render(paths):
    g = GAP
    cw = (WIDTH - g * (COLUMNS + 1)) / COLUMNS
    ch = (HEIGHT - g * (ROWS + 1)) / ROWS
    canvas = Image.new("RGB", (WIDTH, HEIGHT), COLOUR)
    for i, path in enumerate(paths[: COLUMNS * ROWS]):
        row, column = i // COLUMNS, i % COLUMNS
        im = open_image(path).convert("RGB")
        tile = fit_tile(im, int(cw), int(ch))
        del im
        canvas.paste(tile, (int(g + column * (cw + g)), int(g + row * (ch + g))))
    return canvas


def closer(a, b, want):
    # Of floor and ceiling, the one whose ratio is closer (floor on a tie), at least 1.
    lo, hi = max(int(a), 1), max(int(a) + (a != int(a)), 1)
    return lo if abs(b(lo) - want) <= abs(b(hi) - want) else hi


def photo_of(image, box):
    im = image.copy()
    w, h = im.size
    bw, bh = box
    if w <= bw and h <= bh:
        return im, im.size
    ratio = w / h
    if bw / bh >= ratio:
        nh = bh
        nw = closer(bh * ratio, lambda x: x / bh, ratio)
    else:
        nw = bw
        nh = closer(bw / ratio, lambda y: bw / y, ratio)
    im = im.resize((nw, nh), Image.BICUBIC)
    return im, im.size


def main(argv):
    save_only = bool(argv) and argv[0] == "--save-only"
    if save_only:
        argv = argv[1:]
    if len(argv) < 2:
        sys.exit("usage: collage_pillow.py [--save-only] OUTPUT PHOTO...")
    out, paths = argv[0], argv[1:]
    if not save_only:
        shown, _ = photo_of(render(paths), PREVIEW_BOX)
        shown.load()
    render(paths).save(out, quality=95)


if __name__ == "__main__":
    main(sys.argv[1:])
