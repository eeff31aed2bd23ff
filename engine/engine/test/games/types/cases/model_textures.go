components { id: "model" component: "/cases/model_textures.modelc" }
