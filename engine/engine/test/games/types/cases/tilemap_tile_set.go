components { id: "tilemap" component: "/cases/tilemap_tile_set.tilemapc" }
