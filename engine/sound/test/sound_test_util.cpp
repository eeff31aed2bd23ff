/*
 * Replaces both ends of the sound system for tests: a device that records what is queued to it,
 * and a decoder that forwards to the WAV decoder while counting. Their state sits in file-level
 * statics, because the callbacks are plain functions; the capture state has a mutex, since the
 * sound thread may call the device while a test reads it. A test registers the counting decoder if
 * it wants the counts, calls InitCapture, makes Voices, steps the mixer with RunUpdates and reads
 * GetCapture. The scenario functions turn a text file into groups and voices, and the reference
 * script is given that same file.
 */
#include "sound_test_util.h"

#include <string.h>

#include <sstream>

#include <gtest/gtest.h>

#include <qvlib/byte_order.h>
#include <qvtest/files.h>
#include <qvsdk/qvlib/hash.h>

#include <sound/sound_decoder.h>
#include <sound/sound_device.h>

namespace qvSoundTest
{
    // CaptureOpen hands out the address of this one object as the device handle, so the other
    // callbacks ignore their handle and use it directly.
    static Capture g_Capture;

    // Returns without locking: while a sound thread runs, the caller must hold m_Mutex itself to
    // read or change the fields.
    Capture& GetCapture()
    {
        return g_Capture;
    }

    // Leaves m_Open alone, which follows CaptureOpen and CaptureClose only. Clearing m_Started
    // means that a device reset while running refuses buffers until its next restart.
    void ResetCapture()
    {
        std::lock_guard<std::mutex> lock(g_Capture.m_Mutex);
        g_Capture.m_FreeScript.clear();
        g_Capture.m_DefaultFree = 0;
        g_Capture.m_MixRate = 44100;
        g_Capture.m_Buffers.clear();
        g_Capture.m_Record = true;
        g_Capture.m_Queued = 0;
        g_Capture.m_FreeCalls = 0;
        g_Capture.m_Restarts = 0;
        g_Capture.m_Stops = 0;
        g_Capture.m_QueuesWhileStopped = 0;
        g_Capture.m_Started = false;
    }

    static qvSound::Result CaptureOpen(const qvSound::OpenDeviceParams* params, qvSound::HDevice* device)
    {
        // A mismatch is recorded as a test failure, but the open still succeeds. The device is not
        // started here; only CaptureRestart does that.
        EXPECT_EQ(6u, params->m_BufferCount);
        g_Capture.m_Open = true;
        *device = &g_Capture;
        return qvSound::RESULT_OK;
    }
    static void CaptureClose(qvSound::HDevice)
    {
        g_Capture.m_Open = false;
    }
    static qvSound::Result CaptureQueue(qvSound::HDevice, const int16_t* frames, uint32_t frame_count)
    {
        std::lock_guard<std::mutex> lock(g_Capture.m_Mutex);
        // A stopped device refuses the buffer: m_Queued and m_Buffers stay as they are, and the
        // attempt shows up in m_QueuesWhileStopped alone.
        if (!g_Capture.m_Started)
        {
            ++g_Capture.m_QueuesWhileStopped;
            return qvSound::RESULT_CONTEXT_LOST;
        }
        ++g_Capture.m_Queued;
        // The samples are copied, two per stereo frame, so 3 frames store 6 values. With m_Record
        // off the buffer is still counted, which keeps long runs small.
        if (g_Capture.m_Record)
            g_Capture.m_Buffers.emplace_back(frames, frames + frame_count * 2);
        return qvSound::RESULT_OK;
    }
    // Each call uses up one scripted answer. With the script {3, 1} and the default 0, successive
    // calls give 3, 1, 0, 0.
    static uint32_t CaptureFreeBufferSlots(qvSound::HDevice)
    {
        std::lock_guard<std::mutex> lock(g_Capture.m_Mutex);
        ++g_Capture.m_FreeCalls;
        if (g_Capture.m_FreeScript.empty())
            return g_Capture.m_DefaultFree;
        uint32_t n = g_Capture.m_FreeScript.front();
        g_Capture.m_FreeScript.pop_front();
        return n;
    }
    static void CaptureDeviceInfo(qvSound::HDevice, qvSound::DeviceInfo* info)
    {
        // Read without the mutex, so a test must not change the rate while another thread may ask
        // for it.
        info->m_MixRate = g_Capture.m_MixRate;
    }
    static void CaptureRestart(qvSound::HDevice)
    {
        std::lock_guard<std::mutex> lock(g_Capture.m_Mutex);
        ++g_Capture.m_Restarts;
        g_Capture.m_Started = true;
    }
    static void CaptureStop(qvSound::HDevice)
    {
        std::lock_guard<std::mutex> lock(g_Capture.m_Mutex);
        ++g_Capture.m_Stops;
        g_Capture.m_Started = false;
    }

    static qvSound::DeviceType g_CaptureDevice = {
        "capture", CaptureOpen, CaptureClose, CaptureQueue, CaptureFreeBufferSlots,
        CaptureDeviceInfo, CaptureRestart, CaptureStop, 0,
    };

    void RegisterCaptureDevice()
    {
        qvSound::RegisterDeviceType(&g_CaptureDevice);
    }

    static DecoderCounts g_Counts;
    // Null until RegisterCountingDecoder has run; the counting callbacks use it unchecked.
    static const qvSound::DecoderInfo* g_Wav = 0;

    DecoderCounts& GetDecoderCounts()
    {
        return g_Counts;
    }

    // Assigning a fresh record also clears m_Fail, so a forced failure does not carry over into
    // the next test.
    void ResetDecoderCounts()
    {
        g_Counts = DecoderCounts();
    }

    static qvSoundCodec::Result CountingOpen(const void* data, uint32_t size, qvSound::HDecodeStream* stream)
    {
        return g_Wav->m_OpenStream(data, size, stream);
    }
    static void CountingClose(qvSound::HDecodeStream stream)
    {
        g_Wav->m_CloseStream(stream);
    }
    static qvSoundCodec::Result CountingDecode(qvSound::HDecodeStream stream, char* buffer, uint32_t size, uint32_t* decoded)
    {
        // Decode and Skip share this check, so whichever comes first sets the size: a Skip of 4096
        // followed by a Decode of 512 leaves 4096.
        if (g_Counts.m_DecodeCalls + g_Counts.m_SkipCalls == 0)
            g_Counts.m_FirstRequest = size;
        ++g_Counts.m_DecodeCalls;
        // The call is counted, but the wrapped stream is not touched, so once m_Fail is cleared
        // decoding goes on from the same position.
        if (g_Counts.m_Fail)
        {
            *decoded = 0;
            return qvSoundCodec::RESULT_DECODE_FAILED;
        }
        qvSoundCodec::Result result = g_Wav->m_DecodeStream(stream, buffer, size, decoded);
        // Added whatever the result is, so bytes delivered along with an error count too.
        g_Counts.m_DecodedBytes += *decoded;
        return result;
    }
    static qvSoundCodec::Result CountingReset(qvSound::HDecodeStream stream)
    {
        ++g_Counts.m_Resets;
        return g_Wav->m_ResetStream(stream);
    }
    static qvSoundCodec::Result CountingSkip(qvSound::HDecodeStream stream, uint32_t size, uint32_t* skipped)
    {
        if (g_Counts.m_DecodeCalls + g_Counts.m_SkipCalls == 0)
            g_Counts.m_FirstRequest = size;
        ++g_Counts.m_SkipCalls;
        if (g_Counts.m_Fail)
        {
            *skipped = 0;
            return qvSoundCodec::RESULT_DECODE_FAILED;
        }
        qvSoundCodec::Result result = g_Wav->m_SkipInStream(stream, size, skipped);
        g_Counts.m_SkippedBytes += *skipped;
        return result;
    }
    static void CountingInfo(qvSound::HDecodeStream stream, qvSoundCodec::Info* info)
    {
        g_Wav->m_GetStreamInfo(stream, info);
    }

    // Neither const nor a temporary: RegisterDecoder links this very record and writes its m_Next.
    // Score 1 beats the 0 of "WavDecoder" in FindBestDecoder.
    static qvSound::DecoderInfo g_CountingDecoder = {
        "CountingWavDecoder", qvSound::SOUND_DATA_TYPE_WAV, 1,
        CountingOpen, CountingClose, CountingDecode, CountingReset, CountingSkip, CountingInfo, 0,
    };

    void RegisterCountingDecoder()
    {
        // Looked up by name, not with FindBestDecoder: once the counting type is listed, that
        // would return it, and its callbacks would call themselves forever.
        if (!g_Wav)
            g_Wav = qvSound::FindDecoderByName("WavDecoder");
        qvSound::RegisterDecoder(&g_CountingDecoder);
    }

    // Two bytes per sample in the host's byte order: on a little-endian machine 0x0102 becomes 02
    // 01.
    std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
    {
        std::vector<uint8_t> bytes(samples.size() * 2);
        memcpy(bytes.data(), samples.data(), bytes.size());
        return bytes;
    }

    qvSound::Result InitCapture(bool use_thread, uint32_t max_instances)
    {
        RegisterCaptureDevice();
        qvSound::InitializeParams params;
        // The defaults go in first, as they would overwrite the fields set below.
        qvSound::SetDefaultInitializeParams(&params);
        params.m_OutputDevice = "capture";
        params.m_UseThread = use_thread;
        params.m_MaxInstances = max_instances;
        return qvSound::Initialize(0, &params);
    }

    Voice::Voice(const std::vector<uint8_t>& file, qvSound::SoundDataType type, const char* name)
    {
        // A failure is recorded without leaving the constructor. Both members start null and are
        // tested before use, here and in the destructor.
        EXPECT_EQ(qvSound::RESULT_OK, qvSound::NewSoundData(file.data(), (uint32_t)file.size(), type, &m_Data, qvHashString64(name)));
        if (m_Data)
        {
            EXPECT_EQ(qvSound::RESULT_OK, qvSound::NewSoundInstance(m_Data, &m_Instance));
        }
    }

    Voice::~Voice()
    {
        // Undoes the constructor in reverse, the instance before the data it was made from. A
        // default-constructed Voice holds nulls and does nothing here.
        if (m_Instance)
        {
            qvSound::Stop(m_Instance);
            qvSound::DeleteSoundInstance(m_Instance);
        }
        if (m_Data)
            qvSound::DeleteSoundData(m_Data);
    }

    void SetGain(qvSound::SoundInstance* instance, float gain)
    {
        qvSound::SetParameter(instance, qvSound::PARAMETER_GAIN, qvVMath::Vector4(gain, 0, 0, 0));
    }

    void SetPan(qvSound::SoundInstance* instance, float pan)
    {
        qvSound::SetParameter(instance, qvSound::PARAMETER_PAN, qvVMath::Vector4(pan, 0, 0, 0));
    }

    void SetSpeed(qvSound::SoundInstance* instance, float speed)
    {
        qvSound::SetParameter(instance, qvSound::PARAMETER_SPEED, qvVMath::Vector4(speed, 0, 0, 0));
    }

    // {2, 0, 1} runs three updates that find 2, 0 and 1 free buffers; an empty list runs none and
    // returns RESULT_OK. If one update asks more than once, the later answers are m_DefaultFree.
    qvSound::Result RunUpdates(const std::vector<uint32_t>& free_counts)
    {
        qvSound::Result result = qvSound::RESULT_OK;
        for (uint32_t n : free_counts)
        {
            {
                // The inner scope releases the mutex before Update, whose device callbacks lock it
                // again; holding it across the call would deadlock.
                std::lock_guard<std::mutex> lock(g_Capture.m_Mutex);
                g_Capture.m_FreeScript.assign(1, n);
            }
            result = qvSound::Update();
            // An update that returned before asking leaves its count unused.
            std::lock_guard<std::mutex> lock(g_Capture.m_Mutex);
            g_Capture.m_FreeScript.clear();
        }
        return result;
    }

    std::string FixturePath(const std::string& name)
    {
        return std::string(QV_SOUND_FIXTURES) + "/" + name;
    }

    Scenario ReadScenario()
    {
        Scenario scenario;
        std::istringstream text(qvTest::ReadText(std::string(QV_SOUND_TEST_SOURCES) + "/mix_scenario.txt"));
        std::string line;
        while (std::getline(text, line))
        {
            // Cuts off a '#' comment; without one, find returns npos and substr keeps the whole
            // line. Blank and comment-only lines then yield no kind and are skipped, and an
            // unknown kind is ignored.
            std::istringstream fields(line.substr(0, line.find('#')));
            std::string kind;
            if (!(fields >> kind))
                continue;
            if (kind == "voice")
            {
                ScenarioVoice v;
                fields >> v.m_File >> v.m_Gain >> v.m_Pan >> v.m_Speed >> v.m_Group;
                scenario.m_Voices.push_back(v);
            }
            else if (kind == "group")
            {
                std::pair<std::string, float> g;
                fields >> g.first >> g.second;
                scenario.m_Groups.push_back(g);
            }
            else if (kind == "master")
            {
                fields >> scenario.m_Master;
            }
            else if (kind == "free")
            {
                uint32_t n;
                // Counts are appended, so "free 2 1" followed by "free 3" gives {2, 1, 3}. A
                // repeated "change" or "buffers" line replaces the earlier one instead.
                while (fields >> n)
                    scenario.m_FreePattern.push_back(n);
            }
            else if (kind == "buffers")
            {
                fields >> scenario.m_Buffers;
            }
            else if (kind == "change")
            {
                fields >> scenario.m_ChangeUpdate >> scenario.m_ChangeVoice >> scenario.m_ChangeGain;
            }
        }
        return scenario;
    }

    // Stops at the first failure and returns false; voices made so far stay in *voices, whose
    // owner must destroy them before Finalize.
    bool PrepareScenario(const Scenario& scenario, std::vector<std::unique_ptr<Voice>>* voices)
    {
        for (const auto& group : scenario.m_Groups)
        {
            if (qvSound::AddGroup(group.first.c_str()) != qvSound::RESULT_OK)
                return false;
            qvSound::SetGroupGain(qvHashString64(group.first.c_str()), group.second);
        }
        // Unlike the groups above, "master" is not added here, so the system must already have it.
        qvSound::SetGroupGain(qvHashString64("master"), scenario.m_Master);
        for (const ScenarioVoice& v : scenario.m_Voices)
        {
            // The length test keeps size() - 4 from wrapping round. "a.ogg" compares from position
            // 1 and matches; the match is case-sensitive, and other names are taken as WAV.
            bool ogg = v.m_File.size() > 4 && v.m_File.compare(v.m_File.size() - 4, 4, ".ogg") == 0;
            // The file contents are a temporary, which works because the sound data keeps its own
            // copy of the bytes.
            voices->emplace_back(new Voice(qvTest::ReadFile(FixturePath(v.m_File)),
                                           ogg ? qvSound::SOUND_DATA_TYPE_OGG_VORBIS : qvSound::SOUND_DATA_TYPE_WAV,
                                           v.m_File.c_str()));
            qvSound::SoundInstance* instance = voices->back()->m_Instance;
            if (!instance || qvSound::SetInstanceGroup(instance, v.m_Group.c_str()) != qvSound::RESULT_OK)
                return false;
            SetGain(instance, v.m_Gain);
            SetPan(instance, v.m_Pan);
            SetSpeed(instance, v.m_Speed);
        }
        return true;
    }

    // Ends without a space, so the arguments a caller appends must begin with one.
    std::string MixReferenceCommand()
    {
        return std::string("/usr/bin/python3 ") + QV_SOUND_TEST_SOURCES + "/mix_reference.py --scenario " +
               QV_SOUND_TEST_SOURCES + "/mix_scenario.txt --fixtures " + QV_SOUND_FIXTURES;
    }
}
