components {
  id: "script"
  component: "/main/mover.scriptc"
}
