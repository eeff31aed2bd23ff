#!/usr/bin/python3
"""The pass every resource a game keeps as protobuf text goes through before it is encoded
(cmake/game.cmake): HASH(name) becomes the engine's hash of the name (hash_notation.py), and a
collection that counts its component types gets a count for every type it can hold.

    game_text.py <game folder> <kind> <in.txt> <out.txt>

A collection's component_types list sizes its component worlds, and a type it leaves out gets a
world of no components, so an object with such a component cannot be made in it. Where the list
is given, every type missing from it is added: with the number of components of that type among
the collection's instances, or, for a type that the prototypes of its factories and collection
factories can spawn (followed through the spawned objects' own factories), with 4294967295,
which the player reads as "no count known" and sizes to the project's limit. A collection without
the list is left so: the player then sizes every world to the project's limits. Listed counts are
kept as written.

Only the standard library is used.
"""

import os
import re
import sys

from hash_notation import expand_hashes, hash_string64

NOT_COUNTED = 0xFFFFFFFF

PROTOTYPE = re.compile(r'\bprototype\s*:\s*"([^"]*)"')
COMPONENT = re.compile(r'\bcomponent\s*:\s*"([^"]*)"')
LISTED_TYPE = re.compile(r"\bcomponent_types\s*\{[^}]*?\bname_hash\s*:\s*(\d+)")
COMMENT = re.compile(r"#[^\n]*")


def strip_comments(text):
    # "#" inside a string is rare in these texts; such a line only loses what follows it here.
    return COMMENT.sub("", text)


class Game:
    """The game's texts, read by the compiled paths that name them."""

    def __init__(self, folder):
        self.folder = folder
        self.cache = {}

    def text(self, compiled_path):
        """The text of the source of a compiled path ("/main/a.goc" -> main/a.go), or None."""
        if compiled_path not in self.cache:
            text = None
            if compiled_path.endswith("c"):
                source = os.path.join(self.folder, compiled_path.lstrip("/")[:-1])
                if os.path.isfile(source):
                    with open(source, encoding="utf-8") as f:
                        text = strip_comments(expand_hashes(f.read()))
            self.cache[compiled_path] = text
        return self.cache[compiled_path]

    def component_types(self, prototype):
        """The type (compiled extension) of each component of a prototype, in order."""
        text = self.text(prototype) or ""
        return [os.path.splitext(path)[1][1:] for path in COMPONENT.findall(text)]

    def components(self, prototype):
        return COMPONENT.findall(self.text(prototype) or "")


def spawnable_types(game, prototypes):
    """Every component type of the objects the factories and collection factories of the given
    prototypes can spawn, followed through the spawned objects' own factories."""
    types = set()
    seen = set()
    pending = list(prototypes)
    while pending:
        prototype = pending.pop()
        for component in game.components(prototype):
            if component in seen:
                continue
            seen.add(component)
            kind = os.path.splitext(component)[1][1:]
            target = PROTOTYPE.findall(game.text(component) or "")
            if kind == "factoryc":
                spawned = target
            elif kind == "collectionfactoryc":
                spawned = [p for c in target for p in PROTOTYPE.findall(game.text(c) or "")]
            else:
                continue
            for p in spawned:
                types.update(game.component_types(p))
                pending.append(p)
    return types


def fill_component_types(game, text):
    """The collection text with a component_types entry for every type it can hold but does not
    list, when it lists any."""
    plain = strip_comments(text)
    listed = set(int(h) for h in LISTED_TYPE.findall(plain))
    if not listed:
        return text
    instances = PROTOTYPE.findall(plain)
    counts = {}
    for prototype in instances:
        for kind in game.component_types(prototype):
            counts[kind] = counts.get(kind, 0) + 1
    for kind in spawnable_types(game, instances):
        counts[kind] = NOT_COUNTED
    lines = []
    for kind in sorted(counts):
        if hash_string64(kind) not in listed:
            lines.append("component_types { name_hash: %d max_count: %d }  # %s, added by game_text.py"
                         % (hash_string64(kind), counts[kind], kind))
    return text.rstrip("\n") + "\n" + "".join(line + "\n" for line in lines)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    folder, kind, source, output = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        text = expand_hashes(f.read())
    if kind == "collection":
        text = fill_component_types(Game(folder), text)
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
