#!/usr/bin/python3
"""Compiles a PNG into a texture: the protobuf text of a graphics.texture_image message, which the
build then encodes with protoc into a "texturec" file.

    texturec.py <image.png> <out.txt> [--mipmaps] [--alternatives A,B,...]

Each alternative is one encoding of the image, in the order given (the player takes the first one
its device can use):
    rgba, rgb, luminance    the image's texels (PIL converts them); with --mipmaps every level
                            down to 1x1, each a box-filtered half of the one before
    pvrtc                   an RGBA PVRTC 4-bpp alternative whose data only has the right size
                            (for devices without PVRTC: the loader must pass over it)
    basis                   a universal (Basis) alternative whose data is the PNG file itself,
                            which no transcoder accepts
The default is rgba alone.

Needs Debian's python3-pil.
"""

import argparse
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "script"))
from lua_resource import text_string  # noqa: E402

FORMATS = {
    "luminance": ("IMAGE_FORMAT_LUMINANCE", "L"),
    "rgb": ("IMAGE_FORMAT_RGB", "RGB"),
    "rgba": ("IMAGE_FORMAT_RGBA", "RGBA"),
}


def levels(image, mipmaps):
    """The image and, with mipmaps, its halvings down to 1x1."""
    result = [image]
    while mipmaps and (image.width > 1 or image.height > 1):
        image = image.resize((max(1, image.width // 2), max(1, image.height // 2)), Image.BOX)
        result.append(image)
    return result


def alternative(kind, image, source_bytes, mipmaps):
    lines = ["alternatives {"]
    lines.append("  width: %d height: %d original_width: %d original_height: %d"
                 % (image.width, image.height, image.width, image.height))
    if kind in FORMATS:
        name, mode = FORMATS[kind]
        data = b""
        for level in levels(image.convert(mode), mipmaps):
            lines.append("  mip_map_offset: %d mip_map_size: %d" % (len(data), len(level.tobytes())))
            data += level.tobytes()
        lines.append("  format: %s" % name)
    elif kind == "pvrtc":
        # 4 bits per texel, at least one 8x8 block.
        size = max(32, image.width * image.height // 2)
        data = bytes(size)
        lines.append("  mip_map_offset: 0 mip_map_size: %d" % size)
        lines.append("  format: IMAGE_FORMAT_RGBA_PVRTC_4BPPV1")
    elif kind == "basis":
        data = source_bytes
        lines.append("  mip_map_offset: 0 mip_map_size: %d" % len(data))
        lines.append("  format: IMAGE_FORMAT_RGBA")
        lines.append("  compression_type: COMPRESSION_TYPE_BASIS_3")
    else:
        sys.exit("unknown alternative %r" % kind)
    lines.append("  data: %s" % text_string(data))
    lines.append("}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("image")
    parser.add_argument("output")
    parser.add_argument("--mipmaps", action="store_true")
    parser.add_argument("--alternatives", default="rgba")
    args = parser.parse_args()

    with open(args.image, "rb") as f:
        source_bytes = f.read()
    image = Image.open(args.image)
    image.load()
    kinds = args.alternatives.split(",")
    lines = ["# Compiled from %s by texturec.py." % os.path.basename(args.image)]
    for kind in kinds:
        lines += alternative(kind, image, source_bytes, args.mipmaps)
    lines.append("type: TEXTURE_IMAGE_TYPE_2D")
    lines.append("count: 1")
    with open(args.output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
