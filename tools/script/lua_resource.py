#!/usr/bin/python3
"""Wraps a Lua source into a compiled script or Lua module: the protobuf text of a lua.lua_module
message, which the build then encodes with protoc.

    lua_resource.py <source> <resource path> <out.txt>

<resource path> is the source's path inside the game ("/main/hello.script"); the engine reports
script errors under it. Every module the code requires (require "a.b", require("a.b") or
require 'a.b') is listed with its compiled file ("/a/b.luac"), in the order the code names them.
Every property the script declares with go.property becomes a declaration with its default
(lua_properties.py), and the resources those defaults name become its property resources; a
declaration that is not made of literals fails the build with the file and line.

Only the standard library is used.
"""

import os
import re
import sys

from lua_properties import DeclarationError, declaration_lines, declarations

REQUIRE = re.compile(r"""\brequire\s*\(?\s*["']([A-Za-z0-9_./-]+)["']""")


def text_string(data):
    """A protobuf text-format string literal of the bytes."""
    out = []
    for byte in data:
        if byte == 0x5C:
            out.append("\\\\")
        elif byte == 0x22:
            out.append('\\"')
        elif byte == 0x0A:
            out.append("\\n")
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source_path, resource_path, out_path = sys.argv[1:]
    with open(source_path, "rb") as f:
        code = f.read()
    modules = []
    text = code.decode("utf-8", "replace")
    for name in REQUIRE.findall(text):
        if name not in modules:
            modules.append(name)
    try:
        property_lines, property_resources = declaration_lines(declarations(text, source_path))
    except DeclarationError as error:
        sys.exit("error: %s" % error)
    lines = ["source {",
             "  script: " + text_string(code),
             "  filename: " + text_string(resource_path.encode("utf-8")),
             "}"]
    for name in modules:
        lines.append("modules: " + text_string(name.encode("utf-8")))
    for name in modules:
        lines.append("resources: " + text_string(("/" + name.replace(".", "/") + ".luac").encode("utf-8")))
    if property_lines:
        lines += ["properties {"] + property_lines + ["}"]
    for path in property_resources:
        lines.append("property_resources: " + text_string(path.encode("utf-8")))
    with open(out_path + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(out_path + ".tmp", out_path)


if __name__ == "__main__":
    main()
