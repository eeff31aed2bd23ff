/*
 * Puts one hook record into a context's extension array, through which the context's Initialize,
 * Update and Finalize reach the linked list of native extensions. Each walk numbers the extensions
 * by their place in the list, and a bit per place records which ones started. The list must
 * therefore keep its order from initialisation to finalisation, or the bits would stand for other
 * extensions. The bits live in a userdata found through the context table.
 */
#include "script_private.h"

#include <qvsdk/extension/extension.h>
#include <qvsdk/qvlib/log.h>

// The bridge between a context and the registry of native extensions: every registered
// extension is initialised for the context's Lua state, updated every frame and finalised with
// the context; one that failed to initialise is left alone afterwards.

namespace qvScript
{
    static const char EXTENSIONS_CONTEXT_KEY[] = "__extensions_context__";

    // Shared by all contexts, which works because it holds only function pointers; the state of
    // each context is in its ExtensionsContext. It is registered by address, so it has to outlive
    // the contexts.
    static ScriptExtension g_NativeExtensionHooks;

    static qvExtension::Params MakeParams(HContext context)
    {
        qvExtension::Params params;
        params.m_ConfigFile = context->m_ConfigFile;
        params.m_L = context->m_LuaState;
        return params;
    }

    static void InitializeNativeExtensions(HContext context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);

        // The userdata is held twice, by a registry reference and by the context table. The copy
        // pushed below is used up by Ref; the original then goes under the key.
        ExtensionsContext* extensions_context = (ExtensionsContext*)lua_newuserdata(L, sizeof(ExtensionsContext));
        extensions_context->m_Context = context;
        // lua_newuserdata does not clear its memory, so the flags have to start from an explicit
        // 0.
        extensions_context->m_InitializedExtensions = 0;
        lua_pushvalue(L, -1);
        extensions_context->m_Ref = Ref(L, LUA_REGISTRYINDEX);
        lua_pushstring(L, EXTENSIONS_CONTEXT_KEY);
        lua_insert(L, -2);
        SetContextValue(context);

        qvExtension::Params params = MakeParams(context);
        uint32_t i = 0;
        // The index also advances on continue, so it stays the place in the list even when an
        // extension is skipped.
        for (const qvExtension::Desc* desc = qvExtension::GetFirstExtension(); desc; desc = desc->m_Next, ++i)
        {
            // Without an initialise function no bit is set, so such an extension's update and
            // finalise functions are not called either.
            if (!desc->m_Initialize)
                continue;
            // There is a flag for the first 64 only: one past them could never be finalised.
            if (i >= MAX_NATIVE_EXTENSIONS)
            {
                qvLogError("Failed to initialize extension: %s (at most %u native extensions are supported)",
                           desc->m_Name, MAX_NATIVE_EXTENSIONS);
                continue;
            }
            // 0 means success. The third extension has i = 2 and sets the bit of value 4; the cast
            // to 64 bits is needed for places from 32 on.
            if (desc->m_Initialize(&params) == 0)
                extensions_context->m_InitializedExtensions |= (uint64_t)1 << i;
            else
                qvLogError("Failed to initialize extension: %s", desc->m_Name);
        }
    }

    // Returns null when nothing is stored under the key, which the update and finalise hooks take
    // as nothing to do.
    ExtensionsContext* GetExtensionsContext(HContext context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        lua_pushstring(L, EXTENSIONS_CONTEXT_KEY);
        GetContextValue(context);
        ExtensionsContext* extensions_context = (ExtensionsContext*)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return extensions_context;
    }

    static bool IsInitialized(const ExtensionsContext* extensions_context, uint32_t i)
    {
        // The range test comes first because shifting a 64-bit value by 64 or more is undefined.
        // With flags of 5, places 0 and 2 count as initialised.
        return i < MAX_NATIVE_EXTENSIONS && (extensions_context->m_InitializedExtensions & ((uint64_t)1 << i)) != 0;
    }

    static void UpdateNativeExtensions(HContext context)
    {
        ExtensionsContext* extensions_context = GetExtensionsContext(context);
        if (!extensions_context)
            return;
        qvExtension::Params params = MakeParams(context);
        uint32_t i = 0;
        for (const qvExtension::Desc* desc = qvExtension::GetFirstExtension(); desc; desc = desc->m_Next, ++i)
        {
            // A failed update is only logged: the bit stays set and the extension is called again
            // at the next update.
            if (desc->m_Update && IsInitialized(extensions_context, i) && desc->m_Update(&params) != 0)
                qvLogError("Failed to update extension: %s", desc->m_Name);
        }
    }

    // Goes through the list in the same order as initialisation, not in reverse, and a failure
    // does not stop the rest.
    static void FinalizeNativeExtensions(HContext context)
    {
        ExtensionsContext* extensions_context = GetExtensionsContext(context);
        if (!extensions_context)
            return;
        qvExtension::Params params = MakeParams(context);
        uint32_t i = 0;
        for (const qvExtension::Desc* desc = qvExtension::GetFirstExtension(); desc; desc = desc->m_Next, ++i)
        {
            if (desc->m_Finalize && IsInitialized(extensions_context, i) && desc->m_Finalize(&params) != 0)
                qvLogError("Failed to finalize extension: %s", desc->m_Name);
        }
        // The record can still be written after this release because the context table holds it
        // too; Finalize drops that table only after the hooks. Clearing the flags keeps a later
        // walk from calling any extension.
        Unref(context->m_LuaState, LUA_REGISTRYINDEX, extensions_context->m_Ref);
        extensions_context->m_Ref = LUA_NOREF;
        extensions_context->m_InitializedExtensions = 0;
    }

    // Has to run before Initialize walks the hooks, or the native extensions would not be started.
    // The hooks left at 0 mean that native extensions take no part in script worlds or instances.
    void RegisterNativeExtensionHooks(HContext context)
    {
        g_NativeExtensionHooks.m_Initialize = InitializeNativeExtensions;
        g_NativeExtensionHooks.m_Update = UpdateNativeExtensions;
        g_NativeExtensionHooks.m_Finalize = FinalizeNativeExtensions;
        g_NativeExtensionHooks.m_NewScriptWorld = 0;
        g_NativeExtensionHooks.m_DeleteScriptWorld = 0;
        g_NativeExtensionHooks.m_UpdateScriptWorld = 0;
        g_NativeExtensionHooks.m_InitializeScriptInstance = 0;
        g_NativeExtensionHooks.m_FinalizeScriptInstance = 0;
        RegisterScriptExtension(context, &g_NativeExtensionHooks);
    }
}
