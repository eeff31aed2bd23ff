#!/usr/bin/python3
"""Random rig fixtures and numpy's evaluation of them, for the rig tests.

    /usr/bin/python3 rig_oracle.py OUTPUT_DIR

Writes, with a fixed seed:
  random.skeleton.txt      a 20-bone tree (protobuf text; the build encodes it with protoc)
  random.animationset.txt  two animations over a shuffled bone list with one unknown id
  rig_reference.h          what numpy computes from the same single-precision values

Everything is computed in double precision by textbook constructions of its own: rotations as
matrices from the quaternion formula, inverses by numpy.linalg.inv, slerp as a (a^-1 b)^t along
the shorter arc. Quaternions compare up to sign. Tables are `static const double`; a transform is
10 values (translation xyz, rotation xyzw, scale xyz), a matrix 16 values column by column.
"""

import os
import sys

import numpy as np

RNG = np.random.default_rng(0x5EED0036)

BONE_COUNT = 20
NONE = 0xFFFFFFFF


def f32(a):
    """Rounds to single precision, keeping double storage for the arithmetic that follows."""
    return np.asarray(a, dtype=np.float32).astype(np.float64)


def text(v):
    return "%.9g" % float(np.float32(v))


# Quaternions (x, y, z, w) -------------------------------------------------------------------------

def qmul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw * bx + ax * bw + ay * bz - az * by,
                     aw * by + ay * bw + az * bx - ax * bz,
                     aw * bz + az * bw + ax * by - ay * bx,
                     aw * bw - ax * bx - ay * by - az * bz])


def qconj(q):
    return np.array([-q[0], -q[1], -q[2], q[3]])


def qmatrix(q):
    """The rotation matrix of a unit quaternion."""
    x, y, z, w = q / np.linalg.norm(q)
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def qpow(q, t):
    """q^t for a unit quaternion, through its axis and angle."""
    q = q / np.linalg.norm(q)
    w = np.clip(q[3], -1.0, 1.0)
    half = np.arccos(w)
    s = np.sin(half)
    if s < 1e-12:
        return np.array([0.0, 0.0, 0.0, 1.0])
    axis = q[:3] / s
    return np.concatenate([axis * np.sin(half * t), [np.cos(half * t)]])


def slerp(t, a, b):
    """a (a^-1 b)^t along the shorter arc, unit length."""
    a = a / np.linalg.norm(a)
    b = b / np.linalg.norm(b)
    if np.dot(a, b) < 0.0:
        b = -b
    return qmul(a, qpow(qmul(qconj(a), b), t))


def random_unit_quat():
    q = RNG.normal(size=4)
    return q / np.linalg.norm(q)


def small_rotation(max_angle):
    axis = RNG.normal(size=3)
    axis /= np.linalg.norm(axis)
    angle = RNG.uniform(-max_angle, max_angle)
    return np.concatenate([axis * np.sin(angle / 2), [np.cos(angle / 2)]])


# Transforms ---------------------------------------------------------------------------------------

class Transform:
    def __init__(self, t, q, s):
        self.t = np.asarray(t, dtype=np.float64)
        self.q = np.asarray(q, dtype=np.float64)
        self.s = np.asarray(s, dtype=np.float64)

    def matrix(self):
        m = np.eye(4)
        m[:3, :3] = qmatrix(self.q) @ np.diag(self.s)
        m[:3, 3] = self.t
        return m

    def values(self):
        return list(self.t) + list(self.q) + list(self.s)


def compose(parent, local, inherit_scale):
    """The child's transform in the parent's space: the parent's scale always moves the child, and
    scales it only when it inherits scale."""
    t = parent.t + qmatrix(parent.q) @ (parent.s * local.t)
    q = qmul(parent.q, local.q)
    s = parent.s * local.s if inherit_scale else local.s
    return Transform(t, q, s)


# The random rig -----------------------------------------------------------------------------------

def make_skeleton():
    bones = []
    for i in range(BONE_COUNT):
        bones.append({
            "parent": 0xFFFF if i == 0 else int(RNG.integers(0, i)),
            "id": int(RNG.integers(1, 2**63)),
            "position": f32(RNG.uniform(-2.0, 2.0, 3)),
            "rotation": f32(random_unit_quat()),
            "scale": f32(RNG.uniform(0.5, 2.0, 3)),
            # About one bone in four keeps its own scale.
            "inherit_scale": i == 0 or bool(RNG.random() > 0.25),
            "length": f32(RNG.uniform(0.1, 2.0)),
        })
    # At least one bone below the root ignores its parent's scale.
    bones[5]["inherit_scale"] = False
    return bones


def bind_pose(bones):
    world = []
    for i, b in enumerate(bones):
        local = Transform(b["position"], b["rotation"], b["scale"])
        world.append(local if i == 0 else compose(world[b["parent"]], local, b["inherit_scale"]))
    return world


def make_animation(anim_id, duration, sample_rate, track_count):
    """Tracks for bone-list indices 0 .. track_count-1; channels left out at random."""
    duration = float(np.float32(duration))
    sample_rate = float(np.float32(sample_rate))
    samples = int(np.floor(np.float32(duration) * np.float32(sample_rate))) + 2
    tracks = []
    for j in range(track_count):
        track = {"bone_index": j}
        if RNG.random() < 0.8:
            start = RNG.uniform(-1.0, 1.0, 3)
            track["positions"] = f32(start + np.cumsum(RNG.uniform(-0.2, 0.2, (samples, 3)), axis=0))
        if RNG.random() < 0.8:
            q = random_unit_quat()
            rotations = []
            for _ in range(samples):
                q = qmul(q, small_rotation(0.5))
                rotations.append(q / np.linalg.norm(q))
            track["rotations"] = f32(rotations)
        if RNG.random() < 0.5:
            track["scale"] = f32(RNG.uniform(0.7, 1.3, (samples, 3)))
        tracks.append(track)
    return {"id": anim_id, "duration": duration, "sample_rate": sample_rate, "tracks": tracks}


def sample(animation, track, channel, t):
    """The channel's value at time t: linear between the two samples around it (slerp for
    rotations), or None when the track does not animate it."""
    values = track.get(channel)
    if values is None:
        return None
    x = np.float32(t) * np.float32(animation["sample_rate"])
    s = int(np.floor(x))
    f = float(x) - s
    a, b = values[s], values[s + 1]
    if channel == "rotations":
        return slerp(f, a, b)
    return a + (b - a) * f


def crossfade_pose(bones, bind_world_unused, bone_list, anims, times, weight, blending):
    """The pose after one update: anims[0] on the first player sampled (factor 1), anims[1] pulled
    in by weight while blending. Channels a player does not animate keep the identity values."""
    local = [Transform(np.zeros(3), np.array([0.0, 0.0, 0.0, 1.0]), np.ones(3)) for _ in bones]
    ids = [b["id"] for b in bones]
    players = [(anims[0], times[0], 1.0)]
    if blending:
        players.append((anims[1], times[1], weight))
    for animation, t, factor in players:
        for track in animation["tracks"]:
            bone_id = bone_list[track["bone_index"]]
            if bone_id not in ids:
                continue
            pose = local[ids.index(bone_id)]
            v = sample(animation, track, "positions", t)
            if v is not None:
                pose.t = pose.t + (v - pose.t) * factor
            q = sample(animation, track, "rotations", t)
            if q is not None:
                pose.q = slerp(factor, pose.q, q)
            v = sample(animation, track, "scale", t)
            if v is not None:
                pose.s = pose.s + (v - pose.s) * factor
    result = []
    for i, b in enumerate(bones):
        p = local[i]
        q = p.q / np.linalg.norm(p.q)
        result.append(Transform(b["position"] + p.t, qmul(b["rotation"], q), b["scale"] * p.s))
    return result


# Output -------------------------------------------------------------------------------------------

def skeleton_text(bones):
    out = []
    for b in bones:
        out.append("bones {\n  parent: %d\n  id: %d\n" % (b["parent"], b["id"]))
        out.append("  position { x: %s y: %s z: %s }\n" % tuple(text(v) for v in b["position"]))
        out.append("  rotation { x: %s y: %s z: %s w: %s }\n" % tuple(text(v) for v in b["rotation"]))
        out.append("  scale { x: %s y: %s z: %s }\n" % tuple(text(v) for v in b["scale"]))
        if not b["inherit_scale"]:
            out.append("  inherit_scale: false\n")
        out.append("  length: %s\n}\n" % text(b["length"]))
    return "".join(out)


def animation_set_text(anims, bone_list):
    out = []
    for a in anims:
        out.append("animations {\n  id: %d\n  duration: %s\n  sample_rate: %s\n"
                   % (a["id"], text(a["duration"]), text(a["sample_rate"])))
        for track in a["tracks"]:
            out.append("  tracks {\n    bone_index: %d\n" % track["bone_index"])
            for channel in ("positions", "rotations", "scale"):
                for v in np.asarray(track.get(channel, [])).reshape(-1):
                    out.append("    %s: %s\n" % (channel, text(v)))
            out.append("  }\n")
        out.append("}\n")
    for bone_id in bone_list:
        out.append("bone_list: %d\n" % bone_id)
    return "".join(out)


def table(name, rows, comment):
    rows = [list(r) for r in rows]
    lines = ["// %s" % comment, "static const double %s[%d][%d] = {" % (name, len(rows), len(rows[0]))]
    for r in rows:
        lines.append("    {%s}," % ", ".join("%.17g" % v for v in r))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)

    bones = make_skeleton()
    world = bind_pose(bones)

    # The bone list: every bone once, shuffled, and an id no bone has (its track animates nothing).
    unknown_id = 0x0BADB0BE
    bone_list = [b["id"] for b in bones]
    RNG.shuffle(bone_list)
    bone_list.insert(7, unknown_id)
    # Two bones are left without tracks: they stay at their bind transform.
    tracked = len(bone_list) - 2
    anim_a = make_animation(0xA1, 1.5, 8.0, tracked)
    anim_b = make_animation(0xB2, 0.8, 30.0, tracked)

    # The cross-fade the test drives: A looping from offset 0.3, then B looping from offset 0.1
    # with a blend of 1 s, then four updates of 0.25 s. B is current (first player sampled), A
    # pulls with weight 1 - w; the fourth update ends the fade and samples B alone.
    dt = np.float32(0.25)
    cursor_a = np.float32(np.float32(anim_a["duration"]) * np.float32(0.3))
    cursor_b = np.float32(np.float32(anim_b["duration"]) * np.float32(0.1))
    timer = np.float32(0.0)
    poses = []
    for _ in range(4):
        timer = np.float32(timer + dt)
        blending = timer < np.float32(1.0)
        cursor_a = np.float32(cursor_a + dt)
        if cursor_a >= np.float32(anim_a["duration"]):
            cursor_a = np.float32(cursor_a - np.float32(anim_a["duration"]))
        cursor_b = np.float32(cursor_b + dt)
        if cursor_b >= np.float32(anim_b["duration"]):
            cursor_b = np.float32(cursor_b - np.float32(anim_b["duration"]))
        w = float(timer)
        pose = crossfade_pose(bones, world, bone_list, [anim_b, anim_a], [cursor_b, cursor_a], 1.0 - w, blending)
        poses.append(pose)

    track_to_pose = []
    ids = [b["id"] for b in bones]
    for bone_id in bone_list:
        track_to_pose.append(ids.index(bone_id) if bone_id in ids else NONE)

    with open(os.path.join(out_dir, "random.skeleton.txt"), "w") as f:
        f.write(skeleton_text(bones))
    with open(os.path.join(out_dir, "random.animationset.txt"), "w") as f:
        f.write(animation_set_text([anim_a, anim_b], bone_list))

    header = ["// numpy's evaluation of the random rig fixtures, written by engine/rig/test/oracle/rig_oracle.py.",
              "// Do not edit.", "#pragma once", "#include <stdint.h>", ""]
    header.append("static const uint32_t RANDOM_BONE_COUNT = %d;" % BONE_COUNT)
    header.append("static const uint64_t RANDOM_ANIMATION_A = 0x%x;" % anim_a["id"])
    header.append("static const uint64_t RANDOM_ANIMATION_B = 0x%x;" % anim_b["id"])
    header.append("// Per bone: 1 when it inherits its parent's scale.")
    header.append("static const uint8_t RANDOM_INHERIT_SCALE[%d] = {%s};"
                  % (BONE_COUNT, ", ".join("1" if b["inherit_scale"] else "0" for b in bones)))
    header.append("// Per bone-list index, the skeleton bone (0xFFFFFFFF: no bone has that id).")
    header.append("static const uint32_t RANDOM_TRACK_TO_POSE[%d] = {%s};"
                  % (len(track_to_pose), ", ".join("0x%x" % v for v in track_to_pose)))
    header.append("")
    header.append(table("RANDOM_BIND_WORLD", [w.values() for w in world],
                        "Bind world transforms: translation, rotation, scale."))
    header.append(table("RANDOM_BIND_INVERSE", [list(np.linalg.inv(w.matrix()).T.reshape(-1)) for w in world],
                        "Inverse bind world matrices, column by column."))
    rows = [p.values() for pose in poses for p in pose]
    header.append(table("RANDOM_CROSSFADE_POSES", rows,
                        "Local poses after updates 1 to 4 of the cross-fade (bone-major within each update)."))
    with open(os.path.join(out_dir, "rig_reference.h"), "w") as f:
        f.write("\n".join(header))


if __name__ == "__main__":
    main()
