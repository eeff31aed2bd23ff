-- The peer's empty game: it ends after its first frame is drawn.
function love.draw()
    love.event.quit(0)
end
