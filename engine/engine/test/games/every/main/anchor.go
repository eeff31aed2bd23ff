components { id: "collisionobject" component: "/main/anchor.collisionobjectc" }
