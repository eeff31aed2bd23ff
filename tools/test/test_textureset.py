#!/usr/bin/python3
"""Texture sets packed by tools/texture/textureset.py: the atlas's pixels (read back with PIL and
numpy) against the sources, the frame of every image or tile, the animations after the tiles and
the hulls, as protoc encodes the texture set."""

import os
import struct
import subprocess
import tempfile
import unittest

import numpy
from PIL import Image

from protoc_text import ROOT, round_trip

TOOL = os.path.join(ROOT, "tools", "texture", "textureset.py")


def floats(text, field):
    """The floats of a bytes field in the text the tool wrote."""
    line = next(l for l in text.splitlines() if l.startswith(field + ":"))
    raw = eval("b" + line.split(":", 1)[1].strip())  # a protobuf text string is a Python bytes literal here
    return struct.unpack("<%df" % (len(raw) // 4), raw)


def pack(mode, inputs, options=()):
    """(atlas pixels, texture_set text as protoc decodes it, tex_coords floats, tex_dims floats) of
    the tool run in the mode on inputs: {file name: description text or numpy texels}, passed in
    the order given."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for name, content in inputs.items():
            path = os.path.join(tmp, name)
            if isinstance(content, str):
                with open(path, "w") as f:
                    f.write(content)
            else:
                Image.fromarray(content, "RGBA").save(path)
            paths.append(path)
        png, out = os.path.join(tmp, "out.png"), os.path.join(tmp, "out.txt")
        subprocess.run(["/usr/bin/python3", TOOL, mode, "/a.texturec", png, out] + paths + list(options), check=True)
        pixels = numpy.asarray(Image.open(png).convert("RGBA"))
        with open(out) as f:
            text = f.read()
        decoded = round_trip(text, "gamesys/proto/texture_set.proto", "texture_set.texture_set")
        return pixels, decoded, floats(text, "tex_coords"), floats(text, "tex_dims")


def build(description):
    pixels, decoded, coords, _ = pack("described", {"a.textureset": description})
    return pixels, decoded, coords


def texels(width, height, seed):
    """Opaque texels that all differ from their neighbours, so a shifted or mirrored copy shows."""
    rng = numpy.random.default_rng(seed)
    image = rng.integers(0, 256, size=(height, width, 4), dtype=numpy.uint8)
    image[:, :, 3] = 255
    return image


def checker(width, height, a, b):
    """The described "checker" pattern: squares of 2 x 2 texels, a at the top left."""
    y, x = numpy.mgrid[0:height, 0:width]
    first = ((x // 2 + y // 2) % 2 == 0)[:, :, None]
    return numpy.where(first, numpy.array(a + (255,), numpy.uint8), numpy.array(b + (255,), numpy.uint8))


def solid(width, height, colour):
    return numpy.tile(numpy.array(colour + (255,), numpy.uint8), (height, width, 1))


class PaddedImages(unittest.TestCase):
    """Every image or tile sits in the atlas exactly as it is, its frame's corners on its own texel
    edges, inside a border of the padding whose texels repeat the image's nearest edge texel; the
    rest of the atlas is transparent. Frame i is source i in every case (no animation lines)."""

    CASES = [
        # (name, mode, inputs, options, the sources' texels in frame order, padding)
        ("described atlas of odd sizes and a 1x1 image", "described",
         {"a.textureset": "image a 5x3 checker ff0000 00ff00\nimage b 1x1 solid 0000ff\n"
                          "image c 3x6 checker 112233 445566\n"},
         [], [checker(5, 3, (255, 0, 0), (0, 255, 0)), solid(1, 1, (0, 0, 255)),
              checker(3, 6, (0x11, 0x22, 0x33), (0x44, 0x55, 0x66))], 2),
        ("described tile source of odd tiles in two rows", "described",
         {"a.textureset": "tiles 3x3 columns=2\nimage p 3x3 checker ff0000 00ff00\n"
                          "image q 3x3 checker 0000ff ffff00\nimage r 3x3 solid 808080\n"},
         [], [checker(3, 3, (255, 0, 0), (0, 255, 0)), checker(3, 3, (0, 0, 255), (255, 255, 0)),
              solid(3, 3, (128, 128, 128))], 2),
        ("described tile source of 1x1 tiles", "described",
         {"a.textureset": "tiles 1x1\nimage a 1x1 solid ff0000\nimage b 1x1 solid 0000ff\n"},
         [], [solid(1, 1, (255, 0, 0)), solid(1, 1, (0, 0, 255))], 2),
        ("atlas of PNGs", "atlas",
         {"a.png": texels(3, 5, 1), "b.png": texels(1, 1, 2), "c.png": texels(6, 2, 3)},
         [], [texels(3, 5, 1), texels(1, 1, 2), texels(6, 2, 3)], 2),
        ("atlas of PNGs with a wider padding", "atlas",
         {"a.png": texels(2, 3, 4), "b.png": texels(3, 2, 5)},
         ["--padding=3"], [texels(2, 3, 4), texels(3, 2, 5)], 3),
        ("atlas of PNGs edge to edge", "atlas",
         {"a.png": texels(2, 3, 4), "b.png": texels(3, 2, 5)},
         ["--padding=0"], [texels(2, 3, 4), texels(3, 2, 5)], 0),
        ("tile sheet of 3x3 tiles in two rows", "tiles",
         {"sheet.png": texels(9, 6, 6)},
         ["--tile=3x3"], [texels(9, 6, 6)[y:y + 3, x:x + 3] for y in (0, 3) for x in (0, 3, 6)], 2),
    ]

    def test_every_image_is_extruded_into_its_padding_with_its_frame_on_its_texel_edges(self):
        for name, mode, inputs, options, sources, padding in self.CASES:
            with self.subTest(name):
                pixels, _, coords, dims = pack(mode, inputs, options)
                height, width = pixels.shape[:2]
                self.assertEqual(len(coords), 8 * len(sources))
                covered = numpy.zeros((height, width), dtype=bool)
                for i, source in enumerate(sources):
                    u0, v1, u0_, v0, u1, v0_, u1_, v1_ = coords[8 * i:8 * i + 8]
                    # Bottom-left, top-left, top-right, bottom-right of one rectangle.
                    self.assertEqual((u0, v0, u1, v1), (u0_, v0_, u1_, v1_))
                    x0, x1, y0, y1 = (round(c * s) for c, s in ((u0, width), (u1, width), (v0, height), (v1, height)))
                    for c, s, texel in ((u0, width, x0), (u1, width, x1), (v0, height, y0), (v1, height, y1)):
                        self.assertAlmostEqual(c * s, texel, places=4)
                    self.assertEqual((y1 - y0, x1 - x0), source.shape[:2], "frame %d" % i)
                    self.assertEqual(dims[2 * i:2 * i + 2], (x1 - x0, y1 - y0))
                    self.assertTrue((pixels[y0:y1, x0:x1] == source).all(), "frame %d" % i)
                    # The padding repeats the nearest edge texel, corners included.
                    self.assertTrue(x0 >= padding and y0 >= padding and x1 + padding <= width
                                    and y1 + padding <= height, "frame %d" % i)
                    padded = pixels[y0 - padding:y1 + padding, x0 - padding:x1 + padding]
                    expected = numpy.pad(source, ((padding, padding), (padding, padding), (0, 0)), mode="edge")
                    self.assertTrue((padded == expected).all(), "frame %d" % i)
                    self.assertFalse(covered[y0 - padding:y1 + padding, x0 - padding:x1 + padding].any())
                    covered[y0 - padding:y1 + padding, x0 - padding:x1 + padding] = True
                self.assertTrue((pixels[~covered][:, 3] == 0).all())
                if padding == 0:
                    # Edge to edge, the atlas is no larger than the images.
                    self.assertEqual(covered.sum(), sum(s.shape[0] * s.shape[1] for s in sources))

    def test_a_sheet_keeps_its_rows_and_columns(self):
        pixels, text, coords, _ = pack("tiles", {"sheet.png": texels(9, 6, 6)}, ["--tile=3x3"])
        self.assertEqual(pixels.shape[:2], (2 * 7, 3 * 7))
        self.assertIn("tile_width: 3\ntile_height: 3\ntile_count: 6\n", text)
        self.assertIn('id: "tile4"\n  width: 3\n  height: 3\n  start: 4\n  end: 5\n', text)
        # Tile 4: second row, middle column.
        texel_corners = numpy.array(coords[32:40]) * numpy.tile([21, 14], 4)
        self.assertTrue(numpy.allclose(texel_corners, [9, 12, 9, 9, 12, 9, 12, 12], atol=1e-4), texel_corners)


class DescribedTileSource(unittest.TestCase):
    DESCRIPTION = ("tiles 4x4 columns=2 hulls=ground\n"
                   "image grass 4x4 solid 33aa33\n"
                   "image water 4x4 solid 3366cc\n"
                   "image rock 4x4 solid 777777\n")

    def test_tiles_are_laid_in_rows_and_frame_i_is_tile_i(self):
        pixels, text, coords = build(self.DESCRIPTION)
        # Tiles of 4 in borders of 2: slots of 8 texels.
        self.assertEqual(pixels.shape, (16, 16, 4))
        for (row, column), colour in (((0, 0), (0x33, 0xaa, 0x33)), ((0, 1), (0x33, 0x66, 0xcc)),
                                      ((1, 0), (0x77, 0x77, 0x77))):
            tile = pixels[row * 8:row * 8 + 8, column * 8:column * 8 + 8]
            self.assertTrue((tile == colour + (255,)).all())
        self.assertTrue((pixels[8:, 8:, 3] == 0).all())  # the sheet's unused corner
        self.assertIn("tile_width: 4\ntile_height: 4\ntile_count: 3\n", text)
        # Tile 2 (rock) at the bottom left: corners bottom-left, top-left, top-right, bottom-right.
        self.assertEqual(coords[16:24], (0.125, 0.875, 0.125, 0.625, 0.375, 0.625, 0.375, 0.875))
        self.assertEqual(text.count("convex_hulls {"), 3)
        self.assertIn('collision_groups: "ground"', text)
        # Hull points stay in texels of the tile, whatever its border.
        self.assertIn("collision_hull_points: 3\ncollision_hull_points: 3\n", text)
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
