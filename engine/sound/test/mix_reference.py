"""An independent mix of mix_scenario.txt, by the mixer's documented formulas, with numpy.

  mix_reference.py --scenario S --fixtures DIR --capture mix.raw
      compares the 16-bit stereo buffers the capture device recorded, in order
  mix_reference.py --scenario S --fixtures DIR --wave out.wav --no-change
      compares what OpenAL Soft's wave backend wrote (float samples, exact for 16-bit input)
      block by block; zero gaps between 768-frame blocks are underruns, counted and printed

The fixtures are read here: WAV files with Python's wave module, Ogg Vorbis through `oggdec -R`
(libvorbis, not the decoder under test). Arithmetic is single precision where the mixer's is: the
31-bit fixed-point resampler, linear interpolation, gain and pan ramps cut into the update's
buffers, cos/sin(p * pi / 2) pan, groups clamped to [0, 1] and master not, int16 clamp and
truncation. Tolerance: 1 LSB, 2 when an Ogg voice plays (stb_vorbis and libvorbis differ by 1).
"""
import argparse
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

F32 = np.float32
FRAME_COUNT = 768
MIX_RATE = 44100
HALF_PI = 1.5707963267948966
MASK = (1 << 31) - 1


def read_scenario(path):
    scenario = {"voices": [], "groups": [], "master": 1.0, "free": [], "buffers": 0, "change": None}
    for line in open(path):
        fields = line.split("#", 1)[0].split()
        if not fields:
            continue
        kind, rest = fields[0], fields[1:]
        if kind == "voice":
            scenario["voices"].append((rest[0], float(rest[1]), float(rest[2]), float(rest[3]), rest[4]))
        elif kind == "group":
            scenario["groups"].append((rest[0], float(rest[1])))
        elif kind == "master":
            scenario["master"] = float(rest[0])
        elif kind == "free":
            scenario["free"] = [int(x) for x in rest]
        elif kind == "buffers":
            scenario["buffers"] = int(rest[0])
        elif kind == "change":
            scenario["change"] = (int(rest[0]), int(rest[1]), float(rest[2]))
    return scenario


def load_source(path):
    """(rate, channels, bits, frames as float32 in the mixer's sample scale)."""
    if path.endswith(".ogg"):
        data = open(path, "rb").read()
        segments = data[26]
        packet = 27 + segments
        assert data[packet:packet + 7] == b"\x01vorbis"
        channels = data[packet + 11]
        rate = struct.unpack_from("<I", data, packet + 12)[0]
        with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
            subprocess.run(["oggdec", "-Q", "-R", "-o", raw.name, path], check=True)
            samples = np.fromfile(raw.name, dtype="<i2").astype(F32)
        return rate, channels, 16, samples.reshape(-1, channels)
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        raw = w.readframes(w.getnframes())
    if width == 1:
        samples = (np.frombuffer(raw, dtype=np.uint8).astype(np.int32) - 128) * 255
    else:
        samples = np.frombuffer(raw, dtype="<i2").astype(np.int32)
    return rate, channels, width * 8, samples.astype(F32).reshape(-1, channels)


class Ramped:
    def __init__(self, previous, current, target):
        self.v = [F32(previous), F32(current), F32(target)]

    def zero(self):
        return all(x == 0 for x in self.v) and not any(np.signbit(x) for x in self.v)

    def step(self):
        self.v[0] = self.v[1]
        self.v[1] = self.v[2]

    def ramp(self, k, n, count):
        """The value at each of count frames of buffer k of n."""
        previous, current = self.v[0], self.v[1]
        delta = F32(F32(current - previous) / F32(n))
        start = F32(previous + F32(F32(k) * delta))
        inv = F32(F32(1) / F32(count)) if count else F32(0)
        i = np.arange(count, dtype=F32)
        return (start + delta * (i * inv)).astype(F32), delta == 0


def pan_factors(pan):
    angle = (np.asarray(pan, dtype=np.float64) * HALF_PI).astype(F32)
    return np.cos(angle).astype(F32), np.sin(angle).astype(F32)


class Voice:
    def __init__(self, path, gain, pan, speed, group):
        self.rate, self.channels, self.bits, self.source = load_source(path)
        self.is_ogg = path.endswith(".ogg")
        self.position = 0
        self.held = np.zeros((0, self.channels), dtype=F32)
        self.fraction = 0
        # SetParameter before Play: previous 0, current and target the value.
        g = max(F32(0), F32(gain))
        self.gain = Ramped(0.0, g, g)
        p = F32(F32(min(max(F32(pan), F32(-1)), F32(1)) + F32(1)) * F32(0.5))
        self.pan = Ramped(0.0, p, p)
        self.speed = min(max(F32(speed), F32(0)), F32(5))
        self.group = group
        self.playing = True
        self.end_of_stream = False

    def active(self):
        return self.playing or len(self.held) > 0

    def fill(self, frames, muted):
        take = self.source[self.position:self.position + frames]
        self.position += len(take)
        if muted:
            take = np.zeros_like(take)
        self.held = np.concatenate([self.held, take])


class Mixer:
    def __init__(self, scenario, fixtures, with_change):
        self.voices = [Voice("%s/%s" % (fixtures, v[0]), *v[1:]) for v in scenario["voices"]]
        self.group_names = ["master"] + [g[0] for g in scenario["groups"]]
        # SetGroupGain with no instance active: {0, g, g}.
        self.group_gain = {"master": Ramped(0, scenario["master"], scenario["master"])}
        for name, gain in scenario["groups"]:
            self.group_gain[name] = Ramped(0, gain, gain)
        self.change = scenario["change"] if with_change else None
        self.counts = []
        mixed = 0
        update = 0
        while mixed < scenario["buffers"]:
            n = scenario["free"][update % len(scenario["free"])]
            self.counts.append(n)
            mixed += n
            update += 1

    def run(self):
        blocks = []
        for update, n in enumerate(self.counts):
            if self.change and self.change[0] == update:
                voice = self.voices[self.change[1]]
                # Playing: only the target moves.
                voice.gain.v[2] = max(F32(0), F32(self.change[2]))
            if n == 0:
                continue
            for name in self.group_names:
                self.group_gain[name].step()
            for voice in self.voices:
                if voice.active():
                    voice.gain.step()
                    voice.pan.step()
            for k in range(n):
                blocks.append(self.mix_buffer(k, n))
        return blocks

    def mix_buffer(self, k, n):
        buffers = {name: np.zeros((FRAME_COUNT, 2), dtype=F32) for name in self.group_names}
        for voice in self.voices:
            if not voice.active():
                continue
            self.mix_instance(voice, k, n, buffers[voice.group])
            if voice.end_of_stream and len(voice.held) == 0:
                voice.playing = False
        return self.master(k, n, buffers)

    def mix_instance(self, voice, k, n, out):
        muted = (voice.gain.zero() or voice.speed == 0 or self.group_gain[voice.group].zero()
                 or self.group_gain["master"].zero())
        speed = voice.speed
        needed = int(np.ceil(F32(F32(FRAME_COUNT) * max(F32(1), speed))))
        if len(voice.held) < needed and voice.playing:
            voice.fill(needed - len(voice.held), muted)
            if len(voice.held) < needed:
                if speed > F32(len(voice.held)):
                    voice.held = voice.held[:0]
                voice.end_of_stream = True
        if len(voice.held) > 0:
            self.mix(voice, k, n, out)
            if len(voice.held) <= 1 and voice.end_of_stream:
                voice.held = voice.held[:0]

    def mix(self, voice, k, n, out):
        held = len(voice.held)
        step = (voice.rate << 31) // MIX_RATE
        speed = voice.speed
        count = 0
        if speed > 0:
            frames = F32(F32(held << 31) / F32(F32(step) * speed))
            frames = min(frames, F32(FRAME_COUNT))
            count = int(frames)
        gain, _ = voice.gain.ramp(k, n, count)
        pan, pan_flat = voice.pan.ramp(k, n, count)
        left, right = pan_factors(pan if not pan_flat else np.full(count, pan[0] if count else 0, dtype=F32))

        if voice.rate == MIX_RATE and speed == 1:
            x = voice.held[:count]
            xl = x[:, 0]
            xr = x[:, 1] if voice.channels == 2 else x[:, 0]
            out[:count, 0] += (left * gain) * xl
            out[:count, 1] += (right * gain) * xr
            voice.held = voice.held[count:]
            return

        inc = int(F32(F32(step) * speed))
        f0 = voice.fraction
        while count > 0 and ((((f0 + (count - 1) * inc) >> 31) + 1 > held) or ((f0 + count * inc) >> 31) > held):
            count -= 1
        if count == 0:
            return
        gain, _ = voice.gain.ramp(k, n, count)
        pan, pan_flat = voice.pan.ramp(k, n, count)
        left, right = pan_factors(pan if not pan_flat else np.full(count, pan[0], dtype=F32))
        frames = np.concatenate([voice.held, voice.held[-1:]])
        positions = f0 + np.arange(count, dtype=np.int64) * inc
        j = positions >> 31
        t = (positions & MASK).astype(F32) * F32(2.0 ** -31)
        one = F32(1) - t
        a, b = frames[j], frames[j + 1]
        if voice.channels == 1:
            x = a[:, 0] * one + b[:, 0] * t
            xl = xr = x
        else:
            xl = a[:, 0] * one + b[:, 0] * t
            xr = a[:, 1] * one + b[:, 1] * t
        out[:count, 0] += (left * gain) * xl
        out[:count, 1] += (right * gain) * xr
        end = f0 + count * inc
        voice.fraction = end & MASK
        voice.held = voice.held[end >> 31:]

    def master(self, k, n, buffers):
        master_gain = self.group_gain["master"]
        if master_gain.zero():
            return np.zeros((FRAME_COUNT, 2), dtype=np.int16)
        mix = buffers["master"]
        for name in self.group_names[1:]:
            gain = self.group_gain[name]
            if gain.zero():
                continue
            h, _ = gain.ramp(k, n, FRAME_COUNT)
            h = np.where(h > 0, np.minimum(h, F32(1)), F32(0)).astype(F32)
            mix[:, 0] += h * buffers[name][:, 0]
            mix[:, 1] += h * buffers[name][:, 1]
        m, _ = master_gain.ramp(k, n, FRAME_COUNT)
        v = (mix * m[:, None]).astype(F32)
        v = np.clip(v, F32(-32768), F32(32767))
        return np.trunc(v).astype(np.int16)


def compare_capture(expected, path, tolerance):
    got = np.fromfile(path, dtype="<i2").reshape(-1, FRAME_COUNT, 2)
    if len(got) != len(expected):
        print("capture holds %d buffers, the reference %d" % (len(got), len(expected)))
        return False
    worst = 0
    for index, (g, e) in enumerate(zip(got, expected)):
        diff = np.abs(g.astype(np.int32) - e.astype(np.int32))
        if diff.max() > worst:
            worst = int(diff.max())
        if diff.max() > tolerance:
            frame = int(np.argmax(diff.max(axis=1)))
            print("buffer %d frame %d: got %r, reference %r" % (index, frame, g[frame], e[frame]))
            return False
    print("capture matches the reference: %d buffers, largest difference %d" % (len(got), worst))
    return True


def read_wave_capture(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            samples = np.frombuffer(body[:len(body) // 8 * 8], dtype="<f4").reshape(-1, 2)
        pos += 8 + size + (size & 1)
    assert fmt is not None and fmt[1:3] == (2, 44100) and fmt[5] == 32, "capture format %r" % (fmt,)
    return samples.astype(np.float64) * 32768.0


def compare_wave(expected, path, tolerance):
    got = read_wave_capture(path)
    flat = np.concatenate(expected).astype(np.float64)
    sounding = np.nonzero(np.any(flat != 0, axis=1))[0]
    got_sounding = np.nonzero(np.any(got != 0, axis=1))[0]
    if len(got_sounding) == 0:
        print("the capture is silent")
        return False
    # Blocks up to the last one that sounds; the first sounding frame aligns the two.
    last_block = sounding[-1] // FRAME_COUNT
    position = got_sounding[0] - sounding[0]
    if position < 0:
        print("the capture starts %d frames early" % -position)
        return False
    gaps = 0
    gap_frames = 0
    worst = 0
    for index in range(last_block + 1):
        block = expected[index].astype(np.float64)
        in_gap = False
        while True:
            span = got[position:position + FRAME_COUNT]
            if len(span) < FRAME_COUNT:
                print("the capture ends inside block %d" % index)
                return False
            diff = np.abs(span - block).max()
            if diff <= tolerance:
                worst = max(worst, diff)
                position += FRAME_COUNT
                break
            # An underrun: the device played silence until the next buffer came.
            if np.any(got[position] != 0):
                frame = int(np.argmax(np.abs(span - block).max(axis=1)))
                print("block %d frame %d: got %r, reference %r" % (index, frame, span[frame], block[frame]))
                return False
            if not in_gap:
                gaps += 1
                in_gap = True
            gap_frames += 1
            position += 1
    print("wave capture matches the reference: %d blocks, largest difference %g, %d underruns (%d frames)"
          % (last_block + 1, worst, gaps, gap_frames))
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--capture")
    parser.add_argument("--wave")
    parser.add_argument("--no-change", action="store_true")
    args = parser.parse_args()

    scenario = read_scenario(args.scenario)
    mixer = Mixer(scenario, args.fixtures, not args.no_change)
    expected = mixer.run()
    tolerance = 2 if any(v.is_ogg for v in mixer.voices) else 1
    ok = compare_capture(expected, args.capture, tolerance) if args.capture else compare_wave(expected, args.wave, tolerance)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
