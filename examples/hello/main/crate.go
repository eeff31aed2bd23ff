components {
  id: "collisionobject"
  component: "/main/crate.collisionobjectc"
}
components {
  id: "script"
  component: "/main/crate.scriptc"
}
