#!/usr/bin/python3
"""A model of the particle simulation in numpy single precision, written from the formulas of the
runtime: curve tables, the emitter random generator, seeds, emitter states, spawning (box and
circle shapes), ageing, sort keys, particle curves, the four modifiers and integration, with the
table-driven single-axis rotation, and the vertices of the box emitter in both layouts through a
ping-pong flipbook with every flip. Every operation is a float32 operation in the same order as the
runtime's, so shapes without trigonometry must agree to within a few ulp; the circle's cosine and
sine come from numpy instead of the C library.

The build runs it on the model fixture (protobuf text, parsed by Debian's python3-protobuf from
classes protoc generates for the schema) with a fixed clock, and writes the frames as a C++ header:

    /usr/bin/python3 particle_model.py <model.txt> <engine dir> <output header> [<protoc>]
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

F = np.float32

CLOCK = 0x9E3779B97F4A7C15
DT = F(1.0) / F(60.0)
FRAMES = 120
# Frames whose particles are written out whole (1-based).
SNAPSHOTS = (1, 10, 45, 60, 120)
# The instance's placement.
INSTANCE_POSITION = (F(2.0), F(1.0), F(0.5))
INSTANCE_ROTATION = (F(0.0), F(0.0), F(0.5), F(0.8660254))
INSTANCE_SCALE = F(1.5)

TWO_PI = F(6.2831855)
DEG = F(0.017453292)
COS_TABLE = [F(np.cos(2.0 * np.pi * k / 128.0)) for k in range(128)]

SLEEPING, PRESPAWN, SPAWNING, POSTSPAWN = 0, 1, 2, 3
EMITTER_KEYS = 15
PARTICLE_KEYS = 9
# What a particle curve that no entry sets samples as: the factors 1, rotation (key 5) and the
# stretches (keys 6 and 7) 0.
PARTICLE_NEUTRAL = [1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0]


def load_effect(text_path, engine_dir, protoc):
    with tempfile.TemporaryDirectory(prefix="particle_model_") as out:
        subprocess.check_call([protoc, "--proto_path=" + engine_dir, "--python_out=" + out,
                               os.path.join(engine_dir, "particle/proto/particle.proto"),
                               os.path.join(engine_dir, "qdf/proto/vmath.proto")])
        sys.path.insert(0, out)
        from google.protobuf import text_format
        from particle.proto import particle_pb2
        fx = particle_pb2.particle_fx()
        with open(text_path) as f:
            text_format.Parse(f.read(), fx)
        sys.path.remove(out)
        return fx


# Vectors and quaternions as tuples of float32 ------------------------------------------------------

def v_add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def v_sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def v_scale(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def v_div(a, s):
    return (a[0] / s, a[1] / s, a[2] / s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def length(a):
    return np.sqrt(dot(a, a))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def q_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by,
            aw * by + ay * bw + az * bx - ax * bz,
            aw * bz + az * bw + ax * by - ay * bx,
            aw * bw - ax * bx - ay * by - az * bz)


def rotate(q, v):
    u = (q[0], q[1], q[2])
    t = v_scale(cross(u, v), F(2.0))
    return v_add(v_add(v, v_scale(t, q[3])), cross(u, t))


def table_cos(x):
    units = float(x) * 10430.378350470453
    i = int(units) & 0xFFFF if -2147483648.0 < units < 2147483648.0 else 0
    j = i >> 9
    w = F(i & 511) * (F(1.0) / F(512.0))
    return (F(1.0) - w) * COS_TABLE[j] + w * COS_TABLE[(j + 1) & 127]


def quat_from_angle_z(angle):
    half = angle * F(0.5)
    return (F(0.0), F(0.0), table_cos(half - F(1.5707964)), table_cos(half))


# Random generator ----------------------------------------------------------------------------------

def step(x):
    return (x * 214013 + 2531011) & 0xFFFFFFFF


def advance(x, k):
    for _ in range(k):
        x = step(x)
    return x


def r01(x):
    return F((x >> 16) & 0x7FFF) * (F(1.0) / F(32767.0))


def rsigned(x):
    return F(2.0) * r01(x) - F(1.0)


def r01_open(x):
    return F(((x >> 16) & 0x7FFF) % 32767) * (F(1.0) / F(32767.0))


# Curves --------------------------------------------------------------------------------------------

def slope(p):
    return F(p.t_y) / F(p.t_x) if F(p.t_x) != F(0.0) else F(0.0)


def eval_spline(points, t):
    if len(points) == 1:
        p = points[0]
        return F(p.y) + (t - F(p.x)) * slope(p)
    i = len(points) - 2
    for k in range(len(points) - 1):
        if F(points[k].x) <= t < F(points[k + 1].x):
            i = k
            break
    p0, p1 = points[i], points[i + 1]
    w = F(p1.x) - F(p0.x)
    d = (t - F(p0.x)) / w if w != F(0.0) else F(0.0)
    d2 = d * d
    d3 = d2 * d
    return ((F(2.0) * d3 - F(3.0) * d2 + F(1.0)) * F(p0.y) + (F(3.0) * d2 - F(2.0) * d3) * F(p1.y) +
            (d3 - F(2.0) * d2 + d) * w * slope(p0) + (d3 - d2) * w * slope(p1))


class Curve:
    def __init__(self, points=(), spread=0.0, constant=0.0):
        self.segments = [(F(k) / F(64.0), F(constant), F(0.0)) for k in range(64)]
        self.spread = F(spread)
        if len(points) == 0:
            return
        step_ = F(1.0) / F(64.0)
        y0 = eval_spline(points, F(0.0))
        segs = []
        for k in range(64):
            x0 = F(k) * step_
            y1 = eval_spline(points, F(k + 1) * step_)
            segs.append((x0, y0, (y1 - y0) * F(64.0)))
            y0 = y1
        self.segments = segs

    def sample(self, t):
        units = t * F(64.0)
        k = 63
        if F(-1.0) < units < F(63.0):
            k = int(units)
        x, y, s = self.segments[k]
        return (t - x) * s + y


class EmitterPrototype:
    def __init__(self, em):
        self.properties = [Curve() for _ in range(EMITTER_KEYS)]
        for p in em.properties:
            self.properties[p.key] = Curve(p.points, p.spread)
        self.particle_properties = [Curve(constant=PARTICLE_NEUTRAL[k]) for k in range(PARTICLE_KEYS)]
        for p in em.particle_properties:
            self.particle_properties[p.key] = Curve(p.points)
        self.modifiers = []
        for m in em.modifiers:
            curves = [Curve(), Curve()]
            for p in m.properties:
                curves[p.key] = Curve(p.points, p.spread)
            self.modifiers.append(curves)
        bound = F(0.0)
        for x, y, s in self.properties[4].segments:
            top = y + s if s >= F(0.0) else y
            if top > bound:
                bound = top
        self.life_bound = bound


# Particles -----------------------------------------------------------------------------------------

class Particle:
    FIELDS = ("position", "source_rotation", "rotation", "velocity", "source_color", "color", "scale",
              "time_left", "max_life", "one_over_life", "spread_factor", "source_size",
              "source_stretch_x", "source_stretch_y", "stretch_x", "stretch_y", "source_angular_velocity")

    def floats(self):
        out = []
        for name in self.FIELDS:
            v = getattr(self, name)
            out.extend(v if isinstance(v, tuple) else (v,))
        for x in out:
            assert isinstance(x, np.float32), (x, type(x))
        return out


def point(p):
    return (F(p.x), F(p.y), F(p.z))


def quat(q):
    return (F(q.x), F(q.y), F(q.z), F(q.w))


class Emitter:
    def __init__(self, em, proto, seed):
        self.em = em
        self.proto = proto
        self.seed = seed
        self.initial_seed = seed
        self.duration = rsigned(advance(seed, 1)) * F(em.duration_spread) + F(em.duration)
        self.start_delay = rsigned(advance(seed, 2)) * F(em.start_delay_spread) + F(em.start_delay)
        spawn_spread = F(0.0)
        for p in em.properties:
            if p.key == 0:
                spawn_spread = F(p.spread)
        self.spawn_rate_spread = rsigned(advance(seed, 3)) * spawn_spread
        self.state = SLEEPING
        self.timer = F(0.0)
        self.accumulator = F(0.0)
        self.particles = []
        self.velocity = (F(0.0), F(0.0), F(0.0))
        self.last_position = None


class Instance:
    def __init__(self):
        self.position = INSTANCE_POSITION
        self.rotation = INSTANCE_ROTATION
        self.scale = INSTANCE_SCALE


def compose(inst, em):
    b = point(em.position)
    p = (b[0] * inst.scale, b[1] * inst.scale, b[2])
    return (v_add(inst.position, rotate(inst.rotation, p)), q_mul(inst.rotation, quat(em.rotation)),
            inst.scale * F(1.0))


def spawn(emitter, values, frame, inherited, dt):
    em = emitter.em
    p = Particle()

    def draw():
        emitter.seed = step(emitter.seed)
        return emitter.seed

    life = values[4]
    p.max_life = life
    p.one_over_life = F(1.0) / life
    p.time_left = life - dt
    p.spread_factor = rsigned(draw())
    translation, rotation_, scale = frame
    p.source_size = values[6] * scale
    p.source_color = (values[7], values[8], values[9], values[10])
    sx, sy, sz = values[1], values[2], values[3]
    if em.type == 2:  # box
        while True:
            c = rsigned(draw())
            b = rsigned(draw())
            a = rsigned(draw())
            if a * a + b * b + c * c != F(0.0):
                break
        local = (a * sx * F(0.5), b * sy * F(0.5), c * sz * F(0.5))
        direction = (F(0.0), F(1.0), F(0.0))
    elif em.type == 0:  # circle
        a = r01_open(draw())
        b = r01_open(draw())
        angle = a * TWO_PI
        r = np.sqrt(b) * sx * F(0.5)
        cs, sn = np.cos(angle), np.sin(angle)
        local = (cs * r, sn * r, F(0.0))
        direction = (cs, sn, F(0.0))
    else:
        raise ValueError("the model covers box and circle emitters")
    velocity = v_scale(direction, values[5])
    assert em.particle_orientation != 1
    orientation = (F(0.0), F(0.0), F(0.0), F(1.0))
    rotation = q_mul(rotation_, orientation)
    p.position = v_add(translation, rotate(rotation_, v_scale(local, scale)))
    spin = quat_from_angle_z(values[11] * DEG)
    p.source_rotation = spin if em.particle_orientation == 2 else q_mul(rotation, spin)
    p.rotation = p.source_rotation
    p.velocity = v_add(inherited, rotate(rotation_, v_scale(velocity, scale)))
    p.source_stretch_x = p.stretch_x = values[12]
    p.source_stretch_y = p.stretch_y = values[13]
    p.source_angular_velocity = values[14]
    p.color = (F(0.0),) * 4
    p.scale = (F(0.0),) * 3
    p.sort_key = 0
    emitter.particles.append(p)


def update_state(inst, emitter, dt):
    em = emitter.em
    if emitter.state == PRESPAWN and emitter.timer >= emitter.start_delay:
        emitter.state = SPAWNING
        emitter.timer -= emitter.start_delay
    emitter.timer = emitter.timer + dt
    if emitter.state != PRESPAWN and emitter.timer > emitter.duration:
        emitter.timer = emitter.duration
    if emitter.state == SPAWNING:
        loop = em.mode == 1
        if loop and emitter.timer >= emitter.duration:
            emitter.timer -= emitter.duration
        u = emitter.timer / emitter.duration if emitter.duration > F(0.0) else F(0.0)
        values = [c.sample(u) for c in emitter.proto.properties]
        rate = values[0] + emitter.spawn_rate_spread
        if not rate > F(0.0):
            rate = F(0.0)
        amount = rate * dt + emitter.accumulator
        free = em.max_particle_count - len(emitter.particles)
        count = int(amount)
        emitter.accumulator = amount - F(count)
        count = min(count, free)
        if em.space == 0:
            frame = compose(inst, em)
            inherited = v_scale(emitter.velocity, F(em.inherit_velocity))
        else:
            frame = (point(em.position), quat(em.rotation), F(1.0))
            inherited = (F(0.0), F(0.0), F(0.0))
        for _ in range(count):
            seed = emitter.seed
            drawn = []
            for k in range(EMITTER_KEYS):
                seed = step(seed)
                drawn.append(rsigned(seed) * emitter.proto.properties[k].spread + values[k])
            emitter.seed = seed
            spawn(emitter, drawn, frame, inherited, dt)
        if not loop and emitter.timer >= emitter.duration:
            emitter.state = POSTSPAWN
    if emitter.state == POSTSPAWN and not emitter.particles:
        emitter.state = SLEEPING


def sort_particles(emitter):
    bound = emitter.proto.life_bound
    c = F(1.0) / bound if bound > F(0.0) else F(0.0)
    for j, p in enumerate(emitter.particles):
        share = (F(1.0) - c * p.time_left) * F(65535.0)
        k = 65535 if share >= F(65535.0) else (int(share) if share > F(0.0) else 0)
        p.sort_key = ((k << 16) if c > F(0.0) else 0) | (j & 0xFFFF)
    emitter.particles.sort(key=lambda p: p.sort_key)


def clamp01(x):
    return (x if x < F(1.0) else F(1.0)) if x > F(0.0) else F(0.0)


def simulate(inst, emitter, dt):
    em = emitter.em
    curves = emitter.proto.particle_properties
    for p in emitter.particles:
        age = F(1.0) - p.time_left * p.one_over_life if p.max_life > F(0.0) else F(0.0)
        s = curves[0].sample(age)
        p.scale = (s, s, s)
        p.color = tuple(clamp01(p.source_color[i] * curves[1 + i].sample(age)) for i in range(4))
        p.stretch_x = curves[6].sample(age) + p.source_stretch_x
        p.stretch_y = curves[7].sample(age) + p.source_stretch_y
        if em.particle_orientation == 3:
            turn = curves[8].sample(age) * p.source_angular_velocity * DEG * dt
            p.rotation = q_mul(p.rotation, (F(0.0), F(0.0), np.sin(turn / F(2.0)), np.cos(turn / F(2.0))))
            continue
        angle = curves[5].sample(age) * DEG
        p.rotation = q_mul(p.source_rotation, quat_from_angle_z(angle))
        if em.particle_orientation == 2:
            if dot(p.velocity, p.velocity) > F(0.0001):
                n = v_div(p.velocity, length(p.velocity))
                k = n[1] + F(1.0)
                q = (F(0.0), F(0.0), F(1.0), F(0.0))
                if abs(k) > F(0.0001):
                    root = np.sqrt(F(2.0) * k)
                    q = (n[2] / root, F(0.0), -n[0] / root, root / F(2.0))
                p.rotation = q_mul(p.rotation, q)

    world = em.space == 0
    h = inst.scale if world else F(1.0)
    emitter_time = emitter.timer / F(em.duration) if F(em.duration) > F(0.0) else F(0.0)
    er = quat(em.rotation)
    ep = point(em.position)
    for m, (mag_curve, dist_curve) in zip(em.modifiers, emitter.proto.modifiers):
        base = mag_curve.sample(emitter_time)
        spread = mag_curve.spread
        fr = q_mul(er, quat(m.rotation))
        centre = v_add(ep, rotate(er, point(m.position)))
        if world:
            c = (centre[0] * inst.scale, centre[1] * inst.scale, centre[2])
            centre = v_add(inst.position, rotate(inst.rotation, c))
        if m.type == 0:
            d = rotate(fr, (F(0.0), F(1.0), F(0.0)))
            for p in emitter.particles:
                mag = base + spread * p.spread_factor
                p.velocity = v_add(p.velocity, v_scale(v_scale(v_scale(d, mag), dt), h))
        elif m.type == 1:
            d = rotate(fr, (F(1.0), F(0.0), F(0.0)))
            for p in emitter.particles:
                mag = base + spread * p.spread_factor
                f = mag * dt
                if not f < F(1.0):
                    f = F(1.0)
                if m.use_direction != 0:
                    p.velocity = v_sub(p.velocity, v_scale(v_scale(d, dot(p.velocity, d)), f))
                else:
                    p.velocity = v_sub(p.velocity, v_scale(p.velocity, f))
        elif m.type == 2:
            rng = dist_curve.segments[0][1] * h
            for p in emitter.particles:
                mag = base + spread * p.spread_factor
                e = v_sub(p.position, centre)
                e2 = dot(e, e)
                strength = mag if rng * rng - e2 >= F(0.0) else F(0.0)
                if e2 == F(0.0):
                    e = rotate(p.rotation, (F(0.0), F(1.0), F(0.0)))
                p.velocity = v_add(p.velocity, v_scale(v_scale(v_scale(v_div(e, length(e)), strength), h), dt))
        elif m.type == 3:
            axis = rotate(fr, (F(0.0), F(0.0), F(1.0)))
            fallback = rotate(fr, (F(-1.0), F(0.0), F(0.0)))
            rng = dist_curve.segments[0][1] * h
            for p in emitter.particles:
                mag = base + spread * p.spread_factor
                e = v_sub(p.position, centre)
                off = v_sub(e, v_scale(axis, dot(axis, e)))
                t = cross(axis, off)
                if dot(t, t) == F(0.0):
                    t = fallback
                strength = mag if rng * rng - dot(off, off) >= F(0.0) else F(0.0)
                p.velocity = v_add(p.velocity, v_scale(v_scale(v_scale(v_div(t, length(t)), strength), h), dt))

    for p in emitter.particles:
        p.position = v_add(p.position, v_scale(p.velocity, dt))
        sx = p.scale[0] * (F(1.0) + p.stretch_x)
        if em.stretch_with_velocity:
            sy = p.scale[1] * (F(1.0) + p.stretch_y * length(p.velocity) * F(0.008333334))
        else:
            sy = p.scale[1] * (F(1.0) + p.stretch_y)
        p.scale = (sx, sy, p.scale[2])


def update_velocity(inst, emitter, dt):
    local = point(emitter.em.position)
    position = v_add(inst.position, rotate(inst.rotation, v_scale(local, inst.scale)))
    if emitter.last_position is None:
        pass
    elif dt > F(0.0):
        emitter.velocity = v_div(v_sub(position, emitter.last_position), dt)
    emitter.last_position = position


def update_emitter(inst, emitter, dt):
    if emitter.state == SLEEPING:
        return
    survivors = []
    j = 0
    ps = emitter.particles
    while j < len(ps):
        ps[j].time_left = ps[j].time_left - dt
        if ps[j].time_left < F(0.0):
            ps[j] = ps[-1]
            ps.pop()
        else:
            j += 1
    update_state(inst, emitter, dt)
    sort_particles(emitter)
    simulate(inst, emitter, dt)


# The flipbook the tests' fetch callback hands out: frames 1 to 4 of a five-frame tile source,
# ping-pong at 12 frames a second, 64 x 32 tiles, flipped by frame number (frame % 4 picks none,
# horizontal, vertical, both).
ANIMATION = dict(playback=5, tile_width=64, tile_height=32, start=1, end=5, fps=12)
TEX_COORDS = [F(0.05 * k + 0.01 * c + 0.001 * i) for k in range(5) for c in range(4) for i in range(2)]
TEX_DIMS = [F(v) for k in range(5) for v in (16 + 4 * k, 40 - 2 * k)]
TINT = (F(0.5), F(1.0), F(0.75), F(0.9))
CORNERS = ((0, 1, 2, 2, 3, 0), (3, 2, 1, 1, 0, 3), (1, 0, 3, 3, 2, 1), (2, 3, 0, 0, 1, 2))
POSITIONS = (0, 1, 3, 3, 2, 0)


def flips(frame):
    return frame % 4 & 1, frame % 4 >> 1


def vertices(emitter, frame_number, dt, fmt):
    """The vertex stream of one emitter in world space (the particle space is the identity)."""
    a = ANIMATION
    frames = a["end"] - a["start"] if a["end"] > a["start"] else 0
    playback = a["playback"]
    animated = playback != 0 and frames >= 2
    once = playback in (1, 2, 6)
    backward = playback in (2, 4)
    cycle = frames
    if playback in (5, 6):
        cycle = 2 * frames - 2 or 1
    rate = F(a["fps"]) / F(cycle) if cycle else F(0.0)
    assert emitter.em.space == 0 and emitter.em.size_mode == 0
    t_pos, t_rot, t_scale = (F(0.0), F(0.0), F(0.0)), (F(0.0), F(0.0), F(0.0), F(1.0)), F(1.0)
    wf, hf = F(0.5), F(0.5)
    if a["tile_height"] < a["tile_width"]:
        hf = F(0.5) * F(a["tile_height"]) / F(a["tile_width"])
    elif a["tile_height"] != 0:
        wf = F(0.5) * F(a["tile_width"]) / F(a["tile_height"])
    hflip, vflip = flips(frame_number)
    corners = CORNERS[hflip + 2 * vflip]
    half_dt = dt * F(0.5)
    out = []
    for p in emitter.particles:
        frame = 0
        if animated:
            k = p.one_over_life if once else rate
            t = ((p.max_life - p.time_left) - half_dt) * k * F(cycle)
            units = int(t) & 0xFFFFFFFF if F(-2147483648.0) < t < F(2147483648.0) else 0
            frame = units % cycle
            if frame >= frames:
                frame = 2 * frames - frame - 2
            if backward:
                frame = cycle - frame - 1
        tile = a["start"] + frame
        sx = p.scale[0] * p.source_size
        sy = p.scale[1] * p.source_size
        rot = q_mul(t_rot, p.rotation)
        centre = v_add(t_pos, rotate(t_rot, v_scale(p.position, t_scale)))
        va = rotate(rot, (sx * t_scale * wf, F(0.0), F(0.0)))
        vb = rotate(rot, (F(0.0), sy * t_scale * hf, F(0.0)))
        c = (v_sub(v_sub(centre, va), vb), v_add(v_sub(centre, va), vb), v_sub(v_add(centre, va), vb),
             v_add(v_add(centre, va), vb))
        color = tuple(TINT[i] * p.color[i] for i in range(4))
        for v in range(6):
            pos = c[POSITIONS[v]]
            uv = (TEX_COORDS[8 * tile + 2 * corners[v]], TEX_COORDS[8 * tile + 2 * corners[v] + 1])
            out.extend(pos + (color + uv if fmt == 0 else uv + color))
    for x in out:
        assert isinstance(x, np.float32), (x, type(x))
    return out


def literal(x):
    x = float(x)
    if not np.isfinite(x):
        raise ValueError("the model produced a value that is not finite")
    s = "%.9g" % x
    if "." not in s and "e" not in s:
        s += ".0"
    return s + "f"


def main():
    fx = load_effect(sys.argv[1], sys.argv[2], sys.argv[4] if len(sys.argv) > 4 else "protoc")
    inst = Instance()
    counter = 0
    emitters = []
    low = CLOCK & 0xFFFFFFFF
    for i, em in enumerate(fx.emitters):
        seed = (i + counter + low) & 0xFFFFFFFF
        counter += 1
        emitters.append(Emitter(em, EmitterPrototype(em), seed))
    for e in emitters:
        e.state = PRESPAWN

    frames = []
    snapshots = []
    streams = []
    for frame in range(1, FRAMES + 1):
        for e in emitters:
            update_velocity(inst, e, DT)
            update_emitter(inst, e, DT)
        frames.append([(len(e.particles), e.seed, e.state) for e in emitters])
        if frame in SNAPSHOTS:
            for index, e in enumerate(emitters):
                for p in e.particles:
                    snapshots.append((frame, index, p.sort_key, p.floats()))
            for fmt in (0, 1):
                streams.append((frame, fmt, vertices(emitters[0], frame, DT, fmt)))

    columns = len(snapshots[0][3])
    out = []
    out.append("// Generated by engine/particle/scripts/particle_model.py from the model fixture. Do not edit.")
    out.append("#include <stdint.h>")
    out.append("static const uint64_t MODEL_CLOCK = 0x%xull;" % CLOCK)
    out.append("static const uint32_t MODEL_FRAMES = %d;" % FRAMES)
    out.append("static const uint32_t MODEL_EMITTERS = %d;" % len(emitters))
    out.append("static const float MODEL_INSTANCE_POSITION[3] = {%s};" % ", ".join(literal(v) for v in INSTANCE_POSITION))
    out.append("static const float MODEL_INSTANCE_ROTATION[4] = {%s};" % ", ".join(literal(v) for v in INSTANCE_ROTATION))
    out.append("static const float MODEL_INSTANCE_SCALE = %s;" % literal(INSTANCE_SCALE))
    out.append("// Per frame and emitter: live particles, random state, emitter state.")
    out.append("static const uint32_t MODEL_STEPS[%d][%d][3] = {" % (FRAMES, len(emitters)))
    for f in frames:
        out.append("    {%s}," % ", ".join("{%d, %du, %d}" % e for e in f))
    out.append("};")
    out.append("// Particles of the snapshot frames in array order: frame, emitter, sort key, then the")
    out.append("// particle's float fields in record order.")
    out.append("struct ModelParticle { uint32_t m_Frame; uint32_t m_Emitter; uint32_t m_SortKey; float m_Values[%d]; };" % columns)
    out.append("static const ModelParticle MODEL_PARTICLES[] = {")
    for frame, index, key, values in snapshots:
        out.append("    {%d, %d, %du, {%s}}," % (frame, index, key, ", ".join(literal(v) for v in values)))
    out.append("};")
    out.append("// The flipbook of the fetch callback (frame %% 4 gives the flips: bit 0 horizontal, bit 1")
    out.append("// vertical) and the tint of the vertex streams.")
    out.append("static const uint32_t MODEL_PLAYBACK = %d, MODEL_TILE_WIDTH = %d, MODEL_TILE_HEIGHT = %d;" %
               (ANIMATION["playback"], ANIMATION["tile_width"], ANIMATION["tile_height"]))
    out.append("static const uint32_t MODEL_START_TILE = %d, MODEL_END_TILE = %d, MODEL_FPS = %d;" %
               (ANIMATION["start"], ANIMATION["end"], ANIMATION["fps"]))
    out.append("static float MODEL_TEX_COORDS[%d] = {%s};" % (len(TEX_COORDS), ", ".join(literal(v) for v in TEX_COORDS)))
    out.append("static float MODEL_TEX_DIMS[%d] = {%s};" % (len(TEX_DIMS), ", ".join(literal(v) for v in TEX_DIMS)))
    out.append("static const float MODEL_TINT[4] = {%s};" % ", ".join(literal(v) for v in TINT))
    out.append("// The box emitter's vertices at the snapshot frames: nine floats a vertex in the layout of the")
    out.append("// format, from m_First in MODEL_VERTEX_FLOATS.")
    out.append("struct ModelStream { uint32_t m_Frame; uint32_t m_Format; uint32_t m_First; uint32_t m_Count; };")
    out.append("static const ModelStream MODEL_STREAMS[] = {")
    first = 0
    for frame, fmt, values in streams:
        out.append("    {%d, %d, %d, %d}," % (frame, fmt, first, len(values)))
        first += len(values)
    out.append("};")
    out.append("static const float MODEL_VERTEX_FLOATS[] = {")
    for frame, fmt, values in streams:
        for i in range(0, len(values), 9):
            out.append("    %s," % ", ".join(literal(v) for v in values[i:i + 9]))
    out.append("};")
    with open(sys.argv[3], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
