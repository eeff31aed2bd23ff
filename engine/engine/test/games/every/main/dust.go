components { id: "dust" component: "/main/dust.particlefxc" }
