/*
 * Creates particle instances for gui nodes, places them by the node's transform, and later stops,
 * tunes or destroys them. PlayNodeParticlefx appends an entry to the scene's m_AliveParticlefxs,
 * and the other functions find a node's instances by walking that array and comparing node
 * handles. A node played several times therefore has several entries, and stop, the render
 * constants and release act on all of them. Of the functions here, only ReleaseNodeParticlefx
 * erases entries.
 */
#include <particle/particle.h>
#include <qvsdk/qvlib/log.h>

#include "../gui_private.h"

// Particle-effect nodes play instances of the scene's particle prototypes in the scene's particle
// context. The scene keeps every live instance with its node: stopping a node stops them, and
// UpdateScene reaps those that fell asleep.

namespace qvGui
{
    // The fallback from stretch is told once per process.
    static bool g_StretchWarned = false;

    // Every failure returns before the node or the alive list is changed. Playing again does not
    // stop the earlier instance: it adds another entry, and m_ParticleInstance then names just the
    // newest.
    Result PlayNodeParticlefx(HScene scene, HNode node, qvParticle::EmitterStateChangedData* callback_data)
    {
        InternalNode* n = GetNode(scene, node);
        if (GetFlag(n->m_Flags, FLAG_NODE_TYPE) != NODE_TYPE_PARTICLEFX)
            return RESULT_WRONG_TYPE;
        if (n->m_ParticlefxId == 0)
        {
            qvLogError("Particle FX node does not have a particle fx set");
            return RESULT_RESOURCE_NOT_FOUND;
        }
        // Tested before the instance is created, since an instance without an entry could not be
        // found again by stop or release.
        if (scene->m_AliveParticlefxs.Full())
        {
            qvLogError("Particle FX gui component buffer is full (%d), component disregarded. Increase "
                       "'gui.max_particlefx_count' as needed",
                       (int)scene->m_AliveParticlefxs.Capacity());
            return RESULT_OUT_OF_RESOURCES;
        }
        // An effect removed from the scene since the node was given it.
        void** prototype = scene->m_Particlefxs.Get(n->m_ParticlefxId);
        // Get gives null for an unknown id; the second test catches an id stored with a null
        // prototype.
        if (!prototype || !*prototype)
        {
            qvLogError("Particle FX '%s' is not in the scene", qvHashReverseSafe64(n->m_ParticlefxId));
            return RESULT_RESOURCE_NOT_FOUND;
        }
        qvParticle::Context* context = scene->m_ParticlefxContext;
        // The context logs a full instance pool itself; the callback data stays the caller's.
        qvParticle::HInstance instance =
            qvParticle::CreateInstance(context, (qvParticle::Prototype*)*prototype, callback_data);
        if (instance == qvParticle::INVALID_INSTANCE)
            return RESULT_OUT_OF_RESOURCES;

        // The fallback is written into the node, so it outlasts this call and later plays skip
        // this branch. It has to come before the transform is calculated, and the dirty flag makes
        // the local transform be computed again with the new mode.
        if (GetFlag(n->m_Flags, FLAG_ADJUST_MODE) == ADJUST_STRETCH)
        {
            SetFlag(&n->m_Flags, FLAG_ADJUST_MODE, ADJUST_FIT);
            SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
            if (!g_StretchWarned)
            {
                g_StretchWarned = true;
                qvLogWarning("Adjust mode \"Stretch\" is not supported by particlefx nodes, falling back to \"Fit\" "
                             "instead (node '%s').",
                             qvHashReverseSafe64(n->m_NodeId));
            }
        }

        qvVMath::Matrix4 transform;
        CalculateNodeTransform(scene, n, CALCULATE_NODE_SIZE, transform);
        // The instance takes one uniform scale, the length of the x axis: a first column of (0, 2,
        // 0) gives 2, whatever the other columns hold. It must be read before ResetScale removes
        // it, and the quaternion needs the matrix without scale.
        float scale = qvVMath::Length(qvVMath::Vector3(transform.col[0]));
        qvVMath::Point3 position(qvVMath::GetTranslation(transform));
        qvVMath::ResetScale(&transform);
        qvVMath::Quat rotation = qvVMath::QuatFromMatrix3(qvVMath::GetUpper3x3(transform));
        qvParticle::SetPosition(context, instance, position);
        qvParticle::SetRotation(context, instance, rotation);
        qvParticle::SetScale(context, instance, scale);

        ParticlefxComponent entry;
        entry.m_Instance = instance;
        entry.m_Prototype = *prototype;
        entry.m_Node = node;
        scene->m_AliveParticlefxs.Push(entry);
        n->m_ParticlefxPrototype = *prototype;
        n->m_ParticleInstance = instance;
        // Started last, when its transform is set and its entry is recorded.
        qvParticle::StartInstance(context, instance);
        return RESULT_OK;
    }

    // Runs action(instance) on every live instance of a particle-effect node; -10 for other nodes.
    template <typename ACTION>
    static Result ForEachNodeInstance(HScene scene, HNode node, ACTION action)
    {
        InternalNode* n = GetNode(scene, node);
        if (GetFlag(n->m_Flags, FLAG_NODE_TYPE) != NODE_TYPE_PARTICLEFX)
            return RESULT_WRONG_TYPE;
        // The action must not add or erase entries, because the loop holds a reference into the
        // array. A node with no live instance still gives RESULT_OK.
        for (uint32_t i = 0; i < scene->m_AliveParticlefxs.Size(); ++i)
        {
            const ParticlefxComponent& entry = scene->m_AliveParticlefxs[i];
            if (entry.m_Node == node)
                action(entry.m_Instance);
        }
        return RESULT_OK;
    }

    // The entries stay in the list after this, so a second stop reaches the same instances again
    // until they are reaped.
    Result StopNodeParticlefx(HScene scene, HNode node)
    {
        qvParticle::Context* context = scene->m_ParticlefxContext;
        return ForEachNodeInstance(scene, node,
                                   [&](uint32_t instance) { qvParticle::StopInstance(context, instance); });
    }

    // Reaches just the instances alive now. The value is not kept on the node, so a call before
    // the first play returns RESULT_OK without effect, and an instance played later starts without
    // it.
    Result SetNodeParticlefxRenderConstant(HScene scene, HNode node, qvHashId emitter_id, qvHashId constant_id,
                                           const qvVMath::Vector4& value)
    {
        qvParticle::Context* context = scene->m_ParticlefxContext;
        return ForEachNodeInstance(scene, node, [&](uint32_t instance) {
            qvParticle::SetRenderConstant(context, instance, emitter_id, constant_id, value);
        });
    }

    Result ResetNodeParticlefxRenderConstant(HScene scene, HNode node, qvHashId emitter_id, qvHashId constant_id)
    {
        qvParticle::Context* context = scene->m_ParticlefxContext;
        return ForEachNodeInstance(scene, node, [&](uint32_t instance) {
            qvParticle::ResetRenderConstant(context, instance, emitter_id, constant_id);
        });
    }

    bool ReleaseNodeParticlefx(HScene scene, InternalNode* n, bool destroy_now)
    {
        // The handle is built from the slot's version and index, so this must run before the slot
        // is cleared.
        HNode node = GetNodeHandle(n);
        qvArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
        bool waiting = false;
        uint32_t i = 0;
        while (i < alive.Size())
        {
            ParticlefxComponent& entry = alive[i];
            if (entry.m_Node != node)
            {
                ++i;
                continue;
            }
            if (destroy_now)
            {
                // With nodes A and B and entries [A1, B, A2], releasing A erases index 0 to leave
                // [A2, B], looks at index 0 again and leaves [B].
                qvParticle::DestroyInstance(scene->m_ParticlefxContext, entry.m_Instance);
                n->m_ParticleInstance = 0;
                // The last entry moves here and is looked at next.
                alive.EraseSwap(i);
            }
            else
            {
                // The entry is kept and waiting is set without asking whether the instance still
                // has particles, so even one that already sleeps makes the result true.
                qvParticle::StopInstance(scene->m_ParticlefxContext, entry.m_Instance);
                waiting = true;
                ++i;
            }
        }
        return waiting;
    }
}
