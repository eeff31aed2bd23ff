components { id: "model" component: "/cases/rigscene_skeleton.modelc" }
