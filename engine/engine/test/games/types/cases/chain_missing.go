components { id: "sprite" component: "/cases/chain_missing.spritec" }
