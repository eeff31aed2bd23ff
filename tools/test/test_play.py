#!/usr/bin/python3
"""scripts/play as a person runs it, in a copy of the checkout whose installer, build tools and
player are stand-ins: the player records the arguments and display it was given in log.txt, which
the script prints, and exits 7."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

RECORDING_PLAYER = """#!/bin/sh
for arg in "$@"; do echo "arg $arg"; done > log.txt
echo "display ${DISPLAY-none}" >> log.txt
exit 7
"""


def write_program(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class Play(unittest.TestCase):
    def setUp(self):
        self.checkout = tempfile.mkdtemp(prefix="play_test_")
        self.addCleanup(shutil.rmtree, self.checkout)
        os.makedirs(os.path.join(self.checkout, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "play"), os.path.join(self.checkout, "scripts", "play"))
        write_program(os.path.join(self.checkout, "scripts", "install-deps"), "#!/bin/sh\nexit 0\n")
        self.tools = os.path.join(self.checkout, "tools-on-path")
        for tool in ("cmake", "ninja"):
            write_program(os.path.join(self.tools, tool), "#!/bin/sh\nexit 0\n")
        write_program(os.path.join(self.checkout, "build", "release", "engine", "engine", "qvengine"), RECORDING_PLAYER)

    def play(self, args, display):
        env = dict(os.environ, PATH=self.tools + os.pathsep + os.environ["PATH"])
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        return subprocess.run([os.path.join(self.checkout, "scripts", "play")] + args, env=env,
                              capture_output=True, text=True, timeout=60)

    def test_arguments_but_headless_reach_the_player_before_the_project(self):
        project = os.path.join(self.checkout, "build", "release", "examples", "hello", "game.projectc")
        cases = [
            ([], ":5", [project], ":5"),
            (["--config=hello.frames=200"], ":5", ["--config=hello.frames=200", project], ":5"),
            (["--headless", "--config=hello.frames=200", "--verbose"], ":5",
             ["--config=hello.frames=200", "--verbose", project], "none"),
            (["--config=hello.frames=3", "--headless", "--config=display.width=64"], None,
             ["--config=hello.frames=3", "--config=display.width=64", project], "none"),
        ]
        for args, display, player_args, player_display in cases:
            with self.subTest(args=args, display=display):
                run = self.play(args, display)
                self.assertEqual(run.returncode, 7, run.stdout + run.stderr)
                log = run.stdout.split("== log file\n", 1)[-1].split("== exit status", 1)[0]
                expected = "".join("arg %s\n" % a for a in player_args) + "display %s\n" % player_display
                self.assertEqual(log, expected, run.stdout + run.stderr)
                self.assertIn("== exit status 7\n", run.stdout)


if __name__ == "__main__":
    unittest.main()
