#!/usr/bin/python3
"""One blurred box on a 48-megapixel picture with Pillow, for comparison.

    /usr/bin/python3 bench/blur_pillow.py ROUNDS

Does what the blurring page does for one box dragged over the picture:
the 1000 x 1000 box at (3000, 2000) of an 8000 x 6000 RGB picture cut out,
blurred with a Gaussian of radius 1000 / 8 = 125 and pasted back. The
picture is made once; the box is blurred ROUNDS times and the median time
of one, in milliseconds, is printed.
"""

import statistics
import sys
import time

from PIL import Image, ImageFilter


def main():
    rounds = int(sys.argv[1])
    im = Image.effect_noise((8000, 6000), 64).convert("RGB")
    box = (3000, 2000, 4000, 3000)
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        region = im.crop(box).filter(ImageFilter.GaussianBlur(125))
        im.paste(region, box[:2])
        times.append(time.perf_counter() - start)
    print(f"{statistics.median(times) * 1e3:.3f}")


if __name__ == "__main__":
    main()
