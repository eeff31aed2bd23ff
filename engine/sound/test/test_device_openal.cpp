// The OpenAL device on OpenAL Soft's null backend, which plays in real time into nothing. The
// library reads its backend list once per process, at the first alc call, so every case sets it
// first; ctest runs each case in a process of its own.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include <sound/sound.h>
#include <sound/sound_device.h>

namespace
{
    double Now()
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec + t.tv_nsec * 1e-9;
    }

    const qvSound::DeviceType* OpenAL()
    {
        const qvSound::DeviceType* type = qvSound::FindDeviceType("default");
        EXPECT_TRUE(type != nullptr);
        return type;
    }

    struct NullBackend : ::testing::Test
    {
        void SetUp() override
        {
            setenv("ALSOFT_DRIVERS", "null", 1);
            m_Type = OpenAL();
            // As the sound thread opens it.
            qvSound::OpenDeviceParams params = {6, 768, true};
            ASSERT_EQ(qvSound::RESULT_OK, m_Type->m_Open(&params, &m_Device));
            m_Frames.assign(768 * 2, 1000);
        }
        void TearDown() override
        {
            if (m_Device)
                m_Type->m_Close(m_Device);
        }

        const qvSound::DeviceType* m_Type = nullptr;
        qvSound::HDevice m_Device = nullptr;
        std::vector<int16_t> m_Frames;
    };

    uint32_t QueueDepth(const qvSound::DeviceType* type, qvSound::HDevice device)
    {
        qvSound::DeviceInfo info = {};
        type->m_DeviceInfo(device, &info);
        return info.m_QueueDepth;
    }
}

TEST(OpenALDevice, is_the_registered_default_device_at_44100_hz)
{
    const qvSound::DeviceType* type = OpenAL();
    ASSERT_TRUE(type);
    EXPECT_STREQ("default", type->m_Name);
    EXPECT_EQ(nullptr, qvSound::FindDeviceType("Default"));
}

TEST(OpenALDevice, an_unknown_driver_fails_to_open_with_an_error)
{
    setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
    qvTest::LogCapture log;
    qvSound::OpenDeviceParams params = {6, 768, false};
    qvSound::HDevice device = nullptr;
    EXPECT_EQ(qvSound::RESULT_DEVICE_ERROR, OpenAL()->m_Open(&params, &device));
    EXPECT_EQ(nullptr, device);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to create OpenAL device"));
    // Closing no device does nothing.
    OpenAL()->m_Close(nullptr);
}


// The source holds no more than OpenAL's own latency covers, but at least two buffers (one
// playing, one waiting): everything queued is heard, also after the sound in it was stopped.
TEST_F(NullBackend, queue_before_restart_loses_the_context_and_the_slots_stop_at_the_queue_depth)
{
    qvSound::DeviceInfo info = {};
    m_Type->m_DeviceInfo(m_Device, &info);
    EXPECT_EQ(44100u, info.m_MixRate);
    EXPECT_GT(info.m_LatencyFrames, 0u);
    EXPECT_GE(info.m_QueueDepth, 2u);
    EXPECT_LE(info.m_QueueDepth, 6u);
    EXPECT_LE(info.m_QueueDepth * 768, std::max(info.m_LatencyFrames, 2u * 768));

    EXPECT_EQ(qvSound::RESULT_CONTEXT_LOST, m_Type->m_Queue(m_Device, m_Frames.data(), 768));
    m_Type->m_Restart(m_Device);
    EXPECT_EQ(info.m_QueueDepth, m_Type->m_FreeBufferSlots(m_Device));
    EXPECT_EQ(qvSound::RESULT_OK, m_Type->m_Queue(m_Device, m_Frames.data(), 768));
    EXPECT_EQ(info.m_QueueDepth - 1, m_Type->m_FreeBufferSlots(m_Device));
}

// Without its thread the mixer runs once a frame; a shallow queue would run dry between frames.
TEST(OpenALDevice, a_mixer_that_runs_once_a_frame_may_queue_every_buffer)
{
    setenv("ALSOFT_DRIVERS", "null", 1);
    const qvSound::DeviceType* type = OpenAL();
    qvSound::OpenDeviceParams params = {6, 768, false};
    qvSound::HDevice device = nullptr;
    ASSERT_EQ(qvSound::RESULT_OK, type->m_Open(&params, &device));
    type->m_Restart(device);
    EXPECT_EQ(6u, QueueDepth(type, device));
    EXPECT_EQ(6u, type->m_FreeBufferSlots(device));
    type->m_Close(device);
}

TEST_F(NullBackend, played_buffers_come_back_as_free_slots)
{
    qvTest::LogCapture log;
    m_Type->m_Restart(m_Device);
    uint32_t depth = QueueDepth(m_Type, m_Device);
    // 6 × 768 frames are 0.1 s of sound, played in real time from the first Queue on; more than
    // the queue depth may be queued, and no slot is offered until fewer are.
    double start = Now();
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(qvSound::RESULT_OK, m_Type->m_Queue(m_Device, m_Frames.data(), 768));
    EXPECT_EQ(0u, m_Type->m_FreeBufferSlots(m_Device));

    uint32_t free_slots = 0;
    while (free_slots < depth && Now() - start < 2.0)
    {
        struct timespec pause = {0, 5000000};
        nanosleep(&pause, nullptr);
        free_slots = m_Type->m_FreeBufferSlots(m_Device);
    }
    EXPECT_EQ(depth, free_slots);
    EXPECT_GT(Now() - start, 0.08);

    // The source ran dry and stopped; the next Queue starts it again.
    EXPECT_EQ(qvSound::RESULT_OK, m_Type->m_Queue(m_Device, m_Frames.data(), 768));
    EXPECT_EQ(depth - 1, m_Type->m_FreeBufferSlots(m_Device));
    EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST_F(NullBackend, stop_on_an_idle_source_returns_at_once)
{
    qvTest::LogCapture log;
    m_Type->m_Restart(m_Device);
    double start = Now();
    m_Type->m_Stop(m_Device);
    // Waiting for a source that plays nothing would take 20 polls of 10 ms.
    EXPECT_LT(Now() - start, 0.1);
    // Stopped: no context is current, so Queue refuses.
    EXPECT_EQ(qvSound::RESULT_CONTEXT_LOST, m_Type->m_Queue(m_Device, m_Frames.data(), 768));
    m_Type->m_Restart(m_Device);
    EXPECT_EQ(qvSound::RESULT_OK, m_Type->m_Queue(m_Device, m_Frames.data(), 768));
    EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST_F(NullBackend, stop_lets_the_queued_audio_play_out_first)
{
    m_Type->m_Restart(m_Device);
    // 3 × 768 frames are 52 ms from the first Queue on; Stop waits for them, for at most 20
    // polls of 10 ms.
    double start = Now();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(qvSound::RESULT_OK, m_Type->m_Queue(m_Device, m_Frames.data(), 768));
    double stop = Now();
    m_Type->m_Stop(m_Device);
    EXPECT_GT(Now() - start, 0.04);
    EXPECT_LT(Now() - stop, 0.5);
}

TEST_F(NullBackend, close_skips_its_wait_when_every_buffer_is_back)
{
    m_Type->m_Restart(m_Device);
    qvTest::LogCapture log;
    double start = Now();
    m_Type->m_Close(m_Device);
    m_Device = nullptr;
    // Waiting for buffers that never come would take 1000 passes of 10 ms and log along the way;
    // what remains is OpenAL Soft stopping its backend thread.
    EXPECT_LT(Now() - start, 0.5);
    EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST_F(NullBackend, close_waits_for_queued_buffers_to_play)
{
    m_Type->m_Restart(m_Device);
    double start = Now();
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(qvSound::RESULT_OK, m_Type->m_Queue(m_Device, m_Frames.data(), 768));
    qvTest::LogCapture log;
    m_Type->m_Close(m_Device);
    m_Device = nullptr;
    double waited = Now() - start;
    EXPECT_GT(waited, 0.08);
    EXPECT_LT(waited, 2.0);
    EXPECT_FALSE(log.Contains("Still buffers in OpenAL"));
}
