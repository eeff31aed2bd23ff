#!/usr/bin/python3
"""Compares the texels read back from a texture level with the source image: the PNG converted to
the mode and halved (box filter) once per level, as texturec.py makes its levels.

    check_texels.py <image.png> <texels.bin> <level> <RGBA|RGB>

Prints "OK", or the size and the first texels that differ.

Needs Debian's python3-pil and python3-numpy.
"""

import sys

import numpy
from PIL import Image


def main():
    image_path, texels_path, level, mode = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    image = Image.open(image_path).convert(mode)
    for _ in range(level):
        image = image.resize((max(1, image.width // 2), max(1, image.height // 2)), Image.BOX)
    expected = numpy.asarray(image, dtype=numpy.uint8).reshape(-1, len(mode))
    with open(texels_path, "rb") as f:
        got = numpy.frombuffer(f.read(), dtype=numpy.uint8)
    if got.size != expected.size:
        print("%d bytes, expected %d" % (got.size, expected.size))
        return
    got = got.reshape(-1, len(mode))
    wrong = numpy.nonzero(numpy.any(got != expected, axis=1))[0]
    if wrong.size == 0:
        print("OK")
    else:
        print("%d texels differ, first at %d: %s, expected %s" % (wrong.size, wrong[0], got[wrong[0]],
                                                                 expected[wrong[0]]))


if __name__ == "__main__":
    main()
