components { id: "sprite" component: "/cases/textureset_texture.spritec" }
