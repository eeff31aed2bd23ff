# Loads chain_missing in the background.
components { id: "script" component: "/cases/chain_async.scriptc" }
components { id: "proxy" component: "/cases/chain_async.collectionproxyc" }
