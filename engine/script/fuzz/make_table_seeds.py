#!/usr/bin/python3
"""Writes seed images for the serialised-table fuzzer: one file per image, versions 0 to 3, every
key form and value kind, nested tables. Usage: make_table_seeds.py <output folder>."""

import os
import struct
import sys

MAGIC = b"HDTB"


def pad(image_length):
    return b"\0" * ((4 - image_length % 4) % 4)


class Writer:
    """Appends entries to an image; alignment counts from the image start."""

    def __init__(self, version, header=True):
        self.version = version
        self.data = bytearray(MAGIC + struct.pack("<I", version) if header else b"")

    def count(self, n):
        self.data += struct.pack("<H", n)

    def tags(self, key_tag, value_type):
        self.data += bytes([key_tag, value_type])

    def string(self, text):
        raw = text.encode()
        if self.version <= 1:
            self.data += raw + b"\0"
        else:
            self.data += struct.pack("<I", len(raw)) + raw

    def number_key(self, key):
        if self.version == 0:
            self.data += struct.pack("<H", key)
        elif self.version < 3:
            while True:
                byte = key & 0x7F
                key >>= 7
                self.data += bytes([byte | (0x80 if key else 0)])
                if not key:
                    break
        else:
            self.data += struct.pack("<I", abs(key))

    def number(self, value):
        self.data += pad(len(self.data)) + struct.pack("<d", value)

    def userdata(self, subtype, payload):
        self.data += bytes([subtype])
        self.data += pad(len(self.data)) + payload


def rich(version):
    w = Writer(version, header=version > 0)
    w.count(6)
    w.tags(3, 3)
    w.number_key(1)
    w.number(2.5)
    w.tags(4, 4)
    w.string("name")
    w.string("value")
    w.tags(3, 1)
    w.number_key(300)
    w.data += b"\1"
    w.tags(4, 5)
    w.string("nested")
    w.count(1)
    w.tags(4, 7)
    w.string("v")
    w.userdata(0, struct.pack("<3f", 1, 2, 3))
    w.tags(3, 7)
    w.number_key(2)
    w.userdata(3, struct.pack("<16f", *range(16)))
    w.tags(4, 7)
    w.string("u")
    w.userdata(5, struct.pack("<4Q", 1, 0, 2, 3))
    return bytes(w.data)


def v3_extras():
    w = Writer(3)
    w.count(4)
    w.tags(64, 3)
    w.number_key(-7)
    w.number(-1.0)
    w.tags(3, 7)
    w.number_key(1)
    w.userdata(1, struct.pack("<4f", 1, 2, 3, 4))
    w.tags(3, 7)
    w.number_key(2)
    w.userdata(2, struct.pack("<4f", 0, 0, 0, 1))
    w.tags(3, 7)
    w.number_key(3)
    w.userdata(4, struct.pack("<Q", 0x1234567890ABCDEF))
    return bytes(w.data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {"table_v%d.bin" % v: rich(v) for v in range(4)}
    seeds["table_v3_extras.bin"] = v3_extras()
    seeds["table_empty.bin"] = MAGIC + struct.pack("<IH", 3, 0)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
