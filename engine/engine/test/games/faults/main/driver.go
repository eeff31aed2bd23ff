components {
  id: "script"
  component: "/main/driver.scriptc"
}
components {
  id: "gui"
  component: "/main/driver.guic"
}
