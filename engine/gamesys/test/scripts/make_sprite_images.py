#!/usr/bin/python3
"""Writes the source images of the sprite and tile-map suites: opaque PNGs of seeded random texels,
so that every texel differs and a texel taken from the wrong place, or a frame drawn mirrored,
shows.

    make_sprite_images.py <out dir>
"""

import os
import sys

import numpy
from PIL import Image

IMAGES = {
    # name: (width, height)
    # Two atlas images of 2 x 4 texels: packed side by side they make a 4 x 4 atlas.
    "left": (2, 4),
    "right": (2, 4),
    # Four tiles of 2 x 2 in a row (flipbooks, tile maps).
    "strip4": (8, 2),
    # Two tiles of 32 x 32 (collision hulls).
    "tiles32": (64, 32),
    # Frames of unequal sizes (frame sizes from tex_dims).
    "wide": (6, 2),
    "tall": (2, 6),
}


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = numpy.random.default_rng(45)
    for name, (width, height) in sorted(IMAGES.items()):
        texels = rng.integers(0, 256, size=(height, width, 4), dtype=numpy.uint8)
        texels[:, :, 3] = 255
        Image.fromarray(texels, "RGBA").save(os.path.join(out_dir, name + ".png"))


if __name__ == "__main__":
    main()
