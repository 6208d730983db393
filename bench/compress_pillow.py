#!/usr/bin/python3
"""Compressing photos to a size limit in Python with Pillow, for comparison.

    /usr/bin/python3 bench/compress_pillow.py [--max-width W] KILOBYTES PHOTO...

Does what the compressing page does when the user presses its button: each
photo is opened, turned upright by its EXIF orientation, converted to RGB,
optionally reduced to fit W pixels wide (bicubic, never enlarged), and then
written as the best JPEG no larger than KILOBYTES x 1024 bytes: the quality is
searched from 20 to 95 by halving, each probe encoded in memory with optimised
Huffman tables; when no quality fits, both sides are shrunk to 85 % with
Lanczos and the search runs again, until the smaller side is under 80 pixels,
which is then written at quality 20 without optimisation. The result goes
beside the photo as "<name> - <n>KB.jpg". Prints one report line per photo.
"""

import io
import os
import sys

from PIL import Image, ImageOps


def human(n):
    for unit in ("B", "KB", "MB", "GB", "TB"):
        if n < 1024:
            return f"{n:.1f} {unit}"
        n /= 1024
    return f"{n:.1f} PB"


def open_image(path):
    im = Image.open(path)
    return ImageOps.exif_transpose(im)


def jpeg_under(im, max_bytes):
    im = im.convert("RGB")
    while True:
        lo, hi, best = 20, 95, None
        while lo <= hi:
            q = (lo + hi) // 2
            buf = io.BytesIO()
            im.save(buf, "JPEG", quality=q, optimize=True)
            if buf.tell() <= max_bytes:
                best = buf.getvalue()
                lo = q + 1
            else:
                hi = q - 1
        if best is not None:
            return best, im.size
        if min(im.size) < 80:
            buf = io.BytesIO()
            im.save(buf, "JPEG", quality=20)
            return buf.getvalue(), im.size
        im = im.resize((int(im.width * 0.85), int(im.height * 0.85)), Image.LANCZOS)


def main(args):
    maxw = ""
    if len(args) >= 2 and args[0] == "--max-width":
        maxw, args = args[1], args[2:]
    if len(args) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    max_bytes = float(args[0]) * 1024
    for path in args[1:]:
        im = open_image(path)
        w = maxw.strip()
        if w.isdigit() and int(w) > 0:  # 0 counts as no limit
            im.thumbnail((int(w), 100000), Image.BICUBIC)
        data, (width, height) = jpeg_under(im, max_bytes)
        out = os.path.splitext(path)[0] + f" - {int(max_bytes / 1024)}KB.jpg"
        with open(out, "wb") as f:
            f.write(data)
        print(f"{os.path.basename(path)}: {human(os.path.getsize(path))} ← {human(len(data))} ({width}×{height})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
