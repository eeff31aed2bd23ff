components { id: "script" component: "/main/main.scriptc" }
components { id: "crate_factory" component: "/main/crate.factoryc" }
components { id: "pair_factory" component: "/main/pair.collectionfactoryc" }
components { id: "level" component: "/main/level.collectionproxyc" }
components { id: "beep" component: "/main/beep.soundc" }
components { id: "tone" component: "/main/tone.soundc" }
