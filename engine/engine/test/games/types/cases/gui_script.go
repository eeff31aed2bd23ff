components { id: "gui" component: "/cases/gui_script.guic" }
