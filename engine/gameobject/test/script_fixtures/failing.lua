-- Fails in every callback; on_input answers a number instead of a boolean.
function init(self) error("init failed") end
function update(self, dt) error("update failed") end
function on_message(self, message_id, message, sender) error("on_message failed") end
function on_input(self, action_id, action) return 5 end
function final(self) error("final failed") end
function on_reload(self) error("on_reload failed") end
