"""The render list's draw order, derived independently from the key layout.

Writes a random render list (10,000 entries over 20 tag lists, with many equal keys), the
view-projection it is drawn with, and the order and runs in which the entries must reach the
dispatch callbacks of a draw without predicate:

- submitted entries are grouped by tag list key with a stable sort; the key ranges are taken from
  the middle of each span first, then from its left part, then its right part;
- the visible entries, range by range, get 64-bit keys: batch key (low 24 bits), dispatch, order
  (low 24 bits) or for major order 1 the quantised depth, major order, minor order;
- a stable sort by key gives the draw order, cut into runs of equal dispatch, whole batch key and
  minor order; runs of dispatch 255 are never handed over.

Usage: render_list_reference.py OUTPUT
"""
import random
import struct
import sys

import numpy as np

F = np.float32
COUNT = 10000
TAG_LISTS = 20
DISPATCHES = 10
NO_DISPATCH = 255


def murmur2a(data):
    m = 0x5BD1E995
    mask = 0xFFFFFFFF

    def mix(h, k):
        k = (k * m) & mask
        k ^= k >> 24
        k = (k * m) & mask
        h = (h * m) & mask
        return h ^ k

    h = 0
    n = len(data)
    i = 0
    while n - i >= 4:
        h = mix(h, struct.unpack_from("<I", data, i)[0])
        i += 4
    t = 0
    rest = n - i
    if rest >= 3:
        t ^= data[i + 2] << 16
    if rest >= 2:
        t ^= data[i + 1] << 8
    if rest >= 1:
        t ^= data[i]
    h = mix(h, t)
    h = mix(h, n & mask)
    h ^= h >> 13
    h = (h * m) & mask
    h ^= h >> 15
    return h


def bits(value):
    return struct.unpack("<I", struct.pack("<f", float(value)))[0]


def perspective():
    # Column-major, OpenGL conventions: fov 60 degrees, aspect 16/9, near 1, far 200.
    f = 1.0 / np.tan(np.radians(60.0) / 2.0)
    near, far = 1.0, 200.0
    cols = [[f / (16.0 / 9.0), 0, 0, 0], [0, f, 0, 0], [0, 0, (far + near) / (near - far), -1],
            [0, 0, 2 * far * near / (near - far), 0]]
    return [[F(v) for v in col] for col in cols]


def depth_field(value):
    if not value >= F(0.0):
        return 0
    if value >= F(16777215.0):
        return 0xFFFFFF
    return int(value) & 0xFFFFFF


def main():
    rng = random.Random(26)
    matrix = perspective()
    tags = [rng.getrandbits(64) for _ in range(TAG_LISTS)]
    keys = [murmur2a(struct.pack("<Q", t)) for t in tags]

    entries = []
    for _ in range(COUNT):
        x = F(rng.uniform(-20.0, 20.0))
        y = F(rng.uniform(-20.0, 20.0))
        z = F(rng.uniform(-150.0, -2.0))
        # Few distinct values, so that equal keys are common; some values reach past the sorted bits.
        order = rng.choice([0, 1, 2, 3, 0x1000000 | 2, 0xFFFFFF])
        batch = rng.choice([0, 1, 5, 7, 0x3000000 | 5])
        entries.append({
            "pos": (x, y, z),
            "order": order,
            "batch": batch,
            "tag": rng.randrange(TAG_LISTS),
            "major": rng.choice([0, 1, 1, 2]),
            "minor": rng.choice([0, 0, 1, 3]),
            "dispatch": NO_DISPATCH if rng.random() < 0.02 else rng.randrange(DISPATCHES),
        })

    # Entries are allocated in index order but submitted in shuffled chunks.
    chunks = []
    start = 0
    while start < COUNT:
        size = rng.randrange(1, 700)
        chunks.append((start, min(COUNT, start + size)))
        start += size
    rng.shuffle(chunks)
    submitted = [i for (b, e) in chunks for i in range(b, e)]

    tag_key = [keys[e["tag"]] for e in entries]
    by_tag = sorted(submitted, key=lambda i: tag_key[i])
    ranges = []

    def collect(start, end):
        if start >= end:
            return
        middle = start + (end - start) // 2
        key = tag_key[by_tag[middle]]
        low = middle
        while low > start and tag_key[by_tag[low - 1]] == key:
            low -= 1
        high = middle
        while high < end and tag_key[by_tag[high]] == key:
            high += 1
        ranges.append((low, high))
        collect(start, low)
        collect(high, end)

    collect(0, len(by_tag))

    depth = {}
    low_depth, high_depth = F(3.4028235e38), F(-3.4028235e38)
    for (low, high) in ranges:
        for p in range(low, high):
            i = by_tag[p]
            if entries[i]["major"] != 1:
                continue
            x, y, z = entries[i]["pos"]
            clip_z = matrix[0][2] * x + matrix[1][2] * y + matrix[2][2] * z + matrix[3][2]
            clip_w = matrix[0][3] * x + matrix[1][3] * y + matrix[2][3] * z + matrix[3][3]
            d = F(clip_z / clip_w)
            depth[i] = d
            low_depth = min(low_depth, d)
            high_depth = max(high_depth, d)
    scale = F(1.0) / (high_depth - low_depth) if high_depth > low_depth else F(0.0)
    depth_scale = F(scale * F(16777200.0))

    sort_buffer = []
    sort_key = {}
    for (low, high) in ranges:
        for p in range(low, high):
            i = by_tag[p]
            e = entries[i]
            field = e["order"] & 0xFFFFFF
            if e["major"] == 1:
                field = depth_field(F(F(16777208.0) - (depth[i] - low_depth) * depth_scale))
            sort_key[i] = ((e["batch"] & 0xFFFFFF) | (e["dispatch"] << 24) | (field << 32) |
                           (e["major"] << 56) | (e["minor"] << 60))
            sort_buffer.append(i)
    drawn = sorted(sort_buffer, key=lambda i: sort_key[i])

    handed = []
    runs = []
    p = 0
    while p < len(drawn):
        first = entries[drawn[p]]
        q = p + 1
        while q < len(drawn):
            e = entries[drawn[q]]
            if (e["dispatch"], e["batch"], e["minor"]) != (first["dispatch"], first["batch"], first["minor"]):
                break
            q += 1
        if first["dispatch"] != NO_DISPATCH:
            handed.extend(drawn[p:q])
            runs.append(q - p)
        p = q

    with open(sys.argv[1], "w") as out:
        out.write("matrix " + " ".join("%08x" % bits(v) for col in matrix for v in col) + "\n")
        out.write("tags %d\n" % TAG_LISTS)
        for t, k in zip(tags, keys):
            out.write("%016x %08x\n" % (t, k))
        out.write("dispatches %d\n" % DISPATCHES)
        out.write("entries %d\n" % COUNT)
        for e in entries:
            x, y, z = e["pos"]
            out.write("%08x %08x %08x %x %x %d %d %d %d\n" % (bits(x), bits(y), bits(z), e["order"], e["batch"],
                                                            e["tag"], e["major"], e["minor"], e["dispatch"]))
        out.write("chunks %d\n" % len(chunks))
        for (b, e) in chunks:
            out.write("%d %d\n" % (b, e))
        out.write("handed %d\n" % len(handed))
        out.write(" ".join(str(i) for i in handed) + "\n")
        out.write("runs %d\n" % len(runs))
        out.write(" ".join(str(n) for n in runs) + "\n")


if __name__ == "__main__":
    main()
