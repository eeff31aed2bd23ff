components { id: "factory" component: "/cases/factory_dynamic_prototype.factoryc" }
