-- Records every callback, with what it receives, in the global list `events` the tests read.
go.property("speed", 5)
go.property("health", 10)
go.property("armor", 1)
go.property("target", vmath.vector3(1, 2, 3))
go.property("kind", hash("melee"))
go.property("enabled", true)

function record(text)
    events = events or {}
    events[#events + 1] = text
end

function init(self, other)
    record("init " .. go.get_id() .. " same=" .. tostring(other == self) .. " speed=" .. self.speed ..
           " health=" .. self.health .. " armor=" .. self.armor)
end

function update(self, dt)
    self.frames = (self.frames or 0) + 1
    record("update " .. go.get_id() .. " " .. dt)
end

-- Each field of a message table, in key order, as "key=value".
local function describe(message)
    local keys = {}
    for key in pairs(message) do
        keys[#keys + 1] = tostring(key)
    end
    table.sort(keys)
    local parts = {}
    for _, key in ipairs(keys) do
        local value = message[key]
        if type(value) == "table" then
            value = "{" .. describe(value) .. "}"
        end
        parts[#parts + 1] = key .. "=" .. tostring(value)
    end
    return table.concat(parts, ",")
end

function on_message(self, message_id, message, sender)
    record("message " .. go.get_id() .. " " .. message_id .. " {" .. describe(message) .. "} from " .. sender)
end

function on_input(self, action_id, action)
    last_action = action
    record("input " .. go.get_id() .. " " .. tostring(action_id) .. " {" .. describe(action) .. "}")
    if self.consume ~= nil then
        return self.consume
    end
end

function final(self, extra)
    record("final " .. go.get_id() .. " extra=" .. tostring(extra))
end

function on_reload(self, extra)
    record("reload " .. go.get_id() .. " extra=" .. tostring(extra))
end
