local shared = require("shared")
function init(self)
    seen_by_b = shared.value .. " " .. shared.base
end
