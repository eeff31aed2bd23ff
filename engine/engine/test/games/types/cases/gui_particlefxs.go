components { id: "gui" component: "/cases/gui_particlefxs.guic" }
