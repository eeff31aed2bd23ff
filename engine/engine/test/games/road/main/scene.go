components {
  id: "ground"
  component: "/main/ground.tilemapc"
}
components {
  id: "hud"
  component: "/main/hud.guic"
}
components {
  id: "beep"
  component: "/main/beep.soundc"
}
components {
  id: "dust"
  component: "/main/dust.particlefxc"
}
