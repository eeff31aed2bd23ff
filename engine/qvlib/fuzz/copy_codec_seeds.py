#!/usr/bin/python3
"""Copies the codec test fixtures into seeds for the zip and image fuzzers, as
fuzz_zip_open_<name>_zip.bin (every .zip) and fuzz_image_load_<name>_<extension>.bin (every .png,
.jpg, .gif and .bmp), where scripts/fuzz collects seeds. Usage: copy_codec_seeds.py OUTPUT SOURCE..."""

import glob
import os
import shutil
import sys

TARGETS = {".zip": "fuzz_zip_open_", ".png": "fuzz_image_load_", ".jpg": "fuzz_image_load_",
           ".gif": "fuzz_image_load_", ".bmp": "fuzz_image_load_"}

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for source in sys.argv[2:]:
    for path in sorted(glob.glob(os.path.join(source, "*"))):
        stem, extension = os.path.splitext(os.path.basename(path))
        if extension in TARGETS:
            shutil.copy(path, os.path.join(out, TARGETS[extension] + stem + "_" + extension[1:] + ".bin"))
