components {
  id: "sprite"
  component: "/main/crate.spritec"
}
components {
  id: "collisionobject"
  component: "/main/crate.collisionobjectc"
}
