components { id: "label" component: "/cases/label_material.labelc" }
