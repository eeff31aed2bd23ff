#!/usr/bin/python3
"""Checks a frame the test player captured (binary PPM, top row first) against what a game drew
in one colour over its clear colour.

    check_capture.py <capture.ppm> <clear RRGGBB> <colour RRGGBB> <left> <bottom> <right> <top> <minimum>

Every pixel must be the clear colour or the drawn colour (each channel within 2); the pixels of the
drawn colour must lie inside the rectangle given in window coordinates (x to the right and y up
from the bottom-left corner, edges included), and there must be at least <minimum> of them.
Prints "OK <count>" or what is wrong.
"""

import sys

import numpy
from PIL import Image

TOLERANCE = 2


def colour(text):
    return numpy.array([int(text[i:i + 2], 16) for i in (0, 2, 4)], dtype=numpy.int32)


def main():
    path, clear, drawn = sys.argv[1], colour(sys.argv[2]), colour(sys.argv[3])
    left, bottom, right, top, minimum = (int(v) for v in sys.argv[4:9])
    pixels = numpy.asarray(Image.open(path).convert("RGB"), dtype=numpy.int32)
    height = pixels.shape[0]
    is_clear = numpy.all(numpy.abs(pixels - clear) <= TOLERANCE, axis=2)
    is_drawn = numpy.all(numpy.abs(pixels - drawn) <= TOLERANCE, axis=2)
    other = ~(is_clear | is_drawn)
    if other.any():
        y, x = numpy.argwhere(other)[0]
        print("pixel (%d, %d) is %s, neither the clear colour nor the drawn one" %
              (x, height - 1 - y, pixels[y, x].tolist()))
        return
    ys, xs = numpy.nonzero(is_drawn)
    window_ys = height - 1 - ys
    outside = (xs < left) | (xs > right) | (window_ys < bottom) | (window_ys > top)
    if outside.any():
        i = numpy.argmax(outside)
        print("pixel (%d, %d) is drawn outside (%d, %d)-(%d, %d)" % (xs[i], window_ys[i], left, bottom, right, top))
        return
    if len(xs) < minimum:
        print("only %d pixels drawn, fewer than %d" % (len(xs), minimum))
        return
    print("OK %d" % len(xs))


main()
