"""Checks what OpenAL Soft's wave backend wrote against the 16-bit frames that were queued.

  check_wave_capture.py CAPTURE.wav EXPECTED.raw

The capture is WAVE_FORMAT_EXTENSIBLE with float samples, which Python's wave module cannot read,
so the chunks are parsed here. The queued frames must appear in order, at 44100 Hz, as
sample / 32768 exactly; the backend may write silence before and after them.
"""
import struct
import sys

import numpy as np

KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = bytes.fromhex("0300000000001000800000aa00389b71")


def main(capture, expected_path):
    data = open(capture, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file"
    fmt = samples = None
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = body
        elif cid == b"data":
            samples = np.frombuffer(body[:len(body) // 8 * 8], dtype="<f4").reshape(-1, 2)
        pos += 8 + size + (size & 1)
    assert fmt is not None and samples is not None, "missing fmt or data chunk"
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == 0xFFFE:
        assert fmt[24:40] == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, "extensible but not float"
    else:
        assert tag == 3, "format %d is not float" % tag
    assert (channels, rate, bits) == (2, 44100, 32), "layout %r" % ((channels, rate, bits),)

    expected = np.fromfile(expected_path, dtype="<i2").reshape(-1, 2).astype(np.float64) / 32768.0
    # The queued sound starts with a non-zero left sample; find it.
    nonzero = np.nonzero(samples[:, 0])[0]
    assert len(nonzero), "the capture is silent"
    start = nonzero[0]
    got = samples[start:start + len(expected)].astype(np.float64)
    assert len(got) == len(expected), "capture holds %d frames after the start, %d queued" % (len(got), len(expected))
    diff = np.nonzero(got != expected)[0]
    assert len(diff) == 0, "first difference at frame %d: %r != %r" % (diff[0], got[diff[0]], expected[diff[0]])
    rest = samples[start + len(expected):]
    assert not np.any(rest), "sound after the queued frames"
    print("capture matches: %d frames from frame %d" % (len(expected), start))


if __name__ == "__main__":
    try:
        main(sys.argv[1], sys.argv[2])
    except AssertionError as e:
        print("capture check failed:", e)
        sys.exit(1)
