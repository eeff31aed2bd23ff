-- A caller for code the tests run as this instance; it only counts its updates.
go.property("speed", 2)
go.property("offset", vmath.vector3(1, 2, 3))
go.property("friend", msg.url("/target"))
function update(self, dt)
    self.updates = (self.updates or 0) + 1
end
