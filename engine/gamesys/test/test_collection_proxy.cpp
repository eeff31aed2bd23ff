// Collection proxies: the message protocol and its refusals, asynchronous loads, the time step of
// the sub-collection, input, limits and load failures, scene inspection, the resource, and
// collectionproxy.missing_resources.

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gameobject/component.h>
#include <qvlib/sys.h>
#include <qvlib/time.h>
#include <qvtest/files.h>
#include <qvtest/process.h>
#include <resource/liveupdate.h>
#include <resource/resource_archive.h>

#include "gamesys/proto/collection_proxy_qdf.h"
#include "components/comp_collection_proxy.h"
#include "gamesys_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // Drives one main collection whose host object carries two proxies: #proxy, which points at a
    // collection that can load, and #broken, which points at one that cannot. A test runs Lua as
    // the host's script, lets frames pass, and compares the events that the scripts recorded.
    class CollectionProxyTest : public GameSysTest
    {
    protected:
        // Has to run before Host or Proxy, which both work on m_Main. The file nowhere.collectionc
        // is left out of the list, and the tests of #broken rely on that. When the load fails the
        // null handle is returned for the caller's ASSERT.
        qvGameObject::HCollection LoadMain()
        {
            Put({"proxy_world.collectionc", "proxy_host.goc", "proxy_host.scriptc", "watcher.goc", "watcher.scriptc",
                 "stage.collectionproxyc", "nowhere.collectionproxyc", "stage.collectionc", "ticker.goc",
                 "ticker.scriptc"});
            // The replies' names, for the scripts' texts.
            Eval("hash('proxy_loaded') hash('proxy_unloaded')");
            m_Main = LoadCollection("/proxy_world.collectionc");
            if (m_Main)
            {
                EXPECT_TRUE(qvGameObject::Init(m_Main));
            }
            return m_Main;
        }

        // Runs code as the host's script, then frames of DT, and answers each frame's events
        // joined by ", ", the frames joined by " | ".
        std::string Host(const std::string& code, uint32_t frames = 2)
        {
            // The code runs before the first frame, so a message it posts is handled within frame
            // one of the answer and its later effects show up from frame two.
            EXPECT_TRUE(RunAs(m_Main, "/host", code)) << code;
            std::string text;
            for (uint32_t i = 0; i < frames; ++i)
            {
                Frame(m_Main, DT);
                // The separator is written even for a frame without events. Two silent frames
                // therefore give " | ", and a text starting with " | " means that nothing happened
                // in the first frame.
                if (i > 0)
                    text += " | ";
                std::vector<std::string> events = Events();
                for (size_t j = 0; j < events.size(); ++j)
                    text += (j ? ", " : "") + events[j];
            }
            return text;
        }

        // The proxy record of the host's component.
        qvGameSystem::CollectionProxyComponent* Proxy(const char* component = "proxy")
        {
            uint32_t type_index = 0;
            uintptr_t user_data = 0;
            EXPECT_EQ(qvGameObject::GetComponentUserData(Instance(m_Main, "/host"), qvHashString64(component),
                                                         &type_index, &user_data),
                      qvGameObject::RESULT_OK);
            // The component's user data is the address of the proxy record itself, so the fields
            // read through this pointer are the live ones and not a snapshot.
            return (qvGameSystem::CollectionProxyComponent*)user_data;
        }

        // A quarter is exact in binary, and so is its half. The time steps can be compared as the
        // texts "0.25" and "0.125" without rounding noise.
        static constexpr float DT = 0.25f;
        qvGameObject::HCollection m_Main = 0;
    };

    // Gives one Lua statement. Several can be joined with a space and run in one go, which puts
    // their messages into the same frame.
    std::string Post(const char* message)
    {
        return std::string("msg.post('#proxy', '") + message + "')";
    }
}

// The rows form one sequence on one proxy: each starts from the state the row before it left.
// Moving, adding or removing a row changes what the later ones should expect.
TEST_F(CollectionProxyTest, the_messages_move_the_proxy_through_its_states_and_refuse_what_is_out_of_order)
{
    ASSERT_NE(LoadMain(), nullptr);
    const std::string path = "The collection /stage.collectionc ";
    struct Step
    {
        const char* m_Message;
        // What the scripts saw in the two frames after the message.
        const char* m_Events;
        // The ERROR line the message logs; empty for none.
        std::string m_Error;
    };
    // Enabling a collection that is not loaded logs the error about initialising, because enable
    // goes through initialisation first. In the frame that takes an enable or a disable, the
    // ticker still behaves as before: enable shows its first update one frame later, and disable
    // lets one last update through. An unload of a running collection finalises it in the first
    // frame and replies in the second.
    const Step steps[] = {
        {"init", " | ", path + "could not be initialized since it has not been loaded."},
        {"enable", " | ", path + "could not be initialized since it has not been loaded."},
        {"disable", " | ", path + "could not be disabled since it is not enabled."},
        {"final", " | ", path + "could not be finalized since it was never initialized."},
        {"unload", " | ", path + "could not be unloaded since it was never loaded."},
        {"load", "hash: [proxy_loaded] from url: [main:/host#proxy] | ", ""},
        {"load", " | ", path + "could not be loaded since it was already."},
        {"init", "init hash: [/ticker] | ", ""},
        {"init", " | ", path + "could not be initialized since it has been already."},
        // Enabling takes effect at the proxy's next update, disabling too.
        {"enable", " | update hash: [/ticker] 0.25", ""},
        {"enable", "update hash: [/ticker] 0.25 | update hash: [/ticker] 0.25",
         path + "could not be enabled since it is already."},
        {"disable", "update hash: [/ticker] 0.25 | ", ""},
        {"disable", " | ", path + "could not be disabled since it is not enabled."},
        {"final", "final hash: [/ticker] | ", ""},
        {"final", " | ", path + "could not be finalized since it was never initialized."},
        // Enabling a loaded collection initialises it first.
        {"enable", "init hash: [/ticker] | update hash: [/ticker] 0.25", ""},
        {"unload", "update hash: [/ticker] 0.25, final hash: [/ticker] | hash: [proxy_unloaded] from url: [main:/host#proxy]",
         ""},
        {"unload", " | ", path + "could not be unloaded since it was never loaded."},
        {"load", "hash: [proxy_loaded] from url: [main:/host#proxy] | ", ""},
    };
    for (const Step& step : steps)
    {
        // Errors are counted per message below, so lines from earlier steps must be gone.
        m_Log.Clear();
        EXPECT_EQ(Host(Post(step.m_Message)), step.m_Events) << step.m_Message;
        std::vector<std::string> errors = Logged(qvLog::LOG_SEVERITY_ERROR);
        if (step.m_Error.empty())
        {
            EXPECT_TRUE(errors.empty()) << step.m_Message << "\n" << m_Log.All();
        }
        else
        {
            // One refusal must log one error and no more. The ASSERT also protects the reads of
            // errors[0] that follow.
            ASSERT_EQ(errors.size(), 1u) << step.m_Message << "\n" << m_Log.All();
            // The message's id, sender and receiver follow the text.
            EXPECT_EQ(errors[0].substr(0, step.m_Error.size()), step.m_Error) << step.m_Message;
            // The code ran as the host's script, so that script's url must appear in the line as
            // the sender.
            EXPECT_NE(errors[0].find("main:/host#script"), std::string::npos) << errors[0];
        }
    }
}

TEST_F(CollectionProxyTest, async_load_replies_once_loaded_and_unload_cancels_it)
{
    ASSERT_NE(LoadMain(), nullptr);
    m_Log.Clear();
    // Both requests arrive in the same frame. The second is answered with a warning only, and does
    // not start another load or earn a reply of its own. The events of this frame are kept because
    // the load may already be done in it.
    std::string events = Host(Post("async_load") + " " + Post("async_load"), 1);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING, "The collection /stage.collectionc is already being loaded."))
        << m_Log.All();
    // How many frames the load takes is not fixed, so frames are run until the first event, with
    // 500 as the upper bound that ends the test if no reply comes.
    for (int i = 0; i < 500 && events.empty(); ++i)
        events = Host("", 1);
    EXPECT_EQ(events, "hash: [proxy_loaded] from url: [main:/host#proxy]");
    EXPECT_NE(Proxy()->m_Collection, nullptr);
    // Once the collection is there, the preloader has to be gone. The two pointers together tell
    // the state: preloader alone while loading, collection alone when loaded, neither when
    // unloaded.
    EXPECT_EQ(Proxy()->m_Preloader, nullptr);

    // The collection was loaded but not initialised, so no final event precedes the reply. This
    // also brings the proxy back to unloaded for the next part.
    ASSERT_EQ(Host(Post("unload")), " | hash: [proxy_unloaded] from url: [main:/host#proxy]");
    // An unload while the load is on its way cancels it: never loaded, and no reply follows.
    m_Log.Clear();
    // Twenty frames leave time for a reply that wrongly survived the cancel to turn up. The unload
    // itself is logged as refused, since no collection had been loaded yet, but it still drops the
    // preloader.
    events = Host(Post("async_load") + " " + Post("unload"), 20);
    EXPECT_EQ(events.find("proxy_loaded"), std::string::npos) << events;
    EXPECT_TRUE(m_Log.Contains("The collection /stage.collectionc could not be unloaded since it was never loaded."))
        << m_Log.All();
    EXPECT_EQ(Proxy()->m_Collection, nullptr);
    EXPECT_EQ(Proxy()->m_Preloader, nullptr);
}

TEST_F(CollectionProxyTest, the_time_step_scales_or_quantises_the_frames_dt)
{
    ASSERT_NE(LoadMain(), nullptr);
    // One script run posts both messages and the proxy takes them in the same frame. The init
    // event comes before proxy_loaded because the reply is itself a message that still has to
    // reach the host's script.
    ASSERT_EQ(Host(Post("load") + " " + Post("enable")),
              "init hash: [/ticker], hash: [proxy_loaded] from url: [main:/host#proxy] | update hash: [/ticker] 0.25");
    struct Case
    {
        const char* m_Code;
        // The ticker's time steps in the four frames after the one that took the message.
        const char* m_Steps;
    };
    // Mode 0 multiplies: 0.25 * 0.5 = 0.125. Mode 1 hands out whole steps or none: at factor 0.5
    // the first frame collects half a step and gives 0, the second completes it and gives 0.25. At
    // factor 2 a frame still gives no more than 0.25. A step of 0 does not skip the update; the
    // ticker is called with 0.
    const Case cases[] = {
        {"msg.post('#proxy', 'set_time_step', {factor = 0.5, mode = 0})", "0.125 0.125 0.125 0.125"},
        {"msg.post('#proxy', 'set_time_step', {factor = 0, mode = 0})", "0 0 0 0"},
        {"msg.post('#proxy', 'set_time_step', {factor = 0.5, mode = 1})", "0 0.25 0 0.25"},
        {"msg.post('#proxy', 'set_time_step', {factor = 2, mode = 1})", "0.25 0.25 0.25 0.25"},
        {"msg.post('#proxy', 'reset_time_step')", "0.25 0.25 0.25 0.25"},
    };
    for (const Case& c : cases)
    {
        // The events of this frame are dropped: the new setting shows from the following frame on,
        // as with enable and disable.
        Host(c.m_Code, 1);
        std::string steps;
        for (int i = 0; i < 4; ++i)
        {
            std::string events = Host("", 1);
            std::string prefix = "update hash: [/ticker] ";
            // Must be an ASSERT: if the text were shorter than the prefix, substr below would
            // throw.
            ASSERT_EQ(events.substr(0, prefix.size()), prefix) << c.m_Code;
            steps += (i ? " " : "") + events.substr(prefix.size());
        }
        EXPECT_EQ(steps, c.m_Steps) << c.m_Code;
    }
}

TEST_F(CollectionProxyTest, input_reaches_the_sub_collection_only_while_enabled_and_stops_when_consumed)
{
    ASSERT_NE(LoadMain(), nullptr);
    // This frame passes before the host takes the input focus, so whatever focus the watcher holds
    // by then lies beneath the host's.
    Frame(m_Main, DT);
    // The host above the watcher on the focus stack.
    qvGameObject::AcquireInputFocus(m_Main, Instance(m_Main, "/host"));
    // Sends one press straight to the main collection without running a frame, so the events it
    // returns come from the input alone. Their order is the order in which the scripts were asked.
    auto dispatch = [&]() {
        qvGameObject::InputAction action;
        action.m_ActionId = qvHashString64("jump");
        action.m_Pressed = 1;
        EXPECT_EQ(qvGameObject::DispatchInput(m_Main, &action, 1), qvGameObject::RESULT_OK);
        std::string text;
        for (const std::string& event : Events())
            text += (text.empty() ? "" : ", ") + event;
        return text;
    };
    Host(Post("load") + " " + Post("init"));
    // Loaded and initialised is not enough: until it is enabled, the sub-collection is passed over
    // and the watcher below gets the action.
    EXPECT_EQ(dispatch(), "input hash: [/below] hash: [jump]");
    Host(Post("enable"));
    EXPECT_EQ(dispatch(), "input hash: [/ticker] hash: [jump], input hash: [/below] hash: [jump]");
    // The scripts share this Lua state, so the global switches the ticker to consuming the input,
    // and the watcher below no longer hears of it.
    EXPECT_EQ(luaL_dostring(L, "consume = true"), 0);
    EXPECT_EQ(dispatch(), "input hash: [/ticker] hash: [jump]");
    Host(Post("disable"));
    // The consume switch is still on, yet the watcher hears the action again, because a disabled
    // sub-collection is not asked at all.
    EXPECT_EQ(dispatch(), "input hash: [/below] hash: [jump]");
}

TEST_F(CollectionProxyTest, a_collection_that_does_not_load_is_logged_and_never_answered)
{
    ASSERT_NE(LoadMain(), nullptr);
    // Both ways of loading must end alike: the same error line, no reply to the sender, and a
    // proxy left with neither collection nor preloader. A script that waits for proxy_loaded gets
    // no message about the failure.
    for (const char* message : {"load", "async_load"})
    {
        m_Log.Clear();
        // Five frames give the asynchronous load time to fail; the synchronous one goes through
        // the same wait.
        std::string events = Host(std::string("msg.post('#broken', '") + message + "')", 5);
        EXPECT_EQ(events.find("proxy_loaded"), std::string::npos) << message;
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The collection /nowhere.collectionc could not be loaded."))
            << message << "\n" << m_Log.All();
        EXPECT_EQ(Proxy("broken")->m_Collection, nullptr);
        EXPECT_EQ(Proxy("broken")->m_Preloader, nullptr);
    }
}

TEST_F(CollectionProxyTest, proxies_past_the_limit_refuse_their_game_object_with_the_setting_to_raise)
{
    // Set before the load, because the refusal comes while the world's objects are being created.
    // The host has two proxies, so a limit of 1 lets the first in and refuses the second, and the
    // whole collection fails with it.
    m_CollectionProxyContext.m_MaxCollectionProxyCount = 1;
    Put({"proxy_world.collectionc", "proxy_host.goc", "proxy_host.scriptc", "watcher.goc", "watcher.scriptc",
         "stage.collectionproxyc", "nowhere.collectionproxyc"});
    m_Log.Clear();
    EXPECT_NE(TryLoad("/proxy_world.collectionc"), qvResource::RESULT_OK);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Collection proxy could not be created since the buffer is full "
                                                         "(1), tweak \"collection_proxy.max_count\" in the config file."))
        << m_Log.All();
}

TEST_F(CollectionProxyTest, a_proxy_shows_its_loaded_collection_as_its_one_child)
{
    ASSERT_NE(LoadMain(), nullptr);
    qvResource::HResourceType resource_type = 0;
    ASSERT_EQ(qvResource::GetTypeFromExtension(m_Factory, "collectionproxyc", &resource_type), qvResource::RESULT_OK);
    // Component types are registered by resource type, so the extension is turned into that type
    // first and the component type is looked up with it.
    qvGameObject::ComponentType* type = qvGameObject::FindComponentType(m_Register, resource_type, 0);
    ASSERT_NE(type, nullptr);
    // Builds by hand the node that stands for the host's proxy and walks its children through the
    // type's own iterator. The record is fetched anew on each call, so the same lambda serves
    // before and after the load.
    auto children = [&]() {
        qvGameObject::SceneNode node = {};
        node.m_Type = qvGameObject::SCENE_NODE_TYPE_COMPONENT;
        node.m_Collection = m_Main;
        node.m_Instance = Instance(m_Main, "/host");
        node.m_ComponentType = type;
        node.m_Component = (uintptr_t)Proxy();
        qvGameObject::SceneNodeIterator it;
        type->m_IterChildren(&it, &node);
        std::vector<qvGameObject::HCollection> found;
        while (it.m_FnIterateNext(&it))
        {
            EXPECT_EQ(it.m_Node.m_Type, qvGameObject::SCENE_NODE_TYPE_COLLECTION);
            found.push_back(it.m_Node.m_Collection);
        }
        return found;
    };
    EXPECT_TRUE(children().empty());
    Host(Post("load"));
    ASSERT_NE(Proxy()->m_Collection, nullptr);
    // Comparing the whole vector checks both that there is a single child and that it is the
    // proxy's own collection handle.
    EXPECT_EQ(children(), std::vector<qvGameObject::HCollection>{Proxy()->m_Collection});
}

TEST_F(CollectionProxyTest, a_proxy_destroyed_while_it_loads_or_runs_leaves_nothing_behind)
{
    ASSERT_NE(LoadMain(), nullptr);
    // Leaves #proxy loaded, initialised and running, so the deletion has a live sub-collection to
    // take down.
    Host(Post("load") + " " + Post("enable"));
    // No frame runs between this post and the delete, so both are still outstanding when the
    // frames below start.
    RunAs(m_Main, "/host", "msg.post('#broken', 'async_load')");
    qvGameObject::Delete(m_Main, Instance(m_Main, "/host"), false);
    Frame(m_Main, DT);
    Frame(m_Main, DT);
    EXPECT_EQ(Instance(m_Main, "/host"), nullptr);
    // A count of 0 shows that the proxy gave back its sub-collection when it was destroyed,
    // although no unload message was sent.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/stage.collectionc")), 0u);
}

TEST_F(CollectionProxyTest, proxy_resources_refuse_bad_data_and_keep_the_old_message_on_a_failed_reload)
{
    std::vector<uint8_t> bytes = ReadFixture("stage.collectionproxyc");
    // Three bytes cut the message off in the middle, which makes it unreadable. The same cut is
    // used below for the failing reload.
    qvTest::WriteFile(m_Dir + "/bad.collectionproxyc", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3));
    m_Log.Clear();
    EXPECT_EQ(TryLoad("/bad.collectionproxyc"), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_TRUE(m_Log.Contains("The collection_proxy_desc message of /bad.collectionproxyc could not be loaded"))
        << m_Log.All();

    Put({"stage.collectionproxyc"});
    qvGameSystem::CollectionProxyResource* resource =
        (qvGameSystem::CollectionProxyResource*)Load("/stage.collectionproxyc");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->m_UrlHash, qvHashString64("/stage.collectionproxyc"));
    qvTest::WriteFile(m_Dir + "/stage.collectionproxyc", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3));
    EXPECT_NE(qvResource::ReloadResource(m_Factory, "/stage.collectionproxyc", 0), qvResource::RESULT_OK);
    // After the failed reload the resource still holds its earlier message, so a proxy using it
    // goes on with the collection it had.
    EXPECT_STREQ(resource->m_Desc->m_Collection, "/stage.collectionc");
    EXPECT_EQ(ReloadAs("nowhere.collectionproxyc", "/stage.collectionproxyc"), qvResource::RESULT_OK);
    EXPECT_STREQ(resource->m_Desc->m_Collection, "/nowhere.collectionc");
    // The hash is made from the path of the resource, not from its content. The reload brought
    // another collection name but kept the path, so the hash stays.
    EXPECT_EQ(resource->m_UrlHash, qvHashString64("/stage.collectionproxyc"));
}

TEST_F(CollectionProxyTest, missing_resources_names_the_proxy_by_its_url_and_raises_for_what_is_no_proxy)
{
    ASSERT_NE(LoadMain(), nullptr);
    // A non-empty m_Answer marks code that must run, and then m_Error is not looked at. An empty
    // one marks code that must raise, with m_Error as the text to find in the log.
    struct Case
    {
        const char* m_Code;
        const char* m_Answer;
        const char* m_Error;
    };
    const Case cases[] = {
        // A directory mount holds everything.
        {"events = { #collectionproxy.missing_resources('#proxy') }", "0", ""},
        {"events = { #collectionproxy.missing_resources(msg.url('main:/host#proxy')) }", "0", ""},
        {"collectionproxy.missing_resources('/nobody#proxy')", "", "Unable to find collection proxy component."},
        {"collectionproxy.missing_resources('#script')", "", "Component expected to be of type 'collectionproxyc'"},
        {"collectionproxy.missing_resources('#nothing')", "", "The component could not be found"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        bool ran = RunAs(m_Main, "/host", c.m_Code);
        EXPECT_EQ(ran, c.m_Answer[0] != 0) << c.m_Code;
        if (ran)
        {
            // The Lua code stores its result in the global events, which Events reads back. A
            // count of 0 thus arrives as the text "0".
            EXPECT_EQ(Events(), std::vector<std::string>{c.m_Answer}) << c.m_Code;
        }
        else
        {
            EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
        }
    }
}

namespace
{
    // The proxy world mounted from its archive and manifest, liveupdate on, in a home of its own:
    // the ticker's script is not in the archive until the test stores it.
    class CollectionProxyLiveUpdateTest : public CollectionProxyTest
    {
    protected:
        // Gives the base fixture the manifest to mount instead of a directory. The engine info,
        // the data home and the loaders are set here because they must be in place before that
        // mount happens.
        std::string MountURI() override
        {
            qvSys::EngineInfoParam info = {"x86_64-linux", GAMESYS_LIVEUPDATE_ENGINE_VERSION,
                                           "0123456789abcdef0123456789abcdef01234567", false};
            qvSys::SetEngineInfo(info);
            m_Home = qvTest::MakeTempDir("gamesys_liveupdate_home");
            // The environment belongs to the whole process, so TearDown has to unset it again for
            // the tests that follow.
            setenv("XDG_DATA_HOME", m_Home.c_str(), 1);
            std::string bundle = qvTest::MakeTempDir("gamesys_liveupdate_bundle");
            std::string built = GAMESYS_LIVEUPDATE_DIR;
            // The archive is copied into a directory made for this test, so the built one stays as
            // it was. The public key goes next to the manifest under the matching name.
            for (const char* file : {"game.arci", "game.arcd", "game.qvmanifest"})
                qvTest::WriteFile(bundle + "/" + file, qvTest::ReadFile(built + "/archive/" + file));
            qvTest::WriteFile(bundle + "/game.public.der", qvTest::ReadFile(built + "/keys/game.public.der"));
            // The list of loaders is shared by the process. It is emptied first so that the
            // default loader is not registered a second time.
            qvResource::ClearArchiveLoaders();
            qvResourceArchive::RegisterDefaultArchiveLoader();
            qvLiveUpdate::RegisterArchiveLoaders();
            return "qvmanif:" + bundle + "/game.qvmanifest";
        }

        uint32_t FactoryFlags() override
        {
            // The reload flag stays on beside the live update one.
            return qvResource::FACTORY_FLAG_RELOAD | qvResource::FACTORY_FLAG_LIVEUPDATE;
        }

        void SetUp() override
        {
            // The base comes first because it creates the factory that live update is attached to.
            // If that failed, m_Factory is null and the attaching is left out.
            CollectionProxyTest::SetUp();
            if (m_Factory)
                qvLiveUpdate::Initialize(m_Factory);
        }

        void TearDown() override
        {
            // The reverse order of SetUp: live update lets go before the base takes the factory
            // down. Afterwards the loaders are put back to the default one alone.
            qvLiveUpdate::Finalize();
            CollectionProxyTest::TearDown();
            unsetenv("XDG_DATA_HOME");
            qvResource::ClearArchiveLoaders();
            qvResourceArchive::RegisterDefaultArchiveLoader();
        }

        std::string m_Home;
    };

    void OnStored(bool success, void* context)
    {
        *(int*)context = success ? 1 : 0;
    }
}

TEST_F(CollectionProxyLiveUpdateTest, missing_resources_lists_what_the_collection_lacks_until_it_is_stored)
{
    ASSERT_NE(LoadMain(), nullptr);
    // The digest is taken from this file by sha1sum, which prints 40 hexadecimal digits and then
    // the name; the substr keeps the digits.
    std::string script = std::string(GAMESYS_LIVEUPDATE_DIR) + "/tree/ticker.scriptc";
    // sha1sum, an outside reader, gives the digest the manifest lists.
    std::string digest = qvTest::CommandOutput("sha1sum " + script).substr(0, 40);
    const char* list = "events = collectionproxy.missing_resources('#proxy')";

    ASSERT_TRUE(RunAs(m_Main, "/host", list));
    EXPECT_EQ(Events(), std::vector<std::string>{digest});
    // An empty list does not mean that the collection can be loaded: #broken points at a
    // collection that does not exist and still reports nothing missing.
    ASSERT_TRUE(RunAs(m_Main, "/host", "events = collectionproxy.missing_resources('#broken')"));
    EXPECT_TRUE(Events().empty());
    m_Log.Clear();
    // The collection is in the archive but the ticker's script is not, and that is enough to make
    // the whole load fail.
    EXPECT_EQ(Host(Post("load")).find("proxy_loaded"), std::string::npos);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The collection /stage.collectionc could not be loaded."))
        << m_Log.All();

    // The download: its 16-byte header (the size, big-endian; no flags), then the bytes.
    std::vector<uint8_t> bytes = qvTest::ReadFile(script);
    std::vector<uint8_t> download(16, 0);
    // Writes the size with its highest byte first, using shifts of 24, 16, 8 and 0. A size of 300
    // becomes 0, 0, 1, 44. The other twelve header bytes stay 0.
    for (int i = 0; i < 4; ++i)
        download[i] = (uint8_t)(bytes.size() >> (24 - 8 * i));
    download.insert(download.end(), bytes.begin(), bytes.end());
    // The resource is made from a pointer and a length, so download must stay alive and unchanged
    // until the store has reported back.
    qvResourceArchive::LiveUpdateResource resource(download.data(), (uint32_t)download.size());
    // Three states: -1 while no answer has come, then 0 or 1 from OnStored. The loop below waits
    // as long as the value is negative.
    int stored = -1;
    ASSERT_EQ(qvLiveUpdate::StoreResourceAsync(qvLiveUpdate::GetCurrentManifest(), digest.c_str(),
                                               (uint32_t)digest.size(), &resource, OnStored, &stored),
              qvLiveUpdate::RESULT_OK);
    for (int i = 0; i < 20000 && stored < 0; ++i)
    {
        // The store finishes through these calls, since no frame loop runs here to drive live
        // update. The bound of 20000 rounds keeps a lost callback from hanging the test.
        qvLiveUpdate::Update();
        qvTime::Sleep(1000);
    }
    // Catches both a refused store, 0, and a wait that ran out, still -1.
    ASSERT_EQ(stored, 1);

    ASSERT_TRUE(RunAs(m_Main, "/host", list));
    EXPECT_TRUE(Events().empty());
    // The same message that failed before now succeeds, with the factory and the mount still those
    // of the first attempt: a stored resource can be used without a restart.
    EXPECT_EQ(Host(Post("load")), "hash: [proxy_loaded] from url: [main:/host#proxy] | ");
}
