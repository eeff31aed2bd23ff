components { id: "sprite" component: "/main/slider.spritec" }
