#!/usr/bin/python3
"""Makes the benchmark photo set once: ten 12-megapixel camera JPEGs.

Each is 4000 x 3000 pixels, quality 92, 4:2:0 chroma, with a small EXIF block
and a little sensor noise, the way a phone writes it (2-2.7 MB each). They are cut from two real camera photos that the
Debian package lomiri-wallpapers-20.04 ships, each with its own crop, scale
and mirroring so that no two are alike. Two of them are stored sideways with
EXIF orientation 6, as a phone stores a portrait shot, so that every program
under test has to turn them upright.

    /usr/bin/python3 bench/make_photos.py [FOLDER]

FOLDER defaults to $KELVARO_BENCH_PHOTOS, else build/bench-photos. Photos
already there are kept; the rest are made. Needs python3-pil.
"""

import os
import sys

from PIL import Image, ImageChops, ImageOps

SOURCES = {
    "kleiber": "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg",  # 6028 x 3391
    "sea": "/usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg",  # 4096 x 4096
}
WIDTH, HEIGHT = 4000, 3000
NOISE_SIGMA = 3

# name, source, crop box (fractions of the source: left, top, right, bottom),
# mirror left-right, mirror top-bottom, EXIF orientation.
PHOTOS = [
    ("photo-01", "kleiber", (0.00, 0.00, 0.75, 1.00), False, False, 1),
    ("photo-02", "sea", (0.00, 0.00, 1.00, 0.75), False, False, 1),
    ("photo-03", "kleiber", (0.25, 0.00, 1.00, 1.00), True, False, 6),
    ("photo-04", "sea", (0.00, 0.25, 1.00, 1.00), True, False, 1),
    ("photo-05", "kleiber", (0.20, 0.10, 0.80, 0.90), False, False, 1),
    ("photo-06", "sea", (0.10, 0.20, 0.90, 0.80), False, True, 1),
    ("photo-07", "kleiber", (0.10, 0.05, 0.70, 0.85), True, False, 1),
    ("photo-08", "sea", (0.10, 0.00, 0.90, 1.00), False, False, 6),
    ("photo-09", "kleiber", (0.30, 0.10, 0.90, 0.90), False, False, 1),
    ("photo-10", "sea", (0.05, 0.05, 0.95, 0.725), True, False, 1),
]


def exif_block(orientation, index):
    exif = Image.Exif()
    exif[0x010F] = "Kelvaro"  # Make
    exif[0x0110] = "Bench Camera"  # Model
    exif[0x0112] = orientation  # Orientation
    exif[0x0132] = "2024:05:%02d 10:%02d:00" % (index + 1, index)  # DateTime
    return exif.tobytes()


def make(folder, index, name, source, crop, mirror, flip, orientation):
    target = os.path.join(folder, name + ".jpg")
    if os.path.exists(target):
        return False
    with Image.open(SOURCES[source]) as im:
        im = im.convert("RGB")
        w, h = im.size
        box = (crop[0] * w, crop[1] * h, crop[2] * w, crop[3] * h)
        # A photo stored sideways holds a scene that stands 3000 x 4000.
        size = (HEIGHT, WIDTH) if orientation == 6 else (WIDTH, HEIGHT)
        if orientation == 6:
            # Scene ratio 3:4 from the crop's centre.
            cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
            bh = box[3] - box[1]
            bw = bh * 3 / 4
            box = (cx - bw / 2, cy - bh / 2, cx + bw / 2, cy + bh / 2)
        out = im.resize(size, Image.LANCZOS, box=box)
    if mirror:
        out = ImageOps.mirror(out)
    if flip:
        out = ImageOps.flip(out)
    # Sensor noise as a phone leaves it: the sources are smoother than a
    # fresh camera frame, and a noiseless JPEG would decode unfairly fast.
    noise = Image.merge("RGB", [Image.effect_noise(out.size, NOISE_SIGMA) for _ in range(3)])
    out = ImageChops.add(out, noise, 1, -128)
    if orientation == 6:
        # Stored turned 90 degrees anticlockwise; orientation 6 turns it back.
        out = out.transpose(Image.ROTATE_90)
    assert out.size == (WIDTH, HEIGHT), out.size
    partial = target + ".part"
    out.save(partial, "JPEG", quality=92, subsampling=2, exif=exif_block(orientation, index))
    os.replace(partial, target)
    return True


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.environ.get(
        "KELVARO_BENCH_PHOTOS", os.path.join("build", "bench-photos"))
    missing = [s for s in SOURCES.values() if not os.path.exists(s)]
    if missing:
        sys.exit("make_photos: missing %s (install lomiri-wallpapers-20.04)" % ", ".join(missing))
    os.makedirs(folder, exist_ok=True)
    made = 0
    for index, photo in enumerate(PHOTOS):
        made += make(folder, index, *photo)
    if made:
        print("bench photos: made %d in %s" % (made, folder))


if __name__ == "__main__":
    main()
