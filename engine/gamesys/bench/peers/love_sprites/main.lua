-- The peer of the sprite benchmark: the same scene as the player's game (see
-- make_sprite_game.py): n copies of a 16 x 16 gradient, sprite i placed at the angle
-- a = 2 pi i / n and the radius r = 20 + (7919 i mod 340) around the centre, drawn centred on its
-- position and turned by its angle. The mode moves them as the player's game does: "lua" puts each
-- at the angle a + t on its circle, turned by it; "animate" swings x linearly between x and
-- 1280 - x over 4 s (ping-pong) and turns each once round in 2 s; "still" leaves them.
-- The drawing is "batch" (a sprite batch: refilled every frame while the sprites move, filled once
-- when they are still) or "each" (love.graphics.draw per sprite, which love batches itself).
-- The image is sampled with the given filter ("nearest" or "linear", for both minification and
-- magnification), as the player's scene is. Frames run back to back: love.run below is the usual
-- loop of events, update, clear, draw and present without its 1 ms sleep after every frame, so
-- that nothing but the drawing itself limits the rate (vsync is off in conf.lua).
-- After the warm-up it counts frames for the given seconds, prints the page faults the process took
-- a frame meanwhile ("faults <count>", as the player's game reads them) and "fps <rate>", and quits.
-- Arguments: count mode drawing seconds warmup filter.
local faults = require("faults")
local count, mode, drawing, seconds, warmup, filter = 1000, "lua", "batch", 3, 1, "nearest"
local cx, cy = 640, 360
local angles, radii, xs, ys = {}, {}, {}, {}

function love.load(args)
    count = tonumber(args[1]) or count
    mode = args[2] or mode
    drawing = args[3] or drawing
    seconds = tonumber(args[4]) or seconds
    warmup = tonumber(args[5]) or warmup
    filter = args[6] or filter
    love.graphics.setDefaultFilter(filter, filter)
    local data = love.image.newImageData(16, 16)
    data:mapPixel(function(x, y)
        local f = x / 15
        return f, 0.4, 1 - f, 1
    end)
    image = love.graphics.newImage(data)
    for i = 0, count - 1 do
        local a = 2 * math.pi * i / count
        local r = 20 + (7919 * i) % 340
        angles[i + 1], radii[i + 1] = a, r
        xs[i + 1], ys[i + 1] = cx + r * math.cos(a), cy + r * math.sin(a)
    end
    if drawing == "batch" then
        batch = love.graphics.newSpriteBatch(image, count, mode == "still" and "static" or "stream")
        if mode == "still" then
            for i = 1, count do
                batch:add(xs[i], ys[i], angles[i], 1, 1, 8, 8)
            end
        end
    end
    t = 0
    begun = love.timer.getTime()
end

function love.run()
    love.load(love.arg.parseGameArguments(arg), arg)
    love.timer.step()
    return function()
        love.event.pump()
        for name, a, b, c, d, e, f in love.event.poll() do
            if name == "quit" then
                return a or 0
            end
            love.handlers[name](a, b, c, d, e, f)
        end
        love.update(love.timer.step())
        love.graphics.origin()
        love.graphics.clear(love.graphics.getBackgroundColor())
        love.draw()
        love.graphics.present()
    end
end

function love.update(dt)
    t = t + dt
end

-- Where sprite i is and how it is turned at time t.
local function place(i)
    local a = angles[i]
    if mode == "lua" then
        a = a + t
        return cx + radii[i] * math.cos(a), cy + radii[i] * math.sin(a), a
    elseif mode == "animate" then
        local x = xs[i]
        local u = (t / 4) % 2
        local f = u <= 1 and u or 2 - u
        return x + (1280 - 2 * x) * f, ys[i], a + 2 * math.pi * ((t / 2) % 1)
    end
    return xs[i], ys[i], a
end

function love.draw()
    if drawing == "batch" then
        if mode ~= "still" then
            batch:clear()
            for i = 1, count do
                local x, y, a = place(i)
                batch:add(x, y, a, 1, 1, 8, 8)
            end
        end
        love.graphics.draw(batch)
    else
        local draw = love.graphics.draw
        for i = 1, count do
            local x, y, a = place(i)
            draw(image, x, y, a, 1, 1, 8, 8)
        end
    end
    local now = love.timer.getTime()
    if not start then
        if now - begun >= warmup then
            start, frames, faults_before = now, 0, faults.minor()
        end
        return
    end
    frames = frames + 1
    if now - start >= seconds then
        print(string.format("sprites %d mode %s drawing %s filter %s faults %.1f fps %.2f", count, mode, drawing,
                            filter, (faults.minor() - faults_before) / frames, frames / (now - start)))
        love.event.quit(0)
    end
end
