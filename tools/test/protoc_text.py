"""Protobuf text as protoc's own encoder takes it: the suites encode what a tool wrote and read
back protoc's decoding, so a field the schema does not have fails the test."""

import os
import subprocess

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def round_trip(text, proto, message):
    """protoc's text of the message it encodes from text; proto is relative to engine/."""
    args = ["-I", os.path.join(ROOT, "engine"), os.path.join(ROOT, "engine", proto)]
    encoded = subprocess.run(["protoc", "--encode=" + message] + args, input=text.encode(), capture_output=True,
                             check=True).stdout
    return subprocess.run(["protoc", "--decode=" + message] + args, input=encoded, capture_output=True,
                          check=True).stdout.decode()
