#!/usr/bin/python3
"""A numpy model of GUI render entries and stencil clipping, written as a C++ header of cases and
their expected results.

    /usr/bin/python3 gui_render_model.py <output header>

Keys and stencil states: random node trees with stencil clippers (some inverted, some visible),
layers and disabled nodes. The model collects the clipping scopes level by level and the render
entries with their keys by the rules of the render pass, and gives the rows a render hands over,
sorted by key: (key, node, stencil state or none).

Pixels: a few scenes of axis-aligned rectangles with nested clippers, drawn in hierarchy order;
the expected image shows each node only where every clipper above it lets it through (inside a
non-inverted clipper, outside an inverted one). Edge pixels are marked so the comparison skips
them.
"""

import sys

import numpy as np

NONE, STENCIL = 0, 2


def bits(n):
    return int(n).bit_length()


class Node:
    def __init__(self, index, parent, layer, clipping, inverted, visible, enabled):
        self.index, self.parent, self.layer = index, parent, layer
        self.clipping, self.inverted, self.visible, self.enabled = clipping, inverted, visible, enabled
        self.children = []
        self.scope = None


class Scope:
    def __init__(self, node, parent):
        self.node, self.parent = node, parent
        self.write = None
        self.content = None
        self.visible_key = (1 << 64) - 1


def cut(value, shift):
    return (value << shift) & 0xFF if shift < 8 else 0


def low_bits(count):
    return (1 << count) - 1 if count < 8 else 0xFF


class RenderModel:
    def __init__(self, nodes):
        self.nodes = nodes
        self.roots = [n for n in nodes if n.parent < 0]
        for n in nodes:
            if n.parent >= 0:
                nodes[n.parent].children.append(n)
        self.scopes = []
        self.rows = []

    def layer_of(self, n):
        while n.layer == 0 and n.parent >= 0:
            n = self.nodes[n.parent]
        return n.layer

    # Scopes ----------------------------------------------------------------------------------------

    def collect_clippers(self, siblings, level, parent):
        for n in siblings:
            if not n.enabled:
                continue
            if n.clipping != STENCIL:
                n.scope = parent
                self.collect_clippers(n.children, level, parent)
                continue
            scope = Scope(n, parent)
            self.scopes.append(scope)
            n.scope = scope
            if not n.inverted:
                level["list"].append(scope)
                continue
            p = parent.content if parent else None
            o, k = level["offset"], level["inverted"]
            bit = (1 << (7 - k)) if k < 8 else 0
            ref = bit | ((p[0] & low_bits(o)) if p else 0)
            scope.write = (ref, p[1] if p else 0, 0xFF, 0xF if n.visible else 0)
            scope.content = (p[0] if p else 0, (p[1] if p else 0) | ref, 0, 0xF)
            level["inverted"] += 1
            self.collect_clippers(n.children, level, scope)

    def collect_scopes(self, siblings, offset, inverted, parent):
        level = {"list": [], "offset": offset, "inverted": inverted}
        self.collect_clippers(siblings, level, parent)
        count = len(level["list"])
        for i, scope in enumerate(level["list"]):
            p = parent.content if parent else None
            ref = cut(i + 1, offset) | (p[0] if p else 0)
            test = p[1] if p else 0
            scope.write = (ref, test, 0xFF, 0)
            scope.content = (ref, cut((1 << bits(count)) - 1, offset) | test, 0, 0xF)
            self.collect_scopes(scope.node.children, offset + bits(count), level["inverted"], scope)

    # Entries ---------------------------------------------------------------------------------------

    def collect_entries(self, siblings, counter, state):
        for n in siblings:
            if not n.enabled:
                continue
            layer = self.layer_of(n)
            if n.scope is not None and n.scope.node is n:
                if state is None:
                    own = {"top": counter, "sequence": 1}
                    counter += 1
                else:
                    state["sequence"] = min(state["sequence"] + 1, 255)
                    own = state
                sequence = own["sequence"]
                first = (own["top"] << 25) | (sequence << 17)
                self.collect_entries(n.children, 2, own)
                visible = (own["top"] << 25) | ((sequence if layer == 0 else own["sequence"]) << 17) | (layer << 13) | 1
                n.scope.visible_key = visible
                self.rows.append((first, n, "clipper"))
                if n.visible:
                    self.rows.append((visible, n, "clipper"))
                if state is not None:
                    state["sequence"] = min(state["sequence"] + 1, 255)
                continue
            if state is None:
                key = (layer << 38) | (counter << 25)
            else:
                key = (state["top"] << 25) | (state["sequence"] << 17) | (layer << 13) | counter
            self.rows.append((key, n, "node"))
            counter += 1
            counter = self.collect_entries(n.children, counter, state)
        return counter

    def render(self):
        self.collect_scopes(self.roots, 0, 0, None)
        self.collect_entries(self.roots, 0, None)
        rows = []
        for key, n, kind in sorted(self.rows, key=lambda r: r[0]):
            scope = n.scope
            if scope is None:
                stencil = None
            elif scope.node is n:
                if key == scope.visible_key:
                    stencil = scope.parent.content if scope.parent else None
                else:
                    stencil = scope.write
            else:
                stencil = scope.content
            rows.append((key, n.index, stencil))
        return rows


def random_tree(rng, count):
    nodes = []
    for i in range(count):
        parent = -1 if i == 0 or rng.random() < 0.25 else int(rng.integers(0, i))
        clipping = STENCIL if rng.random() < 0.35 else NONE
        nodes.append(Node(i, parent, int(rng.integers(0, 4)) if rng.random() < 0.4 else 0, clipping,
                          clipping == STENCIL and rng.random() < 0.3, rng.random() < 0.7, rng.random() < 0.92))
    return nodes


# Pixels -----------------------------------------------------------------------------------------------

# Scenes of rectangles (x, y, width, height in window pixels, y up), each node a colour of its own.
# (parent, x, y, w, h, clipping, inverted, visible)
PIXEL_SCENES = [
    # Nested siblings: a clipper holding two clippers side by side, whose contents spill over.
    [(-1, 8, 8, 112, 80, STENCIL, False, False),
     (0, 16, 16, 40, 56, STENCIL, False, False),
     (1, 0, 24, 80, 16, NONE, False, True),
     (0, 64, 16, 48, 56, STENCIL, False, False),
     (3, 40, 0, 40, 120, NONE, False, True),
     (0, 0, 80, 128, 16, NONE, False, True)],
    # An inverted clipper inside a non-inverted one: the content shows inside the outer clipper
    # and outside the inner one.
    [(-1, 16, 16, 96, 64, STENCIL, False, False),
     (0, 40, 32, 48, 24, STENCIL, True, False),
     (1, 0, 0, 128, 96, NONE, False, True),
     (-1, 4, 100, 30, 20, NONE, False, True)],
    # A visible clipper: drawn itself, its child drawn over it inside it only; a sibling clipper
    # after it clips its own child.
    [(-1, 10, 10, 60, 60, STENCIL, False, True),
     (0, 40, 40, 60, 60, NONE, False, True),
     (-1, 80, 20, 40, 90, STENCIL, False, False),
     (2, 60, 50, 68, 20, NONE, False, True)],
]
PIXEL_SIZE = 128


def colour(i):
    return (40 + (i * 53) % 200, 30 + (i * 97) % 210, 60 + (i * 151) % 190)


def pixel_image(scene):
    image = np.zeros((PIXEL_SIZE, PIXEL_SIZE, 3), dtype=np.uint8)
    edges = np.zeros((PIXEL_SIZE, PIXEL_SIZE), dtype=bool)
    ys, xs = np.mgrid[0:PIXEL_SIZE, 0:PIXEL_SIZE]
    cx, cy = xs + 0.5, ys + 0.5

    def inside(rect):
        _, x, y, w, h = rect[:5]
        return (cx >= x) & (cx < x + w) & (cy >= y) & (cy < y + h)

    def near_edge(rect):
        _, x, y, w, h = rect[:5]
        near_x = (np.abs(cx - x) < 1.0) | (np.abs(cx - (x + w)) < 1.0)
        near_y = (np.abs(cy - y) < 1.0) | (np.abs(cy - (y + h)) < 1.0)
        span_x = (cx > x - 1.0) & (cx < x + w + 1.0)
        span_y = (cy > y - 1.0) & (cy < y + h + 1.0)
        return (near_x & span_y) | (near_y & span_x)

    children = {i: [] for i in range(len(scene))}
    for i, node in enumerate(scene):
        if node[0] >= 0:
            children[node[0]].append(i)

    def draw(i, allowed):
        node = scene[i]
        mask = inside(node) & allowed
        if node[5] != STENCIL or node[7]:
            image[mask] = colour(i)
        if node[5] == STENCIL:
            allowed = allowed & (~inside(node) if node[6] else inside(node))
        for c in children[i]:
            draw(c, allowed)

    for i, node in enumerate(scene):
        edges |= near_edge(node)
        if node[0] < 0:
            draw(i, np.ones((PIXEL_SIZE, PIXEL_SIZE), dtype=bool))
    return image, edges


# Output -----------------------------------------------------------------------------------------------

def main():
    output = sys.argv[1]
    rng = np.random.default_rng(41)
    out = ["// Generated by engine/gui/scripts/gui_render_model.py at build time. Do not edit.",
           "#include <stdint.h>", "namespace gui_render_model", "{"]
    out.append("    struct TreeNode { int32_t m_Parent; uint32_t m_Layer; uint32_t m_Clipping; uint32_t m_Inverted;"
               " uint32_t m_Visible; uint32_t m_Enabled; };")
    out.append("    // m_Stencil < 0: no stencil state; else ref | test << 8 | write << 16 | colour << 24.")
    out.append("    struct Row { uint64_t m_Key; uint32_t m_Node; int64_t m_Stencil; };")
    out.append("    struct Tree { uint32_t m_FirstNode; uint32_t m_NodeCount; uint32_t m_FirstRow; uint32_t m_RowCount; };")
    trees, nodes, rows = [], [], []
    for _ in range(12):
        tree = random_tree(rng, int(rng.integers(10, 40)))
        model_rows = RenderModel(tree).render()
        trees.append("{%d, %d, %d, %d}" % (len(nodes), len(tree), len(rows), len(model_rows)))
        for n in tree:
            nodes.append("{%d, %d, %d, %d, %d, %d}" % (n.parent, n.layer, n.clipping, int(n.inverted),
                                                       int(n.visible), int(n.enabled)))
        for key, index, stencil in model_rows:
            packed = -1 if stencil is None else stencil[0] | stencil[1] << 8 | stencil[2] << 16 | stencil[3] << 24
            rows.append("{0x%xull, %d, %d}" % (key, index, packed))
    out.append("    static const Tree TREES[] = {\n        %s};" % ",\n        ".join(trees))
    out.append("    static const TreeNode TREE_NODES[] = {\n        %s};" % ",\n        ".join(nodes))
    out.append("    static const Row ROWS[] = {\n        %s};" % ",\n        ".join(rows))

    out.append("    static const uint32_t PIXEL_SIZE = %d;" % PIXEL_SIZE)
    out.append("    struct PixelNode { int32_t m_Parent; float m_X, m_Y, m_Width, m_Height; uint32_t m_Clipping;"
               " uint32_t m_Inverted; uint32_t m_Visible; uint8_t m_Colour[3]; };")
    out.append("    struct PixelScene { uint32_t m_FirstNode; uint32_t m_NodeCount; };")
    scenes, pixel_nodes, images = [], [], []
    for s, scene in enumerate(PIXEL_SCENES):
        scenes.append("{%d, %d}" % (len(pixel_nodes), len(scene)))
        for i, (parent, x, y, w, h, clipping, inverted, visible) in enumerate(scene):
            pixel_nodes.append("{%d, %d, %d, %d, %d, %d, %d, %d, {%d, %d, %d}}" % (
                (parent, x, y, w, h, clipping, int(inverted), int(visible)) + colour(i)))
        image, edges = pixel_image(scene)
        # Rows bottom to top as glReadPixels gives them; an edge pixel is written as 0x01000000.
        flat = []
        for y in range(PIXEL_SIZE):
            for x in range(PIXEL_SIZE):
                r, g, b = (int(v) for v in image[y, x])
                flat.append("0x%x" % ((1 << 24) if edges[y, x] else (r | g << 8 | b << 16)))
        images.append("{%s}" % ", ".join(flat))
    out.append("    static const PixelScene PIXEL_SCENES[] = {%s};" % ", ".join(scenes))
    out.append("    static const PixelNode PIXEL_NODES[] = {\n        %s};" % ",\n        ".join(pixel_nodes))
    out.append("    static const uint32_t EXPECTED_PIXELS[][%d] = {\n        %s};" % (
        PIXEL_SIZE * PIXEL_SIZE, ",\n        ".join(images)))
    out.append("}")
    with open(output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
