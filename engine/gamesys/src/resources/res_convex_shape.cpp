// The "convexshapec" resource: one stand-alone shape made from a convex_shape message. The
// element count must match the shape type exactly (a hull needs at least three points); a 2D
// capsule or a type that is no shape gives a resource without a shape.
//
// A reload hands the new shape to every world through ReplaceShape and deletes the old one. New
// data that gives no shape is refused and the old shape kept: without a replacement the worlds
// would be left holding a deleted shape.

#include "resources/res_collision_object.h"

#include <stdlib.h>

#include <gamesys/gamesys.h>
#include <qvsdk/qvlib/log.h>

#include "gamesys/proto/physics_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // The shape the message describes in the context's kind, or null (a valid resource without a
    // shape) with *out_ok set; *out_ok clear for data that is refused.
    static void* DecodeShape(const PhysicsContext* context, const void* buffer, uint32_t buffer_size,
                             const char* path, bool* out_ok)
    {
        *out_ok = false;
        void* message = 0;
        // A message that does not load returns with *out_ok still false, so the callers refuse it
        // instead of taking the null for a resource without a shape.
        if (LoadResourceMessage(path, buffer, buffer_size, qvPhysicsQDF::ConvexShape::m_QDFDescriptor,
                                qvResource::RESULT_FORMAT_ERROR, &message) != qvResource::RESULT_OK)
            return 0;
        const qvPhysicsQDF::ConvexShape* shape = (const qvPhysicsQDF::ConvexShape*)message;
        // Points into the message, so the message has to outlive every use of data below.
        const float* data = shape->m_Data.m_Data;
        uint32_t n = shape->m_Data.m_Count;
        void* result = 0;
        // Cleared only by a wrong element count or a failed allocation. A null result with ok
        // still true is the accepted resource without a shape.
        bool ok = true;
        switch ((int32_t)shape->m_ShapeType)
        {
        case qvPhysicsQDF::SHAPE_TYPE_SPHERE:
            if (n != 1)
            {
                qvLogError("Invalid sphere shape");
                ok = false;
            }
            else if (context->m_3D)
            {
                result = qvPhysics::NewSphereShape3D(context->m_Context3D, data[0]);
            }
            else
            {
                result = qvPhysics::NewCircleShape2D(context->m_Context2D, data[0]);
            }
            break;
        case qvPhysicsQDF::SHAPE_TYPE_BOX:
            // Three numbers are required in 2D as well, where all three are still passed on.
            if (n != 3)
            {
                qvLogError("Invalid box shape");
                ok = false;
            }
            else if (context->m_3D)
            {
                result = qvPhysics::NewBoxShape3D(context->m_Context3D, qvVMath::Vector3(data[0], data[1], data[2]));
            }
            else
            {
                result = qvPhysics::NewBoxShape2D(context->m_Context2D, qvVMath::Vector3(data[0], data[1], data[2]));
            }
            break;
        case qvPhysicsQDF::SHAPE_TYPE_CAPSULE:
            // The count is checked before the dimension: a capsule with 3 numbers is refused in 2D
            // too, while one with 2 numbers is accepted there and gives no shape.
            if (n != 2)
            {
                qvLogError("Invalid capsule shape");
                ok = false;
            }
            else if (context->m_3D)
            {
                result = qvPhysics::NewCapsuleShape3D(context->m_Context3D, data[0], data[1]);
            }
            else
            {
                qvLogError("%s", "Capsules are not supported in 2D.");
            }
            break;
        case qvPhysicsQDF::SHAPE_TYPE_HULL:
            // Nine numbers are the least accepted, 9 / 3 = 3 points. A count that is no multiple
            // of three passes, and the remainder is ignored: 11 numbers also give 3 points.
            if (n <= 8)
            {
                qvLogError("Invalid hull shape");
                ok = false;
            }
            else if (context->m_3D)
            {
                result = qvPhysics::NewConvexHullShape3D(context->m_Context3D, data, n / 3);
            }
            else
            {
                // The points are stored as x, y, z and the polygon takes x, y pairs, so each third
                // number is dropped. With 9 numbers there are 3 vertices in 6 floats, and vertex 1
                // takes data[3] and data[4].
                uint32_t vertex_count = n / 3;
                float* vertices = (float*)malloc(vertex_count * 2 * sizeof(float));
                if (vertices == 0)
                {
                    ok = false;
                    // Leaves the switch, not the function, so the message is still freed below.
                    break;
                }
                for (uint32_t i = 0; i < vertex_count; ++i)
                {
                    vertices[2 * i] = data[3 * i];
                    vertices[2 * i + 1] = data[3 * i + 1];
                }
                result = qvPhysics::NewPolygonShape2D(context->m_Context2D, vertices, vertex_count);
                free(vertices);
            }
            break;
        // An unknown type logs nothing and its element count is not looked at; ok stays true.
        default:
            break;
        }
        // Every case ends in a break rather than a return so that this one call frees the message
        // on each path after loading.
        qvQDF::FreeMessage(message);
        *out_ok = ok;
        return result;
    }

    // is_3d must be the kind the shape was made with, since the untyped pointer does not tell the
    // two apart.
    static void DeleteShape(bool is_3d, void* shape)
    {
        if (is_3d)
            qvPhysics::DeleteCollisionShape3D(shape);
        else
            qvPhysics::DeleteCollisionShape2D(shape);
    }

    // Decodes before allocating the record, so refused data leaves nothing to undo. A null shape
    // with ok set still makes a resource.
    qvResource::Result ResConvexShapeCreate(const qvResource::ResourceCreateParams* params)
    {
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        bool ok = false;
        void* shape = DecodeShape(context, params->m_Buffer, params->m_BufferSize, params->m_Filename, &ok);
        if (!ok)
            return qvResource::RESULT_FORMAT_ERROR;
        ConvexShapeResource* resource = new ConvexShapeResource();
        // m_Shape2D and m_Shape3D share a union, so this one assignment stores the handle of
        // either kind.
        resource->m_Shape2D = shape;
        // Tells later calls which member of the union is meant; destroy and recreate choose their
        // physics calls by it.
        resource->m_3D = context->m_3D;
        params->m_Resource->SetResource(resource);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResConvexShapeDestroy(const qvResource::ResourceDestroyParams* params)
    {
        ConvexShapeResource* resource = (ConvexShapeResource*)params->m_Resource->GetResource();
        DeleteShape(resource->m_3D, resource->m_Shape2D);
        delete resource;
        return qvResource::RESULT_OK;
    }

    // The record is not touched until the new shape exists, so each early return leaves the old
    // shape in use.
    qvResource::Result ResConvexShapeRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        bool ok = false;
        void* shape = DecodeShape(context, params->m_Buffer, params->m_BufferSize, GetRecreatePath(params), &ok);
        if (!ok)
            return qvResource::RESULT_FORMAT_ERROR;
        // Stricter than create: a 2D capsule passes there but is refused here. The shape is null,
        // so there is nothing to delete.
        if (shape == 0)
        {
            qvLogError("The convex shape %s gives no shape and was not reloaded.", GetRecreatePath(params));
            return qvResource::RESULT_FORMAT_ERROR;
        }
        ConvexShapeResource* resource = (ConvexShapeResource*)params->m_Resource->GetResource();
        // The replacement has to come before the delete, while the old handle still names a living
        // shape.
        if (resource->m_3D)
            qvPhysics::ReplaceShape3D(context->m_Context3D, resource->m_Shape3D, shape);
        else
            qvPhysics::ReplaceShape2D(context->m_Context2D, resource->m_Shape2D, shape);
        DeleteShape(resource->m_3D, resource->m_Shape2D);
        // Only the handle changes and the record stays in place, so pointers to the record remain
        // valid after a reload.
        resource->m_Shape2D = shape;
        return qvResource::RESULT_OK;
    }
}
