components { id: "sprite" component: "/cases/sprite_tile_set.spritec" }
