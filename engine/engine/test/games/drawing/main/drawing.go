components {
  id: "script"
  component: "/main/drawing.scriptc"
}
# A looping fountain drawn with the game's own material, tagged "particle".
components {
  id: "particle"
  component: "/main/particle.particlefxc"
}
# The same fountain drawn with the built-in sprite material.
components {
  id: "sprite_fx"
  component: "/main/sprite.particlefxc"
}
# Out of the window unless the script moves the game object to bring it in.
components {
  id: "sprite"
  component: "/main/drawing.spritec"
  position { x: 1000 y: 1000 z: 0 }
}
# Drawn only with physics.debug on.
components {
  id: "box"
  component: "/main/drawing.collisionobjectc"
}
# A gui box of the game's colour in the middle of the window, shown only in the gui mode.
components {
  id: "hud"
  component: "/main/hud.guic"
}
