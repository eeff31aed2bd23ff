// The model component: a mesh set, optionally skinned to a skeleton and animated from an
// animation set by a rig instance, drawn through the render list.
//
// Skinned models are drawn in world space: each frame the rig writes their vertices into the
// world's 16 shared vertex-data arrays, and the models of one batch (same material, textures
// and constant values) become one render object. The array a model writes into is its entry's
// minor order, so batches never mix arrays; the index moves on when the next model would reach
// the device's vertex maximum per draw, and models past the sixteenth array stay in the last.
// Models whose material is in local vertex space are static and draw one render object each from
// the buffers their resource built.
//
// Every skeleton bone gets a game object, a child of the model's object (or of its parent bone's),
// so that other objects can be attached to bones; the rig's pose callback writes the pose into
// them each frame. Bone objects and the rig instance are made again when the model, its rig
// scene or one of the scene's skeleton, mesh set and animation set is reloaded: the instance
// reads those messages in place. When that fails the component keeps neither and is neither
// animated nor drawn until the next reload.

#include <string.h>

#include <gameobject/script.h>
#include <graphics/graphics.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>
#include <qvsdk/qvlib/object_pool.h>
#include <render/render.h>
#include <rig/rig.h>

#include "components/comp_model.h"
#include "components/comp_drawing.h"
#include "components/comp_private.h"
#include "components/components.h"
#include "gamesys/proto/model_qdf.h"
#include "gamesys_private.h"
#include "resources/res_model.h"

namespace qvGameSystem
{
    // Shared world-space vertex buffers per world.
    static const uint32_t VERTEX_BUFFER_COUNT = 16;

    // Property and message ids arrive as 64-bit hashes, so the names are hashed once here and
    // compared as numbers afterwards.
    static const qvHashId PROP_SKIN = qvHashString64("skin");
    static const qvHashId PROP_ANIMATION = qvHashString64("animation");
    static const qvHashId PROP_CURSOR = qvHashString64("cursor");
    static const qvHashId PROP_PLAYBACK_RATE = qvHashString64("playback_rate");
    static const qvHashId MESSAGE_ENABLE = qvHashString64("enable");
    static const qvHashId MESSAGE_DISABLE = qvHashString64("disable");
    static const qvHashId MESSAGE_PLAY_ANIMATION = qvHashString64("model_play_animation");
    static const qvHashId MESSAGE_CANCEL_ANIMATION = qvHashString64("model_cancel_animation");

    // Made with new and held in the pool by pointer, so its address stays the same for its whole
    // life. That matters because the address is the user data of the rig callbacks and of the
    // render list entries. The value-initialising new leaves every handle, override and flag at
    // zero, and the code below relies on zero meaning "none".
    struct ModelComponent
    {
        qvGameObject::HInstance          m_Instance;
        // The create rotation and position, scale 1.
        qvTransform::Transform           m_Transform;
        // The object's world matrix times m_Transform, rewritten by CompModelRender for each live
        // component before its list entry is made; the batch functions only read it.
        qvVMath::Matrix4                 m_World;
        ModelResource*                   m_Resource;
        // Null while the bones or the instance could not be made (after a failed reload).
        qvRig::HRigInstance              m_RigInstance;
        // Hash of the effective material, textures and constants. Stale while m_ReHash is set;
        // CompModelUpdate brings it up to date before it marks the component for drawing.
        uint32_t                         m_BatchKey;
        // The sender of the last accepted "model_play_animation"; all zero when none waits.
        qvMessage::URL                   m_Listener;
        // The second user-data word of that message (a Lua callback reference plus 2, or 0).
        uint32_t                         m_ListenerData;
        // May be null. It is hashed, drawn and destroyed only when present.
        HComponentRenderConstants        m_RenderConstants;
        // A zero entry means that the resource's texture of the same unit is used. A non-zero
        // entry holds a resource reference that CompModelDestroy releases.
        qvGraphics::HTexture             m_TextureOverrides[MAX_TEXTURE_COUNT];
        // Works like the texture overrides: zero falls back to the resource's material, anything
        // else is a reference released in CompModelDestroy.
        qvRender::HMaterial              m_MaterialOverride;
        // One per skeleton bone, in skeleton order.
        qvArray<qvGameObject::HInstance> m_Bones;
        // Needed to look up the component's id on its object, which becomes the fragment of the
        // sender URL in EventCallback.
        uint16_t                         m_ComponentIndex;
        // The pool index, kept in the instance's user data.
        uint32_t                         m_PoolIndex;
        // Follows the enable and disable messages, even while there is no rig instance, so that
        // CreateRigInstance can carry the state over to a new one.
        uint8_t                          m_Enabled : 1;
        // The hand-over from CompModelUpdate to CompModelRender: cleared and decided again on each
        // update, and read when list entries are written.
        uint8_t                          m_DoRender : 1;
        // Set by CompModelAddToUpdate and not cleared again; until then the component is neither
        // drawn nor given a world matrix.
        uint8_t                          m_AddedToUpdate : 1;
        // Asks the next update for a new batch key. Set at creation, after a reload and when the
        // material, a texture or a constant is changed or reset.
        uint8_t                          m_ReHash : 1;
    };

    // State shared by all models of one collection world. The render list dispatch and the reload
    // callback both receive a pointer to it, so it has to outlive both registrations.
    struct ModelWorld
    {
        // Holds pointers, not components. The pool index is the stable name of a component; its
        // position in the raw object array is not, which is why loops over that array read
        // m_PoolIndex from the component itself.
        qvObjectPool<ModelComponent*>    m_Components;
        // Emptied when a dispatch begins. The component capacity is enough for one pass over the
        // list, since a list entry yields at most one render object.
        qvArray<qvRender::RenderObject>  m_RenderObjects;
        qvGraphics::HVertexDeclaration   m_VertexDeclaration;
        // Device buffers, paired by index with m_VertexData: what the batches gather in array i is
        // uploaded to buffer i when the dispatch ends.
        qvGraphics::HVertexBuffer        m_VertexBuffers[VERTEX_BUFFER_COUNT];
        qvArray<ModelVertex>             m_VertexData[VERTEX_BUFFER_COUNT];
        // The bone objects being made.
        qvArray<qvGameObject::HInstance> m_ScratchInstances;
        qvRig::HRigContext               m_RigContext;
        // The device's limit, read once when the world is made; CompModelRender uses it to decide
        // when to move to the next array.
        uint32_t                         m_MaxElementsVertices;
        // Kept because the reload callback must be unregistered from the same factory, and because
        // the resource properties need it.
        qvResource::HFactory             m_Factory;
        qvRender::HRenderContext         m_RenderContext;
    };

    // What a component draws with ------------------------------------------------------------------

    static qvRender::HMaterial GetMaterial(const ModelComponent* component)
    {
        // Every reader of the drawn material goes through here, so that the batch key, tag list,
        // constants and render object agree on an override.
        return component->m_MaterialOverride ? component->m_MaterialOverride : component->m_Resource->m_Material;
    }

    static qvGraphics::HTexture GetTexture(const ModelComponent* component, uint32_t unit)
    {
        return component->m_TextureOverrides[unit] ? component->m_TextureOverrides[unit]
                                                   : component->m_Resource->m_Textures[unit];
    }

    static ModelComponent* GetComponent(ModelWorld* world, const uintptr_t* user_data)
    {
        // Direct slot lookup, so the user data must hold the index of a live component, as
        // CompModelCreate stored it. Use GetModelComponent where that is not certain.
        return world->m_Components.Get((uint32_t)*user_data);
    }

    ModelComponent* GetModelComponent(ModelWorld* world, uint32_t index)
    {
        // Searches the live components instead of indexing the pool, so an index that is no longer
        // in use gives null rather than a dead slot. The cost grows with the number of models in
        // the world.
        qvArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            if (components[i]->m_PoolIndex == index)
                return components[i];
        }
        return 0;
    }

    ModelResource* GetModelResource(const ModelComponent* component)
    {
        return component->m_Resource;
    }

    qvGameObject::HInstance GetModelBone(const ModelComponent* component, uint32_t bone_index)
    {
        // The range check also covers models without a skeleton and models whose last reload
        // failed, since their bone array is empty.
        return bone_index < component->m_Bones.Size() ? component->m_Bones[bone_index] : 0;
    }

    // World -------------------------------------------------------------------------------------------

    static void OnResourceReloaded(const qvResource::ResourceReloadedParams* params);

    // The rig context is made first because it is the step that can fail: on that path nothing
    // else has been allocated yet and there is nothing to undo.
    static qvGameObject::Result CompModelNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        ModelContext* context = (ModelContext*)params->m_Context;
        // One capacity sizes the rig context, the component pool and the render object list alike,
        // so a component that gets a pool slot is matched by room for its rig instance.
        uint32_t capacity = GetWorldCapacity(context->m_MaxModelCount, params);
        qvRig::HRigContext rig_context = 0;
        qvRig::NewContextParams rig_params;
        rig_params.m_Context = &rig_context;
        rig_params.m_MaxInstanceCount = capacity;
        qvRig::Result rig_result = qvRig::NewContext(rig_params);
        if (rig_result != qvRig::RESULT_OK)
        {
            qvLogFatal("Unable to create model rig context: %d", (int)rig_result);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }

        ModelWorld* world = new ModelWorld();
        world->m_RigContext = rig_context;
        world->m_Factory = context->m_Factory;
        world->m_RenderContext = context->m_RenderContext;
        world->m_Components.SetCapacity(capacity);
        world->m_RenderObjects.SetCapacity(capacity);
        qvGraphics::HContext graphics_context = qvRender::GetGraphicsContext(context->m_RenderContext);
        // Eight floats per vertex: three for position, two for texture coordinates, three for the
        // normal. The order has to match ModelVertex and what the rig writes for
        // VERTEX_FORMAT_NORMAL; the same declaration also serves the buffers built by the
        // resources.
        qvGraphics::VertexElement elements[] = {
            {"position", 0, 3, qvGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, qvGraphics::TYPE_FLOAT, false},
            {"normal", 2, 3, qvGraphics::TYPE_FLOAT, false},
        };
        world->m_VertexDeclaration = qvGraphics::NewVertexDeclaration(graphics_context, elements, 3);
        world->m_MaxElementsVertices = qvGraphics::GetMaxElementsVertices(graphics_context);
        // The buffers start with no storage; the end of a render dispatch gives them size and
        // content.
        for (uint32_t i = 0; i < VERTEX_BUFFER_COUNT; ++i)
            world->m_VertexBuffers[i] =
                qvGraphics::NewVertexBuffer(graphics_context, 0, 0, qvGraphics::BUFFER_USAGE_STATIC_DRAW);
        // The world pointer is part of the registration, so CompModelDeleteWorld has to unregister
        // with the same function and pointer.
        qvResource::RegisterResourceReloadedCallback(context->m_Factory, OnResourceReloaded, world);
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    // Frees what CompModelNewWorld made. The components themselves are allocated one by one and
    // freed by CompModelDestroy, not here.
    static qvGameObject::Result CompModelDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        if (world->m_VertexDeclaration)
            qvGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        for (uint32_t i = 0; i < VERTEX_BUFFER_COUNT; ++i)
            qvGraphics::DeleteVertexBuffer(world->m_VertexBuffers[i]);
        // Must come before the delete below, or a later reload would call back with a freed world.
        qvResource::UnregisterResourceReloadedCallback(world->m_Factory, OnResourceReloaded, world);
        qvRig::DeleteContext(world->m_RigContext);
        delete world;
        return qvGameObject::RESULT_OK;
    }

    // Batch key -------------------------------------------------------------------------------------

    static void UpdateBatchKey(ModelComponent* component)
    {
        // Models with equal keys can be merged into one render object that takes its state from
        // the first of them, so everything SetTexturesAndConstants applies has to go into this
        // hash.
        qvHashState32 state;
        qvHashInit32(&state, false);
        qvRender::HMaterial material = GetMaterial(component);
        // Hashes the handle's own bytes, not what it refers to: two models match when they use the
        // same material object, not merely an equal one.
        qvHashUpdateBuffer32(&state, &material, sizeof(material));
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            // Goes through GetTexture, so an override that equals the resource's texture gives the
            // same key as no override. Empty units are hashed too, which keeps each texture tied
            // to its unit.
            qvGraphics::HTexture texture = GetTexture(component, i);
            qvHashUpdateBuffer32(&state, &texture, sizeof(texture));
        }
        if (component->m_RenderConstants)
            HashRenderConstants(component->m_RenderConstants, &state);
        component->m_BatchKey = qvHashFinal32(&state);
        // Cleared only after the new key is stored; the next change sets it again.
        component->m_ReHash = 0;
    }

    // Bones and the rig instance ------------------------------------------------------------------------

    static void DeleteBones(ModelComponent* component)
    {
        // Deletes through the model's object, then empties the array so that GetModelBone and
        // PoseCallback can't reach the deleted instances. The array keeps its memory for the bones
        // made after a reload.
        qvGameObject::DeleteBones(component->m_Instance);
        component->m_Bones.SetSize(0);
    }

    // One game object per skeleton bone, placed at its bind pose and parented like the skeleton.
    // False, with nothing left behind, when the collection cannot take them.
    static bool CreateBones(ModelWorld* world, ModelComponent* component)
    {
        const RigSceneResource* rig_scene = component->m_Resource->m_RigScene;
        // A model without a skeleton is valid: it succeeds with no bones, and PoseCallback then
        // has nothing to do.
        if (rig_scene->m_SkeletonRes == 0)
            return true;
        const qvRigQDF::Skeleton* skeleton = rig_scene->m_SkeletonRes->m_Skeleton;
        uint32_t bone_count = skeleton->m_Bones.m_Count;
        // The bind pose is derived from this very skeleton (the scene was refreshed before).
        if (rig_scene->m_BindPose.Size() != bone_count)
            return false;
        // Grows only when needed, so making the bones again for a skeleton of the same size or
        // smaller allocates nothing here.
        if (component->m_Bones.Capacity() < bone_count)
            component->m_Bones.SetCapacity(bone_count);
        component->m_Bones.SetSize(0);
        if (world->m_ScratchInstances.Capacity() < bone_count)
            world->m_ScratchInstances.SetCapacity(bone_count);
        world->m_ScratchInstances.SetSize(0);

        qvGameObject::HInstance model_instance = component->m_Instance;
        qvGameObject::HCollection collection = qvGameObject::GetCollection(model_instance);
        // First pass: make and place the objects. Any failure only breaks out of the loop, and the
        // size check after it is the one place that notices and cleans up.
        for (uint32_t i = 0; i < bone_count; ++i)
        {
            qvGameObject::HInstance bone = qvGameObject::New(collection, 0);
            if (bone == 0)
                break;
            // Each bone needs an instance index of its own, because its identifier is built from
            // that index and identifiers have to be unique in the collection.
            uint32_t index = qvGameObject::AcquireInstanceIndex(collection);
            if (index == qvGameObject::INVALID_INSTANCE_POOL_INDEX)
            {
                // The bone is not in m_Bones yet, so the clean-up after the loop would miss it; it
                // has to be deleted here. The same goes for a failed SetIdentifier.
                qvGameObject::Delete(collection, bone, false);
                break;
            }
            qvGameObject::AssignInstanceIndex(index, bone);
            if (qvGameObject::SetIdentifier(collection, bone, qvGameObject::ConstructInstanceId(index)) !=
                qvGameObject::RESULT_OK)
            {
                qvGameObject::Delete(collection, bone, false);
                break;
            }
            qvGameObject::SetBone(bone, true);
            // From here on the clean-up after the loop is responsible for this object.
            component->m_Bones.Push(bone);

            qvTransform::Transform transform = rig_scene->m_BindPose[i].m_Local;
            // Bone 0 hangs directly under the model's object, which knows nothing of the
            // component's own offset and rotation, so these are multiplied in. The other bones
            // inherit them through their parents and keep the plain local bind pose.
            if (i == 0)
                transform = qvTransform::Mul(component->m_Transform, transform);
            qvGameObject::SetPosition(bone, qvVMath::Point3(transform.m_Translation));
            qvGameObject::SetRotation(bone, transform.m_Rotation);
            qvGameObject::SetScale(bone, transform.m_Scale);
            world->m_ScratchInstances.Push(bone);
        }
        // With 40 bones and a collection that is full after 12, m_Bones holds 12 entries here;
        // those 12 are deleted and the array is emptied, so that a failed call leaves no partial
        // skeleton.
        if (component->m_Bones.Size() != bone_count)
        {
            for (uint32_t i = 0; i < component->m_Bones.Size(); ++i)
                qvGameObject::Delete(collection, component->m_Bones[i], false);
            component->m_Bones.SetSize(0);
            return false;
        }
        // Second pass: parents are set only once all objects exist, so a parent may stand anywhere
        // in the skeleton's order.
        for (uint32_t i = bone_count; i-- > 0;)
        {
            uint32_t parent = skeleton->m_Bones.m_Data[i].m_Parent;
            // Bone 0 and bones whose parent index lies outside the skeleton go under the model's
            // object. With three bones and parents 0 and 1 for bones 1 and 2, bone 2 goes under
            // bone 1, bone 1 under bone 0, and bone 0 under the model.
            qvGameObject::HInstance parent_instance =
                i == 0 || parent >= bone_count ? model_instance : world->m_ScratchInstances[parent];
            qvGameObject::SetParent(world->m_ScratchInstances[i], parent_instance);
        }
        return true;
    }

    // Registered by CreateRigInstance with the component as first user data. Copies the rig's
    // current pose to the bone objects.
    static void PoseCallback(void* user_data1, void* user_data2)
    {
        (void)user_data2;
        ModelComponent* component = (ModelComponent*)user_data1;
        // Without a skeleton there is no root to start from, and reading m_Bones[0] would be out
        // of range.
        if (component->m_Bones.Size() == 0)
            return;
        qvArray<qvTransform::Transform>& pose = qvRig::GetPose(component->m_RigInstance);
        // Starts at the root bone and passes the component transform along, because the pose
        // doesn't contain it; CreateBones made the same correction for the bind pose.
        qvGameObject::SetBoneTransforms(component->m_Bones[0], &component->m_Transform, pose.Begin(), pose.Size());
    }

    // Turns the rig's end-of-animation event into a message to whoever asked for the animation.
    // The message is sent in the name of this component, so the sender URL is built from the
    // object's collection, identifier and component id.
    static void EventCallback(uint32_t event_type, const void* event_data, void* user_data1, void* user_data2)
    {
        (void)user_data2;
        ModelComponent* component = (ModelComponent*)user_data1;
        if (event_type != qvRig::EVENT_TYPE_ANIMATION_DONE)
        {
            qvLogError("Unknown rig event received (%d).", (int)event_type);
            return;
        }
        const qvRig::AnimationDoneEvent* done = (const qvRig::AnimationDoneEvent*)event_data;
        qvGameObject::HInstance instance = component->m_Instance;
        qvMessage::URL sender;
        qvMessage::ResetURL(&sender);
        sender.m_Socket = qvGameObject::GetMessageSocket(qvGameObject::GetCollection(instance));
        sender.m_Path = qvGameObject::GetIdentifier(instance);
        // The socket is tested first, and GetComponentId fills in the fragment as a side effect of
        // the same condition. If either fails there is no complete address to send from.
        if (!qvMessage::IsSocketValid(sender.m_Socket) ||
            qvGameObject::GetComponentId(instance, component->m_ComponentIndex, &sender.m_Fragment) !=
                qvGameObject::RESULT_OK)
        {
            qvLogError("Could not send animation_done to listener because of incomplete component.");
            return;
        }
        qvModelQDF::ModelAnimationDone message;
        message.m_AnimationId = done->m_AnimationId;
        message.m_Playback = done->m_Playback;
        const qvQDF::Descriptor* descriptor = qvModelQDF::ModelAnimationDone::m_QDFDescriptor;
        // The listener is copied and cleared before posting, so one play request is answered at
        // most once, even when the post fails.
        qvMessage::URL receiver = component->m_Listener;
        uint32_t listener_data = component->m_ListenerData;
        qvMessage::ResetURL(&component->m_Listener);
        component->m_ListenerData = 0;
        // The listener data travels back as a user-data word, which lets the receiving script find
        // the callback that belongs to this request.
        if (qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, 0, listener_data, (uintptr_t)descriptor,
                            &message, sizeof(message), 0) != qvMessage::RESULT_OK)
            qvLogError("Could not send animation_done to listener.");
    }

    // Forgets the listener of an animation whose end will not be reported; the callback the
    // listener's script keeps for it is released.
    static void ReleaseListener(ModelComponent* component)
    {
        // A URL without a fragment names no component, so no script is holding a callback for it.
        // This also covers the all-zero listener, which makes a call with nobody waiting harmless.
        if (component->m_Listener.m_Fragment != 0)
            qvGameObject::PostReleaseFunction(qvGameObject::GetRegister(component->m_Instance), &component->m_Listener,
                                              component->m_ListenerData);
        // Clearing both fields keeps a second call from releasing the same callback twice.
        qvMessage::ResetURL(&component->m_Listener);
        component->m_ListenerData = 0;
    }

    // Ties the rig instance to the component and to data owned by the rig scene resource. Since
    // pointers to that data are handed over, OnResourceReloaded has to replace the instance
    // whenever one of those resources changes.
    static bool CreateRigInstance(ModelWorld* world, ModelComponent* component)
    {
        RigSceneResource* rig_scene = component->m_Resource->m_RigScene;
        qvRig::InstanceCreateParams params;
        // Fields not assigned below, such as the second user-data words, are passed as zero.
        memset((void*)&params, 0, sizeof(params));
        params.m_Context = world->m_RigContext;
        // The rig writes the new handle straight into the component.
        params.m_Instance = &component->m_RigInstance;
        params.m_MeshId = 0;
        params.m_DefaultAnimation = qvHashString64(component->m_Resource->m_Model->m_DefaultAnimation);
        params.m_BindPose = &rig_scene->m_BindPose;
        // Skeleton and animation set are optional and become null when absent. The mesh set is
        // read without a test, so a rig scene must have one.
        params.m_Skeleton = rig_scene->m_SkeletonRes ? rig_scene->m_SkeletonRes->m_Skeleton : 0;
        params.m_MeshSet = rig_scene->m_MeshSetRes->m_MeshSet;
        params.m_AnimationSet = rig_scene->m_AnimationSetRes ? rig_scene->m_AnimationSetRes->m_AnimationSet : 0;
        params.m_PoseToInfluence = &rig_scene->m_PoseToInfluence;
        params.m_TrackToPose = &rig_scene->m_TrackToPose;
        params.m_PoseCallback = PoseCallback;
        // The callbacks keep this raw pointer, so the instance must be destroyed before the
        // component is deleted; DestroyComponent does it in that order.
        params.m_PoseUserData1 = component;
        params.m_EventCallback = EventCallback;
        params.m_EventUserData1 = component;
        qvRig::Result result = qvRig::InstanceCreate(params);
        if (result != qvRig::RESULT_OK)
        {
            // Zero is what the rest of the code tests for "no instance", so it is set explicitly
            // instead of trusting what a failed call left there.
            component->m_RigInstance = 0;
            qvLogError("Failed to create a rig instance needed by model: %d.", (int)result);
            if (result == qvRig::RESULT_ERROR_BUFFER_FULL)
                qvLogError("Try increasing the model.max_count value in game.project");
            return false;
        }
        // Matters on reload: a model disabled by message must not start moving again because its
        // instance was replaced. At creation m_Enabled is 1 and this is skipped.
        if (!component->m_Enabled)
            qvRig::SetEnabled(component->m_RigInstance, false);
        return true;
    }

    static void DestroyRigInstance(ModelWorld* world, ModelComponent* component)
    {
        // A component whose last reload failed has no instance, and can still be reloaded or
        // destroyed through here.
        if (component->m_RigInstance == 0)
            return;
        qvRig::InstanceDestroyParams params;
        params.m_Context = world->m_RigContext;
        params.m_Instance = component->m_RigInstance;
        qvRig::InstanceDestroy(params);
        component->m_RigInstance = 0;
    }

    // Bone objects, then the rig instance. False after the logged error, with neither left.
    static bool CreateAnimationState(ModelWorld* world, ModelComponent* component)
    {
        // The scene's derived data first: a skeleton reloaded on its own may have changed it, and
        // messages that no longer fit together make no instance.
        if (!RefreshRigScene(component->m_Resource->m_RigScene))
        {
            qvLogError("Failed to create a rig instance needed by model: %d.", (int)qvRig::RESULT_ERROR);
            return false;
        }
        if (!CreateBones(world, component))
        {
            qvLogError("Failed to create game objects for bones in model. Consider increasing collection max "
                       "instances (collection.max_instances).");
            return false;
        }
        if (!CreateRigInstance(world, component))
        {
            // The bones were made for this instance alone. Removing them keeps the rule that a
            // component has both its animation state and its bones, or neither.
            DeleteBones(component);
            return false;
        }
        return true;
    }

    // Components ---------------------------------------------------------------------------------

    static void DestroyComponent(ModelWorld* world, ModelComponent* component)
    {
        // Shared by CompModelDestroy and the failure path of CompModelCreate, so each step has to
        // cope with a half-built component. Overrides are not released here; CompModelDestroy does
        // that first.
        DeleteBones(component);
        DestroyRigInstance(world, component);
        if (component->m_RenderConstants)
            DestroyRenderConstants(component->m_RenderConstants);
        // Has to precede the delete, because the index is read from the component.
        world->m_Components.Free(component->m_PoolIndex, true);
        delete component;
    }

    static qvGameObject::Result CompModelCreate(const qvGameObject::ComponentCreateParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        // Tested before anything is allocated, so this path needs no clean-up.
        if (world->m_Components.Full())
        {
            qvLogError("Model could not be created since the buffer is full (%d).", (int)world->m_Components.Capacity());
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        ModelComponent* component = new ModelComponent();
        component->m_Instance = params->m_Instance;
        component->m_Transform = qvTransform::Transform(qvVMath::Vector3(params->m_Position), params->m_Rotation, 1.0f);
        component->m_Resource = (ModelResource*)params->m_Resource;
        component->m_ComponentIndex = params->m_ComponentIndex;
        component->m_Enabled = 1;
        qvMessage::ResetURL(&component->m_Listener);
        // The slot is taken and filled before the animation state is made, so that
        // DestroyComponent can give it back if that fails.
        component->m_PoolIndex = world->m_Components.Alloc();
        world->m_Components.Get(component->m_PoolIndex) = component;
        // A component that can't be animated is refused at creation. After a reload the same
        // failure is tolerated, because a later reload may repair it.
        if (!CreateAnimationState(world, component))
        {
            DestroyComponent(world, component);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        // The key is not computed here; the first update does it, before the model can be drawn.
        component->m_ReHash = 1;
        *params->m_UserData = component->m_PoolIndex;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompModelDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        ModelComponent* component = GetComponent(world, params->m_UserData);
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        // Only the overrides are references held by the component. The material and textures of
        // the model resource belong to that resource and are left alone.
        if (component->m_MaterialOverride)
            qvResource::Release(factory, component->m_MaterialOverride);
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (component->m_TextureOverrides[i])
                qvResource::Release(factory, component->m_TextureOverrides[i]);
        }
        DestroyComponent(world, component);
        *params->m_UserData = 0;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompModelAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        // Update and render skip the component until this has run, so a model that was created but
        // not yet added stays invisible.
        GetComponent((ModelWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompModelUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                qvGameObject::ComponentsUpdateResult* result)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        // Advances all instances of the world in one call, before the loop below decides what is
        // drawn.
        qvRig::Result rig_result = qvRig::Update(world->m_RigContext, params->m_UpdateContext->m_DT);
        qvArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            ModelComponent* component = components[i];
            // Cleared first, so a component skipped below doesn't keep the answer of an earlier
            // frame.
            component->m_DoRender = 0;
            if (!component->m_Enabled || !component->m_AddedToUpdate || component->m_RigInstance == 0)
                continue;
            // Hashing is done only on a change. The constants are asked separately because their
            // values can change without m_ReHash being set.
            if (component->m_ReHash ||
                (component->m_RenderConstants && AreRenderConstantsUpdated(component->m_RenderConstants)))
                UpdateBatchKey(component);
            component->m_DoRender = 1;
        }
        // Tells the caller that bone objects were moved, so that transforms depending on them can
        // be brought up to date; it stays false when no pose changed.
        result->m_TransformsUpdated = rig_result == qvRig::RESULT_UPDATED_POSE;
        return qvGameObject::RESULT_OK;
    }

    // Render -------------------------------------------------------------------------------------------

    static void SetTexturesAndConstants(qvRender::RenderObject* render_object, const ModelComponent* component)
    {
        // For a merged batch the caller passes only the first model. That is enough because all of
        // these values are part of the batch key.
        render_object->m_Material = GetMaterial(component);
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
            render_object->m_Textures[i] = GetTexture(component, i);
        if (component->m_RenderConstants)
            FillRenderObjectConstants(render_object, component->m_RenderConstants);
    }

    // Begin and end delimit a run of indices into buf, not entries, hence the double step buf[*i].
    // The vertices stay in model space, so each model needs a render object with its own world
    // transform and nothing can be merged.
    static void RenderBatchLocal(ModelWorld* world, qvRender::RenderListEntry* buf, uint32_t* begin, uint32_t* end)
    {
        QV_PROFILE_SCOPE("Model", "RenderBatchLocal");
        for (uint32_t* i = begin; i != end; ++i)
        {
            const ModelComponent* component = (const ModelComponent*)buf[*i].m_UserData;
            const ModelResource* resource = component->m_Resource;
            // A mesh set without entries or attachments built no buffers.
            if (resource->m_VertexBuffer == 0)
                continue;
            qvRender::RenderObject* render_object = AppendRenderObject(&world->m_RenderObjects);
            // The list is full, so the remaining models would fail in the same way.
            if (render_object == 0)
                return;
            render_object->m_VertexDeclaration = world->m_VertexDeclaration;
            render_object->m_VertexBuffer = resource->m_VertexBuffer;
            render_object->m_PrimitiveType = qvGraphics::PRIMITIVE_TRIANGLES;
            render_object->m_VertexStart = 0;
            // The element count is used with or without an index buffer; index buffer and type are
            // set only when the resource has one.
            render_object->m_VertexCount = resource->m_ElementCount;
            render_object->m_WorldTransform = component->m_World;
            if (resource->m_IndexBuffer)
            {
                render_object->m_IndexBuffer = resource->m_IndexBuffer;
                render_object->m_IndexType = resource->m_IndexType;
            }
            SetTexturesAndConstants(render_object, component);
            qvRender::AddToRender(world->m_RenderContext, render_object);
        }
    }

    // Appends the world-space vertices of all models in the batch to one shared array and draws
    // them as a single range. It counts first, then writes, so the array is resized at most once.
    static void RenderBatchWorld(ModelWorld* world, qvRender::RenderListEntry* buf, uint32_t* begin, uint32_t* end)
    {
        QV_PROFILE_SCOPE("Model", "RenderBatchWorld");
        // Valid for the whole batch, since entries with different minor orders don't end up in the
        // same one.
        uint32_t buffer_index = buf[*begin].m_MinorOrder;
        uint32_t total = 0;
        for (uint32_t* i = begin; i != end; ++i)
            total += qvRig::GetVertexCount(((const ModelComponent*)buf[*i].m_UserData)->m_RigInstance);
        if (total == 0)
            return;
        qvArray<ModelVertex>& vertex_data = world->m_VertexData[buffer_index];
        // Adds just what is missing: with capacity 1000, size 900 and a total of 250, 100 are
        // free, so capacity grows by 150 to 1150. This has to happen before the write pointer is
        // taken, because growing can move the array.
        if (vertex_data.Remaining() < total)
            vertex_data.OffsetCapacity((int32_t)(total - vertex_data.Remaining()));
        uint32_t first_vertex = vertex_data.Size();
        ModelVertex* write = vertex_data.End();
        const qvVMath::Vector4 color(1.0f, 1.0f, 1.0f, 1.0f);
        for (uint32_t* i = begin; i != end; ++i)
        {
            const ModelComponent* component = (const ModelComponent*)buf[*i].m_UserData;
            // The inverse transpose keeps normals perpendicular to the surface under uneven scale:
            // where positions are stretched by 2 along x, the normal's x is multiplied by 0.5.
            qvVMath::Matrix4 normal_matrix = qvVMath::Transpose(qvVMath::Inverse(component->m_World));
            // Returns the position after the last vertex written, which is where the next model
            // continues. The world matrix is baked into the vertices, so models at different
            // places can share one draw.
            write = (ModelVertex*)qvRig::GenerateVertexData(world->m_RigContext, component->m_RigInstance,
                                                            component->m_World, normal_matrix, color,
                                                            qvRig::VERTEX_FORMAT_NORMAL, write);
        }
        // Uses what was really written, not the estimate: with first_vertex 900 and the pointer
        // ending at 1150, written is 250. The pointer writes bypassed the array, so its size has
        // to be set by hand.
        uint32_t written = (uint32_t)(write - vertex_data.Begin()) - first_vertex;
        vertex_data.SetSize(first_vertex + written);

        qvRender::RenderObject* render_object = AppendRenderObject(&world->m_RenderObjects);
        if (render_object == 0)
            return;
        const ModelComponent* first = (const ModelComponent*)buf[*begin].m_UserData;
        render_object->m_VertexDeclaration = world->m_VertexDeclaration;
        render_object->m_VertexBuffer = world->m_VertexBuffers[buffer_index];
        render_object->m_PrimitiveType = qvGraphics::PRIMITIVE_TRIANGLES;
        // The range is counted in vertices from the start of the shared buffer. The data reaches
        // the device only when the dispatch ends, but the buffer handle is already valid here.
        render_object->m_VertexStart = first_vertex;
        render_object->m_VertexCount = written;
        SetTexturesAndConstants(render_object, first);
        qvRender::AddToRender(world->m_RenderContext, render_object);
    }

    // The render list calls this in three stages: begin empties the gathered data, batch is called
    // per group of compatible entries, and end uploads the result.
    static void RenderListDispatch(qvRender::RenderListDispatchParams& params)
    {
        ModelWorld* world = (ModelWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
            case qvRender::RENDER_LIST_OPERATION_BEGIN:
                // Setting the size to zero keeps the capacity, so a scene that stays about the
                // same stops allocating after the first frames.
                world->m_RenderObjects.SetSize(0);
                for (uint32_t i = 0; i < VERTEX_BUFFER_COUNT; ++i)
                    world->m_VertexData[i].SetSize(0);
                break;
            case qvRender::RENDER_LIST_OPERATION_BATCH:
            {
                QV_PROFILE_SCOPE("Model", "RenderBatch");
                const ModelComponent* first = (const ModelComponent*)params.m_Buf[*params.m_Begin].m_UserData;
                if (qvRender::GetMaterialVertexSpace(first->m_Resource->m_Material) == qvRender::VERTEX_SPACE_LOCAL)
                    RenderBatchLocal(world, params.m_Buf, params.m_Begin, params.m_End);
                else
                    RenderBatchWorld(world, params.m_Buf, params.m_Begin, params.m_End);
                break;
            }
            case qvRender::RENDER_LIST_OPERATION_END:
                // One upload per array that was used, however many batches wrote into it. Unused
                // arrays are skipped and their buffers keep their old content, which no render
                // object of this pass refers to.
                for (uint32_t i = 0; i < VERTEX_BUFFER_COUNT; ++i)
                {
                    qvArray<ModelVertex>& vertex_data = world->m_VertexData[i];
                    if (vertex_data.Size() == 0)
                        continue;
                    uint32_t size = vertex_data.Size() * (uint32_t)sizeof(ModelVertex);
                    qvGraphics::SetVertexBufferData(world->m_VertexBuffers[i], size, vertex_data.Begin(),
                                                    qvGraphics::BUFFER_USAGE_STATIC_DRAW);
                    QV_PROFILE_COUNTER("ModelVertexBuffer", size);
                }
                break;
        }
    }

    // Works in two passes: world matrices first, then one list entry per model to be drawn.
    // Vertices are not generated here but later, when the render list calls RenderListDispatch.
    static qvGameObject::Result CompModelRender(const qvGameObject::ComponentsRenderParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        qvArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        {
            QV_PROFILE_SCOPE("Model", "UpdateTransforms");
            for (uint32_t i = 0; i < components.Size(); ++i)
            {
                ModelComponent* component = components[i];
                if (!component->m_Enabled || !component->m_AddedToUpdate || component->m_RigInstance == 0 ||
                    !qvRig::IsValid(component->m_RigInstance))
                    continue;
                const qvVMath::Matrix4& go_world = qvGameObject::GetWorldMatrix(component->m_Instance);
                qvVMath::Matrix4 local = qvTransform::ToMatrix4(component->m_Transform);
                // The collection decides whether the object's z scale also applies to the model's
                // offset along z; the second product leaves it out.
                component->m_World = qvGameObject::GetScaleAlongZ(params->m_Collection)
                                         ? qvVMath::Mul(go_world, local)
                                         : qvTransform::MulNoScaleZ(go_world, local);
            }
        }
        uint32_t count = components.Size();
        if (count == 0)
            return qvGameObject::RESULT_OK;
        qvRender::HRenderContext render_context = world->m_RenderContext;
        // Room for every component is reserved, though hidden ones are skipped; the submit below
        // passes the real end of what was written.
        qvRender::RenderListEntry* entries = qvRender::RenderListAlloc(render_context, count);
        uint8_t dispatch = qvRender::RenderListMakeDispatch(render_context, RenderListDispatch, world);
        qvRender::RenderListEntry* write = entries;
        uint32_t buffer_index = 0;
        uint32_t vertex_sum = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            ModelComponent* component = components[i];
            if (!component->m_DoRender)
                continue;
            uint32_t vertex_count = qvRig::GetVertexCount(component->m_RigInstance);
            // With a limit of 65536 and models of 30000, 30000 and 10000 vertices, the first two
            // reach 60000 in array 0; the third would make 70000, so it goes to array 1 and the
            // sum restarts at 10000. Reaching the limit exactly also moves on.
            if (vertex_count + vertex_sum >= world->m_MaxElementsVertices)
            {
                // Stops at index 15, the last array, so the index is valid for both m_VertexData
                // and m_VertexBuffers.
                buffer_index = buffer_index + 1 < VERTEX_BUFFER_COUNT ? buffer_index + 1 : VERTEX_BUFFER_COUNT - 1;
                vertex_sum = 0;
            }
            // The fourth column of the world matrix is the translation, which stands for the
            // model's position in the render list.
            const qvVMath::Vector4& translation = component->m_World.col[3];
            write->m_WorldPosition = qvVMath::Point3(translation.x, translation.y, translation.z);
            write->m_Order = 0;
            write->m_UserData = (uint64_t)(uintptr_t)component;
            write->m_BatchKey = component->m_BatchKey;
            // Taken from the effective material, so an override also decides which render
            // predicates select the model.
            write->m_TagListKey = qvRender::GetMaterialTagListKey(GetMaterial(component));
            // Read back in RenderBatchWorld as the index of the array to write into.
            write->m_MinorOrder = buffer_index;
            write->m_MajorOrder = qvRender::RENDER_LIST_MAJOR_ORDER_WORLD;
            write->m_Dispatch = dispatch;
            ++write;
            vertex_sum += vertex_count;
        }
        qvRender::RenderListSubmit(render_context, entries, write);
        return qvGameObject::RESULT_OK;
    }

    // Messages -------------------------------------------------------------------------------------

    static qvGameObject::Result CompModelOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        ModelComponent* component = GetComponent((ModelWorld*)params->m_World, params->m_UserData);
        const qvMessage::Message* message = params->m_Message;
        // Null after a failed reload, so each branch that uses it tests it first.
        qvRig::HRigInstance rig_instance = component->m_RigInstance;
        if (message->m_Id == MESSAGE_ENABLE)
        {
            // The flag is set even without an instance, so that one made by a later reload starts
            // in the right state.
            component->m_Enabled = 1;
            if (rig_instance)
                qvRig::SetEnabled(rig_instance, true);
        }
        else if (message->m_Id == MESSAGE_DISABLE)
        {
            component->m_Enabled = 0;
            if (rig_instance)
                qvRig::SetEnabled(rig_instance, false);
        }
        else if (message->m_Descriptor == 0)
        {
            // The messages handled below carry a described payload; without a descriptor there is
            // nothing to interpret, and the message is ignored without an error.
            return qvGameObject::RESULT_OK;
        }
        else if (IsQdfMessage(message, MESSAGE_PLAY_ANIMATION, sizeof(qvModelQDF::ModelPlayAnimation)))
        {
            const qvModelQDF::ModelPlayAnimation* play = (const qvModelQDF::ModelPlayAnimation*)message->m_Data;
            if (rig_instance && qvRig::PlayAnimation(rig_instance, play->m_AnimationId, play->m_Playback,
                                                     play->m_BlendDuration, play->m_Offset,
                                                     play->m_PlaybackRate) == qvRig::RESULT_OK)
            {
                // The new animation replaces the old one, whose end won't be reported, so the old
                // listener is let go first. After storing the new one it would be too late: the
                // new listener would be released instead.
                ReleaseListener(component);
                component->m_Listener = message->m_Sender;
                component->m_ListenerData = (uint32_t)message->m_UserData2;
            }
            else
            {
                // No animation started, so no end will be reported, and the sender's callback is
                // released at once. The listener stored earlier is left as it is.
                qvGameObject::PostReleaseFunction(qvGameObject::GetRegister(component->m_Instance), &message->m_Sender,
                                                  (uint32_t)message->m_UserData2);
            }
        }
        else if (message->m_Id == MESSAGE_CANCEL_ANIMATION)
        {
            if (rig_instance)
                qvRig::CancelAnimation(rig_instance);
            // A cancelled animation never reports its end.
            ReleaseListener(component);
        }
        else
        {
            bool reset = false;
            // Everything else is offered as a constant message for the effective material. The
            // flag comes back true when a constant was reset, which changes what the batch key has
            // to cover.
            OnConstantMessage(message, GetMaterial(component), component->m_RenderConstants, SetComponentConstant<ModelComponent>,
                              component, &reset);
            if (reset)
                component->m_ReHash = 1;
        }
        return qvGameObject::RESULT_OK;
    }

    // Reload ------------------------------------------------------------------------------------------

    // Whether the re-created resource is something the component's rig instance reads in place.
    static bool UsesForAnimation(const ModelComponent* component, const void* resource)
    {
        // Compares addresses, so one reloaded skeleton or animation set matches every model whose
        // rig scene refers to it.
        const ModelResource* model = component->m_Resource;
        const RigSceneResource* rig_scene = model->m_RigScene;
        return model == resource || rig_scene == resource || rig_scene->m_AnimationSetRes == resource ||
               rig_scene->m_SkeletonRes == resource || rig_scene->m_MeshSetRes == resource;
    }

    static void OnResourceReloaded(const qvResource::ResourceReloadedParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_UserData;
        const void* resource = params->m_Resource->m_Resource;
        qvArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            ModelComponent* component = components[i];
            if (!UsesForAnimation(component, resource))
                continue;
            // Everything built on the old data goes before anything new is made;
            // CreateAnimationState expects a component without bones or instance.
            DestroyRigInstance(world, component);
            DeleteBones(component);
            // The result is not needed: on failure m_RigInstance stays zero, which update and
            // render test, and the error has been logged. The new instance begins with the default
            // animation, not where the old one was.
            CreateAnimationState(world, component);
            // A reloaded model may bring another material or other textures, so the old key can't
            // be kept.
            component->m_ReHash = 1;
        }
    }

    // Properties ------------------------------------------------------------------------------------

    static qvGameObject::PropertyResult CompModelGetProperty(const qvGameObject::ComponentGetPropertyParams* params,
                                                             qvGameObject::PropertyDesc* out_value)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        ModelComponent* component = GetComponent(world, params->m_UserData);
        qvRig::HRigInstance rig_instance = component->m_RigInstance;
        qvHashId id = params->m_PropertyId;
        if (id == PROP_SKIN)
        {
            // Without a rig instance the rig properties still read successfully, with neutral
            // values: 0 for skin, animation and cursor, and 1 for the playback rate.
            out_value->m_Variant = qvGameObject::PropertyVar((qvHashId)(rig_instance ? qvRig::GetMesh(rig_instance) : 0));
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        // Readable only: CompModelSetProperty has no branch for this id, so animations are started
        // by message.
        if (id == PROP_ANIMATION)
        {
            out_value->m_Variant =
                qvGameObject::PropertyVar((qvHashId)(rig_instance ? qvRig::GetAnimation(rig_instance) : 0));
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_CURSOR)
        {
            // The same flag is passed when the cursor is set, so a value read here can be written
            // back on the same scale.
            out_value->m_Variant = qvGameObject::PropertyVar(rig_instance ? qvRig::GetCursor(rig_instance, true) : 0.0f);
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_PLAYBACK_RATE)
        {
            out_value->m_Variant = qvGameObject::PropertyVar(rig_instance ? qvRig::GetPlaybackRate(rig_instance) : 1.0f);
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        // Reports the material in use, whether it is an override or the resource's own.
        if (id == PROP_MATERIAL)
            return GetResourceProperty(world->m_Factory, GetMaterial(component), out_value);
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (id == PROP_TEXTURE[i])
                return GetResourceProperty(world->m_Factory, GetTexture(component, i), out_value);
        }
        // Any id not recognised above is taken as the name of a material constant, so it must stay
        // the last step.
        return GetMaterialConstant(GetMaterial(component), id, params->m_Options.m_Index, out_value, true,
                                   GetComponentConstant<ModelComponent>, component);
    }

    static qvGameObject::PropertyResult CompModelSetProperty(const qvGameObject::ComponentSetPropertyParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        ModelComponent* component = GetComponent(world, params->m_UserData);
        qvRig::HRigInstance rig_instance = component->m_RigInstance;
        const qvGameObject::PropertyVar& value = params->m_Value;
        qvHashId id = params->m_PropertyId;
        if (id == PROP_SKIN)
        {
            // The type is tested before the value is read, since PropertyVar holds a number or a
            // hash depending on m_Type.
            if (value.m_Type != qvGameObject::PROPERTY_TYPE_HASH)
                return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            // A missing instance is reported like an unknown skin: a write can fail, while reads
            // fall back to neutral values.
            if (rig_instance == 0 || qvRig::SetMesh(rig_instance, value.m_Hash) != qvRig::RESULT_OK)
            {
                qvLogError("Could not find skin '%s' on the model.", qvHashReverseSafe64(value.m_Hash));
                return qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
            }
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_CURSOR)
        {
            if (value.m_Type != qvGameObject::PROPERTY_TYPE_NUMBER)
                return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            if (rig_instance == 0 || qvRig::SetCursor(rig_instance, (float)value.m_Number, true) != qvRig::RESULT_OK)
            {
                qvLogError("Could not set cursor %f on the model.", value.m_Number);
                return qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
            }
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_PLAYBACK_RATE)
        {
            if (value.m_Type != qvGameObject::PROPERTY_TYPE_NUMBER)
                return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            if (rig_instance == 0 || qvRig::SetPlaybackRate(rig_instance, (float)value.m_Number) != qvRig::RESULT_OK)
            {
                qvLogError("Could not set playback rate %f on the model.", value.m_Number);
                return qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
            }
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_MATERIAL)
        {
            // Writes the new resource into the override field. The batch key is marked stale only
            // on success; otherwise the model goes on drawing as before.
            qvGameObject::PropertyResult result =
                SetResourceProperty(world->m_Factory, value, &MATERIAL_EXT_HASH, 1, (void**)&component->m_MaterialOverride);
            if (result == qvGameObject::PROPERTY_RESULT_OK)
                component->m_ReHash = 1;
            return result;
        }
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            // Each texture unit has its own property id, so the first match ends the search and
            // its result is returned as it is.
            if (id != PROP_TEXTURE[i])
                continue;
            qvGameObject::PropertyResult result = SetResourceProperty(world->m_Factory, value, &TEXTURE_EXT_HASH, 1,
                                                                      (void**)&component->m_TextureOverrides[i]);
            if (result == qvGameObject::PROPERTY_RESULT_OK)
                component->m_ReHash = 1;
            return result;
        }
        // m_ReHash is not set here; CompModelUpdate also asks AreRenderConstantsUpdated before it
        // reuses a key.
        return SetMaterialConstant(GetMaterial(component), id, value, (int32_t)params->m_Options.m_Index,
                                   SetComponentConstant<ModelComponent>, component);
    }

    // Scene inspection ------------------------------------------------------------------------------------

    static bool IsComponentEnabled(void* world, uintptr_t user_data, bool* out_enabled)
    {
        // Uses the searching lookup because inspection may hold user data of a component that is
        // gone. In that case it returns false and leaves out_enabled unset.
        ModelComponent* component = GetModelComponent((ModelWorld*)world, (uint32_t)user_data);
        if (component == 0)
            return false;
        *out_enabled = component->m_Enabled != 0;
        return true;
    }

    static bool IterateNextProperty(qvGameObject::SceneNodePropertyIterator* it)
    {
        // Supplies only the way to read the flag; the shared helper does the stepping.
        return NextEnabledProperty(it, IsComponentEnabled);
    }

    static void CompModelIterProperties(qvGameObject::SceneNodePropertyIterator* it, qvGameObject::SceneNode* node)
    {
        StartEnabledPropertyIteration(it, node, IterateNextProperty);
    }

    // The one entry point that connects the static functions above to the engine. A new callback
    // has no effect until it is assigned here.
    void CompModelSetCallbacks(qvGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompModelNewWorld;
        type->m_DeleteWorldFunction = CompModelDeleteWorld;
        type->m_CreateFunction = CompModelCreate;
        type->m_DestroyFunction = CompModelDestroy;
        type->m_AddToUpdateFunction = CompModelAddToUpdate;
        type->m_UpdateFunction = CompModelUpdate;
        type->m_RenderFunction = CompModelRender;
        type->m_OnMessageFunction = CompModelOnMessage;
        type->m_GetPropertyFunction = CompModelGetProperty;
        type->m_SetPropertyFunction = CompModelSetProperty;
        type->m_IterProperties = CompModelIterProperties;
    }
}
