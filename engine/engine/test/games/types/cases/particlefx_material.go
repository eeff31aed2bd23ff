components { id: "particlefx" component: "/cases/particlefx_material.particlefxc" }
