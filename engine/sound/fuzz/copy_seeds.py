"""Copies every .wav and .ogg under SOURCE into SEEDS as NAME.bin, where scripts/fuzz collects seeds.

  copy_seeds.py SOURCE SEEDS
"""
import glob
import os
import shutil
import sys

source, seeds = sys.argv[1], sys.argv[2]
os.makedirs(seeds, exist_ok=True)
for path in glob.glob(os.path.join(source, "**", "*"), recursive=True):
    if path.endswith((".wav", ".ogg")):
        name = os.path.relpath(path, source).replace(os.sep, "_")
        shutil.copy(path, os.path.join(seeds, name + ".bin"))
