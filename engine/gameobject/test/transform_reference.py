#!/usr/bin/python3
# The reference for the game-object transform tests, in float64 numpy: world matrices of a tree of
# local transforms in both scale-along-Z modes, and the effect of a sequence of set_parent
# messages (keeping the world transform or the local one).
#
#   transform_reference.py <scenario.json> <answer.json>
#
# Scenario: {"scale_along_z": bool, "nodes": [{"parent": i or -1, "position": [3],
# "rotation": [x, y, z, w], "scale": [3]}], "ops": [{"child": i, "parent": j or -1, "keep": 0/1}]}.
# Answer: one line per node of 31 numbers: the final world matrix (16, column-major) and local
# transform (position 3, scale 3, rotation as a column-major 3x3).

import json
import sys

import numpy as np


def quat_matrix(q):
    x, y, z, w = q
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def local_matrix(node):
    m = np.identity(4)
    m[:3, :3] = quat_matrix(node["rotation"]) * np.array(node["scale"])[np.newaxis, :]
    m[:3, 3] = node["position"]
    return m


def compose(parent, local, scale_along_z):
    world = parent @ local
    if scale_along_z:
        return world
    # The child's translation rides on the parent's Z axis normalised over all four components.
    n = parent[:, 2].copy()
    length_sqr = float(n @ n)
    if length_sqr > 0.0:
        n = n / np.sqrt(length_sqr)
    world[:, 3] = parent[:, 0] * local[0, 3] + parent[:, 1] * local[1, 3] + n * local[2, 3] + parent[:, 3]
    return world


def decompose(m):
    # Scale from the column lengths, rotation from the columns with the scale divided out.
    scale = np.linalg.norm(m[:3, :3], axis=0)
    rotation = m[:3, :3] / np.where(scale == 0.0, 1.0, scale)[np.newaxis, :]
    return m[:3, 3].copy(), scale, rotation


def recompose(position, scale, rotation):
    m = np.identity(4)
    m[:3, :3] = rotation * scale[np.newaxis, :]
    m[:3, 3] = position
    return m


def worlds(parents, locals_, scale_along_z):
    count = len(parents)
    result = [None] * count

    def world_of(i):
        if result[i] is None:
            p = parents[i]
            result[i] = locals_[i].copy() if p < 0 else compose(world_of(p), locals_[i], scale_along_z)
        return result[i]

    for i in range(count):
        world_of(i)
    return result


def is_in_subtree(parents, node, root):
    while node >= 0:
        if node == root:
            return True
        node = parents[node]
    return False


def main():
    with open(sys.argv[1]) as f:
        scenario = json.load(f)
    scale_along_z = scenario["scale_along_z"]
    nodes = scenario["nodes"]
    parents = [node["parent"] for node in nodes]
    locals_ = [local_matrix(node) for node in nodes]

    for op in scenario.get("ops", []):
        child, parent, keep = op["child"], op["parent"], op["keep"]
        # A parent inside the child's own subtree is refused and changes nothing.
        if parent >= 0 and is_in_subtree(parents, parent, child):
            continue
        current = worlds(parents, locals_, scale_along_z)
        parent_world = current[parent] if parent >= 0 else np.identity(4)
        if keep:
            local = compose(np.linalg.inv(parent_world), current[child], scale_along_z)
            locals_[child] = recompose(*decompose(local))
        parents[child] = parent

    final = worlds(parents, locals_, scale_along_z)
    with open(sys.argv[2], "w") as f:
        for i in range(len(nodes)):
            position, scale, rotation = decompose(locals_[i])
            values = np.concatenate([final[i].flatten(order="F"), position, scale, rotation.flatten(order="F")])
            f.write(" ".join("%.9g" % v for v in values) + "\n")


if __name__ == "__main__":
    main()
