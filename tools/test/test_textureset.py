#!/usr/bin/python3
"""Tile sources from a description (tools/texture/textureset.py described): the tile sheet's
pixels (read back with PIL and numpy), the frame of every tile, the animations after the tiles
and the hulls, as protoc encodes the texture set."""

import os
import struct
import subprocess
import tempfile
import unittest

import numpy
from PIL import Image

from protoc_text import ROOT, round_trip

TOOL = os.path.join(ROOT, "tools", "texture", "textureset.py")


def build(description):
    """(sheet pixels, texture_set text as protoc decodes it, tex_coords floats) of a description."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "a.textureset")
        with open(source, "w") as f:
            f.write(description)
        png, text = os.path.join(tmp, "a.png"), os.path.join(tmp, "a.txt")
        subprocess.run(["/usr/bin/python3", TOOL, "described", "/a.texturec", png, text, source], check=True)
        pixels = numpy.asarray(Image.open(png).convert("RGBA"))
        with open(text) as f:
            decoded = round_trip(f.read(), "gamesys/proto/texture_set.proto", "texture_set.texture_set")
        # tex_coords is field 18 of the message: read it from the text the tool wrote.
        with open(text) as f:
            line = next(l for l in f if l.startswith("tex_coords:"))
        raw = eval("b" + line.split(":", 1)[1].strip())  # a protobuf text string is a Python bytes literal here
        return pixels, decoded, struct.unpack("<%df" % (len(raw) // 4), raw)


class DescribedTileSource(unittest.TestCase):
    DESCRIPTION = ("tiles 4x4 columns=2 hulls=ground\n"
                   "image grass 4x4 solid 33aa33\n"
                   "image water 4x4 solid 3366cc\n"
                   "image rock 4x4 solid 777777\n")

    def test_tiles_are_laid_in_rows_and_frame_i_is_tile_i(self):
        pixels, text, coords = build(self.DESCRIPTION)
        self.assertEqual(pixels.shape, (8, 8, 4))
        for (row, column), colour in (((0, 0), (0x33, 0xaa, 0x33)), ((0, 1), (0x33, 0x66, 0xcc)),
                                      ((1, 0), (0x77, 0x77, 0x77))):
            tile = pixels[row * 4:row * 4 + 4, column * 4:column * 4 + 4]
            self.assertTrue((tile == colour + (255,)).all())
        self.assertTrue((pixels[4:, 4:, 3] == 0).all())  # the sheet's unused corner
        self.assertIn("tile_width: 4\ntile_height: 4\ntile_count: 3\n", text)
        # Tile 2 (rock) at the bottom left: corners bottom-left, top-left, top-right, bottom-right.
        self.assertEqual(coords[16:24], (0.0, 1.0, 0.0, 0.5, 0.5, 0.5, 0.5, 1.0))
        self.assertEqual(text.count("convex_hulls {"), 3)
        self.assertIn('collision_groups: "ground"', text)
        # Without animation lines every tile is an animation of its own frame, named after it.
        self.assertIn('id: "water"\n  width: 4\n  height: 4\n  start: 1\n  end: 2\n', text)

    def test_animations_follow_the_tiles_and_name_frames_by_image_or_number(self):
        _, text, coords = build(self.DESCRIPTION + "animation flow=water,0:fps=4\n")
        self.assertEqual(len(coords), 8 * 5)
        self.assertIn('id: "flow"\n  width: 4\n  height: 4\n  start: 3\n  end: 5\n  fps: 4\n', text)
        self.assertEqual(coords[24:32], coords[8:16])  # water again
        self.assertEqual(coords[32:40], coords[0:8])  # tile 0, grass

    def test_an_atlas_description_is_unchanged_by_the_tile_mode(self):
        _, text, _ = build("image a 2x2 solid ffffff\nimage b 4x4 solid 000000\n")
        self.assertNotIn("tile_count", text)
        self.assertIn('id: "b"\n  width: 4\n  height: 4\n  start: 1\n  end: 2\n', text)


if __name__ == "__main__":
    unittest.main()
