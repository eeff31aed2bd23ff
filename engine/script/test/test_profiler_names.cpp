// Profiler names of script functions, in a program of its own: the profiler is brought up (debug
// mode on) before any call site runs, since a site first reached while it is down stays
// unprofiled for the rest of the process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qvlib/lib.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/hash.h>

#include <script/script.h>

namespace
{
    std::vector<std::string> SampleNames(qvProfile::HProfile profile)
    {
        std::vector<std::string> names;
        qvProfile::IterateSamples(profile, &names, false, [](void* context, const qvProfile::Sample* sample) {
            ((std::vector<std::string>*)context)->push_back(sample->m_Name);
        });
        return names;
    }
}

TEST(ScriptProfilerNames, samples_carry_the_interned_name_at_source_of_the_function)
{
    EXPECT_EQ(nullptr, qvScript::GetProfilerString(0, 0, "main.script", "update", 0, 0));

    qvLib::SetDebugMode(true);
    qvProfile::Initialize(64, 256, 16);
    ASSERT_TRUE(qvProfile::IsInitialized());
    qvScript::HContext context = qvScript::NewContext(0, 0, false);
    qvScript::Initialize(context);
    lua_State* L = qvScript::GetLuaState(context);

    qvProfile::Release(qvProfile::Begin());
    ASSERT_EQ(0, luaL_loadbuffer(L, "\nreturn function() end", 22, "@/game/hero.script"));
    ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));

    struct Case
    {
        int m_Index;
        const char* m_Function;
        const char* m_Message;
        const char* m_Expected;
    } cases[] = {
        {0, "update", 0, "update@main.script"},
        {0, "on_message", "hit", "on_message[hit]@main.script"},
        // A function on the stack names its own source and the line that defines it.
        {1, 0, 0, "l(2)@/game/hero.script"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases)
    {
        uint32_t hash = 0;
        const char* name = qvScript::GetProfilerString(L, c.m_Index, "main.script", c.m_Function, c.m_Message, &hash);
        ASSERT_NE(nullptr, name);
        EXPECT_STREQ(c.m_Expected, name);
        EXPECT_EQ(qvHashBufferNoReverse32(c.m_Expected, (uint32_t)strlen(c.m_Expected)), hash);
        // The same text interns to the same pooled copy.
        EXPECT_EQ(name, qvScript::GetProfilerString(L, c.m_Index, "main.script", c.m_Function, c.m_Message, 0));
        QV_PROFILE_DYN_SCOPE("Script", name, hash);
        expected.push_back(c.m_Expected);
    }
    EXPECT_EQ(1, lua_gettop(L));

    qvProfile::HProfile profile = qvProfile::Begin();
    std::vector<std::string> names = SampleNames(profile);
    qvProfile::Release(profile);
    for (const std::string& name : expected)
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;

    lua_settop(L, 0);
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
    qvProfile::Finalize();
    qvLib::SetDebugMode(false);
}
