// The WAV reader and the Ogg Vorbis adapter through the codec context, on fixtures made at build
// time: sox and oggenc sounds with their reference PCM from Python's wave module and `oggdec -R`,
// a table of WAV header cases, and damaged Ogg files.

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/heap_count.h>
#include <qvtest/log_capture.h>

#include <sound/sound.h>
#include <sound/sound_codec.h>

namespace
{
    // Build-time directory of the generated fixtures. The hand-kept case table is read from
    // QV_SOUND_FIXTURE_SOURCES instead.
    const std::string FIXTURES = QV_SOUND_FIXTURES;

    // Only the start of the warning, since the full line goes on with a position and a file size
    // that differ from case to case.
    const char* CORRUPT = "WAV sound data seems corrupt or truncated";
    // Also just the start of its message; the format and bit depth that follow depend on the file.
    const char* FORMAT = "Only wav-files with 8 or 16 bit PCM format";

    // Owns one codec context for the length of a test and wraps the codec calls with the checks
    // the tests share. Decoders belong to the test: whoever gets RESULT_OK from Open calls Delete
    // before this object goes out of scope and takes the context with it.
    struct Codec
    {
        Codec()
        {
            qvSoundCodec::NewCodecContextParams params;
            // The tests hold one decoder at a time, so four leaves room to spare. A loop that
            // opens many on one context has to delete each before the next.
            params.m_MaxDecoders = 4;
            m_Context = qvSoundCodec::NewCodecContext(&params);
        }
        ~Codec() { qvSoundCodec::DeleteCodecContext(m_Context); }

        // Hands over a pointer into the vector and its size, not ownership. Tests that go on to
        // decode therefore keep the vector in a local until the decoder is deleted; a temporary is
        // passed only where no samples are read afterwards.
        qvSoundCodec::Result Open(uint32_t format, const std::vector<uint8_t>& data, qvSoundCodec::HDecoder* decoder)
        {
            return qvSoundCodec::NewDecoder(m_Context, format, data.data(), (uint32_t)data.size(), decoder);
        }
        qvSoundCodec::Info Info(qvSoundCodec::HDecoder decoder)
        {
            qvSoundCodec::Info info;
            qvSoundCodec::GetInfo(m_Context, decoder, &info);
            return info;
        }
        // Every byte the decoder gives, asked for in requests of chunk bytes; each call must succeed.
        std::vector<uint8_t> DecodeAll(qvSoundCodec::HDecoder decoder, uint32_t chunk)
        {
            std::vector<uint8_t> out;
            std::vector<char> buffer(chunk);
            for (;;)
            {
                // A value no request can match: if Decode returned without writing the count, the
                // check against chunk fails and the loop ends, instead of copying from beyond the
                // buffer.
                uint32_t n = 0xDEADBEEF;
                // EXPECT rather than ASSERT, because gtest's fatal checks return without a value
                // and cannot stand in a function that returns a vector.
                EXPECT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::Decode(m_Context, decoder, buffer.data(), chunk, &n));
                EXPECT_LE(n, chunk);
                // Zero bytes with RESULT_OK is how a decoder reports its end. A short count above
                // zero is not the end, so the loop asks again.
                if (n == 0 || n > chunk)
                    break;
                out.insert(out.end(), buffer.begin(), buffer.begin() + n);
            }
            return out;
        }
        uint32_t Skip(qvSoundCodec::HDecoder decoder, uint32_t size)
        {
            // The same marker as in DecodeAll, so an unwritten count cannot pass for a real one in
            // the caller's comparison.
            uint32_t n = 0xDEADBEEF;
            EXPECT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::Skip(m_Context, decoder, size, &n));
            return n;
        }
        void Delete(qvSoundCodec::HDecoder decoder) { qvSoundCodec::DeleteDecoder(m_Context, decoder); }

        qvSoundCodec::HCodecContext m_Context;
    };

    // The bytes of a fixture in a heap block of exactly their size, so ASan sees any read past it.
    std::vector<uint8_t> Load(const std::string& name)
    {
        std::vector<uint8_t> data = qvTest::ReadFile(FIXTURES + "/" + name);
        // Spare capacity would be part of the same heap block, and a read just behind the last
        // byte could then go unseen.
        data.shrink_to_fit();
        return data;
    }

    // Views bytes as 16-bit samples in the machine's own byte order, with channels still
    // interleaved. An odd last byte is dropped: 5 bytes give 2 samples. The copy avoids reading a
    // byte buffer through an int16_t pointer.
    std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes)
    {
        std::vector<int16_t> samples(bytes.size() / 2);
        memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
}

// ---------------------------------------------------------------------------------------------
// WAV

struct WavSound
{
    const char* m_Name;
    uint32_t m_Rate;
    uint8_t m_Channels;
    uint8_t m_Bits;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of WavSound.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const WavSound& sound, std::ostream* os)
{
    *os << sound.m_Name;
}

class WavPcm : public ::testing::TestWithParam<WavSound>
{
};

TEST_P(WavPcm, decodes_to_the_frames_pythons_wave_module_reads)
{
    const WavSound& sound = GetParam();
    std::vector<uint8_t> data = Load(std::string(sound.m_Name) + ".wav");
    std::vector<uint8_t> reference = Load(std::string(sound.m_Name) + ".pcm");
    // An empty reference would agree with a decoder that gives nothing, and the tail taken from
    // byte 1200 below needs at least that many bytes.
    ASSERT_FALSE(reference.empty());

    Codec codec;
    qvSoundCodec::HDecoder decoder = 0;
    ASSERT_EQ(qvSoundCodec::RESULT_OK, codec.Open(qvSound::SOUND_DATA_TYPE_WAV, data, &decoder));
    qvSoundCodec::Info info = codec.Info(decoder);
    EXPECT_EQ(sound.m_Rate, info.m_Rate);
    EXPECT_EQ(sound.m_Channels, info.m_Channels);
    EXPECT_EQ(sound.m_Bits, info.m_BitsPerSample);
    // For WAV, m_Size is the length of the sample data in bytes, not in frames and without the
    // header.
    EXPECT_EQ(reference.size(), info.m_Size);
    // 1000 is no multiple of the frame size of the stereo files: requests need not be whole frames.
    EXPECT_EQ(reference, codec.DecodeAll(decoder, 1000));

    // Reset, then Skip: the rest is the tail of the reference.
    qvSoundCodec::Reset(codec.m_Context, decoder);
    // A second full pass proves that Reset rewinds from the end, and the other request size that
    // the output does not depend on how it is asked for.
    EXPECT_EQ(reference, codec.DecodeAll(decoder, 4096));
    qvSoundCodec::Reset(codec.m_Context, decoder);
    // 1200 divides evenly by each frame size in the list (1, 2, 2 and 4 bytes), so the skip ends
    // on a frame boundary: 300 frames for 16-bit stereo, 1200 for 8-bit mono.
    EXPECT_EQ(1200u, codec.Skip(decoder, 1200));
    std::vector<uint8_t> tail = codec.DecodeAll(decoder, 777);
    EXPECT_EQ(std::vector<uint8_t>(reference.begin() + 1200, reference.end()), tail);
    // Skipping at the end is no error: Skip itself checks for RESULT_OK, and the count is 0.
    EXPECT_EQ(0u, codec.Skip(decoder, 100));
    codec.Delete(decoder);
}

// The last argument turns each m_Name into the test's suffix, so names have to be unique and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(SoxFiles, WavPcm, ::testing::Values(
    WavSound{"pcm8_mono_22050", 22050, 1, 8},
    WavSound{"pcm8_stereo_44100", 44100, 2, 8},
    WavSound{"pcm16_mono_44100", 44100, 1, 16},
    WavSound{"pcm16_stereo_22050", 22050, 2, 16}),
    [](const ::testing::TestParamInfo<WavSound>& info) { return std::string(info.param.m_Name); });

// One line of fixtures/wav_cases.txt.
struct WavCase
{
    std::string m_Name;
    // Whether Open returns RESULT_OK; otherwise RESULT_BAD_FORMAT is expected. Independent of
    // m_Warning, so a file may open and still warn.
    bool m_Opens;
    // "none" for a silent log, "corrupt" for the truncation warning; any other word stands for the
    // format warning.
    std::string m_Warning;
    // Expected sample bytes, or -1 where the table has "-". No real size equals -1, so a line that
    // opens needs a number.
    int64_t m_Size;
};

// Parses lines of four blank-separated fields: name, open, warning, size. Lines with fewer fields
// are passed over without an error, which covers blank and comment lines but also a mistyped case.
static std::vector<WavCase> ReadWavCases()
{
    std::vector<WavCase> cases;
    std::istringstream text(qvTest::ReadText(std::string(QV_SOUND_FIXTURE_SOURCES) + "/wav_cases.txt"));
    std::string line;
    while (std::getline(text, line))
    {
        // Cuts a trailing comment. Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        WavCase c;
        std::string open, size;
        if (!(fields >> c.m_Name >> open >> c.m_Warning >> size))
            continue;
        // Anything but the exact word "ok" counts as an expected failure.
        c.m_Opens = open == "ok";
        c.m_Size = size == "-" ? -1 : std::stoll(size);
        cases.push_back(c);
    }
    return cases;
}

TEST(WavHeaders, every_case_of_the_table_opens_or_fails_as_listed_and_reads_inside_the_file)
{
    std::vector<WavCase> cases = ReadWavCases();
    // Guards against a table that is missing or mostly unparsed, with which the loop would pass
    // after checking little or nothing.
    ASSERT_GE(cases.size(), 30u);
    for (const WavCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        std::vector<uint8_t> data = Load("cases/" + c.m_Name + ".wav");
        ASSERT_FALSE(data.empty());
        Codec codec;
        // Created after the context, so the log holds only what opening and decoding this case
        // writes.
        qvTest::LogCapture log;
        qvSoundCodec::HDecoder decoder = 0;
        qvSoundCodec::Result result = codec.Open(qvSound::SOUND_DATA_TYPE_WAV, data, &decoder);
        EXPECT_EQ(c.m_Opens ? qvSoundCodec::RESULT_OK : qvSoundCodec::RESULT_BAD_FORMAT, result);
        // A silent case allows no line at all, whatever its text; the other cases need their
        // warning exactly once, so a repeated one fails too.
        if (c.m_Warning == "none")
            EXPECT_TRUE(log.Lines().empty()) << log.All();
        else
            EXPECT_EQ(1u, log.Count(c.m_Warning == "corrupt" ? CORRUPT : FORMAT)) << log.All();
        for (const qvTest::LogLine& line : log.Lines())
        {
            EXPECT_EQ(qvLog::LOG_SEVERITY_WARNING, line.m_Severity);
            EXPECT_EQ("SOUND", line.m_Domain);
        }
        if (result != qvSoundCodec::RESULT_OK)
            continue;

        qvSoundCodec::Info info = codec.Info(decoder);
        EXPECT_EQ(c.m_Size, (int64_t)info.m_Size);
        EXPECT_GT(info.m_Rate, 0u);
        EXPECT_GT(info.m_Channels, 0);
        EXPECT_GT(info.m_BitsPerSample, 0);
        // Whole frames only, and every byte handed out lies inside the buffer (ASan checks the
        // copy; the count is checked here).
        uint32_t frame = info.m_Channels * ((info.m_BitsPerSample + 7) / 8);
        EXPECT_EQ(0u, info.m_Size % frame);
        std::vector<uint8_t> pcm = codec.DecodeAll(decoder, 64);
        // The size promised at open and the bytes really delivered have to agree, also for files
        // whose header claims more than they hold.
        EXPECT_EQ((size_t)info.m_Size, pcm.size());
        codec.Delete(decoder);
    }
}

TEST(WavHeaders, the_warnings_name_the_position_the_size_the_format_and_the_depth)
{
    // Compares whole messages, numbers included. In the usual layout the RIFF header takes 12
    // bytes and a 16-byte fmt chunk with its own header 24 more, so positions 12 and 36 are where
    // the fmt and data chunks start.
    struct Case
    {
        const char* m_File;
        const char* m_Message;
    } cases[] = {
        {"cases/short_fmt.wav", "WAV sound data seems corrupt or truncated at position 12 out of 30"},
        {"cases/data_cut_mid_frame.wav", "WAV sound data seems corrupt or truncated at position 36 out of 145"},
        {"float32_mono.wav", "Only wav-files with 8 or 16 bit PCM format (format=1) supported, got format=3 and bitdepth=32"},
    };
    for (const Case& c : cases)
    {
        Codec codec;
        qvTest::LogCapture log;
        qvSoundCodec::HDecoder decoder = 0;
        qvSoundCodec::Result result = codec.Open(qvSound::SOUND_DATA_TYPE_WAV, Load(c.m_File), &decoder);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, c.m_Message)) << c.m_File << ": " << log.All();
        // The message is what is tested here, not the result, so the loop copes with both: a
        // decoder exists only after RESULT_OK.
        if (result == qvSoundCodec::RESULT_OK)
            codec.Delete(decoder);
    }
}

TEST(WavDecode, a_request_past_the_end_gives_what_is_left_then_nothing)
{
    // 16-bit mono, 600 bytes of data.
    std::vector<uint8_t> data = Load("cases/base.wav");
    Codec codec;
    qvSoundCodec::HDecoder decoder = 0;
    ASSERT_EQ(qvSoundCodec::RESULT_OK, codec.Open(qvSound::SOUND_DATA_TYPE_WAV, data, &decoder));
    std::vector<char> buffer(1000);
    uint32_t n = 0;
    ASSERT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::Decode(codec.m_Context, decoder, buffer.data(), 1000, &n));
    EXPECT_EQ(600u, n);
    // The samples begin at byte 44, after 12 bytes of RIFF header, 24 of fmt chunk and 8 of data
    // chunk header. PCM comes out byte for byte as it is stored.
    EXPECT_EQ(0, memcmp(buffer.data(), data.data() + 44, 600));
    ASSERT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::Decode(codec.m_Context, decoder, buffer.data(), 1000, &n));
    EXPECT_EQ(0u, n);

    // Skip counts the same way and leaves the cursor where Decode would.
    qvSoundCodec::Reset(codec.m_Context, decoder);
    EXPECT_EQ(400u, codec.Skip(decoder, 400));
    // 600 - 400 leaves 200, so the count is what was passed over and not what was asked for.
    EXPECT_EQ(200u, codec.Skip(decoder, 1000));
    EXPECT_EQ(0u, codec.Skip(decoder, 1000));
    codec.Delete(decoder);
}

TEST(WavDecode, layouts_the_mixer_refuses_still_open)
{
    // 24 bits and 3 channels are refused by the mixer, with the sound's name; a 48 kHz rate too.
    struct Case
    {
        const char* m_File;
        uint8_t m_Channels;
        uint8_t m_Bits;
        // Bytes, 2000 frames in both files: 2000 * 3 for 24-bit mono and 2000 * 3 * 2 for three
        // 16-bit channels.
        uint32_t m_Size;
    } cases[] = {
        {"pcm24_mono.wav", 1, 24, 6000},
        {"pcm16_3ch.wav", 3, 16, 12000},
    };
    for (const Case& c : cases)
    {
        Codec codec;
        qvSoundCodec::HDecoder decoder = 0;
        ASSERT_EQ(qvSoundCodec::RESULT_OK, codec.Open(qvSound::SOUND_DATA_TYPE_WAV, Load(c.m_File), &decoder)) << c.m_File;
        qvSoundCodec::Info info = codec.Info(decoder);
        EXPECT_EQ(c.m_Channels, info.m_Channels);
        EXPECT_EQ(c.m_Bits, info.m_BitsPerSample);
        EXPECT_EQ(c.m_Size, info.m_Size);
        codec.Delete(decoder);
    }
}

// ---------------------------------------------------------------------------------------------
// Ogg Vorbis

struct VorbisSound
{
    const char* m_Name;
    uint32_t m_Rate;
    uint8_t m_Channels;
};

// The counterpart of the WavSound printer, needed for the same lookup by type.
void PrintTo(const VorbisSound& sound, std::ostream* os)
{
    *os << sound.m_Name;
}

class VorbisPcm : public ::testing::TestWithParam<VorbisSound>
{
};

// The reference comes from another decoder, so samples may differ by one step where the two round
// to 16 bits differently. The number of samples has to match exactly.
TEST_P(VorbisPcm, decodes_within_one_step_of_oggdec_with_the_same_frame_count)
{
    const VorbisSound& sound = GetParam();
    std::vector<uint8_t> data = Load(std::string(sound.m_Name) + ".ogg");
    std::vector<int16_t> reference = Samples(Load(std::string(sound.m_Name) + ".raw"));
    ASSERT_FALSE(reference.empty());

    Codec codec;
    qvSoundCodec::HDecoder decoder = 0;
    ASSERT_EQ(qvSoundCodec::RESULT_OK, codec.Open(qvSound::SOUND_DATA_TYPE_OGG_VORBIS, data, &decoder));
    qvSoundCodec::Info info = codec.Info(decoder);
    EXPECT_EQ(sound.m_Rate, info.m_Rate);
    EXPECT_EQ(sound.m_Channels, info.m_Channels);
    EXPECT_EQ(16, info.m_BitsPerSample);
    // Unlike WAV, a Vorbis decoder reports no size at open; 0 means unknown here, and the length
    // shows only by decoding until no bytes come.
    EXPECT_EQ(0u, info.m_Size);

    // 768-frame requests, as the mixer makes them.
    std::vector<int16_t> decoded = Samples(codec.DecodeAll(decoder, 768 * 2 * sound.m_Channels));
    // Fatal, because the loop below indexes both vectors by the length of the reference.
    ASSERT_EQ(reference.size(), decoded.size());
    int worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, abs((int)reference[i] - (int)decoded[i]));
    EXPECT_LE(worst, 1);

    // Reset goes back to frame 0.
    qvSoundCodec::Reset(codec.m_Context, decoder);
    std::vector<int16_t> again = Samples(codec.DecodeAll(decoder, 4000));
    // Same decoder on both sides, so no tolerance: neither the rewind nor the smaller requests may
    // change a single sample.
    EXPECT_EQ(decoded, again);
    codec.Delete(decoder);
}

INSTANTIATE_TEST_SUITE_P(OggencFiles, VorbisPcm, ::testing::Values(
    VorbisSound{"vorbis_stereo_44100", 44100, 2},
    VorbisSound{"vorbis_mono_22050", 22050, 1}),
    [](const ::testing::TestParamInfo<VorbisSound>& info) { return std::string(info.param.m_Name); });

TEST(VorbisDecode, skip_then_decode_gives_exactly_the_tail_of_one_decode)
{
    std::vector<uint8_t> data = Load("vorbis_stereo_44100.ogg");
    Codec codec;
    qvSoundCodec::HDecoder decoder = 0;
    ASSERT_EQ(qvSoundCodec::RESULT_OK, codec.Open(qvSound::SOUND_DATA_TYPE_OGG_VORBIS, data, &decoder));
    // The comparison base comes from this decoder itself, which is why the splits below can be
    // checked with memcmp instead of within one step.
    std::vector<uint8_t> whole = codec.DecodeAll(decoder, 1 << 20);
    // Keeps most splits well inside the sound, and the subtraction of 400 in the table from
    // wrapping around.
    ASSERT_GT(whole.size(), 100000u);

    // Splits in bytes (4 a frame): inside the first packet, across the 1024-sample scratch
    // slices, far in, odd sizes that drop a partial frame, and past the end.
    struct Split
    {
        uint32_t m_Skip;
        uint32_t m_Decode;
    } splits[] = {
        {4, 4000}, {2048, 2048}, {4096, 3072}, {4100, 17}, {15360, 15360},
        {123456, 4000}, {(uint32_t)whole.size() - 400, 4000}, {(uint32_t)whole.size() + 400, 4000},
    };
    for (const Split& split : splits)
    {
        SCOPED_TRACE(split.m_Skip);
        qvSoundCodec::Reset(codec.m_Context, decoder);
        uint32_t skipped = codec.Skip(decoder, split.m_Skip);
        // Skip counts whole 4-byte frames and stops at the end: 4100 stays 4100, while 400 bytes
        // past the end gives just whole.size().
        uint32_t expected_skip = std::min<uint32_t>(split.m_Skip / 4 * 4, (uint32_t)whole.size());
        EXPECT_EQ(expected_skip, skipped);

        std::vector<char> buffer(split.m_Decode);
        uint32_t n = 0;
        ASSERT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::Decode(codec.m_Context, decoder, buffer.data(), split.m_Decode, &n));
        // The same rounding for Decode, so 17 requested bytes give 16. After the skip past the end
        // nothing is left, and 0 is expected.
        size_t expected = std::min<size_t>(split.m_Decode / 4 * 4, whole.size() - skipped);
        ASSERT_EQ(expected, n);
        EXPECT_EQ(0, memcmp(buffer.data(), whole.data() + skipped, n));
    }
    codec.Delete(decoder);
}

TEST(VorbisDecode, decoding_allocates_nothing_after_open)
{
    std::vector<uint8_t> data = Load("vorbis_stereo_44100.ogg");
    Codec codec;
    qvSoundCodec::HDecoder decoder = 0;
    ASSERT_EQ(qvSoundCodec::RESULT_OK, codec.Open(qvSound::SOUND_DATA_TYPE_OGG_VORBIS, data, &decoder));
    std::vector<char> buffer(768 * 4);
    uint32_t n = 0;
    // Starts only once the buffer and the decoder exist, so that their own allocations are not
    // counted.
    qvTest::HeapCallScope heap;
    // Alternates Decode and Skip because both have to produce or pass over audio without the heap;
    // Reset and the first Decode after it are inside the count as well.
    for (int i = 0; i < 20; ++i)
    {
        qvSoundCodec::Decode(codec.m_Context, decoder, buffer.data(), (uint32_t)buffer.size(), &n);
        qvSoundCodec::Skip(codec.m_Context, decoder, (uint32_t)buffer.size(), &n);
    }
    qvSoundCodec::Reset(codec.m_Context, decoder);
    qvSoundCodec::Decode(codec.m_Context, decoder, buffer.data(), (uint32_t)buffer.size(), &n);
    EXPECT_EQ(0u, heap.Calls());
    codec.Delete(decoder);
}

TEST(VorbisOpen, damaged_and_unsupported_streams_are_refused_or_end_cleanly)
{
    struct Case
    {
        const char* m_File;
        qvSoundCodec::Result m_Open;
        // The exact warning line, or 0 where the refusal should leave the log empty. The rate0
        // file is exempt: its log is not checked.
        const char* m_Warning;
    } cases[] = {
        {"ogg_variants/cut30.ogg", qvSoundCodec::RESULT_BAD_FORMAT, 0},
        {"ogg_variants/cut200.ogg", qvSoundCodec::RESULT_BAD_FORMAT, 0},
        {"ogg_variants/rate0.ogg", qvSoundCodec::RESULT_BAD_FORMAT, 0},
        // Lengths and counts the library would allocate and then fill byte by byte (a failed
        // comment-list allocation it would then dereference): refused before it sees them.
        {"ogg_variants/vendor_1gb.ogg", qvSoundCodec::RESULT_BAD_FORMAT, "Ogg Vorbis sound data has a corrupt comment header"},
        {"ogg_variants/vendor_negative.ogg", qvSoundCodec::RESULT_BAD_FORMAT, "Ogg Vorbis sound data has a corrupt comment header"},
        {"ogg_variants/comments_huge.ogg", qvSoundCodec::RESULT_BAD_FORMAT, "Ogg Vorbis sound data has a corrupt comment header"},
        {"vorbis_6ch.ogg", qvSoundCodec::RESULT_BAD_FORMAT,
         "Only mono and stereo Ogg Vorbis sounds are supported, got 6 channels"},
        // A WAV is no Ogg stream.
        {"pcm16_mono_44100.wav", qvSoundCodec::RESULT_BAD_FORMAT, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_File);
        Codec codec;
        qvTest::LogCapture log;
        qvSoundCodec::HDecoder decoder = 0;
        // Every row expects a refusal, so there is no decoder to delete; a new row that opens
        // would need that.
        EXPECT_EQ(c.m_Open, codec.Open(qvSound::SOUND_DATA_TYPE_OGG_VORBIS, Load(c.m_File), &decoder));
        if (c.m_Warning)
        {
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, c.m_Warning)) << log.All();
        }
        else if (strstr(c.m_File, "rate0") == 0)
        {
            EXPECT_TRUE(log.Lines().empty()) << log.All();
        }
    }
}

TEST(VorbisDecode, a_cut_or_corrupt_stream_decodes_what_it_can_then_ends)
{
    // The undamaged sound's reference from oggdec, as interleaved stereo samples.
    std::vector<int16_t> full = Samples(Load("vorbis_stereo_44100.raw"));
    struct Case
    {
        const char* m_File;
        // The stream must end early; its start must match the whole file's decode.
        bool m_Ends;
    } cases[] = {
        {"ogg_variants/half.ogg", true},
        {"ogg_variants/lost_sync.ogg", true},
        {"ogg_variants/flipped.ogg", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_File);
        std::vector<uint8_t> data = Load(c.m_File);
        Codec codec;
        qvSoundCodec::HDecoder decoder = 0;
        ASSERT_EQ(qvSoundCodec::RESULT_OK, codec.Open(qvSound::SOUND_DATA_TYPE_OGG_VORBIS, data, &decoder));
        // DecodeAll checks that every call reports OK (never a negative count) until 0 bytes.
        std::vector<int16_t> decoded = Samples(codec.DecodeAll(decoder, 768 * 4));
        EXPECT_LE(decoded.size(), full.size());
        // Two channels: an odd count would mean the stream broke off in the middle of a frame.
        EXPECT_EQ(0u, decoded.size() % 2);
        // The row without m_Ends gets only the checks around this block: it may run to its full
        // length, and its samples are not compared.
        if (c.m_Ends)
        {
            // A lower bound, so that a decoder which gives up near the start does not pass as one
            // that ended early.
            EXPECT_GT(decoded.size(), full.size() / 5);
            EXPECT_LT(decoded.size(), full.size());
            // The packet the damage cuts decodes as noise; everything before it is exact.
            size_t exact = decoded.size() > 2 * 2048 ? decoded.size() - 2 * 2048 : 0;
            int worst = 0;
            for (size_t i = 0; i < exact; ++i)
                worst = std::max(worst, abs((int)full[i] - (int)decoded[i]));
            EXPECT_LE(worst, 1);
        }
        // A stream that has ended stays ended; Skip agrees.
        EXPECT_EQ(0u, codec.Skip(decoder, 4096));
        codec.Delete(decoder);
    }
}

TEST(VorbisOpen, a_setup_header_cut_anywhere_fails_without_leaking)
{
    // stb_vorbis leaves temporary tables behind when a setup header fails halfway; the adapter
    // frees them. Under ASan, LeakSanitizer fails this test at exit if any open leaks.
    std::vector<uint8_t> full = Load("vorbis_stereo_44100.ogg");
    // The cuts below copy up to 7976 bytes from the start of this vector.
    ASSERT_GT(full.size(), 8000u);
    Codec codec;
    int opened = 0;
    // Tries 275 lengths, 30, 59, 88 and so on up to 7976, so that the cuts fall at many different
    // places in the headers and the first audio.
    for (size_t size = 30; size < 8000; size += 29)
    {
        // Copied into a vector of its own, so that a read beyond the cut leaves the heap block
        // instead of finding the rest of the sound.
        std::vector<uint8_t> cut(full.begin(), full.begin() + size);
        qvSoundCodec::HDecoder decoder = 0;
        if (codec.Open(qvSound::SOUND_DATA_TYPE_OGG_VORBIS, cut, &decoder) == qvSoundCodec::RESULT_OK)
        {
            ++opened;
            codec.DecodeAll(decoder, 768 * 4);
            // One context serves the whole loop, so each decoder has to be given back before the
            // next cut is opened.
            codec.Delete(decoder);
        }
    }
    // Cuts past the headers open and decode what they hold.
    EXPECT_GT(opened, 0);
}
