components { id: "collisionobject" component: "/cases/collisionobject_collision_shape.collisionobjectc" }
