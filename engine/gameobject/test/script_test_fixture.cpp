/*
 * Sets up and takes down the world that the script suites run in, and gives them helpers to
 * install fixtures, load collections, step frames and run Lua. SetUp builds from the bottom up
 * (mount folder, factory, register, script context, type contexts, registered types) and TearDown
 * lets go of the users of each layer before the layer itself. Resources got through LoadCollection
 * and collections made by NewCollection are kept in separate lists, because they are let go in
 * different ways. RunAs, Eval and Events share one Lua state and leave its stack as they found it.
 */
#include "script_test_fixture.h"

#include <string.h>

#include <filesystem>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/files.h>

#include "gameobject_test_util.h"

using namespace qvGameObject;

namespace qvGameObjectTest
{
    // Becomes the last part of each parameterised test's name, so it must differ per form and hold
    // only characters gtest accepts there.
    std::string FormName(const ::testing::TestParamInfo<SourceForm>& info)
    {
        return info.param == SOURCE_FORM_TEXT ? "text" : "bytecode";
    }

    void ScriptTest::SetUp()
    {
        // Tests compare hashes as text, such as "hash: [/driver]", so the reverse table is
        // switched on before anything is hashed.
        qvHashEnableReverseHash(true);
        qvQDF::RegisterAllTypes();
        m_Dir = qvTest::MakeTestDir("gameobject_script");
        qvResource::NewFactoryParams params;
        params.m_Flags = FactoryFlags();
        m_Factory = qvResource::NewFactory(&params, MountURI().c_str());
        ASSERT_NE(m_Factory, nullptr);
        m_Register = NewRegister();

        m_Context = qvScript::NewContext(0, m_Factory, true);
        qvScript::Initialize(m_Context);
        L = qvScript::GetLuaState(m_Context);
        InitializeScript(m_Register, m_Context);

        m_ScriptContexts.SetCapacity(1);
        m_ScriptContexts.Push(m_Context);
        // Keys are the hashed resource extensions. Four of the eight places are taken here, which
        // leaves four for AddTypeContexts. The "luac" entry is the address of a member, so the
        // fixture must outlive the factory's use of it.
        m_ResourceContexts.SetCapacity(8, 8);
        m_ResourceContexts.Put(qvHashString64("goc"), m_Register);
        m_ResourceContexts.Put(qvHashString64("collectionc"), m_Register);
        m_ResourceContexts.Put(qvHashString64("scriptc"), m_Context);
        m_ResourceContexts.Put(qvHashString64("luac"), &m_ScriptContexts);
        m_CreateContext.m_Config = 0;
        m_CreateContext.m_Factory = m_Factory;
        m_CreateContext.m_Register = m_Register;
        m_CreateContext.m_Script = m_Context;
        m_CreateContext.m_Contexts.SetCapacity(3, 8);
        // Runs before both registrations below, since they are handed the two tables this hook may
        // add to.
        AddTypeContexts();
        // A failed ASSERT inside the hook only leaves the hook, so SetUp has to check for it and
        // stop by itself.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(qvResource::RegisterTypes(m_Factory, &m_ResourceContexts), qvResource::RESULT_OK);
        ASSERT_EQ(CreateRegisteredComponentTypes(&m_CreateContext), RESULT_OK);
        SortComponentTypes(m_Register);
    }

    // Everything that lives in a collection goes first, while the component types, the register
    // and the Lua context still exist. The factory goes last because releasing resources and
    // deleting the script context come before it.
    void ScriptTest::TearDown()
    {
        for (void* resource : m_Resources)
            qvResource::Release(m_Factory, resource);
        for (HCollection collection : m_OwnCollections)
            DeleteCollection(collection);
        PostUpdate(m_Register);
        DestroyRegisteredComponentTypes(&m_CreateContext);
        DeleteRegister(m_Register);
        RemoveTypeContexts();
        qvScript::Finalize(m_Context);
        qvScript::DeleteContext(m_Context);
        qvResource::DeleteFactory(m_Factory);
        qvHashEnableReverseHash(false);
    }

    // A fixture with no file in the bytecode folder is taken from the source folder in either
    // form. A given path is appended to m_Dir as it stands, so it must start with a slash.
    void ScriptTest::Install(const std::string& fixture, const std::string& path)
    {
        std::string source = std::string(SCRIPT_FIXTURE_DIR) + "/source/" + fixture;
        std::string bytecode = std::string(SCRIPT_FIXTURE_DIR) + "/bytecode/" + fixture;
        if (m_Form == SOURCE_FORM_BYTECODE && std::filesystem::exists(bytecode))
            source = bytecode;
        qvTest::WriteFile(m_Dir + (path.empty() ? "/" + fixture : path), qvTest::ReadFile(source));
    }

    void ScriptTest::InstallAll(const std::vector<std::string>& fixtures)
    {
        for (const std::string& fixture : fixtures)
            Install(fixture);
    }

    // The files must be in the mount before the collection is loaded, as loading it pulls in what
    // it names. EXPECT is used because ASSERT cannot return from a function with a result.
    HCollection ScriptTest::LoadWorld()
    {
        InstallAll({"world.collectionc", "callbacks.goc", "driver.goc", "callbacks.scriptc", "driver.scriptc"});
        HCollection collection = LoadCollection("/world.collectionc");
        if (collection)
        {
            EXPECT_TRUE(Init(collection));
        }
        return collection;
    }

    HCollection ScriptTest::LoadCollection(const std::string& path)
    {
        void* resource = 0;
        qvResource::Result result = qvResource::Get(m_Factory, path.c_str(), &resource);
        EXPECT_EQ(result, qvResource::RESULT_OK) << path;
        if (result != qvResource::RESULT_OK)
            return 0;
        // Each successful Get adds one entry, even for a path loaded before, so TearDown releases
        // as often as this function acquired.
        m_Resources.push_back(resource);
        return (HCollection)resource;
    }

    HCollection ScriptTest::NewCollection(const char* name, uint32_t max_instances)
    {
        HCollection collection = qvGameObject::NewCollection(name, m_Factory, m_Register, max_instances, 0);
        EXPECT_NE(collection, nullptr);
        if (collection)
        {
            m_OwnCollections.push_back(collection);
        }
        return collection;
    }

    // Places the instance at the origin, unrotated and at scale 1. The prototype reference taken
    // here is given back whether or not Spawn succeeded.
    HInstance ScriptTest::SpawnInto(HCollection collection, const std::string& prototype, const char* id)
    {
        void* resource = 0;
        EXPECT_EQ(qvResource::Get(m_Factory, prototype.c_str(), &resource), qvResource::RESULT_OK) << prototype;
        if (resource == 0)
            return 0;
        HInstance instance = Spawn(collection, (HPrototype)resource, prototype.c_str(), qvHashString64(id), 0, 0,
                                   qvVMath::Point3(0, 0, 0), qvVMath::Quat(0, 0, 0, 1), qvVMath::Vector3(1, 1, 1));
        qvResource::Release(m_Factory, resource);
        return instance;
    }

    // The results are stored before they are combined, so a failed Update does not skip the
    // post-update passes.
    bool ScriptTest::Frame(HCollection collection, float dt)
    {
        UpdateContext context;
        context.m_DT = dt;
        bool updated = Update(collection, &context);
        bool post_updated = PostUpdate(collection);
        PostUpdate(m_Register);
        return updated && post_updated;
    }

    void ScriptTest::Reload(const std::vector<std::string>& paths)
    {
        ReloadResources(m_Factory, paths);
    }

    HInstance ScriptTest::Instance(HCollection collection, const char* id)
    {
        return GetInstanceFromIdentifier(collection, qvHashString64(id));
    }

    // The user data is cast without looking at type_index, so component must name a script
    // component. A missing instance or component gives null.
    ScriptInstance* ScriptTest::ScriptOf(HCollection collection, const char* id, const char* component)
    {
        HInstance instance = Instance(collection, id);
        if (instance == 0)
            return 0;
        uint32_t type_index = 0;
        uintptr_t user_data = 0;
        if (GetComponentUserData(instance, qvHashString64(component), &type_index, &user_data) != RESULT_OK)
            return 0;
        return (ScriptInstance*)user_data;
    }

    // Makes the instance current, compiles the code behind a line that names self, and calls it
    // with the instance as its only argument. A missing script instance is a test failure, whereas
    // code that fails to compile or run only returns false.
    bool ScriptTest::RunAs(HCollection collection, const char* id, const std::string& code, const char* component)
    {
        ScriptInstance* script_instance = ScriptOf(collection, id, component);
        EXPECT_NE(script_instance, nullptr) << id;
        if (script_instance == 0)
            return false;
        int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        qvScript::SetInstance(L);
        // The code sees the instance as self, on the line numbers it was given.
        std::string chunk = "local self = ... " + code;
        bool ran = luaL_loadbuffer(L, chunk.c_str(), chunk.size(), "=test") == 0;
        if (ran)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
            ran = qvScript::PCall(L, 1, 0) == 0;
        }
        // Drops whatever a failed load or call left behind. The current instance is then cleared
        // on success and failure alike, so later code does not run as this one.
        lua_settop(L, top);
        lua_pushnil(L);
        qvScript::SetInstance(L);
        return ran;
    }

    // Code that returns nothing gives "nil", because the call is asked for exactly one result; ""
    // means it failed to compile or run.
    std::string ScriptTest::Eval(const std::string& code)
    {
        int top = lua_gettop(L);
        std::string result;
        if (luaL_loadbuffer(L, code.c_str(), code.size(), "=eval") == 0 && qvScript::PCall(L, 0, 1) == 0)
        {
            lua_getglobal(L, "tostring");
            // Moves tostring below the value, the order lua_call expects.
            lua_insert(L, -2);
            lua_call(L, 1, 1);
            // Copied into the string before the stack is reset, since Lua may free its own text
            // once nothing refers to it.
            result = lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return result;
    }

    // Without an events table the loop does not start and the list is empty. Entries must be
    // strings or numbers, as lua_tostring gives null for other types.
    std::vector<std::string> ScriptTest::Events()
    {
        std::vector<std::string> events;
        lua_getglobal(L, "events");
        for (int i = 1; lua_istable(L, -1) && i <= (int)lua_objlen(L, -1); ++i)
        {
            lua_rawgeti(L, -1, i);
            events.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        lua_pushnil(L);
        // Removes the list, so the next call returns only what was appended after this one.
        lua_setglobal(L, "events");
        return events;
    }

    std::vector<std::string> ScriptTest::Logged(qvLog::Severity severity) const
    {
        std::vector<std::string> messages;
        for (const qvTest::LogLine& line : m_Log.Lines())
        {
            if (line.m_Severity != severity)
                continue;
            std::string message = line.m_Message;
            if (severity == qvLog::LOG_SEVERITY_ERROR)
                message = message.substr(0, message.find('\n'));
            messages.push_back(message);
        }
        return messages;
    }
}
