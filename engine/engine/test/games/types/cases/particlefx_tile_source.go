components { id: "particlefx" component: "/cases/particlefx_tile_source.particlefxc" }
