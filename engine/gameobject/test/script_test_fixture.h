#ifndef GAMEOBJECT_SCRIPT_TEST_FIXTURE_H
#define GAMEOBJECT_SCRIPT_TEST_FIXTURE_H

// The suites of game-object scripts: the real resource and component types on a directory mount,
// one real LuaJIT context wired the way the engine wires it, and the compiled fixtures of
// test/script_fixtures. Script and module fixtures exist as source text and, for those that
// compile, as LuaJIT bytecode made by the build's luajit; a suite parameterised by SourceForm
// runs once with each.

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gameobject/animation.h>
#include <gameobject/gameobject.h>
#include <gameobject/script.h>
#include <qvtest/log_capture.h>
#include <resource/resource.h>
#include <script/script.h>

#include "../src/gameobject_private.h"
#include "../src/script/gameobject_script.h"

namespace qvGameObjectTest
{
    enum SourceForm
    {
        SOURCE_FORM_TEXT,
        SOURCE_FORM_BYTECODE,
    };

    class ScriptTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;
        // The factory's mount and flags: by default the test folder, with hot reload. Suites of
        // other mounts override them; MountURI runs once m_Dir exists, right before the factory
        // is made.
        virtual std::string MountURI() { return "file:" + m_Dir; }
        virtual uint32_t FactoryFlags() { return qvResource::FACTORY_FLAG_RELOAD; }

        // Suites whose statically described types need contexts of their own (as the engine gives
        // the gui types theirs) add them to m_ResourceContexts and m_CreateContext.m_Contexts here,
        // once the factory and the script context exist and before the types are registered; they
        // let go of them once the register is gone, before the script context and the factory.
        virtual void AddTypeContexts() {}
        virtual void RemoveTypeContexts() {}

        // Copies a compiled fixture ("callbacks.scriptc") into the mount, under its own name or
        // under path; scripts and modules come in the suite's source form.
        void Install(const std::string& fixture, const std::string& path = "");
        void InstallAll(const std::vector<std::string>& fixtures);
        // The world collection with every fixture it names.
        qvGameObject::HCollection LoadWorld();
        // A collection resource; released at tear-down. Null (test failure) when it fails to load.
        qvGameObject::HCollection LoadCollection(const std::string& path);
        // A collection of its own with one instance of the prototype, initialised.
        qvGameObject::HInstance SpawnInto(qvGameObject::HCollection collection, const std::string& prototype,
                                          const char* id);
        qvGameObject::HCollection NewCollection(const char* name, uint32_t max_instances = 64);
        // One frame: the update and post-update passes and the register's post-update.
        bool Frame(qvGameObject::HCollection collection, float dt = 1.0f / 60.0f);
        // Announces that the files at the paths changed, and lets the factory reload them.
        void Reload(const std::vector<std::string>& paths);

        qvGameObject::HInstance Instance(qvGameObject::HCollection collection, const char* id);
        qvGameObject::ScriptInstance* ScriptOf(qvGameObject::HCollection collection, const char* id,
                                               const char* component = "script");
        // Runs code (chunk "=test") as the script instance's own code runs: it is the current
        // instance meanwhile, and self. True when it ran without error.
        bool RunAs(qvGameObject::HCollection collection, const char* id, const std::string& code,
                   const char* component = "script");
        // Runs code with no instance current and returns tostring of its first result ("" when it
        // fails).
        std::string Eval(const std::string& code);
        // The texts the fixture scripts appended to the global list `events`, which is emptied.
        std::vector<std::string> Events();
        // The messages of the captured lines of one severity; ERROR messages are cut to their first
        // line (the traceback follows).
        std::vector<std::string> Logged(qvLog::Severity severity) const;

        SourceForm                       m_Form = SOURCE_FORM_TEXT;
        std::string                      m_Dir;
        qvResource::HFactory             m_Factory;
        qvGameObject::HRegister          m_Register;
        qvScript::HContext               m_Context;
        lua_State*                       L;
        qvGameObject::ScriptContexts     m_ScriptContexts;
        qvHashTable<uint64_t, void*>     m_ResourceContexts;
        qvGameObject::ComponentTypeCreateCtx m_CreateContext;
        std::vector<void*>               m_Resources;
        std::vector<qvGameObject::HCollection> m_OwnCollections;
        qvTest::LogCapture               m_Log;
    };

    // Runs a suite once with source text and once with bytecode.
    class ScriptFormTest : public ScriptTest, public ::testing::WithParamInterface<SourceForm>
    {
    protected:
        void SetUp() override
        {
            m_Form = GetParam();
            ScriptTest::SetUp();
        }
    };

    std::string FormName(const ::testing::TestParamInfo<SourceForm>& info);
}

#define QV_SCRIPT_FORMS(suite)                                                                                    \
    INSTANTIATE_TEST_SUITE_P(Forms, suite,                                                                        \
                             ::testing::Values(qvGameObjectTest::SOURCE_FORM_TEXT,                                \
                                               qvGameObjectTest::SOURCE_FORM_BYTECODE),                           \
                             qvGameObjectTest::FormName)

#endif
