#!/usr/bin/python3
"""Renders a scene of sprites with numpy, independently of the engine, and compares it with a
read-back of the engine's frame.

    sprite_reference.py <scene.json> <image dir> <readback.rgba> <width> <height>

The scene lists sprites in any order: {"image": name of a PNG in the image dir, "x", "y", "z",
"angle" (radians about z), "sx", "sy" (world scale of the image's texels), "flip_h", "flip_v" (the
component's), "anim_flip_h", "anim_flip_v" (the animation's), "tint": [r, g, b, a] premultiplied,
"shape": "quad" or "triangle" (the outline (-0.5, -0.5), (0.5, -0.5), (0, 0.5)), and optionally
"crop": [x, y, w, h] (a part of the PNG, as a tile of a tile source) and "rotate90" (a tile's quarter
turn)}. A sprite shows its image upright: the PNG's top row at the sprite's top edge, mirrored by the
exclusive or of the two flips of each axis; a tile with rotate90 is mirrored first, then turned a
quarter clockwise (its left edge becomes its top edge). The camera looks down -z with an orthographic projection of the window's pixels,
so sprites of greater z are nearer and drawn later; each blends as premultiplied alpha
(src + dst * (1 - src alpha)) over a black clear. Texels are sampled nearest at pixel centres.

The read-back is RGBA rows from the bottom of the window. A pixel is compared only when the sample
points 0.05 pixels around its centre see the same sprites and texels as the centre (so edges of
sprites and of texels, where rounding decides, are left out). Prints "OK <compared> <excluded>" or
the first differing pixels.
"""

import json
import math
import os
import sys

import numpy
from PIL import Image

TOLERANCE = 2


def sample(scene, images, px, py):
    """The colour at points (px, py) (arrays), and a key of what covers each point."""
    colour = numpy.zeros(px.shape + (4,), dtype=numpy.float64)
    key = numpy.zeros(px.shape, dtype=numpy.int64)
    for index, sprite in enumerate(sorted(scene, key=lambda s: s["z"])):
        texels = images[sprite["image"]]
        if "crop" in sprite:
            cx, cy, cw, ch = sprite["crop"]
            texels = texels[cy:cy + ch, cx:cx + cw]
        height, width = texels.shape[0], texels.shape[1]
        # World to local: undo translation, rotation and scale; local spans -0.5 to 0.5.
        dx, dy = px - sprite["x"], py - sprite["y"]
        c, s = math.cos(sprite["angle"]), math.sin(sprite["angle"])
        lx = (c * dx + s * dy) / (sprite["sx"] * width)
        ly = (-s * dx + c * dy) / (sprite["sy"] * height)
        inside = (numpy.abs(lx) < 0.5) & (numpy.abs(ly) < 0.5)
        if sprite["shape"] == "triangle":
            # Below both slanted edges of the triangle (-0.5, -0.5), (0.5, -0.5), (0, 0.5).
            inside &= (ly < 2 * lx + 0.5) & (ly < -2 * lx + 0.5)
        flip_h = sprite["flip_h"] != sprite["anim_flip_h"]
        flip_v = sprite["flip_v"] != sprite["anim_flip_v"]
        # Across and down the sprite, 0 to 1; a quarter turn clockwise brought the image's left
        # edge to the top.
        across, down = lx + 0.5, 0.5 - ly
        if sprite.get("rotate90"):
            across, down = down, 1.0 - across
        u = 1.0 - across if flip_h else across
        row = 1.0 - down if flip_v else down
        tx = numpy.clip(numpy.floor(u * width).astype(numpy.int64), 0, width - 1)
        ty = numpy.clip(numpy.floor(row * height).astype(numpy.int64), 0, height - 1)
        src = texels[ty, tx].astype(numpy.float64) / 255.0 * numpy.array(sprite["tint"])
        blended = src + colour * (1.0 - src[..., 3:4])
        colour = numpy.where(inside[..., None], blended, colour)
        key = numpy.where(inside, key * 1009 + (index + 1) * 97 + ty * 13 + tx + 1, key)
    return colour, key


def main():
    scene_path, image_dir, readback_path, width, height = sys.argv[1:6]
    width, height = int(width), int(height)
    with open(scene_path) as f:
        scene = json.load(f)
    images = {}
    for sprite in scene:
        name = sprite["image"]
        if name not in images:
            images[name] = numpy.asarray(Image.open(os.path.join(image_dir, name + ".png")).convert("RGBA"))
    # Window rows from the top: pixel centre y of row r (from the top) is height - r - 0.5.
    ys, xs = numpy.mgrid[0:height, 0:width]
    cx = xs + 0.5
    cy = height - ys - 0.5
    expected, key = sample(scene, images, cx, cy)
    stable = numpy.ones(key.shape, dtype=bool)
    for ox, oy in ((0.05, 0), (-0.05, 0), (0, 0.05), (0, -0.05)):
        _, other = sample(scene, images, cx + ox, cy + oy)
        stable &= other == key
    readback = numpy.fromfile(readback_path, dtype=numpy.uint8).reshape(height, width, 4)[::-1]
    actual = readback[..., :3].astype(numpy.int64)
    wanted = numpy.round(expected[..., :3] * 255.0).astype(numpy.int64)
    wrong = stable & (numpy.abs(actual - wanted).max(axis=2) > TOLERANCE)
    if wrong.any():
        rows, columns = numpy.nonzero(wrong)
        lines = ["%d pixels differ; first ones (x, y from the top): read, expected" % len(rows)]
        for r, c in list(zip(rows, columns))[:8]:
            lines.append("  (%d, %d): %s %s" % (c, r, actual[r, c].tolist(), wanted[r, c].tolist()))
        print("\n".join(lines))
        return
    drawn = int((stable & (key != 0)).sum())
    print("OK %d %d %d" % (int(stable.sum()), int((~stable).sum()), drawn))


if __name__ == "__main__":
    main()
