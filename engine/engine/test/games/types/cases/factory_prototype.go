components { id: "factory" component: "/cases/factory_prototype.factoryc" }
