components {
  id: "collisionobject"
  component: "/main/box.collisionobjectc"
  position { x: 0 y: inf z: 0 }
}
