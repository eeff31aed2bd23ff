components { id: "model" component: "/main/shape.modelc" }
