#!/usr/bin/python3
"""Writes the sprite benchmark's game as text, for cmake/game.cmake to compile:

    make_sprite_game.py <out dir>

One collection per sprite count, main_<N>.collection: game objects "/s1" ... spread over the
1280 x 720 window by the formula the script moves them with, each with one 16 x 16 gradient sprite
(for N above the collection's limit of 32,765 instances, N / 2 objects of two sprites each), and
"/mover", whose script moves every object each frame by ((7i + 50t) mod 1280, 13i mod 720) with the
rotation t + i (bench.move = 1), or leaves them still (0), and after 5 seconds prints the frame rate
and exits.
"""

import os
import sys

COUNTS = [1000, 10000, 30000, 50000]
MAX_INSTANCES = 32765

PROJECT = """[project]
title = Sprites
write_log = 1

[qvengine]
# The sprites' built-in material loads after start-up.
unload_builtins = 0

[display]
width = 1280
height = 720
vsync = 0

[collection]
max_instances = 32765

[sprite]
max_count = 50000

[bench]
count = 1000
move = 1
"""

SCRIPT = """-- Moves every object of the collection each frame, or leaves them still, and after 5 seconds
-- prints the frame rate and ends the program.
local count = tonumber(sys.get_config("bench.objects", "1000")) or 1000
local sprites = tonumber(sys.get_config("bench.count", "1000")) or 1000
local move = sys.get_config("bench.move", "1") == "1"

function init(self)
    self.ids = {}
    for i = 1, count do
        self.ids[i] = hash("/s" .. i)
    end
    self.t = 0
    self.frames = 0
end

function update(self, dt)
    local now = socket.gettime()
    self.start = self.start or now
    self.t = self.t + dt
    if move then
        local t = self.t
        local ids = self.ids
        for i = 1, #ids do
            local k = i - 1
            go.set_position(vmath.vector3((7 * k + 50 * t) % 1280, (13 * k) % 720, 0), ids[i])
            go.set_rotation(vmath.quat_rotation_z(t + k), ids[i])
        end
    end
    self.frames = self.frames + 1
    local elapsed = now - self.start
    if elapsed >= 5 then
        print(string.format("sprites %d objects %d fps %.2f", sprites, count, (self.frames - 1) / elapsed))
        msg.post("@system:", "exit", { code = 0 })
    end
end
"""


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
        "one.go": 'components { id: "sprite" component: "/gradient.spritec" }\n',
        "two.go": 'components { id: "sprite" component: "/gradient.spritec" }\n'
                  'components { id: "second" component: "/gradient.spritec" position { x: 8 y: 8 z: 0 } }\n',
        "mover.go": 'components { id: "script" component: "/mover.scriptc" }\n',
        "mover.script": SCRIPT,
        os.path.join("input", "game.input_binding"): "# No input.\n",
    }
    for count in COUNTS:
        objects = count if count <= MAX_INSTANCES - 1 else count // 2
        prototype = "/one.goc" if objects == count else "/two.goc"
        lines = ['name: "main_%d"' % count, 'instances { id: "/mover" prototype: "/mover.goc" }']
        for i in range(objects):
            lines.append('instances { id: "/s%d" prototype: "%s" position { x: %d y: %d z: 0 } }'
                         % (i + 1, prototype, (7 * i) % 1280, (13 * i) % 720))
        files["main_%d.collection" % count] = "\n".join(lines) + "\n"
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


if __name__ == "__main__":
    main()
