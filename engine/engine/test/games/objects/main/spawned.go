# What the factories spawn: a script that reports its init, a sprite and a dynamic body.
components {
  id: "script"
  component: "/main/spawned.scriptc"
}
components {
  id: "sprite"
  component: "/main/spawned.spritec"
}
components {
  id: "collisionobject"
  component: "/main/box.collisionobjectc"
}
