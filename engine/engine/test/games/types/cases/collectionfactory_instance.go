components { id: "collectionfactory" component: "/cases/collectionfactory_instance.collectionfactoryc" }
