/*
 * Loads resources over HTTP from local servers, covering plain transfers, broken answers, a
 * time-out and the disk cache. Each test starts a server on the loopback address, opens a factory
 * on its port with NewHttpFactory and compares the string returned by Load, which is either the
 * content or the name of the error. The fixture prepares sockets and the connection pool and
 * clears the shared callback counters first. The cache test also counts the requests the server
 * saw, to tell disk from network.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <qvlib/http_client.h>
#include <qvlib/socket.h>
#include <qvtest/files.h>
#include <qvtest/http.h>
#include <qvtest/log_capture.h>
#include <qvtest/net.h>
#include <resource/resource.h>

#include "resource_test_util.h"

using qvResourceTest::ContentOf;
using qvResourceTest::RegisterTestType;

namespace
{
    // http_timeout is in microseconds. The check on the handle is an EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value, so callers must test for null themselves.
    qvResource::HFactory NewHttpFactory(uint16_t port, uint32_t flags = 0, uint32_t http_timeout = 0)
    {
        qvResource::NewFactoryParams params;
        params.m_Flags = flags;
        params.m_HttpTimeout = http_timeout;
        std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/";
        qvResource::HFactory factory = qvResource::NewFactory(&params, uri.c_str());
        EXPECT_NE(nullptr, factory);
        if (factory)
        {
            EXPECT_EQ(qvResource::RESULT_OK, RegisterTestType(factory));
        }
        return factory;
    }

    // The resource's content, or "<result>" when Get fails.
    std::string Load(qvResource::HFactory factory, const char* path)
    {
        void* resource = 0;
        qvResource::Result r = qvResource::Get(factory, path, &resource);
        // The angle brackets keep an error name apart from real content, so one string comparison
        // covers both outcomes.
        if (r != qvResource::RESULT_OK)
            return "<" + std::string(qvResource::ResultToString(r)) + ">";
        // The content is copied out first, because the release may drop the last reference and
        // destroy the object.
        std::string content = ContentOf(resource);
        qvResource::Release(factory, resource);
        return content;
    }

    class HttpMountTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            qvSocket::Initialize();
            qvHttpClient::ReopenConnectionPool();
            qvResourceTest::ResetCalls();
        }
    };
}

TEST_F(HttpMountTest, resources_load_from_a_file_server_with_their_paths_percent_encoded)
{
    // The process id in the name keeps test runs that happen at the same time out of each other's
    // directories.
    std::string dir = qvTest::MakeTempDir("http_mount_files_" + std::to_string(getpid()));
    mkdir((dir + "/a").c_str(), 0755);
    mkdir((dir + "/with space").c_str(), 0755);
    qvTest::WriteFile(dir + "/a/b.testc", std::string("content of b"));
    // The name holds a space and the UTF-8 bytes C3 A9, which a request line cannot carry as they
    // are. They travel as %20 and %C3%A9, and the server must arrive back at this file name.
    qvTest::WriteFile(dir + "/with space/\xc3\xa9t\xc3\xa9.testc", std::string("encoded on the way"));
    std::string big(300000, 0);
    // The letters A to W repeat every 23 bytes, a length that does not divide power-of-two block
    // sizes. A lost block of 4096 bytes would shift the pattern by 2 letters (4096 = 178 * 23 + 2)
    // and show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)('A' + i % 23);
    qvTest::WriteFile(dir + "/big.testc", big);
    qvTest::Peer server;
    qvTest::StartFileServer(&server, dir);

    qvResource::HFactory factory = NewHttpFactory(server.m_Port);
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ("content of b", Load(factory, "/a/b.testc"));
    EXPECT_EQ("encoded on the way", Load(factory, "/with space/\xc3\xa9t\xc3\xa9.testc"));
    EXPECT_EQ(big, Load(factory, "/big.testc"));
    {
        qvTest::LogCapture capture;
        EXPECT_EQ("<RESOURCE_NOT_FOUND>", Load(factory, "/missing.testc"));
    }
    EXPECT_EQ("<INVAL>", Load(factory, "/../outside.testc"));
    qvResource::DeleteFactory(factory);
    qvTest::RemoveTree(dir);
}

TEST_F(HttpMountTest, a_transfer_that_fails_or_falls_short_is_an_io_error_not_a_resource)
{
    qvTest::Peer peer;
    qvTest::StartPythonPeer(&peer, {}, "http_peer.py");
    qvResource::HFactory factory = NewHttpFactory(peer.m_Port);
    ASSERT_NE(nullptr, factory);
    struct Case
    {
        const char* m_Path;
        const char* m_Line;
    };
    // 4294967296 is 2^32, one more than a 32-bit size can hold, so the length is refused before it
    // could wrap to 0. The 304 is an error here because this factory was opened without the cache
    // flag and has nothing to replay.
    const Case cases[] = {
        {"/short.testc", "Unable to load /short.testc over http (PARTIAL_CONTENT)"},
        {"/garbage.testc", "Unable to load /garbage.testc over http (HTTP_HEADERS_ERROR)"},
        {"/hugelength.testc", "Content-Length 4294967296 is too large for a resource"},
        {"/304.testc", "the server answered 304 and nothing is cached"},
        {"/chunk_zz.testc", "Unable to load /chunk_zz.testc over http (HTTP_HEADERS_ERROR)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        qvTest::LogCapture capture;
        EXPECT_EQ("<IO_ERROR>", Load(factory, c.m_Path));
        EXPECT_TRUE(capture.Contains(c.m_Line)) << capture.All();
        // The counter runs on across the cases, so it must still be 0 after each one. That is why
        // the load that succeeds comes after the loop.
        EXPECT_EQ(0, qvResourceTest::g_Calls.m_Create) << "no resource was made of it";
    }
    // A missing file keeps its own result, apart from IO_ERROR, and the same factory can still
    // load after all the failed transfers.
    EXPECT_EQ("<RESOURCE_NOT_FOUND>", Load(factory, "/res/none.testc"));
    EXPECT_EQ("resource a", Load(factory, "/res/a.testc"));
    qvResource::DeleteFactory(factory);
}

TEST_F(HttpMountTest, a_server_that_never_answers_fails_the_load_once_the_time_out_has_passed)
{
    qvTest::Peer mute;
    qvTest::StartPythonPeer(&mute, {"mute"});
    // 500000 microseconds is the 0.5 s named in the log line.
    qvResource::HFactory factory = NewHttpFactory(mute.m_Port, 0, 500000);
    ASSERT_NE(nullptr, factory);
    qvTest::LogCapture capture;
    EXPECT_EQ("<IO_ERROR>", Load(factory, "/res/a.testc"));
    EXPECT_TRUE(capture.Contains("Unable to load /res/a.testc over http: no answer within 0.5 s")) << capture.All();
    qvResource::DeleteFactory(factory);
}

TEST_F(HttpMountTest, with_the_cache_flag_verified_resources_are_served_from_disk_and_reloads_ask_again)
{
    std::string data_home = qvTest::MakeTempDir("http_mount_data_" + std::to_string(getpid()));
    const char* previous = getenv("XDG_DATA_HOME");
    // A copy is taken because setenv may invalidate the string getenv returned. Afterwards
    // previous only tells whether the variable was set.
    std::string saved = previous ? previous : "";
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);

    qvTest::Peer peer;
    qvTest::StartPythonPeer(&peer, {}, "http_peer.py");
    // The cache flag keeps verified answers on disk, and the reload flag goes with the
    // ReloadResource call further down.
    uint32_t flags = qvResource::FACTORY_FLAG_HTTP_CACHE | qvResource::FACTORY_FLAG_RELOAD;
    qvResource::HFactory factory = NewHttpFactory(peer.m_Port, flags);
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ("resource a", Load(factory, "/res/a.testc"));
    EXPECT_EQ(1, qvTest::Count(peer.m_Port, "/res/a"));
    // The first factory is closed before its index is looked for on disk and before a second
    // factory opens the same cache.
    qvResource::DeleteFactory(factory);
    std::vector<uint8_t> index;
    EXPECT_TRUE(qvTest::TryReadFile(data_home + "/orvane/cache/index", &index));

    // A new factory verifies its cache with the server, and then trusts what was verified.
    factory = NewHttpFactory(peer.m_Port, flags);
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(2, qvTest::Count(peer.m_Port, "/__verify_etags__")) << "each factory verifies its cache when it mounts";
    void* resource = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(factory, "/res/a.testc", &resource));
    EXPECT_EQ("resource a", ContentOf(resource));
    EXPECT_EQ(1, qvTest::Count(peer.m_Port, "/res/a")) << "served from disk without a request";

    // A reload asks the server (a 304 here, replayed from disk).
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::ReloadResource(factory, "/res/a.testc", 0));
    // The load from disk left the count at 1 and the reload adds one request. The content is then
    // read through the pointer obtained before the reload, which must still be valid.
    EXPECT_EQ(2, qvTest::Count(peer.m_Port, "/res/a"));
    EXPECT_EQ("resource a", ContentOf(resource));
    qvResource::Release(factory, resource);
    qvResource::DeleteFactory(factory);

    // Tests the pointer and not the saved text, so a variable that was set but empty is restored
    // as empty and one that was absent is removed again.
    if (previous)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    qvTest::RemoveTree(data_home);
}
