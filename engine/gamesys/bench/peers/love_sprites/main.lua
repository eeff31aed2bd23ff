-- The peer of the sprite benchmark: N copies of a 16 x 16 gradient re-added to a stream sprite
-- batch from Lua each frame at ((7i + 50t) mod 1280, 13i mod 720) with the rotation t + i; after 5
-- seconds it prints the frame rate and quits. N is the last command-line argument.
local count = 1000

function love.load(args)
    for _, a in ipairs(args) do
        count = tonumber(a) or count
    end
    local data = love.image.newImageData(16, 16)
    data:mapPixel(function(x, y)
        local f = x / 15
        return f, 0.4, 1 - f, 1
    end)
    image = love.graphics.newImage(data)
    batch = love.graphics.newSpriteBatch(image, count, "stream")
    t = 0
    frames = 0
end

function love.update(dt)
    t = t + dt
end

function love.draw()
    batch:clear()
    for i = 0, count - 1 do
        batch:add((7 * i + 50 * t) % 1280, (13 * i) % 720, t + i)
    end
    love.graphics.draw(batch)
    local now = love.timer.getTime()
    start = start or now
    frames = frames + 1
    if now - start >= 5 then
        print(string.format("sprites %d fps %.2f", count, (frames - 1) / (now - start)))
        love.event.quit(0)
    end
end
