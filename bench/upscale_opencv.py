#!/usr/bin/python3
"""The upscaler's classical path written with Debian's python3-opencv, the
same OpenCV calls in the same order, as the benchmark's contender:

    upscale_opencv.py PHOTO OUT.png [SCALE] [H] [SHARP]

Colour denoising (h = hColor = H, windows 7 and 21) unless H is 0, Lanczos
doublings each followed by detail enhancement (6, 0.12), a Lanczos resize to
the exact size when one is left, an unsharp mask (Gaussian sigma 1.6,
picture x (1 + a) - blur x a) unless SHARP is 0, written as PNG at zlib
level 4 like the program's encoder.
"""
import sys

import cv2


def main():
    photo, out = sys.argv[1], sys.argv[2]
    scale = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    h = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    sharp = int(sys.argv[5]) if len(sys.argv) > 5 else 60
    img = cv2.imread(photo, cv2.IMREAD_COLOR)  # B, G, R, turned upright
    if img is None:
        sys.exit("cannot read " + photo)
    height, width = img.shape[:2]
    if h:
        img = cv2.fastNlMeansDenoisingColored(img, None, h, h, 7, 21)
    tw, th = width * scale, height * scale
    while img.shape[1] * 2 <= tw:
        img = cv2.resize(img, (img.shape[1] * 2, img.shape[0] * 2), interpolation=cv2.INTER_LANCZOS4)
        img = cv2.detailEnhance(img, sigma_s=6, sigma_r=0.12)
    if img.shape[1] != tw:
        img = cv2.resize(img, (tw, th), interpolation=cv2.INTER_LANCZOS4)
    if sharp:
        amount = sharp / 100
        blur = cv2.GaussianBlur(img, (0, 0), 1.6)
        img = cv2.addWeighted(img, 1 + amount, blur, -amount, 0)
        del blur
    if not cv2.imwrite(out, img, [cv2.IMWRITE_PNG_COMPRESSION, 4]):
        sys.exit("cannot write " + out)


if __name__ == "__main__":
    main()
