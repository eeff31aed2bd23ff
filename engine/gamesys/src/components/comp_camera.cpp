// The camera component: the game object's world position and rotation become a view matrix, the
// lens settings a perspective projection. The cameras of a collection take turns through a focus
// stack; the one on top sends both matrices to the render script ("set_view_projection" on
// "@render") and stores them in the render context every frame.
//
// Records live in an object pool: it keeps them packed for walking while each camera's user data
// and focus-stack entries hold its logical index, which survives the moves a destroy makes.

#include <math.h>
#include <string.h>

#include <graphics/graphics.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>
#include <qvsdk/qvlib/object_pool.h>
#include <render/render.h>

#include "gamesys/proto/camera_qdf.h"
#include "gamesys/proto/gamesys_qdf.h"
#include "components/comp_private.h"
#include "components/components.h"
#include "gamesys_private.h"

namespace qvGameSystem
{
    static const char RENDER_SOCKET_NAME[] = "@render";
    static const qvHashId PROP_FOV = qvHashString64("fov");
    static const qvHashId PROP_NEAR_Z = qvHashString64("near_z");
    static const qvHashId PROP_FAR_Z = qvHashString64("far_z");

    struct CameraWorld;

    // One camera's lens and its link to the game object. The pool may move a record when another
    // camera is destroyed, so keep the logical index across calls, not a pointer to the record.
    struct CameraComponent
    {
        qvGameObject::HInstance m_Instance;
        CameraWorld*            m_World;
        // Width over height. While m_AutoAspectRatio is set, CompCameraUpdate uses the window's
        // ratio instead and falls back on this value when the window height is 0.
        float                   m_AspectRatio;
        // Vertical, in radians.
        float                   m_Fov;
        // Distances along the view direction. The projection divides by their difference, so the
        // two must not be equal.
        float                   m_NearZ;
        float                   m_FarZ;
        uint16_t                m_AutoAspectRatio : 1;
        // Cleared by CompCameraCreate and set by CompCameraAddToUpdate; until then the camera can
        // hold the focus but sends no matrices.
        uint16_t                m_AddedToUpdate : 1;
        // The component's place in its game object's prototype.
        uint16_t                m_ComponentIndex;
        // This record's index in the pool, kept to tell a live camera from a stale one.
        uint32_t                m_Logical;
    };

    // The cameras of one component world and their focus order. An index on the stack must belong
    // to a live camera, and it appears there at most once, because acquiring focus removes the old
    // entry before pushing.
    struct CameraWorld
    {
        qvObjectPool<CameraComponent> m_Cameras;
        // Logical indices; the last entry is the active camera.
        qvArray<uint32_t>             m_FocusStack;
    };

    // The user data is the logical index plus one, so that 0 stays "no camera".
    static uint32_t LogicalIndex(const uintptr_t* user_data)
    {
        return (uint32_t)(*user_data - 1);
    }

    // Makes no check of its own, so the user data must come from a successful CompCameraCreate and
    // not yet have been cleared by CompCameraDestroy. The reference is into the pool and is meant
    // for immediate use.
    static CameraComponent* GetCamera(CameraWorld* world, const uintptr_t* user_data)
    {
        return &world->m_Cameras.Get(LogicalIndex(user_data));
    }

    // Takes the camera out wherever it stands and does nothing if it is absent. Removing 5 from
    // [2, 5, 7] shifts 7 down to give [2, 7, 7], and the pop leaves [2, 7]. If the top entry goes,
    // the camera below it becomes active. Stopping at the first match is enough because entries
    // are unique.
    static void RemoveFromFocusStack(CameraWorld* world, uint32_t logical)
    {
        qvArray<uint32_t>& stack = world->m_FocusStack;
        for (uint32_t i = 0; i < stack.Size(); ++i)
        {
            if (stack[i] != logical)
                continue;
            // The cameras above move down one place, keeping their order.
            for (uint32_t j = i + 1; j < stack.Size(); ++j)
                stack[j - 1] = stack[j];
            stack.Pop();
            return;
        }
    }

    static void SetLens(CameraComponent* camera, float aspect_ratio, float fov, float near_z, float far_z)
    {
        camera->m_AspectRatio = aspect_ratio;
        camera->m_Fov = fov;
        camera->m_NearZ = near_z;
        camera->m_FarZ = far_z;
    }

    static qvGameObject::Result CompCameraNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        CameraWorld* world = new CameraWorld();
        world->m_Cameras.SetCapacity(GetWorldCapacity(MAX_CAMERA_COUNT, params));
        // The stack has a fixed capacity of its own, separate from the camera pool's;
        // CompCameraOnMessage tests for a full stack before pushing.
        world->m_FocusStack.SetCapacity(MAX_CAMERA_FOCUS_STACK);
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCameraDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        delete (CameraWorld*)params->m_World;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCameraCreate(const qvGameObject::ComponentCreateParams* params)
    {
        CameraWorld* world = (CameraWorld*)params->m_World;
        // Tested before Alloc, so a refused camera leaves the pool and its user data untouched.
        if (world->m_Cameras.Full())
        {
            qvLogError("Camera buffer is full (%d), component disregarded.", (int)MAX_CAMERA_COUNT);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        const qvCameraQDF::CameraDesc* desc = ((CameraResource*)params->m_Resource)->m_Desc;
        uint32_t logical = world->m_Cameras.Alloc();
        CameraComponent* camera = &world->m_Cameras.Get(logical);
        // Fields not assigned below start at zero, m_AddedToUpdate among them. The new camera is
        // not on the focus stack either; it has to receive an acquire message first.
        memset((void*)camera, 0, sizeof(*camera));
        camera->m_Instance = params->m_Instance;
        camera->m_World = world;
        SetLens(camera, desc->m_AspectRatio, desc->m_Fov, desc->m_NearZ, desc->m_FarZ);
        camera->m_AutoAspectRatio = desc->m_AutoAspectRatio != 0;
        camera->m_ComponentIndex = params->m_ComponentIndex;
        camera->m_Logical = logical;
        *params->m_UserData = (uintptr_t)logical + 1;
        return qvGameObject::RESULT_OK;
    }

    // Searches the packed records for one that matches both the index and the game object, rather
    // than trusting the user data. A second destroy with the cleared user data therefore finds
    // nothing and reports an error.
    static qvGameObject::Result CompCameraDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        CameraWorld* world = (CameraWorld*)params->m_World;
        uint32_t logical = LogicalIndex(params->m_UserData);
        qvArray<CameraComponent>& cameras = world->m_Cameras.GetRawObjects();
        bool found = false;
        for (uint32_t i = 0; i < cameras.Size() && !found; ++i)
            found = cameras[i].m_Logical == logical && cameras[i].m_Instance == params->m_Instance;
        if (!found)
        {
            qvLogError("Destroyed camera could not be found, something is fishy.");
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        // Must come before Free: a freed index left on the stack would be looked up by the next
        // CompCameraUpdate, or would name another camera once the pool hands the index out again.
        RemoveFromFocusStack(world, logical);
        world->m_Cameras.Free(logical, false);
        *params->m_UserData = 0;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCameraAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        GetCamera((CameraWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    // The standard right-handed OpenGL perspective projection; f in single precision as the
    // render scripts expect it.
    static qvVMath::Matrix4 Projection(float fov, float aspect, float near_z, float far_z)
    {
        // The tangent of the complement of half the angle is the cotangent of half the angle. A
        // field of view of 1.5707964 (90 degrees) gives tan(0.7853982), so f is 1.
        const float f = tanf(1.5707964f - fov / 2.0f);
        qvVMath::Matrix4 projection(qvVMath::Vector4(0.0f), qvVMath::Vector4(0.0f), qvVMath::Vector4(0.0f),
                                    qvVMath::Vector4(0.0f));
        projection.col[0][0] = f / aspect;
        projection.col[1][1] = f;
        // Together with the -1 and the last column this maps the near plane to depth -1 and the
        // far plane to 1. With near 1 and far 1000 the two terms are about -1.002 and -2.002: a
        // point at z = -1 gets depth (1.002 - 2.002) / 1 = -1, and one at z = -1000 gets (1002 -
        // 2) / 1000 = 1.
        projection.col[2][2] = (near_z + far_z) / (near_z - far_z);
        projection.col[2][3] = -1.0f;
        projection.col[3][2] = 2.0f * near_z * far_z / (near_z - far_z);
        return projection;
    }

    // Works on the world's active camera alone, once per call. With an empty focus stack it sends
    // nothing and leaves the matrices in the render context as they were.
    static qvGameObject::Result CompCameraUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                 qvGameObject::ComponentsUpdateResult* result)
    {
        (void)result;
        CameraWorld* world = (CameraWorld*)params->m_World;
        if (world->m_FocusStack.Size() == 0)
            return qvGameObject::RESULT_OK;
        const CameraComponent* camera = &world->m_Cameras.Get(world->m_FocusStack.Back());
        // An active camera that is not yet updating is not skipped in favour of the one below it;
        // no camera sends matrices in that case.
        if (!camera->m_AddedToUpdate)
            return qvGameObject::RESULT_OK;

        qvRender::HRenderContext render_context = (qvRender::HRenderContext)params->m_Context;
        float aspect = camera->m_AspectRatio;
        // The size is read again at each update, so a resized window needs no message: 1280 by 720
        // gives about 1.778. The stored m_AspectRatio is left alone.
        if (camera->m_AutoAspectRatio)
        {
            qvGraphics::HContext graphics_context = qvRender::GetGraphicsContext(render_context);
            uint32_t width = qvGraphics::GetWindowWidth(graphics_context);
            uint32_t height = qvGraphics::GetWindowHeight(graphics_context);
            // Without a window (headless) there is no size to follow.
            if (height != 0)
                aspect = (float)width / (float)height;
        }
        qvVMath::Matrix4 projection = Projection(camera->m_Fov, aspect, camera->m_NearZ, camera->m_FarZ);

        qvVMath::Point3 eye = qvGameObject::GetWorldPosition(camera->m_Instance);
        qvVMath::Quat rotation = qvGameObject::GetWorldRotation(camera->m_Instance);
        // The camera looks along its game object's local negative z axis with local y as up, so an
        // unrotated object at z = 10 looks towards the origin.
        qvVMath::Point3 target = eye + qvVMath::Rotate(rotation, qvVMath::Vector3(0.0f, 0.0f, -1.0f));
        qvVMath::Vector3 up = qvVMath::Rotate(rotation, qvVMath::Vector3(0.0f, 1.0f, 0.0f));
        qvVMath::Matrix4 view = qvVMath::Matrix4LookAt(eye, target, up);

        qvGameSystemQDF::SetViewProjection message;
        // The message carries the component's id, so the receiver can tell which camera sent it.
        // Failing here, or at the socket below, returns before the render context is touched, so
        // its matrices stay as they were.
        if (qvGameObject::GetComponentId(camera->m_Instance, camera->m_ComponentIndex, &message.m_Id) !=
            qvGameObject::RESULT_OK)
        {
            qvLogError("Could not send set_view_projection because of incomplete component.");
            return qvGameObject::RESULT_OK;
        }
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        if (qvMessage::GetSocket(RENDER_SOCKET_NAME, &receiver.m_Socket) != qvMessage::RESULT_OK)
        {
            qvLogError("The socket '%s' could not be found.", RENDER_SOCKET_NAME);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        // The message's matrix4 record is the sixteen floats of a column-major qvVMath::Matrix4.
        static_assert(sizeof(message.m_View) == sizeof(view), "matrix4 records hold sixteen floats");
        memcpy((void*)&message.m_View, &view, sizeof(view));
        memcpy((void*)&message.m_Projection, &projection, sizeof(projection));
        const qvQDF::Descriptor* descriptor = qvGameSystemQDF::SetViewProjection::m_QDFDescriptor;
        qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, &message, sizeof(message), 0);
        qvRender::SetProjectionMatrix(render_context, projection);
        qvRender::SetViewMatrix(render_context, view);
        return qvGameObject::RESULT_OK;
    }

    // Compares the descriptor's address, then makes sure the payload holds the whole record before
    // the caller casts it.
    static bool IsMessage(const qvMessage::Message* message, const qvQDF::Descriptor* descriptor)
    {
        return message->m_Descriptor == (uintptr_t)descriptor && message->m_DataSize >= descriptor->m_Size;
    }

    static qvGameObject::Result CompCameraOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        CameraWorld* world = (CameraWorld*)params->m_World;
        uint32_t logical = LogicalIndex(params->m_UserData);
        CameraComponent* camera = &world->m_Cameras.Get(logical);
        const qvMessage::Message* message = params->m_Message;
        if (IsMessage(message, qvCameraQDF::SetCamera::m_QDFDescriptor))
        {
            const qvCameraQDF::SetCamera* lens = (const qvCameraQDF::SetCamera*)message->m_Data;
            // Replaces all four lens values but not the automatic aspect flag, so with that flag
            // set the message's aspect ratio is just the fallback.
            SetLens(camera, lens->m_AspectRatio, lens->m_Fov, lens->m_NearZ, lens->m_FarZ);
        }
        else if (message->m_Descriptor == (uintptr_t)qvCameraQDF::AcquireCameraFocus::m_QDFDescriptor)
        {
            // Removing first moves a camera that already has a place to the top: with [2, 5, 7],
            // camera 2 acquiring focus gives [5, 7, 2]. It also frees that camera's slot, so the
            // full-stack error below can concern just a camera that was not on the stack.
            RemoveFromFocusStack(world, logical);
            if (world->m_FocusStack.Full())
                LogMessageError(message, "Could not acquire camera focus since the buffer is full (%d).",
                                (int)world->m_FocusStack.Size());
            else
                world->m_FocusStack.Push(logical);
        }
        else if (message->m_Descriptor == (uintptr_t)qvCameraQDF::ReleaseCameraFocus::m_QDFDescriptor)
        {
            RemoveFromFocusStack(world, logical);
        }
        return qvGameObject::RESULT_OK;
    }

    // Takes the lens from the reloaded description, overwriting values set by messages or
    // properties. The focus stack and the updating flag are kept, so the active camera stays
    // active.
    static void CompCameraOnReload(const qvGameObject::ComponentOnReloadParams* params)
    {
        CameraComponent* camera = GetCamera((CameraWorld*)params->m_World, params->m_UserData);
        const qvCameraQDF::CameraDesc* desc = ((CameraResource*)params->m_Resource)->m_Desc;
        SetLens(camera, desc->m_AspectRatio, desc->m_Fov, desc->m_NearZ, desc->m_FarZ);
        camera->m_AutoAspectRatio = desc->m_AutoAspectRatio != 0;
    }

    // Maps a property id to the field behind it, so that the getter and the setter accept the same
    // names; null means the id is not a lens property. The aspect ratio is not among them and
    // changes through SetCamera or a reload.
    static float* LensValue(CameraComponent* camera, qvHashId property_id)
    {
        if (property_id == PROP_FOV)
            return &camera->m_Fov;
        if (property_id == PROP_NEAR_Z)
            return &camera->m_NearZ;
        if (property_id == PROP_FAR_Z)
            return &camera->m_FarZ;
        return 0;
    }

    static qvGameObject::PropertyResult CompCameraGetProperty(const qvGameObject::ComponentGetPropertyParams* params,
                                                              qvGameObject::PropertyDesc* out_value)
    {
        float* value = LensValue(GetCamera((CameraWorld*)params->m_World, params->m_UserData), params->m_PropertyId);
        if (value == 0)
            return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
        out_value->m_Variant = qvGameObject::PropertyVar(*value);
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    // An unknown id is reported as not found whatever the value's type; the type is tested for
    // known ids. The new value is used the next time CompCameraUpdate builds the projection.
    static qvGameObject::PropertyResult CompCameraSetProperty(const qvGameObject::ComponentSetPropertyParams* params)
    {
        float* value = LensValue(GetCamera((CameraWorld*)params->m_World, params->m_UserData), params->m_PropertyId);
        if (value == 0)
            return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
        // The union's number would be read from a vector's or a hash's bytes.
        if (params->m_Value.m_Type != qvGameObject::PROPERTY_TYPE_NUMBER)
            return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        *value = (float)params->m_Value.m_Number;
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    // The callbacks are static to this file, so the component type reaches them through these
    // pointers. CompCameraUpdate also needs the type's context to be the render context, since it
    // casts it to one.
    void CompCameraSetCallbacks(qvGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompCameraNewWorld;
        type->m_DeleteWorldFunction = CompCameraDeleteWorld;
        type->m_CreateFunction = CompCameraCreate;
        type->m_DestroyFunction = CompCameraDestroy;
        type->m_AddToUpdateFunction = CompCameraAddToUpdate;
        type->m_UpdateFunction = CompCameraUpdate;
        type->m_OnMessageFunction = CompCameraOnMessage;
        type->m_OnReloadFunction = CompCameraOnReload;
        type->m_GetPropertyFunction = CompCameraGetProperty;
        type->m_SetPropertyFunction = CompCameraSetProperty;
    }
}
