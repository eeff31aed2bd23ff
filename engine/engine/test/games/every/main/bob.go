components { id: "collisionobject" component: "/main/bob.collisionobjectc" }
