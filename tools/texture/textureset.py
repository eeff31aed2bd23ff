#!/usr/bin/python3
"""Packs PNG images into a texture set: one atlas PNG (compile it with texturec.py) and the
protobuf text of a texture_set.texture_set message, which the build then encodes with protoc into a
"texturesetc" file.

    textureset.py atlas <texture path> <out.png> <out.txt> [image.png ...] [options]
    textureset.py tiles <texture path> <out.png> <out.txt> <tiles.png> --tile WxH [options]
    textureset.py described <texture path> <out.png> <out.txt> <description>

atlas: every image becomes one image of the atlas, packed left to right in one row. Each image sits
inside a border of --padding texels (2 by default) that repeats its edge texels outwards, corners
too, so that a sprite drawn scaled, turned or at a fractional position, whose linear filter reads
half a texel past its edge, reads its own edge again and never the image beside it. The atlas is
the padded images' total width by the tallest padded height, transparent elsewhere. Each image is
also an animation of one frame named after its file (without ".png"); --animation adds flipbooks
over them by name.

tiles: the image is a tile sheet of tiles WxH in rows from the top left; the tiles are cut out and
laid again in the sheet's rows and columns, each padded as the images of an atlas are, into
<out.png>, the image to compile. Tile i is frame i and an animation of one frame named "tile<i>"
unless --animation names others (by tile number).

Frame corners are written bottom-left, top-left, top-right, bottom-right, on the image's own texel
edges (the padding is outside them). The texture's first row is the image's top row (texturec.py
keeps PIL's order), so v grows downwards in the image: the top-left corner of an image at (x, y) in
an atlas W x H is (x / W, y / H).

Two texels of padding: at the image's own level a linear filter reads up to half a texel past its
edge, which one texel of border covers, and the build compiles texture sets without mipmaps (the
player then filters them linearly). The second texel is for an atlas compiled with mipmaps: at its
first level down, whose texels span two, the texels read past the edge are still border. Deeper
levels would need borders that double with each level.

described: an atlas, or a tile source, whose images the description makes (games keep no images
of their own), one line each, "#" starting a comment:
    image NAME WxH solid|checker|stripes|gradient RRGGBB [RRGGBB]
                            a generated image: one colour, a checkerboard of 2 x 2 texel squares,
                            vertical stripes 2 texels wide, or a ramp from left to right, in the two
                            colours
    animation ID=F1,F2,...[:option...]
                            as --animation below (frames by image name, or by tile number)
    tiles WxH [columns=N] [hulls=GROUP]
                            makes the set a tile source (for tile maps) instead of an atlas: every
                            image, all WxH, is one tile, numbered from 0 in the order given and laid
                            out in rows of N (all in one row by default) from the top left; frame i
                            is tile i and the animations' frames follow the tiles. Without animation
                            lines each tile is an animation of one frame named after its image.
                            hulls= gives every tile the hull of its whole square, in GROUP.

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
    --padding N             texels of repeated edge round every image or tile (2 by default; 0
                            packs them edge to edge)

Needs Debian's python3-pil.
"""

import argparse
import os
import struct
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "script"))
from lua_resource import text_string  # noqa: E402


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


def generated_image(width, height, pattern, colours):
    """An RGBA image of the pattern in the colours (RRGGBB texts)."""
    rgb = [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) + (255,) for c in colours]
    if len(rgb) == 1:
        rgb.append(rgb[0])
    image = Image.new("RGBA", (width, height))
    for y in range(height):
        for x in range(width):
            if pattern == "gradient":
                f = x / max(1, width - 1)
                image.putpixel((x, y), tuple(round(a + (b - a) * f) for a, b in zip(rgb[0], rgb[1])))
                continue
            if pattern == "solid":
                index = 0
            elif pattern == "checker":
                index = (x // 2 + y // 2) % 2
            elif pattern == "stripes":
                index = (x // 2) % 2
            else:
                sys.exit("unknown pattern %r" % pattern)
            image.putpixel((x, y), rgb[index])
    return image


def read_description(path):
    """The images ((name, image) pairs), animation texts and tile layout (None for an atlas, else
    {"size", "columns", "hulls"}) of a description file."""
    images, animations, tiles = [], [], None
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "image" and len(words) in (5, 6):
                width, height = (int(v) for v in words[2].split("x"))
                images.append((words[1], generated_image(width, height, words[3], words[4:])))
            elif words[0] == "animation" and len(words) == 2:
                animations.append(words[1])
            elif words[0] == "tiles" and len(words) >= 2 and tiles is None:
                tiles = {"size": tuple(int(v) for v in words[1].split("x")), "columns": None, "hulls": None}
                for option in words[2:]:
                    key, _, value = option.partition("=")
                    if key == "columns" and value.isdigit() and int(value) > 0:
                        tiles["columns"] = int(value)
                    elif key == "hulls" and value:
                        tiles["hulls"] = value
                    else:
                        sys.exit("%s:%d: unknown tiles option %r" % (path, number, option))
            else:
                sys.exit("%s:%d: expected an image, animation or tiles line" % (path, number))
    if tiles:
        for name, image in images:
            if image.size != tiles["size"]:
                sys.exit("%s: the tile %s is %dx%d, not %dx%d" % ((path, name) + image.size + tiles["size"]))
    return images, animations, tiles


def box_hull_lines(count, tile_width, tile_height, group):
    """Every tile's hull: its whole square, in the collision group."""
    last_x, last_y = tile_width - 1, tile_height - 1
    lines = ['convex_hulls { index: %d count: 4 collision_group: "%s" }' % (4 * i, group) for i in range(count)]
    for i in range(count):
        lines.append("collision_hull_points: 0 collision_hull_points: 0 "
                     "collision_hull_points: %d collision_hull_points: 0 "
                     "collision_hull_points: %d collision_hull_points: %d "
                     "collision_hull_points: 0 collision_hull_points: %d"
                     % (last_x, last_x, last_y, last_y))
    lines.append('collision_groups: "%s"' % group)
    return lines


def extruded(image, padding):
    """The image inside a border of padding texels that repeat its edge texels outwards (the corner
    texels fill the corners)."""
    if padding == 0:
        return image
    width, height = image.size
    out = Image.new("RGBA", (width + 2 * padding, height + 2 * padding))
    out.paste(image, (padding, padding))
    out.paste(image.crop((0, 0, 1, height)).resize((padding, height), Image.NEAREST), (0, padding))
    out.paste(image.crop((width - 1, 0, width, height)).resize((padding, height), Image.NEAREST),
              (padding + width, padding))
    # The top and bottom rows, already widened by their side texels, carry the corners.
    full = out.width
    out.paste(out.crop((0, padding, full, padding + 1)).resize((full, padding), Image.NEAREST), (0, 0))
    out.paste(out.crop((0, padding + height - 1, full, padding + height)).resize((full, padding), Image.NEAREST),
              (0, padding + height))
    return out


def pack(images, columns, padding):
    """The atlas of the images laid in rows of columns from the top left, each extruded into its
    padding, and each image's own rectangle (x, y, w, h) in it."""
    rects = []
    width = y = 0
    for first in range(0, len(images), columns):
        row = images[first:first + columns]
        x = 0
        for image in row:
            rects.append((x + padding, y + padding, image.width, image.height))
            x += image.width + 2 * padding
        width = max(width, x)
        y += max(image.height for image in row) + 2 * padding
    atlas = Image.new("RGBA", (width, y), (0, 0, 0, 0))
    for image, (x, y, _, _) in zip(images, rects):
        atlas.paste(extruded(image, padding), (x - padding, y - padding))
    return atlas, rects


def tile_sheet(path, tile):
    """The tiles of a sheet (name, image pairs named by number) and its columns."""
    tile_width, tile_height = tile
    sheet = Image.open(path).convert("RGBA")
    columns, rows = sheet.width // tile_width, sheet.height // tile_height
    if columns * rows == 0:
        sys.exit("%s: the sheet of %dx%d holds no tile of %dx%d" % ((path,) + sheet.size + tile))
    tiles = []
    for i in range(columns * rows):
        x, y = (i % columns) * tile_width, (i // columns) * tile_height
        tiles.append((str(i), sheet.crop((x, y, x + tile_width, y + tile_height))))
    return tiles, columns


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["atlas", "tiles", "described"])
    parser.add_argument("texture")
    parser.add_argument("image")
    parser.add_argument("output")
    parser.add_argument("inputs", nargs="*")
    parser.add_argument("--tile")
    parser.add_argument("--animation", action="append", default=[])
    parser.add_argument("--outline", action="append", default=[])
    parser.add_argument("--box-hulls")
    parser.add_argument("--no-dims", action="store_true")
    parser.add_argument("--padding", type=int, default=2)
    args = parser.parse_args()
    if args.padding < 0:
        sys.exit("--padding %d: the padding is a count of texels" % args.padding)

    # The sources ((name, image) pairs), and for a tile source {"size", "columns", "hulls"}.
    if args.mode == "described":
        sources, described_animations, tiles = read_description(args.inputs[0])
        args.animation = described_animations + args.animation
    elif args.mode == "atlas":
        sources = [(os.path.splitext(os.path.basename(p))[0], Image.open(p).convert("RGBA")) for p in args.inputs]
        tiles = None
    else:
        if len(args.inputs) != 1 or not args.tile:
            sys.exit("tiles: give one tile sheet and --tile WxH")
        size = tuple(int(v) for v in args.tile.split("x"))
        sources, columns = tile_sheet(args.inputs[0], size)
        tiles = {"size": size, "columns": columns, "hulls": args.box_hulls}
    if not sources:
        sys.exit("%s: no images to pack" % args.output)

    count = len(sources)
    columns = min(tiles["columns"] or count, count) if tiles else count
    atlas, rects = pack([image for _, image in sources], columns, args.padding)
    atlas.save(args.image)
    width, height = atlas.size

    # Images: name (and, in a tile source, tile number) -> (rect in the atlas, size); frame names
    # resolve through this table.
    images = {}
    order = []
    for i, ((name, image), rect) in enumerate(zip(sources, rects)):
        images[name] = (rect, image.size)
        if tiles:
            images[str(i)] = images[name]
        order.append(name)
    # A described tile source's frames start with its tiles; a sheet's are its animations' frames.
    tile_frames = list(order) if args.mode == "described" and tiles else []
    tile_lines = []
    if tiles:
        tile_width, tile_height = tiles["size"]
        tile_lines = ["tile_width: %d" % tile_width, "tile_height: %d" % tile_height, "tile_count: %d" % count]
        if tiles["hulls"]:
            tile_lines += box_hull_lines(count, tile_width, tile_height, tiles["hulls"])

    animations = [parse_animation(text) for text in args.animation]
    if tile_frames and not animations:
        # One animation of one frame per tile, over the tile's own frame.
        animations = [dict(parse_animation("%s=%s" % (name, name)), tile=i) for i, name in enumerate(order)]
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
    for frame in tile_frames:
        rect, size = images[frame]
        frame_images.append(frame)
        coords += struct.pack("<8f", *corners(rect, width, height))
        dims += struct.pack("<2f", *size)
    for animation in animations:
        if "tile" in animation:
            tile = animation["tile"]
            lines += animation_lines(animation, tile, tile + 1, images[animation["frames"][0]][1])
            continue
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
    lines.append("tex_coords: %s" % text_string(coords))
    if not args.no_dims:
        lines.append("tex_dims: %s" % text_string(dims))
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
