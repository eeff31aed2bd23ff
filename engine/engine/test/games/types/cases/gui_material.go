components { id: "gui" component: "/cases/gui_material.guic" }
