components { id: "gui" component: "/main/hud.guic" }
