#!/usr/bin/python3
"""Random rig fixtures and numpy's evaluation of them, for the rig tests.

    /usr/bin/python3 rig_oracle.py OUTPUT_DIR

Writes, with a fixed seed:
  random.skeleton.txt      a 20-bone tree (protobuf text; the build encodes it with protoc)
  random.animationset.txt  two animations over a shuffled bone list with one unknown id
  random.meshset.txt       a skin of a 4-influence mesh over a shuffled bone list, and a rigid one
  rig_reference.h          what numpy computes from the same single-precision values: the bind
                           pose, a cross-fade, the skinned vertices of a random pose (both world
                           compositions, both vertex formats) and the IK cases of the tests

Everything is computed in double precision by textbook constructions of its own: rotations as
matrices from the quaternion formula, inverses by numpy.linalg.inv, slerp as a (a^-1 b)^t along
the shorter arc, skinning as a weighted sum of matrix products. Quaternions compare up to sign. Tables are `static const double`; a transform is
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


# Skinned vertices ---------------------------------------------------------------------------------

INFLUENCE_COUNT = BONE_COUNT + 4


def make_mesh_set(bones):
    """A skinned mesh of 30 positions with 1 to 4 influences each (used ones first) over a
    shuffled bone list, and a rigid triangle."""
    bone_list = [b["id"] for b in bones]
    RNG.shuffle(bone_list)
    positions = f32(RNG.uniform(-3.0, 3.0, (30, 3)))
    weights, indices = [], []
    for i in range(30):
        used = 1 + i % 4
        w = np.zeros(4)
        w[:used] = RNG.uniform(0.1, 1.0, used)
        w /= w.sum()
        weights.append(f32(w))
        b = RNG.integers(0, INFLUENCE_COUNT, 4)
        indices.append([int(v) for v in b])
    normals = f32(RNG.normal(size=(12, 3)))
    texcoords = f32(RNG.uniform(0.0, 1.0, (20, 2)))
    vertex_count = 60
    skinned = {
        "positions": positions, "normals": normals, "texcoord0": texcoords,
        "position_indices": [int(v) for v in RNG.integers(0, 30, vertex_count)],
        "normals_indices": [int(v) for v in RNG.integers(0, 12, vertex_count)],
        "texcoord0_indices": [int(v) for v in RNG.integers(0, 20, vertex_count)],
        "weights": weights, "bone_indices": indices,
        "mesh_color": f32([1.0, 0.5, 0.25, 1.0]),
    }
    rigid = {
        "positions": f32(RNG.uniform(-1.0, 1.0, (3, 3))), "normals": None, "texcoord0": None,
        "position_indices": [0, 1, 2], "normals_indices": [], "texcoord0_indices": [],
        "weights": None, "bone_indices": None, "mesh_color": None,
    }
    return {"bone_list": bone_list, "meshes": [skinned, rigid], "slot_color": f32([0.5, 0.6, 0.7, 0.8])}


def mesh_set_text(mesh_set):
    out = ["slot_count: 2\nmax_bone_count: %d\n" % INFLUENCE_COUNT]
    out.append("mesh_entries {\n  id: 0\n")
    out.append("  mesh_slots {\n    id: 1\n    mesh_attachments: 0\n    active_index: 0\n")
    out.extend("    slot_color: %s\n" % text(v) for v in mesh_set["slot_color"])
    out.append("  }\n  mesh_slots {\n    id: 2\n    mesh_attachments: 1\n    active_index: 0\n  }\n}\n")
    for mesh in mesh_set["meshes"]:
        out.append("mesh_attachments {\n")
        for field in ("positions", "normals", "texcoord0", "weights", "mesh_color"):
            if mesh[field] is not None:
                out.extend("  %s: %s\n" % (field, text(v)) for v in np.asarray(mesh[field]).reshape(-1))
        for field in ("position_indices", "normals_indices", "texcoord0_indices", "bone_indices"):
            if mesh[field]:
                out.extend("  %s: %d\n" % (field, v) for v in np.asarray(mesh[field]).reshape(-1))
        out.append("}\n")
    out.extend("bone_list: %d\n" % v for v in mesh_set["bone_list"])
    return "".join(out)


def world_matrices(bones, pose, local_bone_scaling):
    if local_bone_scaling:
        world = []
        for i, b in enumerate(bones):
            world.append(pose[i] if i == 0 else compose(world[b["parent"]], pose[i], b["inherit_scale"]))
        return [w.matrix() for w in world]
    world = []
    for i, b in enumerate(bones):
        local = pose[i].matrix()
        if i == 0:
            world.append(local)
            continue
        parent = world[b["parent"]]
        if not b["inherit_scale"]:
            # The parent's scale divided out of the child's rotation and scale: row r of the
            # child's upper 3x3 over the length of the parent's column r.
            local = local.copy()
            for r in range(3):
                local[r, :3] /= np.linalg.norm(parent[:3, r])
        world.append(parent @ local)
    return world


def skin_vertices(bones, bind_world, mesh_set, pose, local_bone_scaling, model, normal_matrix, color):
    world = world_matrices(bones, pose, local_bone_scaling)
    influences = [np.eye(4) for _ in range(INFLUENCE_COUNT)]
    for i, b in enumerate(bones):
        influences[mesh_set["bone_list"].index(b["id"])] = world[i] @ np.linalg.inv(bind_world[i].matrix())
    colour_rows, normal_rows = [], []
    for slot, mesh in enumerate(mesh_set["meshes"]):
        slot_color = mesh_set["slot_color"] if slot == 0 else np.ones(4)
        mesh_color = mesh["mesh_color"] if mesh["mesh_color"] is not None else np.ones(4)
        vertex_color = slot_color * mesh_color * color

        def skin(i, v):
            if mesh["bone_indices"] is None:
                return v
            total = np.zeros(4)
            for k in range(4):
                w = mesh["weights"][i][k]
                if w == 0.0:
                    break
                total += w * (influences[mesh["bone_indices"][i][k]] @ v)
            return total

        for v, pi in enumerate(mesh["position_indices"]):
            p = skin(pi, np.concatenate([mesh["positions"][pi], [1.0]]))
            p = (model @ np.concatenate([p[:3], [1.0]]))[:3]
            if mesh["texcoord0"] is None:
                uv = [0.0, 0.0]
            else:
                ti = mesh["texcoord0_indices"][v] if mesh["texcoord0_indices"] else pi
                uv = list(mesh["texcoord0"][ti])
            if mesh["normals_indices"]:
                n = skin(pi, np.concatenate([mesh["normals"][mesh["normals_indices"][v]], [0.0]]))
                n = normal_matrix[:3, :3] @ n[:3]
            else:
                n = np.array([0.0, 0.0, 1.0])
            colour_rows.append(list(p) + uv + list(vertex_color))
            normal_rows.append(list(p) + uv + list(n))
    return colour_rows, normal_rows


def random_pose():
    return [Transform(f32(RNG.uniform(-1.0, 1.0, 3)), f32(random_unit_quat()), f32(RNG.uniform(0.6, 1.4, 3)))
            for _ in range(BONE_COUNT)]


# IK cases -----------------------------------------------------------------------------------------
# The skeleton of fixtures/ik.skeleton.txt: bone 0 the root, bone 1 a one-bone chain (constraint 0),
# bones 2 and 3 a two-bone chain (constraint 1), bone 4 the target, all chains directly under the
# root, so the root is the space the constraints solve in.

IK_FIELDS = ("two_bone", "root_x", "root_y", "root_angle", "root_scale", "bind_angle", "child_angle",
             "child_x", "child_y", "child_length", "target_x", "target_y", "mix", "positive",
             "record", "point_x", "point_y", "record_mix")
RECORD_NONE, RECORD_CALLBACK, RECORD_POSITION = 0, 1, 2


def ik_case(name, **fields):
    case = {"name": name, "two_bone": 0, "root_x": 0.0, "root_y": 0.0, "root_angle": 0.0, "root_scale": 1.0,
            "bind_angle": 0.0, "child_angle": 0.0, "child_x": 1.0, "child_y": 0.0, "child_length": 1.0,
            "target_x": 0.0, "target_y": 2.0, "mix": 1.0, "positive": 1, "record": RECORD_NONE,
            "point_x": 0.0, "point_y": 0.0, "record_mix": 0.0}
    case.update(fields)
    for k in IK_FIELDS[1:]:
        if k not in ("positive", "record", "two_bone"):
            case[k] = float(np.float32(case[k]))
    return case


IK_CASES = [
    ik_case("mix 0 changes nothing", bind_angle=0.3, mix=0.0),
    ik_case("one bone toward (0, 2) turns pi/2"),
    ik_case("one bone at mix 0.5 from 0 toward 90 degrees turns 45", mix=0.5),
    ik_case("one bone from a bind angle", bind_angle=-0.7, target_x=-1.0, target_y=1.0, mix=0.75),
    ik_case("one bone under a moved, turned and scaled root", root_x=1.0, root_y=-2.0, root_angle=0.6,
            root_scale=2.0, target_x=1.0, target_y=1.0),
    ik_case("two bones straight at reach 2: c = 1, identity", two_bone=1, target_x=2.0, target_y=0.0),
    ik_case("two bones beyond reach stay clamped straight", two_bone=1, target_x=3.0, target_y=0.5),
    ik_case("two bones bend toward a near target", two_bone=1, target_x=1.0, target_y=1.0),
    ik_case("positive false mirrors the bend", two_bone=1, target_x=1.0, target_y=1.0, positive=0),
    ik_case("two bones at mix 0.5", two_bone=1, target_x=0.5, target_y=1.2, mix=0.5),
    ik_case("a second bone of length 0 turns only the child", two_bone=1, child_length=0.0, bind_angle=0.2,
            child_angle=0.4, target_x=0.0, target_y=1.0),
    ik_case("non-zero bind angles pin the result to Z(a1 - a - pb)", two_bone=1, bind_angle=0.5,
            child_angle=-0.3, child_x=0.8, child_y=0.6, target_x=1.0, target_y=1.0),
    ik_case("a callback target with mix 1 is aimed at", record=RECORD_CALLBACK, point_x=-2.0, point_y=0.0,
            record_mix=1.0),
    ik_case("a callback target with mix 0.25 a quarter of the way", record=RECORD_CALLBACK, point_x=2.0,
            point_y=0.0, record_mix=0.25),
    ik_case("a callback target in the root's own space", two_bone=1, root_x=0.5, root_angle=-0.4,
            record=RECORD_CALLBACK, point_x=1.5, point_y=1.0, record_mix=1.0),
    ik_case("a position without a callback is aimed at by its mix", record=RECORD_POSITION, point_x=2.0,
            point_y=2.0, record_mix=0.5),
    ik_case("a root scaled to 0 skips the constraint", root_scale=0.0, bind_angle=0.3),
]


def z_quat(angle):
    return np.array([0.0, 0.0, np.sin(angle / 2.0), np.cos(angle / 2.0)])


def solve_ik_case(c):
    """The parent's and the child's rotation angles about z after the solve, in float64 from the
    same single-precision inputs; None for a rotation the solve leaves at its bind value."""
    parent_angle, child_angle = c["bind_angle"], c["child_angle"]
    if c["root_scale"] == 0.0:
        return parent_angle, child_angle
    root = Transform([c["root_x"], c["root_y"], 0.0], z_quat(c["root_angle"]), [c["root_scale"]] * 3)
    to_local = np.linalg.inv(root.matrix())
    # Inside the root's space the chain starts at the origin and the target is its local position.
    p = np.zeros(2)
    t = np.array([c["target_x"], c["target_y"]])
    if c["record"] != RECORD_NONE and c["record_mix"] != 0.0:
        q = (to_local @ np.array([c["point_x"], c["point_y"], 0.0, 1.0]))[:2]
        t = q if c["record_mix"] == 1.0 else t + (q - t) * c["record_mix"]
    m = c["mix"]
    if m == 0.0:
        return parent_angle, child_angle
    dx, dy = t - p
    aim = np.arctan2(dy, dx)
    if not c["two_bone"]:
        b = c["bind_angle"]
        return b + (aim - b) * m, child_angle
    pb, cb = c["bind_angle"], c["child_angle"]
    cx, cy = c["child_x"], c["child_y"]
    a = np.arctan2(cy, cx)
    l1 = np.hypot(cx, cy)
    l2 = c["child_length"]
    dd = 2.0 * l1 * l2
    if dd < 0.0001:
        return parent_angle, cb + (aim - pb - cb) * m
    cos2 = np.clip((dx * dx + dy * dy - l1 * l1 - l2 * l2) / dd, -1.0, 1.0)
    a2 = np.arccos(cos2)
    if not c["positive"]:
        a2 = -a2
    adj = cos2 * l2 + l1
    o = np.sin(a2) * l2
    a1 = np.arctan2(dy * adj - dx * o, dx * adj + dy * o)
    return (a1 - a - pb) * m, (a2 + a - cb) * m


def ik_table(cases):
    lines = ["// IK cases: the inputs, then the parent's and the child's angles about z after the solve.",
             "struct IKCase", "{", "    const char* m_Name;"]
    lines += ["    double m_%s;" % "".join(w.capitalize() for w in f.split("_")) for f in IK_FIELDS]
    lines += ["    double m_ExpectedParent;", "    double m_ExpectedChild;", "};",
              "static const IKCase IK_CASES[] = {"]
    for c in cases:
        parent, child = solve_ik_case(c)
        values = ", ".join("%.17g" % float(c[f]) for f in IK_FIELDS)
        lines.append('    {"%s", %s, %.17g, %.17g},' % (c["name"], values, parent, child))
    lines.append("};")
    return "\n".join(lines) + "\n"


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


    # Skinned vertices of a random pose, both world compositions, both formats.
    mesh_set = make_mesh_set(bones)
    pose = random_pose()
    model = Transform(f32(RNG.uniform(-2.0, 2.0, 3)), f32(random_unit_quat()), f32(RNG.uniform(0.5, 2.0, 3)))
    model_matrix = f32(model.matrix())
    normal_matrix = f32(np.linalg.inv(model_matrix).T)
    color = f32([0.9, 0.8, 0.7, 0.6])
    skinned = {}
    for local_bone_scaling in (False, True):
        skinned[local_bone_scaling] = skin_vertices(bones, world, mesh_set, pose, local_bone_scaling,
                                                    model_matrix, normal_matrix, color)
    with open(os.path.join(out_dir, "random.meshset.txt"), "w") as f:
        f.write(mesh_set_text(mesh_set))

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
    header.append(table("RANDOM_POSE", [p.values() for p in pose], "A random pose of the random skeleton."))
    header.append(table("RANDOM_MODEL", [list(model_matrix.T.reshape(-1))], "The model matrix, column by column."))
    header.append(table("RANDOM_NORMAL_MATRIX", [list(normal_matrix.T.reshape(-1))],
                        "The normal matrix (inverse transpose of the model matrix), column by column."))
    header.append(table("RANDOM_VERTEX_COLOR", [list(color)], "The colour argument."))
    for local_bone_scaling, suffix in ((False, "MATRIX"), (True, "TRANSFORM")):
        colour_rows, normal_rows = skinned[local_bone_scaling]
        header.append(table("RANDOM_COLOR_VERTICES_" + suffix, colour_rows,
                            "Colour-format vertices (position, uv, rgba), %s composition." % suffix.lower()))
        header.append(table("RANDOM_NORMAL_VERTICES_" + suffix, normal_rows,
                            "Normal-format vertices (position, uv, normal), %s composition." % suffix.lower()))
    header.append(ik_table(IK_CASES))
    with open(os.path.join(out_dir, "rig_reference.h"), "w") as f:
        f.write("\n".join(header))


if __name__ == "__main__":
    main()
