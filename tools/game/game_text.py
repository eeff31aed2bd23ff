#!/usr/bin/python3
"""The pass every resource a game keeps as protobuf text goes through before it is encoded
(cmake/game.cmake): HASH(name) becomes the engine's hash of the name (hash_notation.py), a
collection that counts its component types gets a count for every type it can hold, and a
collection or prototype lists every resource its property values name; then protoc encodes it.

    game_text.py <game folder> <kind> <in.txt> <out.txt> [<protoc> <proto root> <proto> <message> <out>]

With the last five, protoc encodes the finished text <out.txt> as <message> of <proto> into <out>.
Its errors name the user's file, line and column ("main/a.sprite:5:17: Message type ... has no
field named ..."), wherever the passes moved the text (text_map.py keeps the way back), and a text
that leaves out a field its message requires fails naming the file and the fields.

A collection's component_types list sizes its component worlds, and a type it leaves out gets a
world of no components, so an object with such a component cannot be made in it. Where the list
is given, every type missing from it is added: with the number of components of that type among
the collection's instances, or, for a type that the prototypes of its factories and collection
factories can spawn (followed through the spawned objects' own factories), with 4294967295,
which the player reads as "no count known" and sizes to the project's limit. A collection without
the list is left so: the player then sizes every world to the project's limits. Listed counts are
kept as written.

A resource property value (an atlas, a material ...) is written as the hash of the compiled path,
HASH(/main/other.texturesetc), and the player only finds the resource if the collection or
prototype also lists the path in property_resources, which loads it with them. Every
HASH(/path) a hash value names that is a resource of the game (or a built-in) is added to that
list when it is missing.

A gui scene's node reads its scale and colour as written, and a field left out reads as zero: a
node without scale is not drawn and one without colour is black. Every node of the scene that
leaves them out gets the scale (1, 1, 1, 1) and the colour (1, 1, 1, 1) a new node has; a node of
a layout that leaves them out gets those of the scene's node of the same id.

Property overrides may be written in the text form, properties { id: "speed" value: "2.5" type:
PROPERTY_TYPE_NUMBER } inside a collection's component_properties or a prototype's components; the
player reads only the compiled form, so each such block becomes the entries of a property_decls
block (values: "42", "name" or "/main/a.texturesetc" for hashes, "/path#fragment" for urls,
"1, 2, 3" for vectors and quats, "true" or "false"). Embedded components, embedded instances and
collection instances are refused with the file that holds them: the player reads none of them.

Only the standard library is used.
"""

import os
import re
import subprocess
import sys

from hash_notation import expand_hashes, hash_edits, hash_string64
from text_map import MappedText, apply_edits, offset, position

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "script"))
from lua_properties import declaration_lines  # noqa: E402

NOT_COUNTED = 0xFFFFFFFF

PROTOTYPE = re.compile(r'\bprototype\s*:\s*"([^"]*)"')
COMPONENT = re.compile(r'\bcomponent\s*:\s*"([^"]*)"')
LISTED_TYPE = re.compile(r"\bcomponent_types\s*\{[^}]*?\bname_hash\s*:\s*(\d+)")
COMMENT = re.compile(r"#[^\n]*")
HASHED_PATH = re.compile(r"\bhash_values\s*:\s*HASH\((/[^)\s]*)\)")
LISTED_RESOURCE = re.compile(r'\bproperty_resources\s*:\s*"([^"]*)"')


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

    def has_file(self, compiled_path):
        """Whether the game holds a compiled path as a file of its own (copied as it is, or made
        by a tool from a source of another name, like a texture from its PNG)."""
        stem = os.path.join(self.folder, compiled_path.lstrip("/"))
        return os.path.isfile(stem) or os.path.isfile(stem[:-1]) or os.path.isfile(
            os.path.splitext(stem)[0] + ".png")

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


def appended(text, lines):
    """The edits that end the text with the lines."""
    if not lines:
        return []
    return [(len(text.rstrip("\n")), len(text), "\n" + "".join(line + "\n" for line in lines))]


def fill_component_types(game, text):
    """The collection text with a component_types entry for every type it can hold but does not
    list, when it lists any."""
    return apply_edits(text, component_type_edits(game, text))


def component_type_edits(game, text):
    plain = strip_comments(text)
    listed = set(int(h) for h in LISTED_TYPE.findall(plain))
    if not listed:
        return []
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
    return appended(text, lines)


def fill_property_resources(game, source_text, text):
    """The collection or prototype text with a property_resources entry for every resource of the
    game that its hash values name with HASH(/path) and that it does not list."""
    return apply_edits(text, appended(text, property_resource_lines(game, source_text)))


def property_resource_lines(game, source_text):
    plain = strip_comments(source_text)
    listed = set(LISTED_RESOURCE.findall(plain))
    lines = []
    for path in HASHED_PATH.findall(plain):
        if path in listed:
            continue
        if game.text(path) is None and not path.startswith("/builtins/") and not game.has_file(path):
            continue
        listed.add(path)
        lines.append('property_resources: "%s"  # named by a property value, added by game_text.py' % path)
    return lines


NODE_DEFAULTS = (("scale", "scale { x: 1 y: 1 z: 1 w: 1 }"), ("color", "color { x: 1 y: 1 z: 1 w: 1 }"))


def fields(text, start, end):
    """(name, start of the name, start of the body, end of the value) of every field at the top
    level of text[start:end], in order; a message field's body lies between its braces, a
    scalar's body is its value. Strings and comments are skipped."""
    found = []
    i = start
    depth = 0
    name = None
    while i < end:
        c = text[i]
        if c in "\"'":
            i = skip_string(text, i, end)
            continue
        if c == "#":
            while i < end and text[i] != "\n":
                i += 1
        elif c in "{<":
            depth += 1
        elif c in "}>":
            depth -= 1
            if depth == 0 and name:
                found.append(name + (i + 1,))
                name = None
        elif depth == 0 and (c.isalpha() or c == "_"):
            j = i
            while j < end and (text[j].isalnum() or text[j] == "_"):
                j += 1
            k = j
            while k < end and text[k] in " \t\r\n:":
                k += 1
            if k < end and text[k] in "{<":
                name = (text[i:j], i, k + 1)
            elif ":" in text[j:k]:
                v = k
                if v < end and text[v] in "\"'":
                    v = skip_string(text, v, end)
                else:
                    while v < end and not text[v].isspace() and text[v] not in "{}<>#":
                        v += 1
                found.append((text[i:j], i, k, v))
                j = v
            i = j
            continue
        i += 1
    return found


def skip_string(text, i, end):
    """The offset just past the quoted string that starts at i."""
    quote = text[i]
    i += 1
    while i < end and text[i] != quote:
        i += 2 if text[i] == "\\" else 1
    return i + 1


def fill_gui_node_defaults(text):
    """The gui scene text with the scale and colour a new node has wherever a node leaves them
    out; a layout's node takes its scene node's."""
    return apply_edits(text, gui_node_default_edits(text))


def gui_node_default_edits(text):
    scene = {}
    inserts = []

    def node(start, end, default):
        present = {}
        for name, at, body, until in fields(text, start, end):
            present[name] = text[body:until] if name == "id" else text[at:until]
        node_id = present.get("id")
        missing = [default(node_id, field) for field, _ in NODE_DEFAULTS if field not in present]
        if missing:
            inserts.append((start, start, " " + " ".join(missing) + " "))
        return node_id, {field: present.get(field, value) for field, value in NODE_DEFAULTS}

    top = fields(text, 0, len(text))
    for name, at, body, until in top:
        if name == "nodes":
            node_id, values = node(body, until - 1, lambda node_id, field: dict(NODE_DEFAULTS)[field])
            scene[node_id] = values
    for name, at, body, until in top:
        if name == "layouts":
            for inner, inner_at, inner_body, inner_until in fields(text, body, until - 1):
                if inner == "nodes":
                    node(inner_body, inner_until - 1,
                         lambda node_id, field: scene.get(node_id, dict(NODE_DEFAULTS))[field])
    return inserts


class TextError(Exception):
    pass


def block_end(text, open_brace):
    """The index just past the brace that closes the block opened at text[open_brace]."""
    depth, i = 0, open_brace
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_string(text, i, len(text))
            continue
        if c == "#":
            while i < len(text) and text[i] != "\n":
                i += 1
        elif c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    raise TextError("a block that opens at offset %d is never closed" % open_brace)


def blocks(text, name):
    """(start, open brace, end) of every block called name, in order."""
    found = []
    for m in re.finditer(r"\b%s\s*\{" % name, text):
        if found and m.start() < found[-1][2]:
            continue
        found.append((m.start(), m.end() - 1, block_end(text, m.end() - 1)))
    return found


PROPERTY_KINDS = {"PROPERTY_TYPE_NUMBER": "number", "PROPERTY_TYPE_HASH": "hash", "PROPERTY_TYPE_URL": "url",
                  "PROPERTY_TYPE_VECTOR3": "vector3", "PROPERTY_TYPE_VECTOR4": "vector4",
                  "PROPERTY_TYPE_QUAT": "quat", "PROPERTY_TYPE_BOOLEAN": "bool"}
FIELD = re.compile(r'\b(id|value|type)\s*:\s*(?:"((?:[^"\\]|\\.)*)"|([A-Z_0-9]+))')


def declaration(body):
    """(name, kind, value) of the fields of one text-form properties block."""
    fields = {}
    for m in FIELD.finditer(body):
        fields[m.group(1)] = m.group(2) if m.group(2) is not None else m.group(3)
    name, text, kind = fields.get("id"), fields.get("value"), PROPERTY_KINDS.get(fields.get("type", "PROPERTY_TYPE_NUMBER"))
    if not name or text is None or kind is None:
        raise TextError("a properties block needs an id, a value and a PROPERTY_TYPE_ type: %s" % " ".join(body.split()))
    try:
        if kind == "number":
            return name, kind, float(text)
        if kind == "bool":
            if text not in ("true", "false"):
                raise ValueError(text)
            return name, kind, text == "true"
        if kind in ("vector3", "vector4", "quat"):
            values = [float(v) for v in text.split(",")]
            if len(values) != (3 if kind == "vector3" else 4):
                raise ValueError(text)
            return name, kind, values
    except ValueError:
        raise TextError("the value %r of property %s is not a %s" % (text, name, kind))
    return name, kind, text


def text_property_edits(text):
    """The text-form properties of every component_properties or components block compiled: each
    properties block goes, and a property_decls block of them all ends the block."""
    edits = []
    for start, brace, end in blocks(text, "component_properties") + blocks(text, "components"):
        inner = text[brace + 1:end - 1]
        props = blocks(inner, "properties")
        if not props:
            continue
        if re.search(r"\bproperty_decls\s*\{", inner):
            raise TextError("a block holds both properties and property_decls: write one of them")
        decls, paths = [], {}
        for _, p_brace, p_end in props:
            name, kind, value = declaration(inner[p_brace + 1:p_end - 1])
            if kind == "hash":
                if value.startswith("/"):
                    paths[hash_string64(value)] = value
                value = hash_string64(value)
            decls.append((name, kind, value, 0))
        lines, _ = declaration_lines(decls)
        # A resource named by its compiled path stays a HASH(path), which lists it as a property
        # resource below.
        lines = ["  hash_values: HASH(%s)" % paths[int(line.split(":")[1])]
                 if line.startswith("  hash_values:") and int(line.split(":")[1]) in paths else line
                 for line in lines]
        edits += [(brace + 1 + p_start, brace + 1 + p_end, "") for p_start, _, p_end in props]
        edits.append((end - 1, end - 1, "\n  property_decls {\n" + "".join("  " + l + "\n" for l in lines) + "  }\n"))
    return edits


UNREAD = {"go": ["embedded_components"], "collection": ["embedded_instances", "collection_instances"]}


def refuse_unread(kind, text):
    """Fails on the fields the player never reads, which would otherwise vanish without a word."""
    for field in UNREAD.get(kind, []):
        if re.search(r"\b%s\s*\{" % field, strip_comments(text)):
            raise TextError("%s are not compiled and the player does not read them: write each as a file of its "
                            "own kind and name it from this file" % field)


PROTOC_PLACE = re.compile(r"^input:(\d+):(\d+): ", re.M)


def encode(protoc, proto_root, proto, message, mapped, original, source, output):
    """Encodes the finished text with protoc into output. protoc's errors name the places of the
    user's file; a text that leaves out a field its message requires fails (the player would
    refuse the resource)."""
    run = subprocess.run([protoc, "--proto_path=" + proto_root, "--encode=" + message, proto],
                         input=mapped.text.encode("utf-8"), capture_output=True)

    def place(match):
        at = mapped.source_offset(offset(mapped.text, int(match.group(1)), int(match.group(2))))
        return "%s:%d:%d: " % ((source,) + position(original, at))

    said = PROTOC_PLACE.sub(place, run.stderr.decode("utf-8", "replace"))
    missing = re.search(r"missing required fields: *([^\n]*)", said)
    if run.returncode != 0 or missing:
        if os.path.exists(output):
            os.remove(output)
        if run.returncode != 0:
            sys.exit("%sprotoc could not encode %s as %s" % (said, source, message))
        sys.exit("%s does not give every field a %s requires: %s" % (source, message, missing.group(1).strip()))
    if said:
        sys.stderr.write(said)
    with open(output + ".tmp", "wb") as f:
        f.write(run.stdout)
    os.replace(output + ".tmp", output)


def main():
    if len(sys.argv) not in (5, 10):
        sys.exit(__doc__)
    folder, kind, source, text_output = sys.argv[1:5]
    with open(source, encoding="utf-8") as f:
        original = f.read()
    mapped = MappedText(original)
    try:
        refuse_unread(kind, original)
        if kind in ("collection", "go"):
            mapped.edit(text_property_edits(original))
    except TextError as error:
        sys.exit("error: %s: %s" % (source, error))
    source_text = mapped.text
    mapped.edit(hash_edits(mapped.text))
    game = Game(folder)
    if kind == "collection":
        mapped.edit(component_type_edits(game, mapped.text))
    if kind == "gui":
        mapped.edit(gui_node_default_edits(mapped.text))
    if kind in ("collection", "go"):
        mapped.edit(appended(mapped.text, property_resource_lines(game, source_text)))
    with open(text_output + ".tmp", "w", encoding="utf-8") as f:
        f.write(mapped.text)
    os.replace(text_output + ".tmp", text_output)
    if len(sys.argv) == 10:
        protoc, proto_root, proto, message, output = sys.argv[5:]
        encode(protoc, proto_root, proto, message, mapped, original, source, output)


if __name__ == "__main__":
    main()
