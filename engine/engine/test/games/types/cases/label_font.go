components { id: "label" component: "/cases/label_font.labelc" }
