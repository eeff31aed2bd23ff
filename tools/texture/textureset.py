#!/usr/bin/python3
"""Packs PNG images into a texture set: one atlas PNG (compile it with texturec.py) and the
protobuf text of a texture_set.texture_set message, which the build then encodes with protoc into a
"texturesetc" file.

    textureset.py atlas <texture path> <out.png> <out.txt> [image.png ...] [options]
    textureset.py tiles <texture path> <tiles.png> <out.txt> --tile WxH [options]

atlas: every image becomes one image of the atlas, packed left to right in one row (the atlas is
the images' total width by the tallest height, transparent elsewhere). Each image is also an
animation of one frame named after its file (without ".png"); --animation adds flipbooks over
them by name.

tiles: the image is a tile source of tiles WxH in rows from the top left; tile i is frame i and an
animation of one frame named "tile<i>" unless --animation names others (by tile number).

Frame corners are written bottom-left, top-left, top-right, bottom-right. The texture's first row
is the image's top row (texturec.py keeps PIL's order), so v grows downwards in the image: the
top-left corner of an image at (x, y) in an atlas W x H is (x / W, y / H).

Options:
    --animation ID=F1,F2,...[:fps=N][:playback=NAME][:flip_h][:flip_v]
                            a flipbook over the frames given (image names, or tile numbers);
                            playback is a texture_set.playback name such as PLAYBACK_LOOP_FORWARD
    --outline NAME=x,y,x,y,...
                            the outline of an image (atlas) as a convex polygon in the unit square
                            centred on 0, counter-clockwise; triangulated as a fan, uvs from the
                            image's rectangle. With any outline the set is drawn from geometries
                            and every other image gets its full quad as geometry.
    --box-hulls GROUP       tiles only: every tile gets the hull of its whole square, in GROUP
    --no-dims               leave tex_dims out (frame sizes then come from the animations)

Needs Debian's python3-pil.
"""

import argparse
import os
import struct
import sys

from PIL import Image


def text_bytes(data):
    """A protobuf text-format string literal of the bytes."""
    out = []
    for byte in data:
        if byte == 0x5C:
            out.append("\\\\")
        elif byte == 0x22:
            out.append('\\"')
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def corners(rect, width, height):
    """u, v of the corners bottom-left, top-left, top-right, bottom-right of a pixel rectangle."""
    x, y, w, h = rect
    u0, u1 = x / width, (x + w) / width
    v_top, v_bottom = y / height, (y + h) / height
    return [u0, v_bottom, u0, v_top, u1, v_top, u1, v_bottom]


def parse_animation(text):
    head, *options = text.split(":")
    name, frames = head.split("=", 1)
    animation = {"id": name, "frames": [f for f in frames.split(",") if f], "fps": None, "playback": None,
                 "flip_h": False, "flip_v": False}
    for option in options:
        if option.startswith("fps="):
            animation["fps"] = int(option[4:])
        elif option.startswith("playback="):
            animation["playback"] = option[9:]
        elif option == "flip_h":
            animation["flip_h"] = True
        elif option == "flip_v":
            animation["flip_v"] = True
        else:
            sys.exit("unknown animation option %r" % option)
    return animation


def quad_outline():
    return [-0.5, -0.5, 0.5, -0.5, 0.5, 0.5, -0.5, 0.5]


def geometry_lines(outline, rect, width, height, size):
    """A sprite_geometry of a convex outline over the image's rectangle."""
    x, y, w, h = rect
    count = len(outline) // 2
    lines = ["geometries {", "  width: %d height: %d" % size]
    for i in range(count):
        px, py = outline[2 * i], outline[2 * i + 1]
        lines.append("  vertices: %r vertices: %r" % (px, py))
    for i in range(count):
        px, py = outline[2 * i], outline[2 * i + 1]
        u = (x + (px + 0.5) * w) / width
        v = (y + (0.5 - py) * h) / height
        lines.append("  uvs: %r uvs: %r" % (u, v))
    for i in range(1, count - 1):
        lines.append("  indices: 0 indices: %d indices: %d" % (i, i + 1))
    lines.append("}")
    return lines


def animation_lines(animation, start, end, size):
    lines = ["animations {", '  id: "%s"' % animation["id"], "  width: %d height: %d" % size,
             "  start: %d end: %d" % (start, end)]
    if animation["fps"] is not None:
        lines.append("  fps: %d" % animation["fps"])
    if animation["playback"] is not None:
        lines.append("  playback: %s" % animation["playback"])
    if animation["flip_h"]:
        lines.append("  flip_horizontal: 1")
    if animation["flip_v"]:
        lines.append("  flip_vertical: 1")
    lines.append("}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["atlas", "tiles"])
    parser.add_argument("texture")
    parser.add_argument("image")
    parser.add_argument("output")
    parser.add_argument("inputs", nargs="*")
    parser.add_argument("--tile")
    parser.add_argument("--animation", action="append", default=[])
    parser.add_argument("--outline", action="append", default=[])
    parser.add_argument("--box-hulls")
    parser.add_argument("--no-dims", action="store_true")
    args = parser.parse_args()

    # Images: name -> (rect in the atlas, size); frame names resolve through this table.
    images = {}
    order = []
    if args.mode == "atlas":
        sources = [(os.path.splitext(os.path.basename(p))[0], Image.open(p).convert("RGBA")) for p in args.inputs]
        width = sum(image.width for _, image in sources)
        height = max(image.height for _, image in sources)
        atlas = Image.new("RGBA", (width, height), (0, 0, 0, 0))
        x = 0
        for name, image in sources:
            atlas.paste(image, (x, 0))
            images[name] = ((x, 0, image.width, image.height), image.size)
            order.append(name)
            x += image.width
        atlas.save(args.image)
        tile_lines = []
    else:
        tile_width, tile_height = (int(v) for v in args.tile.split("x"))
        source = Image.open(args.image)
        width, height = source.size
        columns, rows = width // tile_width, height // tile_height
        for i in range(columns * rows):
            rect = ((i % columns) * tile_width, (i // columns) * tile_height, tile_width, tile_height)
            images[str(i)] = (rect, (tile_width, tile_height))
            order.append(str(i))
        tile_lines = ["tile_width: %d" % tile_width, "tile_height: %d" % tile_height,
                      "tile_count: %d" % (columns * rows)]
        if args.box_hulls:
            last_x, last_y = tile_width - 1, tile_height - 1
            for i in range(columns * rows):
                tile_lines.append('convex_hulls { index: %d count: 4 collision_group: "%s" }'
                                  % (4 * i, args.box_hulls))
            for i in range(columns * rows):
                tile_lines.append("collision_hull_points: 0 collision_hull_points: 0 "
                                  "collision_hull_points: %d collision_hull_points: 0 "
                                  "collision_hull_points: %d collision_hull_points: %d "
                                  "collision_hull_points: 0 collision_hull_points: %d"
                                  % (last_x, last_x, last_y, last_y))
            tile_lines.append('collision_groups: "%s"' % args.box_hulls)

    animations = [parse_animation(text) for text in args.animation]
    if not animations:
        prefix = "tile" if args.mode == "tiles" else ""
        animations = [parse_animation("%s%s=%s" % (prefix, name, name)) for name in order]

    outlines = {}
    for text in args.outline:
        name, values = text.split("=", 1)
        outlines[name] = [float(v) for v in values.split(",")]

    coords = b""
    dims = b""
    lines = ["# Packed by textureset.py.", 'texture: "%s"' % args.texture]
    frame_images = []
    for animation in animations:
        start = len(frame_images)
        for frame in animation["frames"]:
            if frame not in images:
                sys.exit("animation %s names the unknown image %r" % (animation["id"], frame))
            rect, size = images[frame]
            frame_images.append(frame)
            coords += struct.pack("<8f", *corners(rect, width, height))
            dims += struct.pack("<2f", *size)
        lines += animation_lines(animation, start, len(frame_images), images[animation["frames"][0]][1])
    lines += tile_lines
    lines.append("tex_coords: %s" % text_bytes(coords))
    if not args.no_dims:
        lines.append("tex_dims: %s" % text_bytes(dims))
    if outlines:
        for name in order:
            rect, size = images[name]
            lines += geometry_lines(outlines.get(name, quad_outline()), rect, width, height, size)
        lines.append("use_geometries: 1")
        for frame in frame_images:
            lines.append("frame_indices: %d" % order.index(frame))
    with open(args.output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
