#!/usr/bin/python3
"""Writes seeds for the json.decode fuzzer: one file per line of the test corpus, named
script_json_<line>.bin, where scripts/fuzz collects seeds. Usage: make_json_seeds.py CORPUS OUTPUT"""

import os
import sys

corpus, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
with open(corpus, "rb") as f:
    for number, line in enumerate(f.read().splitlines(), 1):
        with open(os.path.join(out, "script_json_%d.bin" % number), "wb") as seed:
            seed.write(line)
