components { id: "label" component: "/cases/font_material.labelc" }
