components {
  id: "script"
  component: "/main/main.scriptc"
}
components {
  id: "factory"
  component: "/main/crate.factoryc"
}
