#include "script_test_util.h"

#include <stdio.h>

#include <set>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/files.h>

#include "script/proto/lua_source_qdf.h"

using namespace scripttest;

namespace
{
    using qvTest::ReadText;

    // A source record over text owned by the caller.
    qvScriptQDF::LuaSource TextSource(const std::string& code, const char* filename)
    {
        qvScriptQDF::LuaSource source = {};
        source.m_Script.m_Data = (uint8_t*)code.data();
        source.m_Script.m_Count = (uint32_t)code.size();
        source.m_Filename = filename;
        return source;
    }

    class ModuleTest : public ScriptTest
    {
    protected:
        void Add(const std::string& code, const char* name, void* resource = 0)
        {
            qvScriptQDF::LuaSource source = TextSource(code, name);
            EXPECT_EQ(qvScript::RESULT_OK, qvScript::AddModule(m_Context, &source, name, resource, PathHash(name)));
        }
        static uint64_t PathHash(const char* name)
        {
            return qvHashString64((std::string("/") + name + ".luac").c_str());
        }
        // The chunk name Lua reports for a loaded source.
        std::string ChunkName(const qvScriptQDF::LuaSource& source)
        {
            EXPECT_EQ(0, qvScript::LuaLoad(L, &source));
            lua_Debug ar;
            lua_getinfo(L, ">S", &ar);
            return ar.source;
        }
    };
}

TEST_F(ModuleTest, require_loads_text_and_bytecode_modules)
{
    // The text module went through the resource compiler's format: protoc encoded it.
    std::string encoded = ReadText(QV_SCRIPT_FIXTURES "/text_module.lua_sourcec");
    void* text_source = 0;
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::LoadMessage(encoded.data(), (uint32_t)encoded.size(),
                                                   qvScriptQDF::LuaSource::m_QDFDescriptor, &text_source));
    qvScript::AddModule(m_Context, (qvScriptQDF::LuaSource*)text_source, "modules.text", 0,
                        qvHashString64("/modules/text_module.luac"));
    qvQDF::FreeMessage(text_source);

    // The bytecode module was made by the luajit of the LuaJIT build the program runs on.
    std::string bytecode = ReadText(QV_SCRIPT_FIXTURES "/bytecode_module.bc");
    ASSERT_EQ(0, bytecode.compare(0, 3, "\x1bLJ"));
    qvScriptQDF::LuaSource bytecode_source = {};
    bytecode_source.m_Bytecode64.m_Data = (uint8_t*)bytecode.data();
    bytecode_source.m_Bytecode64.m_Count = (uint32_t)bytecode.size();
    bytecode_source.m_Filename = "/modules/bytecode_module.lua";
    qvScript::AddModule(m_Context, &bytecode_source, "modules.bytecode", 0, qvHashString64("/modules/bytecode_module.luac"));

    EXPECT_TRUE(qvScript::ModuleExists(m_Context, "modules.text"));
    EXPECT_TRUE(qvScript::ModuleLoaded(m_Context, qvHashString64("/modules/bytecode_module.luac")));
    EXPECT_FALSE(qvScript::ModuleLoaded(m_Context, qvHashString64("/modules/other.luac")));
    EXPECT_EQ("text module modules.text, bytecode module modules.bytecode, true",
              Eval("local t = require 'modules.text'\n"
                   "local b = require 'modules.bytecode'\n"
                   "return t.describe() .. ', ' .. b.describe() .. ', ' .. tostring(require 'modules.text' == t)"));
}

TEST_F(ModuleTest, bytecode_wins_over_text_when_a_source_has_both)
{
    std::string bytecode = ReadText(QV_SCRIPT_FIXTURES "/bytecode_module.bc");
    std::string text = "return {describe = function() return 'text' end}";
    qvScriptQDF::LuaSource source = TextSource(text, "both.lua");
    source.m_Bytecode64.m_Data = (uint8_t*)bytecode.data();
    source.m_Bytecode64.m_Count = (uint32_t)bytecode.size();
    qvScript::AddModule(m_Context, &source, "both", 0, 1);
    EXPECT_EQ("bytecode module both", Eval("return require('both').describe()"));
    ASSERT_EQ(0, qvScript::LuaLoad(L, &source));
    lua_pushstring(L, "loaded");
    lua_call(L, 1, 1);
    lua_getfield(L, -1, "describe");
    lua_call(L, 0, 1);
    EXPECT_STREQ("bytecode module loaded", lua_tostring(L, -1));
    lua_pop(L, 2);
}

TEST_F(ModuleTest, chunk_names_keep_the_last_59_characters)
{
    std::string code = "return 1";
    std::string long_name = std::string(21, 'x') + std::string(59, 'y');
    std::string short_name(58, 'z');
    struct Case
    {
        const char* m_Filename;
        std::string m_Expected;
    } cases[] = {
        {long_name.c_str(), "=" + std::string(59, 'y')},
        {short_name.c_str(), "=" + short_name},
        {"main/main.script", "=main/main.script"},
        {"", "?"},
        {0, "?"},
    };
    for (const Case& c : cases)
    {
        qvScriptQDF::LuaSource source = TextSource(code, c.m_Filename);
        EXPECT_EQ(c.m_Expected, ChunkName(source)) << (c.m_Filename ? c.m_Filename : "(null)");
    }

    // A module's chunk is named after the module.
    std::string module_name = std::string(30, 'm') + "." + std::string(40, 'n');
    Add("return debug.getinfo(1, 'S').source", module_name.c_str());
    EXPECT_EQ("=" + module_name.substr(module_name.size() - 59), Eval(("return require '" + module_name + "'").c_str()));
}

TEST_F(ModuleTest, lua_load_reports_errors_without_logging)
{
    qvScriptQDF::LuaSource source = TextSource("return +", "broken.script");
    EXPECT_EQ(LUA_ERRSYNTAX, qvScript::LuaLoad(L, &source));
    EXPECT_EQ(0u, std::string(lua_tostring(L, -1)).find("broken.script:1:"));
    lua_pop(L, 1);
    EXPECT_TRUE(m_Log.Lines().empty());
}

TEST_F(ModuleTest, require_of_missing_or_broken_modules_raises_the_documented_errors)
{
    std::string missing = Eval("local ok, e = pcall(require, 'nowhere') return e");
    EXPECT_NE(std::string::npos, missing.find("module 'nowhere' not found:")) << missing;
    EXPECT_NE(std::string::npos, missing.find("\n\tno file 'nowhere'")) << missing;
    // Only the engine's loader is asked: no file paths of the standard searchers appear.
    EXPECT_EQ(std::string::npos, missing.find(".lua'")) << missing;

    Add("local x = = 1", "broken");
    m_Log.Clear();
    EXPECT_EQ("error loading module 'broken'from file 'broken':\n\tbroken:1: unexpected symbol near '='",
              Eval("local ok, e = pcall(require, 'broken') return e"));
    EXPECT_EQ(std::vector<std::string>{"Error running script: broken:1: unexpected symbol near '='"},
              Texts(qvLog::LOG_SEVERITY_ERROR));
}

TEST_F(ModuleTest, text_that_looks_like_bytecode_is_refused_as_text)
{
    // Real bytecode, and a malformed image of the kind that made the bytecode reader read past
    // its buffer: in the text field both are text, and text mode refuses them before any reading.
    std::string bytecode = ReadText(QV_SCRIPT_FIXTURES "/bytecode_module.bc");
    std::string malformed = std::string("\x1bLJ\x02") + std::string(96, '\xff');
    for (const std::string& text : {bytecode, malformed})
    {
        SCOPED_TRACE(text.size());
        qvScriptQDF::LuaSource source = TextSource(text, "looks_binary");
        ASSERT_NE(0, qvScript::LuaLoad(L, &source));
        EXPECT_NE(std::string::npos, std::string(lua_tostring(L, -1)).find("attempt to load chunk with wrong mode")) << lua_tostring(L, -1);
        lua_pop(L, 1);

        Add(text, "looks_binary");
        std::string error = Eval("local ok, e = pcall(require, 'looks_binary') return e");
        EXPECT_NE(std::string::npos, error.find("attempt to load chunk with wrong mode")) << error;
        ASSERT_TRUE(Run("package.loaded.looks_binary = nil"));
        EXPECT_EQ(qvScript::RESULT_LUA_ERROR, qvScript::ReloadModule(m_Context, &source, PathHash("looks_binary")));
    }
}

TEST_F(ModuleTest, reload_runs_the_new_code_in_the_same_state)
{
    Add("runs = (runs or 0) + 1\nlast_name = ...\nreturn {version = 1}", "reloading");
    ASSERT_EQ("1 reloading", Eval("local m = require 'reloading' return runs .. ' ' .. last_name"));

    std::string second = "runs = runs + 10\nlast_name = ...\nreturn {version = 2}";
    qvScriptQDF::LuaSource source = TextSource(second, "reloading");
    lua_pushstring(L, "caller's value");
    EXPECT_EQ(qvScript::RESULT_OK, qvScript::ReloadModule(m_Context, &source, PathHash("reloading")));
    EXPECT_EQ(1, lua_gettop(L));
    lua_pop(L, 1);
    // The returned table is not installed: package.loaded still holds the first one.
    EXPECT_EQ("11 reloading 1", Eval("return runs .. ' ' .. last_name .. ' ' .. require('reloading').version"));

    // The new code is what require loads from now on.
    ASSERT_TRUE(Run("package.loaded.reloading = nil runs = 0"));
    EXPECT_EQ("2", Eval("return tostring(require('reloading').version)"));

    EXPECT_EQ(qvScript::RESULT_MODULE_NOT_LOADED, qvScript::ReloadModule(m_Context, &source, PathHash("never")));
    EXPECT_TRUE(Texts(qvLog::LOG_SEVERITY_ERROR).empty());

    std::string broken = "return = 1";
    source = TextSource(broken, "reloading");
    EXPECT_EQ(qvScript::RESULT_LUA_ERROR, qvScript::ReloadModule(m_Context, &source, PathHash("reloading")));
    std::string failing = "error('reload failed')";
    source = TextSource(failing, "reloading");
    EXPECT_EQ(qvScript::RESULT_LUA_ERROR, qvScript::ReloadModule(m_Context, &source, PathHash("reloading")));
    std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(0u, errors[0].find("Error running script: reloading:1:"));
    EXPECT_EQ(0u, errors[1].find("reloading:1: reload failed\nstack traceback:\n"));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(ModuleTest, module_tables_grow_and_keep_every_module_reachable)
{
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back("m" + std::to_string(i));
    for (const std::string& name : names)
        Add("return '" + name + "'", name.c_str());
    for (const char* name : {"m0", "m1", "m255", "m256", "m299"})
    {
        EXPECT_TRUE(qvScript::ModuleLoaded(m_Context, PathHash(name))) << name;
        EXPECT_TRUE(qvScript::ModuleExists(m_Context, name)) << name;
    }
    std::string code = "return 'first again'";
    qvScriptQDF::LuaSource source = TextSource(code, "m0");
    EXPECT_EQ(qvScript::RESULT_OK, qvScript::ReloadModule(m_Context, &source, PathHash("m0")));
    EXPECT_EQ("first again m299", Eval("return require('m0') .. ' ' .. require('m299')"));
}

namespace
{
    std::vector<std::pair<void*, void*>> g_Released;
    void RecordRelease(void* factory, void* resource)
    {
        g_Released.push_back({factory, resource});
    }
}

TEST(ScriptModules, module_resources_go_back_to_the_factory)
{
    g_Released.clear();
    int factory = 0, first = 0, second = 0, third = 0;
    qvScript::HContext context = qvScript::NewContext(0, &factory, false);
    qvScript::SetResourceRelease(context, RecordRelease);
    qvScript::Initialize(context);

    std::string code = "return 1";
    qvScriptQDF::LuaSource source = TextSource(code, "m");
    qvScript::AddModule(context, &source, "a", &first, 1);
    qvScript::AddModule(context, &source, "b", 0, 2);
    qvScript::AddModule(context, &source, "c", &third, 3);
    // Replacing a module hands its resource back at once.
    qvScript::AddModule(context, &source, "a", &second, 4);
    EXPECT_EQ((std::vector<std::pair<void*, void*>>{{&factory, &first}}), g_Released);

    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
    ASSERT_EQ(3u, g_Released.size());
    std::set<void*> released = {g_Released[1].second, g_Released[2].second};
    EXPECT_EQ((std::set<void*>{&second, &third}), released);
}
