components { id: "sprite" component: "/main/leaf.spritec" }
components { id: "script" component: "/main/leaf.scriptc" }
