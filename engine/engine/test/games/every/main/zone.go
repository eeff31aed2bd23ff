components { id: "collisionobject" component: "/main/zone.collisionobjectc" }
components { id: "reporter" component: "/main/reporter.scriptc" }
