components { id: "collectionfactory" component: "/cases/collectionfactory_prototype.collectionfactoryc" }
