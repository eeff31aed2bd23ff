function init(self
