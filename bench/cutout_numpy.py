#!/usr/bin/python3
"""The cut-out's own work on one photo with numpy and Pillow, for comparison:
every step but the model's run, which a mean over the channels stands in for
(as the tiny test model does on our side).

    /usr/bin/python3 bench/cutout_numpy.py PHOTO REPETITIONS

The photo is decoded once and turned upright, outside the timing. Prints one
line per repetition: the seconds that repetition took.
"""
import sys
import time

import numpy as np
from PIL import Image, ImageOps

MEAN = (0.485, 0.456, 0.406)
DEVIATION = (0.229, 0.224, 0.225)


def cut_out(image):
    rgb = image.convert("RGB")
    small = rgb.resize((320, 320), Image.LANCZOS)
    a = np.array(small).astype(np.float32)
    a = a / max(np.max(a), 1e-6)
    x = np.zeros((320, 320, 3), dtype=np.float32)
    for c in range(3):
        x[:, :, c] = (a[:, :, c] - MEAN[c]) / DEVIATION[c]
    x = x.transpose((2, 0, 1))[np.newaxis, :, :, :]
    scores = x[0].mean(axis=0)  # the model's stand-in
    lo, hi = np.min(scores), np.max(scores)
    mask = (scores - lo) / max(hi - lo, 1e-6)
    grey = Image.fromarray((mask * 255).astype(np.uint8), "L")
    grey = grey.resize(rgb.size, Image.LANCZOS)
    out = rgb.convert("RGBA")
    out.putalpha(grey)
    return out


def main():
    photo, reps = sys.argv[1], int(sys.argv[2])
    image = ImageOps.exif_transpose(Image.open(photo))
    image.load()
    for _ in range(reps):
        start = time.perf_counter()
        out = cut_out(image)
        print(time.perf_counter() - start, flush=True)
        del out


if __name__ == "__main__":
    main()
