function init(self) end
update = 5
