/*
 * Checks message sockets from creation to deletion: Post queues a message for the socket in the
 * receiver URL, Dispatch hands queued messages to a handler, and an optional destroy callback ends
 * a message's life. The fixture makes one socket, and small handlers record, count or verify what
 * they get through the user pointer. Later tests add threads that post, dispatch and delete at the
 * same time, with atomics and joins to make the order of events certain. The last two tests cover
 * the URL types alone: splitting the text form and clearing the words.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <qvlib/message.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/heap_count.h>

// Every heap call of this program is counted (qv_test_heap_count), the socket's pages and records
// included: the steady-state test below fails as soon as a post or a dispatch allocates.

namespace
{
    // A copy of what the handler saw, so that the checks can run after Dispatch has returned.
    // Alignment is noted in the handler, because the copied bytes lie at another address.
    struct Received
    {
        uint64_t                   m_Id;
        std::vector<uint8_t>       m_Data;
        qvMessage::URL             m_Sender;
        qvMessage::URL             m_Receiver;
        uint64_t                   m_UserData1;
        uint64_t                   m_UserData2;
        uint64_t                   m_Descriptor;
        bool                       m_Aligned;
    };

    void Record(qvMessage::Message* message, void* user_ptr)
    {
        std::vector<Received>* received = (std::vector<Received>*)user_ptr;
        Received r;
        r.m_Id = message->m_Id;
        r.m_Data.assign(message->m_Data, message->m_Data + message->m_DataSize);
        r.m_Sender = message->m_Sender;
        r.m_Receiver = message->m_Receiver;
        r.m_UserData1 = message->m_UserData1;
        r.m_UserData2 = message->m_UserData2;
        r.m_Descriptor = message->m_Descriptor;
        r.m_Aligned = ((uintptr_t)message->m_Data % 16) == 0;
        received->push_back(r);
    }

    // Allocates nothing, so that the heap count of the steady-state test measures the message code
    // alone.
    void CountOnly(qvMessage::Message*, void* user_ptr)
    {
        ++*(uint32_t*)user_ptr;
    }

    qvMessage::URL MakeURL(qvMessage::HSocket socket, uint64_t path = 0, uint64_t fragment = 0)
    {
        qvMessage::URL url;
        qvMessage::ResetURL(&url);
        url.m_Socket = socket;
        url.m_Path = path;
        url.m_Fragment = fragment;
        return url;
    }

    class MessageTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::NewSocket("test_socket", &m_Socket));
            m_Receiver = MakeURL(m_Socket, 1, 2);
        }
        // A test that deletes the socket itself sets m_Socket to 0. Otherwise this would delete it
        // a second time, or delete a later socket of the same name, as the handle follows from the
        // name alone.
        void TearDown() override
        {
            if (m_Socket)
                qvMessage::DeleteSocket(m_Socket);
        }

        qvMessage::Result PostBytes(uint64_t id, const void* data, uint32_t size)
        {
            return qvMessage::Post(0, &m_Receiver, id, 0, 0, 0, data, size, 0);
        }

        qvMessage::HSocket m_Socket = 0;
        qvMessage::URL m_Receiver;
    };
}

TEST_F(MessageTest, socket_names_and_lookups)
{
    // A marker value: a rejected name must leave the output as it was, for NewSocket and GetSocket
    // alike.
    qvMessage::HSocket socket = 12345;
    const char* invalid[] = {0, "", "a#b", "a:b", "#", ":"};
    for (const char* name : invalid)
    {
        EXPECT_EQ(qvMessage::RESULT_INVALID_SOCKET_NAME, qvMessage::NewSocket(name, &socket)) << (name ? name : "(null)");
        EXPECT_EQ(qvMessage::RESULT_INVALID_SOCKET_NAME, qvMessage::GetSocket(name, &socket));
        EXPECT_EQ(12345u, socket);
    }

    EXPECT_EQ(qvMessage::RESULT_SOCKET_EXISTS, qvMessage::NewSocket("test_socket", &socket));
    EXPECT_EQ(qvMessage::RESULT_OK, qvMessage::GetSocket("test_socket", &socket));
    EXPECT_EQ(m_Socket, socket);
    EXPECT_EQ(qvHashString64("test_socket"), m_Socket);
    EXPECT_STREQ("test_socket", qvMessage::GetSocketName(m_Socket));
    EXPECT_TRUE(qvMessage::IsSocketValid(m_Socket));

    // A well-formed name without a socket has a result of its own, and the output still receives
    // the hash of the name, unlike for the invalid names above.
    EXPECT_EQ(qvMessage::RESULT_NAME_OK_SOCKET_NOT_FOUND, qvMessage::GetSocket("@nobody", &socket));
    EXPECT_EQ(qvHashString64("@nobody"), socket);
    EXPECT_FALSE(qvMessage::IsSocketValid(socket));
    EXPECT_FALSE(qvMessage::IsSocketValid(0));
    EXPECT_EQ(nullptr, qvMessage::GetSocketName(socket));

    qvMessage::HSocket other;
    ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::NewSocket("@other", &other));
    EXPECT_EQ(qvMessage::RESULT_OK, qvMessage::DeleteSocket(other));
    EXPECT_EQ(qvMessage::RESULT_SOCKET_NOT_FOUND, qvMessage::DeleteSocket(other));
    EXPECT_FALSE(qvMessage::IsSocketValid(other));
    EXPECT_EQ(qvMessage::RESULT_SOCKET_NOT_FOUND, qvMessage::DeleteSocket(0));
}

TEST_F(MessageTest, table_holds_256_sockets)
{
    std::vector<qvMessage::HSocket> sockets;
    qvMessage::Result result = qvMessage::RESULT_OK;
    for (int i = 0; i < 300 && result == qvMessage::RESULT_OK; ++i)
    {
        qvMessage::HSocket socket;
        result = qvMessage::NewSocket(("s" + std::to_string(i)).c_str(), &socket);
        if (result == qvMessage::RESULT_OK)
            sockets.push_back(socket);
    }
    EXPECT_EQ(qvMessage::RESULT_SOCKET_OUT_OF_RESOURCES, result);
    // The fixture's own socket is the 256th of the table.
    EXPECT_EQ(255u, sockets.size());

    // A freed slot takes a new socket.
    ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::DeleteSocket(sockets.back()));
    sockets.pop_back();
    qvMessage::HSocket socket;
    ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::NewSocket("again", &socket));
    sockets.push_back(socket);
    // The table belongs to the process, so sockets left behind would use up places that later
    // tests need.
    for (qvMessage::HSocket s : sockets)
        EXPECT_EQ(qvMessage::RESULT_OK, qvMessage::DeleteSocket(s));
}

TEST_F(MessageTest, hundred_posts_arrive_in_order_with_every_field)
{
    qvMessage::URL sender = MakeURL(qvHashString64("from"), 7, 8);
    for (uint32_t i = 0; i < 100; ++i)
    {
        // The vector dies at the end of each round, long before Dispatch, so the payload can only
        // arrive intact if Post copies it. The fill byte tells the messages apart.
        std::vector<uint8_t> data(1000, (uint8_t)i);
        // Odd posts name a sender and a second user value. Even ones use the shorter form of Post
        // without the second value, which must then arrive as 0.
        if (i % 2)
            ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::Post(&sender, &m_Receiver, i, 100 + i, 200 + i, 300 + i, data.data(), 1000, 0));
        else
            ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::Post(0, &m_Receiver, i, 100 + i, 300 + i, data.data(), 1000, 0));
    }
    EXPECT_TRUE(qvMessage::HasMessages(m_Socket));

    std::vector<Received> received;
    EXPECT_EQ(100u, qvMessage::Dispatch(m_Socket, Record, &received));
    EXPECT_FALSE(qvMessage::HasMessages(m_Socket));
    ASSERT_EQ(100u, received.size());
    for (uint32_t i = 0; i < 100; ++i)
    {
        const Received& r = received[i];
        EXPECT_EQ(i, r.m_Id);
        EXPECT_EQ(std::vector<uint8_t>(1000, (uint8_t)i), r.m_Data);
        EXPECT_EQ(100 + i, r.m_UserData1);
        EXPECT_EQ(i % 2 ? 200 + i : 0, r.m_UserData2);
        EXPECT_EQ(300 + i, r.m_Descriptor);
        EXPECT_EQ(i % 2 ? sender.m_Socket : 0, r.m_Sender.m_Socket);
        EXPECT_EQ(i % 2 ? 7u : 0u, r.m_Sender.m_Path);
        EXPECT_EQ(i % 2 ? 8u : 0u, r.m_Sender.m_Fragment);
        EXPECT_EQ(m_Socket, r.m_Receiver.m_Socket);
        EXPECT_EQ(1u, r.m_Receiver.m_Path);
        EXPECT_EQ(2u, r.m_Receiver.m_Fragment);
        EXPECT_TRUE(r.m_Aligned);
    }
    EXPECT_EQ(0u, qvMessage::Dispatch(m_Socket, Record, &received));
}

TEST_F(MessageTest, steady_use_never_allocates)
{
    std::vector<uint8_t> data(qvMessage::MAX_PAYLOAD_SIZE, 0xab);
    uint32_t handled = 0;

    // The first batch needs its 34 pages (three 1000-byte messages fit a page): proof that page
    // allocations are counted.
    uint64_t before = qvTest::ProcessHeapCalls();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(qvMessage::RESULT_OK, PostBytes(i, data.data(), 1000));
    // 100 messages at three to a page need 34 pages, the last holding a single message. More calls
    // are allowed, as other allocations may come on top.
    EXPECT_GE(qvTest::ProcessHeapCalls() - before, 34u);
    qvMessage::Dispatch(m_Socket, CountOnly, &handled);

    // One more round of each shape reaches the high-water mark of pages.
    const uint32_t sizes[] = {0, 16, 1000, 3968, 256, 2000};
    for (int round = 0; round < 2; ++round)
    {
        for (uint32_t size : sizes)
        {
            for (int i = 0; i < 100; ++i)
                PostBytes(i, data.data(), size);
            qvMessage::Dispatch(m_Socket, CountOnly, &handled);
        }
    }

    handled = 0;
    before = qvTest::ProcessHeapCalls();
    for (int round = 0; round < 50; ++round)
    {
        for (uint32_t size : sizes)
        {
            for (int i = 0; i < 100; ++i)
                PostBytes(i, data.data(), size);
            qvMessage::Dispatch(m_Socket, CountOnly, &handled);
        }
    }
    uint64_t allocations = qvTest::ProcessHeapCalls() - before;
    EXPECT_EQ(0u, allocations);
    // 50 rounds of 6 sizes with 100 posts each are 30,000 messages. Without this count, refused
    // posts could also explain the zero above.
    EXPECT_EQ(50u * 6u * 100u, handled);
}

TEST_F(MessageTest, largest_payload_fills_a_page)
{
    std::vector<uint8_t> data(qvMessage::MAX_PAYLOAD_SIZE);
    // The bytes run 0, 7, 14 and so on and repeat only after 256 of them, so a payload that is
    // shifted or cut shows up.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 7);
    ASSERT_EQ(qvMessage::RESULT_OK, PostBytes(1, data.data(), (uint32_t)data.size()));
    ASSERT_EQ(qvMessage::RESULT_OK, PostBytes(2, data.data(), (uint32_t)data.size()));
    std::vector<Received> received;
    ASSERT_EQ(2u, qvMessage::Dispatch(m_Socket, Record, &received));
    EXPECT_EQ(data, received[0].m_Data);
    EXPECT_EQ(data, received[1].m_Data);
}

TEST_F(MessageTest, oversized_payload_is_an_assertion)
{
    // The threadsafe style starts the program anew for each death test instead of carrying on in a
    // fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> data(qvMessage::MAX_PAYLOAD_SIZE + 1);
    EXPECT_DEATH(PostBytes(1, data.data(), (uint32_t)data.size()), "Assertion failed: size <= QV_MESSAGE_PAGE_SIZE");
    // A size that would wrap around if anything were added to it in 32 bits: 0xffffffff + 1 is 0.
    // It has to be stopped before the copy, since the buffer is far smaller.
    EXPECT_DEATH(PostBytes(1, data.data(), 0xffffffffu), "Assertion failed: size <= QV_MESSAGE_PAGE_SIZE");
}

TEST_F(MessageTest, missing_sockets_answer_without_effect)
{
    qvMessage::URL nowhere = MakeURL(qvHashString64("@nowhere"));
    uint32_t handled = 0;
    EXPECT_EQ(qvMessage::RESULT_SOCKET_NOT_FOUND, qvMessage::Post(0, &nowhere, 1, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(qvMessage::RESULT_SOCKET_NOT_FOUND, qvMessage::Post(0, 0, 1, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(0u, qvMessage::Dispatch(nowhere.m_Socket, CountOnly, &handled));
    // Must return 0 at once instead of waiting on a socket that does not exist; waiting would hang
    // the test.
    EXPECT_EQ(0u, qvMessage::DispatchBlocking(nowhere.m_Socket, CountOnly, &handled));
    EXPECT_FALSE(qvMessage::HasMessages(nowhere.m_Socket));
    EXPECT_FALSE(qvMessage::HasMessages(0));
    EXPECT_EQ(0u, qvMessage::Dispatch(m_Socket, CountOnly, &handled));
    EXPECT_EQ(0u, handled);
}

namespace
{
    struct SelfPost
    {
        qvMessage::URL m_Receiver;
        std::vector<uint64_t> m_Ids;
    };

    // Posts again, with 10 added, for ids below 3: 1 leads to 11 and 2 to 12, and those lead to
    // nothing further. The exchange ends after two dispatches.
    void PostToSelf(qvMessage::Message* message, void* user_ptr)
    {
        SelfPost* self = (SelfPost*)user_ptr;
        self->m_Ids.push_back(message->m_Id);
        if (message->m_Id < 3)
            qvMessage::Post(0, &self->m_Receiver, message->m_Id + 10, 0, 0, 0, 0, 0, 0);
    }
}

TEST_F(MessageTest, messages_posted_by_a_handler_wait_for_the_next_dispatch)
{
    SelfPost self = {m_Receiver, {}};
    PostBytes(1, 0, 0);
    PostBytes(2, 0, 0);
    // A dispatch handles only what was queued when it began. If new posts joined the running
    // batch, this would return 4.
    EXPECT_EQ(2u, qvMessage::Dispatch(m_Socket, PostToSelf, &self));
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), self.m_Ids);
    EXPECT_EQ(2u, qvMessage::Dispatch(m_Socket, PostToSelf, &self));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 11, 12}), self.m_Ids);
}

namespace
{
    std::vector<std::string> g_Events;

    void HandleEvent(qvMessage::Message* message, void*)
    {
        g_Events.push_back("handle " + std::to_string(message->m_Id));
    }

    void DestroyEvent(qvMessage::Message* message)
    {
        g_Events.push_back("destroy " + std::to_string(message->m_Id) + " " + std::string((const char*)message->m_Data, message->m_DataSize));
    }
}

TEST_F(MessageTest, destroy_callbacks_run_once_after_the_handler)
{
    g_Events.clear();
    qvMessage::Post(0, &m_Receiver, 1, 0, 0, 0, "a", 1, DestroyEvent);
    qvMessage::Post(0, &m_Receiver, 2, 0, 0, 0, "b", 1, 0);
    qvMessage::Post(0, &m_Receiver, 3, 0, 0, 0, "c", 1, DestroyEvent);
    EXPECT_EQ(3u, qvMessage::Dispatch(m_Socket, HandleEvent, 0));
    // Each destroy callback follows its own handler directly, before the next message is handled.
    // Message 2 was posted without a callback and so leaves no destroy entry.
    EXPECT_EQ((std::vector<std::string>{"handle 1", "destroy 1 a", "handle 2", "handle 3", "destroy 3 c"}), g_Events);

    g_Events.clear();
    qvMessage::Post(0, &m_Receiver, 4, 0, 0, 0, "d", 1, DestroyEvent);
    // Consume empties the queue without a handler, but still runs the destroy callbacks.
    EXPECT_EQ(1u, qvMessage::Consume(m_Socket));
    EXPECT_EQ((std::vector<std::string>{"destroy 4 d"}), g_Events);
}

TEST_F(MessageTest, deleting_a_socket_destroys_queued_messages_without_handling_them)
{
    g_Events.clear();
    // Two such payloads do not fit in one page, so the five messages are spread over several pages
    // and the deletion has to go through all of them.
    std::vector<uint8_t> big(3000, 'x');
    for (uint64_t id = 1; id <= 5; ++id)
        qvMessage::Post(0, &m_Receiver, id, 0, 0, 0, big.data(), (uint32_t)big.size(), DestroyEvent);
    ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::DeleteSocket(m_Socket));
    qvMessage::HSocket deleted = m_Socket;
    m_Socket = 0;

    std::string tail(3000, 'x');
    EXPECT_EQ((std::vector<std::string>{"destroy 1 " + tail, "destroy 2 " + tail, "destroy 3 " + tail,
                                        "destroy 4 " + tail, "destroy 5 " + tail}), g_Events);
    EXPECT_EQ(0u, qvMessage::Dispatch(deleted, HandleEvent, 0));
    EXPECT_EQ(5u, g_Events.size());
}

namespace
{
    struct Gate
    {
        std::atomic<bool> m_InHandler{false};
        std::atomic<bool> m_Release{false};
        std::atomic<uint32_t> m_Handled{0};
    };

    // Holds the first message until the test sets m_Release. The second message finds it set
    // already and passes straight through.
    void WaitInHandler(qvMessage::Message*, void* user_ptr)
    {
        Gate* gate = (Gate*)user_ptr;
        gate->m_InHandler = true;
        while (!gate->m_Release)
            qvTime::Sleep(1000);
        ++gate->m_Handled;
    }
}

TEST_F(MessageTest, socket_deleted_during_a_dispatch_lives_until_the_dispatch_ends)
{
    g_Events.clear();
    Gate gate;
    PostBytes(1, "a", 1);
    PostBytes(2, "b", 1);
    std::thread dispatcher([&] { qvMessage::Dispatch(m_Socket, WaitInHandler, &gate); });
    while (!gate.m_InHandler)
        qvTime::Sleep(1000);

    // Must return while the handler is still waiting: m_Release is set further down by this same
    // thread, so a deletion that waited for the dispatch would never end.
    ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::DeleteSocket(m_Socket));
    EXPECT_FALSE(qvMessage::IsSocketValid(m_Socket));
    // A refused post must not run its destroy callback; g_Events staying empty shows this below.
    EXPECT_EQ(qvMessage::RESULT_SOCKET_NOT_FOUND, qvMessage::Post(0, &m_Receiver, 3, 0, 0, 0, "c", 1, DestroyEvent));

    // A new socket of the same name is a different record.
    qvMessage::HSocket again;
    ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::NewSocket("test_socket", &again));
    gate.m_Release = true;
    dispatcher.join();
    // Both messages count, although the socket was deleted during the first: the running dispatch
    // finishes its batch.
    EXPECT_EQ(2u, gate.m_Handled.load());
    EXPECT_FALSE(qvMessage::HasMessages(again));
    EXPECT_TRUE(g_Events.empty());
    EXPECT_EQ(qvMessage::RESULT_OK, qvMessage::DeleteSocket(again));
    m_Socket = 0;
}

TEST_F(MessageTest, blocking_dispatch_waits_for_a_post)
{
    uint32_t handled = 0;
    std::atomic<bool> posted(false);
    std::thread poster([&] {
        qvTime::Sleep(50000);
        posted = true;
        PostBytes(1, 0, 0);
    });
    uint32_t count = 0;
    while (count == 0)
        count = qvMessage::DispatchBlocking(m_Socket, CountOnly, &handled);
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(1u, count);
    poster.join();
}

TEST_F(MessageTest, deleting_a_socket_wakes_its_blocked_dispatcher)
{
    std::atomic<bool> returned(false);
    uint32_t handled = 0;
    qvMessage::HSocket socket = m_Socket;
    std::thread dispatcher([&] {
        qvMessage::DispatchBlocking(socket, CountOnly, &handled);
        returned = true;
    });
    // Gives the thread time to block. Should it be late, it finds the socket gone and returns as
    // well, so the result does not depend on the length of the sleep.
    qvTime::Sleep(50000);
    ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::DeleteSocket(m_Socket));
    m_Socket = 0;
    dispatcher.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(0u, handled);
}

namespace
{
    static const uint32_t POSTERS = 4;
    static const uint32_t POSTS_PER_THREAD = 20000;
    // Lies above every id the posting threads use; the largest of those is 3 * 1000000 + 19999 =
    // 3019999.
    static const uint64_t WAKE_UP = 0xffffffffull;

    struct Stamp
    {
        uint32_t m_Thread;
        uint32_t m_Sequence;
    };

    // m_Next holds the sequence number expected next from each thread. Only the dispatcher thread
    // touches the tally until it is joined, so no atomics are needed.
    struct Tally
    {
        uint32_t m_Next[POSTERS];
        uint32_t m_Total;
        uint32_t m_Errors;
    };

    // Checks a message against what its stamp implies. Thread 2 and sequence 5 mean id 2000005, a
    // size of 8 + 5 * 100 = 508 bytes and filler bytes of 5. A lost, doubled or reordered message
    // does not match m_Next and counts as an error.
    void CheckOrder(qvMessage::Message* message, void* user_ptr)
    {
        Tally* tally = (Tally*)user_ptr;
        if (message->m_Id == WAKE_UP)
            return;
        Stamp stamp;
        memcpy(&stamp, message->m_Data, sizeof(stamp));
        bool ok = stamp.m_Thread < POSTERS && stamp.m_Sequence == tally->m_Next[stamp.m_Thread]
            && message->m_Id == stamp.m_Thread * 1000000ull + stamp.m_Sequence
            && message->m_DataSize == sizeof(stamp) + (stamp.m_Sequence % 7) * 100;
        for (uint32_t i = sizeof(stamp); ok && i < message->m_DataSize; ++i)
            ok = message->m_Data[i] == (uint8_t)stamp.m_Sequence;
        if (!ok)
        {
            ++tally->m_Errors;
            return;
        }
        ++tally->m_Next[stamp.m_Thread];
        ++tally->m_Total;
    }
}

TEST_F(MessageTest, concurrent_posters_deliver_each_message_once_in_thread_order)
{
    Tally tally = {};
    std::thread dispatcher([&] {
        while (tally.m_Total < POSTERS * POSTS_PER_THREAD && tally.m_Errors == 0)
            qvMessage::DispatchBlocking(m_Socket, CheckOrder, &tally);
    });

    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < POSTERS; ++t)
    {
        posters.emplace_back([this, t] {
            uint8_t buffer[sizeof(Stamp) + 600];
            for (uint32_t i = 0; i < POSTS_PER_THREAD; ++i)
            {
                Stamp stamp = {t, i};
                uint32_t size = sizeof(stamp) + (i % 7) * 100;
                memcpy(buffer, &stamp, sizeof(stamp));
                memset(buffer + sizeof(stamp), (uint8_t)i, size - sizeof(stamp));
                qvMessage::Post(0, &m_Receiver, t * 1000000ull + i, 0, 0, 0, buffer, size, 0);
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    // Unblocks the dispatcher should it have stopped on an error.
    PostBytes(WAKE_UP, 0, 0);
    dispatcher.join();

    EXPECT_EQ(0u, tally.m_Errors);
    EXPECT_EQ(POSTERS * POSTS_PER_THREAD, tally.m_Total);
    for (uint32_t t = 0; t < POSTERS; ++t)
        EXPECT_EQ(POSTS_PER_THREAD, tally.m_Next[t]);
}

namespace
{
    // Atomic because destroy callbacks can run in the dispatching thread as well as in the one
    // that deletes the socket.
    std::atomic<uint32_t> g_RaceDestroyed(0);
    std::atomic<uint32_t> g_RaceHandled(0);

    void CountRaceHandled(qvMessage::Message*, void*)
    {
        ++g_RaceHandled;
    }

    void CountRaceDestroyed(qvMessage::Message*)
    {
        ++g_RaceDestroyed;
    }
}

// Posters keep posting while the socket is deleted and made again under them, and dispatched
// meanwhile: every accepted post ends in exactly one destroy callback, handled or not, and a
// refused one in none.
TEST_F(MessageTest, posts_racing_socket_deletion_end_once_each)
{
    const uint32_t posters = 3;
    const uint32_t posts_per_thread = 20000;
    g_RaceDestroyed = 0;
    g_RaceHandled = 0;
    std::atomic<uint32_t> accepted(0);
    std::atomic<uint32_t> posting(posters);

    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < posters; ++t)
    {
        threads.emplace_back([&, t] {
            uint8_t payload[300];
            memset(payload, (int)t, sizeof(payload));
            for (uint32_t i = 0; i < posts_per_thread; ++i)
            {
                // Sizes vary between 0 and 299: they begin 0, 37, 74, and i = 9 gives 333 % 300 =
                // 33.
                uint32_t size = (i * 37) % sizeof(payload);
                // A post that falls between the deletion and the new socket is refused and not
                // counted.
                if (qvMessage::Post(0, &m_Receiver, i, t, 0, 0, payload, size, CountRaceDestroyed) == qvMessage::RESULT_OK)
                    ++accepted;
            }
            --posting;
        });
    }
    threads.emplace_back([&] {
        while (posting != 0)
            qvMessage::Dispatch(m_Socket, CountRaceHandled, 0);
    });

    // The owner's thread: deletes the socket and makes it again, under the same name.
    uint32_t rounds = 0;
    bool remade = true;
    while (posting != 0 && remade)
    {
        qvMessage::HSocket again = 0;
        // The new socket must have the old handle, since the other threads go on using m_Socket
        // and m_Receiver unchanged. A failure only ends the loop; the ASSERT waits until all
        // threads are joined, as destroying a joinable std::thread would end the program.
        remade = qvMessage::DeleteSocket(m_Socket) == qvMessage::RESULT_OK
            && qvMessage::NewSocket("test_socket", &again) == qvMessage::RESULT_OK && again == m_Socket;
        ++rounds;
        qvTime::Sleep(0);
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(remade);
    // Messages still queued get their destroy callback here, so only after this can the accepted
    // and destroyed counts be equal.
    ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::DeleteSocket(m_Socket));
    m_Socket = 0;

    EXPECT_GT(rounds, 0u);
    EXPECT_GT(accepted.load(), 0u);
    EXPECT_EQ(accepted.load(), g_RaceDestroyed.load());
    EXPECT_LE(g_RaceHandled.load(), g_RaceDestroyed.load());
}

TEST(MessageURL, parse_url_by_case)
{
    // Among the expected parts, null means missing and an empty string means present but empty:
    // "main:" has no fragment, "main:#" an empty one.
    struct Case
    {
        const char* m_Text;
        qvMessage::Result m_Result;
        const char* m_Socket;
        const char* m_Path;
        const char* m_Fragment;
    };
    // A socket name of 63 characters is accepted, one of 64 is malformed. The strings are named
    // variables because the cases keep pointers into them.
    std::string socket63 = std::string(63, 's') + ":/go";
    std::string socket64 = std::string(64, 's') + ":/go";
    std::string name63(63, 's');
    const char* const NONE = 0;
    const Case cases[] = {
        {"main:/go#script", qvMessage::RESULT_OK, "main", "/go", "script"},
        {"/go#script", qvMessage::RESULT_OK, NONE, "/go", "script"},
        {"main:/go", qvMessage::RESULT_OK, "main", "/go", NONE},
        {"#script", qvMessage::RESULT_OK, NONE, "", "script"},
        {":", qvMessage::RESULT_OK, "", "", NONE},
        {"main:", qvMessage::RESULT_OK, "main", "", NONE},
        {"main:#", qvMessage::RESULT_OK, "main", "", ""},
        {"", qvMessage::RESULT_OK, NONE, "", NONE},
        {"go", qvMessage::RESULT_OK, NONE, "go", NONE},
        {socket63.c_str(), qvMessage::RESULT_OK, name63.c_str(), "/go", NONE},
        {socket64.c_str(), qvMessage::RESULT_MALFORMED_URL, NONE, NONE, NONE},
        {"a:b:c", qvMessage::RESULT_MALFORMED_URL, NONE, NONE, NONE},
        {"a#b#c", qvMessage::RESULT_MALFORMED_URL, NONE, NONE, NONE},
        {"a#b:c", qvMessage::RESULT_MALFORMED_URL, NONE, NONE, NONE},
        {"::", qvMessage::RESULT_MALFORMED_URL, NONE, NONE, NONE},
    };

    // Parts come as pointer and size without a terminator of their own, as they lie inside a
    // longer text. Null turns into "<null>", so a missing part does not compare equal to an empty
    // one.
    auto view = [](const char* text, uint32_t size) { return text ? std::string(text, size) : std::string("<null>"); };
    auto expected = [](const char* text) { return text ? std::string(text) : std::string("<null>"); };
    for (const Case& c : cases)
    {
        qvMessage::StringURL url;
        EXPECT_EQ(c.m_Result, qvMessage::ParseURL(c.m_Text, &url)) << c.m_Text;
        if (c.m_Result != qvMessage::RESULT_OK)
            continue;
        EXPECT_EQ(expected(c.m_Socket), view(url.m_Socket, url.m_SocketSize)) << c.m_Text;
        EXPECT_EQ(expected(c.m_Path), view(url.m_Path, url.m_PathSize)) << c.m_Text;
        EXPECT_EQ(expected(c.m_Fragment), view(url.m_Fragment, url.m_FragmentSize)) << c.m_Text;
        // Views point into the caller's text.
        EXPECT_TRUE(url.m_Path >= c.m_Text && url.m_Path <= c.m_Text + strlen(c.m_Text)) << c.m_Text;
    }

    qvMessage::StringURL url;
    // A null text is accepted like an empty one but leaves the path null too, whereas for "" the
    // path is an empty view into the text.
    EXPECT_EQ(qvMessage::RESULT_OK, qvMessage::ParseURL(0, &url));
    EXPECT_EQ(nullptr, url.m_Socket);
    EXPECT_EQ(nullptr, url.m_Path);
    EXPECT_EQ(nullptr, url.m_Fragment);
    EXPECT_EQ(0u, url.m_SocketSize + url.m_PathSize + url.m_FragmentSize);
}

TEST(MessageURL, reset_url_zeroes_every_word)
{
    qvMessage::URL url;
    // Every bit is set first, so that a word left out by ResetURL would show. The four words
    // combined below give 0 only if each of them is 0.
    memset(&url, 0xff, sizeof(url));
    qvMessage::ResetURL(&url);
    EXPECT_EQ(0u, url.m_Socket | url.m_Reserved | url.m_Path | url.m_Fragment);
    EXPECT_EQ(32u, sizeof(url));
}
