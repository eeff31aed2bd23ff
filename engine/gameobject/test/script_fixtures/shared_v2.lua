local base = require("base")
shared_runs = (shared_runs or 0) + 1
shared_version = 2
return { value = 2, base = base.name }
