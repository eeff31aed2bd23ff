components { id: "model" component: "/cases/rigscene_animation_set.modelc" }
