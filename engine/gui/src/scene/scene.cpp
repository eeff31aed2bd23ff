/*
 * Builds and tears down a scene and keeps the tables of what its nodes refer to: textures, fonts,
 * layers, layouts and particle effects. Nodes hold both an id and a direct pointer or index;
 * adding or removing a resource walks the node array and mends the direct part for matching ids,
 * so resources and nodes may arrive in either order. The scene lives in Lua userdata, kept alive
 * by a registry reference between NewScene and DeleteScene. Layouts must be sized with
 * AllocateLayouts, then added, and only then given descriptions for nodes, because the nodes'
 * slots point into one shared pool.
 */
#include <new>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gui_private.h"

namespace qvGui
{
    // Each scene starts with these two: the layer is registered at index 0, and the layout is
    // entry 0 of the list whenever ClearLayouts has run.
    const qvHashId DEFAULT_LAYER = qvHashString64("");
    const qvHashId DEFAULT_LAYOUT = qvHashString64("");

    // Scene serials: process-wide, main thread only, never 0.
    static uint32_t g_LastSceneSerial = 0;

    // Zeroing first leaves the callbacks and user pointers null, so only the limits need values.
    NewSceneParams::NewSceneParams()
    {
        memset((void*)this, 0, sizeof(*this));
        m_MaxNodes = 512;
        m_MaxAnimations = 128;
        m_MaxTextures = 32;
        m_MaxFonts = 4;
        m_MaxParticlefxs = 128;
        m_MaxLayers = 16;
    }

    // Hash tables get twice as many buckets as entries.
    template <typename KEY, typename T>
    static void SetTableCapacity(qvHashTable<KEY, T>& table, uint32_t capacity)
    {
        // For example, 32 entries get 64 buckets. A capacity of 0 still gets one bucket, so the
        // table never has a bucket count of zero.
        table.SetCapacity(capacity != 0 ? capacity * 2 : 1, capacity);
    }

    // Runs the script world's instance hook with the scene as the current instance; the
    // instance current before comes back afterwards.
    static void RunInstanceHook(HScene scene, void (*hook)(qvScript::HScriptWorld))
    {
        lua_State* L = scene->m_Context->m_LuaState;
        // Leaves the current instance on the Lua stack, below the scene that is pushed next. The
        // first SetInstance takes the scene and the second takes the old instance, so the hook has
        // to leave the stack as it found it.
        qvScript::GetInstance(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
        qvScript::SetInstance(L);
        hook(scene->m_ScriptWorld);
        qvScript::SetInstance(L);
    }

    // The order matters: the userdata is constructed, then referenced, then filled, and the script
    // hook runs last because it needs the context, the script world and the instance reference.
    // The Lua stack ends at the height it began with.
    HScene NewScene(HContext context, const NewSceneParams& params)
    {
        // Node links are u16 and the render working arrays hold two entries a node.
        QV_ASSERT(params.m_MaxNodes <= MAX_NODE_COUNT);
        lua_State* L = context->m_LuaState;
        int top = lua_gettop(L);
        (void)top;

        Scene* scene = (Scene*)lua_newuserdata(L, sizeof(Scene));
        // Value-initialised: every field zero, the containers empty.
        new ((void*)scene) Scene();
        // Zero is not Lua's mark for an empty reference, so the zeroed fields need setting by
        // hand.
        scene->m_InstanceReference = LUA_NOREF;
        scene->m_DataReference = LUA_NOREF;
        scene->m_ContextTableReference = LUA_NOREF;
        // After 4294967295 the counter wraps to 0 and is raised once more, giving 1.
        if (++g_LastSceneSerial == 0)
            ++g_LastSceneSerial;
        scene->m_Serial = g_LastSceneSerial;
        scene->m_AnimationCursor = -1;

        AddSceneToContext(context, scene);

        // The reference call takes its value off the stack, so a copy is pushed; the original is
        // still needed for the metatable. The registry reference keeps the collector from freeing
        // the scene while it is in use.
        lua_pushvalue(L, -1);
        scene->m_InstanceReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        scene->m_ContextTableReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        scene->m_DataReference = qvScript::Ref(L, LUA_REGISTRYINDEX);

        scene->m_Script = 0;
        scene->m_Context = context;
        scene->m_ParticlefxContext = params.m_ParticlefxContext;

        // The cast loses nothing as long as the limit asserted at the top holds.
        uint16_t max_nodes = (uint16_t)params.m_MaxNodes;
        scene->m_Nodes.SetCapacity(max_nodes);
        scene->m_NodePool.SetCapacity(max_nodes);
        scene->m_Animations.SetCapacity(params.m_MaxAnimations);
        // Fixed and dynamic textures each get the full limit, so the default of 32 allows 32 of
        // either kind.
        SetTableCapacity(scene->m_Textures, params.m_MaxTextures);
        SetTableCapacity(scene->m_DynamicTextures, params.m_MaxTextures);
        SetTableCapacity(scene->m_Fonts, params.m_MaxFonts);
        SetTableCapacity(scene->m_FontPaths, params.m_MaxFonts);
        SetTableCapacity(scene->m_Particlefxs, params.m_MaxParticlefxs);
        scene->m_AliveParticlefxs.SetCapacity(params.m_MaxParticlefx);
        SetTableCapacity(scene->m_Layers, params.m_MaxLayers);
        // Makes room for the default layout, which ClearLayouts pushes further down. More layouts
        // need AllocateLayouts first.
        scene->m_Layouts.SetCapacity(1);

        scene->m_AdjustReference = params.m_AdjustReference;
        scene->m_UserData = params.m_UserData;
        scene->m_ScriptWorld = params.m_ScriptWorld;
        scene->m_CreateCustomNodeCallback = params.m_CreateCustomNodeCallback;
        scene->m_DestroyCustomNodeCallback = params.m_DestroyCustomNodeCallback;
        scene->m_CloneCustomNodeCallback = params.m_CloneCustomNodeCallback;
        scene->m_UpdateCustomNodeCallback = params.m_UpdateCustomNodeCallback;
        scene->m_CreateCustomNodeCallbackContext = params.m_CreateCustomNodeCallbackContext;
        scene->m_GetResourceCallback = params.m_GetResourceCallback;
        scene->m_GetResourceCallbackContext = params.m_GetResourceCallbackContext;
        scene->m_FetchTextureSetAnimCallback = params.m_FetchTextureSetAnimCallback;
        scene->m_OnWindowResizeCallback = params.m_OnWindowResizeCallback;
        scene->m_DefaultFont = 0;
        // Index 0 is a real node, so an empty render list needs the invalid index.
        scene->m_RenderHead = INVALID_INDEX;
        scene->m_RenderTail = INVALID_INDEX;
        scene->m_NextVersionNumber = 0;
        scene->m_RenderOrder = 0;
        scene->m_Width = context->m_DefaultProjectWidth;
        scene->m_Height = context->m_DefaultProjectHeight;

        // The default layer takes one of the places: a limit of 16 leaves 15 for AddLayer, whose
        // indices start at 1.
        scene->m_Layers.Put(DEFAULT_LAYER, 0);
        scene->m_NextLayerIndex = 1;

        ClearLayouts(scene);

        // Looks up a metatable registered under this name. Setting it takes it off the stack, and
        // the pop after that removes the scene itself.
        luaL_getmetatable(L, GUI_SCRIPT_INSTANCE);
        lua_setmetatable(L, -2);
        lua_pop(L, 1);
        RunInstanceHook(scene, qvScript::InitializeInstance);

        QV_ASSERT(top == lua_gettop(L));
        return scene;
    }

    // Undoes NewScene, with script-side work first. The scene pointer must not be used as a scene
    // afterwards.
    void DeleteScene(HScene scene)
    {
        lua_State* L = scene->m_Context->m_LuaState;
        // The hook fetches the scene through its instance reference, so it must run before the
        // references are given up.
        RunInstanceHook(scene, qvScript::FinalizeInstance);

        // Animations still running let go of their curves and callbacks while the nodes exist.
        DropAllAnimations(scene);

        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index == INVALID_INDEX)
                continue;
            // The callback gets a node handle and the custom data, so it runs while the node array
            // is still whole.
            if (n->m_CustomType != 0 && scene->m_DestroyCustomNodeCallback)
                scene->m_DestroyCustomNodeCallback(scene->m_CreateCustomNodeCallbackContext, scene,
                                                   GetNodeHandle(n), n->m_CustomType, n->m_CustomData);
            free(n->m_Text);
            n->m_Text = 0;
        }

        // Pixels that never reached a render.
        scene->m_DynamicTextures.Iterate(
            +[](void*, const qvHashId*, DynamicTexture* texture) {
                // Entries already uploaded have a null buffer, for which free does nothing. The
                // function frees and clears but removes no entry, so the walk is not disturbed.
                free(texture->m_Buffer);
                texture->m_Buffer = 0;
            },
            (void*)0);

        qvScript::Unref(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
        qvScript::Unref(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        qvScript::Unref(L, LUA_REGISTRYINDEX, scene->m_DataReference);

        // Needs the context pointer, which the clearing below wipes out. From here on a window
        // resize no longer reaches the scene.
        RemoveSceneFromContext(scene->m_Context, scene);

        // The memory itself is the userdata's and goes with Lua's collection.
        scene->~Scene();
        // Lua may keep the userdata for a while, and a script value can still point to it.
        // Clearing it means such a value finds an empty scene instead of old pointers.
        memset((void*)scene, 0, sizeof(*scene));
        // Giving up these marks again does nothing, whereas 0 could be taken for a real registry
        // slot.
        scene->m_InstanceReference = LUA_NOREF;
        scene->m_DataReference = LUA_NOREF;
        scene->m_ContextTableReference = LUA_NOREF;
    }

    uint32_t GetSceneSerial(HScene scene)
    {
        return scene->m_Serial;
    }

    Result SetSceneScript(HScene scene, HScript script)
    {
        scene->m_Script = script;
        return RESULT_OK;
    }

    HScript GetSceneScript(HScene scene)
    {
        return scene->m_Script;
    }

    HContext GetSceneContext(HScene scene)
    {
        return scene->m_Context;
    }

    // Only marks the change; the resize callback belongs to SetPhysicalResolution and is not
    // called here.
    void SetSceneResolution(HScene scene, uint32_t width, uint32_t height)
    {
        scene->m_Width = width;
        scene->m_Height = height;
        scene->m_ResChanged = 1;
    }

    void GetSceneResolution(HScene scene, uint32_t* width, uint32_t* height)
    {
        *width = scene->m_Width;
        *height = scene->m_Height;
    }

    void GetPhysicalResolution(HScene scene, uint32_t* width, uint32_t* height)
    {
        GetPhysicalResolution(scene->m_Context, width, height);
    }

    uint32_t GetDisplayDpi(HScene scene)
    {
        return scene->m_Context->m_Dpi;
    }

    void* GetDisplayProfiles(HScene scene)
    {
        return scene->m_Context->m_DisplayProfiles;
    }

    void SetSceneAdjustReference(HScene scene, AdjustReference adjust_reference)
    {
        scene->m_AdjustReference = adjust_reference;
    }

    AdjustReference GetSceneAdjustReference(HScene scene)
    {
        return scene->m_AdjustReference;
    }

    void* GetSceneUserData(HScene scene)
    {
        return scene->m_UserData;
    }

    void SetSceneUserData(HScene scene, void* user_data)
    {
        scene->m_UserData = user_data;
    }

    uint16_t GetRenderOrder(HScene scene)
    {
        return scene->m_RenderOrder;
    }

    void SetRenderOrder(HScene scene, uint16_t render_order)
    {
        scene->m_RenderOrder = render_order;
    }

    // The pool counts the nodes in use. The node array can be longer, as it also holds freed
    // slots, marked by an invalid index.
    uint32_t GetNodeCount(HScene scene)
    {
        return scene->m_NodePool.Size();
    }

    // Counts the effects in the alive list, not the prototypes registered with AddParticlefx.
    uint32_t GetParticlefxCount(HScene scene)
    {
        return scene->m_AliveParticlefxs.Size();
    }

    void* GetResource(HScene scene, qvHashId resource_id, qvHashId suffix_hash)
    {
        if (!scene->m_GetResourceCallback)
            return 0;
        return scene->m_GetResourceCallback(scene->m_GetResourceCallbackContext, scene, resource_id, suffix_hash);
    }

    Result GetTextMetrics(HScene scene, const char* text, const char* font_id, float width, bool line_break,
                          float leading, float tracking, TextMetrics* metrics)
    {
        return GetTextMetrics(scene, text, qvHashString64(font_id), width, line_break, leading, tracking, metrics);
    }

    // The metrics are zeroed first, so the caller reads zeros when the font is unknown. With no
    // callback set the result is still OK, also with zeros.
    Result GetTextMetrics(HScene scene, const char* text, qvHashId font_id, float width, bool line_break,
                          float leading, float tracking, TextMetrics* metrics)
    {
        memset(metrics, 0, sizeof(*metrics));
        void** font = scene->m_Fonts.Get(font_id);
        if (!font)
            return RESULT_RESOURCE_NOT_FOUND;
        GetTextMetricsCallback callback = scene->m_Context->m_GetTextMetricsCallback;
        if (callback)
            callback(*font, text, width, line_break, leading, tracking, metrics);
        return RESULT_OK;
    }

    void ClearNodes(HScene scene)
    {
        // Animations go first, while the nodes they belong to still exist.
        DropAllAnimations(scene);
        // Every slot is visited, freed ones too, so a freed slot must have a null text or it would
        // be freed twice.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            free(scene->m_Nodes[i].m_Text);
        scene->m_Nodes.SetSize(0);
        // The head and tail are indices into the emptied array and would otherwise point at slots
        // that no longer count.
        scene->m_RenderHead = INVALID_INDEX;
        scene->m_RenderTail = INVALID_INDEX;
        scene->m_NodePool.Clear();
    }

    // Textures ----------------------------------------------------------------------------------

    // Texture-set nodes stop their flipbook when their texture goes.
    static void LoseTexture(HScene scene, InternalNode* n)
    {
        if (n->m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
        {
            // The flipbook runs on frames of the texture set that is going away, so it is stopped
            // before the texture is cleared.
            CancelNodeFlipbookAnim(scene, n);
            n->m_FlipbookAnimId = 0;
        }
        // The texture id is left in place, so that AddTexture with the same id gives the node its
        // texture back.
        n->m_Texture = 0;
        n->m_TextureType = NODE_TEXTURE_TYPE_NONE;
    }

    // Adds a texture and links the nodes that already name its id. A full table is reported before
    // any node is touched.
    Result AddTexture(HScene scene, qvHashId texture_id, void* texture, NodeTextureType type,
                      uint32_t original_width, uint32_t original_height)
    {
        TextureInfo info;
        info.m_Texture = texture;
        info.m_Type = type;
        info.m_OriginalWidth = (uint16_t)original_width;
        info.m_OriginalHeight = (uint16_t)original_height;
        if (!PutEntry(scene->m_Textures, texture_id, info))
            return RESULT_OUT_OF_RESOURCES;

        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_TextureId == texture_id)
            {
                n->m_Texture = texture;
                n->m_TextureType = type;
            }
        }
        return RESULT_OK;
    }

    // An id that isn't in this table leaves the nodes alone, even if some of them use it.
    void RemoveTexture(HScene scene, qvHashId texture_id)
    {
        if (!scene->m_Textures.Get(texture_id))
            return;
        scene->m_Textures.Erase(texture_id);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_TextureId == texture_id)
                LoseTexture(scene, n);
        }
    }

    void ClearTextures(HScene scene)
    {
        scene->m_Textures.Clear();
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            // No id is compared, since the whole table has just been emptied.
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX)
                LoseTexture(scene, n);
        }
    }

    // Fonts -------------------------------------------------------------------------------------

    void AddFontPath(HScene scene, void* font, qvHashId path_hash)
    {
        // Paths are stored by the font's address, not its id, so GetFontPath has to look up the
        // font first.
        uintptr_t key = (uintptr_t)font;
        if (!scene->m_FontPaths.Get(key) && scene->m_FontPaths.Full())
        {
            // Grows only for a font that isn't listed yet. From a capacity of 4 it goes to 12
            // entries with 12 * 2 / 3 = 8 buckets.
            uint32_t capacity = scene->m_FontPaths.Capacity() + 8;
            scene->m_FontPaths.SetCapacity(capacity * 2 / 3, capacity);
        }
        PutEntry(scene->m_FontPaths, key, path_hash);
    }

    Result AddFont(HScene scene, qvHashId font_id, void* font, qvHashId path_hash)
    {
        // Tested before anything changes, so a refused font becomes neither the default nor a path
        // entry. An id already in the table is let through even when it is full.
        if (!scene->m_Fonts.Get(font_id) && scene->m_Fonts.Full())
            return RESULT_OUT_OF_RESOURCES;
        // The first font added becomes the scene's default; later ones don't replace it.
        if (!scene->m_DefaultFont)
            scene->m_DefaultFont = font;
        AddFontPath(scene, font, path_hash);
        PutEntry(scene->m_Fonts, font_id, font);

        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_FontId == font_id)
                n->m_Font = font;
        }
        return RESULT_OK;
    }

    // Goes from id to font and from font to path; 0 means that either step found nothing.
    qvHashId GetFontPath(HScene scene, qvHashId font_id)
    {
        void** font = scene->m_Fonts.Get(font_id);
        if (!font)
            return 0;
        qvHashId* path = scene->m_FontPaths.Get((uintptr_t)*font);
        return path ? *path : 0;
    }

    // Accepts null and fonts without a path. ClearFonts relies on this, because several nodes can
    // share one font and only the first finds the entry.
    static void ForgetFontPath(HScene scene, void* font)
    {
        if (font && scene->m_FontPaths.Get((uintptr_t)font))
            scene->m_FontPaths.Erase((uintptr_t)font);
    }

    void RemoveFont(HScene scene, qvHashId font_id)
    {
        void** font = scene->m_Fonts.Get(font_id);
        if (!font)
            return;
        // Must come before the erase: the variable points into the font table, and the path is
        // found by the address stored there.
        ForgetFontPath(scene, *font);
        scene->m_Fonts.Erase(font_id);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_FontId == font_id)
                n->m_Font = 0;
        }
    }

    void ClearFonts(HScene scene)
    {
        scene->m_Fonts.Clear();
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index == INVALID_INDEX)
                continue;
            // The node still holds the font's address here, although the font table is already
            // empty. It has to be read before the next line clears it.
            ForgetFontPath(scene, n->m_Font);
            n->m_Font = 0;
        }
    }

    // Layers and layouts -----------------------------------------------------------------------

    Result AddLayer(HScene scene, const char* layer_name)
    {
        // Layers are numbered in the order they are added: the first gets index 1, the next 2,
        // after the default layer's 0.
        qvHashId layer_id = qvHashString64(layer_name);
        uint16_t index = scene->m_NextLayerIndex;
        if (!PutEntry(scene->m_Layers, layer_id, index))
        {
            qvLogError("Max number of layers exhausted (max %d total)", (int)scene->m_Layers.Capacity());
            return RESULT_OUT_OF_RESOURCES;
        }
        // Raised only after the entry is stored, so a refused layer uses up no index.
        scene->m_NextLayerIndex++;

        // Nodes may have been given the layer's id before the layer existed; they get their index
        // now.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_LayerId == layer_id)
                n->m_LayerIndex = index;
        }
        return RESULT_OK;
    }

    Result AddLayout(HScene scene, const char* layout_id)
    {
        // A new scene has room for the default layout alone, so without AllocateLayouts the first
        // call ends here.
        if (scene->m_Layouts.Full())
        {
            qvLogError("Could not add layout to scene since the buffer is full (%d).",
                       (int)scene->m_Layouts.Capacity());
            return RESULT_OUT_OF_RESOURCES;
        }
        scene->m_Layouts.Push(qvHashString64(layout_id));
        return RESULT_OK;
    }

    // The nodes' slots live in the pool: when it is rebuilt they point at nothing.
    static void ForgetLayoutDescs(HScene scene)
    {
        // Freed slots are cleared as well, so that no stale pointer into the pool remains in the
        // array.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            scene->m_Nodes[i].m_LayoutDescs = 0;
    }

    // Sizes the layout list and the description pool; the extra one is the default layout. For 10
    // nodes and 2 layouts that makes a list of 3 and a pool of 30 slots. The list never shrinks
    // here, and its entries are kept.
    void AllocateLayouts(HScene scene, uint32_t node_count, uint32_t layout_count)
    {
        if (scene->m_Layouts.Capacity() < layout_count + 1)
            scene->m_Layouts.SetCapacity(layout_count + 1);
        // Changing the capacity can move the pool's memory, so the nodes' pointers into it are
        // dropped first.
        ForgetLayoutDescs(scene);
        scene->m_LayoutsNodeDescs.SetSize(0);
        scene->m_LayoutsNodeDescs.SetCapacity(node_count * (layout_count + 1));
    }

    // Goes back to the default layout alone and releases the pool. The layout list must have a
    // capacity of at least 1, which NewScene sees to before its call.
    void ClearLayouts(HScene scene)
    {
        scene->m_LayoutId = DEFAULT_LAYOUT;
        scene->m_Layouts.SetSize(0);
        scene->m_Layouts.Push(DEFAULT_LAYOUT);
        ForgetLayoutDescs(scene);
        scene->m_LayoutsNodeDescs.SetSize(0);
        scene->m_LayoutsNodeDescs.SetCapacity(0);
    }

    qvHashId GetLayout(HScene scene)
    {
        return scene->m_LayoutId;
    }

    uint16_t GetLayoutCount(HScene scene)
    {
        return (uint16_t)scene->m_Layouts.Size();
    }

    // An index out of range leaves the output untouched.
    Result GetLayoutId(HScene scene, uint16_t layout_index, qvHashId* layout_id)
    {
        if (layout_index >= (uint16_t)scene->m_Layouts.Size())
            return RESULT_RESOURCE_NOT_FOUND;
        *layout_id = scene->m_Layouts[layout_index];
        return RESULT_OK;
    }

    // Returns the first match. An unknown id is logged and gives 0, the default layout's index, so
    // callers can't tell it from a real match.
    uint16_t GetLayoutIndex(HScene scene, qvHashId layout_id)
    {
        for (uint32_t i = 0; i < scene->m_Layouts.Size(); ++i)
        {
            if (scene->m_Layouts[i] == layout_id)
                return (uint16_t)i;
        }
        qvLogError("Could not get index for layout '%s'", qvHashReverseSafe64(layout_id));
        return 0;
    }

    // Makes the layout current and hands each node its description for it. An unknown id is still
    // stored as the current one, while the nodes get entry 0.
    Result SetLayout(HScene scene, qvHashId layout_id, ApplyLayoutCallback apply)
    {
        scene->m_LayoutId = layout_id;
        uint16_t index = GetLayoutIndex(scene, layout_id);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            // Nodes that never had a description set have no slots and are neither applied nor
            // marked.
            if (n->m_Index == INVALID_INDEX || !n->m_LayoutDescs)
                continue;
            // The description is null if none was set for this layout, so the callback has to
            // allow for that.
            if (apply)
                apply(scene, GetNodeHandle(n), n->m_LayoutDescs[index]);
            // Marked even without a callback, so that values worked out under the old layout are
            // not reused.
            SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
        }
        return RESULT_OK;
    }

    // Sets one description for a range of layouts, both ends included. The node's first call takes
    // one slot per layout from the pool, and later calls reuse them. The slot count is fixed at
    // that moment, so all layouts must be added beforehand or a later index would reach into the
    // next node's slots.
    Result SetNodeLayoutDesc(HScene scene, HNode node, const void* desc, uint16_t layout_index_start,
                             uint16_t layout_index_end)
    {
        InternalNode* n = GetNode(scene, node);
        QV_ASSERT(layout_index_end < scene->m_Layouts.Size());
        if (!n->m_LayoutDescs)
        {
            qvArray<const void*>& pool = scene->m_LayoutsNodeDescs;
            uint32_t count = scene->m_Layouts.Size();
            // The owner sizes the pool for every node and layout; a shortfall is refused rather
            // than written past.
            if (pool.Remaining() < count)
                return RESULT_OUT_OF_RESOURCES;
            // With 3 layouts the first node gets slots 0 to 2 and the next one 3 to 5. Growing the
            // size within the capacity doesn't move the memory, so pointers handed out earlier
            // stay good.
            uint32_t first = pool.Size();
            pool.SetSize(first + count);
            n->m_LayoutDescs = pool.Begin() + first;
            // The slots may hold descriptions from before, and layouts outside the given range
            // must read as null.
            for (uint32_t i = 0; i < count; ++i)
                n->m_LayoutDescs[i] = 0;
        }
        // The counter is wider than the u16 end, so the loop ends even for 65535. A start beyond
        // the end sets nothing.
        for (uint32_t i = layout_index_start; i <= layout_index_end; ++i)
            n->m_LayoutDescs[i] = desc;
        return RESULT_OK;
    }

    // Particle effects ----------------------------------------------------------------------------

    Result AddParticlefx(HScene scene, const char* particlefx_id, void* particlefx_prototype)
    {
        // Nodes keep the hash of the name, and those that already name this effect get the
        // prototype below.
        qvHashId id = qvHashString64(particlefx_id);
        if (!PutEntry(scene->m_Particlefxs, id, particlefx_prototype))
            return RESULT_OUT_OF_RESOURCES;
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_ParticlefxId == id)
                n->m_ParticlefxPrototype = particlefx_prototype;
        }
        return RESULT_OK;
    }

    // Takes the prototype from the table and from the nodes that use it. The alive list is not
    // touched here, and the nodes keep the id, so adding the effect again links them once more.
    void RemoveParticlefx(HScene scene, const char* particlefx_id)
    {
        qvHashId id = qvHashString64(particlefx_id);
        if (!scene->m_Particlefxs.Get(id))
            return;
        scene->m_Particlefxs.Erase(id);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_ParticlefxId == id)
                n->m_ParticlefxPrototype = 0;
        }
    }
}
