components {
  id: "sprite"
  component: "/main/hello.spritec"
}
components {
  id: "label"
  component: "/main/hello.labelc"
  position { x: 0 y: 14 z: 0 }
}
