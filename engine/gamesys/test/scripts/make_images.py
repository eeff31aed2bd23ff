#!/usr/bin/python3
"""Writes the suites' source images: PNGs of seeded random texels, so that every texel differs and
a texel in the wrong place shows.

    make_images.py <out dir>
"""

import os
import sys

import numpy
from PIL import Image

IMAGES = {
    # name: (width, height, mode)
    "rgba4": (4, 4, "RGBA"),
    "rgba8": (8, 8, "RGBA"),
    "rgb8": (8, 8, "RGB"),
    "noise64": (64, 64, "RGBA"),
    "big16": (16, 16, "RGBA"),
}


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = numpy.random.default_rng(44)
    for name, (width, height, mode) in sorted(IMAGES.items()):
        channels = len(mode)
        texels = rng.integers(0, 256, size=(height, width, channels), dtype=numpy.uint8)
        if mode == "RGBA":
            # Opaque, so that blending cannot hide a wrong colour.
            texels[:, :, 3] = 255
        Image.fromarray(texels, mode).save(os.path.join(out_dir, name + ".png"))


if __name__ == "__main__":
    main()
