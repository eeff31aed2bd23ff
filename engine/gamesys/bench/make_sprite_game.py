#!/usr/bin/python3
"""Writes the sprite benchmark's game as text, for cmake/game.cmake to compile:

    make_sprite_game.py <out dir>

The scene: bench.count sprites (a 16 x 16 gradient each, one game object each), spawned by a
factory on the first update, placed around the centre of the 1280 x 720 window: sprite i of n at
the angle a = 2 pi i / n and the radius r = 20 + (7919 i mod 340). bench.mode says how they move:
  - "lua": every frame a script moves each one with go.set_position and go.set_rotation to the
    angle a + t on its circle, turned by the same angle;
  - "animate": each is given two endless go.animate at its spawn: position.x ping-pong (linear)
    between its x and 1280 - x over 4 s, and euler.z looping (linear) from its angle once round
    in 2 s;
  - "still": they stay where they were spawned.
One collection holds at most 32,765 objects (the 15-bit instance index of the game-object core, and
collection.max_instances): the main collection spawns up to PER_COLLECTION sprites and loads the
rest into a second collection through a collection proxy, whose script spawns and moves its part
the same way. Once everything is spawned and bench.warmup seconds have passed, the main script
counts frames for bench.seconds, prints the page faults the process took a frame meanwhile
("faults <count>", read by faults.lua, which love's peer reads them with too) and "fps <rate>", and
ends the program.
"""

import os
import sys

PER_COLLECTION = 25000

PROJECT = """[project]
title = Sprites
write_log = 1

[bootstrap]
main_collection = /main.collectionc

[qvengine]
# The sprites' built-in material loads after start-up.
unload_builtins = 0

[display]
width = 1280
height = 720
# Frames as fast as they come: no vsync, and no update frequency to pace them in software.
vsync = 0
update_frequency = 0

[collection]
max_instances = 32765

[sprite]
max_count = 25000

[bench]
count = 1000
mode = lua
seconds = 3
warmup = 1
"""

MODULE = """-- What both collections' scripts share: where sprite i of n starts, how the sprites are
-- spawned and how they move.
local M = {}

M.PER_COLLECTION = %d
local CX, CY = 640, 360

function M.config()
    local count = tonumber(sys.get_config("bench.count", "1000")) or 1000
    return count, sys.get_config("bench.mode", "lua")
end

-- Spawns sprites first .. first + count - 1 of total.
function M.spawn(self, first, count, total, mode)
    self.ids, self.angles, self.radii = {}, {}, {}
    for k = 1, count do
        local i = first + k - 1
        local a = 2 * math.pi * i / total
        local r = 20 + (7919 * i) %% 340
        local x, y = CX + r * math.cos(a), CY + r * math.sin(a)
        local id = factory.create("#factory", vmath.vector3(x, y, 0), vmath.quat_rotation_z(a))
        self.ids[k], self.angles[k], self.radii[k] = id, a, r
        if mode == "animate" then
            go.animate(id, "position.x", go.PLAYBACK_LOOP_PINGPONG, 1280 - x, go.EASING_LINEAR, 4)
            go.animate(id, "euler.z", go.PLAYBACK_LOOP_FORWARD, math.deg(a) + 360, go.EASING_LINEAR, 2)
        end
    end
end

function M.move(self, t)
    local ids, angles, radii = self.ids, self.angles, self.radii
    local set_position, set_rotation = go.set_position, go.set_rotation
    local vector3, quat_rotation_z, cos, sin = vmath.vector3, vmath.quat_rotation_z, math.cos, math.sin
    for k = 1, #ids do
        local a = angles[k] + t
        local r = radii[k]
        set_position(vector3(CX + r * cos(a), CY + r * sin(a), 0), ids[k])
        set_rotation(quat_rotation_z(a), ids[k])
    end
end

return M
""" % PER_COLLECTION

MAIN_SCRIPT = """-- The main collection's part of the scene, the rest through the proxy; counts the frames.
local bench = require("bench")
local faults = require("faults")

function init(self)
    self.count, self.mode = bench.config()
    self.seconds = tonumber(sys.get_config("bench.seconds", "3")) or 3
    self.warmup = tonumber(sys.get_config("bench.warmup", "1")) or 1
    self.t = 0
    self.waiting = self.count > bench.PER_COLLECTION
end

function update(self, dt)
    if not self.ids then
        local own = math.min(self.count, bench.PER_COLLECTION)
        bench.spawn(self, 0, own, self.count, self.mode)
        if self.waiting then
            msg.post("#proxy", "load")
        end
        return
    end
    self.t = self.t + dt
    if self.mode == "lua" then
        bench.move(self, self.t)
    end
    if self.waiting then
        return
    end
    local now = socket.gettime()
    if not self.start then
        self.ready = self.ready or now
        if now - self.ready >= self.warmup then
            self.start, self.frames, self.faults = now, 0, faults.minor()
        end
        return
    end
    self.frames = self.frames + 1
    if now - self.start >= self.seconds then
        print(string.format("sprites %d mode %s faults %.1f fps %.2f", self.count, self.mode,
                            (faults.minor() - self.faults) / self.frames, self.frames / (now - self.start)))
        msg.post("@system:", "exit", {code = 0})
    end
end

function on_message(self, message_id, message, sender)
    if message_id == hash("proxy_loaded") then
        msg.post(sender, "enable")
    elseif message_id == hash("ready") then
        self.waiting = false
    end
end
"""

SECOND_SCRIPT = """-- The second collection's part of the scene: the sprites above the main collection's.
local bench = require("bench")

function init(self)
    self.count, self.mode = bench.config()
    self.t = 0
end

function update(self, dt)
    if not self.ids then
        bench.spawn(self, bench.PER_COLLECTION, self.count - bench.PER_COLLECTION, self.count, self.mode)
        msg.post("main:/mover", "ready")
        return
    end
    self.t = self.t + dt
    if self.mode == "lua" then
        bench.move(self, self.t)
    end
end
"""

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers", "love_sprites", "faults.lua")) as f:
    FAULTS = f.read()


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "input"), exist_ok=True)
    files = {
        "game.project": PROJECT,
        "gradient.textureset": "# A 16 x 16 ramp, as love's peer draws.\n"
                               "image ramp 16x16 gradient 0066ff ff6600\n"
                               "animation ramp=ramp\n",
        "gradient.sprite": 'tile_set: "/gradient.texturesetc"\ndefault_animation: "ramp"\n'
                           'material: "/builtins/materials/sprite.materialc"\n',
        "sprite.go": 'components { id: "sprite" component: "/gradient.spritec" }\n',
        "sprite.factory": 'prototype: "/sprite.goc"\n',
        "second.collectionproxy": 'collection: "/second.collectionc"\n',
        "mover.go": 'components { id: "script" component: "/mover.scriptc" }\n'
                    'components { id: "factory" component: "/sprite.factoryc" }\n'
                    'components { id: "proxy" component: "/second.collectionproxyc" }\n',
        "second_mover.go": 'components { id: "script" component: "/second.scriptc" }\n'
                           'components { id: "factory" component: "/sprite.factoryc" }\n',
        "main.collection": 'name: "main"\ninstances { id: "/mover" prototype: "/mover.goc" }\n',
        "second.collection": 'name: "second"\ninstances { id: "/mover" prototype: "/second_mover.goc" }\n',
        "bench.lua": MODULE,
        "faults.lua": FAULTS,
        "mover.script": MAIN_SCRIPT,
        "second.script": SECOND_SCRIPT,
        os.path.join("input", "game.input_binding"): "# No input.\n",
    }
    for name, text in files.items():
        path = os.path.join(out, name)
        try:
            with open(path) as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(path, "w") as f:
            f.write(text)
    # Files of the earlier scene, one collection per count, no longer belong to the game.
    for name in os.listdir(out):
        if name.startswith("main_") and name.endswith(".collection"):
            os.remove(os.path.join(out, name))
    for name in ("one.go", "two.go"):
        if os.path.exists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))


if __name__ == "__main__":
    main()
