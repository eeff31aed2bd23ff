components { id: "tilemap" component: "/main/ground.tilemapc" }
