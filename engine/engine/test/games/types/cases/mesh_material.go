components { id: "mesh" component: "/cases/mesh_material.meshc" }
