-- The peer's game without a window: no window or graphics module, as the headless player has none.
function love.conf(t)
    t.window = nil
    t.modules.window = false
    t.modules.graphics = false
end
