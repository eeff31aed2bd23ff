# One component of every kind whose resource names others, each naming the types it wants.
components { id: "script" component: "/main/main.scriptc" }
components { id: "sprite" component: "/main/hero.spritec" }
components { id: "tilemap" component: "/main/ground.tilemapc" }
components { id: "label" component: "/main/title.labelc" }
components { id: "particlefx" component: "/main/dust.particlefxc" }
components { id: "sound" component: "/main/beep.soundc" }
components { id: "factory" component: "/main/crate.factoryc" }
components { id: "lazy_factory" component: "/main/lazy.factoryc" }
components { id: "collectionfactory" component: "/main/pair.collectionfactoryc" }
components { id: "collectionproxy" component: "/main/level.collectionproxyc" }
components { id: "gui" component: "/main/hud.guic" }
components { id: "collisionobject" component: "/main/floor.collisionobjectc" }
components { id: "model" component: "/main/shape.modelc" }
