// The "collisionobjectc" resource: a collision_object_desc turned into the shapes, group and
// mask hashes the collision object component is made from.
//
// A build fills a zeroed record step by step and counts every shape as soon as it exists, so that
// one release routine undoes a build that stopped half way exactly as it undoes a finished one.
// A reload builds a whole new record first and only then swaps it in: a file that does not build
// leaves the old shapes, and the components using them, untouched.
//
// The shape data comes from a file: every shape's index and count are checked against the data
// array before a number is read, and an unknown shape or object type ends the build.

#include "resources/res_collision_object.h"

#include <stdlib.h>
#include <string.h>

#include <gamesys/gamesys.h>
#include <qvsdk/qvlib/log.h>

#include "gamesys/proto/physics_qdf.h"
#include "gamesys_private.h"
#include "resources/res_tilegrid.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    static void ReleaseResource(qvResource::HFactory factory, const PhysicsContext* context,
                                CollisionObjectResource* resource)
    {
        if (resource->m_TileGrid && resource->m_TileGridResource)
            qvResource::Release(factory, resource->m_TileGridResource);
        resource->m_TileGridResource = 0;
        if (resource->m_ShapeCount != 0)
        {
            for (uint32_t i = resource->m_TileGridShapeCount; i < resource->m_ShapeCount; ++i)
            {
                if (context->m_3D)
                    qvPhysics::DeleteCollisionShape3D(resource->m_Shapes3D[i]);
                else
                    qvPhysics::DeleteCollisionShape2D(resource->m_Shapes2D[i]);
            }
        }
        // The arrays may exist with no shape in them yet (a build that failed on its first).
        free(resource->m_Shapes2D);
        free(resource->m_Shapes3D);
        free(resource->m_ShapeTranslation);
        free(resource->m_ShapeRotation);
        resource->m_Shapes2D = 0;
        resource->m_Shapes3D = 0;
        resource->m_ShapeTranslation = 0;
        resource->m_ShapeRotation = 0;
        resource->m_ShapeCount = 0;
        resource->m_TileGridShapeCount = 0;
        if (resource->m_Desc)
            qvQDF::FreeMessage(resource->m_Desc);
        resource->m_Desc = 0;
    }

    // Room for capacity shapes of the context's kind, zeroed.
    static bool AllocateShapeArrays(const PhysicsContext* context, CollisionObjectResource* resource, uint32_t capacity)
    {
        if (capacity == 0)
            return true;
        if (context->m_3D)
            resource->m_Shapes3D = (qvPhysics::HCollisionShape3D*)calloc(capacity, sizeof(qvPhysics::HCollisionShape3D));
        else
            resource->m_Shapes2D = (qvPhysics::HCollisionShape2D*)calloc(capacity, sizeof(qvPhysics::HCollisionShape2D));
        resource->m_ShapeTranslation = (qvVMath::Vector3*)calloc(capacity, sizeof(qvVMath::Vector3));
        resource->m_ShapeRotation = (qvVMath::Quat*)calloc(capacity, sizeof(qvVMath::Quat));
        bool shapes = context->m_3D ? resource->m_Shapes3D != 0 : resource->m_Shapes2D != 0;
        if (!shapes || resource->m_ShapeTranslation == 0 || resource->m_ShapeRotation == 0)
        {
            qvLogError("Could not allocate room for %u collision shapes.", capacity);
            return false;
        }
        return true;
    }

    // Whether count numbers from index lie inside the data array (no overflow: 64-bit sum).
    static bool InData(uint32_t index, uint64_t count, uint32_t data_count)
    {
        return (uint64_t)index + count <= (uint64_t)data_count;
    }

    // One embedded shape of a 2D object, or null after an ERROR.
    static qvPhysics::HCollisionShape2D NewEmbeddedShape2D(const PhysicsContext* context,
                                                          const qvPhysicsQDF::Shape& shape, const float* data,
                                                          uint32_t data_count, uint32_t shape_index)
    {
        qvPhysics::HContext2D physics = context->m_Context2D;
        switch ((int32_t)shape.m_ShapeType)
        {
        case qvPhysicsQDF::SHAPE_TYPE_SPHERE:
            if (!InData(shape.m_Index, 1, data_count))
                break;
            return qvPhysics::NewCircleShape2D(physics, data[shape.m_Index]);
        case qvPhysicsQDF::SHAPE_TYPE_BOX:
            // The third half extent is not used in 2D but must be there.
            if (!InData(shape.m_Index, 3, data_count))
                break;
            return qvPhysics::NewBoxShape2D(
                physics, qvVMath::Vector3(data[shape.m_Index], data[shape.m_Index + 1], data[shape.m_Index + 2]));
        case qvPhysicsQDF::SHAPE_TYPE_CAPSULE:
            qvLogError("%s", "Capsules are not supported in 2D.");
            return 0;
        case qvPhysicsQDF::SHAPE_TYPE_HULL:
        {
            if (!InData(shape.m_Index, shape.m_Count, data_count))
                break;
            uint32_t vertex_count = shape.m_Count / 3;
            float* vertices = (float*)malloc((vertex_count ? vertex_count : 1) * 2 * sizeof(float));
            if (vertices == 0)
                return 0;
            for (uint32_t i = 0; i < vertex_count; ++i)
            {
                vertices[2 * i] = data[shape.m_Index + 3 * i];
                vertices[2 * i + 1] = data[shape.m_Index + 3 * i + 1];
            }
            qvPhysics::HCollisionShape2D result = qvPhysics::NewPolygonShape2D(physics, vertices, vertex_count);
            free(vertices);
            return result;
        }
        default:
            qvLogError("Unknown or unsupported shape type: %d", (int)shape.m_ShapeType);
            return 0;
        }
        qvLogError("Index out of range to shape data for shape index %d", (int)shape_index);
        return 0;
    }

    // One embedded shape of a 3D object, or null after an ERROR.
    static qvPhysics::HCollisionShape3D NewEmbeddedShape3D(const PhysicsContext* context,
                                                          const qvPhysicsQDF::Shape& shape, const float* data,
                                                          uint32_t data_count, uint32_t shape_index)
    {
        qvPhysics::HContext3D physics = context->m_Context3D;
        switch ((int32_t)shape.m_ShapeType)
        {
        case qvPhysicsQDF::SHAPE_TYPE_SPHERE:
            if (!InData(shape.m_Index, 1, data_count))
                break;
            return qvPhysics::NewSphereShape3D(physics, data[shape.m_Index]);
        case qvPhysicsQDF::SHAPE_TYPE_BOX:
            if (!InData(shape.m_Index, 3, data_count))
                break;
            return qvPhysics::NewBoxShape3D(
                physics, qvVMath::Vector3(data[shape.m_Index], data[shape.m_Index + 1], data[shape.m_Index + 2]));
        case qvPhysicsQDF::SHAPE_TYPE_CAPSULE:
            if (!InData(shape.m_Index, 2, data_count))
                break;
            return qvPhysics::NewCapsuleShape3D(physics, data[shape.m_Index], data[shape.m_Index + 1]);
        case qvPhysicsQDF::SHAPE_TYPE_HULL:
            if (!InData(shape.m_Index, shape.m_Count, data_count))
                break;
            return qvPhysics::NewConvexHullShape3D(physics, data + shape.m_Index, shape.m_Count / 3);
        default:
            qvLogError("Unknown or unsupported shape type: %d", (int)shape.m_ShapeType);
            return 0;
        }
        qvLogError("Index out of range to shape data for shape index %d", (int)shape_index);
        return 0;
    }

    // Builds the record in *resource (zeroed by the caller). On failure the record holds exactly
    // what was made, for ReleaseResource.
    static bool BuildResource(qvResource::HFactory factory, const PhysicsContext* context, const void* buffer,
                              uint32_t buffer_size, const char* path, CollisionObjectResource* resource)
    {
        void* message = 0;
        if (LoadResourceMessage(path, buffer, buffer_size, qvPhysicsQDF::CollisionObjectDesc::m_QDFDescriptor,
                                qvResource::RESULT_FORMAT_ERROR, &message) != qvResource::RESULT_OK)
            return false;
        qvPhysicsQDF::CollisionObjectDesc* desc = (qvPhysicsQDF::CollisionObjectDesc*)message;
        resource->m_Desc = desc;

        // The component and the physics layer switch on the type: a number outside the four
        // types ends here, where the file is known.
        if ((uint32_t)desc->m_Type > (uint32_t)qvPhysicsQDF::COLLISION_OBJECT_TYPE_TRIGGER)
        {
            qvLogError("Unknown collision object type %d in %s.", (int)desc->m_Type, path);
            return false;
        }

        resource->m_Group = qvHashString64(desc->m_Group);
        uint32_t mask_count = desc->m_Mask.m_Count;
        if (mask_count > COLLISION_OBJECT_MAX_MASK_GROUPS)
        {
            qvLogWarning("The collision object '%s' has a collision mask containing more than 16 groups, the rest "
                         "will be ignored.",
                         path);
            mask_count = COLLISION_OBJECT_MAX_MASK_GROUPS;
        }
        for (uint32_t i = 0; i < mask_count; ++i)
            resource->m_Mask[i] = qvHashString64(desc->m_Mask.m_Data[i]);

        // Only a tile map gives shapes; a collision_shape that does not load, or names a resource
        // of another type (refused with an error, unmade), adds nothing and the object keeps its
        // embedded shapes.
        if (desc->m_CollisionShape && desc->m_CollisionShape[0] != 0)
        {
            void* shape_resource = 0;
            if (qvResource::GetOfType(factory, desc->m_CollisionShape, "tilemapc", path, "collision_shape",
                                      &shape_resource) == qvResource::RESULT_OK)
            {
                resource->m_TileGrid = 1;
                resource->m_TileGridResource = (TileGridResource*)shape_resource;
            }
        }

        const qvPhysicsQDF::CollisionShape& embedded = desc->m_EmbeddedCollisionShape;
        uint32_t embedded_count = embedded.m_Shapes.m_Count;
        // In 2D the tile map's grid shapes (one per layer) come first; they stay the tile map's.
        // A 3D context keeps the map (components refuse it) but has no use for its 2D shapes.
        uint32_t tile_count = 0;
        if (resource->m_TileGrid && !context->m_3D)
            tile_count = resource->m_TileGridResource->m_GridShapes.Size();
        if (!AllocateShapeArrays(context, resource, tile_count + embedded_count))
            return false;
        for (uint32_t i = 0; i < tile_count; ++i)
        {
            resource->m_Shapes2D[i] = resource->m_TileGridResource->m_GridShapes[i];
            resource->m_ShapeTranslation[i] = qvVMath::Vector3(0.0f, 0.0f, 0.0f);
            resource->m_ShapeRotation[i] = qvVMath::Quat(0.0f, 0.0f, 0.0f, 0.0f);
        }
        resource->m_TileGridShapeCount = tile_count;
        resource->m_ShapeCount = tile_count;

        for (uint32_t k = 0; k < embedded_count; ++k)
        {
            const qvPhysicsQDF::Shape& shape = embedded.m_Shapes.m_Data[k];
            uint32_t slot = resource->m_ShapeCount;
            void* made = 0;
            if (context->m_3D)
            {
                qvPhysics::HCollisionShape3D shape_3d =
                    NewEmbeddedShape3D(context, shape, embedded.m_Data.m_Data, embedded.m_Data.m_Count, k);
                resource->m_Shapes3D[slot] = shape_3d;
                made = shape_3d;
            }
            else
            {
                qvPhysics::HCollisionShape2D shape_2d =
                    NewEmbeddedShape2D(context, shape, embedded.m_Data.m_Data, embedded.m_Data.m_Count, k);
                resource->m_Shapes2D[slot] = shape_2d;
                made = shape_2d;
            }
            if (made == 0)
                return false;
            resource->m_ShapeTranslation[slot] =
                qvVMath::Vector3(shape.m_Position.m_X, shape.m_Position.m_Y, shape.m_Position.m_Z);
            resource->m_ShapeRotation[slot] =
                qvVMath::Quat(shape.m_Rotation.m_X, shape.m_Rotation.m_Y, shape.m_Rotation.m_Z, shape.m_Rotation.m_W);
            resource->m_ShapeCount = slot + 1;
        }

        if (resource->m_ShapeCount == 0)
        {
            qvLogError("No shapes found in collision object");
            return false;
        }
        return true;
    }

    qvResource::Result ResCollisionObjectCreate(const qvResource::ResourceCreateParams* params)
    {
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        CollisionObjectResource* resource = (CollisionObjectResource*)calloc(1, sizeof(CollisionObjectResource));
        if (resource == 0)
            return qvResource::RESULT_OUT_OF_MEMORY;
        if (!BuildResource(params->m_Factory, context, params->m_Buffer, params->m_BufferSize, params->m_Filename,
                           resource))
        {
            ReleaseResource(params->m_Factory, context, resource);
            free(resource);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        params->m_Resource->SetResource(resource);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResCollisionObjectDestroy(const qvResource::ResourceDestroyParams* params)
    {
        CollisionObjectResource* resource = (CollisionObjectResource*)params->m_Resource->GetResource();
        ReleaseResource(params->m_Factory, (const PhysicsContext*)params->m_Context, resource);
        free(resource);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResCollisionObjectRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        CollisionObjectResource fresh;
        memset(&fresh, 0, sizeof(fresh));
        if (!BuildResource(params->m_Factory, context, params->m_Buffer, params->m_BufferSize,
                           GetRecreatePath(params), &fresh))
        {
            ReleaseResource(params->m_Factory, context, &fresh);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        CollisionObjectResource* resource = (CollisionObjectResource*)params->m_Resource->GetResource();
        ReleaseResource(params->m_Factory, context, resource);
        *resource = fresh;
        return qvResource::RESULT_OK;
    }
}
