components {
  id: "script"
  component: "/main/main.scriptc"
}
components {
  id: "factory"
  component: "/main/spawned.factoryc"
}
components {
  id: "collectionfactory"
  component: "/main/spawned.collectionfactoryc"
}
