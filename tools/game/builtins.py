#!/usr/bin/python3
"""Copies into a compiled game every built-in resource the game names, so that the game finds
them after the player has let its built-in archive go (qvengine.unload_builtins, on by default):
the player unmounts the archive once it has started, and every resource loaded later, such as
the material of each sprite in the main collection, comes from the game's own files.

    builtins.py <game folder> <built-in root> <output folder> <stamp>

A built-in is named by a "/builtins/..." path in any file of the game folder, by its compiled
path or by its source path (".material" names the compiled ".materialc"), or by a description
that leaves out a field whose default is a built-in: a sprite, tile map or gui scene without a
material. Whatever a copied built-in names in turn (a material's programs) is copied with it. A
name the player does not ship fails the build with the file that names it. Files are written only
when their contents change; the stamp lists the copies, and a copy no longer named is removed.

Only the standard library is used.
"""

import os
import re
import sys

BUILTIN_PATH = re.compile(rb"/builtins/[A-Za-z0-9_./-]*[A-Za-z0-9_]")
MATERIAL_FIELD = re.compile(rb"^\s*material\s*:", re.MULTILINE)
LUA_SOURCES = (".script", ".lua", ".gui_script", ".render_script")
UNREAD = (".png", ".wav", ".ogg")

# The built-in defaults of the descriptions' material fields (sprite, tile and gui schemas).
DEFAULT_MATERIALS = {
    ".sprite": "/builtins/materials/sprite.material",
    ".tilemap": "/builtins/materials/tile_map.material",
    ".gui": "/builtins/materials/gui.material",
}


def without_comments(data, marker):
    """The text without its comments: from the marker to the end of a line, outside strings."""
    out = []
    for line in data.split(b"\n"):
        quote = None
        for i in range(len(line)):
            c = line[i:i + 1]
            if quote:
                if c == b"\\":
                    continue
                if c == quote and line[i - 1:i] != b"\\":
                    quote = None
            elif c in (b'"', b"'"):
                quote = c
            elif line.startswith(marker, i):
                line = line[:i]
                break
        out.append(line)
    return b"\n".join(out)


def named_paths(folder):
    """(path, file that names it) of every built-in the game's files name outside comments."""
    named = []
    for base, _, files in os.walk(folder):
        for name in sorted(files):
            path = os.path.join(base, name)
            extension = os.path.splitext(name)[1]
            if extension in UNREAD:
                continue
            with open(path, "rb") as f:
                data = without_comments(f.read(), b"--" if extension in LUA_SOURCES else b"#")
            for match in BUILTIN_PATH.findall(data):
                named.append((match.decode(), path))
            default = DEFAULT_MATERIALS.get(extension)
            if default and not MATERIAL_FIELD.search(data):
                named.append((default, path))
    return named


def compiled(root, path):
    """The compiled built-in a path names, or None."""
    for candidate in (path, path + "c"):
        if os.path.isfile(os.path.join(root, candidate.lstrip("/"))):
            return candidate
    return None


def closure(root, named):
    """Every compiled built-in the names reach, with what they name in turn."""
    out = []
    pending = list(named)
    while pending:
        path, origin = pending.pop(0)
        target = compiled(root, path)
        if target is None:
            sys.exit("error: %s names %s, which is not a built-in resource of the player" % (origin, path))
        if target in out:
            continue
        out.append(target)
        with open(os.path.join(root, target.lstrip("/")), "rb") as f:
            data = f.read()
        pending += [(m.decode(), "the built-in " + target) for m in BUILTIN_PATH.findall(data)]
    return sorted(out)


def write_if_changed(path, data):
    if os.path.isfile(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    folder, root, output, stamp = sys.argv[1:]
    copies = closure(root, named_paths(folder))
    for path in copies:
        with open(os.path.join(root, path.lstrip("/")), "rb") as f:
            write_if_changed(os.path.join(output, path.lstrip("/")), f.read())
    if os.path.isfile(stamp):
        with open(stamp) as f:
            for old in f.read().split():
                if old not in copies and os.path.isfile(os.path.join(output, old.lstrip("/"))):
                    os.remove(os.path.join(output, old.lstrip("/")))
    with open(stamp + ".tmp", "w") as f:
        f.write("".join(path + "\n" for path in copies))
    os.replace(stamp + ".tmp", stamp)


if __name__ == "__main__":
    main()
