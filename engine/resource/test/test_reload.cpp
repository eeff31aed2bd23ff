/*
 * Replaces the content of loaded resources in several ways, by a message to the '@resource'
 * socket, by a direct reload call and by setting bytes or a message, and checks what happens to
 * the old and new content. The fixture holds two resources throughout, and a successful
 * replacement shows through those same pointers. The test type and the Reloaded callback write to
 * one event list in g_Calls, so tests can compare the exact order of steps. ReloadPayload builds a
 * message and Post queues it; it is handled only when UpdateFactory runs.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <qvlib/message.h>
#include <resource/resource.h>

#include "resource/proto/manifest_qdf.h"
#include "resource/proto/resource_qdf.h"
#include "resource_test_util.h"

using namespace qvResourceTest;

namespace
{
    // Writes one event from the tag in the user data, the name and the content at the time of the
    // call, which shows that the new content is already in place. The name is null when the
    // resource was replaced by hash, hence the placeholder.
    void Reloaded(const qvResource::ResourceReloadedParams* params)
    {
        std::string* tag = (std::string*)params->m_UserData;
        g_Calls.m_Events.push_back("reloaded " + *tag + " " + (params->m_Name ? params->m_Name : "<no name>") + " " +
                                   ContentOf(params->m_Resource->m_Resource));
    }

    // A reload message as the socket delivers it: the record, its array of string distances and
    // the strings, every pointer a distance from the payload's start.
    std::vector<uint8_t> ReloadPayload(const std::vector<std::string>& paths)
    {
        size_t record = sizeof(qvResourceQDF::Reload);
        size_t array = record;
        // With a 16-byte record and the paths /r.testc and /s.testc, the array starts at 16 and
        // the strings at 32. Each string takes 9 bytes with its terminator, so the distances are
        // 32 and 41 and the payload ends at 50.
        size_t strings = array + paths.size() * sizeof(uint64_t);
        std::vector<uint8_t> payload(strings);
        // An empty list has no array to point at, so its distance stays zero.
        uint64_t array_offset = paths.empty() ? 0 : array;
        uint32_t count = (uint32_t)paths.size();
        memcpy(payload.data(), &array_offset, sizeof(array_offset));
        memcpy(payload.data() + 8, &count, sizeof(count));
        for (size_t i = 0; i < paths.size(); ++i)
        {
            // Taken before the string is appended, so it is where the string will start. The array
            // slot is found again through data() on each pass, because appending can move the
            // buffer.
            uint64_t offset = payload.size();
            memcpy(payload.data() + array + i * 8, &offset, 8);
            payload.insert(payload.end(), paths[i].begin(), paths[i].end());
            payload.push_back(0);
        }
        return payload;
    }

    // Queues a payload on the factory's socket. A descriptor marks a system message and supplies
    // the message id through its name hash; a descriptor of 0 makes an ordinary message with the
    // arbitrary id 1. A failed assertion leaves only this helper, not the test that called it.
    void Post(const std::vector<uint8_t>& payload, uintptr_t descriptor)
    {
        qvMessage::URL receiver = {};
        ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::GetSocket("@resource", &receiver.m_Socket));
        uint64_t id = descriptor ? ((qvQDF::Descriptor*)descriptor)->m_NameHash : 1;
        ASSERT_EQ(qvMessage::RESULT_OK,
                  qvMessage::Post(0, &receiver, id, 0, descriptor, payload.data(), (uint32_t)payload.size(), 0));
    }

    class ReloadTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ResetCalls();
            m_Dir = qvTest::MakeTestDir("reload");
            WriteFile(m_Dir + "/r.testc", "version one");
            WriteFile(m_Dir + "/s.testc", "s one");
            WriteFile(m_Dir + "/n.norec", "no recreate");
            qvResource::NewFactoryParams params;
            // Without this flag the factory keeps no reloaded callback, as the last test shows.
            params.m_Flags = qvResource::FACTORY_FLAG_RELOAD;
            m_Factory = qvResource::NewFactory(&params, m_Dir.c_str());
            ASSERT_NE(nullptr, m_Factory);
            ASSERT_EQ(qvResource::RESULT_OK, RegisterTestType(m_Factory));
            // The same test type under a second extension, but with no recreate function, so its
            // resources can be loaded and not reloaded.
            ASSERT_EQ(qvResource::RESULT_OK, RegisterTestType(m_Factory, "norec", false));
            qvResource::RegisterResourceReloadedCallback(m_Factory, Reloaded, &m_Tag);
            ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/r.testc", &m_R));
            ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/s.testc", &m_S));
            // Drops the events of the two loads above, so that each test compares only what it
            // caused itself.
            g_Calls.m_Events.clear();
        }

        void TearDown() override
        {
            // The references taken in SetUp go back before the factory does.
            qvResource::Release(m_Factory, m_R);
            qvResource::Release(m_Factory, m_S);
            qvResource::DeleteFactory(m_Factory);
        }

        // A member because its address is the callback's user data and has to stay valid as long
        // as the factory may call back.
        std::string m_Tag = "cb";
        std::string m_Dir;
        qvResource::HFactory m_Factory = 0;
        void* m_R = 0;
        void* m_S = 0;
    };
}

TEST_F(ReloadTest, reload_message_recreates_in_place_and_destroys_the_old_content_last)
{
    WriteFile(m_Dir + "/r.testc", "version two");
    WriteFile(m_Dir + "/s.testc", "s two");
    LogCapture log;
    Post(ReloadPayload({"/r.testc", "/s.testc"}), (uintptr_t)qvResourceQDF::Reload::m_QDFDescriptor);
    // The return value counts messages, not resources: one message carries both paths.
    EXPECT_EQ(1u, qvResource::UpdateFactory(m_Factory));

    EXPECT_EQ("version two", ContentOf(m_R));
    EXPECT_EQ("s two", ContentOf(m_S));
    // Each path goes through all its steps before the next begins. The old content is destroyed
    // after the callback, so a listener can still be using it when it hears of the new one.
    std::vector<std::string> expected = {
        "recreate version two", "reloaded cb /r.testc version two", "destroy version one",
        "recreate s two",       "reloaded cb /s.testc s two",       "destroy s one",
    };
    EXPECT_EQ(expected, g_Calls.m_Events);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, "/r.testc was successfully reloaded."));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, "/s.testc was successfully reloaded."));
    qvResource::ResourceDescriptor descriptor;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetDescriptor(m_Factory, "/r.testc", &descriptor));
    // The previous slot is filled only during the reload; left set, it would point at content
    // already destroyed.
    EXPECT_EQ(nullptr, descriptor.m_PrevResource);
    // Eleven bytes is the length of "version two". The count of 1 below is the reference from
    // SetUp, to which the reload adds none.
    EXPECT_EQ(11u, descriptor.m_ResourceSizeOnDisc);
    EXPECT_EQ(1u, descriptor.m_ReferenceCount);
}

TEST_F(ReloadTest, failures_keep_the_old_content_and_log_their_reason)
{
    // Content that the test type refuses, so the recreate call runs and fails.
    WriteFile(m_Dir + "/r.testc", "fail to parse");
    void* norec = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(m_Factory, "/n.norec", &norec));
    // Loading the extra resource left events of its own, and the list is compared exactly further
    // down.
    g_Calls.m_Events.clear();
    struct Case
    {
        const char*        m_Path;
        qvResource::Result m_Result;
        qvLog::Severity    m_Severity;
        const char*        m_Message;
    };
    const Case cases[] = {
        {"/r.testc", qvResource::RESULT_FORMAT_ERROR, qvLog::LOG_SEVERITY_ERROR,
         "/r.testc has invalid format and could not be reloaded."},
        {"/never.testc", qvResource::RESULT_RESOURCE_NOT_FOUND, qvLog::LOG_SEVERITY_ERROR,
         "/never.testc could not be reloaded since it was never loaded before."},
        {"/n.norec", qvResource::RESULT_NOT_SUPPORTED, qvLog::LOG_SEVERITY_WARNING,
         "Reloading of resource type norec not supported."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        LogCapture log;
        // Starts as a non-null marker, so the not-found case passes only if the call itself writes
        // null.
        qvResource::ResourceDescriptor* descriptor = (qvResource::ResourceDescriptor*)1;
        EXPECT_EQ(c.m_Result, qvResource::ReloadResource(m_Factory, c.m_Path, &descriptor));
        EXPECT_TRUE(log.HasLine(c.m_Severity, c.m_Message)) << log.All();
        if (c.m_Result == qvResource::RESULT_RESOURCE_NOT_FOUND)
            EXPECT_EQ(nullptr, descriptor);
        else
            EXPECT_NE(nullptr, descriptor);
    }
    EXPECT_EQ("version one", ContentOf(m_R));
    // Only /r.testc got as far as recreate. There is no "reloaded" and no "destroy" event, so
    // listeners aren't told of a failed reload and the old content is kept.
    EXPECT_EQ((std::vector<std::string>{"recreate fail to parse"}), g_Calls.m_Events);

    // The same through the socket, and a deleted file.
    remove((m_Dir + "/s.testc").c_str());
    LogCapture log;
    Post(ReloadPayload({"/s.testc"}), (uintptr_t)qvResourceQDF::Reload::m_QDFDescriptor);
    qvResource::UpdateFactory(m_Factory);
    // A file gone from disc is reported with the same line as a path that was never loaded, while
    // the held resource keeps its content.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "/s.testc could not be reloaded since it was never loaded before."))
        << log.All();
    EXPECT_EQ("s one", ContentOf(m_S));
    qvResource::Release(m_Factory, norec);
}

TEST_F(ReloadTest, the_socket_takes_only_reload_messages)
{
    LogCapture log;
    // Same payload as a valid reload but without a descriptor, so the message is refused for its
    // kind. The next one has a descriptor, but of another message type, and is refused by name.
    Post(ReloadPayload({"/r.testc"}), 0);
    Post(ReloadPayload({"/r.testc"}), (uintptr_t)qvResourceQDF::ManifestFile::m_QDFDescriptor);
    // A distance that points outside the payload is refused, not followed.
    std::vector<uint8_t> broken = ReloadPayload({"/r.testc"});
    uint64_t far = 1u << 20;
    // Offset 16 is the first array slot, right after the record. The new distance, 1048576, lies
    // far outside a payload of 33 bytes.
    memcpy(broken.data() + 16, &far, 8);
    Post(broken, (uintptr_t)qvResourceQDF::Reload::m_QDFDescriptor);
    // Refused messages are taken off the socket and counted like the others.
    EXPECT_EQ(3u, qvResource::UpdateFactory(m_Factory));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Only system messages can be sent to the '@resource' socket.\n"))
        << log.All();
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Unknown message 'manifest_file' sent to socket '@resource'.\n"));
    EXPECT_TRUE(log.Contains("Malformed reload message"));
    EXPECT_EQ(0, g_Calls.m_Recreate);
}

TEST_F(ReloadTest, set_and_set_resource_replace_without_touching_the_previous_slot)
{
    uint64_t hash = qvHashString64("/r.testc");
    const char bytes[] = "set bytes";
    // The length leaves out the terminator of the literal, as a file's content would have none.
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::Set(m_Factory, hash, bytes, sizeof(bytes) - 1));
    EXPECT_EQ("set bytes", ContentOf(m_R));
    char message[] = "set message";
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::SetResource(m_Factory, hash, message));
    EXPECT_EQ("set message", ContentOf(m_R));
    // Both calls know the resource only by its hash, so the callback gets no name. No "destroy"
    // event follows either, unlike a reload from a file.
    EXPECT_EQ((std::vector<std::string>{"recreate set bytes", "reloaded cb <no name> set bytes", "recreate set message",
                                        "reloaded cb <no name> set message"}),
              g_Calls.m_Events);
    EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND, qvResource::Set(m_Factory, qvHashString64("/x.testc"), bytes, 3));

    // Every entry equal in callback and user data goes.
    qvResource::RegisterResourceReloadedCallback(m_Factory, Reloaded, &m_Tag);
    // Same callback with different user data, which makes it a separate entry that must survive
    // the removal.
    std::string other = "other";
    qvResource::RegisterResourceReloadedCallback(m_Factory, Reloaded, &other);
    qvResource::UnregisterResourceReloadedCallback(m_Factory, Reloaded, &m_Tag);
    g_Calls.m_Events.clear();
    // Passes only the first three bytes, so the new content is "set".
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::Set(m_Factory, hash, bytes, 3));
    EXPECT_EQ((std::vector<std::string>{"recreate set", "reloaded other <no name> set"}), g_Calls.m_Events);
}

TEST(ReloadWithoutSupport, set_works_and_no_callback_is_kept)
{
    ResetCalls();
    std::string dir = qvTest::MakeTestDir("noreload");
    WriteFile(dir + "/r.testc", "one");
    qvResource::NewFactoryParams params;
    qvResource::HFactory factory = qvResource::NewFactory(&params, dir.c_str());
    ASSERT_NE(nullptr, factory);
    ASSERT_EQ(qvResource::RESULT_OK, RegisterTestType(factory));
    std::string tag = "cb";
    // Accepted without effect, because the factory was made with default parameters and so without
    // reload support.
    qvResource::RegisterResourceReloadedCallback(factory, Reloaded, &tag);
    void* r = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(factory, "/r.testc", &r));
    g_Calls.m_Events.clear();
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::Set(factory, qvHashString64("/r.testc"), "two", 3));
    EXPECT_EQ("two", ContentOf(r));
    // Set still recreates the content in place, but no "reloaded" event follows it.
    EXPECT_EQ((std::vector<std::string>{"recreate two"}), g_Calls.m_Events);
    qvResource::Release(factory, r);
    qvResource::DeleteFactory(factory);
}
