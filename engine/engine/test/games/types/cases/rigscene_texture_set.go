components { id: "model" component: "/cases/rigscene_texture_set.modelc" }
