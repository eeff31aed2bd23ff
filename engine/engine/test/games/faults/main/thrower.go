components {
  id: "script"
  component: "/main/thrower.scriptc"
}
