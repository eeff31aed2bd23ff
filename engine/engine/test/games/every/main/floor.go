components { id: "collisionobject" component: "/main/floor.collisionobjectc" }
