#!/usr/bin/python3
"""Seeds for input_fuzz: an encoded gamepad maps file and an encoded binding in the target's layout,
u32 size of the maps (little-endian), the maps, the binding.

    make_seeds.py OUTPUT_DIR NAME=MAPS,BINDING ...
"""
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for argument in sys.argv[2:]:
    name, paths = argument.split("=", 1)
    maps_path, binding_path = paths.split(",")
    with open(maps_path, "rb") as f:
        maps = f.read()
    with open(binding_path, "rb") as f:
        binding = f.read()
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(struct.pack("<I", len(maps)) + maps + binding)
