#ifndef QVSDK_EXTENSION_EXTENSION_H
#define QVSDK_EXTENSION_EXTENSION_H

#include <stdint.h>

struct lua_State;

// The project settings, as an opaque handle (read them through the engine's settings functions).
// Declared the same way as in the engine's settings header, so both may be included together.
namespace qvConfigFile
{
    struct Config;
    typedef Config* HConfig;
}

// Native extensions: native code linked into the program that hooks into the engine's life
// without the engine knowing it by name. Each extension hands a descriptor to Register from a
// static initialiser; the engine then calls the application-level hooks at start-up and
// shutdown, the render callbacks around every frame's drawing and the event hook on focus and
// iconify changes, and the script runtime calls the per-Lua-context hooks for every context it
// initialises, updates and finalises.
//
// Registration puts a descriptor at the head of the list, so every walk runs from the extension
// registered last to the one registered first. The registry has no lock: registration happens
// before main, everything else on the main thread.
namespace qvExtension
{
    // What the application-level hooks receive.
    struct AppParams
    {
        AppParams();

        qvConfigFile::HConfig m_ConfigFile;
        // Handle of the engine service; there is none in this program, so it stays null.
        void* m_ServiceHandle;
        // The game-object register and the device-input context, as opaque handles: the registry
        // sits below both modules.
        void* m_GameObjectRegister;
        void* m_HIDContext;
    };

    // What the per-context, render and event hooks receive.
    struct Params
    {
        Params();

        qvConfigFile::HConfig m_ConfigFile;
        // The Lua state of the context; null for window events.
        lua_State* m_L;
    };

    enum EventID
    {
        EVENT_ID_FOCUS_GAINED = 0,
        EVENT_ID_FOCUS_LOST   = 1,
        EVENT_ID_ICONIFIED    = 2,
        EVENT_ID_DEICONIFIED  = 3,
    };

    struct Event
    {
        int32_t m_Event;
    };

    enum CallbackType
    {
        CALLBACK_PRE_RENDER  = 0,
        CALLBACK_POST_RENDER = 1,
    };

    typedef int32_t (*FAppInitialize)(AppParams* params);
    typedef int32_t (*FAppFinalize)(AppParams* params);
    typedef int32_t (*FInitialize)(Params* params);
    typedef int32_t (*FFinalize)(Params* params);
    typedef int32_t (*FUpdate)(Params* params);
    typedef void (*FOnEvent)(Params* params, const Event* event);
    typedef void (*FCallback)(Params* params);

    // One registered extension. The storage belongs to the extension (a static block) and stays
    // linked for the whole process.
    struct Desc
    {
        const char* m_Name;
        FAppInitialize m_AppInitialize;
        // Set only through RegisterCallback during AppInitialize.
        FCallback m_PreRender;
        FCallback m_PostRender;
        FAppFinalize m_AppFinalize;
        // Per-Lua-context hooks; 0 is success.
        FInitialize m_Initialize;
        FFinalize m_Finalize;
        FUpdate m_Update;
        FOnEvent m_OnEvent;
        Desc* m_Next;
        // Set when m_AppInitialize succeeded; gates the render callbacks, the event hook and
        // m_AppFinalize.
        bool m_AppInitialized;
    };

    // Fills the descriptor and links it at the head of the list. desc_size is the size of the
    // storage the extension reserved; the registry does not check it.
    void Register(Desc* desc, uint32_t desc_size, const char* name,
                  FAppInitialize app_initialize, FAppFinalize app_finalize,
                  FInitialize initialize, FFinalize finalize, FUpdate update, FOnEvent on_event);

    // The head of the list, or null; follow m_Next from there.
    const Desc* GetFirstExtension();

    // Runs every m_AppInitialize in list order. The first failure is logged and returned at once;
    // the extensions initialised before it stay initialised.
    int32_t AppInitialize(AppParams* params);
    // Finalises every initialised extension in list order; failures are logged and the walk goes
    // on. Always 0.
    int32_t AppFinalize(AppParams* params);

    // Sets a render callback of the extension whose m_AppInitialize is running; anywhere else it
    // logs an error and answers false.
    bool RegisterCallback(CallbackType callback_type, FCallback callback);

    void DispatchEvent(Params* params, const Event* event);
    void PreRender(Params* params);
    void PostRender(Params* params);
}

#endif
