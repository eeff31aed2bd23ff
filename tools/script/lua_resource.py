#!/usr/bin/python3
"""Wraps a Lua source into a compiled script or Lua module: the protobuf text of a lua.lua_module
message, which the build then encodes with protoc.

    lua_resource.py <source> <resource path> <out.txt> [<luajit>]

<resource path> is the source's path inside the game ("/main/hello.script"); the engine reports
script errors under it. The source is first compiled by LuaJIT (<luajit>, "luajit" by default:
Debian's, whose library the player runs), and one that does not compile fails the build the way
a compiler reports it, "<source>:<line>: <LuaJIT's message>"; an unfinished long string or
comment, which LuaJIT places at the end of the file, also says the line it opens on. Every module
the code requires (require "a.b", require("a.b"), require 'a.b' or require [[a.b]], outside
comments and strings) is listed with its compiled file ("/a/b.luac"), in the order the code names
them. Every property the script declares with go.property becomes a declaration with its default
(lua_properties.py), and the resources those defaults name become its property resources; a
declaration that is not made of literals fails the build with the file and line.

Only the standard library is used.
"""

import os
import re
import subprocess
import sys

from lua_properties import DeclarationError, declaration_lines, declarations, tokens

# Compiles standard input as a chunk without running it; the error, if any, on standard error.
COMPILE = "local f, e = loadstring(io.read('*a'), '=source') if not f then io.stderr:write(e) os.exit(1) end"
COMPILE_ERROR = re.compile(r"^source:(\d+): (.*)$", re.S)


def compile_error(code, source_path, luajit):
    """None when LuaJIT compiles the code; else its error, "<source>:<line>: <message>"."""
    run = subprocess.run([luajit, "-e", COMPILE], input=code, capture_output=True)
    if run.returncode == 0:
        return None
    said = run.stderr.decode("utf-8", "replace").strip()
    located = COMPILE_ERROR.match(said)
    if not located:
        return "%s: %s" % (source_path, said)
    line, message = int(located.group(1)), located.group(2)
    if message.startswith("unfinished long"):
        try:
            tokens(code.decode("utf-8", "replace"), source_path)
        except DeclarationError as error:
            if error.line is not None and error.line != line:
                message += " (it opens on line %d)" % error.line
    return "%s:%d: %s" % (source_path, line, message)


def required_modules(code, filename):
    """[(module name, line)] of every literal require call, in order, each name once."""
    toks = tokens(code, filename)
    found, seen = [], set()
    for i, tok in enumerate(toks):
        if tok[:2] != ("name", "require") or (i > 0 and toks[i - 1][:2] in (("op", "."), ("op", ":"))):
            continue
        # require("a." .. name) names no module literally.
        parens = i + 1 < len(toks) and toks[i + 1][:2] == ("op", "(")
        at = i + 2 if parens else i + 1
        literal = at < len(toks) and toks[at][0] == "string" and (
            not parens or (at + 1 < len(toks) and toks[at + 1][:2] == ("op", ")")))
        if literal and toks[at][1] not in seen:
            seen.add(toks[at][1])
            found.append((toks[at][1], tok[2]))
    return found


def module_path(name):
    """The compiled file of a module name: "a.b" is "/a/b.luac"."""
    return "/" + name.replace(".", "/") + ".luac"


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
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    source_path, resource_path, out_path = sys.argv[1:4]
    luajit = sys.argv[4] if len(sys.argv) == 5 else "luajit"
    with open(source_path, "rb") as f:
        code = f.read()
    error = compile_error(code, source_path, luajit)
    if error:
        sys.exit(error)
    text = code.decode("utf-8", "replace")
    try:
        modules = [name for name, _ in required_modules(text, source_path)]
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
        lines.append("resources: " + text_string(module_path(name).encode("utf-8")))
    if property_lines:
        lines += ["properties {"] + property_lines + ["}"]
    for path in property_resources:
        lines.append("property_resources: " + text_string(path.encode("utf-8")))
    with open(out_path + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(out_path + ".tmp", out_path)


if __name__ == "__main__":
    main()
