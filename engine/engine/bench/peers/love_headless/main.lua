-- The peer's empty game without a window: it ends after its first update.
function love.update(dt)
    love.event.quit(0)
end
