components { id: "sprite" component: "/cases/material_vertex_program.spritec" }
