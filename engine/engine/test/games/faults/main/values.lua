-- The kinds of error value the suites raise, by name, in the order the throwers take them (the
-- game-object script suite raises them too, through its fixture values.lua.txt).
local M = {}

M.NAMES = { "string", "table", "nil", "tostring", "thread", "boolean", "recursion" }

local function recurse()
    return recurse() + 1
end

local MAKE = {
    string = function() return "plain error" end,
    table = function() return {} end,
    ["nil"] = function() return nil end,
    tostring = function() return setmetatable({}, { __tostring = function() return "custom error object" end }) end,
    thread = function() return coroutine.create(print) end,
    boolean = function() return true end,
}

-- Raises the value of that name; "recursion" overflows the Lua stack instead.
function M.raise(name)
    if name == "recursion" then
        recurse()
    end
    error(MAKE[name]())
end

return M
