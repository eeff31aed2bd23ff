#!/usr/bin/python3
"""Writes the protobuf-text data of the model and mesh benchmark into a folder.

    make_model_bench_data.py OUTPUT_DIR

A skinned model of 5,000 vertices (a strip of quads along a three-bone arm, each position
weighted between two bones) with a looping animation that bends the arm, a world-space mesh of
36 vertices (position and normal floats), the materials they are drawn with and one prototype
each. Names are hashed as the engine hashes them (tools/archive/qvarchive.py).
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "archive"))
from qvarchive import hash_string64  # noqa: E402

VERTICES = 5000
SHADER = ('shaders { language: LANGUAGE_GLSL source: "#version 140\\nvoid main()\\n{\\n}\\n" }\n')


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def skeleton():
    bones = []
    for i in range(3):
        bones.append("bones { parent: %d id: %d position { x: %d y: 0 z: 0 } rotation { x: 0 y: 0 z: 0 w: 1 } "
                     "scale { x: 1 y: 1 z: 1 } }" % (65535 if i == 0 else i - 1, hash_string64("bone%d" % i),
                                                     0 if i == 0 else 1))
    return "\n".join(bones) + "\n"


def animation_set():
    rotations = []
    for k in range(11):
        angle = 0.5 * math.sin(k / 10.0 * 2 * math.pi)
        rotations.append("rotations: 0 rotations: 0 rotations: %.7f rotations: %.7f" % (math.sin(angle / 2),
                                                                                       math.cos(angle / 2)))
    return ("animations { id: %d duration: 1 sample_rate: 10 tracks { bone_index: 1 %s } "
            "tracks { bone_index: 2 %s } }\n" % (hash_string64("wave"), " ".join(rotations), " ".join(rotations)))


def mesh_set():
    positions, weights, bones, indices, texcoords = [], [], [], [], []
    columns = VERTICES // 2
    for c in range(columns):
        x = 3.0 * c / (columns - 1)
        for y in (0.0, 0.2):
            positions.append("positions: %.6f positions: %.6f positions: 0" % (x, y))
            bone = min(int(x), 1)
            t = min(x - bone, 1.0)
            # The used weights come first: a zero first weight ends the sum.
            pair = [(1 - t, bone), (t, bone + 1)] if t < 1 else [(1.0, bone + 1), (0.0, bone)]
            weights.append("weights: %.6f weights: %.6f weights: 0 weights: 0" % (pair[0][0], pair[1][0]))
            bones.append("bone_indices: %d bone_indices: %d bone_indices: 0 bone_indices: 0" % (pair[0][1], pair[1][1]))
            texcoords.append("texcoord0: %.6f texcoord0: %.1f" % (x / 3.0, y * 5))
    for v in range(VERTICES):
        indices.append("position_indices: %d" % v)
    return ("slot_count: 1\nmax_bone_count: 3\n"
            "mesh_entries { id: 0 mesh_slots { id: 1 mesh_attachments: 0 active_index: 0 } }\n"
            "mesh_attachments {\n  " + "\n  ".join(positions) + "\n  " + "\n  ".join(weights) + "\n  " +
            "\n  ".join(bones) + "\n  " + "\n  ".join(texcoords) + "\n  normals: 0 normals: 0 normals: 1\n  " +
            " ".join(indices) + "\n  " + " ".join("normals_indices: 0" for _ in range(VERTICES)) + "\n}\n")


def buffer():
    positions, normals = [], []
    for v in range(36):
        angle = v / 36.0 * 2 * math.pi
        positions.append("f: %.6f f: %.6f f: %.6f" % (math.cos(angle), math.sin(angle), v * 0.01))
        normals.append("f: %.6f f: %.6f f: 0" % (math.cos(angle), math.sin(angle)))
    return ('streams { name: "position" value_type: VALUE_TYPE_FLOAT32 value_count: 3 ' + " ".join(positions) +
            ' }\nstreams { name: "normal" value_type: VALUE_TYPE_FLOAT32 value_count: 3 ' + " ".join(normals) + " }\n")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write(folder, "bench.vp.txt", SHADER)
    write(folder, "bench.fp.txt", SHADER)
    write(folder, "bench.material.txt", 'name: "bench" vertex_program: "/bench.vpc" fragment_program: "/bench.fpc" '
                                        "vertex_space: VERTEX_SPACE_WORLD\n")
    write(folder, "bench.skeleton.txt", skeleton())
    write(folder, "bench.animationset.txt", animation_set())
    write(folder, "bench.meshset.txt", mesh_set())
    write(folder, "bench.rigscene.txt", 'skeleton: "/bench.skeletonc" animation_set: "/bench.animationsetc" '
                                        'mesh_set: "/bench.meshsetc"\n')
    write(folder, "bench.model.txt", 'rig_scene: "/bench.rigscenec" material: "/bench.materialc" '
                                     'default_animation: "wave"\n')
    write(folder, "bench_model.go.txt", 'components { id: "model" component: "/bench.modelc" }\n')
    write(folder, "bench.buffer.txt", buffer())
    write(folder, "bench.mesh.txt", 'material: "/bench.materialc" vertices: "/bench.bufferc" '
                                    'position_stream: "position" normal_stream: "normal"\n')
    write(folder, "bench_mesh.go.txt", 'components { id: "mesh" component: "/bench.meshc" }\n')


if __name__ == "__main__":
    main()
