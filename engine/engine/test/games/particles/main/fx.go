components {
  id: "script"
  component: "/main/fx.scriptc"
}
components {
  id: "particle"
  component: "/main/particle.particlefxc"
}
components {
  id: "sprite"
  component: "/main/sprite.particlefxc"
}
