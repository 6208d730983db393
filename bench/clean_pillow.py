#!/usr/bin/python3
"""The metadata remover's clean copies in Python with Pillow, for comparison.

    /usr/bin/python3 bench/clean_pillow.py PHOTO...

Writes, beside each photo and in list order, "<photo without its last
extension> - نضيفة.jpg" (".png" for a ".png" photo in any letter case): the
photo opened, turned upright by its EXIF orientation, converted to RGBA when
its mode has alpha and is not RGBA (LA, PA) and to RGB when it is not RGB,
RGBA or L, rebuilt from its raw pixel bytes alone so that no metadata goes
with it, and written as PNG, or converted to RGB and written as a JPEG of
quality 95. Prints nothing but errors.
"""

import os
import sys

from PIL import Image, ImageOps

SUFFIX = " - نضيفة"


def clean(path):
    im = Image.open(path)
    im = ImageOps.exif_transpose(im)
    png = path.lower().endswith(".png")
    out = os.path.splitext(path)[0] + SUFFIX + (".png" if png else ".jpg")
    if im.mode not in ("RGB", "RGBA", "L"):
        im = im.convert("RGBA" if im.mode in ("LA", "PA") else "RGB")
    bare = Image.frombytes(im.mode, im.size, im.tobytes())
    if png:
        bare.save(out, "PNG")
    else:
        bare.convert("RGB").save(out, "JPEG", quality=95)
    return out


def main(argv):
    if not argv:
        sys.exit("usage: clean_pillow.py PHOTO...")
    for path in argv:
        clean(path)


if __name__ == "__main__":
    main(sys.argv[1:])
