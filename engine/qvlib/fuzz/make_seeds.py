#!/usr/bin/python3
"""Writes seed inputs for the settings, LZ4, zlib and JSON fuzzers, each file one input named
<target>_<case>.bin. Usage: make_seeds.py <output folder>."""

import gzip
import os
import struct
import sys
import zlib

import lz4.block

SETTINGS = {
    "project": b"[project]\ntitle = Orvane\nversion=1.0\n\n[display]\nwidth = 960\nheight=640\n",
    "crlf": b"[display]\r\nwidth = 960\r\n; comment\r\n# another\r\n",
    "override": b"display.width=1280\0[display]\nwidth = 960\n",
    "before_section": b"key = value\n[a]\nb=1\n",
}

TEXT = b"The quick brown fox jumps over the lazy dog. " * 20 + bytes(range(256))

JSON = {
    "object": b'{"a": [1, 2.5, -0.1, 1e3, true, false, null], "b": {"c": "d\\u00e9\\ud83c\\udf89"}}',
    "array": b'[[], {}, [[[1]]], "x", {"k": [{"v": 1}]}]',
    "number": b"42",
    "string": b'"plain \\"quoted\\" \\\\ \\n"',
}


def write(folder, name, data):
    with open(os.path.join(folder, name + ".bin"), "wb") as f:
        f.write(data)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, text in SETTINGS.items():
        write(folder, "fuzz_settings_parse_" + name, text)
    for name, raw in (("text", TEXT), ("empty", b""), ("short", b"abc")):
        block = lz4.block.compress(raw, store_size=False)
        write(folder, "fuzz_lz4_decompress_" + name, struct.pack("<I", len(raw)) + block)
    write(folder, "fuzz_zlib_inflate_zlib", zlib.compress(TEXT, 9))
    write(folder, "fuzz_zlib_inflate_stored", zlib.compress(TEXT, 0))
    write(folder, "fuzz_zlib_inflate_gzip", gzip.compress(TEXT, mtime=0))
    for name, text in JSON.items():
        write(folder, "fuzz_json_parse_" + name, text)


if __name__ == "__main__":
    main()
