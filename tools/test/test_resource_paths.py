#!/usr/bin/python3
"""The resource paths a game names (tools/game/resource_paths.py), on small games written into
scratch folders with a scratch built-in root: each path that names no file, or a source instead of
its compiled resource, fails with the file, line and column; and every string field of the kinds
the tree registers is known as a path or not."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
ENGINE = os.path.join(ROOT, "engine")
sys.path.insert(0, os.path.join(ROOT, "tools", "game"))
from resource_paths import STRING_FIELDS, Unreadable, schemas, string_fields, text_paths, walk  # noqa: E402
from test_game_text import write_tree  # noqa: E402

TOOL = os.path.join(ROOT, "tools", "game", "resource_paths.py")
KINDS = [
    "collection|%s/gameobject/proto/gameobject_desc.proto|game_object.collection_desc" % ENGINE,
    "go|%s/gameobject/proto/gameobject_desc.proto|game_object.prototype_desc" % ENGINE,
    "sprite|%s/gamesys/proto/sprite.proto|sprite.sprite_desc" % ENGINE,
    "label|%s/gamesys/proto/label.proto|label.label_desc" % ENGINE,
    "gui|%s/gamesys/proto/gui.proto|gui.scene_desc" % ENGINE,
    "model|%s/gamesys/proto/model.proto|model.model" % ENGINE,
    "factory|%s/gamesys/proto/factory.proto|game_system.factory_desc" % ENGINE,
]
BUILTINS = {
    "builtins/materials/sprite.materialc": "",
    "builtins/materials/label.materialc": "",
    "builtins/fonts/system_font.fontc": "",
}
# A game every path of which is found.
GOOD = {
    "game.project": "[bootstrap]\nmain_collection = /main/main.collectionc\n",
    "main/main.collection": 'name: "main"\ninstances { id: "/a" prototype: "/main/a.goc" }\n',
    "main/a.go": 'components { id: "sprite" component: "/main/a.spritec" }\n'
                 'components { id: "probe" component: "/main/a.probec" }\n'
                 'components { id: "spawner" component: "/main/a.factoryc" }\n',
    "main/a.factory": 'prototype: "/main/a.goc"\n',
    "main/a.probec": "copied as it is",
    "main/a.textureset": "image a 2x2 solid ffffff\n",
    "main/skin.png": "",
    # The player takes a sprite's material by its source path too.
    "main/a.sprite": 'tile_set: "/main/a.texturesetc"\ndefault_animation: "a"\n'
                     'material: "/builtins/materials/sprite.material"\n',
    "main/a.label": 'font: "/builtins/fonts/system_font.fontc"\nmaterial: "/builtins/materials/label.materialc"\n',
    # A node names the scene's textures by name; an empty script is none.
    "main/a.gui": 'script: ""\ntextures { name: "atlas" texture: "/main/a.texturesetc" }\n'
                  'nodes { id: "n" texture: "atlas/a" }\n',
    "main/a.model": 'rig_scene: "/main/a.rigscenec" material: "/main/a.materialc"\n'
                    'textures: ["/main/skin.texturec", "/main/a.texturec"]\n',
    "main/a.rigscenec": "", "main/a.materialc": "",
    "main/a.script": 'local util = require("main.util")\n'
                     'go.property("skin", resource.atlas("/main/a.textureset"))\n'
                     'go.property("look", resource.material("/builtins/materials/sprite.material"))\n',
    "main/util.lua": "return {}\n",
}


def check(files, holds=()):
    """(exit status, what the tool said) for the good game with the files given replacing its own,
    and the paths given to --holds."""
    with tempfile.TemporaryDirectory() as tmp:
        game, builtins, stamp = os.path.join(tmp, "game"), os.path.join(tmp, "builtins"), os.path.join(tmp, "stamp")
        write_tree(game, dict(GOOD, **files))
        write_tree(builtins, BUILTINS)
        held = [arg for path in holds for arg in ("--holds", path)]
        run = subprocess.run(["/usr/bin/python3", TOOL, "--builtins", builtins] + held + [game, stamp, "protoc", ENGINE] + KINDS,
                             capture_output=True, text=True)
        said = run.stderr.replace(game + "/", "")
        return run.returncode, said, os.path.exists(stamp)


class NamedPaths(unittest.TestCase):
    def test_a_game_whose_paths_are_all_files_it_holds_passes(self):
        self.assertEqual(check({}), (0, "", True))

    def test_a_path_the_caller_says_the_game_holds_passes_and_others_still_fail(self):
        files = {"main/b.go": 'components { id: "s" component: "/main/made.spritec" }\n'
                              'components { id: "t" component: "/main/gone.spritec" }\n'}
        status, said, _ = check(files, holds=["/main/made.spritec"])
        self.assertEqual(status, 1)
        self.assertNotIn("made.spritec", said)
        self.assertIn("main/b.go:2:", said)
        self.assertIn("/main/gone.spritec, which is not a file of the game", said)

    def test_each_path_that_names_no_file_or_a_source_fails_with_its_place(self):
        cases = [
            ({"main/a.sprite": '# the sheet\ntile_set: "/main/a.textureset"\ndefault_animation: "a"\n'},
             "main/a.sprite:2:11: tile_set names /main/a.textureset, a source; the compiled resource is "
             "/main/a.texturesetc"),
            ({"main/a.sprite": 'tile_set: "/main/skin.png"\ndefault_animation: "a"\n'},
             "main/a.sprite:1:11: tile_set names /main/skin.png, a source; the compiled resource is /main/skin.texturec"),
            ({"main/main.collection": 'name: "main"\ninstances {\n  id: "/b"\n  prototype: "/main/b.goc"\n}\n'},
             "main/main.collection:4:14: prototype names /main/b.goc, which is not a file of the game or of its "
             "built-ins"),
            # Past hashes written HASH(name).
            ({"main/main.collection": 'name: "main"\ninstances { id: "/a" prototype: "/main/a.goc"\n'
                                      '  component_properties { id: "s" property_decls { hash_values: HASH(/a b) } } }\n'
                                      'instances { id: "/b" prototype: "/main/c.goc" }\n'},
             "main/main.collection:4:33: prototype names /main/c.goc, which is not a file"),
            ({"main/main.collection": 'name: "main"\ninstances { id: "/a" prototype: "main/a.goc" }\n'},
             "main/main.collection:2:33: prototype names main/a.goc, which is not a resource path"),
            ({"main/a.gui": 'script: ""\ntextures <\n\tname: "atlas" texture: "/main/atlas.texturesetc" >\n'},
             "main/a.gui:3:32: texture names /main/atlas.texturesetc, which is not a file"),
            # Only the materials of sprites, tile maps and gui scenes may be named by their source.
            ({"main/a.label": 'font: "/builtins/fonts/system_font.fontc"\nmaterial: "/builtins/materials/label.material"\n'},
             "main/a.label:2:11: material names /builtins/materials/label.material, a source; the compiled resource "
             "is /builtins/materials/label.materialc"),
            ({"main/a.label": 'font: "/builtins/fonts/system.fontc"\nmaterial: "/builtins/materials/label.materialc"\n'},
             "main/a.label:1:7: font names /builtins/fonts/system.fontc, which is not a file"),
            ({"main/a.model": 'rig_scene: "/main/a.rigscenec" material: "/main/a.materialc"\n'
                              'textures: ["/main/skin.texturec", "/main/b.texturec"]\n'},
             "main/a.model:2:35: textures names /main/b.texturec, which is not a file"),
            ({"main/a.factory": 'prototype: "/main/a.go"\n'},
             "main/a.factory:1:12: prototype names /main/a.go, a source; the compiled resource is /main/a.goc"),
            ({"main/b.script": '\n\nlocal gone = require "main.gone"\n'},
             'main/b.script:3: require "main.gone" names /main/gone.luac, which is not a file'),
            ({"main/b.script": 'go.property("skin", resource.atlas("/main/b.textureset"))\n'},
             'main/b.script:1: go.property "skin" names /main/b.texturesetc, which is not a file'),
            ({"game.project": "[project]\ntitle = x\n[bootstrap]\nmain_collection = /main/main.collection\n"},
             "game.project:4: bootstrap.main_collection names /main/main.collection, a source; the compiled "
             "resource is /main/main.collectionc"),
        ]
        for files, problem in cases:
            with self.subTest(problem=problem):
                status, said, stamped = check(files)
                self.assertNotEqual(status, 0)
                self.assertIn(problem, said)
                self.assertFalse(stamped)

    def test_a_text_protoc_cannot_read_is_left_to_protoc(self):
        status, said, _ = check({"main/a.sprite": 'tile_set: "/main/a.texturesetc\n', "main/b.script": "x = = 1"})
        self.assertEqual((status, said), (0, ""))


class TreeKinds(unittest.TestCase):
    """The kinds the tree registers, which ctest passes in QV_GAME_KINDS."""

    @classmethod
    def setUpClass(cls):
        kinds = os.environ.get("QV_GAME_KINDS", "")
        cls.kinds = [entry.split("|") for entry in kinds.split(",") if entry]
        cls.messages = schemas("protoc", ENGINE, [proto for _, proto, _ in cls.kinds]) if cls.kinds else {}

    def setUp(self):
        self.assertTrue(self.kinds, "ctest passes the kinds the tree registers in QV_GAME_KINDS")

    def test_every_text_of_the_trees_games_is_read(self):
        messages_of = dict((extension, message) for extension, _, message in self.kinds)
        named = {}
        for folder in ("examples", "engine/engine/test/games", "engine/engine/content"):
            for path in walk(os.path.join(ROOT, folder)):
                extension = os.path.splitext(path)[1][1:]
                if extension not in messages_of:
                    continue
                with open(os.path.join(ROOT, folder, path.lstrip("/"))) as f:
                    text = f.read()
                with self.subTest(text=folder + path):
                    try:
                        named[folder + path] = [value[:2] for value in text_paths(text, self.messages,
                                                                                    messages_of[extension])]
                    except Unreadable:
                        self.fail("resource_paths.py cannot read it")
        self.assertIn(("game_object.instance_desc.prototype", "/main/hello.goc"),
                      named["examples/hello/main/main.collection"])
        self.assertIn(("render.render_prototype_desc.script", "/builtins/render/default.render_scriptc"),
                      named["engine/engine/content/builtins/render/default.render"])

    def test_every_string_field_of_every_kind_is_known_as_a_path_or_not(self):
        kinds, messages = self.kinds, self.messages
        fields = set()
        for extension, _, message in kinds:
            fields.update(string_fields(messages, message))
        self.assertEqual(sorted(fields - set(STRING_FIELDS)), [],
                         "string fields resource_paths.py does not know as paths or not")
        self.assertEqual(sorted(set(STRING_FIELDS) - fields), [], "rows of fields no kind has")


if __name__ == "__main__":
    unittest.main()
