/*
 * Holds the registered extensions in a singly linked list and walks it to call their hooks.
 * AppInitialize marks each extension whose hook succeeded, and the finalise, event and render
 * walks pass over those without the mark. While such a hook runs, g_CurrentDesc points at its
 * descriptor, which is how RegisterCallback knows whose render slots to fill. The per-context
 * hooks are only stored here; code that needs them gets the list from GetFirstExtension.
 */
#include <qvsdk/extension/extension.h>

#include <qvsdk/qvlib/log.h>

namespace qvExtension
{
    // Linked during static initialisation, walked on the main thread afterwards.
    static Desc* g_FirstExtension = 0;
    // The extension whose m_AppInitialize is running; only it may register render callbacks.
    static Desc* g_CurrentDesc = 0;

    AppParams::AppParams()
    : m_ConfigFile(0)
    , m_ServiceHandle(0)
    , m_GameObjectRegister(0)
    , m_HIDContext(0)
    {
    }

    Params::Params()
    : m_ConfigFile(0)
    , m_L(0)
    {
    }

    void Register(Desc* desc, uint32_t desc_size, const char* name,
                  FAppInitialize app_initialize, FAppFinalize app_finalize,
                  FInitialize initialize, FFinalize finalize, FUpdate update, FOnEvent on_event)
    {
        (void)desc_size;
        desc->m_Name = name;
        desc->m_AppInitialize = app_initialize;
        desc->m_PreRender = 0;
        desc->m_PostRender = 0;
        desc->m_AppFinalize = app_finalize;
        desc->m_Initialize = initialize;
        desc->m_Finalize = finalize;
        desc->m_Update = update;
        desc->m_OnEvent = on_event;
        desc->m_AppInitialized = false;
        // Registering A and then B gives B, A. A descriptor may be linked only once: a second
        // Register of it would close the list into a ring, and the walks would not end.
        desc->m_Next = g_FirstExtension;
        g_FirstExtension = desc;
    }

    const Desc* GetFirstExtension()
    {
        return g_FirstExtension;
    }

    int32_t AppInitialize(AppParams* params)
    {
        for (Desc* desc = g_FirstExtension; desc; desc = desc->m_Next)
        {
            // Skipped without the mark, so such an extension gets no render, event or app-level
            // finalise calls either.
            if (!desc->m_AppInitialize)
                continue;
            g_CurrentDesc = desc;
            int32_t result = desc->m_AppInitialize(params);
            if (result != 0)
            {
                qvLogError("Failed to initialize (app-level) extension: %s", desc->m_Name);
                // The early return needs its own reset, or later RegisterCallback calls would
                // still write to the failed extension.
                g_CurrentDesc = 0;
                return result;
            }
            desc->m_AppInitialized = true;
        }
        g_CurrentDesc = 0;
        return 0;
    }

    int32_t AppFinalize(AppParams* params)
    {
        for (Desc* desc = g_FirstExtension; desc; desc = desc->m_Next)
        {
            if (!desc->m_AppFinalize || !desc->m_AppInitialized)
                continue;
            // Cleared before the hook runs, so a finaliser that fails is not called again by a
            // second AppFinalize.
            desc->m_AppInitialized = false;
            if (desc->m_AppFinalize(params) != 0)
                qvLogError("Failed to finalize (app-level) extension: %s", desc->m_Name);
        }
        return 0;
    }

    bool RegisterCallback(CallbackType callback_type, FCallback callback)
    {
        if (!g_CurrentDesc)
        {
            qvLogError("Cannot call qvExtension::RegisterCallback outside of AppInitialize");
            return false;
        }
        switch (callback_type)
        {
        case CALLBACK_PRE_RENDER:
            g_CurrentDesc->m_PreRender = callback;
            return true;
        case CALLBACK_POST_RENDER:
            g_CurrentDesc->m_PostRender = callback;
            return true;
        }
        // Reached for a value outside the enum, which is refused without a log line.
        return false;
    }

    void DispatchEvent(Params* params, const Event* event)
    {
        for (Desc* desc = g_FirstExtension; desc; desc = desc->m_Next)
        {
            if (desc->m_AppInitialized && desc->m_OnEvent)
                desc->m_OnEvent(params, event);
        }
    }

    void PreRender(Params* params)
    {
        for (Desc* desc = g_FirstExtension; desc; desc = desc->m_Next)
        {
            if (desc->m_AppInitialized && desc->m_PreRender)
                desc->m_PreRender(params);
        }
    }

    void PostRender(Params* params)
    {
        for (Desc* desc = g_FirstExtension; desc; desc = desc->m_Next)
        {
            if (desc->m_AppInitialized && desc->m_PostRender)
                desc->m_PostRender(params);
        }
    }
}
