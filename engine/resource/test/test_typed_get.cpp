// References that must name a resource of one of some types (GetOfType, CheckType), and the chain
// of resources that named one whose load fails, over scratch folders of testc resources.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <resource/resource.h>

#include "resource_test_util.h"

using namespace qvResourceTest;

namespace
{
    // Gives each test a scratch folder and a factory over it that knows three extensions: testc,
    // otherc and animc. The tests use extensions outside these three, such as nonec, as the
    // unknown ones.
    class TypedGetTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The call counters are global, so they are cleared here; otherwise creations in an
            // earlier test would break the check that nothing was created.
            ResetCalls();
            m_Dir = qvTest::MakeTestDir("typed_get");
            qvResource::NewFactoryParams params;
            m_Factory = qvResource::NewFactory(&params, m_Dir.c_str());
            ASSERT_NE(nullptr, m_Factory);
            ASSERT_EQ(qvResource::RESULT_OK, RegisterTestType(m_Factory));
            ASSERT_EQ(qvResource::RESULT_OK, RegisterTestType(m_Factory, "otherc"));
            ASSERT_EQ(qvResource::RESULT_OK, RegisterTestType(m_Factory, "animc"));
        }

        void TearDown() override
        {
            // Counts what the factory still holds after the test body. Every test must therefore
            // release what it got, and a failed load must also let go of the dependencies and
            // parents it had started on.
            uint32_t left = 0;
            qvResource::IterateResources(
                m_Factory,
                [](const qvResource::IteratorResource&, void* context) {
                    ++*(uint32_t*)context;
                    return true;
                },
                &left);
            EXPECT_EQ(0u, left) << "a refused or failed load left resources behind";
            qvResource::DeleteFactory(m_Factory);
        }

        // Resource paths begin with a slash, so appending one to the folder gives the file's full
        // path. Writing to the same path again replaces what the next load reads.
        void Put(const std::string& path, const std::string& content) { WriteFile(m_Dir + path, content); }

        std::string          m_Dir;
        qvResource::HFactory m_Factory = 0;
    };
}

TEST_F(TypedGetTest, a_path_of_another_registered_type_is_refused_unmade_with_the_types_and_who_named_it)
{
    Put("/x.otherc", "other");
    Put("/y.animc", "anim");
    // The lists of one, two and three types exercise the joining of names in the message: "a
    // testc", "a testc or otherc", "a testc, otherc or nonec". The last also shows that a wanted
    // type need not be registered to be listed.
    const char* const TEST_OR_OTHER[] = {"testc", "otherc"};
    const char* const THREE[] = {"testc", "otherc", "nonec"};
    struct Case
    {
        const char*        m_Path;
        const char* const* m_Wanted;
        uint32_t           m_WantedCount;
        const char*        m_Owner;
        const char*        m_Line;
    };
    const char* const TEST[] = {"testc"};
    const char* const ANIM[] = {"animc"};
    // The last case has no owner, which turns "the tile_set of /owner.testc" into "the setting
    // tile_set". It also shows that the message quotes the path as it was given, double slash
    // included, and that the article follows the type's name: "an animc" but "a testc".
    const Case cases[] = {
        {"/x.otherc", TEST, 1, "/owner.testc", "/x.otherc is an otherc resource where the tile_set of /owner.testc expects a testc"},
        {"/y.animc", TEST_OR_OTHER, 2, "/owner.testc",
         "/y.animc is an animc resource where the tile_set of /owner.testc expects a testc or otherc"},
        {"/y.animc", THREE, 3, "/owner.testc",
         "/y.animc is an animc resource where the tile_set of /owner.testc expects a testc, otherc or nonec"},
        {"//x.otherc", ANIM, 1, 0, "//x.otherc is an otherc resource where the setting tile_set expects an animc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Line);
        LogCapture log;
        // Starts as a non-null value so that the null check below proves GetOfType cleared the
        // output on refusal.
        void* resource = (void*)1;
        EXPECT_EQ(qvResource::RESULT_INVALID_FILE_EXTENSION,
                  qvResource::GetOfType(m_Factory, c.m_Path, c.m_Wanted, c.m_WantedCount, c.m_Owner, "tile_set", &resource));
        EXPECT_EQ(nullptr, resource);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Line)) << log.All();
        // CheckType must refuse with the same result as GetOfType. The log was examined before
        // this call, so the line found there can only have come from GetOfType.
        EXPECT_EQ(qvResource::RESULT_INVALID_FILE_EXTENSION,
                  qvResource::CheckType(m_Factory, c.m_Path, c.m_Wanted, c.m_WantedCount, c.m_Owner, "tile_set"));
    }
    // Nothing of the wrong type was made.
    EXPECT_EQ(0, g_Calls.m_Create);
}

TEST_F(TypedGetTest, a_path_of_a_wanted_type_is_got_and_one_without_a_known_type_is_left_to_get)
{
    Put("/a.testc", "a");
    Put("/b.otherc", "b");
    const char* const TEST_OR_OTHER[] = {"testc", "otherc"};
    void* a = 0;
    void* b = 0;
    // One wanted type can be given as a plain string, and several as an array without a separate
    // count, as in the next call.
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetOfType(m_Factory, "/a.testc", "testc", "/o.testc", "f", &a));
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetOfType(m_Factory, "/b.otherc", TEST_OR_OTHER, "/o.testc", "f", &b));
    EXPECT_EQ("a", ContentOf(a));
    EXPECT_EQ("b", ContentOf(b));
    qvResource::Release(m_Factory, a);
    qvResource::Release(m_Factory, b);

    struct Case
    {
        const char*        m_Path;
        qvResource::Result m_Result;
        qvLog::Severity    m_Severity;
        const char*        m_Line;
    };
    // These paths are not refused for their type but fail as a plain Get would, so the expected
    // lines mention neither the owner "/o.testc" nor the field "f". "/gone.testc" has the wanted
    // extension and fails only because no such file was written.
    const Case cases[] = {
        {"/noext", qvResource::RESULT_MISSING_FILE_EXTENSION, qvLog::LOG_SEVERITY_WARNING,
         "Unable to load resource: '/noext'. Missing file extension."},
        {"/a.nonec", qvResource::RESULT_UNKNOWN_RESOURCE_TYPE, qvLog::LOG_SEVERITY_ERROR, "Unknown resource type: nonec"},
        {"/gone.testc", qvResource::RESULT_RESOURCE_NOT_FOUND, qvLog::LOG_SEVERITY_WARNING, "Resource not found: /gone.testc"},
        {"", qvResource::RESULT_RESOURCE_NOT_FOUND, qvLog::LOG_SEVERITY_ERROR, "Empty resource path"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        LogCapture log;
        // Non-null at first, so a failure that left the output alone would be caught.
        void* resource = (void*)1;
        EXPECT_EQ(c.m_Result, qvResource::GetOfType(m_Factory, c.m_Path, "testc", "/o.testc", "f", &resource));
        EXPECT_EQ(nullptr, resource);
        EXPECT_TRUE(log.HasLine(c.m_Severity, c.m_Line)) << log.All();
    }
}

TEST_F(TypedGetTest, the_check_alone_also_refuses_a_path_without_a_known_type)
{
    struct Case
    {
        const char* m_Path;
        const char* m_Line;
    };
    // With CheckType no load follows that could report a missing or unknown extension, so both
    // become RESULT_INVALID_FILE_EXTENSION with a line naming owner and field. GetOfType returns
    // separate results for the same two paths.
    const Case cases[] = {
        {"/noext", "/noext has no extension where the prototype of /f.testc expects a testc"},
        {"/a.nonec", "/a.nonec is a nonec resource where the prototype of /f.testc expects a testc"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(qvResource::RESULT_INVALID_FILE_EXTENSION,
                  qvResource::CheckType(m_Factory, c.m_Path, "testc", "/f.testc", "prototype"));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Line)) << log.All();
    }
    // No "/x.testc" is written for this test, so success here shows that the check judges the path
    // alone and does not need the file.
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::CheckType(m_Factory, "/x.testc", "testc", "/f.testc", "prototype"));
}

TEST_F(TypedGetTest, a_failing_dependency_names_the_resources_whose_loads_named_it_and_theirs_fail_with_its_result)
{
    // The test type reads its file as instructions: "dep:" gets another resource while loading,
    // "typed:testc:" gets one that must be a testc, and "fail" makes the load end in FORMAT_ERROR.
    // Loading /top.testc thus always goes through /mid.testc to whatever the case puts there.
    Put("/top.testc", "dep:/mid.testc\n");
    Put("/bad.testc", "fail");
    struct Case
    {
        // What /mid.testc names.
        const char*              m_Mid;
        qvResource::Result       m_Result;
        qvLog::Severity          m_Severity;
        const char*              m_Line;
    };
    // Each line lists the chain from the nearest resource outwards, /mid.testc before /top.testc.
    // Where the message already has brackets or an owner, as for the unknown type and the wrong
    // type, the chain is worked into that wording instead of being added at the end. /leaf.otherc
    // is never written, so its type is refused before the file is looked for.
    const Case cases[] = {
        {"dep:/missing.testc", qvResource::RESULT_RESOURCE_NOT_FOUND, qvLog::LOG_SEVERITY_WARNING,
         "Resource not found: /missing.testc (named by /mid.testc, named by /top.testc)"},
        {"dep:/x.textureset", qvResource::RESULT_UNKNOWN_RESOURCE_TYPE, qvLog::LOG_SEVERITY_ERROR,
         "Unknown resource type: textureset (/x.textureset, named by /mid.testc, named by /top.testc)"},
        {"dep:/noext", qvResource::RESULT_MISSING_FILE_EXTENSION, qvLog::LOG_SEVERITY_WARNING,
         "Unable to load resource: '/noext'. Missing file extension. (named by /mid.testc, named by /top.testc)"},
        {"dep:/bad.testc", qvResource::RESULT_FORMAT_ERROR, qvLog::LOG_SEVERITY_WARNING,
         "Unable to create resource: /bad.testc: FORMAT_ERROR (named by /mid.testc, named by /top.testc)"},
        {"dep:/../out.testc", qvResource::RESULT_INVAL, qvLog::LOG_SEVERITY_WARNING,
         "Unable to load resource: /../out.testc: INVAL (named by /mid.testc, named by /top.testc)"},
        {"typed:testc:/leaf.otherc", qvResource::RESULT_INVALID_FILE_EXTENSION, qvLog::LOG_SEVERITY_ERROR,
         "/leaf.otherc is an otherc resource where the dep of /mid.testc, named by /top.testc, expects a testc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Mid);
        // Only the middle resource changes between cases. This works because a failed load leaves
        // no resource behind, so the next Get reads the new content.
        Put("/mid.testc", std::string(c.m_Mid) + "\n");
        LogCapture log;
        void* resource = (void*)1;
        // The innermost result has to come out of the outermost Get unchanged, through two levels
        // of loads.
        EXPECT_EQ(c.m_Result, qvResource::Get(m_Factory, "/top.testc", &resource));
        EXPECT_EQ(nullptr, resource);
        EXPECT_TRUE(log.HasLine(c.m_Severity, c.m_Line)) << log.All();
        // Both enclosing loads report the same result name as the innermost failure: /mid.testc
        // with one name in its chain, /top.testc with none.
        std::string result = qvResource::ResultToString(c.m_Result);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                "Unable to create resource: /mid.testc: " + result + " (named by /top.testc)"))
            << log.All();
        // The outermost load, which nothing named, keeps its documented line.
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Unable to create resource: /top.testc: " + result))
            << log.All();
    }

    // A load after the failed ones starts a chain of its own.
    Put("/mid.testc", "dep:/missing.testc\n");
    // Getting /mid.testc directly must give a chain of one. If the failed loads above had left
    // /top.testc on the chain, it would show up in this line.
    LogCapture log;
    void* resource = 0;
    EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND, qvResource::Get(m_Factory, "/mid.testc", &resource));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Resource not found: /missing.testc (named by /mid.testc)"))
        << log.All();
}
