components { id: "model" component: "/cases/model_rig_scene.modelc" }
