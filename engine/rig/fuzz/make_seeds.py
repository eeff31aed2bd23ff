#!/usr/bin/python3
"""Seeds for rig_fuzz: encoded rig fixtures put together in the target's input layout,

    flags (u8: bit 0 skeleton, bit 1 animation set), playback (u8), dt (u8, in 1/60 s),
    u32 skeleton size, skeleton, u32 animation set size, animation set, mesh set (the rest)

    make_seeds.py OUTPUT_DIR NAME=FLAGS,SKELETON,ANIMATION_SET,MESH_SET ...

An empty path stands for an absent message.
"""
import os
import struct
import sys


def read(path):
    if not path:
        return b""
    with open(path, "rb") as f:
        return f.read()


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for argument in sys.argv[2:]:
    name, fields = argument.split("=", 1)
    flags, skeleton, animations, mesh_set = fields.split(",")
    skeleton, animations, mesh_set = read(skeleton), read(animations), read(mesh_set)
    data = struct.pack("<BBB", int(flags), 6, 2)
    data += struct.pack("<I", len(skeleton)) + skeleton
    data += struct.pack("<I", len(animations)) + animations + mesh_set
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)
