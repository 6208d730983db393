#!/usr/bin/python3
"""The social-sizes batch in Python with Pillow, for comparison.

    /usr/bin/python3 bench/social_pillow.py [--mode N] OUTPUT PHOTO...

Does what the social-sizes page does when the user presses its button with
all six presets ticked: for each preset in order, a folder under OUTPUT, and
for each photo in order the photo opened whole, turned upright by its EXIF
orientation, converted to RGB and fitted into the preset's frame, written as
"<name>.jpg" at JPEG quality 92. N picks the mode (0, the default: the whole
photo over a blurred and darkened cover-crop; 1: the cover-crop; 2: the whole
photo on white). Prints nothing but errors.
"""

import os
import sys

from PIL import Image, ImageFilter, ImageOps

PRESETS = [  # output folder, width, height
    ("بوست مربع", 1080, 1080),
    ("بوست طولي", 1080, 1350),
    ("ستوري وريلز وتيكتوك", 1080, 1920),
    ("غلاف فيسبوك", 1640, 624),
    ("صورة يوتيوب", 1280, 720),
    ("صورة بروفايل", 640, 640),
]
BLURRED, CROP, WHITE = 0, 1, 2


def open_image(path):
    im = Image.open(path)
    upright = ImageOps.exif_transpose(im)  # a decoded copy, turned when needed
    if upright is im:
        upright = im.copy()
    im.close()
    return upright


def fit(image, size, mode):
    W, H = size
    im = image.convert("RGB")  # alpha dropped without compositing
    w, h = im.size
    p, t = w / h, W / H

    def cover_crop():
        # The largest centred region of the frame's proportions; its edges may
        # fall between pixels.
        if p > t:
            rw, rh = t * h, h
        elif p < t:
            rw, rh = w, w / t
        else:
            rw, rh = w, h
        left, top = (w - rw) / 2, (h - rh) / 2
        return im.resize((W, H), Image.LANCZOS, box=(left, top, left + rw, top + rh))

    if mode == CROP:
        return cover_crop()
    if mode == WHITE:
        bg = Image.new("RGB", (W, H), "white")
    else:
        bg = cover_crop().filter(ImageFilter.GaussianBlur(40))
        bg = bg.point(lambda v: int(v * 0.75))  # three quarters, truncated
    if p > t:
        fw, fh = W, round(h / w * W)  # round() takes halves to even
    elif p < t:
        fw, fh = round(w / h * H), H
    else:
        fw, fh = W, H
    fg = im.resize((fw, fh), Image.LANCZOS)
    bg.paste(fg, ((W - fw) // 2, (H - fh) // 2))
    return bg


def main(argv):
    mode = BLURRED
    if len(argv) >= 2 and argv[0] == "--mode":
        mode, argv = int(argv[1]), argv[2:]
    if len(argv) < 2:
        sys.exit("usage: social_pillow.py [--mode 0|1|2] OUTPUT PHOTO...")
    out, photos = argv[0], argv[1:]
    count = 0
    for folder, w, h in PRESETS:
        target = os.path.join(out, folder)
        os.makedirs(target, exist_ok=True)
        for path in photos:
            name = os.path.splitext(os.path.basename(path))[0] + ".jpg"
            fit(open_image(path), (w, h), mode).save(os.path.join(target, name), quality=92)
            count += 1
    if count != len(PRESETS) * len(photos):
        sys.exit("wrote %d files" % count)


if __name__ == "__main__":
    main(sys.argv[1:])
