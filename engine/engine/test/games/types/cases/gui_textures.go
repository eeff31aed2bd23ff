components { id: "gui" component: "/cases/gui_textures.guic" }
