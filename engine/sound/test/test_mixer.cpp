// The mixer without thread on the capture device: the kernels against the documented formulas,
// ramps cut by the free buffer counts, muting, loops, refused formats, the interruption rule,
// and a whole scenario against an independent numpy mix (mix_reference.py).

#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/heap_count.h>
#include <qvtest/log_capture.h>
#include <qvsdk/qvlib/hash.h>

#include <sound/sound.h>

#include "sound_private.h"
#include "sound_test_util.h"

using namespace qvSoundTest;

namespace
{
    struct MixerTest : ::testing::Test
    {
        void SetUp() override
        {
            RegisterCountingDecoder();
            ResetCapture();
            ResetDecoderCounts();
            ASSERT_EQ(qvSound::RESULT_OK, InitCapture());
        }
        void TearDown() override { qvSound::Finalize(); }
    };

    const uint32_t FRAMES = 768;

    enum Pattern
    {
        // Left -12000 + 7 j, right 9000 - 5 j at source frame j: interpolation gives the line.
        RAMP,
        // Every sample the value (8-bit: the byte, 16-bit: the sample).
        CONSTANT,
        // 8-bit stereo: left 255, right 0.
        LEFT_255_RIGHT_0,
    };

    std::vector<uint8_t> MakeSource(uint32_t rate, uint16_t channels, uint16_t bits, Pattern pattern, int value, uint32_t frames)
    {
        std::vector<uint8_t> pcm;
        for (uint32_t j = 0; j < frames; ++j)
        {
            for (uint16_t c = 0; c < channels; ++c)
            {
                int s = value;
                if (pattern == RAMP)
                    s = c == 0 ? -12000 + 7 * (int)j : 9000 - 5 * (int)j;
                else if (pattern == LEFT_255_RIGHT_0)
                    s = c == 0 ? 255 : 0;
                if (bits == 8)
                {
                    pcm.push_back((uint8_t)s);
                }
                else
                {
                    pcm.push_back((uint8_t)(s & 0xFF));
                    pcm.push_back((uint8_t)((s >> 8) & 0xFF));
                }
            }
        }
        return MakeWav(rate, channels, bits, pcm);
    }

    // The source value the kernels see at fractional source position p of channel c.
    double SourceAt(Pattern pattern, uint16_t bits, int value, int c, double p)
    {
        if (pattern == RAMP)
            return c == 0 ? -12000 + 7 * p : 9000 - 5 * p;
        int s = pattern == LEFT_255_RIGHT_0 ? (c == 0 ? 255 : 0) : value;
        return bits == 8 ? (s - 128) * 255.0 : s;
    }

    int16_t ToInt16(double v)
    {
        v = v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v);
        return (int16_t)v;
    }
}

struct KernelCase
{
    const char* m_Name;
    uint32_t m_Rate;
    uint16_t m_Channels;
    uint16_t m_Bits;
    Pattern m_Pattern;
    int m_Value;
    float m_Gain;
    // As given to SetParameter: -1 left .. 1 right.
    float m_Pan;
    float m_Speed;
    // The instance's group is "sfx" at this gain when >= 0, else "master".
    float m_GroupGain;
    float m_MasterGain;
    // Frames the first request asks for; muted instances skip them instead of decoding.
    uint32_t m_Request;
    bool m_Muted;
    // Frames left held after the buffer; -1: computed from the resampler's step.
    int m_HeldAfter;
    // Output exactly as the float formula gives it (constant sources), else within 1.
    bool m_Exact;
};

void PrintTo(const KernelCase& c, std::ostream* os)
{
    *os << c.m_Name;
}

class MixerKernel : public MixerTest, public ::testing::WithParamInterface<KernelCase>
{
};

TEST_P(MixerKernel, first_buffer_follows_the_documented_formulas)
{
    const KernelCase& c = GetParam();
    std::vector<uint8_t> file = MakeSource(c.m_Rate, c.m_Channels, c.m_Bits, c.m_Pattern, c.m_Value, 5000);
    qvSound::AddGroup("sfx");
    qvSound::SetGroupGain(qvHashString64("master"), c.m_MasterGain);
    if (c.m_GroupGain >= 0.0f)
        qvSound::SetGroupGain(qvHashString64("sfx"), c.m_GroupGain);

    Voice voice(file);
    ASSERT_TRUE(voice.m_Instance);
    if (c.m_GroupGain >= 0.0f)
    {
        ASSERT_EQ(qvSound::RESULT_OK, qvSound::SetInstanceGroup(voice.m_Instance, "sfx"));
    }
    SetGain(voice.m_Instance, c.m_Gain);
    SetPan(voice.m_Instance, c.m_Pan);
    SetSpeed(voice.m_Instance, c.m_Speed);
    qvSound::Play(voice.m_Instance);
    ASSERT_EQ(qvSound::RESULT_OK, RunUpdates({1}));

    ASSERT_EQ(1u, GetCapture().m_Buffers.size());
    const std::vector<int16_t>& out = GetCapture().m_Buffers[0];
    const DecoderCounts& counts = GetDecoderCounts();
    uint32_t stride = c.m_Channels * c.m_Bits / 8;
    EXPECT_EQ(c.m_Request * stride, counts.m_FirstRequest);
    EXPECT_EQ(c.m_Muted ? 0u : c.m_Request * stride, counts.m_DecodedBytes);
    EXPECT_EQ(c.m_Muted ? c.m_Request * stride : 0u, counts.m_SkippedBytes);

    // The resampler's step and increment, as the mixer computes them.
    uint64_t step = ((uint64_t)c.m_Rate << 31) / 44100;
    uint64_t inc = (uint64_t)((float)step * c.m_Speed);
    int held_after = c.m_HeldAfter;
    if (held_after < 0)
        held_after = (int)c.m_Request - (int)((FRAMES * inc) >> 31);
    EXPECT_EQ((uint32_t)held_after, voice.m_Instance->m_FrameCount);

    if (c.m_Muted || c.m_Speed == 0.0f)
    {
        for (int16_t s : out)
            ASSERT_EQ(0, s);
        return;
    }
    float stored_pan = (c.m_Pan + 1.0f) * 0.5f;
    float angle = (float)((double)stored_pan * 1.5707963267948966);
    float factors[2] = {cosf(angle), sinf(angle)};
    float group = c.m_GroupGain >= 0.0f ? std::min(c.m_GroupGain, 1.0f) : 1.0f;
    int worst = 0;
    for (uint32_t i = 0; i < FRAMES; ++i)
    {
        double p = (double)(i * inc) / 2147483648.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            int source_channel = c.m_Channels == 2 ? ch : 0;
            int16_t expected;
            if (c.m_Exact)
            {
                float x = (float)SourceAt(c.m_Pattern, c.m_Bits, c.m_Value, source_channel, 0);
                float v = factors[ch] * c.m_Gain * x;
                expected = ToInt16(v * group * c.m_MasterGain);
            }
            else
            {
                double x = SourceAt(c.m_Pattern, c.m_Bits, c.m_Value, source_channel, p);
                expected = ToInt16(factors[ch] * c.m_Gain * x * group * c.m_MasterGain);
            }
            int diff = abs((int)out[2 * i + ch] - (int)expected);
            worst = std::max(worst, diff);
            if (c.m_Exact)
            {
                ASSERT_EQ(expected, out[2 * i + ch]) << "frame " << i << " channel " << ch;
            }
        }
    }
    EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, MixerKernel, ::testing::Values(
    // name                   rate  ch bits pattern   value gain  pan   speed    group master request muted held exact
    KernelCase{"same_rate",       44100, 1, 16, RAMP,     0,   1.0f, 0.0f, 1.0f,    -1, 1.0f, 768,  false, 0,   false},
    KernelCase{"speed_1_0001",    44100, 1, 16, RAMP,     0,   1.0f, 0.0f, 1.0001f, -1, 1.0f, 769,  false, -1,  false},
    KernelCase{"rate_22050",      22050, 1, 16, RAMP,     0,   1.0f, 0.0f, 1.0f,    -1, 1.0f, 768,  false, 384, false},
    KernelCase{"speed_5",         44100, 1, 16, RAMP,     0,   1.0f, 0.0f, 5.0f,    -1, 1.0f, 3840, false, 0,   false},
    KernelCase{"speed_0",         44100, 1, 16, RAMP,     0,   1.0f, 0.0f, 0.0f,    -1, 1.0f, 768,  true,  768, false},
    KernelCase{"group_gain_0",    44100, 1, 16, RAMP,     0,   1.0f, 0.0f, 1.0f,    0,  1.0f, 768,  true,  0,   false},
    KernelCase{"master_gain_0",   44100, 1, 16, RAMP,     0,   1.0f, 0.0f, 1.0f,    -1, 0.0f, 768,  true,  0,   false},
    KernelCase{"u8_128_same",     44100, 1, 8,  CONSTANT, 128, 1.0f, 0.0f, 1.0f,    -1, 1.0f, 768,  false, 0,   true},
    KernelCase{"u8_128_resample", 22050, 1, 8,  CONSTANT, 128, 1.0f, 0.0f, 1.0f,    -1, 1.0f, 768,  false, 384, true},
    KernelCase{"u8_255_same",     44100, 1, 8,  CONSTANT, 255, 0.5f, 0.0f, 1.0f,    -1, 1.0f, 768,  false, 0,   true},
    KernelCase{"u8_255_resample", 22050, 1, 8,  CONSTANT, 255, 0.5f, 0.0f, 1.0f,    -1, 1.0f, 768,  false, 384, true},
    KernelCase{"pan_left",        44100, 1, 16, RAMP,     0,   1.0f, -1.0f, 1.0f,   -1, 1.0f, 768,  false, 0,   false},
    KernelCase{"stereo16_pan",    44100, 2, 16, RAMP,     0,   0.8f, 0.3f, 1.0f,    -1, 1.0f, 768,  false, 0,   false},
    KernelCase{"stereo8_resample",22050, 2, 8,  LEFT_255_RIGHT_0, 0, 1.0f, 0.0f, 1.0f, -1, 1.0f, 768, false, 384, true},
    KernelCase{"group_2_is_1",    44100, 1, 16, CONSTANT, 10000, 1.0f, 0.0f, 1.0f,  2.0f, 1.0f, 768, false, 0,  true},
    KernelCase{"master_2_clamps", 44100, 1, 16, CONSTANT, 30000, 1.0f, 0.0f, 1.0f,  -1, 2.0f, 768,  false, 0,   true}),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.m_Name); });

TEST_F(MixerTest, pan_minus_one_leaves_the_right_channel_exactly_silent)
{
    Voice voice(MakeSource(44100, 1, 16, RAMP, 0, 3000));
    SetPan(voice.m_Instance, -1.0f);
    qvSound::Play(voice.m_Instance);
    RunUpdates({2});
    int16_t loudest = 0;
    for (const std::vector<int16_t>& buffer : GetCapture().m_Buffers)
    {
        for (size_t i = 0; i < buffer.size(); i += 2)
        {
            ASSERT_EQ(0, buffer[i + 1]);
            loudest = std::max<int16_t>(loudest, (int16_t)abs(buffer[i]));
        }
    }
    EXPECT_GT(loudest, 10000);
}

// A gain change while playing ramps over the N buffers of the next update, cut in N equal steps
// of the whole move: constant input shows the gain of every frame.
TEST_F(MixerTest, a_gain_change_ramps_across_the_buffers_of_one_update)
{
    Voice voice(MakeSource(44100, 1, 16, CONSTANT, 20000, 44100));
    qvSound::Play(voice.m_Instance);
    RunUpdates({1});

    // Before each update the gain is set (while playing only the target moves); 3 free buffers
    // cut the ramp in thirds, an update with none steps nothing, 6 after that stall in sixths.
    struct Update
    {
        float m_Set;
        uint32_t m_Free;
        float m_From;
        float m_To;
    } updates[] = {{0.25f, 3, 1.0f, 0.25f}, {-1, 0, 0, 0}, {1.0f, 6, 0.25f, 1.0f}, {-1, 2, 1.0f, 1.0f}};
    float factor = cosf((float)(0.5 * 1.5707963267948966));
    size_t first = GetCapture().m_Buffers.size();
    for (const Update& u : updates)
    {
        if (u.m_Set >= 0)
        {
            SetGain(voice.m_Instance, u.m_Set);
            EXPECT_EQ(u.m_Set, voice.m_Instance->m_Gain.m_Target);
            EXPECT_EQ(u.m_From, voice.m_Instance->m_Gain.m_Current);
        }
        qvSound::RampedValue before = voice.m_Instance->m_Gain;
        EXPECT_EQ(qvSound::RESULT_OK, RunUpdates({u.m_Free}));
        if (u.m_Free == 0)
        {
            EXPECT_EQ(0, memcmp(&before, &voice.m_Instance->m_Gain, sizeof(before)));
            continue;
        }
        ASSERT_EQ(first + u.m_Free, GetCapture().m_Buffers.size());
        float d = (u.m_To - u.m_From) / u.m_Free;
        for (uint32_t k = 0; k < u.m_Free; ++k)
        {
            const std::vector<int16_t>& buffer = GetCapture().m_Buffers[first + k];
            for (uint32_t i = 0; i < FRAMES; i += 97)
            {
                float g = u.m_From + k * d + d * ((float)i * (1.0f / FRAMES));
                int16_t expected = (int16_t)(factor * g * 20000.0f);
                ASSERT_NEAR(expected, buffer[2 * i], 1) << "buffer " << k << " of " << u.m_Free << " frame " << i;
            }
        }
        first += u.m_Free;
    }
}

TEST_F(MixerTest, no_instance_is_idle_and_queues_nothing)
{
    EXPECT_EQ(qvSound::RESULT_IDLE, RunUpdates({6}));
    EXPECT_TRUE(GetCapture().m_Buffers.empty());
    EXPECT_EQ(0u, GetCapture().m_Restarts);
    EXPECT_EQ(0u, GetCapture().m_FreeCalls);

    // An instance that exists, playing or not, starts the device and mixes.
    Voice voice(MakeSource(44100, 1, 16, RAMP, 0, 100));
    EXPECT_EQ(qvSound::RESULT_OK, RunUpdates({2}));
    EXPECT_EQ(1u, GetCapture().m_Restarts);
    EXPECT_EQ(2u, GetCapture().m_Buffers.size());
}

TEST_F(MixerTest, a_loop_count_of_two_plays_three_times_and_a_negative_one_never_ends)
{
    // 1000 frames of 16-bit mono.
    Voice counted(MakeSource(44100, 1, 16, RAMP, 0, 1000));
    qvSound::SetLooping(counted.m_Instance, true, 2);
    qvSound::Play(counted.m_Instance);
    std::vector<uint32_t> updates(20, 1);
    RunUpdates(updates);
    EXPECT_FALSE(qvSound::IsPlaying(counted.m_Instance));
    EXPECT_EQ(3u * 1000 * 2, GetDecoderCounts().m_DecodedBytes);
    EXPECT_EQ(2u, GetDecoderCounts().m_Resets);

    ResetDecoderCounts();
    Voice endless(MakeSource(44100, 1, 16, RAMP, 0, 1000));
    qvSound::SetLooping(endless.m_Instance, true, -1);
    qvSound::Play(endless.m_Instance);
    RunUpdates(std::vector<uint32_t>(200, 1));
    EXPECT_TRUE(qvSound::IsPlaying(endless.m_Instance));
    EXPECT_EQ(200u * 768 * 2, GetDecoderCounts().m_DecodedBytes);
    EXPECT_EQ(-1, endless.m_Instance->m_LoopCounter);
}

TEST_F(MixerTest, sounds_the_mixer_cannot_play_are_refused_with_their_name)
{
    struct Case
    {
        std::vector<uint8_t> m_File;
        const char* m_Message;
    } cases[] = {
        {MakeSource(48000, 1, 16, RAMP, 0, 1000), "Sounds with rate higher than sample-rate not supported (48000 hz > 44100 hz) (refused.wav)"},
        {qvTest::ReadFile(FixturePath("pcm24_mono.wav")), "Only mono/stereo with 8/16 bits per sample is supported (refused.wav): 24 bpp 1 ch"},
        {qvTest::ReadFile(FixturePath("pcm16_3ch.wav")), "Only mono/stereo with 8/16 bits per sample is supported (refused.wav): 16 bpp 3 ch"},
    };
    // The name comes from the reverse hash table.
    qvHashEnableReverseHash(true);
    Voice other(MakeSource(44100, 1, 16, CONSTANT, 5000, 44100));
    qvSound::Play(other.m_Instance);
    for (Case& c : cases)
    {
        Voice voice(c.m_File, qvSound::SOUND_DATA_TYPE_WAV, "refused.wav");
        ASSERT_TRUE(voice.m_Instance);
        qvSound::Play(voice.m_Instance);
        qvTest::LogCapture log;
        RunUpdates({2});
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Message)) << log.All();
        EXPECT_EQ(1u, log.Lines().size()) << log.All();
        EXPECT_FALSE(qvSound::IsPlaying(voice.m_Instance));
        // The others play on.
        EXPECT_TRUE(qvSound::IsPlaying(other.m_Instance));
        EXPECT_NE(0, GetCapture().m_Buffers.back()[0]);
    }
    qvHashEnableReverseHash(false);
}

TEST_F(MixerTest, a_failing_decoder_stops_its_instance_with_a_warning)
{
    qvHashEnableReverseHash(true);
    Voice voice(MakeSource(44100, 1, 16, RAMP, 0, 5000), qvSound::SOUND_DATA_TYPE_WAV, "broken.wav");
    qvSound::Play(voice.m_Instance);
    GetDecoderCounts().m_Fail = true;
    qvTest::LogCapture log;
    RunUpdates({1});
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Unable to decode file 'broken.wav'. Result -3")) << log.All();
    EXPECT_FALSE(qvSound::IsPlaying(voice.m_Instance));
    qvHashEnableReverseHash(false);
}

TEST_F(MixerTest, a_sound_below_the_mix_rate_ends_without_reading_past_its_frames)
{
    // At 16000 Hz the read position carries a fraction from buffer to buffer; at the end of the
    // sound the frames left would have the last outputs read beyond them (an assertion in this
    // build). A constant sound shows any sample read from outside it.
    for (uint32_t length : {1001u, 1500u, 2777u})
    {
        SCOPED_TRACE(length);
        GetCapture().m_Buffers.clear();
        Voice voice(MakeSource(16000, 1, 16, CONSTANT, 1000, length));
        SetPan(voice.m_Instance, -1.0f);
        qvSound::Play(voice.m_Instance);
        RunUpdates(std::vector<uint32_t>(12, 1));
        EXPECT_FALSE(qvSound::IsPlaying(voice.m_Instance));
        uint32_t sounding = 0;
        for (const std::vector<int16_t>& buffer : GetCapture().m_Buffers)
        {
            for (size_t i = 0; i < buffer.size(); i += 2)
            {
                ASSERT_TRUE(buffer[i] == 0 || buffer[i] == 1000) << buffer[i];
                sounding += buffer[i] != 0;
            }
        }
        // length frames at 16000 Hz last length × 44100 / 16000 output frames.
        EXPECT_NEAR(length * 44100.0 / 16000.0, sounding, 4.0);
    }
}

TEST_F(MixerTest, a_paused_instance_resumes_where_it_stopped_and_plays_to_its_end)
{
    // At speed 0.5 a buffer leaves half its frames held. Paused, the instance mixes them out
    // without decoding more (and without taking the pause for the end of the sound); resumed at
    // speed 1, it plays every remaining frame.
    Voice voice(MakeSource(44100, 1, 16, CONSTANT, 8000, 6000));
    SetSpeed(voice.m_Instance, 0.5f);
    qvSound::Play(voice.m_Instance);
    RunUpdates({1});
    ASSERT_EQ(384u, voice.m_Instance->m_FrameCount);
    qvSound::Pause(voice.m_Instance, true);
    RunUpdates({1, 1, 1, 1});
    EXPECT_EQ(768u * 2, GetDecoderCounts().m_DecodedBytes);
    EXPECT_FALSE(voice.m_Instance->m_EndOfStream);

    SetSpeed(voice.m_Instance, 1.0f);
    qvSound::Pause(voice.m_Instance, false);
    RunUpdates(std::vector<uint32_t>(8, 1));
    EXPECT_FALSE(qvSound::IsPlaying(voice.m_Instance));
    EXPECT_EQ(6000u * 2, GetDecoderCounts().m_DecodedBytes);
    uint32_t sounding = 0;
    for (size_t b = 5; b < GetCapture().m_Buffers.size(); ++b)
        for (size_t i = 0; i < GetCapture().m_Buffers[b].size(); i += 2)
            sounding += GetCapture().m_Buffers[b][i] != 0;
    EXPECT_EQ(6000u - 768, sounding);
}

TEST_F(MixerTest, a_tiny_speed_on_a_one_hertz_sound_mixes_without_overflow)
{
    Voice voice(MakeSource(1, 1, 16, CONSTANT, 1000, 10));
    SetSpeed(voice.m_Instance, 1e-20f);
    qvSound::Play(voice.m_Instance);
    EXPECT_EQ(qvSound::RESULT_OK, RunUpdates({6, 6}));
    EXPECT_EQ(12u, GetCapture().m_Buffers.size());
    EXPECT_TRUE(qvSound::IsPlaying(voice.m_Instance));
}

// The interruption rule: a phone call stops the device and mixes nothing; its end restarts it.
static bool g_PhoneCall = false;
static bool FakePhoneCall()
{
    return g_PhoneCall;
}

TEST_F(MixerTest, a_phone_call_stops_the_device_and_its_end_restarts_it)
{
    qvSound::SetPhoneCallQuery(FakePhoneCall);
    Voice voice(MakeSource(44100, 1, 16, CONSTANT, 1000, 44100));
    qvSound::Play(voice.m_Instance);
    g_PhoneCall = false;
    RunUpdates({1});
    EXPECT_EQ(1u, GetCapture().m_Restarts);
    EXPECT_EQ(1u, GetCapture().m_Buffers.size());

    g_PhoneCall = true;
    EXPECT_EQ(qvSound::RESULT_OK, RunUpdates({2, 2}));
    EXPECT_EQ(1u, GetCapture().m_Stops);
    EXPECT_EQ(1u, GetCapture().m_Buffers.size());
    EXPECT_TRUE(qvSound::IsPhoneCallActive());

    g_PhoneCall = false;
    RunUpdates({2});
    EXPECT_EQ(2u, GetCapture().m_Restarts);
    EXPECT_EQ(3u, GetCapture().m_Buffers.size());
    EXPECT_EQ(0u, GetCapture().m_QueuesWhileStopped);
    qvSound::SetPhoneCallQuery(nullptr);
    EXPECT_FALSE(qvSound::IsPhoneCallActive());
}

TEST_F(MixerTest, updates_allocate_nothing)
{
    Voice a(MakeSource(22050, 2, 8, LEFT_255_RIGHT_0, 0, 100000));
    Voice b(MakeSource(44100, 1, 16, RAMP, 0, 1000));
    qvSound::SetLooping(b.m_Instance, true, -1);
    SetSpeed(b.m_Instance, 1.5f);
    qvSound::Play(a.m_Instance);
    qvSound::Play(b.m_Instance);
    RunUpdates({6});
    GetCapture().m_Record = false;
    GetCapture().m_DefaultFree = 2;
    qvTest::HeapCallScope heap;
    for (int i = 0; i < 1000; ++i)
        qvSound::Update();
    EXPECT_EQ(0u, heap.Calls());
    EXPECT_EQ(2006u, GetCapture().m_Queued);
    EXPECT_TRUE(qvSound::IsPlaying(b.m_Instance));
}

// ---------------------------------------------------------------------------------------------
// The scenario of mix_scenario.txt, mixed here on the capture device and by mix_reference.py
// with numpy from the fixtures themselves.

TEST_F(MixerTest, a_scenario_of_four_voices_matches_the_numpy_mix)
{
    Scenario scenario = ReadScenario();
    ASSERT_EQ(4u, scenario.m_Voices.size());
    std::vector<std::unique_ptr<Voice>> voices;
    ASSERT_TRUE(PrepareScenario(scenario, &voices));
    for (auto& voice : voices)
        qvSound::Play(voice->m_Instance);

    uint32_t mixed = 0;
    for (int update = 0; mixed < scenario.m_Buffers; ++update)
    {
        if (update == scenario.m_ChangeUpdate)
            SetGain(voices[scenario.m_ChangeVoice]->m_Instance, scenario.m_ChangeGain);
        uint32_t n = scenario.m_FreePattern[update % scenario.m_FreePattern.size()];
        RunUpdates({n});
        mixed += n;
    }
    for (auto& voice : voices)
        EXPECT_FALSE(qvSound::IsPlaying(voice->m_Instance));

    std::vector<uint8_t> raw;
    for (const std::vector<int16_t>& buffer : GetCapture().m_Buffers)
    {
        const uint8_t* bytes = (const uint8_t*)buffer.data();
        raw.insert(raw.end(), bytes, bytes + buffer.size() * 2);
    }
    std::string dir = qvTest::MakeTempDir("sound_mix_scenario");
    qvTest::WriteFile(dir + "/mix.raw", raw);
    std::string command = MixReferenceCommand() + " --capture " + dir + "/mix.raw";
    EXPECT_EQ(0, system(command.c_str())) << command;
}
