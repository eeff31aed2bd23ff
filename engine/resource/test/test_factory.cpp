/*
 * Exercises a resource factory from the outside: it mounts a directory tree, loads paths through
 * Get and GetRaw, and checks results, reference counts, callback counts and log lines. The fixture
 * opens a fresh factory with the test type registered before each of its tests and deletes it
 * afterwards, while the plain tests build their own factories to try other URIs and built-in
 * archives. Callbacks of the test type report through the shared g_Calls counters, which Open
 * resets, so counts run from the last Open or ResetCalls. What a test gets it has to release
 * before the factory goes, except where the leak report itself is under test.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <qvsdk/qvlib/hash.h>
#include <resource/resource.h>

#include "../src/resource_private.h"
#include "resource_test_builtins.h"
#include "resource_test_util.h"

using namespace qvResourceTest;

namespace
{
    class FactoryTest : public ::testing::Test
    {
    protected:
        // Counters are cleared before the factory exists, so nothing from an earlier test leaks
        // into the counts. The ASSERT macros return only from this method; when SetUp is the
        // caller, a fatal failure also keeps the test body from running.
        void Open(uint32_t max_resources = 1024)
        {
            ResetCalls();
            qvResource::NewFactoryParams params;
            params.m_MaxResources = max_resources;
            m_Factory = qvResource::NewFactory(&params, TreeDir().c_str());
            ASSERT_NE(nullptr, m_Factory);
            ASSERT_EQ(qvResource::RESULT_OK, RegisterTestType(m_Factory));
        }

        void SetUp() override { Open(); }

        // m_Factory can be null here, either because NewFactory failed or because the test deleted
        // the factory itself and zeroed the handle.
        void TearDown() override
        {
            if (m_Factory)
                qvResource::DeleteFactory(m_Factory);
        }

        // The resource limit is handed over when a factory is created, so trying another limit
        // means replacing the factory SetUp made. Objects loaded from the old one must be released
        // first, or deleting it reports them as leaked.
        void Reopen(uint32_t max_resources)
        {
            qvResource::DeleteFactory(m_Factory);
            m_Factory = 0;
            Open(max_resources);
        }

        // Gives the key the factory files a resource under: the 64-bit hash of the path's bytes
        // without the terminating zero. The caller must pass the canonical spelling, since
        // "//a/b.testc" hashes to something other than "/a/b.testc".
        uint64_t PathHash(const char* canonical_path)
        {
            return qvHashBuffer64(canonical_path, (uint32_t)strlen(canonical_path));
        }

        // Null whenever there is nothing for TearDown to delete; a test that deletes the factory
        // has to zero it.
        qvResource::HFactory m_Factory = 0;
    };
}

TEST_F(FactoryTest, get_shares_one_object_per_canonical_path_and_last_release_destroys)
{
    void* first = 0;
    void* second = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/a/b.testc", &first));
    // The repeated slashes collapse to "/a/b.testc", so this Get finds the entry made by the first
    // one. It only raises the count to 2, and the preload, create and post-create counters below
    // stay at 1.
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "//a///b.testc", &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ("b content\n", ContentOf(first));
    EXPECT_EQ(2u, qvResource::GetRefCount(m_Factory, first));
    EXPECT_EQ(2u, qvResource::GetRefCount(m_Factory, PathHash("/a/b.testc")));
    EXPECT_EQ(1, g_Calls.m_Preload);
    EXPECT_EQ(1, g_Calls.m_Create);
    EXPECT_EQ(1, g_Calls.m_PostCreate);

    uint64_t hash = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetPath(m_Factory, first, &hash));
    EXPECT_EQ(PathHash("/a/b.testc"), hash);
    qvResource::ResourceDescriptor* descriptor = qvResource::FindDescriptorByHash(m_Factory, hash);
    ASSERT_NE(nullptr, descriptor);
    EXPECT_EQ(first, descriptor->m_Resource);
    // "b content" plus its newline is 10 bytes on disc. The test type reports 100 more than that
    // as the size in memory, hence 110.
    EXPECT_EQ(10u, descriptor->m_ResourceSizeOnDisc);
    EXPECT_EQ(110u, descriptor->m_ResourceSize);

    // first and second are the same pointer, so the count goes 2, 1 here, then 2 with IncRef, then
    // 1 and 0 with the two releases. Destroy has to run at 0 and not before.
    qvResource::Release(m_Factory, first);
    EXPECT_EQ(0, g_Calls.m_Destroy);
    qvResource::IncRef(m_Factory, second);
    qvResource::Release(m_Factory, second);
    qvResource::Release(m_Factory, second);
    EXPECT_EQ(1, g_Calls.m_Destroy);

    // hash still holds the value from the successful GetPath above, so reading 0 afterwards proves
    // that a failing call clears it.
    EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND, qvResource::GetPath(m_Factory, first, &hash));
    EXPECT_EQ(0u, hash);
    EXPECT_EQ(0u, qvResource::GetRefCount(m_Factory, first));
    EXPECT_EQ(nullptr, qvResource::FindDescriptorByHash(m_Factory, PathHash("/a/b.testc")));
}

TEST_F(FactoryTest, bad_paths_fail_with_their_result_and_log_line)
{
    // One bad path with the result Get must return and the exact line and severity it must log.
    struct Case
    {
        const char*        m_Path;
        qvResource::Result m_Result;
        qvLog::Severity    m_Severity;
        const char*        m_Message;
    };
    // The extension is whatever follows the last dot, even across a slash, so "/a.dir/b" asks for
    // type "dir/b". Types match by case, so "TESTC" is unknown although "testc" is registered. In
    // "/a/../../tree/a/b.testc" the first ".." only returns to the root and the second one leaves
    // it, which is what gets the path refused.
    const Case cases[] = {
        {"", qvResource::RESULT_RESOURCE_NOT_FOUND, qvLog::LOG_SEVERITY_ERROR, "Empty resource path"},
        {"a/b.testc", qvResource::RESULT_RESOURCE_NOT_FOUND, qvLog::LOG_SEVERITY_ERROR,
         "Resource path is not absolute (a/b.testc)"},
        {"/a/noext", qvResource::RESULT_MISSING_FILE_EXTENSION, qvLog::LOG_SEVERITY_WARNING,
         "Unable to load resource: '/a/noext'. Missing file extension."},
        {"/a.dir/b", qvResource::RESULT_UNKNOWN_RESOURCE_TYPE, qvLog::LOG_SEVERITY_ERROR, "Unknown resource type: dir/b"},
        {"/a/B.TESTC", qvResource::RESULT_UNKNOWN_RESOURCE_TYPE, qvLog::LOG_SEVERITY_ERROR, "Unknown resource type: TESTC"},
        {"/missing.testc", qvResource::RESULT_RESOURCE_NOT_FOUND, qvLog::LOG_SEVERITY_WARNING,
         "Resource not found: /missing.testc"},
        {"/docs/broken.testc", qvResource::RESULT_FORMAT_ERROR, qvLog::LOG_SEVERITY_WARNING,
         "Unable to create resource: /docs/broken.testc: FORMAT_ERROR"},
        // A mount is a fence: no path may climb out of it.
        {"/../tree/a/b.testc", qvResource::RESULT_INVAL, qvLog::LOG_SEVERITY_ERROR,
         "Resource path leaves the mounted directory and is refused: /../tree/a/b.testc"},
        {"/a/../../tree/a/b.testc", qvResource::RESULT_INVAL, qvLog::LOG_SEVERITY_ERROR,
         "Resource path leaves the mounted directory and is refused: /a/../../tree/a/b.testc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        LogCapture log;
        // A non-null start value shows that Get itself writes null on failure, rather than leaving
        // the caller's pointer alone.
        void* resource = (void*)1;
        EXPECT_EQ(c.m_Result, qvResource::Get(m_Factory, c.m_Path, &resource));
        EXPECT_EQ(nullptr, resource);
        EXPECT_TRUE(log.HasLine(c.m_Severity, c.m_Message)) << log.All();
        void* raw = 0;
        uint32_t size = 0;
        // GetRaw is held to the same result only for paths that are missing or refused. The
        // remaining cases fail on the extension, the type or the creation of the object, and for
        // those the call is skipped and raw simply stays null.
        if (c.m_Result == qvResource::RESULT_RESOURCE_NOT_FOUND || c.m_Result == qvResource::RESULT_INVAL)
        {
            EXPECT_EQ(c.m_Result, qvResource::GetRaw(m_Factory, c.m_Path, &raw, &size));
        }
        EXPECT_EQ(nullptr, raw);
    }
    EXPECT_EQ(0, g_Calls.m_Destroy);
    // Returning true keeps the iteration going, so every leftover resource adds its own failure.
    qvResource::IterateResources(m_Factory, [](const qvResource::IteratorResource&, void*) {
        ADD_FAILURE() << "a failed load left a resource behind";
        return true;
    }, 0);
}

TEST_F(FactoryTest, dot_segments_that_stay_inside_the_mount_load)
{
    void* resource = 0;
    // The "." is dropped, ".." steps from "a" back to the root and "a/b.testc" follows. The path
    // touches the root but does not pass above it, unlike the refused ones in the test before.
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/a/./../a/b.testc", &resource));
    EXPECT_EQ("b content\n", ContentOf(resource));
    qvResource::Release(m_Factory, resource);
}

TEST_F(FactoryTest, self_reference_is_a_loop_error_with_the_chain_logged)
{
    LogCapture log;
    void* resource = 0;
    EXPECT_EQ(qvResource::RESULT_RESOURCE_LOOP_ERROR, qvResource::Get(m_Factory, "/loop/self.testc", &resource));
    std::vector<std::string> expected = {"Self referring resource detected", "Reference chain:", "0: /loop/self.testc",
                                         "1: /loop/self.testc"};
    std::vector<std::string> messages = log.Messages();
    auto start = std::find(messages.begin(), messages.end(), expected[0]);
    ASSERT_NE(messages.end(), start) << log.All();
    // The four lines must follow each other directly and in this order. The min keeps the range
    // inside the log when it ends early, and the comparison then fails on length instead of
    // reading past the end.
    EXPECT_EQ(expected, std::vector<std::string>(start, start + std::min<size_t>(4, messages.end() - start)));

    // Without the clear, lines from the first loop would still be in the capture for the checks
    // below.
    log.Clear();
    EXPECT_EQ(qvResource::RESULT_RESOURCE_LOOP_ERROR, qvResource::Get(m_Factory, "/loop/a.testc", &resource));
    // Here a asks for b and b asks for a again, so the chain lists the repeated path a second
    // time, as entry 2. HasLine does not compare positions; the printed numbers carry the order.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "0: /loop/a.testc"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "1: /loop/b.testc"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "2: /loop/a.testc"));
    // Nothing half-made stays behind, and a failed create is never destroyed.
    EXPECT_EQ(0u, qvResource::GetRefCount(m_Factory, PathHash("/loop/b.testc")));
    EXPECT_EQ(0, g_Calls.m_Destroy);
}

TEST_F(FactoryTest, dependencies_load_first_and_go_with_their_owner)
{
    void* parent = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/dep/parent.testc", &parent));
    // This one reference belongs to the parent, as the test has not asked for the child yet.
    EXPECT_EQ(1u, qvResource::GetRefCount(m_Factory, PathHash("/dep/child.testc")));
    void* child = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/dep/child.testc", &child));
    EXPECT_EQ(2u, qvResource::GetRefCount(m_Factory, child));
    // Gives back the test's own reference, taking the child from 2 to 1. Releasing the parent then
    // drops the last one, so both objects are destroyed.
    qvResource::Release(m_Factory, child);
    qvResource::Release(m_Factory, parent);
    EXPECT_EQ(2, g_Calls.m_Destroy);
    EXPECT_EQ(0u, qvResource::GetRefCount(m_Factory, PathHash("/dep/child.testc")));
}

TEST_F(FactoryTest, max_resources_refuses_the_next_resource_and_names_the_setting)
{
    Reopen(1);
    const std::string message =
        "The max number of resources (1) has been passed, tweak \"resource.max_resources\" in the config file.";
    void* b = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/a/b.testc", &b));
    {
        LogCapture log;
        void* c = 0;
        EXPECT_EQ(qvResource::RESULT_OUT_OF_RESOURCES, qvResource::Get(m_Factory, "/a/c.testc", &c));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, message)) << log.All();
        void* again = 0;
        // A path that is already loaded needs no new slot, so it still succeeds with the table
        // full. The count of b goes to 2 and back to 1.
        EXPECT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/a/b.testc", &again));
        qvResource::Release(m_Factory, again);
    }
    // The only slot has to be free again, or the parent below would be refused at the first check
    // and nothing would be created.
    qvResource::Release(m_Factory, b);

    // The parent passes the first check, its dependency fills the table, and the parent is then
    // destroyed again, releasing the dependency.
    LogCapture log;
    // Drops the counts from b, so the two creates and two destroys below are those of the child
    // and the parent alone.
    ResetCalls();
    void* parent = 0;
    EXPECT_EQ(qvResource::RESULT_OUT_OF_RESOURCES, qvResource::Get(m_Factory, "/dep/parent.testc", &parent));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, message));
    EXPECT_EQ(2, g_Calls.m_Create);
    EXPECT_EQ(2, g_Calls.m_Destroy);
    EXPECT_EQ(0u, qvResource::GetRefCount(m_Factory, PathHash("/dep/child.testc")));
}

TEST_F(FactoryTest, pending_post_create_is_called_until_it_completes)
{
    void* resource = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/pending/twice.testc", &resource));
    // One Get makes all three calls: two that leave the resource pending and the one that
    // completes it. The caller sees no half-finished object.
    EXPECT_EQ(3, g_Calls.m_PostCreate);
    qvResource::Release(m_Factory, resource);
}

TEST_F(FactoryTest, get_raw_returns_the_bytes_and_registers_nothing)
{
    // The three files cover a load beyond the standard buffer size, a load of zero bytes and an
    // ordinary one.
    for (const char* path : {"/big/blob.testc", "/empty.testc", "/logic/main.testc"})
    {
        SCOPED_TRACE(path);
        void* buffer = 0;
        uint32_t size = 0;
        ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetRaw(m_Factory, path, &buffer, &size));
        std::vector<uint8_t> expected = ReadFile(TreeDir() + path);
        EXPECT_EQ(expected, std::vector<uint8_t>((uint8_t*)buffer, (uint8_t*)buffer + size));
        // GetRaw hands the buffer over to the caller, who must release it with free.
        free(buffer);
    }
    EXPECT_EQ(0, g_Calls.m_Create);

    // A load larger than the 1 MiB buffer grows it for that load only.
    void* blob = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/big/blob.testc", &blob));
    EXPECT_EQ(ReadFile(TreeDir() + "/big/blob.testc").size(), ContentOf(blob).size());
    EXPECT_EQ(qvResource::RESOURCE_BUFFER_CAPACITY, m_Factory->m_Buffer.Capacity());
    qvResource::Release(m_Factory, blob);

    // The grown storage serves the loads of the frames that follow and goes once a frame passes
    // without one.
    const uint32_t blob_size = (uint32_t)ReadFile(TreeDir() + "/big/blob.testc").size();
    EXPECT_GE(m_Factory->m_SpareBuffer.Capacity(), blob_size);
    // Ends the frame that contained the first big load, so the spare storage survives. The next
    // load falls in the second frame and must reuse that storage, which the unchanged Begin
    // pointer shows. The second update therefore keeps it too, and the third ends a frame without
    // a big load and brings the capacity to 0.
    qvResource::UpdateFactory(m_Factory);
    const uint8_t* spare = m_Factory->m_SpareBuffer.Begin();
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/big/blob.testc", &blob));
    EXPECT_EQ(ReadFile(TreeDir() + "/big/blob.testc").size(), ContentOf(blob).size());
    qvResource::Release(m_Factory, blob);
    EXPECT_EQ(spare, m_Factory->m_SpareBuffer.Begin());
    qvResource::UpdateFactory(m_Factory);
    EXPECT_GE(m_Factory->m_SpareBuffer.Capacity(), blob_size);
    qvResource::UpdateFactory(m_Factory);
    EXPECT_EQ(0u, m_Factory->m_SpareBuffer.Capacity());
    EXPECT_EQ(qvResource::RESOURCE_BUFFER_CAPACITY, m_Factory->m_Buffer.Capacity());
}

TEST_F(FactoryTest, descriptor_lookups_and_iteration)
{
    void* b = 0;
    void* c = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/a/b.testc", &b));
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/a/c.testc", &c));

    qvResource::ResourceDescriptor descriptor;
    // Lookup by path canonicalises first, so the doubled slash still finds b. A path that was not
    // loaded gives NOT_LOADED; the lookup does not load it.
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetDescriptor(m_Factory, "//a/b.testc", &descriptor));
    EXPECT_EQ(b, descriptor.m_Resource);
    EXPECT_EQ(qvResource::RESULT_NOT_LOADED, qvResource::GetDescriptor(m_Factory, "/a/x.testc", &descriptor));

    uint64_t testc = qvHashString64("testc");
    uint64_t other = qvHashString64("other");
    // The extension hashes form a list of accepted types: a match passes, a list without a match
    // fails, and an empty list accepts the resource whatever its type.
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::GetDescriptorWithExt(m_Factory, PathHash("/a/c.testc"), &testc, 1, &descriptor));
    EXPECT_EQ(qvResource::RESULT_INVALID_FILE_EXTENSION,
              qvResource::GetDescriptorWithExt(m_Factory, PathHash("/a/c.testc"), &other, 1, &descriptor));
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::GetDescriptorWithExt(m_Factory, PathHash("/a/c.testc"), 0, 0, &descriptor));

    qvResource::HResourceType type = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetType(m_Factory, b, &type));
    EXPECT_STREQ("testc", type->m_Extension);
    // The address of a local variable was not handed out by Get, so no entry can match it.
    EXPECT_EQ(qvResource::RESULT_NOT_LOADED, qvResource::GetType(m_Factory, &descriptor, &type));

    int seen = 0;
    // Two resources are loaded, but returning false stops after the first, so seen ends at 1. The
    // reference count of 1 also shows that the lookups above took no reference on the one visited.
    qvResource::IterateResources(m_Factory, [](const qvResource::IteratorResource& r, void* ctx) {
        ++*(int*)ctx;
        EXPECT_EQ(1u, r.m_RefCount);
        EXPECT_EQ(r.m_SizeOnDisc + 100, r.m_Size);
        return false;
    }, &seen);
    EXPECT_EQ(1, seen);

    qvResource::Release(m_Factory, b);
    qvResource::Release(m_Factory, c);
}

TEST_F(FactoryTest, delete_factory_reports_leaked_resources)
{
    // Switched on before the Get, so that the leak report can turn the path's hash back into text.
    // It is a global setting and is switched off again below.
    qvHashEnableReverseHash(true);
    void* leaked = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/a/b.testc", &leaked));
    {
        LogCapture log;
        qvResource::DeleteFactory(m_Factory);
        // Keeps TearDown from deleting the factory a second time.
        m_Factory = 0;
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Leaked resources:"));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Resource: /a/b.testc  ref count: 1")) << log.All();
    }
    qvHashEnableReverseHash(false);
    // Leaked objects are not destroyed by the factory.
    EXPECT_EQ(0, g_Calls.m_Destroy);
    // The factory has left the object alone, so the test frees it, through its real type because
    // leaked is a void pointer.
    delete (TestResource*)leaked;
}

TEST(FactoryUri, unsupported_and_invalid_uris_fail_with_a_clear_line)
{
    struct Case
    {
        const char* m_Uri;
        const char* m_Message;
    };
    // Port 0 cannot be connected to, 99999 is above the 65535 limit for ports, and ftp is not an
    // accepted scheme. The last URI is well formed but names a manifest that does not exist, so it
    // fails at loading instead of parsing.
    const Case cases[] = {
        {"http://127.0.0.1:0/game", "Invalid URI: http://127.0.0.1:0/game"},
        {"https://127.0.0.1:99999/game", "Invalid URI: https://127.0.0.1:99999/game"},
        {"ftp://localhost/game", "Invalid URI: ftp://localhost/game"},
        {"qvmanif:/nonexistent/game.qvmanifest",
         "Unable to load bundled manifest: /nonexistent/game.qvmanifest with result: -2."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Uri);
        LogCapture log;
        qvResource::NewFactoryParams params;
        EXPECT_EQ(nullptr, qvResource::NewFactory(&params, c.m_Uri));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Message)) << log.All();
    }
    // Every failure gave the socket back.
    qvResource::NewFactoryParams params;
    // The "file:" prefix mounts the same directory as the bare path used by the fixture.
    qvResource::HFactory factory = qvResource::NewFactory(&params, ("file:" + TreeDir()).c_str());
    ASSERT_NE(nullptr, factory);
    qvResource::DeleteFactory(factory);
}

TEST(FactoryResult, result_texts)
{
    EXPECT_STREQ("OK", qvResource::ResultToString(qvResource::RESULT_OK));
    EXPECT_STREQ("RESOURCE_NOT_FOUND", qvResource::ResultToString(qvResource::RESULT_RESOURCE_NOT_FOUND));
    EXPECT_STREQ("UNKNOWN_ERROR", qvResource::ResultToString(qvResource::RESULT_UNKNOWN_ERROR));
    // Values without a named result get a fixed text, so a cast from a stray integer still yields
    // a printable string.
    EXPECT_STREQ("RESULT_UNDEFINED", qvResource::ResultToString((qvResource::Result)-18));
    EXPECT_STREQ("RESULT_UNDEFINED", qvResource::ResultToString((qvResource::Result)5));
}

TEST(FactoryBuiltins, builtins_are_served_first_until_released)
{
    qvResource::NewFactoryParams params;
    params.m_BuiltinsArchiveIndex = RESOURCE_TEST_BUILTINS_ARCI;
    params.m_BuiltinsArchiveIndexSize = RESOURCE_TEST_BUILTINS_ARCI_SIZE;
    params.m_BuiltinsArchiveData = RESOURCE_TEST_BUILTINS_ARCD;
    params.m_BuiltinsArchiveDataSize = RESOURCE_TEST_BUILTINS_ARCD_SIZE;
    params.m_BuiltinsManifest = RESOURCE_TEST_BUILTINS_QVMANIFEST;
    params.m_BuiltinsManifestSize = RESOURCE_TEST_BUILTINS_QVMANIFEST_SIZE;
    qvResource::HFactory factory = qvResource::NewFactory(&params, TreeDir().c_str());
    ASSERT_NE(nullptr, factory);

    // Copies the bytes into out and frees the buffer, so the checks need no cleanup. When nothing
    // is found, buffer and size keep their null and 0, which empties out and makes the free do
    // nothing.
    auto raw = [&](const char* path, std::string* out) {
        void* buffer = 0;
        uint32_t size = 0;
        qvResource::Result result = qvResource::GetRaw(factory, path, &buffer, &size);
        out->assign((const char*)buffer, size);
        free(buffer);
        return result;
    };
    std::string text;
    // This path exists both in the built-ins and in the mounted tree, with different content, so
    // the text tells which one answered.
    ASSERT_EQ(qvResource::RESULT_OK, raw("/a/b.testc", &text));
    EXPECT_EQ("built-in a/b\n", text);
    ASSERT_EQ(qvResource::RESULT_OK, raw("/builtins/fonts/system.testc", &text));
    EXPECT_EQ("the system font\n", text);
    // The lookup hashes the path as given: the canonical form is not consulted.
    ASSERT_EQ(qvResource::RESULT_OK, raw("//a/b.testc", &text));
    EXPECT_EQ("b content\n", text);

    // With the built-ins gone, the same path falls through to the mounted tree, and the font,
    // which only the built-ins had, is no longer found.
    qvResource::ReleaseBuiltinsManifest(factory);
    ASSERT_EQ(qvResource::RESULT_OK, raw("/a/b.testc", &text));
    EXPECT_EQ("b content\n", text);
    EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND, raw("/builtins/fonts/system.testc", &text));
    qvResource::DeleteFactory(factory);
}

TEST(FactoryBuiltins, a_broken_builtins_image_is_logged_and_skipped)
{
    static const uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x0f};
    qvResource::NewFactoryParams params;
    // Only the manifest is supplied, and these bytes do not parse as one. The failure must cost
    // the built-ins alone: the factory is still created and the mounted tree still serves the load
    // below.
    params.m_BuiltinsManifest = garbage;
    params.m_BuiltinsManifestSize = sizeof(garbage);
    LogCapture log;
    qvResource::HFactory factory = qvResource::NewFactory(&params, TreeDir().c_str());
    ASSERT_NE(nullptr, factory);
    EXPECT_TRUE(log.Contains("Failed to load builtins manifest, result: ")) << log.All();
    void* buffer = 0;
    uint32_t size = 0;
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::GetRaw(factory, "/a/b.testc", &buffer, &size));
    free(buffer);
    qvResource::DeleteFactory(factory);
}
