components { id: "model" component: "/cases/rigscene_mesh_set.modelc" }
