components { id: "sprite" component: "/main/hero.spritec" }
