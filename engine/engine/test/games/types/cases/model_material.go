components { id: "model" component: "/cases/model_material.modelc" }
