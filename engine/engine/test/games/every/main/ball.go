components { id: "collisionobject" component: "/main/ball.collisionobjectc" }
components { id: "reporter" component: "/main/reporter.scriptc" }
