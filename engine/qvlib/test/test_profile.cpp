/*
 * Drives the qvProfile profiler with a hand-moved clock, so elapsed times, counts and frame times
 * can be compared with exact numbers. A test records scopes, samples and counters, then closes the
 * frame with Begin, reads the returned profile through the Iterate functions and gives it back
 * with Release. The profiler is one global shared by all tests, and its scopes and maximum frame
 * time outlive Finalize, so some tests first age out old state or work in a child process. Debug
 * mode has to be on before Initialize, or the profiler stays down.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/lib.h>
#include <qvlib/profile.h>
#include <qvtest/log_capture.h>

namespace
{
    // Initialize calls within one process must agree on this number, since changing it ends the
    // process. The sample maximum may change, and one test lowers it to 8.
    const uint32_t MAX_SCOPES = 64;
    const uint32_t MAX_SAMPLES = 4096;
    const uint32_t MAX_COUNTERS = 16;

    // Each thread runs its own clock, so the times of concurrent samples are exact.
    thread_local uint64_t t_Now = 1000;
    // Time stands still unless a test adds to t_Now, so code between two additions costs nothing.
    // The profiler counts 1000000 ticks per second: 1000 ticks are one millisecond.
    uint64_t TestClock()
    {
        return t_Now;
    }

    // Holds copies of the numbers, so they stay usable after the profile has been released.
    struct ScopeTotals
    {
        uint32_t m_Elapsed;
        uint32_t m_Count;
    };

    // Keys the totals by scope name. Looking up a scope that is not there with [] yields zeros, so
    // a missing scope shows up as a failed comparison and not as a crash.
    std::map<std::string, ScopeTotals> ScopeDataOf(qvProfile::HProfile profile)
    {
        std::map<std::string, ScopeTotals> totals;
        // The callback captures nothing; the map reaches it through the context pointer, which
        // must be cast back to exactly this type.
        qvProfile::IterateScopeData(profile, &totals, false, [](void* context, const qvProfile::ScopeData* data) {
            (*(std::map<std::string, ScopeTotals>*)context)[data->m_Scope->m_Name] = { data->m_Elapsed, data->m_Count };
        });
        return totals;
    }

    // The vector holds pointers to the profile's own samples, not copies, so read them before the
    // profile is released.
    std::vector<const qvProfile::Sample*> SamplesOf(qvProfile::HProfile profile, bool sort = false)
    {
        std::vector<const qvProfile::Sample*> samples;
        qvProfile::IterateSamples(profile, &samples, sort, [](void* context, const qvProfile::Sample* sample) {
            ((std::vector<const qvProfile::Sample*>*)context)->push_back(sample);
        });
        return samples;
    }

    // As with the scope totals, [] on an absent counter reads as 0, so a test cannot tell an
    // absent counter from one that is zero.
    std::map<std::string, uint32_t> CountersOf(qvProfile::HProfile profile)
    {
        std::map<std::string, uint32_t> values;
        qvProfile::IterateCounterData(profile, &values, [](void* context, const qvProfile::CounterData* data) {
            (*(std::map<std::string, uint32_t>*)context)[data->m_Counter->m_Name] = data->m_Value;
        });
        return values;
    }

    // Closes the frame recorded so far, hands it to check, and gives it back.
    template <typename CHECK>
    void CloseFrame(CHECK check)
    {
        qvProfile::HProfile profile = qvProfile::Begin();
        // A failing ASSERT inside check returns from check alone, so the Release below still runs
        // and later frames do not run short of profiles.
        check(profile);
        qvProfile::Release(profile);
    }

    // Each level adds 10 ticks before the nested call and 5 after it. Recurse(2) therefore makes
    // three samples of 15, 30 and 45 ticks, the outermost containing the other two.
    void Recurse(int depth)
    {
        QV_PROFILE_SCOPE("Recursion", "Recurse");
        t_Now += 10;
        if (depth > 0)
            Recurse(depth - 1);
        t_Now += 5;
    }

    // Makes one sample of exactly the given length. Timed(0) still makes a sample, which is enough
    // to give a frame a time of zero.
    void Timed(uint64_t ticks)
    {
        QV_PROFILE_SCOPE("Timed", "Work");
        t_Now += ticks;
    }

    // Kept apart from Timed because this call site must be reached for the first time while the
    // profiler is down. Calling it from another test could spoil that condition.
    void EarlySite()
    {
        QV_PROFILE_SCOPE("Early", "Site");
        t_Now += 1;
    }

    class ProfileTest : public ::testing::Test
    {
    protected:
        // The clock is set before Initialize so that the first frame already starts on test time,
        // at tick 1000.
        void SetUp() override
        {
            qvLib::SetDebugMode(true);
            qvProfile::SetClock(TestClock);
            t_Now = 1000;
            m_Log.Clear();
            qvProfile::Initialize(MAX_SCOPES, MAX_SAMPLES, MAX_COUNTERS);
            ASSERT_TRUE(qvProfile::IsInitialized());
            // This thread becomes profiler thread 0, whose samples give the frame time.
            Timed(0);
            // Drops the sample just made, so each test starts with an empty frame.
            CloseFrame([](qvProfile::HProfile) {});
        }

        void TearDown() override
        {
            // The profiler goes down before its clock is taken away.
            qvProfile::Finalize();
            qvProfile::SetClock(nullptr);
        }

        qvTest::LogCapture m_Log;
    };
}

// Does without the fixture, whose SetUp would bring the profiler up before the call site in
// EarlySite is first reached.
TEST(ProfileOff, without_debug_mode_nothing_is_recorded)
{
    qvLib::SetDebugMode(false);
    qvProfile::Initialize(MAX_SCOPES, MAX_SAMPLES, MAX_COUNTERS);
    EXPECT_FALSE(qvProfile::IsInitialized());
    qvProfile::HProfile first = qvProfile::Begin();
    EarlySite();
    QV_PROFILE_COUNTER("Off", 3);
    qvProfile::HProfile second = qvProfile::Begin();
    // While the profiler is down Begin keeps returning the same handle, released or not. With it
    // running, two unreleased handles differ.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(SamplesOf(second).empty());
    EXPECT_TRUE(ScopeDataOf(second).empty());
    qvProfile::Release(second);
    EXPECT_EQ(first, qvProfile::Begin());
    EXPECT_STREQ("PROFILER NOT INITIALIZED", qvProfile::Internalize("name", 4, 1));
    EXPECT_EQ(qvProfile::INVALID_INDEX, qvProfile::RegisterCounter("Off"));

    // The call site above was reached before the profiler came up: it stays unprofiled.
    qvLib::SetDebugMode(true);
    qvProfile::SetClock(TestClock);
    qvProfile::Initialize(MAX_SCOPES, MAX_SAMPLES, MAX_COUNTERS);
    ASSERT_TRUE(qvProfile::IsInitialized());
    EarlySite();
    Timed(5);
    CloseFrame([](qvProfile::HProfile profile) {
        std::vector<const qvProfile::Sample*> samples = SamplesOf(profile);
        // EarlySite ran as well, so a count of 1 shows that its site added nothing.
        ASSERT_EQ(1u, samples.size());
        EXPECT_STREQ("Timed", samples[0]->m_Scope->m_Name);
        EXPECT_EQ(0u, ScopeDataOf(profile).count("Early"));
    });
    qvProfile::Finalize();
    qvProfile::SetClock(nullptr);
}

TEST_F(ProfileTest, recursive_scope_counts_once)
{
    Recurse(2);
    CloseFrame([](qvProfile::HProfile profile) {
        EXPECT_EQ(3u, SamplesOf(profile).size());
        ScopeTotals totals = ScopeDataOf(profile)["Recursion"];
        // Only the outermost call adds to the scope: 45 ticks and one count, where summing the
        // three samples would give 15 + 30 + 45 = 90.
        EXPECT_EQ(45u, totals.m_Elapsed);
        EXPECT_EQ(1u, totals.m_Count);
    });

    // Calls one after another each count.
    Recurse(0);
    Recurse(0);
    CloseFrame([](qvProfile::HProfile profile) {
        ScopeTotals totals = ScopeDataOf(profile)["Recursion"];
        EXPECT_EQ(30u, totals.m_Elapsed);
        EXPECT_EQ(2u, totals.m_Count);
        // Frame time is in milliseconds: 15 + 15 = 30 ticks at 1000 per millisecond is 0.030.
        EXPECT_FLOAT_EQ(0.030f, qvProfile::GetFrameTime());
    });
}

TEST_F(ProfileTest, samples_record_their_times_since_the_frame_began)
{
    t_Now = 50000;
    // Begin takes the new frame's start from the clock, here 50000. The sample made at 50040 then
    // has m_Start 40.
    CloseFrame([](qvProfile::HProfile) {});
    t_Now += 40;
    EXPECT_EQ(40u, qvProfile::GetTicksSinceBegin());
    EXPECT_EQ(50040u, qvProfile::GetNow());
    EXPECT_EQ(1000000u, qvProfile::GetTicksPerSecond());
    Timed(7);
    CloseFrame([](qvProfile::HProfile profile) {
        std::vector<const qvProfile::Sample*> samples = SamplesOf(profile);
        ASSERT_EQ(1u, samples.size());
        EXPECT_EQ(40u, samples[0]->m_Start);
        EXPECT_EQ(7u, samples[0]->m_Elapsed);
        EXPECT_STREQ("Work", samples[0]->m_Name);
        // The hash covers the four letters without the terminating zero.
        EXPECT_EQ(qvHashBufferNoReverse32("Work", 4), samples[0]->m_NameHash);
        EXPECT_EQ(0u, samples[0]->m_ThreadId);
    });
}

TEST_F(ProfileTest, threads_are_numbered_and_their_times_summed)
{
    // A const int with a constant value can be read inside the lambdas without being captured.
    const int per_thread = 1000;
    auto worker = [](uint64_t ticks) {
        // t_Now is thread local, so it has to be set inside the worker; setting it in the test
        // body would not reach this thread.
        t_Now = 5000;
        for (int i = 0; i < per_thread; ++i)
        {
            QV_PROFILE_SCOPE("Worker", "Item");
            QV_PROFILE_COUNTER("WorkerItems", 1);
            t_Now += ticks;
        }
    };
    std::thread a(worker, 3);
    std::thread b(worker, 4);
    a.join();
    b.join();

    CloseFrame([](qvProfile::HProfile profile) {
        ScopeTotals totals = ScopeDataOf(profile)["Worker"];
        // Both threads add to the same scope and counter at once, so a lost update would leave
        // less than 3000 + 4000 = 7000 ticks or fewer than 2000 counts. The 2000 samples stay
        // below MAX_SAMPLES, so none are dropped.
        EXPECT_EQ((uint32_t)(per_thread * 3 + per_thread * 4), totals.m_Elapsed);
        EXPECT_EQ((uint32_t)(2 * per_thread), totals.m_Count);
        EXPECT_EQ((uint32_t)(2 * per_thread), CountersOf(profile)["WorkerItems"]);

        std::set<uint16_t> threads;
        for (const qvProfile::Sample* sample : SamplesOf(profile))
            threads.insert(sample->m_ThreadId);
        EXPECT_EQ(2u, threads.size());
        // Number 0 went to the test thread in SetUp, so the workers must get two others.
        EXPECT_EQ(0u, threads.count(0));
    });
}

TEST_F(ProfileTest, running_out_of_samples_sets_the_flag_until_the_next_frame)
{
    qvProfile::Finalize();
    qvProfile::Initialize(MAX_SCOPES, 8, MAX_COUNTERS);
    for (int i = 0; i < 8; ++i)
        Timed(1);
    // Using the last of the 8 samples does not set the flag; asking for a ninth does.
    EXPECT_FALSE(qvProfile::IsOutOfSamples());
    Timed(100);
    EXPECT_TRUE(qvProfile::IsOutOfSamples());
    CloseFrame([](qvProfile::HProfile profile) {
        EXPECT_EQ(8u, SamplesOf(profile).size());
        // The ninth went to the scratch sample and counts nowhere.
        EXPECT_EQ(8u, ScopeDataOf(profile)["Timed"].m_Elapsed);
    });
    EXPECT_FALSE(qvProfile::IsOutOfSamples());
    // The closed frame made room again, so a direct request must succeed.
    qvProfile::Sample* scratch = qvProfile::AllocateSample();
    EXPECT_NE(nullptr, scratch);
}

TEST_F(ProfileTest, only_samples_over_two_seconds_warn)
{
    Timed(2000000);
    // Exactly 2000000 ticks are two seconds, and the limit itself does not warn.
    EXPECT_EQ(0u, m_Log.Count("took"));
    Timed(2500000);
    // The warning is logged when the scope ends, before the frame is closed.
    EXPECT_EQ(1u, m_Log.Count("WARNING:QVLIB: Profiler Timed.Work took 2.500 seconds"));
    CloseFrame([](qvProfile::HProfile) {});
}

TEST_F(ProfileTest, begin_waits_while_readers_hold_every_other_profile)
{
    qvProfile::HProfile first = qvProfile::Begin();
    qvProfile::HProfile second = qvProfile::Begin();
    EXPECT_NE(first, second);

    // Atomic because the frame thread writes it while this thread reads it.
    std::atomic<qvProfile::HProfile> third(nullptr);
    std::thread frame([&third]() { third = qvProfile::Begin(); });

    // The deadline turns a missing message into a failed check below instead of an endless loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_Log.Count("ERROR:QVLIB: Waiting for a free profile...") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1u, m_Log.Count("Waiting for a free profile..."));
    EXPECT_EQ(nullptr, third.load());

    // Must come before the join: the frame thread is stuck in Begin until a profile is free. Begin
    // needs that profile for the next frame and returns the one just closed, so third equals
    // neither first nor second.
    qvProfile::Release(first);
    frame.join();
    EXPECT_NE(nullptr, third.load());
    EXPECT_NE(first, third.load());
    EXPECT_NE(second, third.load());
    qvProfile::Release(second);
    qvProfile::Release(third);
    // Giving a profile back twice does not put it on the free list twice.
    qvProfile::Release(third);
    // Recording must still go on normally after the double release.
    CloseFrame([](qvProfile::HProfile) {});
}

TEST_F(ProfileTest, maximum_frame_time_falls_back_after_60_frames)
{
    // The maximum outlives Finalize: let any earlier one age out first.
    for (int frame = 0; frame < 62; ++frame)
    {
        Timed(0);
        CloseFrame([](qvProfile::HProfile) {});
    }
    // Confirms that the older maximum is gone, as one above 20 ms would hide the frame below.
    ASSERT_EQ(0.0f, qvProfile::GetMaxFrameTime());

    Timed(20000);
    CloseFrame([](qvProfile::HProfile) {});
    EXPECT_FLOAT_EQ(20.0f, qvProfile::GetFrameTime());
    EXPECT_FLOAT_EQ(20.0f, qvProfile::GetMaxFrameTime());
    for (int frame = 1; frame <= 61; ++frame)
    {
        Timed(5000);
        CloseFrame([](qvProfile::HProfile) {});
        EXPECT_FLOAT_EQ(5.0f, qvProfile::GetFrameTime());
        // The 20 ms frame holds the maximum for 60 further frames. At frame 61 it drops to 5, the
        // longest of the frames since.
        EXPECT_FLOAT_EQ(frame <= 60 ? 20.0f : 5.0f, qvProfile::GetMaxFrameTime()) << frame;
    }
    // A longer frame raises the maximum at once.
    Timed(9000);
    CloseFrame([](qvProfile::HProfile) {});
    EXPECT_FLOAT_EQ(9.0f, qvProfile::GetMaxFrameTime());
    // A frame without a sample of thread 0 changes neither.
    std::thread other([]() { Timed(50000); });
    // Joining first makes sure the other thread's sample belongs to the frame closed next.
    other.join();
    CloseFrame([](qvProfile::HProfile) {});
    EXPECT_FLOAT_EQ(9.0f, qvProfile::GetFrameTime());
    EXPECT_FLOAT_EQ(9.0f, qvProfile::GetMaxFrameTime());
}

TEST_F(ProfileTest, counters_add_per_frame_and_pause_drops_everything)
{
    for (int i = 0; i < 3; ++i)
        QV_PROFILE_COUNTER("Draws", 2);
    qvProfile::AddCounter("Draws", 4);
    qvProfile::AddCounter("Bytes", -1);
    uint32_t index = qvProfile::RegisterCounter("Bytes");
    // AddCounter already created the counter by name; registering it again returns the same index,
    // so named and indexed additions meet in one value.
    EXPECT_EQ(index, qvProfile::RegisterCounter("Bytes"));
    qvProfile::AddCounterByIndex(index, 2);
    // An invalid index is ignored. RegisterCounter returns it while the profiler is down, so
    // callers can pass it on unchecked.
    qvProfile::AddCounterByIndex(qvProfile::INVALID_INDEX, 2);
    CloseFrame([](qvProfile::HProfile profile) {
        std::map<std::string, uint32_t> counters = CountersOf(profile);
        // Three times 2 through the macro plus 4 by name make 10.
        EXPECT_EQ(10u, counters["Draws"]);
        // Amounts wrap at 32 bits.
        EXPECT_EQ(1u, counters["Bytes"]);
    });

    // What is recorded between the two Pause calls is lost, not put off: samples, named counters
    // and indexed counters alike.
    qvProfile::Pause(true);
    Timed(10);
    qvProfile::AddCounter("Draws", 1);
    qvProfile::AddCounterByIndex(index, 1);
    qvProfile::Pause(false);
    CloseFrame([](qvProfile::HProfile profile) {
        EXPECT_TRUE(SamplesOf(profile).empty());
        std::map<std::string, uint32_t> counters = CountersOf(profile);
        EXPECT_EQ(0u, counters["Draws"]);
        EXPECT_EQ(0u, counters["Bytes"]);
    });
}

TEST_F(ProfileTest, sorted_iteration_orders_by_scope_then_sample_time)
{
    {
        QV_PROFILE_SCOPE("SortSmall", "a");
        t_Now += 3;
    }
    {
        QV_PROFILE_SCOPE("SortBig", "b");
        t_Now += 5;
    }
    {
        QV_PROFILE_SCOPE("SortBig", "c");
        t_Now += 8;
    }
    CloseFrame([](qvProfile::HProfile profile) {
        std::vector<const qvProfile::Sample*> sorted = SamplesOf(profile, true);
        ASSERT_EQ(3u, sorted.size());
        // SortBig totals 5 + 8 = 13 ticks and SortSmall 3, so SortBig's samples come first, the
        // longer c before b.
        EXPECT_STREQ("c", sorted[0]->m_Name);
        EXPECT_STREQ("b", sorted[1]->m_Name);
        EXPECT_STREQ("a", sorted[2]->m_Name);
        // The profile's own order is untouched.
        EXPECT_STREQ("a", SamplesOf(profile)[0]->m_Name);

        std::vector<uint32_t> elapsed;
        qvProfile::IterateScopeData(profile, &elapsed, true, [](void* context, const qvProfile::ScopeData* data) {
            ((std::vector<uint32_t>*)context)->push_back(data->m_Elapsed);
        });
        // At least two, not exactly two, because scopes from earlier tests in this process can be
        // listed too.
        ASSERT_GE(elapsed.size(), 2u);
        EXPECT_EQ(13u, elapsed[0]);
        EXPECT_EQ(3u, elapsed[1]);
        for (size_t i = 1; i < elapsed.size(); ++i)
            EXPECT_GE(elapsed[i - 1], elapsed[i]);
    });
}

TEST_F(ProfileTest, run_time_names_are_pooled_and_listed)
{
    char name[32];
    snprintf(name, sizeof(name), "Dispatch %s", "@render");
    uint32_t length = (uint32_t)strlen(name);
    uint32_t hash = qvHashBufferNoReverse32(name, length);
    // Returns a pooled copy, so the result does not depend on the local buffer. The same text
    // gives the same pointer again.
    const char* pooled = qvProfile::Internalize(name, length, hash);
    EXPECT_STREQ("Dispatch @render", pooled);
    EXPECT_NE(name, pooled);
    EXPECT_EQ(pooled, qvProfile::Internalize(name, length, hash));
    {
        // A name built at run time must be passed with its hash, and its pointer has to stay valid
        // until the samples are read; the pooled copy meets that.
        QV_PROFILE_DYN_SCOPE("Message", pooled, hash);
        t_Now += 2;
    }
    CloseFrame([pooled](qvProfile::HProfile profile) {
        std::vector<const qvProfile::Sample*> samples = SamplesOf(profile);
        ASSERT_EQ(1u, samples.size());
        EXPECT_EQ(pooled, samples[0]->m_Name);
        EXPECT_STREQ("Message", samples[0]->m_Scope->m_Name);

        std::set<std::string> strings;
        qvProfile::IterateStrings(profile, &strings, [](void* context, const uint64_t* key, const char** value) {
            // The key is the string's address, so a reader of the listing can resolve the name
            // pointers stored in samples.
            EXPECT_EQ(*key, (uint64_t)(uintptr_t)*value);
            ((std::set<std::string>*)context)->insert(*value);
        });
        EXPECT_EQ(1u, strings.count("Dispatch @render"));
        // No sample in this frame is called Work; the name is listed because SetUp recorded it
        // earlier.
        EXPECT_EQ(1u, strings.count("Work"));

        std::set<std::string> scopes;
        qvProfile::IterateScopes(profile, &scopes, [](void* context, const qvProfile::Scope* scope) {
            ((std::set<std::string>*)context)->insert(scope->m_Name);
        });
        EXPECT_EQ(1u, scopes.count("Message"));
        EXPECT_EQ(1u, scopes.count("Timed"));
    });
    qvProfile::Finalize();
    EXPECT_STREQ("PROFILER NOT INITIALIZED", qvProfile::Internalize(name, length, hash));
    // Brought up again because TearDown will call Finalize once more.
    qvProfile::Initialize(MAX_SCOPES, MAX_SAMPLES, MAX_COUNTERS);
}

TEST_F(ProfileTest, full_scope_array_refuses_even_known_names)
{
    // Scopes live for the whole process, so the array is filled in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the test anew from SetUp, so Timed already holds a slot and at least one of
    // the 64 fillers finds the array full. Failed expectations in the child would not reach the
    // parent, so the result travels as the exit code.
    EXPECT_EXIT(
        {
            uint32_t timed = qvProfile::AllocateScope("Timed");
            bool ok = timed != qvProfile::INVALID_INDEX && !qvProfile::IsOutOfScopes();
            // Scopes keep the caller's string.
            static char names[MAX_SCOPES][16];
            for (uint32_t i = 0; i < MAX_SCOPES; ++i)
            {
                snprintf(names[i], sizeof(names[i]), "filler%u", i);
                qvProfile::AllocateScope(names[i]);
            }
            ok = ok && qvProfile::IsOutOfScopes();
            ok = ok && qvProfile::AllocateScope("Timed") == qvProfile::INVALID_INDEX;
            // A new frame clears the flag; the array stays full.
            qvProfile::Release(qvProfile::Begin());
            ok = ok && !qvProfile::IsOutOfScopes();
            ok = ok && qvProfile::AllocateScope("Timed") == qvProfile::INVALID_INDEX;
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfileTest, scopes_are_told_apart_by_name_hash_only)
{
    uint32_t index = qvProfile::AllocateScope("Timed");
    char copy[] = "Timed";
    // The copy has another address but the same text, so pointers play no part in the lookup.
    EXPECT_EQ(index, qvProfile::AllocateScope(copy));
    EXPECT_NE(index, qvProfile::AllocateScope("Other"));

    // Two different names with one 32-bit hash (found by search) share a scope. Scopes keep the
    // caller's string, so the names live as long as the process.
    static std::vector<std::string> names;
    // Maps each hash to the number its name was built from, so the earlier name can be rebuilt
    // without storing every string. With evenly spread 32-bit hashes a match is likely after
    // roughly 80000 names, which the reserved room covers without rehashing.
    std::unordered_map<uint32_t, uint32_t> seen;
    seen.reserve(1 << 18);
    for (uint32_t i = 0; names.size() < 2; ++i)
    {
        std::string name = "scope" + std::to_string(i);
        uint32_t hash = qvHashBufferNoReverse32(name.c_str(), (uint32_t)name.size());
        auto found = seen.find(hash);
        if (found != seen.end())
        {
            names.push_back("scope" + std::to_string(found->second));
            names.push_back(name);
        }
        seen[hash] = i;
    }
    // The vector must not grow from here on: that could move the strings and leave the scopes with
    // dangling name pointers.
    uint32_t first = qvProfile::AllocateScope(names[0].c_str());
    EXPECT_NE(qvProfile::INVALID_INDEX, first);
    EXPECT_EQ(first, qvProfile::AllocateScope(names[1].c_str())) << names[0] << " " << names[1];
}

TEST(ProfileDeathTest, scope_maximum_cannot_change)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Debug mode is needed in the child as well, which runs this test from its start; without it
    // Initialize would leave the profiler down.
    qvLib::SetDebugMode(true);
    // Finalize in between does not lift the rule: going from 64 to 65 scopes still ends the
    // process. The pattern is a regular expression matched against the child's error output, hence
    // the escaped dot.
    EXPECT_DEATH(
        {
            qvProfile::Initialize(MAX_SCOPES, MAX_SAMPLES, MAX_COUNTERS);
            qvProfile::Finalize();
            qvProfile::Initialize(MAX_SCOPES + 1, MAX_SAMPLES, MAX_COUNTERS);
        },
        "Failed to initialize profiler. It's not valid change number of scopes\\.");
}
