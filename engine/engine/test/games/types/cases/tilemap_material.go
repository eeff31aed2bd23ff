components { id: "tilemap" component: "/cases/tilemap_material.tilemapc" }
