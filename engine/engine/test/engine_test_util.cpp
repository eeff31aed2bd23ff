/*
 * Lets engine tests drive a real engine without a display and see what it did. A graphics adapter
 * wraps the recording adapter, and a probe component and a test extension hook into the frame; all
 * of them append names to one shared event list, so a test can check the order of calls. Window
 * events and graphics failures are simulated through file-level state that the wrappers read.
 * EngineTest::SetUp resets that state and must run before an engine is created, because the engine
 * picks up the installed adapter and the window callbacks are captured when its window opens.
 */
#include "engine_test_util.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <glfw/glfw.h>
#include <graphics/graphics.h>
#include <graphics/graphics_adapter.h>
#include <qvgraphicstest/recording_adapter.h>
#include <qvtest/files.h>
#include <qvlib/message.h>
#include <qvlib/time.h>
#include <qvsdk/extension/extension.h>
#include <resource/resource.h>

#include "device/device_private.h"
#include "null/window_null.h"

namespace qvEngineTest
{
    // Called by ProbeUpdate with the zero-based number of the update since the last ResetProbe,
    // which lets a test act in the middle of a frame, for instance by posting a message.
    std::function<void(uint32_t update)> g_OnUpdate;

    // Read by ProbeInit when a component is initialised, so it has to be set before the collection
    // that holds the probe is loaded.
    static bool g_TakeInputFocus = false;

    // The names of observed calls, in the order they happened. The list is a function-local
    // static, built on first use, so it does not depend on the initialisation order of globals in
    // other source files.
    std::vector<std::string>& Events()
    {
        static std::vector<std::string> events;
        return events;
    }

    // One time step for each probe update. Its length also serves as the update counter passed to
    // g_OnUpdate, so clearing it restarts the numbering at 0.
    std::vector<float>& UpdateDts()
    {
        static std::vector<float> dts;
        return dts;
    }

    std::vector<qvGameObject::InputAction>& InputRecords()
    {
        static std::vector<qvGameObject::InputAction> records;
        return records;
    }

    // Clears what earlier tests recorded and drops their update hook. It also turns input focus
    // on, so that probes created afterwards receive input.
    void ResetProbe()
    {
        Events().clear();
        UpdateDts().clear();
        InputRecords().clear();
        g_OnUpdate = nullptr;
        g_TakeInputFocus = true;
    }

    std::string GameDir(const std::string& game)
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/" + game;
    }

    std::string GameProject(const std::string& game)
    {
        return GameDir(game) + "/game.projectc";
    }

    // Builds a C-style argument list with the program name in front. The strings are all stored
    // before the first pointer is taken, because growing the vector could move them and leave
    // earlier pointers dangling. For the same reason m_Strings must not change afterwards.
    Arguments::Arguments(const std::vector<std::string>& args)
    {
        m_Strings.push_back("qvengine");
        m_Strings.insert(m_Strings.end(), args.begin(), args.end());
        for (std::string& s : m_Strings)
            m_Pointers.push_back(&s[0]);
    }

    // The argument strings are destroyed when this returns, so argv is valid during EngineCreate
    // only.
    qvEngine::HEngine CreateEngine(const std::vector<std::string>& args)
    {
        Arguments arguments(args);
        return qvEngine::EngineCreate(arguments.Argc(), arguments.Argv());
    }

    // Steps the engine until it reports something other than RESULT_CONTINUE or the limit is
    // reached. A return of RESULT_CONTINUE therefore means the engine was still running after
    // max_updates steps; with a limit of 0 it is not stepped at all.
    int32_t Run(qvEngine::HEngine engine, uint32_t max_updates)
    {
        int32_t result = qvEngine::RESULT_CONTINUE;
        for (uint32_t i = 0; i < max_updates && result == qvEngine::RESULT_CONTINUE; ++i)
            result = qvEngine::EngineUpdate(engine);
        return result;
    }

    // The socket must already exist, otherwise the first assertion ends this helper. The size is
    // passed on unchecked, so a test can send a payload shorter than its record. A null descriptor
    // sends a message that DispatchSystemMessage refuses as not being a system message; it still
    // needs a name hash, for which 1 serves.
    void PostSystemMessage(const qvQDF::Descriptor* descriptor, const void* data, uint32_t size)
    {
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        ASSERT_EQ(qvMessage::GetSocket("@system", &receiver.m_Socket), qvMessage::RESULT_OK);
        ASSERT_EQ(qvMessage::Post(0, &receiver, descriptor ? descriptor->m_NameHash : 1, 0, (uintptr_t)descriptor, data,
                                  size, 0),
                  qvMessage::RESULT_OK);
    }

    // Name of the graphics call that is to fail, or null for none. The pointer is kept without a
    // copy, so the string must stay alive until the failure is cleared; a literal does.
    static const char* g_Failure = 0;

    void SetFailure(const char* call)
    {
        g_Failure = call;
    }

    // Compares the text and not the address, so equal literals from different source files match.
    static bool Fails(const char* call)
    {
        return g_Failure != 0 && strcmp(g_Failure, call) == 0;
    }

    // Brings the shared state back to a known start for each test: empty records, a fresh adapter,
    // no forced failure and no window layer set.
    void EngineTest::SetUp()
    {
        ResetProbe();
        InstallTestAdapter();
        SetFailure(0);
        qvEngine::NullLayer::SetWindowLayer(0);
    }

    // The test graphics adapter -----------------------------------------------------------------

    namespace
    {
        // The adapter's shared state. g_Recording keeps the original functions that the wrappers
        // forward to, and g_Window keeps the engine's window callbacks so that the simulated
        // window events can call them.
        qvGraphics::GraphicsAdapter              g_TestAdapter;
        qvGraphics::GraphicsAdapterFunctionTable g_Recording;
        qvGraphics::WindowParams                 g_Window;
        qvGraphics::HContext                     g_WindowContext = 0;
        bool                                     g_Iconified = false;
        uint32_t                                 g_RefreshRate = 0;
        uint32_t                                 g_FlipRefreshPeriod = 0;
        uint32_t                                 g_LastSwapInterval = NO_SWAP_INTERVAL;
        uint32_t                                 g_LastClearColor = 0;

        bool TestIsSupported() { return true; }

        // A forced failure returns before the recording adapter is reached, so that adapter sees
        // no initialisation.
        bool TestInitialize()
        {
            return !Fails("graphics.Initialize") && g_Recording.m_Initialize();
        }

        qvGraphics::HContext TestNewContext(const qvGraphics::ContextParams* params)
        {
            // A forced failure leaves no event here, unlike in TestOpenWindow, which records the
            // attempt before it fails.
            if (Fails("graphics.NewContext"))
                return 0;
            Events().push_back("graphics.NewContext");
            // Each new context starts with no swap interval recorded, so a value set by an earlier
            // engine in the same test is not mistaken for one set by this engine.
            g_LastSwapInterval = NO_SWAP_INTERVAL;
            return g_Recording.m_NewContext(params);
        }

        void TestDeleteContext(qvGraphics::HContext context)
        {
            Events().push_back("graphics.DeleteContext");
            g_Recording.m_DeleteContext(context);
        }

        int32_t TestOpenWindow(qvGraphics::HContext context, qvGraphics::WindowParams* params)
        {
            Events().push_back("graphics.OpenWindow");
            if (Fails("graphics.OpenWindow"))
                return qvGraphics::OPEN_WINDOW_FAILED;
            int32_t result = g_Recording.m_OpenWindow(context, params);
            if (result == qvGraphics::OPEN_WINDOW_OK)
            {
                // Copied on success only. The copy carries the callbacks and their user data,
                // which RequestWindowClose, SetWindowIconified and SetWindowFocus use later.
                g_Window = *params;
                g_WindowContext = context;
                g_Iconified = false;
            }
            return result;
        }

        void TestCloseWindow(qvGraphics::HContext context)
        {
            Events().push_back("graphics.CloseWindow");
            // The saved callbacks are dropped before the call is forwarded, so later simulated
            // events do not reach an engine whose window is gone.
            g_Window = qvGraphics::WindowParams();
            g_WindowContext = 0;
            g_Recording.m_CloseWindow(context);
        }

        void TestIconifyWindow(qvGraphics::HContext context)
        {
            Events().push_back("graphics.IconifyWindow");
            g_Recording.m_IconifyWindow(context);
            // Reports the change through the same path as a simulated one, so the engine's iconify
            // callback runs here too, though not when the window is already iconified.
            SetWindowIconified(true);
        }

        uint32_t TestGetWindowState(qvGraphics::HContext context, uint32_t state)
        {
            // g_Iconified keeps its value when the window closes, so the opened state is needed as
            // well: a closed window reports 0 even if it was iconified before.
            uint32_t opened = g_Recording.m_GetWindowState(context, GLFW_OPENED);
            if (state == GLFW_ICONIFIED)
                return opened && g_Iconified ? 1 : 0;
            return g_Recording.m_GetWindowState(context, state);
        }

        uint32_t TestGetWindowRefreshRate(qvGraphics::HContext context)
        {
            (void)context;
            return g_RefreshRate;
        }

        void TestBeginFrame(qvGraphics::HContext context)
        {
            Events().push_back("graphics.BeginFrame");
            g_Recording.m_BeginFrame(context);
        }

        // Can imitate a display that holds each flip until its next refresh. Refreshes fall on
        // multiples of the period: with a period of 10000 and the clock at 123456, the remainder
        // is 3456, the sleep is 6544 and the flip ends near 130000. Exactly on a multiple it waits
        // a full period. A period of 0 turns the waiting off.
        void TestFlip(qvGraphics::HContext context)
        {
            Events().push_back("graphics.Flip");
            g_Recording.m_Flip(context);
            if (g_FlipRefreshPeriod)
            {
                uint64_t now = qvTime::GetTime();
                qvTime::Sleep((uint32_t)(g_FlipRefreshPeriod - now % g_FlipRefreshPeriod));
            }
        }

        void TestSetSwapInterval(qvGraphics::HContext context, uint32_t swap_interval)
        {
            g_LastSwapInterval = swap_interval;
            g_Recording.m_SetSwapInterval(context, swap_interval);
        }

        void TestClear(qvGraphics::HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue,
                       uint8_t alpha, float depth, uint32_t stencil)
        {
            Events().push_back("graphics.Clear");
            // Red goes in the lowest byte and alpha in the highest, so red 0x11, green 0x22, blue
            // 0x33 and alpha 0x44 give 0x44332211. The casts keep the shifts unsigned.
            g_LastClearColor = (uint32_t)red | (uint32_t)green << 8 | (uint32_t)blue << 16 | (uint32_t)alpha << 24;
            g_Recording.m_Clear(context, flags, red, green, blue, alpha, depth, stencil);
        }

        qvGraphics::GraphicsAdapterFunctionTable* TestRegister(qvGraphics::GraphicsAdapterFunctionTable* table)
        {
            qvGraphicsTest::RecordingRegisterFunctionTable(table);
            // The table must be copied after the recording adapter fills it and before the entries
            // below are replaced. Copied later, it would hold the wrappers themselves, and each
            // forwarded call would recurse without end. Entries not replaced go straight to the
            // recording adapter.
            g_Recording = *table;
            table->m_Initialize = TestInitialize;
            table->m_NewContext = TestNewContext;
            table->m_DeleteContext = TestDeleteContext;
            table->m_OpenWindow = TestOpenWindow;
            table->m_CloseWindow = TestCloseWindow;
            table->m_IconifyWindow = TestIconifyWindow;
            table->m_GetWindowState = TestGetWindowState;
            table->m_GetWindowRefreshRate = TestGetWindowRefreshRate;
            table->m_BeginFrame = TestBeginFrame;
            table->m_Flip = TestFlip;
            table->m_SetSwapInterval = TestSetSwapInterval;
            table->m_Clear = TestClear;
            return table;
        }
    }

    // Registers the same static adapter object for every test, so the earlier registrations are
    // reset first. The recording is replaced with an empty one, and the simulated window, refresh
    // and clear state returns to its defaults.
    void InstallTestAdapter()
    {
        qvGraphics::ResetAdaptersForTests();
        qvGraphicsTest::Recording() = qvGraphicsTest::RecordingAdapter();
        qvGraphics::RegisterGraphicsAdapter(&g_TestAdapter, TestIsSupported, TestRegister, -128);
        qvGraphics::InstallAdapter();
        g_Window = qvGraphics::WindowParams();
        g_WindowContext = 0;
        g_Iconified = false;
        g_RefreshRate = 0;
        g_FlipRefreshPeriod = 0;
        g_LastSwapInterval = NO_SWAP_INTERVAL;
        g_LastClearColor = 0;
    }

    // Acts like a user closing the window. The engine's callback decides: the window closes only
    // when it returns true, and nothing happens when no callback is set.
    void RequestWindowClose()
    {
        if (g_Window.m_CloseCallback && g_Window.m_CloseCallback(g_Window.m_CloseCallbackUserData))
            TestCloseWindow(g_WindowContext);
    }

    void SetWindowIconified(bool iconified)
    {
        // A repeated state triggers no second callback. Without a callback the stored state does
        // not change either, so iconifying before a window is open has no effect.
        if (g_Iconified == iconified || !g_Window.m_IconifyCallback)
            return;
        g_Iconified = iconified;
        g_Window.m_IconifyCallback(g_Window.m_IconifyCallbackUserData, iconified ? 1 : 0);
    }

    void SetWindowFocus(bool focused)
    {
        if (g_Window.m_FocusCallback)
            g_Window.m_FocusCallback(g_Window.m_FocusCallbackUserData, focused ? 1 : 0);
    }

    void ResizeWindow(uint32_t width, uint32_t height)
    {
        // The recording adapter keeps the new size and calls the resize callback.
        if (g_WindowContext)
            g_Recording.m_SetWindowSize(g_WindowContext, width, height);
    }

    // Sets the rate the engine gets when it asks for the window's refresh rate. InstallTestAdapter
    // puts it back to 0, so a test has to set it after SetUp.
    void SetRefreshRate(uint32_t hz)
    {
        g_RefreshRate = hz;
    }

    void SetFlipRefreshPeriod(uint32_t microseconds)
    {
        g_FlipRefreshPeriod = microseconds;
    }

    // Returns NO_SWAP_INTERVAL when no interval has been set since the latest context was created,
    // which tells that case apart from an interval of 0.
    uint32_t LastSwapInterval()
    {
        return g_LastSwapInterval;
    }

    uint32_t LastClearColor()
    {
        return g_LastClearColor;
    }

    // The update hook is dropped here because it may refer to local variables of the test body,
    // which no longer exist once the test has ended.
    void EngineTest::TearDown()
    {
        SetFailure(0);
        qvEngine::NullLayer::SetWindowLayer(0);
        g_OnUpdate = nullptr;
    }

    // The "probec" resource and component types -------------------------------------------------

    namespace
    {
        qvResource::Result ProbeResourceCreate(const qvResource::ResourceCreateParams* params)
        {
            // The contents do not matter; the allocation only gives the resource a pointer of its
            // own, which ProbeResourceDestroy frees.
            params->m_Resource->SetResource(malloc(1));
            return qvResource::RESULT_OK;
        }

        qvResource::Result ProbeResourceDestroy(const qvResource::ResourceDestroyParams* params)
        {
            free(params->m_Resource->GetResource());
            return qvResource::RESULT_OK;
        }

        qvResource::Result ProbeResourceRegister(qvResource::ResourceTypeRegisterContext& ctx)
        {
            return qvResource::RegisterType(ctx.m_Factory, ctx.m_Name, 0, 0, ProbeResourceCreate, 0,
                                            ProbeResourceDestroy, 0);
        }

        qvGameObject::Result ProbeCreate(const qvGameObject::ComponentCreateParams* params)
        {
            (void)params;
            return qvGameObject::RESULT_OK;
        }

        qvGameObject::Result ProbeDestroy(const qvGameObject::ComponentDestroyParams* params)
        {
            (void)params;
            return qvGameObject::RESULT_OK;
        }

        qvGameObject::Result ProbeInit(const qvGameObject::ComponentInitParams* params)
        {
            // Without input focus the instance would not be sent input, and ProbeOnInput would
            // record nothing.
            if (g_TakeInputFocus)
                qvGameObject::AcquireInputFocus(params->m_Collection, params->m_Instance);
            return qvGameObject::RESULT_OK;
        }

        qvGameObject::Result ProbeAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
        {
            (void)params;
            return qvGameObject::RESULT_OK;
        }

        qvGameObject::Result ProbeUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                         qvGameObject::ComponentsUpdateResult* result)
        {
            (void)result;
            // The hook runs before this update is recorded, so the first call receives 0 and
            // whatever the hook appends comes before "probe.Update" in the list.
            if (g_OnUpdate)
                g_OnUpdate((uint32_t)UpdateDts().size());
            Events().push_back("probe.Update");
            UpdateDts().push_back(params->m_UpdateContext->m_DT);
            return qvGameObject::RESULT_OK;
        }

        qvGameObject::Result ProbeRender(const qvGameObject::ComponentsRenderParams* params)
        {
            (void)params;
            Events().push_back("probe.Render");
            return qvGameObject::RESULT_OK;
        }

        qvGameObject::Result ProbePostUpdate(const qvGameObject::ComponentsPostUpdateParams* params)
        {
            (void)params;
            Events().push_back("probe.PostUpdate");
            return qvGameObject::RESULT_OK;
        }

        qvGameObject::InputResult ProbeOnInput(const qvGameObject::ComponentOnInputParams* params)
        {
            Events().push_back("probe.OnInput");
            // Stores a copy of the action, so the record remains readable after the callback
            // returns. The result below leaves the input unconsumed for other receivers.
            InputRecords().push_back(*params->m_InputAction);
            return qvGameObject::INPUT_RESULT_IGNORED;
        }

        // Connects the probe's callbacks to the component type. Update, render, post-update and
        // input leave events behind; create, destroy and add-to-update just report success.
        qvGameObject::Result ProbeTypeCreate(const qvGameObject::ComponentTypeCreateCtx* ctx,
                                             qvGameObject::ComponentType* type)
        {
            (void)ctx;
            qvGameObject::ComponentTypeSetCreateFn(type, ProbeCreate);
            qvGameObject::ComponentTypeSetDestroyFn(type, ProbeDestroy);
            qvGameObject::ComponentTypeSetInitFn(type, ProbeInit);
            qvGameObject::ComponentTypeSetAddToUpdateFn(type, ProbeAddToUpdate);
            qvGameObject::ComponentTypeSetUpdateFn(type, ProbeUpdate);
            qvGameObject::ComponentTypeSetRenderFn(type, ProbeRender);
            qvGameObject::ComponentTypeSetPostUpdateFn(type, ProbePostUpdate);
            qvGameObject::ComponentTypeSetOnInputFn(type, ProbeOnInput);
            return qvGameObject::RESULT_OK;
        }

        // The test extension: render callbacks into the event list, and an application init that
        // fails when the settings ask for it.
        void ExtensionPreRender(qvExtension::Params* params)
        {
            (void)params;
            Events().push_back("extension.PreRender");
        }

        void ExtensionPostRender(qvExtension::Params* params)
        {
            (void)params;
            Events().push_back("extension.PostRender");
        }

        // "test.take_texturec = 1": the type creator below takes the "texturec" extension before the
        // game systems register theirs.
        bool g_TakeTexturec = false;

        // Fails every load, so this type never produces a resource and its destroy function has
        // nothing to free.
        qvResource::Result TakeTexturecCreate(const qvResource::ResourceCreateParams* params)
        {
            (void)params;
            return qvResource::RESULT_FORMAT_ERROR;
        }

        qvResource::Result TakeTexturecDestroy(const qvResource::ResourceDestroyParams* params)
        {
            (void)params;
            return qvResource::RESULT_OK;
        }

        // Runs for every engine but registers nothing unless the project asked for it, and still
        // reports success so that start-up continues normally. It relies on ExtensionAppInitialize
        // having read the setting first.
        qvResource::Result TakeTexturecRegister(qvResource::ResourceTypeRegisterContext& context)
        {
            if (!g_TakeTexturec)
                return qvResource::RESULT_OK;
            return qvResource::RegisterType(context.m_Factory, "texturec", 0, 0, TakeTexturecCreate, 0,
                                            TakeTexturecDestroy, 0);
        }

        qvResource::Result TakeTexturecDeregister(qvResource::ResourceTypeRegisterContext& context)
        {
            (void)context;
            return qvResource::RESULT_OK;
        }

        int32_t ExtensionAppInitialize(qvExtension::AppParams* params)
        {
            // Read again at each application initialisation with a default of 0, so a project
            // without the setting switches off what an earlier one switched on.
            g_TakeTexturec = qvConfigFile::GetInt(params->m_ConfigFile, "test.take_texturec", 0) != 0;
            qvExtension::RegisterCallback(qvExtension::CALLBACK_PRE_RENDER, ExtensionPreRender);
            qvExtension::RegisterCallback(qvExtension::CALLBACK_POST_RENDER, ExtensionPostRender);
            // The callbacks above are registered even when -1 is returned to make the
            // initialisation fail.
            return qvConfigFile::GetInt(params->m_ConfigFile, "test.fail_app_init", 0) != 0 ? -1 : 0;
        }

        int32_t ExtensionAppFinalize(qvExtension::AppParams* params)
        {
            (void)params;
            Events().push_back("extension.AppFinalize");
            return 0;
        }

        void ExtensionOnEvent(qvExtension::Params* params, const qvExtension::Event* event)
        {
            (void)params;
            // The event number becomes part of the name, so an event with value 2 is recorded as
            // "extension.Event2".
            Events().push_back("extension.Event" + std::to_string(event->m_Event));
        }

        // Has static storage because the extension registry refers to it after the Registrar
        // constructor has finished.
        qvExtension::Desc g_TestExtension;

        // The application services, once for the whole test program.
        class EngineEnvironment : public ::testing::Environment
        {
        public:
            void SetUp() override
            {
                // No sound device: the suites run where there is none. Per-user files (crash
                // reports, saves) go to a scratch folder of this process.
                setenv("ALSOFT_DRIVERS", "null", 1);
                // The process id keeps test programs running at the same time in separate folders.
                // Both variables are set before AppCreate, so the services it starts already see
                // them.
                setenv("XDG_DATA_HOME", qvTest::MakeTempDir("engine_test_data_" + std::to_string(getpid())).c_str(), 1);
                qvEngine::AppCreate(0);
            }
            void TearDown() override { qvEngine::AppDestroy(0); }
        };

        // Its constructor runs during static initialisation, before main, so the extension is
        // registered by the time the environment calls AppCreate. googletest takes ownership of
        // the environment object and deletes it.
        struct Registrar
        {
            Registrar()
            {
                qvExtension::Register(&g_TestExtension, sizeof(g_TestExtension), "EngineTest", ExtensionAppInitialize,
                                      ExtensionAppFinalize, 0, 0, 0, ExtensionOnEvent);
                ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
            }
        } g_Registrar;
    }
}

// The resource type and the component type share the name "probec", which ties a loaded probe file
// to the component created from it.
QV_DECLARE_RESOURCE_TYPE(ProbeResourceType, "probec", qvEngineTest::ProbeResourceRegister, 0);
QV_DECLARE_COMPONENT_TYPE(ProbeComponentType, "probec", qvEngineTest::ProbeTypeCreate, 0);

// Declared under a name of its own, while its register function claims "texturec" when the project
// setting is on.
QV_DECLARE_RESOURCE_TYPE(TakeTexturecType, "take_texturec", qvEngineTest::TakeTexturecRegister,
                         qvEngineTest::TakeTexturecDeregister);
