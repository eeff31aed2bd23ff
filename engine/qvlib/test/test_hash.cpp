/*
 * Pins the 32-bit and 64-bit name hashes to fixed values and checks the optional reverse table
 * that maps a hash back to its text. One-shot and incremental hashing must agree for any split of
 * the same bytes. An incremental state goes through init, updates and then final or release; when
 * it records, it holds a table slot whose index is 0 if there is none. The table is shared by the
 * whole process, so tests that need it use a fixture that switches it on before and off after.
 * Lookups mostly rehash with the no-reverse forms, so that asking for a text doesn't itself record
 * it.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <qvsdk/qvlib/hash.h>

// Expected values were computed independently with a direct Python transcription of the two
// constructions (64-bit: MurmurHash2A on 64-bit words, multiplier 0xc6a4a7935bd1e995, shift 47,
// seed 0; 32-bit: MurmurHash2A, seed 0), run over the same bytes.

namespace
{
    // Bytes above 0x7f and a zero byte, so sign extension or string handling would show.
    const uint8_t SAMPLE[24] = {
        0x83, 0x1a, 0xb1, 0x48, 0xdf, 0x76, 0x0d, 0xa4, 0x3b, 0xd2, 0x69, 0x00,
        0x97, 0x2e, 0xc5, 0x5c, 0xf3, 0x8a, 0x21, 0xb8, 0x4f, 0xe6, 0x7d, 0x14,
    };

    // Expected hashes of the first m_Length bytes of SAMPLE. Rows are in length order from 0
    // without gaps, because the incremental test uses the length as an index, as in
    // SAMPLE_PREFIXES[8].
    struct PrefixHash
    {
        uint32_t m_Length;
        uint64_t m_Hash64;
        uint32_t m_Hash32;
    };

    // Every tail length of both widths (0-7 and 0-3), whole words, and words plus tails.
    const PrefixHash SAMPLE_PREFIXES[] = {
        { 0, 0x0000000000000000ull, 0x00000000u},
        { 1, 0xc70680f7131bdbafull, 0x73cfa5a5u},
        { 2, 0x817ddfa5f5543db1ull, 0x30e2535cu},
        { 3, 0x42635d7f461edc8cull, 0x74f96822u},
        { 4, 0xac4cb783651a7927ull, 0x76bc1534u},
        { 5, 0x2584a71d2e172681ull, 0x75d476a3u},
        { 6, 0x7b92171983f7644dull, 0x810895a8u},
        { 7, 0x47880ad6e09a6341ull, 0xe87ab42eu},
        { 8, 0x8ce6d49c5afb3853ull, 0x59c0aee4u},
        { 9, 0x9f93a48c8b8691eeull, 0xf274f129u},
        {10, 0x5891ee5d6118533full, 0x379bf530u},
        {11, 0x48d2b92c1bc134ddull, 0x46f75878u},
        {12, 0x2e7166430e13113eull, 0x81e2a807u},
        {13, 0x3dab1081d67ddb05ull, 0xa49f7d44u},
        {14, 0xb388d812617a1906ull, 0x60bb9ebbu},
        {15, 0xfcd2a9036c429761ull, 0xcb7c361bu},
        {16, 0x286a071ece81fb43ull, 0x4d5419c8u},
        {17, 0xcc235ebb643b9915ull, 0x1326a7e6u},
    };

    // 1000 bytes, (i * 131 + 7) mod 256.
    std::vector<uint8_t> LongInput()
    {
        std::vector<uint8_t> bytes(1000);
        // The cast keeps the low byte: i = 2 gives 269, stored as 13. As 131 is odd, all 256 byte
        // values appear before the pattern repeats.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (uint8_t)(i * 131 + 7);
        return bytes;
    }
    const uint64_t LONG_INPUT_HASH64 = 0x9920d3213e3a0b7aull;
    const uint32_t LONG_INPUT_HASH32 = 0x603ecbf2u;

    // Two names with the same 32-bit hash (0x372e5588), found by a birthday search.
    const char* COLLIDING_FIRST = "name_57691";
    // The collision test passes the lengths 10 and 11 by hand, so changing either name means
    // changing those too.
    const char* COLLIDING_SECOND = "name_107411";

    // Hashes the pieces in order through one state, with recording off so that the table plays no
    // part. An empty list or an empty piece is valid and adds nothing to the hash.
    uint64_t Incremental64(const std::vector<std::string>& pieces)
    {
        qvHashState64 state;
        qvHashInit64(&state, false);
        for (const std::string& piece : pieces)
            qvHashUpdateBuffer64(&state, piece.data(), (uint32_t)piece.size());
        return qvHashFinal64(&state);
    }

    uint32_t Incremental32(const std::vector<std::string>& pieces)
    {
        qvHashState32 state;
        qvHashInit32(&state, false);
        for (const std::string& piece : pieces)
            qvHashUpdateBuffer32(&state, piece.data(), (uint32_t)piece.size());
        return qvHashFinal32(&state);
    }

    std::string Text(const void* recorded)
    {
        return recorded ? std::string((const char*)recorded) : std::string("(null)");
    }

    // Every reverse-table test starts and ends with the table off, as a fresh process has it.
    class ReverseHash : public ::testing::Test
    {
    protected:
        // Switching on starts from an empty table, since switching off has freed the old one. Slot
        // numbers and missing texts in the tests depend on that.
        void SetUp() override { qvHashEnableReverseHash(true); }
        // Runs even when an ASSERT ends the test early, so the table can't stay on and break the
        // test that expects it off by default.
        void TearDown() override { qvHashEnableReverseHash(false); }
    };
}

TEST(qvHash, names_hash_to_the_values_compiled_data_stores)
{
    EXPECT_EQ(0u, qvHashString64(""));
    EXPECT_EQ(0u, qvHashString32(""));
    // The pointer is valid but the length is 0, so the byte must not count: the result equals that
    // of the empty string.
    EXPECT_EQ(0u, qvHashBuffer64("x", 0));
    EXPECT_EQ(0u, qvHashBuffer32("x", 0));
    EXPECT_EQ(0xa6a0c9c608477507ull, qvHashString64("abc"));
    EXPECT_EQ(0x11589f67u, qvHashString32("abc"));
    EXPECT_EQ(0xe0cef6bf86ae6850ull, qvHashString64("run_script"));
    EXPECT_EQ(0xd2019de674be78f9ull, qvHashString64("hide_app"));
    EXPECT_EQ(0xa6a0c9c608477507ull, qvHashBufferNoReverse64("abc", 3));
    EXPECT_EQ(0x11589f67u, qvHashBufferNoReverse32("abc", 3));
}

TEST(qvHash, every_tail_length_matches_the_reference_at_any_alignment)
{
    // The longest prefix is 17 bytes and the largest offset 7, so at most 24 of these 32 bytes are
    // used.
    std::vector<uint8_t> buffer(sizeof(SAMPLE) + 8);
    for (const PrefixHash& c : SAMPLE_PREFIXES)
    {
        // Eight offsets in a row meet every alignment of an 8-byte word, wherever the buffer
        // itself starts.
        for (uint32_t offset = 0; offset < 8; ++offset)
        {
            SCOPED_TRACE(testing::Message() << "length " << c.m_Length << " offset " << offset);
            uint8_t* input = buffer.data() + offset;
            memcpy(input, SAMPLE, c.m_Length);
            EXPECT_EQ(c.m_Hash64, qvHashBuffer64(input, c.m_Length));
            EXPECT_EQ(c.m_Hash64, qvHashBufferNoReverse64(input, c.m_Length));
            EXPECT_EQ(c.m_Hash32, qvHashBuffer32(input, c.m_Length));
            EXPECT_EQ(c.m_Hash32, qvHashBufferNoReverse32(input, c.m_Length));
        }
    }
    std::vector<uint8_t> long_input = LongInput();
    EXPECT_EQ(LONG_INPUT_HASH64, qvHashBuffer64(long_input.data(), (uint32_t)long_input.size()));
    EXPECT_EQ(LONG_INPUT_HASH32, qvHashBuffer32(long_input.data(), (uint32_t)long_input.size()));
}

TEST(qvHash, incremental_hash_equals_one_shot_for_any_split)
{
    EXPECT_EQ(0u, Incremental64({}));
    EXPECT_EQ(0u, Incremental32({}));
    EXPECT_EQ(0xa6a0c9c608477507ull, Incremental64({"ab", "c"}));
    EXPECT_EQ(0x11589f67u, Incremental32({"ab", "c"}));
    EXPECT_EQ(0xa6a0c9c608477507ull, Incremental64({"a", "", "b", "c"}));
    EXPECT_EQ(0x11589f67u, Incremental32({"a", "b", "", "c"}));
    EXPECT_EQ(0xe0cef6bf86ae6850ull, Incremental64({"run", "_sc", "ript"}));

    std::string eight((const char*)SAMPLE, 8);
    // Pieces of 3, 3 and 2 bytes never fill a 64-bit word alone, so the state must carry bytes
    // over between updates. For the 32-bit hash the first word ends inside the second piece.
    EXPECT_EQ(SAMPLE_PREFIXES[8].m_Hash64, Incremental64({eight.substr(0, 3), eight.substr(3, 3), eight.substr(6, 2)}));
    EXPECT_EQ(SAMPLE_PREFIXES[8].m_Hash32, Incremental32({eight.substr(0, 3), eight.substr(3, 3), eight.substr(6, 2)}));

    for (const PrefixHash& c : SAMPLE_PREFIXES)
    {
        std::vector<std::string> bytes;
        // One byte per update is the finest split. The count-and-character constructor keeps the
        // zero byte at SAMPLE[11], which a C string would lose.
        for (uint32_t i = 0; i < c.m_Length; ++i)
            bytes.push_back(std::string(1, (char)SAMPLE[i]));
        EXPECT_EQ(c.m_Hash64, Incremental64(bytes)) << c.m_Length;
        EXPECT_EQ(c.m_Hash32, Incremental32(bytes)) << c.m_Length;
    }

    std::vector<uint8_t> long_input = LongInput();
    std::string text(long_input.begin(), long_input.end());
    // The fixed seed gives the same splits on every run, so a failing round can be repeated.
    std::mt19937 random(99);
    for (int round = 0; round < 50; ++round)
    {
        std::vector<std::string> pieces;
        size_t at = 0;
        while (at < text.size())
        {
            // Pieces are 0 to 20 bytes long, cut at the end of the text. A length of 0 leaves the
            // position alone and feeds an empty update.
            size_t length = std::min(text.size() - at, (size_t)(random() % 21));
            pieces.push_back(text.substr(at, length));
            at += length;
        }
        ASSERT_EQ(LONG_INPUT_HASH64, Incremental64(pieces)) << round;
        ASSERT_EQ(LONG_INPUT_HASH32, Incremental32(pieces)) << round;
    }
}

TEST(qvHash, hash_family_is_exported_by_name)
{
    const char* names[] = {
        "qvHashBufferNoReverse32", "qvHashBufferNoReverse64", "qvHashBuffer32", "qvHashBuffer64",
        "qvHashString32", "qvHashString64", "qvHashInit32", "qvHashInit64", "qvHashClone32",
        "qvHashClone64", "qvHashUpdateBuffer32", "qvHashUpdateBuffer64", "qvHashFinal32",
        "qvHashFinal64", "qvHashRelease32", "qvHashRelease64", "qvHashReverse32", "qvHashReverse64",
        "qvHashReverseSafe64", "qvHashReverseErase32", "qvHashReverseErase64", "qvHashEnableReverseHash",
    };
    // A lookup by plain name succeeds only for functions with C linkage that are visible to the
    // dynamic linker, so a mangled or hidden one shows up here by name.
    for (const char* name : names)
        EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, name)) << name;

    // Calling through the looked-up address shows that the symbol is the real function with this
    // signature, not just a matching name.
    typedef uint64_t (*HashString64)(const char*);
    HashString64 hash_string = (HashString64)dlsym(RTLD_DEFAULT, "qvHashString64");
    ASSERT_NE(nullptr, hash_string);
    EXPECT_EQ(0xa6a0c9c608477507ull, hash_string("abc"));
}

// Uses TEST rather than the fixture, because it needs the table off. Hashing still works then, but
// lookups answer null and the safe form answers a fixed text.
TEST(qvHash, reverse_table_is_off_by_default)
{
    uint64_t hash = qvHashString64("default_off");
    EXPECT_EQ(nullptr, qvHashReverse64(hash, nullptr));
    EXPECT_STREQ("<unknown>", qvHashReverseSafe64(hash));
    EXPECT_EQ(nullptr, qvHashReverse32(qvHashString32("default_off"), nullptr));

    qvHashState64 state;
    // Asking for recording while the table is off is allowed: the state simply gets no slot.
    qvHashInit64(&state, true);
    EXPECT_EQ(0u, state.m_ReverseHashEntryIndex);
}

TEST_F(ReverseHash, records_inputs_of_up_to_1024_bytes)
{
    std::string at_limit(1024, 'x');
    std::string past_limit(1025, 'y');
    uint64_t at_limit_hash = qvHashBuffer64(at_limit.data(), (uint32_t)at_limit.size());
    uint64_t past_limit_hash = qvHashBuffer64(past_limit.data(), (uint32_t)past_limit.size());
    EXPECT_EQ(0x7222ed0c29ab512dull, at_limit_hash);
    // Too long an input only skips the recording; its hash must still be the same as from the
    // no-reverse form.
    EXPECT_EQ(qvHashBufferNoReverse64(past_limit.data(), 1025), past_limit_hash);

    uint32_t length = 0;
    EXPECT_EQ(at_limit, Text(qvHashReverse64(at_limit_hash, &length)));
    EXPECT_EQ(1024u, length);
    EXPECT_EQ(nullptr, qvHashReverse64(past_limit_hash, &length));

    uint32_t at_limit_hash32 = qvHashBuffer32(at_limit.data(), 1024);
    uint32_t past_limit_hash32 = qvHashBuffer32(past_limit.data(), 1025);
    EXPECT_EQ(at_limit, Text(qvHashReverse32(at_limit_hash32, nullptr)));
    EXPECT_EQ(nullptr, qvHashReverse32(past_limit_hash32, nullptr));

    // Only the width that hashed records.
    EXPECT_EQ(nullptr, qvHashReverse32((uint32_t)qvHashString64("only64"), nullptr));
    EXPECT_EQ(nullptr, qvHashReverse64(qvHashString32("only32"), nullptr));

    // The no-reverse forms never record.
    EXPECT_EQ(nullptr, qvHashReverse64(qvHashBufferNoReverse64("quiet", 5), nullptr));
    EXPECT_EQ(nullptr, qvHashReverse32(qvHashBufferNoReverse32("quiet", 5), nullptr));

    EXPECT_STREQ("run_script", qvHashReverseSafe64(qvHashString64("run_script")));
    // An empty text is recorded like any other, under hash 0. Text() gives an empty string for it
    // and "(null)" for a missing entry, so the two can't be confused.
    EXPECT_EQ("", Text(qvHashReverse64(qvHashString64(""), &length)));
    EXPECT_EQ(0u, length);
}

TEST_F(ReverseHash, first_recorded_text_for_a_hash_stays)
{
    // Confirms that the names really collide; without that the rest of the test would prove
    // nothing.
    ASSERT_EQ(qvHashBufferNoReverse32(COLLIDING_FIRST, 10), qvHashBufferNoReverse32(COLLIDING_SECOND, 11));
    uint32_t hash = qvHashString32(COLLIDING_FIRST);
    qvHashString32(COLLIDING_SECOND);
    EXPECT_EQ(COLLIDING_FIRST, Text(qvHashReverse32(hash, nullptr)));

    // The same through an incremental state: its bytes are dropped, not leaked.
    qvHashState32 state;
    qvHashInit32(&state, true);
    qvHashUpdateBuffer32(&state, COLLIDING_SECOND, (uint32_t)strlen(COLLIDING_SECOND));
    // Final still returns the right hash when its bytes lose to the text already recorded.
    EXPECT_EQ(hash, qvHashFinal32(&state));
    EXPECT_EQ(COLLIDING_FIRST, Text(qvHashReverse32(hash, nullptr)));
}

TEST_F(ReverseHash, off_answers_null_even_for_hashes_recorded_while_on)
{
    uint64_t hash = qvHashString64("recorded_while_on");
    // Makes sure there was an entry, so the null answers below come from the switch.
    ASSERT_NE(nullptr, qvHashReverse64(hash, nullptr));

    qvHashEnableReverseHash(false);
    EXPECT_EQ(nullptr, qvHashReverse64(hash, nullptr));
    EXPECT_STREQ("<unknown>", qvHashReverseSafe64(hash));
    qvHashString64("hashed_while_off");
    // Erasing while the table is off must be harmless, since callers need not know its state.
    qvHashReverseErase64(hash);

    // The texts were freed, not kept: switching on again starts empty.
    qvHashEnableReverseHash(true);
    EXPECT_EQ(nullptr, qvHashReverse64(hash, nullptr));
    // The no-reverse form finds the hash without recording the name now, which would hide whether
    // it was recorded while off.
    EXPECT_EQ(nullptr, qvHashReverse64(qvHashBufferNoReverse64("hashed_while_off", 16), nullptr));
}

TEST_F(ReverseHash, switching_on_twice_keeps_what_was_recorded)
{
    uint64_t hash = qvHashString64("kept");
    // A second switch-on must leave the table alone; rebuilding it would lose the text and any
    // slots in use.
    qvHashEnableReverseHash(true);
    EXPECT_EQ("kept", Text(qvHashReverse64(hash, nullptr)));
}

TEST_F(ReverseHash, erase_forgets_a_text)
{
    uint64_t hash64 = qvHashString64("erased");
    uint32_t hash32 = qvHashString32("erased");
    uint64_t kept = qvHashString64("kept");
    qvHashReverseErase64(hash64);
    qvHashReverseErase32(hash32);
    EXPECT_EQ(nullptr, qvHashReverse64(hash64, nullptr));
    EXPECT_EQ(nullptr, qvHashReverse32(hash32, nullptr));
    EXPECT_EQ("kept", Text(qvHashReverse64(kept, nullptr)));

    // Absent hashes are ignored; the hash may be recorded again.
    qvHashReverseErase64(hash64);
    // This value was never recorded, unlike the one above, which was recorded and then erased.
    qvHashReverseErase64(12345);
    qvHashString64("erased");
    EXPECT_EQ("erased", Text(qvHashReverse64(hash64, nullptr)));
}

TEST_F(ReverseHash, incremental_state_records_its_bytes_at_final)
{
    qvHashState64 state;
    qvHashInit64(&state, true);
    // Slot 0 means "not recording", so a real slot is never 0.
    EXPECT_NE(0u, state.m_ReverseHashEntryIndex);
    qvHashUpdateBuffer64(&state, "/main/", 6);
    qvHashUpdateBuffer64(&state, "go", 2);
    uint64_t hash = qvHashFinal64(&state);
    EXPECT_EQ(qvHashBufferNoReverse64("/main/go", 8), hash);
    // Final ends the state's hold on its slot and clears the index, so the state can't reach a
    // slot that may pass to another.
    EXPECT_EQ(0u, state.m_ReverseHashEntryIndex);
    uint32_t length = 0;
    EXPECT_EQ("/main/go", Text(qvHashReverse64(hash, &length)));
    EXPECT_EQ(8u, length);

    // Many small pieces: the collected copy grows past its rounded block sizes.
    std::string name;
    qvHashInit64(&state, true);
    // Ten pieces of 2 bytes and ninety of 3 make 290 bytes, well under the 1024 limit, so the
    // whole name must be recorded.
    for (int i = 0; i < 100; ++i)
    {
        std::string piece = std::to_string(i) + "/";
        name += piece;
        qvHashUpdateBuffer64(&state, piece.data(), (uint32_t)piece.size());
    }
    // Final runs first, as the inner call, so the text is recorded before the lookup asks for it.
    EXPECT_EQ(name, Text(qvHashReverse64(qvHashFinal64(&state), nullptr)));

    qvHashState32 state32;
    qvHashInit32(&state32, true);
    qvHashUpdateBuffer32(&state32, "ab", 2);
    qvHashUpdateBuffer32(&state32, "c", 1);
    EXPECT_EQ("abc", Text(qvHashReverse32(qvHashFinal32(&state32), nullptr)));

    qvHashState64 quiet;
    qvHashInit64(&quiet, false);
    EXPECT_EQ(0u, quiet.m_ReverseHashEntryIndex);
    qvHashUpdateBuffer64(&quiet, "unrecorded", 10);
    EXPECT_EQ(nullptr, qvHashReverse64(qvHashFinal64(&quiet), nullptr));
}

TEST_F(ReverseHash, state_past_1024_bytes_records_nothing_and_gives_its_slot_back)
{
    qvHashState64 state;
    qvHashInit64(&state, true);
    uint32_t slot = state.m_ReverseHashEntryIndex;
    std::string part(1000, 'z');
    qvHashUpdateBuffer64(&state, part.data(), 1000);
    // Each piece fits alone, but 1000 + 25 = 1025 crosses the limit, so the limit applies to the
    // total collected and not to one update.
    qvHashUpdateBuffer64(&state, part.data(), 25);
    uint64_t hash = qvHashFinal64(&state);
    EXPECT_EQ(nullptr, qvHashReverse64(hash, nullptr));
    EXPECT_EQ(0u, state.m_ReverseHashEntryIndex);

    // The slot given back is the next one handed out.
    qvHashInit64(&state, true);
    EXPECT_EQ(slot, state.m_ReverseHashEntryIndex);
    qvHashUpdateBuffer64(&state, part.data(), 1000);
    // 1000 + 24 = 1024 is just within the limit. Reusing the same slot also shows that the
    // oversized text left nothing behind in it.
    qvHashUpdateBuffer64(&state, part.data(), 24);
    EXPECT_EQ(std::string(1024, 'z'), Text(qvHashReverse64(qvHashFinal64(&state), nullptr)));

    // Release gives the slot back without recording.
    qvHashInit64(&state, true);
    qvHashUpdateBuffer64(&state, "released", 8);
    // Ends a state whose hash isn't wanted. A recording state needs either this or final, or its
    // slot stays taken.
    qvHashRelease64(&state);
    EXPECT_EQ(0u, state.m_ReverseHashEntryIndex);
    EXPECT_EQ(nullptr, qvHashReverse64(qvHashBufferNoReverse64("released", 8), nullptr));
    qvHashInit64(&state, true);
    EXPECT_EQ(slot, state.m_ReverseHashEntryIndex);
    qvHashRelease64(&state);
}

TEST_F(ReverseHash, clone_continues_independently_with_its_own_slot)
{
    qvHashState64 source;
    qvHashInit64(&source, true);
    qvHashUpdateBuffer64(&source, "/level/", 7);

    qvHashState64 recorded;
    // The clone takes over the hash so far and its own copy of the bytes collected so far, which
    // is why it can later record "/level/player" although it was only given "player".
    qvHashClone64(&recorded, &source, true);
    EXPECT_NE(0u, recorded.m_ReverseHashEntryIndex);
    EXPECT_NE(source.m_ReverseHashEntryIndex, recorded.m_ReverseHashEntryIndex);
    qvHashState64 quiet;
    // A clone may drop recording even if its source records; it gets the running hash but no slot.
    qvHashClone64(&quiet, &source, false);
    EXPECT_EQ(0u, quiet.m_ReverseHashEntryIndex);

    // The three states now take different endings. A shared slot or shared bytes would mix the
    // texts or change a hash.
    qvHashUpdateBuffer64(&source, "enemy", 5);
    qvHashUpdateBuffer64(&recorded, "player", 6);
    qvHashUpdateBuffer64(&quiet, "boss", 4);
    uint64_t source_hash = qvHashFinal64(&source);
    uint64_t recorded_hash = qvHashFinal64(&recorded);
    uint64_t quiet_hash = qvHashFinal64(&quiet);

    EXPECT_EQ(qvHashBufferNoReverse64("/level/enemy", 12), source_hash);
    EXPECT_EQ(qvHashBufferNoReverse64("/level/player", 13), recorded_hash);
    EXPECT_EQ(qvHashBufferNoReverse64("/level/boss", 11), quiet_hash);
    EXPECT_EQ("/level/enemy", Text(qvHashReverse64(source_hash, nullptr)));
    EXPECT_EQ("/level/player", Text(qvHashReverse64(recorded_hash, nullptr)));
    EXPECT_EQ(nullptr, qvHashReverse64(quiet_hash, nullptr));

    qvHashState32 source32;
    qvHashInit32(&source32, true);
    qvHashUpdateBuffer32(&source32, "ab", 2);
    qvHashState32 copy32;
    qvHashClone32(&copy32, &source32, true);
    qvHashUpdateBuffer32(&copy32, "c", 1);
    EXPECT_EQ("abc", Text(qvHashReverse32(qvHashFinal32(&copy32), nullptr)));
    // This state is never finished, so release gives back its slot.
    qvHashRelease32(&source32);
}

TEST_F(ReverseHash, more_than_512_states_and_texts_grow_the_table)
{
    // More than the 512 in the test's name, with all states open at once, so the slots must grow
    // while earlier ones are in use and still hold their bytes.
    const int state_count = 1000;
    std::vector<qvHashState64> states(state_count);
    std::vector<uint32_t> slots;
    for (int i = 0; i < state_count; ++i)
    {
        qvHashInit64(&states[i], true);
        slots.push_back(states[i].m_ReverseHashEntryIndex);
        std::string name = "/state/" + std::to_string(i);
        qvHashUpdateBuffer64(&states[i], name.data(), (uint32_t)name.size());
    }
    // Every state has a slot of its own; a fresh table hands them out in order.
    EXPECT_NE(0u, slots[0]);
    // Consecutive numbers prove that no two states share a slot. This holds only because the
    // fixture starts with a fresh table and no slot is given back in the loop above.
    for (int i = 0; i < state_count; ++i)
        ASSERT_EQ(slots[0] + i, slots[i]);

    for (int i = 0; i < state_count; ++i)
    {
        uint64_t hash = qvHashFinal64(&states[i]);
        EXPECT_EQ("/state/" + std::to_string(i), Text(qvHashReverse64(hash, nullptr)));
    }

    // These names need distinct 32-bit hashes, since the first text recorded for a hash stays and
    // a colliding name would read back the other one. Keep that in mind when changing the pattern
    // or the count.
    for (int i = 0; i < 2000; ++i)
        qvHashString32(("/text/" + std::to_string(i)).c_str());
    for (int i = 0; i < 2000; ++i)
    {
        std::string name = "/text/" + std::to_string(i);
        ASSERT_EQ(name, Text(qvHashReverse32(qvHashString32(name.c_str()), nullptr)));
    }
}

TEST_F(ReverseHash, on_off_on_cycles_free_and_rebuild_cleanly)
{
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE(cycle);
        // More than 512 states hold slots with bytes when the table goes off.
        std::vector<qvHashState64> states(600);
        for (size_t i = 0; i < states.size(); ++i)
        {
            qvHashInit64(&states[i], true);
            qvHashUpdateBuffer64(&states[i], "held/", 5);
        }
        qvHashString64("recorded");

        // Frees the bytes of all 600 open slots along with the recorded text. The states
        // themselves live in the caller's vector and keep their old indexes.
        qvHashEnableReverseHash(false);
        qvHashEnableReverseHash(true);
        EXPECT_EQ(nullptr, qvHashReverse64(qvHashBufferNoReverse64("recorded", 8), nullptr));

        // A state made now gets a fresh slot and records normally.
        qvHashState64 fresh;
        qvHashInit64(&fresh, true);
        qvHashUpdateBuffer64(&fresh, "fresh", 5);

        // States from before the switch still hash correctly, but their slots are gone: they
        // neither record nor disturb the fresh state's slot.
        for (size_t i = 0; i < states.size(); ++i)
        {
            // These states carry indexes from the earlier table, and such a number may now belong
            // to the fresh state. Update, release and final must each notice this; odd states take
            // the release path and even ones the final path.
            qvHashUpdateBuffer64(&states[i], "x", 1);
            if (i % 2)
                qvHashRelease64(&states[i]);
            else
                EXPECT_EQ(qvHashBufferNoReverse64("held/x", 6), qvHashFinal64(&states[i]));
        }
        // Not one of the 300 finished old states may have recorded its text.
        EXPECT_EQ(nullptr, qvHashReverse64(qvHashBufferNoReverse64("held/x", 6), nullptr));

        qvHashState64 second;
        qvHashInit64(&second, true);
        // If an old state had given back the fresh state's slot, this init could be handed the
        // same one, and the two texts would mix.
        EXPECT_NE(second.m_ReverseHashEntryIndex, fresh.m_ReverseHashEntryIndex);
        qvHashUpdateBuffer64(&second, "second", 6);
        EXPECT_EQ("fresh", Text(qvHashReverse64(qvHashFinal64(&fresh), nullptr)));
        EXPECT_EQ("second", Text(qvHashReverse64(qvHashFinal64(&second), nullptr)));

        // Leave a held slot and recorded texts behind for the next switch to free.
        qvHashState64 left;
        qvHashInit64(&left, true);
        qvHashUpdateBuffer64(&left, "left", 4);
        qvHashEnableReverseHash(false);
        qvHashEnableReverseHash(true);
        // The state outlived its slot across two switches, yet its hash is intact because the
        // running hash is kept in the state and not in the table.
        EXPECT_EQ(qvHashBufferNoReverse64("left", 4), qvHashFinal64(&left));
        EXPECT_EQ(nullptr, qvHashReverse64(qvHashBufferNoReverse64("left", 4), nullptr));
    }
}

TEST_F(ReverseHash, concurrent_recording_and_lookups_are_consistent)
{
    const int thread_count = 4;
    const int names_per_thread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
    {
        // t is captured by value because the loop changes it while the threads run.
        // names_per_thread is a constant and needs no capture.
        threads.emplace_back([t]() {
            for (int i = 0; i < names_per_thread; ++i)
            {
                std::string name = "/thread" + std::to_string(t) + "/" + std::to_string(i);
                // Odd names are recorded by the one-shot call and even ones through a state, so
                // slot handling and direct recording compete across threads.
                if (i % 2)
                {
                    qvHashString64(name.c_str());
                }
                else
                {
                    qvHashState64 state;
                    qvHashInit64(&state, true);
                    // The first 8 bytes are "/thread" and one digit, as in "/thread3". This split
                    // needs thread_count to stay at 10 or below.
                    qvHashUpdateBuffer64(&state, name.data(), 8);
                    qvHashUpdateBuffer64(&state, name.data() + 8, (uint32_t)name.size() - 8);
                    qvHashFinal64(&state);
                }
                // Looks up the name while other threads are adding theirs. The answer is ignored
                // here; the texts are compared after the join.
                qvHashReverseSafe64(qvHashBufferNoReverse64(name.data(), (uint32_t)name.size()));
            }
        });
    }
    // All threads must finish first, so that the check below sees every recording.
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < thread_count; ++t)
    {
        for (int i = 0; i < names_per_thread; ++i)
        {
            std::string name = "/thread" + std::to_string(t) + "/" + std::to_string(i);
            // Rehashing without recording means that each of the 1200 texts must come from a
            // worker thread.
            ASSERT_EQ(name, Text(qvHashReverse64(qvHashBufferNoReverse64(name.data(), (uint32_t)name.size()), nullptr)));
        }
    }
}
