// The sound thread: its status word, pausing, its end, and the main thread's calls racing the
// mixer (on the capture device and on OpenAL Soft's null backend). Built for ThreadSanitizer too.

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qvsdk/qvlib/hash.h>

#include <sound/sound.h>

#include "sound_private.h"
#include "sound_test_util.h"

using namespace qvSoundTest;

namespace
{
    // Seconds on the monotonic clock, which wall-clock changes don't move. The zero point means
    // nothing, so callers only subtract two readings.
    double Now()
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec + t.tv_nsec * 1e-9;
    }

    void SleepMs(int ms)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // Takes the capture device's mutex because the sound thread raises this count while the tests
    // poll it.
    uint32_t Queued()
    {
        std::lock_guard<std::mutex> lock(GetCapture().m_Mutex);
        return GetCapture().m_Queued;
    }

    // Holds the sound thread before its first pass until released.
    std::mutex g_GateMutex;
    std::condition_variable g_GateCondition;
    // Guarded by g_GateMutex. Gate waits on this flag and not on the notification alone, so
    // OpenGate may run before the thread reaches the wait. It stays true once opened.
    bool g_GateOpen = false;
    void Gate()
    {
        std::unique_lock<std::mutex> lock(g_GateMutex);
        g_GateCondition.wait(lock, [] { return g_GateOpen; });
    }
    void OpenGate()
    {
        std::lock_guard<std::mutex> lock(g_GateMutex);
        g_GateOpen = true;
        g_GateCondition.notify_all();
    }

    // A mono 16-bit WAV at 44100 Hz in which each sample has the same value; 5000 frames last
    // about 113 ms.
    std::vector<uint8_t> ToneWav(uint32_t frames, int16_t value = 1000)
    {
        return MakeWav(44100, 1, 16, Pcm16(std::vector<int16_t>(frames, value)));
    }
}

TEST(SoundThread, status_pause_and_end_of_the_thread)
{
    ResetCapture();
    GetCapture().m_Record = false;
    GetCapture().m_DefaultFree = 1;
    // Closed again before the thread exists, so a repeated run in the same process is held at the
    // gate too.
    g_GateOpen = false;
    // Set before InitCapture, so the hook is in place by the time the thread starts.
    qvSound::SetThreadStartHook(Gate);
    ASSERT_EQ(qvSound::RESULT_OK, InitCapture(true));
    // Before the first pass.
    EXPECT_EQ(qvSound::RESULT_IDLE, qvSound::Update());
    OpenGate();

    // Passes without an instance stay idle and queue nothing.
    SleepMs(40);
    // 40 ms covers about five of the thread's 8 ms sleeps, so several passes have had the chance
    // to queue something.
    EXPECT_EQ(0u, Queued());
    {
        // 441,000 frames leave sound to queue after the pause. The inner scope destroys the voice
        // before Finalize runs.
        Voice voice(ToneWav(44100 * 10));
        qvSound::Play(voice.m_Instance);
        double start = Now();
        // Polls instead of sleeping a fixed time; the 5 second limit turns a stalled thread into a
        // failed expectation rather than a hang.
        while (Queued() < 3 && Now() - start < 5.0)
            SleepMs(2);
        EXPECT_GE(Queued(), 3u);
        EXPECT_EQ(qvSound::RESULT_OK, qvSound::Update());

        // Paused: a pass under way may finish; after it nothing more is queued.
        qvSound::SetThreadPaused(true);
        SleepMs(60);
        // Read only after the 60 ms wait, since a pass already running when the pause was set may
        // still add to the count.
        uint32_t paused_at = Queued();
        SleepMs(100);
        EXPECT_EQ(paused_at, Queued());
        qvSound::SetThreadPaused(false);
        start = Now();
        while (Queued() == paused_at && Now() - start < 5.0)
            SleepMs(2);
        EXPECT_GT(Queued(), paused_at);
    }

    // Finalize ends the thread within one 8 ms sleep and a pass (with room for a busy machine).
    double start = Now();
    qvSound::Finalize();
    EXPECT_LT(Now() - start, 0.25);
    // The hook outlives Finalize, so it is cleared to keep later tests from starting their thread
    // at the gate.
    qvSound::SetThreadStartHook(nullptr);
}

// Reloads while a looping instance plays on the thread: the mixer keeps reading the bytes the
// instance was made with, so freeing the slot's old copy never pulls them away (ASan, TSan).
TEST(SoundThread, reloads_under_a_playing_instance_never_free_its_bytes)
{
    ResetCapture();
    GetCapture().m_Record = false;
    GetCapture().m_DefaultFree = 6;
    qvSound::SetThreadStartHook(nullptr);
    ASSERT_EQ(qvSound::RESULT_OK, InitCapture(true));
    std::vector<uint8_t> a = ToneWav(5000, 1200);
    std::vector<uint8_t> b = ToneWav(3000, -700);
    qvSound::SoundData* data = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(a.data(), (uint32_t)a.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, 1));
    qvSound::SoundInstance* looping = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data, &looping));
    qvSound::SetLooping(looping, true, -1);
    qvSound::Play(looping);
    for (int i = 0; i < 100; ++i)
    {
        // Even steps load b and odd steps a. The first reload is therefore already a change, and
        // each one switches between 5000 and 3000 frames.
        const std::vector<uint8_t>& next = i % 2 ? a : b;
        ASSERT_EQ(qvSound::RESULT_OK, qvSound::SetSoundData(data, next.data(), (uint32_t)next.size()));
        // Ten times, at i = 0, 10 and so on to 90. The 3 ms wait is far shorter than the sound, so
        // the instance is stopped and deleted in mid-play.
        if (i % 10 == 0)
        {
            // New instances take the bytes of the moment.
            qvSound::SoundInstance* fresh = 0;
            ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data, &fresh));
            qvSound::Play(fresh);
            SleepMs(3);
            qvSound::Stop(fresh);
            qvSound::DeleteSoundInstance(fresh);
        }
        SleepMs(1);
    }
    EXPECT_TRUE(qvSound::IsPlaying(looping));
    EXPECT_GT(Queued(), 6u);
    qvSound::Stop(looping);
    qvSound::DeleteSoundInstance(looping);
    qvSound::DeleteSoundData(data);
    qvSound::Finalize();
}

// The main thread's whole surface against the mixer on OpenAL Soft's null backend.
TEST(SoundThread, main_thread_calls_race_the_mixer_without_harm)
{
    // Must precede Initialize, because OpenAL Soft reads this variable when it chooses its
    // backend.
    setenv("ALSOFT_DRIVERS", "null", 1);
    qvSound::SetThreadStartHook(nullptr);
    qvSound::InitializeParams params;
    qvSound::SetDefaultInitializeParams(&params);
    // Room for the 12 instances the loop allows plus the keeper, 13 in all.
    params.m_MaxInstances = 16;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::Initialize(0, &params));
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::AddGroup("sfx"));
    uint64_t sfx = qvHashString64("sfx");
    uint64_t master = qvHashString64("master");

    std::vector<uint8_t> wav = ToneWav(2000, 3000);
    qvSound::SoundData* data = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, 1));
    // Kept out of the live list, so the random calls never stop or delete it and the mixer has a
    // looping sound even when that list is empty.
    qvSound::SoundInstance* keeper = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data, &keeper));
    qvSound::SetLooping(keeper, true, -1);
    qvSound::Play(keeper);

    std::vector<qvSound::SoundInstance*> live;
    // A fixed seed gives the same sequence of calls on each run; only their timing against the
    // mixer varies.
    unsigned seed = 12345;
    double start = Now();
    int operations = 0;
    while (Now() - start < 0.6)
    {
        // Relies on unsigned wraparound. With 32 bits the first step gives 3554416254, so r is 220
        // and 220 % 9 picks case 4, which does nothing while live is empty.
        seed = seed * 1103515245 + 12345;
        // Uses bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        uint32_t r = (seed >> 16) & 0xFF;
        switch (r % 9)
        {
        case 0:
            if (live.size() < 12)
            {
                qvSound::SoundInstance* instance = 0;
                if (qvSound::NewSoundInstance(data, &instance) == qvSound::RESULT_OK)
                    live.push_back(instance);
            }
            break;
        case 1:
            if (!live.empty())
            {
                qvSound::Stop(live.back());
                qvSound::DeleteSoundInstance(live.back());
                // Dropped right after the delete, so live holds only valid pointers for the other
                // cases to index.
                live.pop_back();
            }
            break;
        case 2:
            if (!live.empty())
                qvSound::Play(live[r % live.size()]);
            break;
        case 3:
            if (!live.empty())
                qvSound::Stop(live[r % live.size()]);
            break;
        case 4:
            if (!live.empty())
                qvSound::SetParameter(live[r % live.size()], (qvSound::Parameter)(r % 3), qvVMath::Vector4((r % 50) / 10.0f));
            break;
        case 5:
            // Gains run from 0 to 1.9, so both silence and amplification occur.
            qvSound::SetGroupGain(r % 2 ? sfx : master, (r % 20) / 10.0f);
            break;
        case 6:
        {
            float left, right;
            // The values are not checked; the point is to read the meters while the mixer runs.
            qvSound::GetGroupRMS(master, (r % 40) / 10.0f, &left, &right);
            qvSound::GetGroupPeak(sfx, (r % 40) / 10.0f, &left, &right);
            break;
        }
        case 7:
            if (!live.empty())
                qvSound::SetInstanceGroup(live[r % live.size()], r % 2 ? sfx : master);
            break;
        case 8:
            qvSound::Update();
            qvSound::IsMusicPlaying();
            if (!live.empty())
                qvSound::SetLooping(live[r % live.size()], r % 2 == 0, (int8_t)(r % 3));
            break;
        }
        ++operations;
        // Bursts of 64 calls, then a pause that gives the sound thread time to run between them.
        if (operations % 64 == 0)
            SleepMs(1);
    }
    EXPECT_GT(operations, 1000);
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::Update());
    // Instances go before the sound data they were made from, and Finalize comes last.
    for (qvSound::SoundInstance* instance : live)
    {
        qvSound::Stop(instance);
        qvSound::DeleteSoundInstance(instance);
    }
    qvSound::Stop(keeper);
    qvSound::DeleteSoundInstance(keeper);
    qvSound::DeleteSoundData(data);
    qvSound::Finalize();
}
