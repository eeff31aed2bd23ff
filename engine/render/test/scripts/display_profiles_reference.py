"""Which display profile fits a window best, scored as the engine documents it.

For random sets of profiles (a few qualifiers each, some with a zero side, which never qualify)
and random window sizes, the score of a qualifier w x h for a window W x H is
|1 - A / (w h)| + |1 - R / (w / h)| with A = W H and R = W / H, each quotient in single precision
and the sum in double. A qualifier is landscape when int(w) > int(h); the best strictly lower
score wins per orientation, and the window's orientation (portrait when W <= H) picks the
candidate, falling back to the other one.

Usage: display_profiles_reference.py OUTPUT
"""
import random
import sys

import numpy as np

F = np.float32


def best(profiles, width, height):
    W, H = F(width), F(height)
    A = F(W * H)
    R = F(W / H) if height > 0 else F(0.0)
    score = {True: sys.float_info.max, False: sys.float_info.max}
    winner = {True: -1, False: -1}
    for index, qualifiers in enumerate(profiles):
        for (w, h) in qualifiers:
            if w == 0 or h == 0:
                continue
            qw, qh = F(w), F(h)
            s = abs(1.0 - float(F(A / F(qw * qh)))) + abs(1.0 - float(F(R / F(qw / qh))))
            landscape = int(qw) > int(qh)
            if score[landscape] > s:
                score[landscape] = s
                winner[landscape] = index
    first, second = (False, True) if width <= height else (True, False)
    return winner[first] if winner[first] != -1 else winner[second]


def main():
    rng = random.Random(27)
    sizes = [0, 320, 480, 640, 720, 768, 800, 1024, 1080, 1136, 1280, 1334, 1920, 2048]
    with open(sys.argv[1], "w") as out:
        sets = 40
        out.write("sets %d\n" % sets)
        for _ in range(sets):
            profiles = [[(rng.choice(sizes[1:] + [0]), rng.choice(sizes[1:])) for _ in range(rng.randint(1, 3))]
                        for _ in range(rng.randint(1, 5))]
            out.write("profiles %d\n" % len(profiles))
            for qualifiers in profiles:
                out.write("%d %s\n" % (len(qualifiers), " ".join("%d %d" % q for q in qualifiers)))
            windows = [(rng.randint(1, 2500), rng.randint(0, 2500)) for _ in range(25)]
            windows += [(w, h) for (w, h) in [(1280, 720), (720, 1280), (1000, 1000)]]
            out.write("windows %d\n" % len(windows))
            for (w, h) in windows:
                out.write("%d %d %d\n" % (w, h, best(profiles, w, h)))


if __name__ == "__main__":
    main()
