#!/usr/bin/python3
"""Wraps a GLSL source into a compiled shader: the protobuf text of a graphics.shader_desc message
with one GLSL variant, which the build then encodes with protoc.

    shader_resource.py <source.vp|source.fp> <out.txt>

Only the standard library is used.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "script"))
from lua_resource import text_string  # noqa: E402


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source_path, out_path = sys.argv[1:]
    with open(source_path, "rb") as f:
        source = f.read()
    with open(out_path + ".tmp", "w") as f:
        f.write("shaders {\n  language: LANGUAGE_GLSL\n  source: %s\n}\n" % text_string(source))
    os.replace(out_path + ".tmp", out_path)


if __name__ == "__main__":
    main()
