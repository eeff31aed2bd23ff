#!/usr/bin/python3
"""The text pass of games (tools/game/game_text.py) and the built-ins a game carries
(tools/game/builtins.py), on small games written into scratch folders."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "game"))
from game_text import Game, fill_component_types, fill_gui_node_defaults, fill_property_resources  # noqa: E402
from protoc_text import round_trip  # noqa: E402
from hash_notation import expand_hashes, hash_string64  # noqa: E402

BUILTINS_TOOL = os.path.join(ROOT, "tools", "game", "builtins.py")


def write_tree(folder, files):
    for path, text in files.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def counts(text):
    """name_hash -> max_count of every component_types entry of a collection text."""
    import re
    return {int(h): int(c) for h, c in re.findall(r"name_hash:\s*(\d+)\s+max_count:\s*(\d+)", text)}


class ComponentCounts(unittest.TestCase):
    GAME = {
        "main/hero.go": 'components { id: "script" component: "/main/hero.scriptc" }\n'
                        'components { id: "sprite" component: "/main/hero.spritec" }\n'
                        'components { id: "guns" component: "/main/bullet.factoryc" }\n'
                        'components { id: "waves" component: "/main/squad.collectionfactoryc" }\n',
        "main/bullet.factory": 'prototype: "/main/bullet.goc"\n',
        "main/bullet.go": 'components { id: "body" component: "/main/bullet.collisionobjectc" }\n',
        "main/squad.collectionfactory": 'prototype: "/main/squad.collectionc"\n',
        "main/squad.collection": 'name: "squad"\ninstances { id: "/ghost" prototype: "/main/ghost.goc" }\n',
        "main/ghost.go": 'components { id: "sound" component: "/main/ghost.soundc" }\n'
                         'components { id: "spawner" component: "/main/spark.factoryc" }\n',
        "main/spark.factory": 'prototype: "/main/spark.goc"\n',
        "main/spark.go": 'components { id: "fx" component: "/main/spark.particlefxc" }\n',
    }

    def fill(self, collection):
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, self.GAME)
            return fill_component_types(Game(tmp), expand_hashes(collection))

    def test_a_counted_collection_gets_its_instances_types_and_everything_its_factories_can_spawn(self):
        text = self.fill('name: "main"\n'
                         'component_types { name_hash: HASH(scriptc) max_count: 3 }\n'
                         'instances { id: "/a" prototype: "/main/hero.goc" }\n'
                         'instances { id: "/b" prototype: "/main/hero.goc" }\n')
        every = 0xFFFFFFFF
        self.assertEqual(counts(text), {
            hash_string64("scriptc"): 3,  # as written
            hash_string64("spritec"): 2,
            hash_string64("factoryc"): every,  # two here, and the spawned ghosts' spawners
            hash_string64("collectionfactoryc"): 2,
            hash_string64("collisionobjectc"): every,
            hash_string64("soundc"): every,
            hash_string64("particlefxc"): every,
        })

    def test_a_collection_that_counts_nothing_is_left_to_the_project_limits(self):
        collection = 'name: "main"\ninstances { id: "/a" prototype: "/main/hero.goc" }\n'
        self.assertEqual(self.fill(collection), collection)

    def test_hash_notation_writes_the_engines_hash_of_the_name_as_written(self):
        self.assertEqual(expand_hashes("id: HASH(speed) bone: HASH(root bone)"),
                         "id: %d bone: %d" % (hash_string64("speed"), hash_string64("root bone")))


class PropertyResources(unittest.TestCase):
    GAME = {
        "main/other.textureset": "image a 4x4 solid ff0000\n",
        "main/skin.png": "",
        "main/listed.material": "",
    }

    def fill(self, text):
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, self.GAME)
            return fill_property_resources(Game(tmp), text, expand_hashes(text))

    def test_resources_named_by_hash_values_are_listed_once_and_other_hashes_are_not(self):
        text = self.fill('name: "main"\n'
                         'property_resources: "/main/listed.materialc"\n'
                         'instances { id: "/a" component_properties { id: "script" property_decls {\n'
                         '  hash_values: HASH(/main/other.texturesetc)\n'
                         '  hash_values: HASH(/main/other.texturesetc)\n'
                         '  hash_values: HASH(/main/skin.texturec)\n'
                         '  hash_values: HASH(/main/listed.materialc)\n'
                         '  hash_values: HASH(/builtins/materials/sprite.materialc)\n'
                         '  hash_values: HASH(/main/missing.texturec)\n'
                         '  hash_values: HASH(enemy)\n'
                         '} } }\n')
        import re
        listed = re.findall(r'property_resources:\s*"([^"]*)"', text)
        self.assertEqual(listed, ["/main/listed.materialc", "/main/other.texturesetc", "/main/skin.texturec",
                                  "/builtins/materials/sprite.materialc"])
        self.assertNotIn("HASH(", text)


class GuiNodeDefaults(unittest.TestCase):
    maxDiff = None

    def nodes(self, text):
        """id -> (scale, color) of every node of the scene protoc encodes from the filled text,
        the layouts' nodes as "layout/id"."""
        import re
        decoded = round_trip(fill_gui_node_defaults(text), "gamesys/proto/gui.proto", "gui.scene_desc")
        found = {}
        for indent, prefix in (("", ""), ("  ", "in layout/")):
            for body in re.findall(r"^%snodes \{\n(.*?)^%s\}$" % (indent, indent), decoded, re.M | re.S):
                node = prefix + re.search(r'^\s*id: "([^"]*)"', body, re.M).group(1)
                found[node] = re.findall(r"((?:scale|color) \{[^}]*\})", " ".join(body.split()))
        return found

    def test_nodes_without_scale_or_colour_get_a_new_nodes_and_layout_nodes_their_scene_nodes(self):
        white = "color { x: 1 y: 1 z: 1 w: 1 }"
        one = "scale { x: 1 y: 1 z: 1 w: 1 }"
        red = "color { x: 1 y: 0 z: 0 w: 1 }"
        half = "scale { x: 0.5 y: 0.5 z: 1 w: 1 }"
        text = ('script: "/main/hud.gui_scriptc"\n'
                'nodes { id: "bare" type: TYPE_BOX }  # a comment with { in it\n'
                'nodes {\n  id: "set"\n  text: "a } in a string"\n  ' + half + '\n  ' + red + '\n}\n'
                'nodes < id: "angled" scale: < x: 2 y: 2 z: 1 w: 1 > >\n'
                'layouts { name: "wide"\n'
                '  nodes { id: "set" position { x: 10 } }\n'
                '  nodes { id: "bare" ' + half + ' }\n'
                '}\n')
        self.assertEqual(self.nodes(text), {
            "bare": [one, white],
            "set": [half, red],
            "angled": ["scale { x: 2 y: 2 z: 1 w: 1 }", white],
            "in layout/set": [half, red],
            "in layout/bare": [half, white],
        })


class Encoding(unittest.TestCase):
    """The encode step of cmake/qdf.cmake, which qv_game runs with COMPLETE."""

    LABEL = ('size { x: 1 y: 1 } scale { x: 1 y: 1 z: 1 } color { x: 1 y: 1 z: 1 w: 1 }\n'
             'outline { } shadow { }\n'
             'leading: 1 tracking: 0 pivot: PIVOT_CENTER blend_mode: BLEND_MODE_ALPHA line_break: false\n'
             'text: "x" font: "/builtins/fonts/system_font.fontc"\n')

    def encode(self, text, complete):
        with tempfile.TemporaryDirectory() as tmp:
            source, output = os.path.join(tmp, "in.txt"), os.path.join(tmp, "out.labelc")
            with open(source, "w") as f:
                f.write(text)
            engine = os.path.join(ROOT, "engine")
            run = subprocess.run(["cmake", "-DQV_QDF_ENCODE=1", "-DPROTOC=protoc", "-DROOT=" + engine,
                                  "-DMESSAGE=label.label_desc",
                                  "-DPROTO=" + os.path.join(engine, "gamesys", "proto", "label.proto"),
                                  "-DINPUT=" + source, "-DOUTPUT=" + output, "-DCOMPLETE=" + complete,
                                  "-P", os.path.join(ROOT, "cmake", "qdf.cmake")], capture_output=True, text=True)
            return run.returncode, " ".join((run.stdout + run.stderr).split()), os.path.exists(output)

    def test_a_game_text_missing_a_required_field_fails_naming_its_source_and_the_field(self):
        status, said, made = self.encode(self.LABEL, "main/title.label")
        self.assertNotEqual(status, 0)
        self.assertIn("main/title.label does not give every field a label.label_desc requires: material", said)
        self.assertFalse(made)
        # A loader suite's fixture may leave it out on purpose: protoc's warning, and the bytes.
        status, said, made = self.encode(self.LABEL, "")
        self.assertEqual(status, 0, said)
        self.assertIn("missing required fields", said)
        self.assertTrue(made)
        status, said, made = self.encode(self.LABEL + 'material: "/builtins/materials/label.materialc"\n',
                                         "main/title.label")
        self.assertEqual((status, said, made), (0, "", True))


class ProtocPlaces(unittest.TestCase):
    """game_text.py encoding what it wrote with protoc: protoc's errors name the user's file, line
    and column, wherever the passes moved the text."""

    TOOL = os.path.join(ROOT, "tools", "game", "game_text.py")
    PROTOS = {"sprite": ("gamesys/proto/sprite.proto", "sprite.sprite_desc"),
              "gui": ("gamesys/proto/gui.proto", "gui.scene_desc"),
              "collection": ("gameobject/proto/gameobject_desc.proto", "game_object.collection_desc"),
              "go": ("gameobject/proto/gameobject_desc.proto", "game_object.prototype_desc")}

    def encode(self, kind, text):
        """(exit status, what the tool said with the scratch folder left out, the intermediate text's
        path, the encoded bytes or None)."""
        proto, message = self.PROTOS[kind]
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, {"main/a." + kind: text})
            out, encoded = os.path.join(tmp, "text", "a.txt"), os.path.join(tmp, "out", "a.%sc" % kind)
            os.makedirs(os.path.dirname(out))
            os.makedirs(os.path.dirname(encoded))
            engine = os.path.join(ROOT, "engine")
            run = subprocess.run(["/usr/bin/python3", self.TOOL, tmp, kind, os.path.join(tmp, "main/a." + kind), out,
                                  "protoc", engine, os.path.join(engine, proto), message, encoded],
                                 capture_output=True, text=True)
            data = None
            if os.path.exists(encoded):
                with open(encoded, "rb") as f:
                    data = f.read()
            return run.returncode, run.stderr.replace(tmp + "/", ""), out.replace(tmp + "/", ""), data

    def test_protocs_errors_name_the_place_in_the_users_file(self):
        cases = [
            # As written: the passes change nothing before it.
            ("sprite", '# The sheet\n# and its frames\ntile_set: "/main/a.texturesetc"\nmaterial: "/m.materialc"\n'
                       'default_animaton: "blink"\n',
             'main/a.sprite:5:17: Message type "sprite.sprite_desc" has no field named "default_animaton".'),
            # A tab counts to the next multiple of 8, as protoc counts it.
            ("sprite", 'tile_set: "/a.texturesetc"\n\tdefault_animaton: "blink"\n', "main/a.sprite:2:25: "),
            # Hashes written out make the line longer before the mistake.
            ("collection", 'name: "main" instances { id: "/a" prototype: "/a.goc" component_properties { id: "s"\n'
                           '  property_decls { hash_values: HASH(/main/a.texturesetc) hash_values: HASH(x) hash_valus: 1 } '
                           '} }\n',
             'main/a.collection:2:90: Message type "properties.property_declarations" has no field named "hash_valus".'),
            # Text-form properties compiled away take lines out before it.
            ("go", 'components {\n  id: "script"\n  component: "/main/a.scriptc"\n'
                   '  properties {\n    id: "speed"\n    value: "2"\n  }\n}\n'
                   'components { id: "b" component: "/main/b.scriptc" positon { x: 1 } }\n',
             'main/a.go:9:59: Message type "game_object.component_desc" has no field named "positon".'),
            # A node's default scale and colour go in before the rest of its line.
            ("gui", 'script: ""\nnodes { id: "box" typ: TYPE_BOX }\n',
             'main/a.gui:2:22: Message type "gui.node_desc" has no field named "typ".'),
            ("sprite", 'tile_set: "/a.texturesetc"\ndefault_animation: "a\n"\n',
             "main/a.sprite:2:22: String literals cannot cross line boundaries."),
        ]
        for kind, text, error in cases:
            with self.subTest(error=error):
                status, said, intermediate, data = self.encode(kind, text)
                self.assertNotEqual(status, 0)
                self.assertIn(error, said)
                self.assertIn("protoc could not encode main/a.%s as %s" % (kind, self.PROTOS[kind][1]), said)
                self.assertNotIn("input:", said)
                self.assertNotIn(intermediate, said)
                self.assertIsNone(data)

    def test_a_text_protoc_encodes_is_written_and_one_missing_a_required_field_is_refused(self):
        status, said, _, data = self.encode("sprite", 'tile_set: "/a.texturesetc"\n')
        self.assertNotEqual(status, 0)
        self.assertIn("main/a.sprite does not give every field a sprite.sprite_desc requires: default_animation", said)
        self.assertIsNone(data)
        status, said, _, data = self.encode("sprite", 'tile_set: "/a.texturesetc"\ndefault_animation: "a"\n')
        self.assertEqual((status, said), (0, ""))
        args = ["-I", os.path.join(ROOT, "engine"), os.path.join(ROOT, "engine", "gamesys/proto/sprite.proto")]
        decoded = subprocess.run(["protoc", "--decode=sprite.sprite_desc"] + args, input=data, capture_output=True,
                                 check=True).stdout.decode()
        self.assertEqual(decoded, 'tile_set: "/a.texturesetc"\ndefault_animation: "a"\n')


class TextFormProperties(unittest.TestCase):
    TOOL = os.path.join(ROOT, "tools", "game", "game_text.py")

    def run_tool(self, kind, text, files=None):
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, dict(files or {}, **{"main/a." + kind: text}))
            out = os.path.join(tmp, "out.txt")
            run = subprocess.run(["/usr/bin/python3", self.TOOL, tmp, kind, os.path.join(tmp, "main/a." + kind), out],
                                 capture_output=True, text=True)
            result = None
            if run.returncode == 0:
                with open(out) as f:
                    result = f.read()
        return run, result

    def test_every_kind_becomes_the_compiled_declarations_protoc_reads(self):
        from protoc_text import round_trip
        run, text = self.run_tool("collection", 'name: "main"\n'
                                  'instances { id: "/a" prototype: "/main/a.goc"\n'
                                  '  component_properties { id: "script"\n'
                                  '    properties { id: "n" value: "-2.5" type: PROPERTY_TYPE_NUMBER }\n'
                                  '    properties { id: "v" value: "1, 2, 3" type: PROPERTY_TYPE_VECTOR3 }\n'
                                  '    properties { id: "w" value: "1,2,3,4" type: PROPERTY_TYPE_VECTOR4 }\n'
                                  '    properties { id: "q" value: "0, 0, 0, 1" type: PROPERTY_TYPE_QUAT }\n'
                                  '    properties { id: "b" value: "true" type: PROPERTY_TYPE_BOOLEAN }\n'
                                  '    properties { id: "h" value: "enemy" type: PROPERTY_TYPE_HASH }\n'
                                  '    properties { id: "skin" value: "/main/skin.texturec" type: PROPERTY_TYPE_HASH }\n'
                                  '    properties { id: "u" value: "/b#script" type: PROPERTY_TYPE_URL }\n'
                                  '  }\n}\n', {"main/skin.png": "png"})
        self.assertEqual(run.returncode, 0, run.stderr)
        import re
        self.assertIsNone(re.search(r"\bproperties\s*\{", text))
        decoded = round_trip(text, "gameobject/proto/gameobject_desc.proto", "game_object.collection_desc")
        for line in ['key: "n"', "float_values: -2.5", 'key: "v"', 'key: "w"', 'key: "q"', 'key: "b"',
                     "hash_values: %d" % hash_string64("enemy"), "hash_values: %d" % hash_string64("/main/skin.texturec"),
                     'string_values: "/b#script"', "element_ids: %d" % hash_string64("v.z"),
                     'property_resources: "/main/skin.texturec"']:
            self.assertIn(line, decoded)

    def test_a_property_or_a_field_the_player_would_not_read_fails_naming_the_file(self):
        cases = [
            ("collection", 'instances { id: "/a" component_properties { id: "s" properties { id: "n" value: "x" } } }',
             "the value 'x' of property n is not a number"),
            ("go", 'components { id: "s" component: "/a.scriptc" properties { id: "v" value: "1, 2" '
                   'type: PROPERTY_TYPE_VECTOR3 } }', "the value '1, 2' of property v is not a vector3"),
            ("go", 'components { id: "s" component: "/a.scriptc" properties { id: "v" value: "1" '
                   'type: PROPERTY_TYPE_NOPE } }', "needs an id, a value and a PROPERTY_TYPE_ type"),
            ("go", 'components { id: "s" component: "/a.scriptc" properties { id: "n" value: "1" } '
                   'property_decls { } }', "both properties and property_decls"),
            ("go", 'embedded_components { id: "c" type: "camera" data: "" }', "embedded_components are not compiled"),
            ("collection", 'name: "m" embedded_instances { id: "/e" data: "" }', "embedded_instances are not compiled"),
            ("collection", 'name: "m" collection_instances { id: "/s" collection: "/s.collectionc" }',
             "collection_instances are not compiled"),
        ]
        for kind, text, error in cases:
            run, _ = self.run_tool(kind, text)
            self.assertNotEqual(run.returncode, 0, text)
            self.assertIn("main/a.%s: " % kind, run.stderr)
            self.assertIn(error, run.stderr, text)


class Builtins(unittest.TestCase):
    BUILTINS = {
        "builtins/materials/sprite.materialc": 'vp "/builtins/materials/sprite.vpc" fp "/builtins/materials/sprite.fpc"',
        "builtins/materials/sprite.vpc": "vertex",
        "builtins/materials/sprite.fpc": "fragment",
        "builtins/materials/gui.materialc": 'vp "/builtins/materials/gui.vpc"',
        "builtins/materials/gui.vpc": "gui vertex",
        "builtins/fonts/system_font.fontc": "font",
    }

    def run_tool(self, game, builtins, output, stamp):
        return subprocess.run(["/usr/bin/python3", BUILTINS_TOOL, game, builtins, output, stamp],
                              capture_output=True, text=True)

    def listing(self, folder):
        return sorted(os.path.relpath(os.path.join(b, f), folder) for b, _, fs in os.walk(folder) for f in fs)

    def test_a_game_carries_the_built_ins_it_names_and_its_defaults_with_what_they_name(self):
        with tempfile.TemporaryDirectory() as tmp:
            game, builtins, out = (os.path.join(tmp, n) for n in ("game", "builtins", "out"))
            write_tree(builtins, self.BUILTINS)
            write_tree(game, {
                # The source path of a material names its compiled file; no material is the default.
                "main/a.sprite": 'tile_set: "/main/a.texturesetc"\n# material: "/builtins/materials/other.material"\n',
                "main/a.gui": 'script: ""\nmaterial: "/main/own.materialc"\n',
                "main/a.label": 'font: "/builtins/fonts/system_font.fontc"\n',
            })
            stamp = os.path.join(tmp, "stamp")
            self.assertEqual(self.run_tool(game, builtins, out, stamp).returncode, 0)
            self.assertEqual(self.listing(out), ["builtins/fonts/system_font.fontc", "builtins/materials/sprite.fpc",
                                                 "builtins/materials/sprite.materialc", "builtins/materials/sprite.vpc"])

            # A copy no longer named goes; one whose bytes are unchanged is not written again.
            kept = os.path.join(out, "builtins/materials/sprite.vpc")
            os.utime(kept, (1, 1))
            os.remove(os.path.join(game, "main/a.label"))
            self.assertEqual(self.run_tool(game, builtins, out, stamp).returncode, 0)
            self.assertNotIn("builtins/fonts/system_font.fontc", self.listing(out))
            self.assertEqual(os.stat(kept).st_mtime, 1)

    def test_a_name_the_player_does_not_ship_fails_with_the_file_that_names_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            game, builtins = os.path.join(tmp, "game"), os.path.join(tmp, "builtins")
            write_tree(builtins, self.BUILTINS)
            write_tree(game, {"main/a.label": 'material: "/builtins/materials/lable.material"\n'})
            run = self.run_tool(game, builtins, os.path.join(tmp, "out"), os.path.join(tmp, "stamp"))
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("a.label names /builtins/materials/lable.material", run.stderr)


if __name__ == "__main__":
    unittest.main()
