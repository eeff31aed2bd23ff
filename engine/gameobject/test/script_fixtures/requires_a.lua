local shared = require("shared")
function init(self)
    seen_by_a = shared.value .. " " .. shared.base
end
