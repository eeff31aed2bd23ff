// The decoder registry and the codec context, with decoder types of the test's own on formats
// the engine does not use (7, 9, ...), so the built-in WAV and Vorbis choices stay as they are.

#include <string.h>

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include <sound/sound.h>
#include <sound/sound_codec.h>
#include <sound/sound_decoder.h>

namespace
{
    // A stream whose every operation is counted; Open fails when the data's first byte is 'x',
    // Decode when it is 'd'.
    struct CountingStream
    {
        // Borrowed, not copied: the data given to Open must outlive the stream, because Decode
        // looks at its first byte again.
        const char* m_Data;
    };

    // Count successful opens and closes across all streams of the type; SetUp zeroes them for each
    // CodecTest.
    int g_Opened = 0;
    int g_Closed = 0;

    qvSoundCodec::Result CountingOpen(const void* data, uint32_t, qvSound::HDecodeStream* out)
    {
        // Refuses before counting and allocating, so a failed open needs no matching close and
        // leaves *out untouched.
        if (((const char*)data)[0] == 'x')
            return qvSoundCodec::RESULT_BAD_FORMAT;
        ++g_Opened;
        CountingStream* stream = new CountingStream;
        stream->m_Data = (const char*)data;
        *out = stream;
        return qvSoundCodec::RESULT_OK;
    }
    void CountingClose(qvSound::HDecodeStream stream)
    {
        ++g_Closed;
        delete (CountingStream*)stream;
    }
    // Claims the full size without writing to the buffer, so tests can check the counts but not
    // the contents.
    qvSoundCodec::Result CountingDecode(qvSound::HDecodeStream stream, char*, uint32_t size, uint32_t* decoded)
    {
        if (((CountingStream*)stream)->m_Data[0] == 'd')
        {
            *decoded = 0;
            return qvSoundCodec::RESULT_DECODE_FAILED;
        }
        *decoded = size;
        return qvSoundCodec::RESULT_OK;
    }
    qvSoundCodec::Result CountingReset(qvSound::HDecodeStream) { return qvSoundCodec::RESULT_OK; }
    qvSoundCodec::Result CountingSkip(qvSound::HDecodeStream, uint32_t size, uint32_t* skipped)
    {
        *skipped = size;
        return qvSoundCodec::RESULT_OK;
    }
    void CountingInfo(qvSound::HDecodeStream, qvSoundCodec::Info* info)
    {
        memset(info, 0, sizeof(*info));
        // An arbitrary rate that the test looks for to see that GetInfo reached this callback.
        info->m_Rate = 1234;
    }

    // Returns a record by value, with its link still 0. The registry keeps the address it is
    // given, so the result must be stored in a static or global before it is registered.
    qvSound::DecoderInfo MakeType(const char* name, uint32_t format, int score)
    {
        qvSound::DecoderInfo info = {name, format, score, CountingOpen, CountingClose, CountingDecode,
                                     CountingReset, CountingSkip, CountingInfo, 0};
        return info;
    }

    qvSound::DecoderInfo g_Counting = MakeType("CountingDecoder", 9, 1);

    struct CodecTest : ::testing::Test
    {
        // Runs before each CodecTest. Registering again is harmless: PushType finds the record
        // already listed and returns.
        void SetUp() override
        {
            qvSound::RegisterDecoder(&g_Counting);
            g_Opened = 0;
            g_Closed = 0;
        }
    };
}

TEST(SoundDecoderRegistry, builtin_types_are_listed_vorbis_first_and_found_by_name)
{
    const qvSound::DecoderInfo* vorbis = qvSound::FindDecoderByName("VorbisDecoderStb");
    const qvSound::DecoderInfo* wav = qvSound::FindDecoderByName("WavDecoder");
    ASSERT_TRUE(vorbis && wav);
    EXPECT_EQ(qvSound::SOUND_DATA_TYPE_OGG_VORBIS, vorbis->m_Format);
    EXPECT_EQ(5, vorbis->m_Score);
    EXPECT_EQ(qvSound::SOUND_DATA_TYPE_WAV, wav->m_Format);
    EXPECT_EQ(0, wav->m_Score);
    // Holds even when tests have registered more types, because new records go in at the head and
    // never between these two.
    EXPECT_EQ(wav, vorbis->m_Next);
    // Names are compared whole and with case, so neither a longer name nor a lower-case one
    // matches.
    EXPECT_EQ(nullptr, qvSound::FindDecoderByName("WavDecoderX"));
    EXPECT_EQ(nullptr, qvSound::FindDecoderByName("wavdecoder"));
    EXPECT_EQ(vorbis, qvSound::FindBestDecoder(qvSound::SOUND_DATA_TYPE_OGG_VORBIS));
    EXPECT_EQ(wav, qvSound::FindBestDecoder(qvSound::SOUND_DATA_TYPE_WAV));
}

TEST(SoundDecoderRegistry, best_decoder_has_the_highest_score_and_ties_go_by_list_order)
{
    // Pushed at the front: a weaker Vorbis type does not displace the score-5 one.
    static qvSound::DecoderInfo weak_vorbis = MakeType("WeakVorbis", qvSound::SOUND_DATA_TYPE_OGG_VORBIS, 0);
    // Now the first Vorbis record met: the search starts with score 0, then moves on to the
    // built-in one because 5 > 0.
    qvSound::RegisterDecoder(&weak_vorbis);
    EXPECT_STREQ("VorbisDecoderStb", qvSound::FindBestDecoder(qvSound::SOUND_DATA_TYPE_OGG_VORBIS)->m_Name);

    // Static, because the list still points at these records after the test has returned, and
    // later lookups walk over them.
    static qvSound::DecoderInfo first = MakeType("TieFirst", 7, 3);
    static qvSound::DecoderInfo second = MakeType("TieSecond", 7, 3);
    static qvSound::DecoderInfo low = MakeType("TieLow", 7, 2);
    qvSound::RegisterDecoder(&first);
    qvSound::RegisterDecoder(&second);
    // Pushed last and therefore met first: the best score goes from 2 to 3 at TieSecond, and
    // TieFirst's 3 is not greater, so it does not replace it.
    qvSound::RegisterDecoder(&low);
    // List order is now TieLow, TieSecond, TieFirst: the first of the two 3s met wins.
    EXPECT_STREQ("TieSecond", qvSound::FindBestDecoder(7)->m_Name);
    // A second registration of a listed record changes nothing (and links no cycle).
    qvSound::RegisterDecoder(&first);
    // Had the second registration moved TieFirst to the front, it would be met before TieSecond
    // and win the tie.
    EXPECT_STREQ("TieSecond", qvSound::FindBestDecoder(7)->m_Name);
    EXPECT_EQ(&first, qvSound::FindDecoderByName("TieFirst"));
}

TEST(SoundDecoderRegistryDeathTest, format_without_a_decoder_is_an_assertion)
{
    // The death test runs the call in a child process and looks for the text of the failed
    // assertion in its error output. 42 is a format that no type registered here has.
    EXPECT_DEATH(qvSound::FindBestDecoder(42), "best != 0");
}

// Pins the numeric values, so that reordering or renumbering the results fails here.
TEST(SoundCodecResults, results_have_their_documented_values)
{
    EXPECT_EQ(0, qvSoundCodec::RESULT_OK);
    EXPECT_EQ(-1, qvSoundCodec::RESULT_NO_FREE_DECODER);
    EXPECT_EQ(-2, qvSoundCodec::RESULT_BAD_FORMAT);
    EXPECT_EQ(-3, qvSoundCodec::RESULT_DECODE_FAILED);
    EXPECT_EQ(-4, qvSoundCodec::RESULT_NO_DECODER);
    // The value a default-constructed parameter record carries before a test overrides it.
    EXPECT_EQ(32u, qvSoundCodec::NewCodecContextParams().m_MaxDecoders);
}

TEST_F(CodecTest, pool_of_one_refuses_a_second_decoder_until_the_first_is_deleted)
{
    qvSoundCodec::NewCodecContextParams params;
    params.m_MaxDecoders = 1;
    qvSoundCodec::HCodecContext context = qvSoundCodec::NewCodecContext(&params);
    const char data[] = "ok";
    qvSoundCodec::HDecoder a = 0, b = 0;
    // The length 2 leaves out the string's terminating zero.
    ASSERT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::NewDecoder(context, 9, data, 2, &a));
    EXPECT_EQ(qvSoundCodec::RESULT_NO_FREE_DECODER, qvSoundCodec::NewDecoder(context, 9, data, 2, &b));
    // A refused request leaves the caller's handle null.
    EXPECT_EQ(nullptr, b);
    // Pool exhaustion is found before any type is opened.
    EXPECT_EQ(1, g_Opened);
    // Closes the stream and frees the only place in the pool, which the next NewDecoder needs to
    // succeed.
    qvSoundCodec::DeleteDecoder(context, a);
    EXPECT_EQ(1, g_Closed);
    ASSERT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::NewDecoder(context, 9, data, 2, &b));
    qvSoundCodec::DeleteDecoder(context, b);
    qvSoundCodec::DeleteCodecContext(context);
}

TEST_F(CodecTest, operations_reach_the_type_and_failures_come_back_unchanged)
{
    qvSoundCodec::NewCodecContextParams params;
    // Exactly two, so a place lost to the failed Open below would make the last of the following
    // creations fail.
    params.m_MaxDecoders = 2;
    qvSoundCodec::HCodecContext context = qvSoundCodec::NewCodecContext(&params);
    qvSoundCodec::HDecoder decoder = 0;

    // A failed Open gives its index back: two more decoders still fit afterwards.
    EXPECT_EQ(qvSoundCodec::RESULT_BAD_FORMAT, qvSoundCodec::NewDecoder(context, 9, "x", 1, &decoder));
    EXPECT_EQ(0, g_Opened);

    qvSoundCodec::HDecoder failing = 0;
    // 'd' passes Open, which refuses only 'x', and fails later in Decode.
    ASSERT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::NewDecoder(context, 9, "d", 1, &failing));
    ASSERT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::NewDecoder(context, 9, "ok", 2, &decoder));

    qvSoundCodec::Info info;
    qvSoundCodec::GetInfo(context, decoder, &info);
    EXPECT_EQ(1234u, info.m_Rate);
    char buffer[16];
    uint32_t n = 0;
    EXPECT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::Decode(context, decoder, buffer, 16, &n));
    EXPECT_EQ(16u, n);
    EXPECT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::Skip(context, decoder, 8, &n));
    EXPECT_EQ(8u, n);
    EXPECT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::Reset(context, decoder));
    // Both decoders share one type and one context, so success for one and failure for the other
    // shows that each call reaches its own stream.
    EXPECT_EQ(qvSoundCodec::RESULT_DECODE_FAILED, qvSoundCodec::Decode(context, failing, buffer, 16, &n));

    // Both are deleted first, since a context deleted with live decoders reports them as dangling.
    qvSoundCodec::DeleteDecoder(context, decoder);
    qvSoundCodec::DeleteDecoder(context, failing);
    qvSoundCodec::DeleteCodecContext(context);
}

TEST_F(CodecTest, deleting_the_context_reports_and_closes_dangling_decoders)
{
    qvSoundCodec::NewCodecContextParams params;
    // One more than the four created, so the expected 3 can be neither the capacity nor the number
    // ever opened.
    params.m_MaxDecoders = 5;
    qvSoundCodec::HCodecContext context = qvSoundCodec::NewCodecContext(&params);
    qvSoundCodec::HDecoder decoders[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(qvSoundCodec::RESULT_OK, qvSoundCodec::NewDecoder(context, 9, "ok", 2, &decoders[i]));
    // Leaves a gap among the live decoders, at neither the first nor the last one created.
    qvSoundCodec::DeleteDecoder(context, decoders[1]);
    ASSERT_EQ(1, g_Closed);

    // Set up only now, so that the first captured line comes from deleting the context.
    qvTest::LogCapture log;
    qvSoundCodec::DeleteCodecContext(context);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Dangling decoders in codec context (3)"));
    EXPECT_EQ("SOUND", log.Lines().at(0).m_Domain);
    // One closed by hand plus the three that the context closed itself.
    EXPECT_EQ(4, g_Closed);
}

TEST_F(CodecTest, a_context_without_decoders_refuses_every_decoder)
{
    qvSoundCodec::NewCodecContextParams params;
    // An empty pool behaves like an exhausted one: the request gets RESULT_NO_FREE_DECODER,
    // although a type for format 9 is registered.
    params.m_MaxDecoders = 0;
    qvSoundCodec::HCodecContext context = qvSoundCodec::NewCodecContext(&params);
    qvSoundCodec::HDecoder decoder = 0;
    EXPECT_EQ(qvSoundCodec::RESULT_NO_FREE_DECODER, qvSoundCodec::NewDecoder(context, 9, "ok", 2, &decoder));
    qvTest::LogCapture log;
    qvSoundCodec::DeleteCodecContext(context);
    // With nothing left open, deleting the context logs no dangling-decoder line.
    EXPECT_TRUE(log.Lines().empty());
}
