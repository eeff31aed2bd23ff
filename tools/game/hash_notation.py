#!/usr/bin/python3
"""The HASH(name) notation of resources kept as protobuf text: compiled records name bones, property
ids, component types and other keys by the engine's 64-bit hash of the name, so the texts write
HASH(name) and the build writes the number. Games (cmake/game.cmake) and the test fixtures
(engine/gameobject/test/fixtures/expand_hashes.py) expand it here.

    hash_notation.py <in.txt> <out.txt>

Only the standard library is used.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "archive"))
from qvarchive import hash_string64  # noqa: E402,F401  (re-exported for the other tools)

HASH_CALL = re.compile(r"HASH\(([^)]*)\)")


def hash_edits(text):
    """(start, end, decimal hash) of every HASH(name) of the text, the name taken as written."""
    return [(m.start(), m.end(), str(hash_string64(m.group(1)))) for m in HASH_CALL.finditer(text)]


def expand_hashes(text):
    """The text with every HASH(name) replaced by the decimal hash of name (taken as written)."""
    return HASH_CALL.sub(lambda m: str(hash_string64(m.group(1))), text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        text = f.read()
    with open(sys.argv[2], "w") as f:
        f.write(expand_hashes(text))


if __name__ == "__main__":
    main()
