components {
  id: "script"
  component: "/main/atlas.scriptc"
}
components {
  id: "hud"
  component: "/main/hud.guic"
}
