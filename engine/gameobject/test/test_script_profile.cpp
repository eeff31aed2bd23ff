// Profiler samples of script callbacks, in a program of its own: the profiler comes up (debug
// mode on) before any call site runs, since a site first reached while it is down stays
// unprofiled.

#include <algorithm>

#include <qvlib/lib.h>
#include <qvlib/profile.h>

#include "script_test_fixture.h"

using namespace qvGameObjectTest;

namespace
{
    class ScriptProfile : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            qvLib::SetDebugMode(true);
            qvProfile::Initialize(128, 1024, 64);
            ScriptTest::SetUp();
        }

        void TearDown() override
        {
            ScriptTest::TearDown();
            qvProfile::Finalize();
            qvLib::SetDebugMode(false);
        }
    };
}

TEST_F(ScriptProfile, each_callback_is_sampled_under_its_function_and_script_name)
{
    qvGameObject::HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    qvProfile::Release(qvProfile::Begin());
    ASSERT_TRUE(Frame(collection));
    qvProfile::HProfile profile = qvProfile::Begin();
    std::vector<std::string> names;
    qvProfile::IterateSamples(profile, &names, false, [](void* context, const qvProfile::Sample* sample) {
        ((std::vector<std::string>*)context)->push_back(sample->m_Name);
    });
    qvProfile::Release(profile);
    for (const char* name : {"RunScript", "update@/callbacks.script", "update@/driver.script"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;
}
