#ifndef GUI_PRIVATE_H
#define GUI_PRIVATE_H

// The records behind the gui handles, shared by the module's sources and the gui Lua module. The
// node array never moves once a scene is made (animations hold pointers into it), so node
// records are addressed by index and links are u16 indices with 0xffff for none.

#include <stdint.h>

#include <qvlib/index_pool.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

#include <gui/gui.h>

namespace qvGui
{
    static const uint16_t INVALID_INDEX = 0xffff;
    // Nodes are made with this transform cache generation, which the cache never uses.
    static const uint16_t INVALID_CACHE_GENERATION = 0xffff;
    // Versions run from 1 to 0xfffe: 0 is no node and 0xffff stays out of use.
    static const uint16_t MAX_NODE_VERSION = 0xfffe;

    // The flags word of a node: each field's lowest bit and width, named once.
    struct NodeFlagField
    {
        uint32_t m_Shift;
        uint32_t m_Bits;
    };

    static constexpr NodeFlagField FLAG_BLEND_MODE        = {0, 4};
    static constexpr NodeFlagField FLAG_NODE_TYPE         = {4, 4};
    static constexpr NodeFlagField FLAG_X_ANCHOR          = {8, 2};
    static constexpr NodeFlagField FLAG_Y_ANCHOR          = {10, 2};
    static constexpr NodeFlagField FLAG_PIVOT             = {12, 4};
    static constexpr NodeFlagField FLAG_ADJUST_MODE       = {16, 2};
    static constexpr NodeFlagField FLAG_SIZE_MODE         = {18, 1};
    static constexpr NodeFlagField FLAG_LINE_BREAK        = {19, 1};
    // Disabled nodes and their subtrees are neither drawn nor animated.
    static constexpr NodeFlagField FLAG_ENABLED           = {20, 1};
    // The local transform must be recomputed.
    static constexpr NodeFlagField FLAG_DIRTY             = {21, 1};
    static constexpr NodeFlagField FLAG_INHERIT_ALPHA     = {22, 1};
    static constexpr NodeFlagField FLAG_CLIPPING_MODE     = {23, 2};
    static constexpr NodeFlagField FLAG_CLIPPING_VISIBLE  = {25, 1};
    static constexpr NodeFlagField FLAG_CLIPPING_INVERTED = {26, 1};
    // Made for a skeleton bone; scripts may not delete it.
    static constexpr NodeFlagField FLAG_IS_BONE           = {27, 1};
    // Deleted by the script, kept (unlinked, invisible to scripts) until its particles sleep.
    static constexpr NodeFlagField FLAG_DELETED           = {28, 1};

    inline uint32_t GetFlag(uint32_t flags, NodeFlagField field)
    {
        return (flags >> field.m_Shift) & ((1u << field.m_Bits) - 1u);
    }

    inline void SetFlag(uint32_t* flags, NodeFlagField field, uint32_t value)
    {
        uint32_t mask = ((1u << field.m_Bits) - 1u) << field.m_Shift;
        *flags = (*flags & ~mask) | ((value << field.m_Shift) & mask);
    }

    struct InternalNode
    {
        qvVMath::Vector4 m_Properties[PROPERTY_COUNT];
        // Taken by SetNodeResetPoint, put back by ResetNodes.
        qvVMath::Vector4 m_ResetPointProperties[PROPERTY_COUNT];
        // Valid while FLAG_DIRTY is clear.
        qvVMath::Matrix4 m_LocalTransform;
        // The adaptation to the physical resolution; only x and y differ from 1.
        qvVMath::Vector4 m_LocalAdjustScale;
        uint32_t m_ResetPointFlags;
        uint32_t m_HasResetPoint : 1;
        // Pie tessellation.
        uint32_t m_PerimeterVertices : 31;
        uint32_t m_OuterBounds;
        uint32_t m_Flags;
        // 0 for the built-in types.
        uint32_t m_CustomType;
        // Owned copy, or null.
        char* m_Text;
        qvHashId m_TextureId;
        void* m_Texture;
        uint32_t m_TextureType;
        NodeFlipbookAnimDesc m_FlipbookAnimDesc;
        // The playing texture-set animation, 0 for none.
        qvHashId m_FlipbookAnimId;
        // In [0, 1], animated by the flipbook's cursor animation.
        float m_FlipbookAnimCursor;
        qvHashId m_FontId;
        void* m_Font;
        qvHashId m_LayerId;
        uint16_t m_LayerIndex;
        // One slot per layout in the scene's desc pool; null until the first SetNodeLayoutDesc.
        const void** m_LayoutDescs;
        void* m_CustomData;
        qvHashId m_ParticlefxId;
        // Set when the effect is played.
        void* m_ParticlefxPrototype;
        // The last instance played, 0 for none.
        uint32_t m_ParticleInstance;
        qvHashId m_NodeId;
        uint16_t m_Version;
        // 0xffff in a free slot.
        uint16_t m_Index;
        uint16_t m_PrevIndex;
        uint16_t m_NextIndex;
        uint16_t m_ParentIndex;
        uint16_t m_ChildHead;
        uint16_t m_ChildTail;
        uint16_t m_TransformCacheIndex;
        uint16_t m_TransformCacheGeneration;
        uint16_t m_ClipperIndex;
        // Set by the script's delete_node; the node goes at the next UpdateScene or FinalScene.
        uint16_t m_DeletePending : 1;
    };

    struct TextureInfo
    {
        void* m_Texture;
        uint32_t m_Type;
        uint16_t m_OriginalWidth;
        uint16_t m_OriginalHeight;
    };

    struct DynamicTexture
    {
        // Null until the renderer made it.
        void* m_Handle;
        // Deleted by the script; the render releases the texture and erases the entry.
        uint32_t m_Deleted : 1;
        uint32_t m_Width;
        uint32_t m_Height;
        // Pixels waiting for the next render (heap copy), or null.
        void* m_Buffer;
        uint32_t m_Type;
    };

    // A live particle instance of the scene.
    struct ParticlefxComponent
    {
        uint32_t m_Instance;
        void* m_Prototype;
        // 0 once the node is gone.
        HNode m_Node;
    };

    struct Animation
    {
        HNode m_Node;
        // A component of a node property, or the node's flipbook cursor.
        float* m_Value;
        // Taken when the animation starts, after its delay.
        float m_From;
        float m_To;
        // Seconds still to wait; never negative.
        float m_Delay;
        float m_Elapsed;
        float m_Duration;
        float m_PlaybackRate;
        qvEasing::Curve m_Easing;
        Playback m_Playback;
        AnimationComplete m_AnimationComplete;
        void* m_Userdata1;
        void* m_Userdata2;
        uint16_t m_FirstUpdate : 1;
        // The release and the callback have run.
        uint16_t m_AnimationCompleteCalled : 1;
        uint16_t m_Cancelled : 1;
        // Made by a callback during the update that is running: it starts with the next one.
        uint16_t m_MadeDuringUpdate : 1;
    };

    struct TransformCacheEntry
    {
        // Node to scene, without pivot or size.
        qvVMath::Matrix4 m_Transform;
        float m_Opacity;
    };

    // One stencil clipper of the frame being drawn.
    struct ClippingScope
    {
        // Draws the clipper's shape into the stencil buffer.
        StencilScope m_WriteScope;
        // Draws what lies inside the clipper.
        StencilScope m_ContentScope;
        // The key of the clipper's visible entry; all ones until the entries are collected.
        uint64_t m_VisibleRenderKey;
        // INVALID_INDEX at the top.
        uint16_t m_ParentIndex;
        // Links the non-inverted clippers of one level.
        uint16_t m_NextIndex;
        uint16_t m_NodeIndex;
    };

    struct Context
    {
        lua_State* m_LuaState;
        GetURLCallback m_GetURLCallback;
        GetUserDataCallback m_GetUserDataCallback;
        ResolvePathCallback m_ResolvePathCallback;
        GetTextMetricsCallback m_GetTextMetricsCallback;
        uint32_t m_PhysicalWidth;
        uint32_t m_PhysicalHeight;
        uint32_t m_DefaultProjectWidth;
        uint32_t m_DefaultProjectHeight;
        uint32_t m_Dpi;
        // In the order the scenes were made (a deleted scene's place takes the last).
        qvArray<HScene> m_Scenes;
        // RenderScene's working arrays, refilled for each scene it draws and only ever grown.
        qvArray<RenderEntry> m_RenderEntries;
        qvArray<qvVMath::Matrix4> m_RenderTransforms;
        qvArray<float> m_RenderOpacities;
        // The drawing state of each render entry's node, filled beside its transform.
        qvArray<NodeRenderState> m_RenderNodeStates;
        qvArray<ClippingScope> m_ClippingScopes;
        qvArray<const StencilScope*> m_RenderStencilScopes;
        void* m_DefaultFont;
        void* m_DisplayProfiles;
        // Parents' transforms of the frame being drawn; twice the scene's node count.
        qvArray<TransformCacheEntry> m_TransformCache;
        uint16_t m_TransformCacheCount;
        uint16_t m_TransformCacheGeneration;
    };

    struct Scene
    {
        // Registry references (LUA_NOREF when none): the scene's own userdata, the table behind
        // the script's fields on self, and the instance context table.
        int m_InstanceReference;
        int m_DataReference;
        int m_ContextTableReference;
        HContext m_Context;
        HScript m_Script;
        qvIndexPool<uint16_t> m_NodePool;
        // Capacity max nodes, never reallocated; size one past the highest index in use.
        qvArray<InternalNode> m_Nodes;
        // Sorted by target address; at most one animation a target.
        qvArray<Animation> m_Animations;
        qvHashTable<uintptr_t, qvHashId> m_FontPaths;
        qvHashTable<qvHashId, void*> m_Fonts;
        qvHashTable<qvHashId, TextureInfo> m_Textures;
        qvHashTable<qvHashId, DynamicTexture> m_DynamicTextures;
        qvParticle::Context* m_ParticlefxContext;
        qvHashTable<qvHashId, void*> m_Particlefxs;
        qvArray<ParticlefxComponent> m_AliveParticlefxs;
        qvHashTable<qvHashId, uint16_t> m_Layers;
        // Index 0 is the default layout, the hash of "".
        qvArray<qvHashId> m_Layouts;
        qvArray<const void*> m_LayoutsNodeDescs;
        qvHashId m_LayoutId;
        AdjustReference m_AdjustReference;
        // Refilled before every render.
        qvArray<qvHashId> m_DeletedDynamicTextures;
        void* m_DefaultFont;
        void* m_UserData;
        // The root list.
        uint16_t m_RenderHead;
        uint16_t m_RenderTail;
        uint16_t m_NextVersionNumber;
        uint16_t m_RenderOrder;
        uint16_t m_NextLayerIndex;
        // Set by physical and scene resolution changes, cleared at the end of each render.
        uint16_t m_ResChanged : 1;
        uint32_t m_Width;
        uint32_t m_Height;
        qvScript::HScriptWorld m_ScriptWorld;
        CreateCustomNodeCallback m_CreateCustomNodeCallback;
        DestroyCustomNodeCallback m_DestroyCustomNodeCallback;
        CloneCustomNodeCallback m_CloneCustomNodeCallback;
        UpdateCustomNodeCallback m_UpdateCustomNodeCallback;
        void* m_CreateCustomNodeCallbackContext;
        GetResourceCallback m_GetResourceCallback;
        void* m_GetResourceCallbackContext;
        FetchTextureSetAnimCallback m_FetchTextureSetAnimCallback;
        OnWindowResizeCallback m_OnWindowResizeCallback;

        // From the process-wide counter; never 0.
        uint32_t m_Serial;
        // While an update pass walks the animations: the index it is at, kept right when
        // callbacks insert or erase animations underneath it (-1 otherwise).
        int32_t m_AnimationCursor;
        uint32_t m_AnimationPassRunning : 1;
        // Counts inserts and erases, so a walk can tell that a callback changed the array.
        uint32_t m_AnimationChanges;
    };

    // A loaded gui script, shared by every scene made from it; a userdata of the type
    // "GuiScript".
    struct Script
    {
        // Registry references in ScriptFunction order, LUA_NOREF for functions the script lacks.
        int m_FunctionReferences[SCRIPT_FUNCTION_COUNT];
        // Null once the script is deleted.
        HContext m_Context;
        // The file name interned for the profiler; null while it does not run.
        const char* m_SourceFileName;
        // Registry reference of the script's own userdata.
        int m_InstanceReference;
    };

    // The hash of the empty string: the default layer and the default layout.
    extern const qvHashId DEFAULT_LAYER;
    extern const qvHashId DEFAULT_LAYOUT;

    // Context and scenes ----------------------------------------------------------------------------

    void AddSceneToContext(HContext context, HScene scene);
    void RemoveSceneFromContext(HContext context, HScene scene);
    // Puts the key, replacing a present one even when the table is full; false when it is absent
    // and the table has no room.
    template <typename KEY, typename T>
    inline bool PutEntry(qvHashTable<KEY, T>& table, KEY key, const T& value)
    {
        T* entry = table.Get(key);
        if (entry)
        {
            *entry = value;
            return true;
        }
        if (table.Full())
            return false;
        table.Put(key, value);
        return true;
    }
    // The registry metatable name of scenes.
    extern const char* const GUI_SCRIPT_INSTANCE;

    // Nodes -----------------------------------------------------------------------------------------

    // Asserts that the handle names the slot it points at.
    InternalNode* GetNode(HScene scene, HNode node);
    inline HNode GetNodeHandle(const InternalNode* n)
    {
        return ((uint32_t)n->m_Version << 16) | n->m_Index;
    }
    void AddToNodeList(HScene scene, InternalNode* n, InternalNode* parent, InternalNode* previous);
    void RemoveFromNodeList(HScene scene, InternalNode* n);
    void GetNodeChildListHeads(HScene scene, InternalNode* n, uint16_t** head, uint16_t** tail);
    // Unlinks the node, gives its index back (trimming the array) and clears the slot.
    void FreeNode(HScene scene, InternalNode* n);
    uint16_t GetNodeLayerIndex(HScene scene, const InternalNode* n);
    bool IsNodeEnabledRecursive(HScene scene, const InternalNode* n);
    void SetNodeDirtyRecursive(HScene scene, InternalNode* n);
    // Gives auto-sized nodes the image size of their texture id.
    void UpdateNodeSizeFromTexture(HScene scene, InternalNode* n);

    // Transforms ------------------------------------------------------------------------------------

    qvVMath::Vector4 CalculateReferenceScale(HScene scene, InternalNode* n);
    qvVMath::Vector4 GetAdjustScale(AdjustMode mode, const qvVMath::Vector4& reference_scale);
    qvVMath::Vector3 GetPivotOffset(uint32_t pivot, float width, float height);
    void UpdateLocalTransform(HScene scene, InternalNode* n);
    void AdjustPosScale(HScene scene, InternalNode* n, const qvVMath::Vector4& reference_scale,
                        qvVMath::Vector4& position, qvVMath::Vector4& adjust_scale);
    // True for a text node without the boundary flag (its size is not applied).
    bool ApplyPivotAndSize(const InternalNode* n, uint32_t flags, qvVMath::Matrix4& transform);
    void CalculateNodeTransform(HScene scene, InternalNode* n, uint32_t flags, qvVMath::Matrix4& out_transform);
    void CalculateNodeTransformAndAlpha(HScene scene, InternalNode* n, uint32_t flags,
                                        qvVMath::Matrix4& out_transform, float& out_opacity);
    void CalculateParentNodeTransform(HScene scene, InternalNode* n, qvVMath::Matrix4& out_transform);
    void CalculateParentNodeTransformAndAlphaCached(HScene scene, InternalNode* n, qvVMath::Matrix4& out_transform,
                                                    float& out_opacity);
    // Sizes the context's transform cache for the scene and starts a new generation, so that each
    // parent is computed once until the next call.
    void BeginTransformCache(HScene scene);
    // The node after index in a depth-first walk of root's subtree (root first), INVALID_INDEX
    // at the end; walks without recursion, however deep the tree.
    uint16_t NextInSubtree(HScene scene, uint16_t root, uint16_t index);
    // The node position under parent (null: the root) that puts the node at a point of the
    // scene; the parent's rotation and scale are not undone.
    qvVMath::Point3 ScreenToLocal(HScene scene, InternalNode* n, InternalNode* parent, const qvVMath::Point3& point);
    // Whether the node's local transform must be recomputed before use.
    inline bool NeedsLocalTransform(HScene scene, const InternalNode* n)
    {
        return GetFlag(n->m_Flags, FLAG_DIRTY) ||
               (scene->m_ResChanged && scene->m_AdjustReference != ADJUST_REFERENCE_DISABLED);
    }

    // Animation -------------------------------------------------------------------------------------

    Animation* AnimateComponent(HScene scene, HNode node, float* value, float to, const qvEasing::Curve& easing,
                                Playback playback, float duration, float delay, float playback_rate,
                                AnimationComplete animation_complete, void* userdata1, void* userdata2);
    Animation* FindAnimation(HScene scene, HNode node, float* value);
    int32_t FindAnimationIndex(const qvArray<Animation>& animations, const float* value);
    // Runs the curve's release and the callback once; nothing when they ran already.
    void FinishAnimation(HScene scene, Animation* animation, bool finished);
    void CancelComponentAnimation(HScene scene, HNode node, float* value);
    // Finishes (finished false) and removes every animation of the node.
    void DropNodeAnimations(HScene scene, HNode node);
    // Finishes (finished false) and removes every animation of the scene.
    void DropAllAnimations(HScene scene);

    Animation* CancelNodeFlipbookAnim(HScene scene, InternalNode* n);
    Animation* StartFlipbookAnimation(HScene scene, InternalNode* n, float offset, float playback_rate,
                                      AnimationComplete animation_complete, void* userdata1, void* userdata2);
    int FetchTextureSetAnim(HScene scene, InternalNode* n, qvHashId anim);
    void UpdateTextureSetNodeSize(InternalNode* n);
    // The current flipbook frame's 8 texture coordinates, or null.
    const float* CurrentFrameUV(const InternalNode* n);
    void FillNodeRenderState(const InternalNode* n, NodeRenderState* out);
    void RefreshNodeFlipbook(HScene scene, InternalNode* n);
    // Whether the description has frames to play: a non-empty range at a non-zero rate.
    bool HasFlipbookFrames(const NodeFlipbookAnimDesc& desc);

    // Rendering ---------------------------------------------------------------------------------------

    void UpdateDynamicTextures(HScene scene, const RenderSceneParams& params, void* context);
    void PurgeDeletedDynamicTextures(HScene scene);

    // Particle effects ------------------------------------------------------------------------------

    // Stops (or, with destroy_now, destroys) the instances of a node being deleted; true when
    // some keep living and the node must wait for them.
    bool ReleaseNodeParticlefx(HScene scene, InternalNode* n, bool destroy_now);
}

#endif
