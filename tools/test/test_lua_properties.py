#!/usr/bin/python3
"""go.property declarations as lua_resource.py compiles them: every literal form, checked by
protoc's own encoder of the script resource; and every declaration it cannot evaluate refused
with the file and line."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "script"))
sys.path.insert(0, os.path.join(ROOT, "tools", "game"))
from hash_notation import hash_string64  # noqa: E402
from lua_properties import DeclarationError, declarations  # noqa: E402
from protoc_text import round_trip  # noqa: E402

TOOL = os.path.join(ROOT, "tools", "script", "lua_resource.py")


def compile_script(source):
    """(exit status, the tool's error text, the decoded lua_module text) of a script."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "a.script")
        with open(path, "w") as f:
            f.write(source)
        out = os.path.join(tmp, "a.txt")
        run = subprocess.run(["/usr/bin/python3", TOOL, path, "/main/a.script", out], capture_output=True, text=True)
        if run.returncode != 0:
            return run.returncode, run.stderr, None
        with open(out) as f:
            return 0, "", round_trip(f.read(), "gameobject/proto/lua_module.proto", "lua.lua_module")


class Declarations(unittest.TestCase):
    def test_every_literal_form_is_compiled_with_its_type_and_default(self):
        cases = [
            ('go.property("n", 10)', ("number", 10.0)),
            ('go.property("n", -0.25)', ("number", -0.25)),
            ('go.property("n", 0x10)', ("number", 16.0)),
            ('go.property("n", 1e3)', ("number", 1000.0)),
            ("go.property('b', false)", ("bool", False)),
            ('go.property("h", hash("enemy"))', ("hash", hash_string64("enemy"))),
            ('go.property("u", msg.url())', ("url", "")),
            ('go.property("u", msg.url("main:/go#script"))', ("url", "main:/go#script")),
            ('go.property("u", msg.url(nil, "/go", "script"))', ("url", "/go#script")),
            ('go.property("v", vmath.vector3())', ("vector3", [0.0, 0.0, 0.0])),
            ('go.property("v", vmath.vector3(2))', ("vector3", [2.0, 2.0, 2.0])),
            ('go.property("v", vmath.vector3(1, -2, 3))', ("vector3", [1.0, -2.0, 3.0])),
            ('go.property("v", vmath.vector4(1, 2, 3, 4))', ("vector4", [1.0, 2.0, 3.0, 4.0])),
            ('go.property("q", vmath.quat())', ("quat", [0.0, 0.0, 0.0, 1.0])),
            ('go.property("m", resource.material("/m.material"))', ("resource", "/m.materialc")),
            ('go.property("m", resource.atlas("/a.textureset"))', ("resource", "/a.texturesetc")),
            ('go.property("m", resource.texture("/t.png"))', ("resource", "/t.texturec")),
            ('go.property("m", resource.font("/f.fontc"))', ("resource", "/f.fontc")),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                (name, kind, value, line), = declarations(source, "a.script")
                self.assertEqual((kind, value), expected)

    def test_comments_strings_and_other_tables_declare_nothing(self):
        source = ('-- go.property("a", 1)\n--[[ go.property("b", 1) ]]\nlocal s = "go.property(\\"c\\", 1)"\n'
                  'local t = [[go.property("d", 1)]]\nfoo.go.property("e", 1)\ngo.property("f", 1)\n')
        self.assertEqual([(d[0], d[3]) for d in declarations(source, "a.script")], [("f", 6)])

    def test_a_declaration_that_is_not_made_of_literals_is_refused_with_its_file_and_line(self):
        cases = [
            ('go.property("speed", SPEED)', "the default is not a literal"),
            ('go.property(name, 1)', "the name is not a string literal"),
            ('go.property("v", vmath.vector3(x, 0, 0))', "expected a number literal"),
            ('go.property("v", vmath.vector3(1, 2))', "vmath.vector3 takes"),
            ('go.property("h", hash(name))', "hash() takes a string literal"),
            ('go.property("s", 1 + 2)', "the default is not a literal"),
            ('go.property("m", resource.material(path))', "resource.material takes a string literal"),
            ('go.property("a", 1)\ngo.property("a", 2)', "'a' is already declared on line 3"),
        ]
        for source, reason in cases:
            with self.subTest(source=source):
                with self.assertRaises(DeclarationError) as caught:
                    declarations("\n\n" + source, "main/a.script")
                line = 3 + source.count("\n")
                self.assertIn("main/a.script:%d: go.property: " % line, str(caught.exception))
                self.assertIn(reason, str(caught.exception))

    def test_an_unfinished_long_string_or_comment_is_refused_with_the_line_it_opens_on(self):
        for source, error in [('go.property("a", 1)\nlocal s = [==[\ngo.property("b", 2)\n',
                               "main/a.script:2: unfinished long string"),
                              ('go.property("a", 1)\n\n--[[ go.property("b", 2)\n', "main/a.script:3: unfinished long comment"),
                              ('go.property("a", "1\n', "main/a.script:1: unfinished string")]:
            with self.subTest(source=source):
                with self.assertRaises(DeclarationError) as caught:
                    declarations(source, "main/a.script")
                self.assertEqual(str(caught.exception), error)

    def test_strings_read_as_lua_reads_them_and_lines_count_across_them(self):
        cases = [
            ('go.property("h", hash("en\\z\n      emy"))', hash_string64("enemy")),
            ('go.property("h", hash("\\u{45}nemy"))', hash_string64("Enemy")),
            ('go.property("h", hash("\\x45nemy"))', hash_string64("Enemy")),
        ]
        for source, value in cases:
            with self.subTest(source=source):
                (name, kind, found, line), = declarations(source, "a.script")
                self.assertEqual((kind, found, line), ("hash", value, 1))
        with self.assertRaises(DeclarationError) as caught:
            declarations('local s = "two\\\nlines"\ngo.property("s", SPEED)\n', "main/a.script")
        self.assertIn("main/a.script:3: go.property: ", str(caught.exception))

    def test_the_build_fails_on_a_refused_declaration_naming_the_file(self):
        status, error, _ = compile_script("function init(self) end\ngo.property('speed', SPEED)\n")
        self.assertNotEqual(status, 0)
        self.assertIn("a.script:2: go.property: the default is not a literal", error)

    def test_the_script_resource_carries_the_declarations_as_protoc_encodes_them(self):
        status, _, text = compile_script(
            'go.property("speed", 10)\ngo.property("flag", true)\ngo.property("target", hash("enemy"))\n'
            'go.property("where", msg.url("#sprite"))\ngo.property("dir", vmath.vector3(1, 2, 3))\n'
            'go.property("look", resource.material("/builtins/materials/sprite.material"))\n')
        self.assertEqual(status, 0)
        expected = [
            'number_entries {\n    key: "speed"\n    id: %d\n    index: 0\n  }' % hash_string64("speed"),
            'hash_entries {\n    key: "target"\n    id: %d\n    index: 0\n  }' % hash_string64("target"),
            'hash_entries {\n    key: "look"\n    id: %d\n    index: 1\n  }' % hash_string64("look"),
            'url_entries {\n    key: "where"\n    id: %d\n    index: 0\n  }' % hash_string64("where"),
            'vector3_entries {\n    key: "dir"\n    id: %d\n    index: 2\n    element_ids: %d\n    element_ids: %d\n'
            '    element_ids: %d\n  }' % tuple(hash_string64(n) for n in ("dir", "dir.x", "dir.y", "dir.z")),
            'bool_entries {\n    key: "flag"\n    id: %d\n    index: 1\n  }' % hash_string64("flag"),
            "float_values: 10\n  float_values: 1\n  float_values: 1\n  float_values: 2\n  float_values: 3\n",
            "hash_values: %d\n  hash_values: %d\n" % (hash_string64("enemy"),
                                                     hash_string64("/builtins/materials/sprite.materialc")),
            'string_values: "#sprite"',
            'property_resources: "/builtins/materials/sprite.materialc"',
        ]
        for part in expected:
            self.assertIn(part, text)


class Compiling(unittest.TestCase):
    """lua_resource.py compiles every source with Debian's LuaJIT before it wraps it."""

    def test_a_source_that_does_not_compile_fails_the_build_naming_the_file_and_line(self):
        cases = [
            # Everything after an unclosed [[ is a string: its go.property calls would be lost.
            ('local help = "see below"\nlocal text = [[\ngo.property("speed", 1)\n',
             "a.script:4: unfinished long string near '<eof>' (it opens on line 2)"),
            ('--[==[ a comment\n\ngo.property("speed", 1)\n',
             "a.script:4: unfinished long comment near '<eof>' (it opens on line 1)"),
            ('local text = "no end\ngo.property("speed", 1)\n', "a.script:1: unfinished string near '\"no end'"),
            ('function init(self)\n    self.x = = 1\nend\n', "a.script:2: unexpected symbol near '='"),
        ]
        for source, error in cases:
            with self.subTest(source=source):
                status, said, _ = compile_script(source)
                self.assertNotEqual(status, 0)
                self.assertIn(os.sep + error, said)

    def test_the_modules_a_script_requires_literally_are_listed_with_their_compiled_files(self):
        status, said, text = compile_script('local a = require("x.y")\nlocal b = require "z" -- require "c"\n'
                                            'local d = require("m." .. n)\nlocal s = "require(\'q\')"\n'
                                            'local e = require [[w]]\nlocal f = t.require("u")\nlocal g = require "z"\n')
        self.assertEqual(status, 0, said)
        self.assertEqual(re.findall(r'modules: "([^"]*)"', text), ["x.y", "z", "w"])
        self.assertEqual(re.findall(r'resources: "([^"]*)"', text), ["/x/y.luac", "/z.luac", "/w.luac"])


if __name__ == "__main__":
    unittest.main()
