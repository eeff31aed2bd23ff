/*
 * Checks the library's threading, timing and memory primitives and its process-wide settings
 * against the running system. Workers get a pointer to a variable on the test's stack, and Join
 * both keeps it alive long enough and orders the worker's writes before the test's final reads.
 * The condition variable tests also let two threads work on one Handoff while both run, with its
 * mutex guarding the counters.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <qvlib/condition_variable.h>
#include <qvlib/lib.h>
#include <qvlib/memory.h>
#include <qvlib/mutex.h>
#include <qvlib/sys.h>
#include <qvlib/thread.h>
#include <qvlib/time.h>

namespace
{
    struct NameProbe
    {
        // Linux returns at most 16 bytes, fifteen characters and the terminator, so a name that
        // comes back short was not cut by this buffer.
        char m_Name[32];
    };

    void ReadOwnName(void* arg)
    {
        NameProbe* probe = (NameProbe*)arg;
        pthread_getname_np(pthread_self(), probe->m_Name, sizeof(probe->m_Name));
    }
}

TEST(qvThread, names_hold_fifteen_bytes_and_long_names_are_cut)
{
    NameProbe probe;
    // The worker reads its name at once, so this holds only if the name is in place before the
    // worker function is entered.
    qvThread::Thread thread = qvThread::New(ReadOwnName, 0x10000, &probe, "engine_main");
    qvThread::Join(thread);
    EXPECT_STREQ("engine_main", probe.m_Name);

    thread = qvThread::New(ReadOwnName, 0x10000, &probe, "a_thread_name_longer_than_linux_allows");
    qvThread::Join(thread);
    EXPECT_STREQ("a_thread_name_l", probe.m_Name);
}

namespace
{
    void ReadStackSize(void* arg)
    {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        *(size_t*)arg = size;
    }
}

TEST(qvThread, stack_size_is_applied)
{
    size_t size = 0;
    qvThread::Thread thread = qvThread::New(ReadStackSize, 0x80000, &size, "stack");
    qvThread::Join(thread);
    // The system may round the requested 512 KiB up, so the lower bound is no equality. The upper
    // bound of 1 MiB catches a request that is ignored in favour of the usual, larger Linux
    // default.
    EXPECT_GE(size, 0x80000u);
    EXPECT_LT(size, 0x100000u);
}

namespace
{
    void StoreTls(void* arg)
    {
        qvThread::TlsKey key = *(qvThread::TlsKey*)arg;
        EXPECT_EQ(nullptr, qvThread::GetTlsValue(key));
        int local = 0;
        qvThread::SetTlsValue(key, &local);
        EXPECT_EQ(&local, qvThread::GetTlsValue(key));
    }
}

TEST(qvThread, tls_values_are_per_thread)
{
    qvThread::TlsKey key = qvThread::AllocTls();
    int mine = 0;
    // Set before the worker starts, so the null that the worker reads first shows that a new
    // thread does not inherit the value.
    qvThread::SetTlsValue(key, &mine);
    qvThread::Thread thread = qvThread::New(StoreTls, 0x10000, &key, "tls");
    qvThread::Join(thread);
    EXPECT_EQ(&mine, qvThread::GetTlsValue(key));
    qvThread::FreeTls(key);
}

TEST(qvThread, function_address_of_loaded_module)
{
    EXPECT_NE(nullptr, qvThread::GetFunctionAddress(0, "pthread_create"));
    EXPECT_EQ(nullptr, qvThread::GetFunctionAddress(0, "no_such_function_anywhere"));
    EXPECT_EQ(nullptr, qvThread::GetFunctionAddress("libnot_loaded_here.so", "f"));
}

namespace
{
    struct TryLockProbe
    {
        qvMutex::HMutex m_Mutex;
        bool            m_Taken;
    };

    // The mutex is recursive, so only a thread other than the owner can find it taken. A
    // successful attempt is undone before the thread ends, which leaves the mutex free for Delete.
    void TryFromOtherThread(void* arg)
    {
        TryLockProbe* probe = (TryLockProbe*)arg;
        probe->m_Taken = qvMutex::TryLock(probe->m_Mutex);
        if (probe->m_Taken)
            qvMutex::Unlock(probe->m_Mutex);
    }
}

TEST(qvMutex, recursive_lock_and_try_lock)
{
    qvMutex::HMutex mutex = qvMutex::New();
    qvMutex::Lock(mutex);
    qvMutex::Lock(mutex);
    EXPECT_TRUE(qvMutex::TryLock(mutex)); // the owner may take it again

    // m_Taken starts as the opposite of the expected result, so false can only have been written
    // by the worker.
    TryLockProbe probe = {mutex, true};
    qvThread::Join(qvThread::New(TryFromOtherThread, 0x10000, &probe, "trylock"));
    EXPECT_FALSE(probe.m_Taken);

    qvMutex::Unlock(mutex);
    qvMutex::Unlock(mutex);
    qvMutex::Unlock(mutex);

    // Locked three times, unlocked three times: free for others again.
    qvThread::Join(qvThread::New(TryFromOtherThread, 0x10000, &probe, "trylock"));
    EXPECT_TRUE(probe.m_Taken);
    qvMutex::Delete(mutex);
}

namespace
{
    // One condition serves both directions: the producer waits on it for m_Consumed and the
    // consumer for m_Produced, each checking its own counter under m_Mutex.
    struct Handoff
    {
        qvMutex::HMutex                         m_Mutex;
        qvConditionVariable::HConditionVariable m_Condition;
        int                                     m_Produced;
        int                                     m_Consumed;
    };

    void Consumer(void* arg)
    {
        Handoff* h = (Handoff*)arg;
        qvMutex::Lock(h->m_Mutex);
        for (int expected = 1; expected <= 100; ++expected)
        {
            // The counter, not the signal, carries the news. If the producer stores 1 and signals
            // before this thread gets the lock, 1 < 1 is false and no wait happens; a spurious
            // wake-up just repeats the check.
            while (h->m_Produced < expected)
                qvConditionVariable::Wait(h->m_Condition, h->m_Mutex);
            h->m_Consumed = expected;
            qvConditionVariable::Broadcast(h->m_Condition);
        }
        qvMutex::Unlock(h->m_Mutex);
    }
}

TEST(qvConditionVariable, ping_pong_hands_over_every_value)
{
    Handoff h = {qvMutex::New(), qvConditionVariable::New(), 0, 0};
    qvThread::Thread consumer = qvThread::New(Consumer, 0x10000, &h, "consumer");
    qvMutex::Lock(h.m_Mutex);
    for (int value = 1; value <= 100; ++value)
    {
        h.m_Produced = value;
        qvConditionVariable::Signal(h.m_Condition);
        while (h.m_Consumed < value)
            qvConditionVariable::Wait(h.m_Condition, h.m_Mutex);
    }
    qvMutex::Unlock(h.m_Mutex);
    qvThread::Join(consumer);
    EXPECT_EQ(100, h.m_Consumed);
    // Only after Join is the consumer sure to have left its last Broadcast and Unlock, so neither
    // object may be deleted earlier.
    qvConditionVariable::Delete(h.m_Condition);
    qvMutex::Delete(h.m_Mutex);
}

TEST(qvConditionVariable, a_timed_wait_ends_unsignalled_after_its_time_and_wakes_at_a_signal)
{
    Handoff h = {qvMutex::New(), qvConditionVariable::New(), 0, 0};
    qvMutex::Lock(h.m_Mutex);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // No one signals: the wait ends after its time (or earlier, spuriously, as any wait may).
    bool signalled = true;
    // An early wake-up reports true and leads to another attempt, while a time-out ends the loop.
    // The clock started before the first attempt, so the one that times out accounts for the 2000
    // µs by itself.
    for (int i = 0; i < 10 && signalled; ++i)
        signalled = qvConditionVariable::TimedWait(h.m_Condition, h.m_Mutex, 2000);
    clock_gettime(CLOCK_MONOTONIC, &end);
    EXPECT_FALSE(signalled);
    // The nanosecond difference may be negative and still adds up: from 1 s 999,000,000 ns to 2 s
    // 1,500,000 ns gives 1,000,000 - 997,500 = 2,500 µs.
    int64_t elapsed_us = (end.tv_sec - start.tv_sec) * 1000000 + (end.tv_nsec - start.tv_nsec) / 1000;
    EXPECT_GE(elapsed_us, 2000);

    // A consumer that waits with a time-out as long as a test run still sees every value.
    qvThread::Thread consumer = qvThread::New(
        [](void* arg) {
            Handoff* handoff = (Handoff*)arg;
            qvMutex::Lock(handoff->m_Mutex);
            while (handoff->m_Produced < 1)
                qvConditionVariable::TimedWait(handoff->m_Condition, handoff->m_Mutex, 60ull * 1000000);
            handoff->m_Consumed = handoff->m_Produced;
            qvConditionVariable::Broadcast(handoff->m_Condition);
            qvMutex::Unlock(handoff->m_Mutex);
        },
        0x10000, &h, "consumer");
    h.m_Produced = 1;
    qvConditionVariable::Broadcast(h.m_Condition);
    // Waiting releases the mutex held since before the consumer was started, which the consumer
    // needs to reach m_Produced.
    while (h.m_Consumed < 1)
        qvConditionVariable::Wait(h.m_Condition, h.m_Mutex);
    qvMutex::Unlock(h.m_Mutex);
    qvThread::Join(consumer);
    EXPECT_EQ(1, h.m_Consumed);
    qvConditionVariable::Delete(h.m_Condition);
    qvMutex::Delete(h.m_Mutex);
}

TEST(qvTime, wall_clock_is_unix_microseconds_and_monotonic_in_a_run)
{
    uint64_t first = qvTime::GetTime();
    uint64_t second = qvTime::GetTime();
    EXPECT_LE(first, second);
    time_t now = time(0);
    // A second may begin between the two clock reads, hence the slack of one either way: 1699.9 s
    // is cut to 1699, and a following time of 1700 still passes.
    EXPECT_LE((uint64_t)(now - 1), second / 1000000u);
    EXPECT_GE((uint64_t)(now + 1), second / 1000000u);
}

TEST(qvTime, sleep_rounds_to_whole_milliseconds)
{
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    qvTime::Sleep(1500);
    clock_gettime(CLOCK_MONOTONIC, &end);
    int64_t elapsed_us = (end.tv_sec - start.tv_sec) * 1000000 + (end.tv_nsec - start.tv_nsec) / 1000;
    EXPECT_GE(elapsed_us, 1000); // 1500 µs sleeps one whole millisecond
}

TEST(qvMemory, aligned_malloc_accepts_powers_of_two_from_two)
{
    struct Case { uint32_t m_Alignment; qvMemory::Result m_Result; };
    const Case cases[] = {
        {0, qvMemory::RESULT_INVAL}, {1, qvMemory::RESULT_INVAL}, {3, qvMemory::RESULT_INVAL},
        {6, qvMemory::RESULT_INVAL}, {12, qvMemory::RESULT_INVAL},
        {2, qvMemory::RESULT_OK}, {4, qvMemory::RESULT_OK}, {8, qvMemory::RESULT_OK},
        {16, qvMemory::RESULT_OK}, {4096, qvMemory::RESULT_OK},
    };
    for (const Case& c : cases)
    {
        // 1 is neither null nor a multiple of an accepted alignment, so a success that leaves p
        // unwritten fails the modulo check: 1 % 2 is 1.
        void* p = (void*)1;
        qvMemory::Result r = qvMemory::AlignedMalloc(&p, c.m_Alignment, 100);
        EXPECT_EQ(c.m_Result, r) << c.m_Alignment;
        if (r == qvMemory::RESULT_OK)
        {
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0u, (uintptr_t)p % c.m_Alignment) << c.m_Alignment;
            memset(p, 0xab, 100);
            qvMemory::AlignedFree(p);
        }
    }
    qvMemory::AlignedFree(0);
}

TEST(qvLib, feature_mask_and_debug_flag)
{
    EXPECT_TRUE(qvLib::FeaturesSupported(0x10));
    EXPECT_TRUE(qvLib::FeaturesSupported(0));
    EXPECT_TRUE(qvLib::FeaturesSupported(12));
    EXPECT_FALSE(qvLib::FeaturesSupported(0x20));

    EXPECT_TRUE(qvLib::IsDebugMode()); // on until the application switches it off
    qvLib::SetDebugMode(false);
    EXPECT_FALSE(qvLib::IsDebugMode());
    // The flag belongs to the whole process, so it is put back for tests that run later.
    qvLib::SetDebugMode(true);
}

TEST(qvSysDeathTest, engine_info_texts_must_fit)
{
    qvSys::EngineInfoParam param = {"x86_64-linux", "123456789012345", "0123456789abcdef0123456789abcdef01234567", true};
    qvSys::SetEngineInfo(param);
    EXPECT_STREQ("123456789012345", qvSys::GetEngineInfo().m_Version);
    EXPECT_STREQ("x86_64-linux", qvSys::GetEngineInfo().m_Platform);
    EXPECT_TRUE(qvSys::GetEngineInfo().m_IsDebug);

    param.m_Version = "1234567890123456";
    // The fifteen characters above fit with their terminator and sixteen do not. EXPECT_DEATH runs
    // the call in a child process, so the abort leaves this process and its engine info as they
    // were.
    EXPECT_DEATH(qvSys::SetEngineInfo(param), "copied < sizeof\\(g_EngineInfo.m_Version\\)");
}
