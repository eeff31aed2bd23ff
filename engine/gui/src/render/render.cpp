#include <algorithm>

#include <particle/particle.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "render_private.h"

// What a scene hands to its renderer each frame. Entries are collected in hierarchy order with a
// 64-bit key that encodes the drawing order: outside clipping, layer first and then the order of
// the walk; inside a clipping hierarchy, the top clipper's place first, then the sequence of
// nested clippers, the layer and the order within. One unstable sort by key then gives the
// drawing order, and each entry gets its transform, opacity and stencil state.

namespace qvGui
{
    // Key fields of entries inside a clipping hierarchy; outside one the counter has 13 bits too.
    static const uint32_t MAX_ORDER_COUNTER = 8191;
    static const uint32_t MAX_CLIPPED_LAYER = 15;
    static const uint32_t MAX_SEQUENCE = 255;
    // Working arrays that are full grow by this many entries.
    static const uint32_t ENTRY_STEP = 16;

    // The order state of one top clipper's hierarchy.
    struct ClipperOrder
    {
        uint64_t m_TopCounter;
        uint32_t m_Sequence;
    };

    struct EntryCollector
    {
        HScene m_Scene;
        qvArray<ClippingScope>* m_Scopes;
        qvArray<RenderEntry>* m_Entries;
        // Some field passed its width: the keys bleed into the next field.
        bool m_Overflow;
    };

    static uint64_t Key(EntryCollector* c, uint32_t counter, uint32_t layer, const ClipperOrder* order)
    {
        if (counter > MAX_ORDER_COUNTER)
            c->m_Overflow = true;
        if (!order)
            return ((uint64_t)layer << 38) | ((uint64_t)counter << 25);
        if (layer > MAX_CLIPPED_LAYER)
            c->m_Overflow = true;
        return (order->m_TopCounter << 25) | ((uint64_t)order->m_Sequence << 17) | ((uint64_t)layer << 13) | counter;
    }

    static void NextSequence(EntryCollector* c, ClipperOrder* order)
    {
        if (order->m_Sequence >= MAX_SEQUENCE)
            c->m_Overflow = true;
        else
            order->m_Sequence++;
    }

    static void PushEntry(EntryCollector* c, uint64_t key, HNode node, void* render_data)
    {
        qvArray<RenderEntry>& entries = *c->m_Entries;
        if (entries.Full())
            entries.OffsetCapacity(ENTRY_STEP);
        RenderEntry entry;
        entry.m_RenderKey = key;
        entry.m_Node = node;
        entry.m_RenderData = render_data;
        entries.Push(entry);
    }

    static uint32_t CollectRenderEntries(EntryCollector* c, uint16_t index, uint32_t counter, ClipperOrder* order)
    {
        HScene scene = c->m_Scene;
        for (; index != INVALID_INDEX; index = scene->m_Nodes[index].m_NextIndex)
        {
            InternalNode* n = &scene->m_Nodes[index];
            if (!GetFlag(n->m_Flags, FLAG_ENABLED))
                continue;
            HNode handle = GetNodeHandle(n);
            uint32_t layer = GetNodeLayerIndex(scene, n);

            uint16_t scope_index = n->m_ClipperIndex;
            if (scope_index != INVALID_INDEX && (*c->m_Scopes)[scope_index].m_NodeIndex == index)
            {
                // A clipper: its own entries first, its subtree ordered relative to it.
                ClipperOrder top;
                ClipperOrder* state = order;
                if (!state)
                {
                    if (counter > MAX_ORDER_COUNTER)
                        c->m_Overflow = true;
                    top.m_TopCounter = counter++;
                    top.m_Sequence = 1;
                    state = &top;
                }
                else
                {
                    NextSequence(c, state);
                }
                uint32_t sequence = state->m_Sequence;
                uint64_t first_key = (state->m_TopCounter << 25) | ((uint64_t)sequence << 17);
                CollectRenderEntries(c, n->m_ChildHead, 2, state);
                if (layer > MAX_CLIPPED_LAYER)
                    c->m_Overflow = true;
                uint64_t visible_key = (state->m_TopCounter << 25) |
                                       ((uint64_t)(layer == 0 ? sequence : state->m_Sequence) << 17) |
                                       ((uint64_t)layer << 13) | 1;
                (*c->m_Scopes)[scope_index].m_VisibleRenderKey = visible_key;
                PushEntry(c, first_key, handle, 0);
                if (GetFlag(n->m_Flags, FLAG_CLIPPING_VISIBLE))
                    PushEntry(c, visible_key, handle, 0);
                // Later siblings sort after the clipper's subtree.
                if (order)
                    NextSequence(c, order);
                continue;
            }

            if (GetFlag(n->m_Flags, FLAG_NODE_TYPE) == NODE_TYPE_PARTICLEFX)
            {
                qvParticle::Context* particles = scene->m_ParticlefxContext;
                for (uint32_t i = 0; i < scene->m_AliveParticlefxs.Size(); ++i)
                {
                    const ParticlefxComponent& instance = scene->m_AliveParticlefxs[i];
                    if (instance.m_Node != handle)
                        continue;
                    uint32_t emitters = qvParticle::GetInstanceEmitterCount(particles, instance.m_Instance);
                    for (uint32_t e = 0; e < emitters; ++e)
                    {
                        qvParticle::EmitterRenderData* render_data = 0;
                        qvParticle::GetEmitterRenderData(particles, instance.m_Instance, e, &render_data);
                        if (render_data)
                            PushEntry(c, Key(c, counter++, layer, order), handle, render_data);
                    }
                }
            }
            else
            {
                PushEntry(c, Key(c, counter++, layer, order), handle, 0);
            }
            counter = CollectRenderEntries(c, n->m_ChildHead, counter, order);
        }
        return counter;
    }

    // Grows a working array's capacity to at least count, keeping it otherwise.
    template <typename T>
    static void Reserve(qvArray<T>& array, uint32_t count)
    {
        if (array.Capacity() < count)
            array.SetCapacity(count);
    }

    const NodeRenderState* GetRenderNodeStates(HScene scene)
    {
        return scene->m_Context->m_RenderNodeStates.Begin();
    }

    void RenderScene(HScene scene, const RenderSceneParams& params, void* context)
    {
        QV_PROFILE_SCOPE("Gui", "RenderNodes");
        if (params.m_NewTexture)
        {
            UpdateDynamicTextures(scene, params, context);
            PurgeDeletedDynamicTextures(scene);
        }

        Context* c = scene->m_Context;
        c->m_RenderEntries.SetSize(0);
        c->m_RenderTransforms.SetSize(0);
        c->m_RenderOpacities.SetSize(0);
        c->m_ClippingScopes.SetSize(0);
        c->m_RenderStencilScopes.SetSize(0);
        uint32_t capacity = 2 * scene->m_NodePool.Size();
        if (c->m_RenderEntries.Capacity() < capacity)
        {
            Reserve(c->m_RenderEntries, capacity);
            Reserve(c->m_RenderTransforms, capacity);
            Reserve(c->m_RenderOpacities, capacity);
            Reserve(c->m_RenderStencilScopes, capacity);
            Reserve(c->m_RenderNodeStates, capacity);
        }
        // Every node is a clipper at most once; nodes of this scene may exceed the entries that
        // another scene left the arrays at.
        Reserve(c->m_ClippingScopes, capacity);
        BeginTransformCache(scene);

        CollectClippingScopes(scene, scene->m_RenderHead, 0, 0, c->m_ClippingScopes, INVALID_INDEX);
        EntryCollector collector;
        collector.m_Scene = scene;
        collector.m_Scopes = &c->m_ClippingScopes;
        collector.m_Entries = &c->m_RenderEntries;
        collector.m_Overflow = false;
        CollectRenderEntries(&collector, scene->m_RenderHead, 0, 0);
        if (collector.m_Overflow)
            qvLogWarning("The scene has more nodes, layers or nested clippers than its render order can tell apart "
                         "(order counters above %u, layers inside clippers above %u, clipper sequences past %u); "
                         "some nodes may be drawn out of order.",
                         MAX_ORDER_COUNTER, MAX_CLIPPED_LAYER, MAX_SEQUENCE);

        // Without layers or clippers the walk already gives the keys in order.
        qvArray<RenderEntry>& entries = c->m_RenderEntries;
        auto by_key = [](const RenderEntry& a, const RenderEntry& b) { return a.m_RenderKey < b.m_RenderKey; };
        if (!std::is_sorted(entries.Begin(), entries.End(), by_key))
            std::sort(entries.Begin(), entries.End(), by_key);

        uint32_t count = entries.Size();
        Reserve(c->m_RenderTransforms, count);
        Reserve(c->m_RenderOpacities, count);
        Reserve(c->m_RenderStencilScopes, count);
        Reserve(c->m_RenderNodeStates, count);
        c->m_RenderNodeStates.SetSize(count);
        c->m_RenderTransforms.SetSize(count);
        c->m_RenderOpacities.SetSize(count);
        c->m_RenderStencilScopes.SetSize(count);

        const qvArray<ClippingScope>& scopes = c->m_ClippingScopes;
        for (uint32_t i = 0; i < count; ++i)
        {
            const RenderEntry& entry = entries[i];
            uint16_t index = (uint16_t)(entry.m_Node & 0xffff);
            InternalNode* n = &scene->m_Nodes[index];
            UpdateTextureSetNodeSize(n);
            CalculateNodeTransformAndAlpha(scene, n, CALCULATE_NODE_SIZE | CALCULATE_NODE_PIVOT,
                                           c->m_RenderTransforms[i], c->m_RenderOpacities[i]);
            FillNodeRenderState(n, &c->m_RenderNodeStates[i]);

            const StencilScope* stencil = 0;
            uint16_t s = n->m_ClipperIndex;
            if (s != INVALID_INDEX)
            {
                const ClippingScope& scope = scopes[s];
                if (scope.m_NodeIndex == index)
                {
                    // The clipper itself: its visible entry is drawn inside the enclosing clipper,
                    // its other entry writes its shape.
                    if (entry.m_RenderKey == scope.m_VisibleRenderKey)
                        stencil = scope.m_ParentIndex != INVALID_INDEX ? &scopes[scope.m_ParentIndex].m_ContentScope
                                                                      : 0;
                    else
                        stencil = &scope.m_WriteScope;
                }
                else
                {
                    stencil = &scope.m_ContentScope;
                }
            }
            c->m_RenderStencilScopes[i] = stencil;
        }

        scene->m_ResChanged = 0;
        if (params.m_RenderNodes)
            params.m_RenderNodes(scene, entries.Begin(), c->m_RenderTransforms.Begin(), c->m_RenderOpacities.Begin(),
                                 c->m_RenderStencilScopes.Begin(), count, context);
    }
}
