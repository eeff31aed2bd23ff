components { id: "sprite" component: "/level/greeter.spritec" }
components { id: "script" component: "/level/greeter.scriptc" }
