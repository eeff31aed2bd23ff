#!/usr/bin/python3
"""The picture check of the "every" test game (games/every): takes the player's window from the X
display, draws the scene the game's data describes with numpy, and compares them region by region.

    every_picture.py <game source folder> <work folder>

The window is the viewable top-level window of the project's size on $DISPLAY, read with Xlib's
XGetImage through ctypes. The expected scene comes from the game's own texts (protobuf text parsed
with protoc's descriptors of the engine's schemas, texture-set descriptions, game.project): every
visible component where the data puts it, through the game's render script's projections (the
world in a projection of the project's size, the gui in window coordinates, which are the same
here). Where a script moves something, the checker does what the script does, from the same
properties: main.script gives /hero the atlas of its "skin" property, slides /slider to
"slide_to", turns /shape by "turn", spawns the crate at "spawn_at" and the pair at "pair_at", and
draws the debug line from "line_from" to "line_to" in "line_color", all overridden in the
collection; the gui script animates its text back to where the data puts it.

Checks, with tolerances for Mesa's llvmpipe:
  - each solid shape (sprites, tile-map cells, particles, the model, gui box, pie and the clipped
    part of the clipper's child): at least 98 % of its pixels two pixels in from its edges have
    its colour within 10 per channel;
  - the debug line: nine in ten of its columns have its colour on its row or a neighbour;
  - each text (the label, the gui text): the bounding box of its ink within 3 pixels of where the
    font's metrics and the text layout put it;
  - the background: every pixel farther than 3 pixels from all of the above (4 from a text's box)
    has the clear colour within 3 per channel; so a component drawn off its place, or one that
    should not be drawn (the hidden tile layer, the clipped-away parts), fails here.

The window's picture, the expected picture and the list of results are written to the work
folder; the exit status is 0 when every check passes.

Needs Debian's python3-numpy, python3-pil and python3-protobuf, and protoc.
"""

import configparser
import ctypes
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageFont

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory, text_format

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "game"))
from hash_notation import expand_hashes, hash_string64  # noqa: E402

ENGINE = os.path.join(ROOT, "engine")
# The system font the player's built-in content is compiled from (engine/engine/CMakeLists.txt).
SYSTEM_FONT = ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14)
# What main.script gives the label with label.set_text.
LABEL_TEXT = "EVERY"

SCHEMAS = {
    "collection": ("gameobject/proto/gameobject_desc.proto", "game_object.collection_desc"),
    "go": ("gameobject/proto/gameobject_desc.proto", "game_object.prototype_desc"),
    "sprite": ("gamesys/proto/sprite.proto", "sprite.sprite_desc"),
    "tilemap": ("gamesys/proto/tile.proto", "tile.tile_grid"),
    "label": ("gamesys/proto/label.proto", "label.label_desc"),
    "gui": ("gamesys/proto/gui.proto", "gui.scene_desc"),
    "particlefx": ("particle/proto/particle.proto", "particle.particle_fx"),
    "model": ("gamesys/proto/model.proto", "model.model"),
    "rigscene": ("rig/proto/rig.proto", "rig.rig_scene"),
    "meshset": ("rig/proto/rig.proto", "rig.mesh_set"),
    "material": ("render/proto/material.proto", "render.material_desc"),
    "factory": ("gamesys/proto/factory.proto", "game_system.factory_desc"),
    "collectionfactory": ("gamesys/proto/collection_factory.proto", "game_system.collection_factory_desc"),
    "collectionproxy": ("gamesys/proto/collection_proxy.proto", "game_system.collection_proxy_desc"),
}

SOLID_TOLERANCE = 10
SOLID_SHARE = 0.98
BACKGROUND_TOLERANCE = 3
TEXT_SLACK = 3


# --- The window ------------------------------------------------------------------------------

class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


def grab_window(width, height):
    """RGB rows, top row first, of the viewable top-level window of the given size."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("no X display (DISPLAY=%s)" % os.environ.get("DISPLAY"))
    root = x11.XDefaultRootWindow(display)
    root_return, parent_return = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x11.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent_return), ctypes.byref(children),
                   ctypes.byref(count))
    window = None
    for i in range(count.value):
        attributes = XWindowAttributes()
        x11.XGetWindowAttributes(display, children[i], ctypes.byref(attributes))
        if attributes.map_state == 2 and (attributes.width, attributes.height) == (width, height):
            window = children[i]
    if window is None:
        raise SystemExit("no viewable %d x %d window on the display" % (width, height))
    all_planes, z_pixmap = 0xFFFFFFFFFFFFFFFF, 2
    image = x11.XGetImage(display, window, 0, 0, width, height, all_planes, z_pixmap).contents
    if image.bits_per_pixel != 32 or image.red_mask != 0xFF0000 or image.blue_mask != 0xFF:
        raise SystemExit("unexpected image layout: %d bits, masks %x %x %x" %
                         (image.bits_per_pixel, image.red_mask, image.green_mask, image.blue_mask))
    raw = np.ctypeslib.as_array(image.data, shape=(height * image.bytes_per_line,))
    rows = raw.reshape(height, image.bytes_per_line)[:, :width * 4].reshape(height, width, 4)
    # Little-endian 0x00RRGGBB pixels: bytes B, G, R.
    return rows[:, :, 2::-1].copy()


# --- The game's data -------------------------------------------------------------------------

class Game:
    """The game's texts, parsed by the engine's schemas and read by their compiled paths."""

    def __init__(self, folder):
        self.folder = folder
        self.project = configparser.ConfigParser()
        self.project.read(os.path.join(folder, "game.project"))
        protos = sorted({proto for proto, _ in SCHEMAS.values()})
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "schemas.pb")
            subprocess.run(["protoc", "-I", ENGINE, "--include_imports", "--descriptor_set_out=" + out] +
                           [os.path.join(ENGINE, p) for p in protos], check=True)
            with open(out, "rb") as f:
                files = descriptor_pb2.FileDescriptorSet.FromString(f.read())
        self.pool = descriptor_pool.DescriptorPool()
        for file in files.file:
            self.pool.Add(file)
        self.factory = message_factory.MessageFactory(self.pool)

    def source(self, path):
        """The source file of a compiled resource path ("/main/a.goc" -> <folder>/main/a.go)."""
        assert path.endswith("c"), path
        return os.path.join(self.folder, path.lstrip("/")[:-1])

    def load(self, path):
        """The message of a compiled path, parsed from its source text."""
        kind = path.rsplit(".", 1)[1][:-1]
        _, name = SCHEMAS[kind]
        message = self.factory.GetPrototype(self.pool.FindMessageTypeByName(name))()
        with open(self.source(path), encoding="utf-8") as f:
            text_format.Parse(expand_hashes(f.read()), message)
        return message

    def compiled_paths(self, extension):
        """The compiled path of every source of the game with the extension."""
        for root, _, files in os.walk(self.folder):
            for name in sorted(files):
                if name.endswith(extension):
                    rel = os.path.relpath(os.path.join(root, name), self.folder)
                    yield "/" + rel.replace(os.sep, "/") + "c"

    def setting(self, section, key):
        return float(self.project[section][key])

    def size(self):
        return int(self.setting("display", "width")), int(self.setting("display", "height"))

    def clear_color(self):
        return np.array([round(255 * self.setting("render", "clear_color_" + c)) for c in ("red", "green", "blue")])

    def texture_set(self, path):
        """A texture-set description: {"images": name -> (w, h, rgb), "animations": id -> [names],
        "tile": (w, h) or None, "order": image names in order}."""
        images, animations, order, tile = {}, {}, [], None
        with open(self.source(path)) as f:
            for line in f:
                words = line.split("#", 1)[0].split()
                if not words:
                    continue
                if words[0] == "image":
                    w, h = (int(v) for v in words[2].split("x"))
                    if words[3] != "solid":
                        raise SystemExit("%s: only solid images are drawn by the check" % path)
                    images[words[1]] = (w, h, rgb(words[4]))
                    order.append(words[1])
                elif words[0] == "animation":
                    name, frames = words[1].split(":", 1)[0].split("=", 1)
                    animations[name] = frames.split(",")
                elif words[0] == "tiles":
                    tile = tuple(int(v) for v in words[1].split("x"))
        for name in order:
            animations.setdefault(name, [name])
        return {"images": images, "animations": animations, "order": order, "tile": tile}


def rgb(text):
    return np.array([int(text[i:i + 2], 16) for i in (0, 2, 4)])


def color255(v):
    return np.array([round(255 * c) for c in (v.x, v.y, v.z)])


def property_values(decls):
    """The values of a property_declarations message by name (numbers, tuples, hashes, URL texts)."""
    values = {}
    f = list(decls.float_values)
    for e in decls.number_entries:
        values[e.key] = f[e.index]
    for e in decls.vector3_entries:
        values[e.key] = tuple(f[e.index:e.index + 3])
    for entries in (decls.vector4_entries, decls.quat_entries):
        for e in entries:
            values[e.key] = tuple(f[e.index:e.index + 4])
    for e in decls.bool_entries:
        values[e.key] = f[e.index] != 0
    for e in decls.hash_entries:
        values[e.key] = decls.hash_values[e.index]
    for e in decls.url_entries:
        values[e.key] = decls.string_values[e.index]
    return values


# --- Transforms (2D with a turn about z) --------------------------------------------------------

class Transform:
    def __init__(self, position=(0, 0), angle=0.0, scale=(1, 1)):
        self.position, self.angle, self.scale = np.array(position, dtype=float), angle, np.array(scale, dtype=float)

    def apply(self, point):
        x, y = np.array(point, dtype=float) * self.scale
        c, s = math.cos(self.angle), math.sin(self.angle)
        return self.position + np.array([c * x - s * y, s * x + c * y])

    def then(self, local):
        """This transform after a local one (parent x child)."""
        return Transform(self.apply(local.position), self.angle + local.angle, self.scale * local.scale)


def quat_angle(q):
    """The turn about z of a quaternion (x, y, z, w) that turns only about z."""
    x, y, z, w = q
    assert abs(x) < 1e-6 and abs(y) < 1e-6, q
    return 2 * math.atan2(z, w)


def instance_transform(instance):
    scale = instance.scale3 if instance.HasField("scale3") and (instance.scale3.x or instance.scale3.y) else None
    s = (scale.x, scale.y) if scale else (instance.scale, instance.scale)
    angle = quat_angle((instance.rotation.x, instance.rotation.y, instance.rotation.z, instance.rotation.w)) \
        if instance.HasField("rotation") else 0.0
    return Transform((instance.position.x, instance.position.y), angle, s)


def component_transform(component):
    angle = quat_angle((component.rotation.x, component.rotation.y, component.rotation.z, component.rotation.w)) \
        if component.HasField("rotation") else 0.0
    return Transform((component.position.x, component.position.y), angle)


# --- Shapes ------------------------------------------------------------------------------------

class Canvas:
    """Pixel masks of a window, rows from the bottom, pixel (i, j) centred at (i + 0.5, j + 0.5)."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        ys, xs = np.mgrid[0:height, 0:width]
        self.x, self.y = xs + 0.5, ys + 0.5

    def polygon(self, points):
        """Inside a convex polygon given counter-clockwise."""
        mask = np.ones((self.height, self.width), bool)
        for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
            mask &= (x1 - x0) * (self.y - y0) - (y1 - y0) * (self.x - x0) >= 0
        return mask

    def rect(self, x0, y0, x1, y1):
        return (self.x >= x0) & (self.x < x1) & (self.y >= y0) & (self.y < y1)

    def sector(self, cx, cy, rx, ry, degrees):
        dx, dy = (self.x - cx) / rx, (self.y - cy) / ry
        angle = np.degrees(np.arctan2(dy, dx)) % 360
        return (dx * dx + dy * dy <= 1) & (angle <= degrees)


def grow(mask, n):
    out = mask.copy()
    for _ in range(n):
        padded = np.pad(out, 1)
        out = padded[1:-1, 1:-1].copy()
        for dy in (0, 1, 2):
            for dx in (0, 1, 2):
                out |= padded[dy:dy + mask.shape[0], dx:dx + mask.shape[1]]
    return out


def shrink(mask, n):
    return ~grow(~mask, n)


class Scene:
    """What the window should show: solid shapes, the debug line and texts."""

    def __init__(self, canvas):
        self.canvas = canvas
        self.solids = []   # (name, mask, rgb)
        self.lines = []    # (name, x0, x1, row, rgb)
        self.texts = []    # (name, (x0, y0, x1, y1) ink box, rgb)

    def solid(self, name, mask, color):
        self.solids.append((name, mask, np.asarray(color)))


def sprite_shape(game, scene, name, world, component, desc_path, tile_set=None):
    sprite = game.load(desc_path)
    textures = game.texture_set(tile_set or sprite.tile_set)
    frame = textures["animations"][sprite.default_animation][0]
    w, h, color = textures["images"][frame]
    t = world.then(component_transform(component))
    corners = [t.apply(p) for p in ((-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2))]
    scene.solid("sprite " + name, scene.canvas.polygon([tuple(c) for c in corners]), color)


def tilemap_shape(game, scene, name, world, component, desc_path):
    grid = game.load(desc_path)
    textures = game.texture_set(grid.tile_set)
    tw, th = textures["tile"]
    t = world.then(component_transform(component))
    for layer in grid.layers:
        if not layer.is_visible:
            continue
        for cell in layer.cell:
            color = textures["images"][textures["order"][cell.tile]][2]
            corners = [t.apply(((cell.x + dx) * tw, (cell.y + dy) * th)) for dx, dy in ((0, 0), (1, 0), (1, 1), (0, 1))]
            scene.solid("tile %s %s (%d, %d)" % (name, layer.id, cell.x, cell.y),
                        scene.canvas.polygon([tuple(c) for c in corners]), color)


def text_ink_box(text, center_x, center_y):
    """The ink of one line of the system font centred (middle) on a point, laid out as the player
    lays texts out: the sum of the glyphs' whole advances centred, and the baseline where a line
    of the font's ascent and descent centred on the point puts it."""
    font = ImageFont.truetype(*SYSTEM_FONT)
    ascent, descent = font.getmetrics()
    width = sum(int(font.getlength(c)) for c in text)
    left, top, right, bottom = font.getbbox(text, anchor="ls")
    start = math.floor(center_x - width / 2 + 0.5)
    baseline = math.floor(center_y + (ascent + descent) / 2 - ascent + 0.5)
    return (start + left, baseline - bottom, start + right, baseline - top)


def label_shape(game, scene, name, world, component, desc_path):
    label = game.load(desc_path)
    assert label.pivot == 0, "the check lays out centred labels only"
    origin = world.then(component_transform(component)).position
    scene.texts.append(("label " + name, text_ink_box(LABEL_TEXT, origin[0], origin[1]), color255(label.color)))


def particle_shape(game, scene, name, world, component, desc_path):
    fx = game.load(desc_path)
    for emitter in fx.emitters:
        keys = emitter.DESCRIPTOR.fields_by_name["properties"].message_type.fields_by_name["key"].enum_type
        curves = {keys.values_by_number[p.key].name[len("EMITTER_KEY_"):]: p.points[0].y for p in emitter.properties}
        # Particles of no speed from an emitter of no size stand where the emitter is; the
        # particle material multiplies the texel by the particle's colour.
        assert curves["PARTICLE_SPEED"] == 0 and curves["SIZE_X"] == 0 and curves["SIZE_Y"] == 0
        size = curves["PARTICLE_SIZE"]
        textures = game.texture_set(emitter.tile_source)
        texel = textures["images"][textures["animations"][emitter.animation][0]][2]
        color = np.array([round(texel[i] * curves["PARTICLE_" + c]) for i, c in enumerate(("RED", "GREEN", "BLUE"))])
        center = world.then(component_transform(component)).apply((emitter.position.x, emitter.position.y))
        scene.solid("particles %s %s" % (name, emitter.id),
                    scene.canvas.rect(center[0] - size / 2, center[1] - size / 2, center[0] + size / 2,
                                      center[1] + size / 2), color)


def model_shape(game, scene, name, world, component, desc_path):
    model = game.load(desc_path)
    material = game.load(model.material)
    tint = next(c.value[0] for c in material.fragment_constants if c.name == "tint")
    mesh = game.load(game.load(model.rig_scene).mesh_set)
    t = world.then(component_transform(component))
    for attachment in mesh.mesh_attachments:
        p = list(attachment.positions)
        assert attachment.indices_format == 0, "16-bit indices only"
        indices = np.frombuffer(attachment.indices, dtype="<u2")
        positions = [attachment.vertices[i].position for i in range(len(attachment.vertices))]
        for k in range(0, len(indices), 3):
            corners = [tuple(t.apply(p[3 * positions[i]:3 * positions[i] + 2])) for i in indices[k:k + 3]]
            area = (corners[1][0] - corners[0][0]) * (corners[2][1] - corners[0][1]) - \
                (corners[2][0] - corners[0][0]) * (corners[1][1] - corners[0][1])
            if area < 0:
                corners.reverse()
            scene.solid("model %s triangle %d" % (name, k // 3), scene.canvas.polygon(corners), color255(tint))


def gui_shapes(game, scene, name, desc_path):
    gui = game.load(desc_path)
    nodes = {n.id: n for n in gui.nodes}
    types = gui.nodes[0].DESCRIPTOR.fields_by_name["type"].enum_type.values_by_name
    canvas = scene.canvas

    def box(node):
        # Parents add their positions (no scale or turn in this scene); pivots are centres.
        assert node.pivot == 0
        x, y = node.position.x, node.position.y
        parent = nodes.get(node.parent)
        while parent is not None:
            x, y = x + parent.position.x, y + parent.position.y
            parent = nodes.get(parent.parent)
        return x - node.size.x / 2, y - node.size.y / 2, x + node.size.x / 2, y + node.size.y / 2

    def clip(node, mask):
        parent = nodes.get(node.parent)
        while parent is not None:
            if parent.clipping_mode:
                mask = mask & canvas.rect(*box(parent))
            parent = nodes.get(parent.parent)
        return mask

    for node in gui.nodes:
        label = "gui %s %s" % (name, node.id)
        if node.type == types["TYPE_BOX"].number:
            if node.clipping_mode and not node.clipping_visible:
                continue
            scene.solid(label, clip(node, canvas.rect(*box(node))), color255(node.color))
        elif node.type == types["TYPE_PIE"].number:
            x0, y0, x1, y1 = box(node)
            mask = canvas.sector((x0 + x1) / 2, (y0 + y1) / 2, node.size.x / 2, node.size.y / 2, node.pieFillAngle)
            scene.solid(label, clip(node, mask), color255(node.color))
        elif node.type == types["TYPE_TEXT"].number:
            x0, y0, x1, y1 = box(node)
            scene.texts.append((label, text_ink_box(node.text, (x0 + x1) / 2, (y0 + y1) / 2), color255(node.color)))
        else:
            raise SystemExit("%s: the check draws box, pie and text nodes only" % label)


def collection_shapes(game, scene, path, placement=Transform(), effects=None):
    """The visible components of a collection placed by placement; effects maps an instance id to
    what a script does to it (a transform to use instead, and sprite tile sets)."""
    effects = effects or {}
    collection = game.load(path)
    instances = {i.id: i for i in collection.instances}
    parents = {child: i.id for i in collection.instances for child in i.children}

    def world(id):
        local = effects.get(id, {}).get("transform") or instance_transform(instances[id])
        if id in parents:
            return world(parents[id]).then(local)
        return placement.then(local)

    for instance in collection.instances:
        prototype = game.load(instance.prototype)
        t = world(instance.id)
        for component in prototype.components:
            kind = component.component.rsplit(".", 1)[1][:-1]
            name = "%s#%s" % (instance.id, component.id)
            if kind == "sprite":
                sprite_shape(game, scene, name, t, component, component.component,
                             effects.get(instance.id, {}).get("tile_set"))
            elif kind == "tilemap":
                tilemap_shape(game, scene, name, t, component, component.component)
            elif kind == "label":
                label_shape(game, scene, name, t, component, component.component)
            elif kind == "particlefx":
                particle_shape(game, scene, name, t, component, component.component)
            elif kind == "model":
                model_shape(game, scene, name, t, component, component.component)
            elif kind == "gui":
                gui_shapes(game, scene, name, component.component)
            elif kind == "collectionproxy":
                # The main script loads and enables the proxy: its collection is drawn as it is.
                collection_shapes(game, scene, game.load(component.component).collection)


def main_scene(game, canvas):
    """The main collection as main.script leaves it, with what it spawns."""
    scene = Scene(canvas)
    main = game.load(game.project["bootstrap"]["main_collection"])
    conductor = next(i for i in main.instances if i.id == "/main")
    props = property_values(next(c for c in conductor.component_properties if c.id == "script").property_decls)
    skin = next(p for p in game.compiled_paths(".textureset") if hash_string64(p) == props["skin"])
    slider = next(i for i in main.instances if i.id == "/slider")
    shape = next(i for i in main.instances if i.id == "/shape")
    slid = instance_transform(slider)
    slid.position[0] = props["slide_to"]
    turned = instance_transform(shape)
    turned.angle = quat_angle(props["turn"])
    collection_shapes(game, scene, game.project["bootstrap"]["main_collection"],
                      effects={"/hero": {"tile_set": skin}, "/slider": {"transform": slid},
                               "/shape": {"transform": turned}})

    # The spawns of the first update: a crate at spawn_at, the pair at pair_at.
    conductor_go = game.load(conductor.prototype)
    spawners = {c.id: c.component for c in conductor_go.components}
    crate = game.load(game.load(spawners["crate_factory"]).prototype)
    at = Transform(props["spawn_at"][:2])
    for component in crate.components:
        if component.component.endswith(".spritec"):
            sprite_shape(game, scene, "spawned crate#" + component.id, at, component, component.component)
    collection_shapes(game, scene, game.load(spawners["pair_factory"]).prototype, Transform(props["pair_at"][:2]))

    # The debug line, horizontal here: one row of pixels.
    (x0, y0, _), (x1, y1, _) = props["line_from"], props["line_to"]
    assert y0 == y1
    color = np.array([round(255 * c) for c in props["line_color"][:3]])
    scene.lines.append(("debug line", x0, x1, int(math.floor(y0)), color))
    return scene


# --- Comparison --------------------------------------------------------------------------------

def check(scene, picture, clear):
    """(passed, lines): every check's result."""
    canvas = scene.canvas
    near = np.zeros((canvas.height, canvas.width), bool)
    results = []

    def result(ok, text):
        results.append((ok, ("ok    " if ok else "FAIL  ") + text))

    for name, mask, color in scene.solids:
        inner = shrink(mask, 2)
        count = int(inner.sum())
        if count == 0:
            result(False, "%s: no pixels two in from its edges (%d in all)" % (name, int(mask.sum())))
            continue
        matches = (np.abs(picture[inner] - color).max(axis=1) <= SOLID_TOLERANCE).sum()
        share = matches / count
        result(share >= SOLID_SHARE, "%s: %.1f %% of %d pixels are %s (need %d %%)" %
               (name, 100 * share, count, "#%02x%02x%02x" % tuple(color), 100 * SOLID_SHARE))
        near |= grow(mask, 3)

    for name, x0, x1, row, color in scene.lines:
        columns = range(int(math.ceil(x0)) + 1, int(math.floor(x1)) - 1)
        hits = 0
        for x in columns:
            band = picture[max(row - 1, 0):row + 2, x]
            hits += bool((np.abs(band - color).max(axis=1) <= SOLID_TOLERANCE).any())
        share = hits / len(columns)
        result(share >= 0.9, "%s: %.1f %% of %d columns are %s on row %d or a neighbour (need 90 %%)" %
               (name, 100 * share, len(columns), "#%02x%02x%02x" % tuple(color), row))
        near |= grow(canvas.rect(x0, row, x1, row + 1), 3)

    for name, (x0, y0, x1, y1), color in scene.texts:
        expected = canvas.rect(x0, y0, x1, y1)
        window = grow(expected, TEXT_SLACK + 6)
        ink = window & (np.abs(picture - clear).max(axis=2) > 3 * BACKGROUND_TOLERANCE)
        if not ink.any():
            result(False, "%s: no ink near (%d, %d)-(%d, %d)" % (name, x0, y0, x1, y1))
        else:
            ys, xs = np.nonzero(ink)
            box = (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)
            off = max(abs(a - b) for a, b in zip(box, (x0, y0, x1, y1)))
            result(off <= TEXT_SLACK, "%s: ink at (%d, %d)-(%d, %d), expected (%d, %d)-(%d, %d) within %d" %
                   ((name,) + tuple(int(v) for v in box) + (x0, y0, x1, y1, TEXT_SLACK)))
        near |= grow(expected, TEXT_SLACK + 1)

    far = ~near
    stray = far & (np.abs(picture - clear).max(axis=2) > BACKGROUND_TOLERANCE)
    count = int(stray.sum())
    where = ""
    if count:
        ys, xs = np.nonzero(stray)
        where = ", within (%d, %d)-(%d, %d)" % (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)
    result(count == 0, "background: %d of %d pixels away from every component differ from %s%s" %
           (count, int(far.sum()), "#%02x%02x%02x" % tuple(clear), where))
    return all(ok for ok, _ in results), [text for _, text in results], stray


def expected_picture(scene, clear):
    picture = np.tile(clear.astype(np.uint8), (scene.canvas.height, scene.canvas.width, 1))
    for _, mask, color in scene.solids:
        picture[mask] = color
    for _, x0, x1, row, color in scene.lines:
        picture[scene.canvas.rect(x0, row, x1, row + 1)] = color
    for _, box, color in scene.texts:
        rect = scene.canvas.rect(*box)
        picture[rect & ~shrink(rect, 1)] = color
    return picture


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    game = Game(sys.argv[1])
    work = sys.argv[2]
    os.makedirs(work, exist_ok=True)
    width, height = game.size()
    taken = grab_window(width, height)
    Image.fromarray(taken).save(os.path.join(work, "window.png"))
    # Rows from the bottom, as the scene is built.
    picture = np.flipud(taken).astype(int)
    clear = game.clear_color()
    scene = main_scene(game, Canvas(width, height))
    Image.fromarray(np.flipud(expected_picture(scene, clear))).save(os.path.join(work, "expected.png"))
    passed, lines, stray = check(scene, picture, clear)
    marked = np.flipud(picture).astype(np.uint8)
    marked[np.flipud(stray)] = (255, 0, 255)
    Image.fromarray(marked).save(os.path.join(work, "stray.png"))
    report = "\n".join(lines) + "\n"
    with open(os.path.join(work, "results.txt"), "w") as f:
        f.write(report)
    sys.stdout.write(report)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
