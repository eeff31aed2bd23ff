components { id: "label" component: "/main/title.labelc" }
