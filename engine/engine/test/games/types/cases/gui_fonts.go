components { id: "gui" component: "/cases/gui_fonts.guic" }
