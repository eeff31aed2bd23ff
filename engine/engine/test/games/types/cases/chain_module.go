components { id: "script" component: "/cases/chain_module.scriptc" }
