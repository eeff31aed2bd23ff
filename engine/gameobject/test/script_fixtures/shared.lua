-- Requires base, so base is registered first.
local base = require("base")
shared_runs = (shared_runs or 0) + 1
shared_version = 1
return { value = 1, base = base.name }
