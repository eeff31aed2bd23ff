components { id: "sprite" component: "/cases/material_fragment_program.spritec" }
