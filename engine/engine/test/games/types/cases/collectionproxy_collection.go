components { id: "collectionproxy" component: "/cases/collectionproxy_collection.collectionproxyc" }
