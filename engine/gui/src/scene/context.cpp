/*
 * Creates and destroys the GUI context, the object that holds the display settings, the callbacks,
 * the Lua state and the list of live scenes. Scenes enter and leave that list from NewScene and
 * DeleteScene, and SetPhysicalResolution walks it to tell them of a new window size. The default
 * resolution is only a starting value that new scenes copy, while the physical size and dpi are
 * read from the context whenever a scene is asked for them.
 */
#include <qvsdk/qvlib/assert.h>

#include "../gui_private.h"

namespace qvGui
{
    // Scene lists grow in steps of this many scenes.
    static const uint32_t SCENE_LIST_STEP = 32;

    // With the default project size left at 0, NewScene gives its scenes a width and height of 0
    // until SetSceneResolution is called.
    NewContextParams::NewContextParams()
    {
        m_ScriptContext = 0;
        m_GetURLCallback = 0;
        m_GetUserDataCallback = 0;
        m_ResolvePathCallback = 0;
        m_GetTextMetricsCallback = 0;
        m_PhysicalWidth = 640;
        m_PhysicalHeight = 960;
        m_DefaultProjectWidth = 0;
        m_DefaultProjectHeight = 0;
        m_Dpi = 360;
    }

    HContext NewContext(const NewContextParams& params)
    {
        // Value-initialised: every field zero, the arrays empty.
        Context* context = new Context();
        context->m_LuaState = InitializeScript(params.m_ScriptContext);
        context->m_GetURLCallback = params.m_GetURLCallback;
        context->m_GetUserDataCallback = params.m_GetUserDataCallback;
        context->m_ResolvePathCallback = params.m_ResolvePathCallback;
        context->m_GetTextMetricsCallback = params.m_GetTextMetricsCallback;
        context->m_PhysicalWidth = params.m_PhysicalWidth;
        context->m_PhysicalHeight = params.m_PhysicalHeight;
        context->m_DefaultProjectWidth = params.m_DefaultProjectWidth;
        context->m_DefaultProjectHeight = params.m_DefaultProjectHeight;
        context->m_Dpi = params.m_Dpi;
        context->m_Scenes.SetCapacity(SCENE_LIST_STEP);
        return context;
    }

    // Scenes are not deleted here. DeleteScene reaches the Lua state and the scene list through
    // the context, so the scenes must be gone before this call.
    void DeleteContext(HContext context, qvScript::HContext script_context)
    {
        FinalizeScript(script_context);
        delete context;
    }

    void AddSceneToContext(HContext context, HScene scene)
    {
        if (context->m_Scenes.Full())
            context->m_Scenes.OffsetCapacity(SCENE_LIST_STEP);
        context->m_Scenes.Push(scene);
    }

    // The last scene moves into the gap, so the order of the list is not kept. A scene that isn't
    // listed changes nothing.
    void RemoveSceneFromContext(HContext context, HScene scene)
    {
        for (uint32_t i = 0; i < context->m_Scenes.Size(); ++i)
        {
            if (context->m_Scenes[i] == scene)
            {
                context->m_Scenes.EraseSwap(i);
                return;
            }
        }
    }

    // The scene's own width and height stay as they are; only its changed mark is set, before the
    // callback runs.
    void SetPhysicalResolution(HContext context, uint32_t width, uint32_t height)
    {
        context->m_PhysicalWidth = width;
        context->m_PhysicalHeight = height;
        // A resize callback may make or delete scenes (layouts are rebuilt there): the size is read
        // again each step.
        for (uint32_t i = 0; i < context->m_Scenes.Size(); ++i)
        {
            Scene* scene = context->m_Scenes[i];
            scene->m_ResChanged = 1;
            if (scene->m_OnWindowResizeCallback)
                scene->m_OnWindowResizeCallback(scene, width, height);
        }
    }

    void GetPhysicalResolution(HContext context, uint32_t* width, uint32_t* height)
    {
        *width = context->m_PhysicalWidth;
        *height = context->m_PhysicalHeight;
    }

    // Scenes that already exist keep their size, since only NewScene reads these values.
    void SetDefaultResolution(HContext context, uint32_t width, uint32_t height)
    {
        context->m_DefaultProjectWidth = width;
        context->m_DefaultProjectHeight = height;
    }

    void GetDefaultResolution(HContext context, uint32_t* width, uint32_t* height)
    {
        *width = context->m_DefaultProjectWidth;
        *height = context->m_DefaultProjectHeight;
    }

    uint32_t GetDisplayDpi(HContext context)
    {
        return context->m_Dpi;
    }

    void SetDefaultFont(HContext context, void* font)
    {
        context->m_DefaultFont = font;
    }

    void SetDisplayProfiles(HContext context, void* display_profiles)
    {
        context->m_DisplayProfiles = display_profiles;
    }

    lua_State* GetLuaState(HContext context)
    {
        return context->m_LuaState;
    }
}
