go.property("speed", 7)
function update(self, dt)
    record("v2 speed=" .. self.speed)
end
function on_reload(self)
    record("on_reload speed=" .. self.speed)
end
