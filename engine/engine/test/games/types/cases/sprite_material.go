components { id: "sprite" component: "/cases/sprite_material.spritec" }
