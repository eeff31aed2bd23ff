components { id: "mesh" component: "/cases/mesh_vertices.meshc" }
