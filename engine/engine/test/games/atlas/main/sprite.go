components {
  id: "sprite"
  component: "/main/red.spritec"
}
