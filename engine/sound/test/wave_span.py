"""Prints where sound is in what OpenAL Soft's wave backend wrote.

  wave_span.py CAPTURE.wav [EXPECTED.raw]

prints "COUNT FIRST LAST": how many frames hold a non-zero sample and the indices of the first and
the last (the file is parsed by mix_reference.read_wave_capture, independently of the code under
test), or "silent". Underruns (silence the backend wrote while it had nothing) do not count. With
EXPECTED.raw (16-bit stereo frames, none of them silent) the sounding frames must be exactly those
frames, in order, each once; the exit status is 1 when they are not.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mix_reference import read_wave_capture  # noqa: E402


def main(path, expected_path=None):
    samples = read_wave_capture(path)
    sounding = np.nonzero(np.any(samples != 0, axis=1))[0]
    if len(sounding) == 0:
        print("silent")
        return 1 if expected_path else 0
    print("%d %d %d" % (len(sounding), sounding[0], sounding[-1]))
    if expected_path is None:
        return 0
    expected = np.fromfile(expected_path, dtype="<i2").reshape(-1, 2).astype(np.float64)
    got = samples[sounding]
    if len(got) != len(expected) or np.any(got != expected):
        print("the sounding frames are not the %d expected ones" % len(expected))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
