go.property("speed", 5)
function init(self)
    self.speed = 99
end
function update(self, dt)
    record("v1 speed=" .. self.speed)
end
function record(text)
    events = events or {}
    events[#events + 1] = text
end
