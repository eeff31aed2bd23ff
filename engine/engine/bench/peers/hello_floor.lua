-- The floor of the boot benchmark: bare LuaJIT running the sample's script the way the engine
-- calls it (init, then update each frame until it posts exit), with the modules it calls (sys, msg,
-- window, label) as plain tables. A global the stub lacks is an error naming it, so a sample that
-- starts calling something new fails here plainly (a test runs this on the sample).
-- Usage: luajit hello_floor.lua <hello.script>
local exited = false
local label_text = {}
sys = {
    get_config = function(key, default) return key == "hello.frames" and "1" or default end,
    get_engine_info = function() return { version = "1.3.0", version_sha1 = "0000000000000000000000000000000000000000" } end,
}
msg = {
    post = function(url, id, message) if id == "exit" then exited = true end end,
}
window = {
    WINDOW_EVENT_RESIZED = 2,
    get_size = function() return 960, 640 end,
    set_listener = function(listener) end,
}
label = {
    set_text = function(url, text) label_text[url] = text end,
    get_text = function(url) return label_text[url] or "" end,
}
setmetatable(_G, { __index = function(_, name) error("the boot floor does not stub '" .. tostring(name) .. "'", 2) end })
local chunk = assert(loadfile(arg[1]))
chunk()
local self = {}
init(self)
while not exited do
    update(self, 1 / 60)
end
