#ifndef GAMESYS_RES_COLLISION_OBJECT_H
#define GAMESYS_RES_COLLISION_OBJECT_H

// The physics resource types: "collisionobjectc" (a collision object's settings, groups and
// shapes, the resource every collision object component is made from) and "convexshapec" (one
// stand-alone shape). Both take the PhysicsContext as their type context and make their shapes in
// the physics context it holds: 3D shapes when m_3D is set, 2D shapes otherwise.

#include <stdint.h>

#include <physics/physics.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/hash.h>
#include <resource/resource.h>

namespace qvPhysicsQDF
{
    struct CollisionObjectDesc;
}

namespace qvGameSystem
{
    struct TileGridResource;

    // The mask names a collision object keeps; more are ignored with a warning.
    static const uint32_t COLLISION_OBJECT_MAX_MASK_GROUPS = 16;

    // The object of a "collisionobjectc" resource. A reload builds a new record and copies it over
    // this one, so components keep their pointer.
    //
    // Shapes: the first m_TileGridShapeCount are the tile map's grid shapes (one per layer, owned
    // by the tile map, never deleted here), the rest are the embedded shapes this record made and
    // deletes. Only the array of the context's kind exists. A 3D record that names a tile map keeps
    // the map (m_TileGrid set, so components refuse it) but no grid shapes: its arrays hold the
    // embedded shapes alone.
    struct CollisionObjectResource
    {
        // qvHashString64 of the first 16 mask names in order, the rest 0.
        qvHashId                      m_Mask[COLLISION_OBJECT_MAX_MASK_GROUPS];
        // qvHashString64 of the group name (also of an empty one).
        qvHashId                      m_Group;
        // One reference, released with the record; null without a tile map.
        TileGridResource*             m_TileGridResource;
        qvPhysics::HCollisionShape3D* m_Shapes3D;
        qvPhysics::HCollisionShape2D* m_Shapes2D;
        // One per shape: where it sits in the object.
        qvVMath::Vector3*             m_ShapeTranslation;
        qvVMath::Quat*                m_ShapeRotation;
        uint32_t                      m_TileGridShapeCount;
        uint32_t                      m_ShapeCount : 31;
        uint32_t                      m_TileGrid : 1;
        // The loaded message; components read the type, mass, friction, restitution, damping and
        // the two flags from it.
        qvPhysicsQDF::CollisionObjectDesc* m_Desc;
    };

    // The object of a "convexshapec" resource.
    struct ConvexShapeResource
    {
        // Null when the data gave none (a capsule in 2D, a type that is no shape).
        union
        {
            qvPhysics::HCollisionShape3D m_Shape3D;
            qvPhysics::HCollisionShape2D m_Shape2D;
        };
        bool m_3D;
    };

    qvResource::Result ResCollisionObjectCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResCollisionObjectDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResCollisionObjectRecreate(const qvResource::ResourceRecreateParams* params);

    qvResource::Result ResConvexShapeCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResConvexShapeDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResConvexShapeRecreate(const qvResource::ResourceRecreateParams* params);
}

#endif
