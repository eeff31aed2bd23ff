-- Raises, in every callback, the error value that the global `raising` names, through a function
-- named after the callback, so that the traceback tells which callback it came from (init only
-- while the global `quiet_init` is not set). in_timer and in_http are global, for the callbacks the
-- tests register. The values are the faults test game's (values.raise).
local values = require "values"

local function raise()
    values.raise(raising)
end

local function in_init() raise() end
local function in_update() raise() end
local function in_on_message() raise() end
local function in_on_input() raise() end
local function in_final() raise() end
function in_timer() raise() end
function in_http() raise() end

function init(self)
    if not quiet_init then
        in_init()
    end
end
function update(self, dt) in_update() end
function on_message(self, message_id, message, sender) in_on_message() end
function on_input(self, action_id, action) in_on_input() end
function final(self) in_final() end
