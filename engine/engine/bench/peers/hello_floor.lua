-- The floor of the boot benchmark: bare LuaJIT running the sample's script the way the engine
-- calls it (init, then update each frame until it posts exit), with sys and msg as plain tables.
-- Usage: luajit hello_floor.lua <hello.script>
local exited = false
sys = {
    get_config = function(key, default) return key == "hello.frames" and "1" or default end,
    get_engine_info = function() return { version = "1.3.0", version_sha1 = "0000000000000000000000000000000000000000" } end,
}
msg = {
    post = function(url, id, message) if id == "exit" then exited = true end end,
}
local chunk = assert(loadfile(arg[1]))
chunk()
local self = {}
init(self)
while not exited do
    update(self, 1 / 60)
end
