#!/usr/bin/python3
"""Writes the benchmark's tree: 1,000 small resources (200 to 2,000 bytes of slightly varied
text) in 20 folders."""
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(99)
words = [b"sprite", b"atlas", b"material", b"vertex", b"collection", b"script", b"sound", b"font"]
for i in range(1000):
    folder = os.path.join(root, "group%02d" % (i % 20))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(200, 2000)
    data = bytearray()
    while len(data) < size:
        data += rng.choice(words) + b" %d " % rng.randint(0, 9999)
    with open(os.path.join(folder, "res%04d.benchc" % i), "wb") as f:
        f.write(bytes(data[:size]))
