base_runs = (base_runs or 0) + 1
return { name = "base" }
