components { id: "sprite" component: "/cases/chain_unknown.spritec" }
