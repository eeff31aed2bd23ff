components {
  id: "script"
  component: "/main/spawner.scriptc"
}
components {
  id: "collectionfactory"
  component: "/main/infinite.collectionfactoryc"
}
