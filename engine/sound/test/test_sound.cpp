// The sound system core without thread: settings and slots, sound data and instances, parameters,
// groups and their gains, level meters, the play counter and the life cycle.

#include <math.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>
#include <qvsdk/qvlib/hash.h>

#include <sound/sound.h>

#include "sound_private.h"
#include "sound_test_util.h"

using namespace qvSoundTest;

namespace
{
    // Drives the sound system through its public calls, then checks the outcome both in return
    // codes and in the internals reached through g_SoundSystem and the instance pointers. The
    // fixture opens a system on the capture device with no thread, so nothing is mixed until a
    // test calls RunUpdates, whose list gives the free buffers of each update. The mixed samples
    // land in the shared GetCapture() state. There is one global system, so a test that needs
    // other settings finalizes the fixture's system before it initializes its own. Tests that need
    // no system, or a special one, use plain TEST and do their own setup.
    struct SoundTest : ::testing::Test
    {
        void SetUp() override
        {
            // The capture state is global and outlives each test, so it is reset before the new
            // system opens. Tests index m_Buffers from 0 and would otherwise read another test's
            // sound.
            ResetCapture();
            ASSERT_EQ(qvSound::RESULT_OK, InitCapture());
        }
        // Also runs after tests that have already finalized. That works because Finalize with no
        // system returns RESULT_OK, which the first test below checks.
        void TearDown() override { qvSound::Finalize(); }
    };

    // Every sample has the same value, so any output sample shows directly which gain and which
    // bytes it came from. The rate equals the 44100 Hz mix rate, so at speed 1 one source frame
    // gives one output frame: the default 4000 frames last a little over five buffers of 768.
    std::vector<uint8_t> ToneWav(uint32_t frames = 4000, int16_t value = 1000)
    {
        return MakeWav(44100, 1, 16, Pcm16(std::vector<int16_t>(frames, value)));
    }

    const uint64_t MASTER = qvHashString64("master");

    // Initializes a system on the capture device from settings text. The caller must have
    // finalized any earlier system and must finalize this one.
    qvSound::Result InitWithSettings(const std::string& ini)
    {
        qvConfigFile::HConfig config = 0;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a result.
        EXPECT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::LoadFromBuffer(ini.data(), (uint32_t)ini.size(), 0, 0, &config));
        RegisterCaptureDevice();
        qvSound::InitializeParams params;
        qvSound::SetDefaultInitializeParams(&params);
        params.m_OutputDevice = "capture";
        params.m_UseThread = false;
        qvSound::Result result = qvSound::Initialize(config, &params);
        // The configuration is deleted as soon as Initialize returns, so the system must have
        // taken what it needs from it by then.
        qvConfigFile::Delete(config);
        return result;
    }
}

// Pins the defaults other tests count on, such as 128 data slots, 256 instances and 768 frames per
// buffer, then makes calls while no system exists.
TEST(SoundLifecycle, defaults_and_calls_without_a_system)
{
    qvSound::InitializeParams params;
    qvSound::SetDefaultInitializeParams(&params);
    EXPECT_STREQ("default", params.m_OutputDevice);
    EXPECT_EQ(1.0f, params.m_MasterGain);
    EXPECT_EQ(128u, params.m_MaxSoundData);
    EXPECT_EQ(16u, params.m_MaxSources);
    EXPECT_EQ(32u, params.m_MaxBuffers);
    EXPECT_EQ(0xC000u, params.m_BufferSize);
    EXPECT_EQ(768u, params.m_FrameCount);
    EXPECT_EQ(256u, params.m_MaxInstances);
    EXPECT_TRUE(params.m_UseThread);

    // Without a system these calls succeed and do nothing. Update answers RESULT_OK here, not the
    // RESULT_IDLE it gives when a system exists but has no instance.
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::Update());
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::Finalize());
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::SetThreadPaused(true));
    qvSound::OnWindowFocus(false);
}

// Initialize returns an error here yet leaves g_SoundSystem in place, so a caller that sees
// RESULT_DEVICE_UNKNOWN still has a system to use and to finalize.
TEST(SoundLifecycle, an_unknown_device_leaves_a_working_system_without_output)
{
    qvSound::InitializeParams params;
    qvSound::SetDefaultInitializeParams(&params);
    params.m_OutputDevice = "no-such-device";
    params.m_UseThread = false;
    qvTest::LogCapture log;
    EXPECT_EQ(qvSound::RESULT_DEVICE_UNKNOWN, qvSound::Initialize(0, &params));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to Open device 'no-such-device'"));
    // There is no device to report a rate, so the mix rate has to be 44100 already.
    EXPECT_EQ(44100u, qvSound::g_SoundSystem->m_MixRate);

    // Sounds are made and played; nothing is mixed, so nothing ends.
    qvSound::SoundData* data = 0;
    // 100 frames are less than one buffer of 768. A single mixed buffer would end the sound, so
    // the instance still playing after ten updates proves that none was mixed.
    std::vector<uint8_t> wav = ToneWav(100);
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, 1));
    qvSound::SoundInstance* instance = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data, &instance));
    qvSound::Play(instance);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(qvSound::RESULT_OK, qvSound::Update());
    EXPECT_TRUE(qvSound::IsPlaying(instance));
    // Stopped first, because deleting a playing instance logs an error.
    qvSound::Stop(instance);
    qvSound::DeleteSoundInstance(instance);
    qvSound::DeleteSoundData(data);
    qvSound::Finalize();
}

// Each row starts a fresh system from its own settings text. A negative count falls back to the
// default, a count above 65534 is cut to 65534, and 0 is kept as a valid count, which leaves no
// slots at all.
TEST(SoundSettings, slot_counts_and_gain_come_from_the_settings_and_bad_values_are_bounded)
{
    struct Case
    {
        const char* m_Ini;
        uint32_t m_Instances;
        uint32_t m_Data;
        float m_Gain;
        // Expected in a WARNING line, or null.
        const char* m_Warning;
    } cases[] = {
        {"[sound]\nmax_sound_instances = 300\nmax_sound_data = 7\ngain = 0.5\n", 300, 7, 0.5f, 0},
        {"[sound]\nmax_sound_instances = -1\n", 256, 128, 1.0f, "Setting 'sound.max_sound_instances' is negative (-1), using the default 256"},
        {"[sound]\nmax_sound_data = -1\n", 256, 128, 1.0f, "Setting 'sound.max_sound_data' is negative (-1), using the default 128"},
        {"[sound]\nmax_sound_instances = 0\nmax_sound_data = 0\n", 0, 0, 1.0f, 0},
        {"[sound]\nmax_sound_instances = 65535\n", 65534, 128, 1.0f, "Setting 'sound.max_sound_instances' is above 65534 (65535), using 65534"},
        {"[sound]\nmax_sound_data = 70000\n", 256, 65534, 1.0f, "Setting 'sound.max_sound_data' is above 65534 (70000), using 65534"},
        {"[sound]\nmax_sound_instances = 70000\nmax_sound_data = 65535\n", 65534, 65534, 1.0f, "Setting 'sound.max_sound_data' is above 65534 (65535), using 65534"},
        {"[sound]\ngain = abc\n", 256, 128, 1.0f, "Unable to convert 'abc' to float (setting sound.gain), using the default 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Ini);
        // Starts before Initialize, which is where the warnings are logged, and is made anew for
        // each row so that lines from one row cannot satisfy the next.
        qvTest::LogCapture log;
        ASSERT_EQ(qvSound::RESULT_OK, InitWithSettings(c.m_Ini));
        qvSound::SoundSystem* sound = qvSound::g_SoundSystem;
        EXPECT_EQ(c.m_Instances, sound->m_Instances.Size());
        // The pool must grow with the slot table: with a smaller capacity, instances would run out
        // of memory before they ran out of slots.
        EXPECT_EQ(c.m_Instances, (uint32_t)sound->m_InstancesPool.Capacity());
        EXPECT_EQ(c.m_Data, sound->m_SoundData.Size());
        // Group 0 is master, and the gain setting becomes its starting gain.
        EXPECT_EQ(c.m_Gain, sound->m_Groups[0].m_Gain.m_Current);
        // A row with a null warning demands an entirely empty log, so valid settings, including
        // zero slots, must not produce any message. A row with a warning only needs that line
        // among the others.
        if (c.m_Warning)
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, c.m_Warning)) << log.All();
        else
            EXPECT_TRUE(log.Lines().empty()) << log.All();

        // Zero slots refuse with the usual messages, and updates idle.
        if (c.m_Data == 0)
        {
            // A non-null marker, so that the null check below shows the failing call wrote the
            // pointer rather than left it alone.
            qvSound::SoundData* data = (qvSound::SoundData*)1;
            std::vector<uint8_t> wav = ToneWav(10);
            EXPECT_EQ(qvSound::RESULT_NO_FREE_SLOT, qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, 0));
            EXPECT_EQ(nullptr, data);
            // With no data slots there can be no instance, and a system without instances answers
            // RESULT_IDLE.
            EXPECT_EQ(qvSound::RESULT_IDLE, qvSound::Update());
        }
        qvSound::Finalize();
    }
}

TEST_F(SoundTest, slots_run_out_with_messages_naming_the_setting)
{
    // The fixture's system has the default slot counts, so it makes way for one with two of each.
    qvSound::Finalize();
    qvConfigFile::HConfig config = 0;
    const char ini[] = "[sound]\nmax_sound_instances = 2\nmax_sound_data = 2\n";
    // The size leaves out the terminating zero of the array, so only the settings text is parsed.
    ASSERT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::LoadFromBuffer(ini, sizeof(ini) - 1, 0, 0, &config));
    qvSound::InitializeParams params;
    qvSound::SetDefaultInitializeParams(&params);
    params.m_OutputDevice = "capture";
    params.m_UseThread = false;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::Initialize(config, &params));
    qvConfigFile::Delete(config);

    std::vector<uint8_t> wav = ToneWav(100);
    qvSound::SoundData* data[3] = {};
    // The same bytes fill both slots: each call takes a slot of its own, whatever the content.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data[i], i));
    qvTest::LogCapture log;
    // The third request fails and the message gives the limit in force, 2, with the setting to
    // raise.
    EXPECT_EQ(qvSound::RESULT_NO_FREE_SLOT, qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data[2], 2));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Out of sound data slots (2). Increase the project setting 'sound.max_sound_data'"));

    qvSound::SoundInstance* instances[3] = {};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data[0], &instances[i]));
    instances[2] = (qvSound::SoundInstance*)1;
    // Both earlier instances share data[0], which shows that instance slots are counted apart from
    // data slots.
    EXPECT_EQ(qvSound::RESULT_NO_FREE_SLOT, qvSound::NewSoundInstance(data[0], &instances[2]));
    EXPECT_EQ(nullptr, instances[2]);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Out of sound data instance slots (2). Increase the project setting 'sound.max_sound_instances'"));
    for (int i = 0; i < 2; ++i)
        qvSound::DeleteSoundInstance(instances[i]);
    for (int i = 0; i < 2; ++i)
        qvSound::DeleteSoundData(data[i]);
}

// 300 is above the default of 256, so this passes only if the setting reaches everything an
// instance needs, its decoder included.
TEST_F(SoundTest, three_hundred_instances_exist_at_once_each_with_its_decoder)
{
    qvSound::Finalize();
    ASSERT_EQ(qvSound::RESULT_OK, InitWithSettings("[sound]\nmax_sound_instances = 300\n"));
    std::vector<uint8_t> wav = ToneWav(100);
    qvSound::SoundData* data = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, 0));
    std::vector<qvSound::SoundInstance*> instances(300);
    for (auto& instance : instances)
        ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data, &instance));
    // A set drops duplicates: two instances sharing a decoder handle would leave fewer than 300
    // entries.
    std::set<qvSoundCodec::HDecoder> decoders;
    for (auto* instance : instances)
        decoders.insert(instance->m_Decoder);
    EXPECT_EQ(300u, decoders.size());
    for (auto* instance : instances)
        qvSound::DeleteSoundInstance(instance);
    qvSound::DeleteSoundData(data);
}

TEST_F(SoundTest, a_new_instance_is_stopped_centred_at_full_gain_in_master)
{
    Voice voice(ToneWav());
    qvSound::SoundInstance* instance = voice.m_Instance;
    EXPECT_FALSE(qvSound::IsPlaying(instance));
    EXPECT_EQ(MASTER, instance->m_Group);
    // Previous starts at 0 while current is already 1. This is no fade-in, since the first update
    // steps previous to current before it mixes.
    EXPECT_EQ(0.0f, instance->m_Gain.m_Previous);
    EXPECT_EQ(1.0f, instance->m_Gain.m_Current);
    // Pan is stored from 0 (left) to 1 (right), so 0.5 is the centre, although SetParameter takes
    // -1 to 1.
    EXPECT_EQ(0.5f, instance->m_Pan.m_Current);
    EXPECT_EQ(1.0f, instance->m_Speed);
    EXPECT_EQ(0u, instance->m_FrameCount);
    // 4000 frames of 2 bytes are 8000 bytes; with the 44 and the 32 the expected size is 8076.
    EXPECT_EQ(4000u * 2 + 44 + 32, qvSound::GetSoundResourceSize(voice.m_Data));

    qvSound::Play(instance);
    EXPECT_TRUE(qvSound::IsPlaying(instance));
    // A paused instance counts as not playing, but it keeps its place: ending the pause makes it
    // play again without another call to Play.
    qvSound::Pause(instance, true);
    EXPECT_FALSE(qvSound::IsPlaying(instance));
    qvSound::Pause(instance, false);
    EXPECT_TRUE(qvSound::IsPlaying(instance));

    // Deleting a playing instance says so and stops it first.
    qvHashEnableReverseHash(true);
    qvSound::SoundData* data = 0;
    std::vector<uint8_t> wav = ToneWav();
    // The reverse hash table must be on before this name is hashed, or the error below could not
    // turn the hash back into the path.
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, qvHashString64("/sounds/loud.wavc")));
    qvSound::SoundInstance* playing = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data, &playing));
    qvSound::Play(playing);
    qvTest::LogCapture log;
    qvSound::DeleteSoundInstance(playing);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Deleting playing sound instance (/sounds/loud.wavc)")) << log.All();
    qvSound::DeleteSoundData(data);
    // The table is a global switch, so it is turned off again for the tests that follow.
    qvHashEnableReverseHash(false);
}

// Out-of-range values are clamped and still return RESULT_OK. NaN becomes 0 for every parameter,
// which for pan means full left, not centre. Gain has no upper bound here (3.5 stays 3.5), speed
// stops at 5, and a tiny speed such as 1e-20 is kept rather than rounded to 0.
TEST_F(SoundTest, set_parameter_bounds_every_value)
{
    Voice voice(ToneWav());
    qvSound::SoundInstance* instance = voice.m_Instance;
    struct Case
    {
        qvSound::Parameter m_Parameter;
        float m_Value;
        // For pan this is the clamped value mapped by (v + 1) / 2: 2 is clamped to 1 and stored as
        // 1, -3 is clamped to -1 and stored as 0, and 0 is stored as 0.5.
        float m_Stored;
    } cases[] = {
        {qvSound::PARAMETER_PAN, 2.0f, 1.0f},
        {qvSound::PARAMETER_PAN, -3.0f, 0.0f},
        {qvSound::PARAMETER_PAN, 0.0f, 0.5f},
        {qvSound::PARAMETER_PAN, NAN, 0.0f},
        {qvSound::PARAMETER_GAIN, -1.0f, 0.0f},
        {qvSound::PARAMETER_GAIN, 3.5f, 3.5f},
        {qvSound::PARAMETER_GAIN, NAN, 0.0f},
        {qvSound::PARAMETER_SPEED, 9.0f, 5.0f},
        {qvSound::PARAMETER_SPEED, -1.0f, 0.0f},
        {qvSound::PARAMETER_SPEED, 1e-20f, 1e-20f},
        {qvSound::PARAMETER_SPEED, NAN, 0.0f},
        {qvSound::PARAMETER_SPEED, INFINITY, 5.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Value);
        // The 9s fill the components that must be ignored; if one were read, the stored value
        // would be wrong.
        EXPECT_EQ(qvSound::RESULT_OK, qvSound::SetParameter(instance, c.m_Parameter, qvVMath::Vector4(c.m_Value, 9, 9, 9)));
        // Pan and gain are read from the target, which is set whether or not the instance plays.
        // Speed is a plain value that does not ramp.
        float stored = c.m_Parameter == qvSound::PARAMETER_PAN ? instance->m_Pan.m_Target
                     : c.m_Parameter == qvSound::PARAMETER_GAIN ? instance->m_Gain.m_Target
                     : instance->m_Speed;
        EXPECT_EQ(c.m_Stored, stored);
    }

    qvHashEnableReverseHash(true);
    Voice named(ToneWav(), qvSound::SOUND_DATA_TYPE_WAV, "named.wav");
    qvTest::LogCapture log;
    EXPECT_EQ(qvSound::RESULT_BAD_PARAMETER, qvSound::SetParameter(named.m_Instance, (qvSound::Parameter)7, qvVMath::Vector4(1.0f)));
    // Fatal, because the next check reads the first line and an empty log has none.
    ASSERT_EQ(1u, log.Lines().size());
    // Compares the whole line, including severity, domain and both newlines, where HasLine is
    // given only the severity and the message.
    EXPECT_EQ("ERROR:SOUND: Invalid parameter: 7 (named.wav)\n\n", log.Lines()[0].m_Line);
    qvHashEnableReverseHash(false);
}

// Follows the three ramp values through both cases: a stopped instance takes a new value in
// current and target at once, while a playing one changes only its target and reaches it through
// the next update.
TEST_F(SoundTest, gain_and_pan_set_before_play_hold_without_a_fade)
{
    Voice voice(ToneWav(44100));
    qvSound::SoundInstance* instance = voice.m_Instance;
    SetGain(instance, 0.3f);
    SetPan(instance, 0.5f);
    EXPECT_EQ(0.0f, instance->m_Gain.m_Previous);
    EXPECT_EQ(0.3f, instance->m_Gain.m_Current);
    EXPECT_EQ(0.3f, instance->m_Gain.m_Target);
    // A pan of 0.5 is stored as (0.5 + 1) / 2 = 0.75.
    EXPECT_EQ(0.75f, instance->m_Pan.m_Current);
    qvSound::Play(instance);
    RunUpdates({1});
    // The first update steps previous to current before it mixes: no ramp from 0.
    EXPECT_EQ(0.3f, instance->m_Gain.m_Previous);
    EXPECT_EQ(0.75f, instance->m_Pan.m_Previous);

    // While playing only the target moves, and the next update ramps to it.
    SetGain(instance, 0.6f);
    EXPECT_EQ(0.3f, instance->m_Gain.m_Current);
    EXPECT_EQ(0.6f, instance->m_Gain.m_Target);
    RunUpdates({1});
    // The update moved current into previous and target into current, and its buffer ramped from
    // 0.3 to 0.6.
    EXPECT_EQ(0.3f, instance->m_Gain.m_Previous);
    EXPECT_EQ(0.6f, instance->m_Gain.m_Current);
}

// A group's gain may jump only while nobody can hear the jump. While a playing instance belongs to
// a group that has been mixed, a jump could click, so the change is left to the next update.
TEST_F(SoundTest, group_gain_holds_at_once_unless_the_group_is_heard)
{
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::AddGroup("music"));
    uint64_t music = qvHashString64("music");
    // Slot 0 holds master, so the first group added takes slot 1.
    qvSound::SoundGroup* group = &qvSound::g_SoundSystem->m_Groups[1];
    float gain = 0;

    // No instance in the group: {0, g, g} at once.
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::SetGroupGain(music, 0.4f));
    EXPECT_EQ(0.0f, group->m_Gain.m_Previous);
    EXPECT_EQ(0.4f, group->m_Gain.m_Current);
    EXPECT_EQ(0.4f, group->m_Gain.m_Target);
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::GetGroupGain(music, &gain));
    EXPECT_EQ(0.4f, gain);

    // An instance of the group plays, and the group was mixed: only the target moves.
    Voice voice(ToneWav(44100));
    qvSound::SetInstanceGroup(voice.m_Instance, music);
    qvSound::Play(voice.m_Instance);
    RunUpdates({1});
    // Previous has left 0, which shows that the group has been through a mix. The next
    // SetGroupGain depends on that state.
    ASSERT_EQ(0.4f, group->m_Gain.m_Previous);
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::SetGroupGain(music, 0.9f));
    EXPECT_EQ(0.4f, group->m_Gain.m_Current);
    EXPECT_EQ(0.9f, group->m_Gain.m_Target);
    // GetGroupGain reports the target, so a caller reads back 0.9 at once although the mix is
    // still at 0.4.
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::GetGroupGain(music, &gain));
    EXPECT_EQ(0.9f, gain);

    // Instances elsewhere do not count.
    qvSound::Stop(voice.m_Instance);
    RunUpdates({1});
    // Nothing in the group plays any more, so the new gain holds at once and previous goes back to
    // 0.
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::SetGroupGain(music, 0.2f));
    EXPECT_EQ(0.0f, group->m_Gain.m_Previous);
    EXPECT_EQ(0.2f, group->m_Gain.m_Current);

    // Setting a gain or assigning an instance does not create a group: an unknown name or hash is
    // refused until AddGroup has been called for it.
    EXPECT_EQ(qvSound::RESULT_GROUP_UNKNOWN, qvSound::SetGroupGain(qvHashString64("nothing"), 1.0f));
    EXPECT_EQ(qvSound::RESULT_GROUP_UNKNOWN, qvSound::GetGroupGain(qvHashString64("nothing"), &gain));
    EXPECT_EQ(qvSound::RESULT_GROUP_UNKNOWN, qvSound::SetInstanceGroup(voice.m_Instance, "nothing"));
}

TEST_F(SoundTest, thirty_two_groups_fit_and_known_names_always_succeed)
{
    // Master exists from Initialize, so adding it succeeds without using a slot. That leaves 31
    // free, which the loop fills with group1 to group31.
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::AddGroup("master"));
    for (int i = 1; i < 32; ++i)
        ASSERT_EQ(qvSound::RESULT_OK, qvSound::AddGroup(("group" + std::to_string(i)).c_str()));
    EXPECT_EQ(qvSound::RESULT_GROUPS_FULL, qvSound::AddGroup("one too many"));
    // With every slot in use, a name that exists still changes nothing and succeeds.
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::AddGroup("master"));
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::AddGroup("group17"));

    uint64_t hashes[32];
    // Set to the size of the array before the call, then checked as the number of groups returned.
    // The hashes come in slot order, with master first.
    uint32_t count = 32;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::GetGroupHashes(&count, hashes));
    ASSERT_EQ(32u, count);
    EXPECT_EQ(MASTER, hashes[0]);
    EXPECT_EQ(qvHashString64("group1"), hashes[1]);
    EXPECT_EQ(qvHashString64("group31"), hashes[31]);
}

// Play ids run from 0 to 0xFFFFFFFE and then start again at 0. 0xFFFFFFFF is never handed out, so
// it can stand for no id.
TEST_F(SoundTest, the_play_counter_skips_the_no_id_value)
{
    EXPECT_EQ(0u, qvSound::GetAndIncrementPlayCounter());
    EXPECT_EQ(1u, qvSound::GetAndIncrementPlayCounter());
    // Set directly to the last valid id, since counting up to it would take over four billion
    // calls.
    qvSound::g_SoundSystem->m_PlayCounter = 0xFFFFFFFE;
    EXPECT_EQ(0xFFFFFFFEu, qvSound::GetAndIncrementPlayCounter());
    EXPECT_EQ(0u, qvSound::GetAndIncrementPlayCounter());
    EXPECT_EQ(1u, qvSound::GetAndIncrementPlayCounter());
}

// With no phone call query installed the answer is no. Losing window focus is only recorded in the
// system and does not change what IsMusicPlaying says.
TEST_F(SoundTest, platform_queries_answer_no)
{
    EXPECT_FALSE(qvSound::IsMusicPlaying());
    EXPECT_FALSE(qvSound::IsPhoneCallActive());
    qvSound::OnWindowFocus(false);
    EXPECT_FALSE(qvSound::g_SoundSystem->m_HasWindowFocus);
    EXPECT_FALSE(qvSound::IsMusicPlaying());
}

// Meters read the level history the mixer writes: entries of 768 frames, newest first.
TEST_F(SoundTest, meters_average_and_peak_over_the_window_of_history)
{
    qvSound::SoundGroup* master = &qvSound::g_SoundSystem->m_Groups[0];
    // Entry e holds the sums of a buffer whose squared samples are all (100 (e + 1))^2 (left)
    // and twice that (right); the newest is entry 9.
    for (int e = 0; e < 64; ++e)
    {
        // Entry 9 has left samples of 100 × 10 = 1000, so its sum is 768 × 1000² and its peak
        // 1000². The right channel has twice the square, so its level is √2 times the left.
        float s = 100.0f * (e + 1);
        master->m_SumSq[e] = {768.0f * s * s, 2 * 768.0f * s * s};
        master->m_PeakSq[e] = {s * s, 2 * s * s};
    }
    // The position names the slot to be written next, so the newest entry is the one before it, 9.
    // Going back from there, the tenth entry read is 0 and the next is 63.
    master->m_HistoryPos = 10;

    // The loop the meters stand for: whole entries, newest first, wrapping round the ring.
    auto loop = [&](float window, bool rms, double* left, double* right) {
        // Windows count in whole entries, rounded up: 0.017 s is 749 frames and takes one entry,
        // while 0.0175 s is 771 frames and takes two, with a left RMS of √((1000² + 900²) / 2) /
        // 32767, about 0.029.
        int n = (int)(44100.0f * window);
        double l = 0, r = 0;
        int taken = 0;
        // The mask wraps the index, so a window longer than the ring reads entries again: 1.115 s
        // is 49171 frames, just over 64 × 768 = 49152, and takes 65 entries, with entry 9 counted
        // twice.
        for (int index = (master->m_HistoryPos - 1) & 63; n > 0; n -= 768, index = (index - 1) & 63, ++taken)
        {
            const qvSound::StereoFrame& e = rms ? master->m_SumSq[index] : master->m_PeakSq[index];
            l = rms ? l + e.m_Left : std::max(l, (double)e.m_Left);
            r = rms ? r + e.m_Right : std::max(r, (double)e.m_Right);
        }
        // No entry taken, as for 0.00001 s (0 frames), would make the average 0 / 0, so the result
        // is set to 0 here.
        if (taken == 0)
        {
            *left = *right = 0;
            return;
        }
        *left = (rms ? sqrt(l / (taken * 768.0)) : sqrt(l)) / 32767.0;
        *right = (rms ? sqrt(r / (taken * 768.0)) : sqrt(r)) / 32767.0;
    };

    for (float window : {0.00001f, 0.017f, 0.0175f, 0.1f, 1.0f, 1.115f, 1.2f, 25.0f})
    {
        SCOPED_TRACE(window);
        for (bool rms : {true, false})
        {
            // Levels are never negative, so -1 shows whether the meter wrote its outputs.
            float left = -1, right = -1;
            ASSERT_EQ(qvSound::RESULT_OK, rms ? qvSound::GetGroupRMS(MASTER, window, &left, &right)
                                              : qvSound::GetGroupPeak(MASTER, window, &left, &right));
            double expected_left, expected_right;
            loop(window, rms, &expected_left, &expected_right);
            EXPECT_NEAR(expected_left, left, 1e-6 * (1 + expected_left));
            EXPECT_NEAR(expected_right, right, 1e-6 * (1 + expected_right));
        }
    }

    // No history covered: 0, never NaN. Windows a script may pass cost no more than the ring.
    for (float window : {0.0f, -1.0f, NAN, -INFINITY})
    {
        float left = -1, right = -1;
        qvSound::GetGroupRMS(MASTER, window, &left, &right);
        EXPECT_EQ(0.0f, left);
        EXPECT_EQ(0.0f, right);
        qvSound::GetGroupPeak(MASTER, window, &left, &right);
        EXPECT_EQ(0.0f, left);
        EXPECT_EQ(0.0f, right);
    }
    double all = 0;
    for (int e = 0; e < 64; ++e)
        all += master->m_SumSq[e].m_Left;
    // These windows cannot go through the loop above, since their frame count does not fit an int.
    // After countless turns round the ring the average is that of all 64 entries, and the peak is
    // that of entry 63, 100 × 64 = 6400.
    for (float window : {1e30f, INFINITY})
    {
        float left = -1, right = -1;
        qvSound::GetGroupRMS(MASTER, window, &left, &right);
        EXPECT_NEAR(sqrt(all / (64 * 768.0)) / 32767.0, left, 1e-6);
        qvSound::GetGroupPeak(MASTER, window, &left, &right);
        EXPECT_NEAR(6400.0 / 32767.0, left, 1e-6);
    }

    // An unknown group must leave the outputs as they were, so the 7 has to survive the call.
    float left = 7, right = 7;
    EXPECT_EQ(qvSound::RESULT_GROUP_UNKNOWN, qvSound::GetGroupRMS(qvHashString64("nothing"), 1.0f, &left, &right));
    EXPECT_EQ(7.0f, left);
}

TEST_F(SoundTest, the_mixer_writes_the_meters_of_each_group)
{
    // 16384 at centre pan reaches each channel as 16384 cos(pi/4).
    Voice voice(ToneWav(44100, 16384));
    qvSound::Play(voice.m_Instance);
    // The meters read a buffer before it is mixed again: two updates fill one entry.
    RunUpdates({1, 1});
    float left = 0, right = 0;
    // 0.017 s is 749 frames, so exactly one history entry is read.
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::GetGroupRMS(MASTER, 0.017f, &left, &right));
    // 16384 × 0.7071 is about 11585, or 0.3536 of full scale. Centre pan gives both channels the
    // same factor, and a constant signal has equal RMS and peak, so one value serves all the
    // checks.
    float level = 16384.0f * cosf((float)(0.5 * 1.5707963267948966)) / 32767.0f;
    EXPECT_NEAR(level, left, 1e-4);
    EXPECT_NEAR(level, right, 1e-4);
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::GetGroupPeak(MASTER, 0.017f, &left, &right));
    EXPECT_NEAR(level, left, 1e-4);
}

// Reloads give the slot new bytes; instances made before play the old ones to their end.
TEST_F(SoundTest, set_sound_data_keeps_the_old_bytes_for_older_instances)
{
    // The two versions differ in value, and the instances are panned to opposite sides: the left
    // channel then shows only the old bytes and the right only the new.
    std::vector<uint8_t> first = ToneWav(3000, 1000);
    std::vector<uint8_t> second = ToneWav(3000, -2000);
    qvSound::SoundData* data = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(first.data(), (uint32_t)first.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, 1));
    qvSound::SoundInstance* old_instance = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data, &old_instance));
    SetPan(old_instance, -1.0f);
    qvSound::Play(old_instance);
    // Puts the old instance 768 frames into its 3000, so the reload happens in the middle of
    // playback.
    RunUpdates({1});

    ASSERT_EQ(qvSound::RESULT_OK, qvSound::SetSoundData(data, second.data(), (uint32_t)second.size()));
    // Even deleting the slot leaves the old instance its bytes.
    qvSound::SoundInstance* new_instance = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data, &new_instance));
    SetPan(new_instance, 1.0f);
    qvSound::Play(new_instance);
    qvSound::DeleteSoundData(data);
    // Makes four buffers in all, 3072 frames, enough for the old instance to read its 3000 frames
    // to the end after its slot is gone.
    RunUpdates({1, 1, 1});

    for (const std::vector<int16_t>& buffer : GetCapture().m_Buffers)
    {
        for (size_t i = 0; i < buffer.size(); i += 2)
        {
            // Zeros are allowed because the right side is silent before the new instance starts
            // and the left side after the old one ends.
            EXPECT_TRUE(buffer[i] == 0 || buffer[i] == 1000) << buffer[i];
            EXPECT_TRUE(buffer[i + 1] == 0 || buffer[i + 1] == -2000) << buffer[i + 1];
        }
    }
    // The loop above would accept pure silence, so this checks that both are heard in the first
    // buffer after the reload: the old sound at its frame 768 and the new one at its frame 0.
    EXPECT_EQ(1000, GetCapture().m_Buffers[1][0]);
    EXPECT_EQ(-2000, GetCapture().m_Buffers[1][1]);
    qvSound::DeleteSoundInstance(old_instance);
    qvSound::DeleteSoundInstance(new_instance);
}

TEST_F(SoundTest, finalize_reports_and_frees_what_is_left)
{
    std::vector<uint8_t> wav = ToneWav(100);
    qvSound::SoundData* data = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, 1));
    qvSound::SoundInstance* instances[3];
    for (auto& instance : instances)
        ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(data, &instance));
    // Under ASan, LeakSanitizer would report the bytes, decoders or streams if any were lost.
    qvTest::LogCapture log;
    // Leftover instances are reported in the log, not in the result: Finalize still returns
    // RESULT_OK and closes the device.
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::Finalize());
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Dangling decoders in codec context (3)"));
    EXPECT_FALSE(GetCapture().m_Open);
}

// The engine finalises sound before it deletes the resource factory, whose teardown deletes the
// sound data resources still loaded: Finalize has freed their bytes and slots by then.
TEST_F(SoundTest, sound_data_deleted_after_finalize_is_already_gone)
{
    std::vector<uint8_t> wav = ToneWav(100);
    qvSound::SoundData* data = 0;
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, 1));
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::Finalize());
    // The pointer refers to a slot that went with the system, so the call is expected to succeed
    // as a late delete with nothing left to do.
    EXPECT_EQ(qvSound::RESULT_OK, qvSound::DeleteSoundData(data));
}

TEST(SoundDecoderFailure, an_undecodable_sound_makes_no_instance)
{
    ResetCapture();
    ASSERT_EQ(qvSound::RESULT_OK, InitCapture());
    std::vector<uint8_t> junk(100, 'x');
    qvSound::SoundData* data = 0;
    // NewSoundData accepts the bytes without decoding them. Bad content shows only when
    // NewSoundInstance opens a decoder.
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(junk.data(), (uint32_t)junk.size(), qvSound::SOUND_DATA_TYPE_OGG_VORBIS, &data, 1));
    qvSound::SoundInstance* instance = (qvSound::SoundInstance*)1;
    qvTest::LogCapture log;
    EXPECT_EQ(qvSound::RESULT_DECODER_FAILED, qvSound::NewSoundInstance(data, &instance));
    EXPECT_EQ(nullptr, instance);
    // The number in the message is the decoder's own result code, while the caller gets the
    // general RESULT_DECODER_FAILED.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to decode sound (-2)"));
    qvSound::DeleteSoundData(data);
    qvSound::Finalize();
}
