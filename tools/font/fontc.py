#!/usr/bin/python3
"""Compiles a TrueType font into a bitmap font: the protobuf text of a render.font_map message,
which the build then encodes with protoc into a "fontc" file.

    fontc.py <font.ttf> <size> <material path> <out.txt> [--characters FIRST-LAST]

Every character of the range (printable ASCII, 32-126, by default) is rendered by PIL at the size
in pixels, one 8-bit coverage channel, and stored as a raw glyph record (a flag byte 0, then its
texels, rows from the top) without padding. The cache cells are as large as the largest glyph; the
cache is the smallest power-of-two square of at least 256 texels that holds one cell per glyph.

Needs Debian's python3-pil.
"""

import argparse
import os
import sys

from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "script"))
from lua_resource import text_string  # noqa: E402


def render_glyph(font, character):
    """(width, ascent, descent, left bearing, advance, texels) of one character."""
    left, top, right, bottom = font.getbbox(character, anchor="ls")
    advance = font.getlength(character)
    width, height = max(0, right - left), max(0, bottom - top)
    if width == 0 or height == 0:
        return 0, 0, 0, 0.0, advance, b""
    image = Image.new("L", (width, height), 0)
    ImageDraw.Draw(image).text((-left, -top), character, font=font, fill=255, anchor="ls")
    return width, -top, bottom, float(left), advance, image.tobytes()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("font")
    parser.add_argument("size", type=int)
    parser.add_argument("material")
    parser.add_argument("output")
    parser.add_argument("--characters", default="32-126")
    args = parser.parse_args()

    first, last = (int(v) for v in args.characters.split("-"))
    font = ImageFont.truetype(args.font, args.size)
    glyphs = [(c,) + render_glyph(font, chr(c)) for c in range(first, last + 1)]
    ascent, descent = font.getmetrics()
    cell_width = max(1, max(g[1] for g in glyphs))
    cell_ascent = max(max(g[2] for g in glyphs), 1)
    cell_height = cell_ascent + max(max(g[3] for g in glyphs), 0)
    cache = 256
    while (cache // cell_width) * (cache // cell_height) < len(glyphs):
        cache *= 2

    data = b""
    lines = ["# Compiled from %s at %d px by fontc.py." % (args.font.split("/")[-1], args.size)]
    for character, width, glyph_ascent, glyph_descent, left_bearing, advance, texels in glyphs:
        record = bytes([0]) + texels
        lines.append("glyphs { character: %d width: %d advance: %g left_bearing: %g ascent: %d descent: %d "
                     "glyph_data_offset: %d glyph_data_size: %d }"
                     % (character, width, advance, left_bearing, glyph_ascent, glyph_descent, len(data), len(record)))
        data += record
    lines += [
        'material: "%s"' % args.material,
        "max_ascent: %d" % ascent,
        "max_descent: %d" % descent,
        "image_format: TYPE_BITMAP",
        "cache_width: %d" % cache,
        "cache_height: %d" % cache,
        "glyph_padding: 0",
        "cache_cell_width: %d" % cell_width,
        "cache_cell_height: %d" % cell_height,
        "cache_cell_max_ascent: %d" % cell_ascent,
        "glyph_channels: 1",
        "alpha: 1",
        "outline_alpha: 0",
        "shadow_alpha: 0",
        "layer_mask: 1",
        'glyph_data: %s' % text_string(data),
    ]
    with open(args.output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
