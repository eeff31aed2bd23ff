#!/usr/bin/python3
"""A numpy model of GUI scene transforms and property animation, written as a C++ header of cases
and their expected results.

    /usr/bin/python3 gui_model.py <engine dir> <output header>

Transforms: random node trees under each adjust reference, scene and window size. The model builds
each node's local transform from its own rules (Euler angles as Ry * Rz * Rx, the adapted position
and scale, the parent's adaptation divided out in parent mode), multiplies down the parent chain,
and applies pivot and size for the three flag sets the engine uses (0, 6 and 7). It also converts
screen points back to node positions and picks points against node rectangles (points closer than
1e-3 to an edge in node units are left out: either answer is right there).

Animation: random scenarios of animations issued on node property components, with cancellations
and disabled subtrees, stepped frame by frame through both update passes in float32, giving the
animated values after each frame and every completion callback in the order it happens.
"""

import os
import sys

import numpy as np

F = np.float32

ADJUST_REFERENCE_ROOT, ADJUST_REFERENCE_PARENT, ADJUST_REFERENCE_DISABLED = 0, 1, 2
ADJUST_FIT, ADJUST_ZOOM, ADJUST_STRETCH = 0, 1, 2
NODE_TYPE_BOX, NODE_TYPE_TEXT = 0, 1


# Transforms -----------------------------------------------------------------------------------------

def axis_scale(physical, authored):
    return physical / authored if authored != 0 else 1.0


def adjust_scale(mode, rx, ry):
    if mode == ADJUST_FIT:
        s = min(rx, ry)
        return s, s
    if mode == ADJUST_ZOOM:
        s = max(rx, ry)
        return s, s
    return rx, ry


def rotation_matrix(degrees):
    x, y, z = np.radians(np.asarray(degrees, dtype=np.float64))
    rx = np.array([[1, 0, 0], [0, np.cos(x), -np.sin(x)], [0, np.sin(x), np.cos(x)]])
    ry = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    rz = np.array([[np.cos(z), -np.sin(z), 0], [np.sin(z), np.cos(z), 0], [0, 0, 1]])
    return ry @ rz @ rx


PIVOT_OFFSETS = [(-0.5, -0.5), (-0.5, -1.0), (-1.0, -1.0), (-1.0, -0.5), (-1.0, 0.0), (-0.5, 0.0),
                 (0.0, 0.0), (0.0, -0.5), (0.0, -1.0)]


class TransformScene:
    def __init__(self, rng, adjust_reference, scene_size, physical_size, project_size, count):
        self.adjust_reference = adjust_reference
        self.scene_w, self.scene_h = scene_size
        self.phys_w, self.phys_h = physical_size
        self.proj_w, self.proj_h = project_size
        self.nodes = []
        for i in range(count):
            parent = -1 if i == 0 or rng.random() < 0.3 else int(rng.integers(0, i))
            rotation = [0.0, 0.0, 0.0]
            if rng.random() < 0.7:
                rotation[2] = float(rng.uniform(-180, 180))
            if rng.random() < 0.3:
                rotation[0] = float(rng.uniform(-60, 60))
                rotation[1] = float(rng.uniform(-60, 60))
            node = {
                "parent": parent,
                "type": NODE_TYPE_TEXT if rng.random() < 0.25 else NODE_TYPE_BOX,
                "position": [float(rng.uniform(-400, 400)), float(rng.uniform(-300, 300)),
                             float(rng.uniform(-5, 5))],
                "rotation": rotation,
                "scale": [float(rng.uniform(0.5, 2.0)), float(rng.uniform(0.5, 2.0)), float(rng.uniform(0.5, 2.0))],
                "size": [float(rng.uniform(10, 200)), float(rng.uniform(10, 200)), 0.0],
                "pivot": int(rng.integers(0, 9)),
                "adjust_mode": int(rng.integers(0, 3)),
                "x_anchor": int(rng.integers(0, 3)),
                "y_anchor": int(rng.integers(0, 3)),
            }
            for key in ("position", "rotation", "scale", "size"):
                node[key] = [float(F(v)) for v in node[key]]
            self.nodes.append(node)
        self.locals = {}
        self.adjust = {}

    def reference_scale(self, i):
        node = self.nodes[i]
        if node["parent"] < 0 or self.adjust_reference == ADJUST_REFERENCE_ROOT:
            return axis_scale(self.phys_w, self.scene_w), axis_scale(self.phys_h, self.scene_h)
        return self.adjust[node["parent"]]

    def local(self, i):
        if i in self.locals:
            return self.locals[i]
        node = self.nodes[i]
        if node["parent"] >= 0:
            self.local(node["parent"])
        x, y, z = node["position"]
        ax, ay = 1.0, 1.0
        has_parent = node["parent"] >= 0
        if self.adjust_reference != ADJUST_REFERENCE_DISABLED and not (
                has_parent and self.adjust_reference == ADJUST_REFERENCE_ROOT):
            rx, ry = self.reference_scale(i)
            sx, sy = adjust_scale(node["adjust_mode"], rx, ry)
            ox = oy = 0.0
            if not has_parent:
                ox = (self.phys_w - self.scene_w * sx) * 0.5
                oy = (self.phys_h - self.scene_h * sy) * 0.5
            x = x * rx if node["x_anchor"] in (1, 2) else x * sx + ox
            y = y * ry if node["y_anchor"] in (1, 2) else y * sy + oy
            ax, ay = sx, sy
        self.adjust[i] = (ax, ay)
        m = np.identity(4)
        m[:3, :3] = rotation_matrix(node["rotation"]) @ np.diag(
            [node["scale"][0] * ax, node["scale"][1] * ay, node["scale"][2]])
        m[:3, 3] = [x, y, z]
        if self.adjust_reference == ADJUST_REFERENCE_PARENT and has_parent:
            px, py = self.adjust[node["parent"]]
            m = np.diag([1.0 / px, 1.0 / py, 1.0, 1.0]) @ m
        self.locals[i] = m
        return m

    def parent_transform(self, i):
        node = self.nodes[i]
        m = self.local(i)
        if node["parent"] >= 0:
            m = self.parent_transform(node["parent"]) @ m
        return m

    def transform(self, i, flags):
        node = self.nodes[i]
        m = self.local(i).copy()
        w, h = (node["size"][0], node["size"][1]) if flags & 2 else (1.0, 1.0)
        if flags & 4:
            px, py = PIVOT_OFFSETS[node["pivot"]]
            m[:, 3] += m[:, 0] * (px * w) + m[:, 1] * (py * h)
        text_unscaled = node["type"] == NODE_TYPE_TEXT and not flags & 1
        if flags & 2 and not text_unscaled:
            m[:, 0] *= w
            m[:, 1] *= h
        if node["parent"] >= 0:
            m = self.parent_transform(node["parent"]) @ m
        return m

    def screen_to_local(self, i, point):
        node = self.nodes[i]
        mode = node["adjust_mode"]
        if node["parent"] < 0:
            rx, ry = axis_scale(self.phys_w, self.scene_w), axis_scale(self.phys_h, self.scene_h)
            sx, sy = adjust_scale(mode, rx, ry)
            ox = (self.phys_w - sx * self.scene_w) * 0.5
            oy = (self.phys_h - sy * self.scene_h) * 0.5
            t = np.zeros(3)
        else:
            self.local(node["parent"])
            rx, ry = self.adjust[node["parent"]]
            sx, sy = adjust_scale(mode, rx, ry)
            ox = oy = 0.0
            t = self.parent_transform(node["parent"])[:3, 3]
        x = (point[0] - t[0]) / rx if node["x_anchor"] in (1, 2) else (point[0] - t[0] - ox) / sx
        y = (point[1] - t[1]) / ry if node["y_anchor"] in (1, 2) else (point[1] - t[1] - oy) / sy
        return [x, y, point[2] - t[2]]

    def pick_coordinates(self, i, x, y):
        """Node-unit coordinates of a pick at (x, y) in project coordinates, or None for a miss."""
        px = x * self.phys_w / self.proj_w if self.proj_w else x
        py = y * self.phys_h / self.proj_h if self.proj_h else y
        m = self.transform(i, 7).copy()
        m[2, 2] = 1.0
        inverse = np.linalg.inv(m)
        q = inverse @ np.array([px, py, 0.0, 1.0])
        if abs(q[2]) > 0.0001:
            axis = inverse[:, 2]
            if abs(axis[2]) < 0.0001:
                return None
            q = q - axis * (q[2] / axis[2])
        return q[0], q[1]


def transform_cases(rng):
    configs = [
        (ADJUST_REFERENCE_ROOT, (960, 640), (1920, 1080), (960, 640)),
        (ADJUST_REFERENCE_PARENT, (960, 640), (1920, 1080), (960, 640)),
        (ADJUST_REFERENCE_DISABLED, (960, 640), (1280, 720), (960, 640)),
        (ADJUST_REFERENCE_PARENT, (640, 960), (1080, 1920), (640, 960)),
        (ADJUST_REFERENCE_ROOT, (1280, 720), (800, 600), (1280, 720)),
        (ADJUST_REFERENCE_PARENT, (1024, 768), (2048, 1000), (1024, 768)),
        # A scene without a height: that axis keeps scale 1.
        (ADJUST_REFERENCE_PARENT, (800, 0), (1600, 900), (800, 600)),
    ]
    scenes = []
    for adjust_reference, scene_size, physical_size, project_size in configs:
        scene = TransformScene(rng, adjust_reference, scene_size, physical_size, project_size, 24)
        scene.picks = []
        for i, node in enumerate(scene.nodes):
            node["m0"] = scene.transform(i, 0)
            node["m6"] = scene.transform(i, 6)
            node["m7"] = scene.transform(i, 7)
            screen = [float(F(v)) for v in (rng.uniform(0, scene.phys_w), rng.uniform(0, scene.phys_h),
                                            rng.uniform(-5, 5))]
            node["screen_point"] = screen
            node["local_point"] = scene.screen_to_local(i, screen)
            # The rectangle's centre and points around it, in project coordinates.
            centre = node["m7"] @ np.array([0.5, 0.5, 0.0, 1.0])
            points = [(centre[0], centre[1])]
            for _ in range(5):
                points.append((centre[0] + rng.uniform(-150, 150), centre[1] + rng.uniform(-150, 150)))
            for sx, sy in points:
                x = float(F(sx * scene.proj_w / scene.phys_w if scene.proj_w else sx))
                y = float(F(sy * scene.proj_h / scene.phys_h if scene.proj_h else sy))
                q = scene.pick_coordinates(i, x, y)
                if q is None:
                    hit = 0
                else:
                    u, v = q
                    near = min(abs(u), abs(u - 1), abs(v), abs(v - 1)) < 1e-3
                    if near:
                        continue
                    hit = 1 if 0 <= u <= 1 and 0 <= v <= 1 else 0
                scene.picks.append((i, x, y, hit))
        scenes.append(scene)
    return scenes


# Animation ------------------------------------------------------------------------------------------

def easing_rows(engine_dir):
    sys.path.insert(0, os.path.join(engine_dir, "qvlib", "scripts"))
    import gen_easing_table
    return [np.array(gen_easing_table.row_values(f), dtype=F) for _, f in gen_easing_table.curves()]


def easing_value(rows, curve, t):
    """qvEasing::GetValue in float32, as the engine interpolates its 64 samples."""
    samples = rows[curve]
    n = 64
    t = F(t)
    if not t > F(0):
        t = F(0)
    if t >= F(1):
        return samples[n - 1]
    m = F(n - 1)
    i = int(t * m)
    f = (t - (F(1) / m) * F(i)) * m
    nxt = min(i + 1, n - 1)
    return (F(1) - f) * samples[i] + f * samples[nxt]


PROPERTY_NAMES = ["position", "rotation", "scale", "color", "size"]
TARGETS = [(0, 0), (0, 1), (1, 2), (2, 0), (3, 3), (4, 0)]  # (property, component)
LOOPING = (3, 4, 5)


class Animation:
    pass


class AnimationModel:
    """The scene's sorted animation array and both update passes, in float32."""

    def __init__(self, rows, parents, capacity):
        self.rows = rows
        self.parents = parents
        self.capacity = capacity
        self.enabled = [True] * len(parents)
        self.values = {}
        self.animations = []  # sorted by (node, property, component), the target's address order
        self.events = []
        self.frame = 0

    def value(self, key):
        if key not in self.values:
            node, prop, comp = key
            defaults = {0: [0, 0, 0, 1], 1: [0, 0, 0, 0], 2: [1, 1, 1, 0], 3: [1, 1, 1, 1], 4: [100, 50, 0, 0]}
            self.values[key] = F(defaults[prop][comp])
        return self.values[key]

    def finish(self, a, finished):
        if a.completed:
            return
        a.completed = True
        self.events.append((self.frame, a.id, 1 if finished else 0))

    def animate(self, request_id, key, to, easing, playback, duration, delay):
        existing = [a for a in self.animations if a.key == key]
        if existing and not existing[0].completed:
            self.finish(existing[0], False)
        if existing:
            a = existing[0]
        else:
            if len(self.animations) == self.capacity:
                self.events.append((self.frame, request_id, 0))
                return
            a = Animation()
            a.key = key
            self.animations.append(a)
            self.animations.sort(key=lambda x: x.key)
        a.id, a.key, a.to = request_id, key, F(to)
        a.delay = F(max(0.0, delay))
        a.elapsed = F(0)
        a.duration = F(max(0.0, duration))
        a.rate = F(1)
        a.easing, a.playback = easing, playback
        a.first, a.completed, a.cancelled = True, False, False
        a.origin = F(0)

    def cancel(self, key):
        for a in self.animations:
            if a.key == key:
                a.cancelled = True

    def node_enabled(self, node):
        while self.enabled[node] and self.parents[node] >= 0:
            node = self.parents[node]
        return self.enabled[node]

    def update(self, dt):
        dt = F(dt)
        for a in list(self.animations):
            looping = a.playback in LOOPING
            if a.elapsed > a.duration or a.cancelled or (
                    not looping and a.elapsed == a.duration and a.duration != F(0)):
                continue
            if not self.node_enabled(a.key[0]):
                continue
            if dt <= a.delay:
                a.delay = F(a.delay - dt)
                continue
            if a.first:
                a.origin = self.value(a.key)
                a.first = False
                e = F(-a.delay)
                a.delay = F(0)
            else:
                e = a.elapsed
            step = F(dt * a.rate)
            t = F(e + step)
            if F(F(t + F(step * F(0.5))) - a.duration) >= F(0):
                t = a.duration
            a.elapsed = t
            if a.duration == F(0):
                p = F(1)
            else:
                p = F(1) if t > a.duration else F(t / a.duration)
            x = p
            if a.playback in (1, 4):
                x = F(F(1) - p)
            if a.playback in (2, 5):
                x = F(x * F(2))
                if x > F(1):
                    x = F(F(2) - x)
            self.values[a.key] = F(a.origin + F(F(a.to - a.origin) * easing_value(self.rows, a.easing, x)))
            if p >= F(1):
                if looping:
                    a.elapsed = F(a.elapsed - a.duration)
                else:
                    self.finish(a, True)
        kept = []
        for a in self.animations:
            if (a.duration <= a.elapsed and a.delay == F(0)) or a.cancelled:
                self.finish(a, not a.cancelled)
            else:
                kept.append(a)
        self.animations = kept


def animation_scenarios(rng, rows):
    scenarios = []
    for index in range(6):
        parents = [-1, 0, -1, 2]
        # The last scenario has room for 5 animations and issues many early, so some are refused.
        crowded = index == 5
        capacity = 5 if crowded else 64
        frame_count = 90
        requests = []
        for _ in range(rng.integers(12, 16) if crowded else rng.integers(8, 16)):
            node = int(rng.integers(0, 4))
            prop, comp = TARGETS[int(rng.integers(0, len(TARGETS)))]
            duration = 0.0 if rng.random() < 0.1 else float(F(rng.uniform(0.05, 1.5)))
            delay = 0.0 if rng.random() < 0.5 else float(F(rng.uniform(0.01, 0.8)))
            requests.append({
                "node": node, "property": prop, "component": comp,
                "to": float(F(rng.uniform(-200, 200))), "easing": int(rng.integers(0, 41)),
                "playback": int(rng.integers(0, 6)), "duration": duration, "delay": delay,
                "frame": int(rng.integers(0, 4 if crowded else frame_count // 2)),
            })
        frames = []
        for f in range(frame_count):
            dt = float(F(1.0 / 60.0)) if rng.random() < 0.6 else float(F(rng.uniform(0.005, 0.25)))
            event = {"dt": dt, "disable": -1, "enable": -1, "cancel": -1}
            r = rng.random()
            if r < 0.05:
                event["disable"] = int(rng.integers(0, 4))
            elif r < 0.10:
                event["enable"] = int(rng.integers(0, 4))
            elif r < 0.14:
                event["cancel"] = int(rng.integers(0, len(requests)))
            frames.append(event)

        model = AnimationModel(rows, parents, capacity)
        keys = sorted({(s["node"], s["property"], s["component"]) for s in requests})
        values = []
        for f, event in enumerate(frames):
            model.frame = f
            if event["disable"] >= 0:
                model.enabled[event["disable"]] = False
            if event["enable"] >= 0:
                model.enabled[event["enable"]] = True
            if event["cancel"] >= 0:
                s = requests[event["cancel"]]
                model.cancel((s["node"], s["property"], s["component"]))
            for i, s in enumerate(requests):
                if s["frame"] == f:
                    model.animate(i, (s["node"], s["property"], s["component"]), s["to"], s["easing"],
                                  s["playback"], s["duration"], s["delay"])
            model.update(event["dt"])
            values.append([model.value(k) for k in keys])
        scenarios.append({"parents": parents, "capacity": capacity, "requests": requests, "frames": frames,
                          "keys": keys, "values": values, "events": model.events})
    return scenarios


# Output ---------------------------------------------------------------------------------------------

def lit(value):
    value = float(F(value))
    if np.isnan(value):
        return "NAN"
    if np.isinf(value):
        return "INFINITY" if value > 0 else "-INFINITY"
    text = "%.9g" % value
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def floats(values):
    return "{" + ", ".join(lit(v) for v in values) + "}"


def matrix(m):
    # Column-major, as qvVMath::Matrix4 stores it.
    return floats([m[r, c] for c in range(4) for r in range(4)])


def write_header(path, scenes, scenarios):
    out = []
    out.append("// Generated by engine/gui/scripts/gui_model.py at build time. Do not edit.")
    out.append("#include <math.h>")
    out.append("#include <stdint.h>")
    out.append("namespace gui_model")
    out.append("{")
    out.append("    struct TransformNode")
    out.append("    {")
    out.append("        int32_t m_Parent; uint32_t m_Type; float m_Position[3]; float m_Rotation[3]; float m_Scale[3];")
    out.append("        float m_Size[3]; uint32_t m_Pivot; uint32_t m_AdjustMode; uint32_t m_XAnchor; uint32_t m_YAnchor;")
    out.append("        float m_Transform0[16]; float m_Transform6[16]; float m_Transform7[16];")
    out.append("        float m_ScreenPoint[3]; float m_LocalPoint[3];")
    out.append("    };")
    out.append("    struct PickCase { uint32_t m_Node; float m_X; float m_Y; int32_t m_Hit; };")
    out.append("    struct TransformScene")
    out.append("    {")
    out.append("        uint32_t m_AdjustReference; uint32_t m_SceneWidth; uint32_t m_SceneHeight;")
    out.append("        uint32_t m_PhysicalWidth; uint32_t m_PhysicalHeight; uint32_t m_ProjectWidth; uint32_t m_ProjectHeight;")
    out.append("        uint32_t m_FirstNode; uint32_t m_NodeCount; uint32_t m_FirstPick; uint32_t m_PickCount;")
    out.append("    };")
    nodes, picks, records = [], [], []
    for scene in scenes:
        records.append("{%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d}" % (
            scene.adjust_reference, scene.scene_w, scene.scene_h, scene.phys_w, scene.phys_h, scene.proj_w,
            scene.proj_h, len(nodes), len(scene.nodes), len(picks), len(scene.picks)))
        for n in scene.nodes:
            nodes.append("{%d, %d, %s, %s, %s, %s, %d, %d, %d, %d, %s, %s, %s, %s, %s}" % (
                n["parent"], n["type"], floats(n["position"]), floats(n["rotation"]), floats(n["scale"]),
                floats(n["size"]), n["pivot"], n["adjust_mode"], n["x_anchor"], n["y_anchor"], matrix(n["m0"]),
                matrix(n["m6"]), matrix(n["m7"]), floats(n["screen_point"]), floats(n["local_point"])))
        for node, x, y, hit in scene.picks:
            picks.append("{%d, %s, %s, %d}" % (node, lit(x), lit(y), hit))
    out.append("    static const TransformScene TRANSFORM_SCENES[] = {\n        %s};" % ",\n        ".join(records))
    out.append("    static const TransformNode TRANSFORM_NODES[] = {\n        %s};" % ",\n        ".join(nodes))
    out.append("    static const PickCase PICK_CASES[] = {\n        %s};" % ",\n        ".join(picks))

    out.append("    struct AnimationRequest")
    out.append("    {")
    out.append("        uint32_t m_Node; uint32_t m_Property; uint32_t m_Component; float m_To; uint32_t m_Easing;")
    out.append("        uint32_t m_Playback; float m_Duration; float m_Delay; uint32_t m_Frame;")
    out.append("    };")
    out.append("    struct AnimationFrame { float m_Dt; int32_t m_Disable; int32_t m_Enable; int32_t m_Cancel; };")
    out.append("    struct AnimationTarget { uint32_t m_Node; uint32_t m_Property; uint32_t m_Component; };")
    out.append("    struct AnimationEvent { uint32_t m_Frame; uint32_t m_Request; uint32_t m_Finished; };")
    out.append("    struct AnimationScenario")
    out.append("    {")
    out.append("        uint32_t m_Capacity; int32_t m_Parents[4];")
    out.append("        uint32_t m_FirstRequest; uint32_t m_RequestCount; uint32_t m_FirstFrame; uint32_t m_FrameCount;")
    out.append("        uint32_t m_FirstTarget; uint32_t m_TargetCount; uint32_t m_FirstValue;")
    out.append("        uint32_t m_FirstEvent; uint32_t m_EventCount;")
    out.append("    };")
    requests, frames, targets, values, events, records = [], [], [], [], [], []
    for s in scenarios:
        records.append("{%d, {%s}, %d, %d, %d, %d, %d, %d, %d, %d, %d}" % (
            s["capacity"], ", ".join(str(p) for p in s["parents"]), len(requests), len(s["requests"]), len(frames),
            len(s["frames"]), len(targets), len(s["keys"]), len(values), len(events), len(s["events"])))
        for a in s["requests"]:
            requests.append("{%d, %d, %d, %s, %d, %d, %s, %s, %d}" % (
                a["node"], a["property"], a["component"], lit(a["to"]), a["easing"], a["playback"],
                lit(a["duration"]), lit(a["delay"]), a["frame"]))
        for f in s["frames"]:
            frames.append("{%s, %d, %d, %d}" % (lit(f["dt"]), f["disable"], f["enable"], f["cancel"]))
        for k in s["keys"]:
            targets.append("{%d, %d, %d}" % k)
        for row in s["values"]:
            values.extend(lit(v) for v in row)
        for e in s["events"]:
            events.append("{%d, %d, %d}" % e)
    out.append("    static const AnimationScenario ANIMATION_SCENARIOS[] = {\n        %s};" % ",\n        ".join(records))
    out.append("    static const AnimationRequest ANIMATION_REQUESTS[] = {\n        %s};" % ",\n        ".join(requests))
    out.append("    static const AnimationFrame ANIMATION_FRAMES[] = {\n        %s};" % ",\n        ".join(frames))
    out.append("    static const AnimationTarget ANIMATION_TARGETS[] = {\n        %s};" % ",\n        ".join(targets))
    out.append("    static const float ANIMATION_VALUES[] = {\n        %s};" % ",\n        ".join(values))
    out.append("    static const AnimationEvent ANIMATION_EVENTS[] = {\n        %s};" % ",\n        ".join(events))
    out.append("}")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    engine_dir, output = sys.argv[1], sys.argv[2]
    rng = np.random.default_rng(40)
    scenes = transform_cases(rng)
    scenarios = animation_scenarios(rng, easing_rows(engine_dir))
    write_header(output, scenes, scenarios)


if __name__ == "__main__":
    main()
