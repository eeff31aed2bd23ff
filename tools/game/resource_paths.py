#!/usr/bin/python3
"""Checks that every resource path a game names is a file of the compiled game or of the built-ins
it can carry, before the player is left to find out: a path that names no file, or names a source
("/main/a.textureset") instead of its compiled resource ("/main/a.texturesetc"), fails the build
with the file, line and column that name it.

    resource_paths.py <game folder> <stamp> <protoc> <proto root> [--builtins <root>]
                      [--holds <path>] ... <extension>|<proto>|<message> ...

The last arguments are the kinds the game keeps as protobuf text (cmake/game.cmake's table). The
files the compiled game holds follow qv_game's rules: a kind's text, a Lua source, a program, a
texture-set description, a sound or the project file becomes the same path ending in "c"; a
texture-set description also makes "<name>.texturec", and a PNG "<name>.texturec" beside its copy;
any other file is copied as it is. The built-ins are every file of <root> (the compiled built-in
content builtins.py copies from); without --builtins the game is the built-in content itself. Each
--holds names a resource path the game holds though none of its sources makes it (a build step of
the caller's writes it into the compiled game, or a test leaves it out on purpose).

What is checked:
  texts of the kinds      every field of STRING_FIELDS that holds a resource path, read with the
                          kind's schema (protoc's descriptors); an empty value names nothing
  Lua sources             the resource a go.property default names (resource.atlas("/a.atlas")
                          names "/a.atlasc", as the player's resource.atlas does) and the compiled
                          module of every literal require
  game.project            the settings that name resources (PROJECT_PATHS)
Hash values, HASH(/path), are not paths here: a hash may be of any text.

The stamp is written when every path is found. Needs Debian's python3-protobuf.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

from google.protobuf import descriptor_pb2

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "script"))
from lua_properties import DeclarationError, compiled_path, declarations  # noqa: E402
from lua_resource import module_path, required_modules  # noqa: E402
from text_map import position  # noqa: E402

# How the player reads each string field of the kinds' messages: a resource path it loads (PATH),
# a material path, which it also takes as the material's source path, "/a.material" for
# "/a.materialc" (MATERIAL), or a text that names no resource: a name, an id, a text to show, or a
# path the player never reads (OTHER). A field of the schemas missing here fails the tools' suite,
# so that a new path field is checked from the start.
PATH, MATERIAL, OTHER = "path", "material", "other"
STRING_FIELDS = {
    # gameobject_desc.proto: collections and game objects
    "game_object.collection_desc.name": OTHER,
    "game_object.collection_desc.property_resources": PATH,
    "game_object.instance_desc.id": OTHER,
    "game_object.instance_desc.prototype": PATH,
    "game_object.instance_desc.children": OTHER,
    "game_object.component_property_desc.id": OTHER,
    "game_object.property_desc.id": OTHER,
    "game_object.property_desc.value": OTHER,
    "game_object.collection_instance_desc.id": OTHER,
    "game_object.collection_instance_desc.collection": PATH,
    "game_object.instance_property_desc.id": OTHER,
    "game_object.embedded_instance_desc.id": OTHER,
    "game_object.embedded_instance_desc.children": OTHER,
    "game_object.embedded_instance_desc.data": OTHER,
    "game_object.prototype_desc.property_resources": PATH,
    "game_object.component_desc.id": OTHER,
    "game_object.component_desc.component": PATH,
    "game_object.embedded_component_desc.id": OTHER,
    "game_object.embedded_component_desc.type": OTHER,
    "game_object.embedded_component_desc.data": OTHER,
    "properties.property_declaration_entry.key": OTHER,
    "properties.property_declarations.string_values": OTHER,
    # input.proto
    "input.key_trigger.action": OTHER,
    "input.mouse_trigger.action": OTHER,
    "input.gamepad_trigger.action": OTHER,
    "input.touch_trigger.action": OTHER,
    "input.text_trigger.action": OTHER,
    "input.gamepad_map.device": OTHER,
    "input.gamepad_map.platform": OTHER,
    # material.proto, render.proto, font.proto
    "render.material_desc.name": OTHER,
    "render.material_desc.tags": OTHER,
    "render.material_desc.vertex_program": PATH,
    "render.material_desc.fragment_program": PATH,
    "render.material_desc.constant.name": OTHER,
    "render.material_desc.textures": OTHER,
    "render.material_desc.sampler.name": OTHER,
    "render.render_prototype_desc.script": PATH,
    "render.render_prototype_desc.material_desc.name": OTHER,
    "render.render_prototype_desc.material_desc.material": PATH,
    "render.display_profile.name": OTHER,
    "render.display_profile_qualifier.device_models": OTHER,
    "render.font_map.material": PATH,
    "render.font_map.glyph_data": OTHER,
    # gamesys: components and their resources
    "game_system.light_desc.id": OTHER,
    "physics.collision_object_desc.collision_shape": PATH,
    "physics.collision_object_desc.group": OTHER,
    "physics.collision_object_desc.mask": OTHER,
    "sprite.sprite_desc.tile_set": PATH,
    "sprite.sprite_desc.default_animation": OTHER,
    "sprite.sprite_desc.material": MATERIAL,
    "tile.tile_grid.tile_set": PATH,
    "tile.tile_grid.material": MATERIAL,
    "tile.tile_layer.id": OTHER,
    "label.label_desc.text": OTHER,
    "label.label_desc.font": PATH,
    "label.label_desc.material": PATH,
    "gui.scene_desc.script": PATH,
    "gui.scene_desc.material": MATERIAL,
    "gui.font_desc.name": OTHER,
    "gui.font_desc.font": PATH,
    "gui.texture_desc.name": OTHER,
    "gui.texture_desc.texture": PATH,
    "gui.layer_desc.name": OTHER,
    "gui.layout_desc.name": OTHER,
    "gui.spine_scene_desc.name": OTHER,
    "gui.spine_scene_desc.spine_scene": OTHER,
    "gui.particle_fx_desc.name": OTHER,
    "gui.particle_fx_desc.particlefx": PATH,
    "gui.resource_desc.name": OTHER,
    "gui.resource_desc.path": PATH,
    # A node names the scene's textures, fonts, particle effects and spine scenes by their names.
    "gui.node_desc.text": OTHER,
    "gui.node_desc.texture": OTHER,
    "gui.node_desc.font": OTHER,
    "gui.node_desc.id": OTHER,
    "gui.node_desc.parent": OTHER,
    "gui.node_desc.layer": OTHER,
    "gui.node_desc.template": OTHER,
    "gui.node_desc.spine_scene": OTHER,
    "gui.node_desc.spine_default_animation": OTHER,
    "gui.node_desc.spine_skin": OTHER,
    "gui.node_desc.particlefx": OTHER,
    "buffer.stream_desc.name": OTHER,
    "mesh.mesh_desc.material": PATH,
    "mesh.mesh_desc.vertices": PATH,
    "mesh.mesh_desc.textures": PATH,
    "mesh.mesh_desc.position_stream": OTHER,
    "mesh.mesh_desc.normal_stream": OTHER,
    "model.model.rig_scene": PATH,
    "model.model.material": PATH,
    "model.model.textures": PATH,
    "model.model.default_animation": OTHER,
    "rig.rig_scene.skeleton": PATH,
    "rig.rig_scene.animation_set": PATH,
    "rig.rig_scene.mesh_set": PATH,
    "rig.rig_scene.texture_set": PATH,
    "rig.mesh.indices": OTHER,
    "game_system.factory_desc.prototype": PATH,
    "game_system.collection_factory_desc.prototype": PATH,
    "game_system.collection_proxy_desc.collection": PATH,
    "sound.sound_desc.sound": PATH,
    "sound.sound_desc.group": OTHER,
    "particle.emitter.id": OTHER,
    "particle.emitter.tile_source": PATH,
    "particle.emitter.animation": OTHER,
    "particle.emitter.material": PATH,
}

# The settings of game.project that name resources, which start-up loads.
PROJECT_PATHS = ("bootstrap.main_collection", "bootstrap.render", "input.game_binding", "input.gamepads",
                 "display.display_profiles")

LUA_SOURCES = ("script", "lua", "gui_script", "render_script")
# Compiled into the same path ending in "c", besides the kinds.
COMPILED_AS_C = LUA_SOURCES + ("vp", "fp", "textureset", "wav", "ogg", "project")


# --- The files of the compiled game -------------------------------------------------------------

class Files:
    """The resource paths the compiled game holds, and the compiled path of each of its sources."""

    def __init__(self, folder, kinds, builtins, holds=()):
        self.held, self.compiled = set(holds), {}
        for path in walk(folder):
            stem, extension = os.path.splitext(path)
            extension = extension[1:]
            if extension == "png":
                # A texture, and the file as it is for scripts that read it.
                self.compiled[path] = stem + ".texturec"
                self.held.add(path)
            elif extension in COMPILED_AS_C or extension in kinds:
                self.compiled[path] = path + "c"
                if extension == "textureset":
                    self.held.add(stem + ".texturec")
            else:
                self.held.add(path)
        self.held.update(self.compiled.values())
        if builtins:
            self.held.update(walk(builtins))

    def problem(self, path, rule=PATH):
        """What is wrong with the path a field or a call names, or None."""
        if not path.startswith("/"):
            return "names %s, which is not a resource path (those begin with /)" % path
        canonical = re.sub("/+", "/", path)
        if rule == MATERIAL and canonical.endswith(".material") and canonical + "c" in self.held:
            return None
        compiled = self.compiled.get(canonical)
        if compiled is None and canonical not in self.held and compiled_path(canonical) in self.held:
            compiled = compiled_path(canonical)
        if compiled is not None:
            return "names %s, a source; the compiled resource is %s" % (path, compiled)
        if canonical not in self.held:
            return "names %s, which is not a file of the game or of its built-ins" % path
        return None


def walk(folder):
    """The resource path of every file below the folder."""
    for base, _, names in os.walk(folder):
        for name in names:
            yield "/" + os.path.relpath(os.path.join(base, name), folder).replace(os.sep, "/")


# --- Schemas ------------------------------------------------------------------------------------

def schemas(protoc, proto_root, protos):
    """{message full name: {field name: FieldDescriptorProto}} of the protos and their imports."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "descriptors.pb")
        subprocess.run([protoc, "--proto_path=" + proto_root, "--include_imports", "--descriptor_set_out=" + out]
                       + sorted(set(protos)), check=True)
        with open(out, "rb") as f:
            files = descriptor_pb2.FileDescriptorSet.FromString(f.read())
    messages = {}

    def add(prefix, message):
        name = prefix + message.name
        messages[name] = {field.name: field for field in message.field}
        for nested in message.nested_type:
            add(name + ".", nested)

    for file in files.file:
        for message in file.message_type:
            add(file.package + "." if file.package else "", message)
    return messages


def string_fields(messages, root):
    """The full name ("gui.node_desc.texture") of every string or bytes field of the message and
    of every message it holds."""
    found, pending, seen = [], [root], set()
    while pending:
        name = pending.pop()
        if name in seen:
            continue
        seen.add(name)
        for field in messages[name].values():
            if field.type in (field.TYPE_STRING, field.TYPE_BYTES):
                found.append(name + "." + field.name)
            elif field.type in (field.TYPE_MESSAGE, field.TYPE_GROUP):
                pending.append(field.type_name.lstrip("."))
    return found


# --- Protobuf text --------------------------------------------------------------------------------

TOKEN = re.compile(r"""(?P<space>\s+)|(?P<comment>\#[^\n]*)
    |(?P<string>"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')
    |(?P<hash>HASH\([^)]*\))
    |(?P<word>[A-Za-z_][A-Za-z0-9_]*)|(?P<number>[-+]?\.?[0-9][0-9A-Za-z_.+-]*)
    |(?P<mark>[{}<>\[\]:,;-])""", re.X)
ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{1,2}|[0-7]{1,3}|.)", re.S)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


class Unreadable(Exception):
    """The text is not protobuf text; protoc reports it when it encodes the text."""


def text_tokens(text):
    out, at = [], 0
    while at < len(text):
        match = TOKEN.match(text, at)
        if not match:
            raise Unreadable()
        if match.lastgroup not in ("space", "comment"):
            out.append((match.lastgroup, match.group(0), at))
        at = match.end()
    out.append(("end", "", at))
    return out


def unquoted(literal):
    def escape(match):
        code = match.group(1)
        if code[0] == "x":
            return chr(int(code[1:], 16))
        if code[0] in "01234567":
            return chr(int(code, 8))
        return ESCAPES.get(code, code)
    return ESCAPE.sub(escape, literal[1:-1])


def text_paths(text, messages, message):
    """(field full name, value, offset) of every string value of the text, read as the message."""
    toks = text_tokens(text)
    found = []

    def value(at, owner, field):
        kind, mark, _ = toks[at]
        if kind == "mark" and mark in "{<":
            inner = field.type_name.lstrip(".") if field is not None and field.type_name else None
            return fields(at + 1, inner, "}" if mark == "{" else ">")
        if kind == "string":
            start, parts = toks[at][2], []
            while toks[at][0] == "string":
                parts.append(unquoted(toks[at][1]))
                at += 1
            if field is not None:
                found.append((owner + "." + field.name, "".join(parts), start))
            return at
        if kind == "mark" and mark == "-":
            at += 1
            kind = toks[at][0]
        if kind in ("word", "number", "hash"):
            return at + 1
        raise Unreadable()

    def fields(at, name, close):
        known = messages.get(name, {}) if name else {}
        while True:
            kind, mark, _ = toks[at]
            if kind == "end" or (kind == "mark" and mark in "}>"):
                if mark != close:
                    raise Unreadable()
                return at + 1
            if kind == "mark" and mark in ",;":
                at += 1
                continue
            if kind != "word":
                raise Unreadable()
            field = known.get(mark)
            at += 1
            if toks[at][:2] == ("mark", ":"):
                at += 1
            if toks[at][:2] == ("mark", "["):
                at += 1
                while toks[at][:2] != ("mark", "]"):
                    at = value(at, name, field)
                    if toks[at][:2] == ("mark", ","):
                        at += 1
                at += 1
            else:
                at = value(at, name, field)

    fields(0, message, "")
    return found


# --- The checks -----------------------------------------------------------------------------------

def check_text(files, messages, message, source, text):
    problems = []
    try:
        named = text_paths(text, messages, message)
    except Unreadable:
        return problems
    for field, value, at in named:
        rule = STRING_FIELDS.get(field, OTHER)
        problem = files.problem(value, rule) if value and rule != OTHER else None
        if problem:
            problems.append("%s:%d:%d: %s %s" % ((source,) + position(text, at) + (field.rsplit(".", 1)[1], problem)))
    return problems


def check_lua(files, source, code):
    problems = []
    try:
        modules = required_modules(code, source)
        resources = [(name, value, line) for name, kind, value, line in declarations(code, source) if kind == "resource"]
    except DeclarationError:
        # The Lua step reports the file.
        return problems
    for name, line in modules:
        problem = files.problem(module_path(name))
        if problem:
            problems.append('%s:%d: require "%s" %s' % (source, line, name, problem))
    for name, path, line in resources:
        problem = files.problem(path)
        if problem:
            problems.append('%s:%d: go.property "%s" %s' % (source, line, name, problem))
    return problems


def check_project(files, source, text):
    problems, section = [], ""
    for number, line in enumerate(text.split("\n"), 1):
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1].strip()
        elif "=" in line and not line.startswith(("#", ";")):
            key, value = (part.strip() for part in line.split("=", 1))
            problem = files.problem(value) if value and section + "." + key in PROJECT_PATHS else None
            if problem:
                problems.append("%s:%d: %s.%s %s" % (source, number, section, key, problem))
    return problems


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("folder")
    parser.add_argument("stamp")
    parser.add_argument("protoc")
    parser.add_argument("proto_root")
    parser.add_argument("--builtins")
    parser.add_argument("--holds", action="append", default=[])
    parser.add_argument("kinds", nargs="+")
    args = parser.parse_args()
    kinds = dict((entry.split("|")[0], entry.split("|")[1:]) for entry in args.kinds)
    messages = schemas(args.protoc, args.proto_root, [proto for proto, _ in kinds.values()])
    files = Files(args.folder, kinds, args.builtins, args.holds)
    problems = []
    for path in sorted(walk(args.folder)):
        source = os.path.join(args.folder, path.lstrip("/"))
        extension = os.path.splitext(path)[1][1:]
        if extension not in kinds and extension not in LUA_SOURCES and extension != "project":
            continue
        with open(source, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if extension in kinds:
            problems += check_text(files, messages, kinds[extension][1], source, text)
        elif extension in LUA_SOURCES:
            problems += check_lua(files, source, text)
        else:
            problems += check_project(files, source, text)
    if problems:
        sys.exit("\n".join(problems))
    with open(args.stamp, "w") as f:
        f.write("")


if __name__ == "__main__":
    main()
