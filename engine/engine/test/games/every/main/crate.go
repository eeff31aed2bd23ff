components { id: "sprite" component: "/main/crate.spritec" }
components { id: "script" component: "/main/crate.scriptc" }
