#!/usr/bin/python3
"""Games built through qv_game (cmake/game.cmake) in a scratch CMake project: a game that names
every resource rightly builds, and each small broken game fails its build naming the file the user
wrote and the line. The project sees the tree's engine/ and tools/ through links, as qv_game finds
schemas and tools below the top source folder, and a scratch built-in root. ctest gives the tree's
cmake in QV_CMAKE."""

import os
import subprocess
import tempfile
import unittest

from protoc_text import ROOT
from test_game_text import write_tree

CMAKE = os.environ.get("QV_CMAKE", "cmake")

GOOD = {
    "game.project": "[bootstrap]\nmain_collection = /main/main.collectionc\n",
    "main/main.collection": 'name: "main"\ninstances { id: "/a" prototype: "/main/a.goc" }\n',
    "main/a.go": 'components { id: "sprite" component: "/main/a.spritec" }\n'
                 'components { id: "script" component: "/main/a.scriptc" }\n',
    "main/a.sprite": 'tile_set: "/main/a.texturesetc"\ndefault_animation: "a"\n',
    "main/a.textureset": "image a 2x2 solid ffffff\n",
    "main/a.script": 'local util = require "main.util"\ngo.property("skin", resource.atlas("/main/a.textureset"))\n',
    "main/util.lua": "return {}\n",
}
# name: (files replacing the good game's, what the failed build says, with <game> for the game's folder)
BROKEN = {
    "typo": ({"main/probe.sprite": '# A sprite\n# of the sheet\ntile_set: "/main/a.texturesetc"\n'
                                   'material: "/builtins/materials/sprite.materialc"\ndefault_animaton: "a"\n'},
             '<game>/main/probe.sprite:5:17: Message type "sprite.sprite_desc" has no field named "default_animaton"'),
    "unclosed": ({"main/b.script": 'local help = "see below"\nlocal text = [[\ngo.property("speed", 1)\n'},
                 "<game>/main/b.script:4: unfinished long string near '<eof>' (it opens on line 2)"),
    "unfinished": ({"main/b.script": 'local text = "no end\n'}, "<game>/main/b.script:1: unfinished string near"),
    "source": ({"main/a.sprite": 'tile_set: "/main/a.textureset"\ndefault_animation: "a"\n'},
               "<game>/main/a.sprite:1:11: tile_set names /main/a.textureset, a source; the compiled resource is "
               "/main/a.texturesetc"),
    "missing": ({"main/main.collection": 'name: "main"\ninstances { id: "/a" prototype: "/main/b.goc" }\n'},
                "<game>/main/main.collection:2:33: prototype names /main/b.goc, which is not a file of the game"),
}


class GameBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        tmp = cls.scratch.name
        cls.project, cls.build = os.path.join(tmp, "project"), os.path.join(tmp, "build")
        builtins = os.path.join(tmp, "builtins")
        write_tree(builtins, {"builtins/materials/sprite.materialc": "material"})
        write_tree(tmp, {"builtins.stamp": ""})
        games = dict((name, dict(GOOD, **files)) for name, (files, _) in BROKEN.items())
        games["good"] = GOOD
        for name, files in games.items():
            write_tree(os.path.join(cls.project, name), files)
        for link in ("engine", "tools"):
            os.symlink(os.path.join(ROOT, link), os.path.join(cls.project, link))
        write_tree(cls.project, {"CMakeLists.txt": "\n".join([
            "cmake_minimum_required(VERSION 3.25)",
            "project(games C)",
            "set(QV_PYTHON /usr/bin/python3)",
            "include(%s/cmake/qdf.cmake)" % ROOT,
            "include(%s/cmake/game.cmake)" % ROOT,
            'set(QV_BUILTINS_ROOT %s CACHE INTERNAL "")' % builtins,
            'set(QV_BUILTINS_STAMP %s/builtins.stamp CACHE INTERNAL "")' % tmp,
            "qv_game_kind(sprite ${CMAKE_SOURCE_DIR}/engine/gamesys/proto/sprite.proto sprite.sprite_desc)",
        ] + ["qv_game(%s SOURCE_DIR %s OUTPUT_DIR out/%s)" % (name, name, name) for name in games]) + "\n"})
        configure = subprocess.run([CMAKE, "-S", cls.project, "-B", cls.build, "-G", "Ninja"], capture_output=True,
                                   text=True)
        assert configure.returncode == 0, configure.stdout + configure.stderr

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def build_game(self, name):
        run = subprocess.run([CMAKE, "--build", self.build, "--target", name], capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    def test_a_game_that_names_its_resources_rightly_builds_with_the_built_ins_it_names(self):
        status, said = self.build_game("good")
        self.assertEqual(status, 0, said)
        out = os.path.join(self.build, "out", "good")
        for path in ("main/main.collectionc", "main/a.spritec", "main/a.scriptc", "main/util.luac",
                     "main/a.texturesetc", "main/a.texturec", "builtins/materials/sprite.materialc"):
            self.assertTrue(os.path.isfile(os.path.join(out, path)), path)

    def test_a_broken_game_fails_its_build_naming_the_users_file_and_line(self):
        for name, (_, error) in BROKEN.items():
            with self.subTest(game=name):
                status, said = self.build_game(name)
                self.assertNotEqual(status, 0, said)
                self.assertIn(error.replace("<game>", os.path.join(self.project, name)), said)
                # Not the intermediate text the build made from it.
                self.assertNotIn("protoc could not encode " + self.build, said)
                self.assertNotIn("input:", said)


if __name__ == "__main__":
    unittest.main()
