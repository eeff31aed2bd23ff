-- The minor page faults of the whole process so far: field 10 of /proc/self/stat, counted after the
-- command name (which may hold spaces); 0 where the file cannot be read. Both sides of the sprite
-- benchmark read them the same way: love from here, the player's game from the copy that
-- make_sprite_game.py puts into it.
local M = {}

function M.minor()
    local file = io.open("/proc/self/stat")
    if not file then
        return 0
    end
    local stat = file:read("*a")
    file:close()
    local fields = {}
    for field in (stat:match("^.*%)%s+(.*)$") or ""):gmatch("%S+") do
        fields[#fields + 1] = field
    end
    return tonumber(fields[8]) or 0
end

return M
