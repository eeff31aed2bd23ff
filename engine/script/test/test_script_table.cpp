/*
 * Checks the binary form of Lua tables in both directions, byte for byte and by value. A table
 * built from Lua source goes through CheckTable into a byte vector, which is compared as hex text
 * or passed to PushTable and read back into the global t for further Lua conditions. Both calls
 * raise Lua errors, so they run inside small C functions under lua_pcall and their messages come
 * back as strings. Images of earlier versions and damaged ones are written by hand as hex.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <qvsdk/qvlib/hash.h>

#include <script/script_table.h>

#include "script_values_test.h"

using scripttest::ValuesTest;

namespace
{
    // Turns "48 44" into the bytes 0x48 and 0x44. Spaces may stand between bytes but not inside
    // one, and the digits have to come in pairs, since the loop moves on by two characters.
    std::vector<uint8_t> Hex(const char* text)
    {
        std::vector<uint8_t> bytes;
        while (*text)
        {
            if (*text == ' ')
            {
                ++text;
                continue;
            }
            char pair[3] = {text[0], text[1], 0};
            bytes.push_back((uint8_t)strtoul(pair, 0, 16));
            text += 2;
        }
        return bytes;
    }

    std::string ToHex(const std::vector<uint8_t>& bytes)
    {
        std::string text;
        // Room for exactly a space, two digits and the terminator.
        char pair[4];
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            // The first byte gets no space in front, so the result compares directly with the hex
            // literals of the tests.
            snprintf(pair, sizeof(pair), i == 0 ? "%02x" : " %02x", bytes[i]);
            text += pair;
        }
        return text;
    }

    // A Lua C function receives just the state, so the buffer goes in and the written size comes
    // out through this record, passed as an upvalue.
    struct WriteArgs
    {
        std::vector<uint8_t>* m_Image;
        uint32_t m_Used;
    };

    int WriteThunk(lua_State* L)
    {
        WriteArgs* args = (WriteArgs*)lua_touserdata(L, lua_upvalueindex(1));
        // The table is argument 1. When CheckTable raises an error it does not return here, and
        // m_Used keeps its 0.
        args->m_Used = qvScript::CheckTable(L, args->m_Image->data(), (uint32_t)args->m_Image->size(), 1);
        return 0;
    }

    // Returns the rebuilt table as its one result. The image is borrowed through the upvalue and
    // has to live until the call is over.
    int ReadThunk(lua_State* L)
    {
        const std::vector<uint8_t>* image = (const std::vector<uint8_t>*)lua_touserdata(L, lua_upvalueindex(1));
        qvScript::PushTable(L, image->data(), (uint32_t)image->size());
        return 1;
    }

    class TableTest : public ValuesTest
    {
    protected:
        // Serialises the table that code returns into a buffer of size bytes; the error text or "".
        std::string Write(const char* code, uint32_t size, std::vector<uint8_t>* out)
        {
            // The filler makes bytes that the writer skips visible: padding left unwritten would
            // show up as ee where the expected images have 00.
            out->assign(size, 0xee);
            WriteArgs args = {out, 0};
            lua_pushlightuserdata(L, &args);
            // The function has to be on the stack before its argument, so it is pushed ahead of
            // the table. It points at args in this frame, which is fine because the call happens
            // before Write returns.
            lua_pushcclosure(L, WriteThunk, 1);
            if (!Push(code))
            {
                // Takes the waiting closure off again, so a failed chunk leaves the stack as it
                // was.
                lua_pop(L, 1);
                return "code failed";
            }
            if (lua_pcall(L, 1, 0, 0) != 0)
            {
                // The text is copied before the pop, after which Lua may free the string.
                std::string error = StripPosition(lua_tostring(L, -1));
                lua_pop(L, 1);
                return error;
            }
            // Cuts the filler off, so the vector is exactly the image. After an error the buffer
            // keeps its full size.
            out->resize(args.m_Used);
            return "";
        }

        std::vector<uint8_t> Image(const char* code)
        {
            std::vector<uint8_t> image;
            // 1 MiB is far more than the tables passed here need, so an error is not about room. A
            // failure is reported but does not stop the calling test.
            EXPECT_EQ("", Write(code, 1 << 20, &image)) << code;
            return image;
        }

        // Reads the image (a heap block of exactly its size) into the global t; the error text or "".
        std::string Read(const std::vector<uint8_t>& image)
        {
            // The cast drops const because Lua takes a plain pointer; ReadThunk puts it back and
            // just reads.
            lua_pushlightuserdata(L, (void*)&image);
            lua_pushcclosure(L, ReadThunk, 1);
            if (lua_pcall(L, 0, 1, 0) != 0)
            {
                std::string error = StripPosition(lua_tostring(L, -1));
                lua_pop(L, 1);
                return error;
            }
            // Reached on success alone: after a failed read t still holds its earlier value, which
            // is why tests assert on Read before they call Check.
            lua_setglobal(L, "t");
            return "";
        }

        // Takes a Lua expression, not a statement, and gives "true" or "false" as text.
        std::string Check(const char* condition)
        {
            return Eval((std::string("return tostring(") + condition + ")").c_str());
        }
    };
}

// Version and count follow the layout: {true} has 8 bytes of header, 2 of count, a key tag and a
// value tag, 4 of key and 1 of value, 17 together. Saves on disk use this form, so a changed byte
// here means that files already written may no longer read the same.
TEST_F(TableTest, images_are_written_bit_exactly)
{
    static const struct
    {
        const char* m_Code;
        const char* m_Hex;
    } cases[] = {
        {"return {}", "48 44 54 42 03 00 00 00 00 00"},
        {"return {true}", "48 44 54 42 03 00 00 00 01 00 03 01 01 00 00 00 01"},
        // Tags at 10 and 11, the key at 12..15, the subtype at 16, padding to 20, the payload.
        {"return {vmath.vector3(1, 2, 3)}",
         "48 44 54 42 03 00 00 00 01 00 03 07 01 00 00 00 00 00 00 00 00 00 80 3f 00 00 00 40 00 00 40 40"},
        // The text ends at 16; the double is aligned to 20.
        {"return {x = 1.5}", "48 44 54 42 03 00 00 00 01 00 04 03 01 00 00 00 78 00 00 00 00 00 00 00 00 00 f8 3f"},
        {"return {[-3.5] = 's'}", "48 44 54 42 03 00 00 00 01 00 40 04 03 00 00 00 01 00 00 00 73"},
        {"return {[4294967295] = false}", "48 44 54 42 03 00 00 00 01 00 03 01 ff ff ff ff 00"},
        {"return {{}}", "48 44 54 42 03 00 00 00 01 00 03 05 01 00 00 00 00 00"},
        {"return {'a', 'b'}",
         "48 44 54 42 03 00 00 00 02 00 03 04 01 00 00 00 01 00 00 00 61 03 04 02 00 00 00 01 00 00 00 62"},
        // Alignment counts from the image start, inside nested tables too.
        {"return {{a = 1}}",
         "48 44 54 42 03 00 00 00 01 00 03 05 01 00 00 00 01 00 04 03 01 00 00 00 61 00 00 00 00 00 00 00 00 00 f0 3f"},
        {"return {vmath.quat(0, 0, 0, 1)}",
         "48 44 54 42 03 00 00 00 01 00 03 07 01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Hex, ToHex(Image(c.m_Code))) << c.m_Code;

    // Hash and url payloads are their in-memory records.
    std::vector<uint8_t> image = Image("return {hash('a')}");
    // 8 of header, 2 of count, 2 tags and 4 of key put the subtype at 16. Padding leads to 20, and
    // the 8 bytes of the hash end at 28.
    ASSERT_EQ(28u, image.size());
    EXPECT_EQ(4, image[16]);
    uint64_t hash;
    // Copied out, because a position in a byte vector cannot simply be read as a wider type.
    memcpy(&hash, &image[20], 8);
    EXPECT_EQ(qvHashString64("a"), hash);
    image = Image("return {msg.url('main:/a#b')}");
    // The layout is that of the hash up to offset 20, followed by a record of 32 bytes: 20 + 32 =
    // 52.
    ASSERT_EQ(52u, image.size());
    EXPECT_EQ(5, image[16]);
    qvMessage::URL url;
    memcpy(&url, &image[20], sizeof(url));
    EXPECT_EQ(qvHashString64("main"), url.m_Socket);
    EXPECT_EQ(qvHashString64("/a"), url.m_Path);
    EXPECT_EQ(qvHashString64("b"), url.m_Fragment);
}

TEST_F(TableTest, every_value_kind_reads_back_equal)
{
    // Covers the value kinds together with the key kinds: list positions, names, zero, a negative
    // number and 4294967295, the largest index. Mixing them also places the aligned payloads
    // behind texts of uneven length.
    std::vector<uint8_t> image =
        Image("return {1, 'two', true, {nested = {deep = vmath.quat(1, 2, 3, 4)}}, v3 = vmath.vector3(1, 2, 3),"
              " v4 = vmath.vector4(5, 6, 7, 8), m = vmath.matrix4_translation(vmath.vector3(1, 2, 3)), h = hash('x'),"
              " u = msg.url('main:/a#b'), [-5] = 2.5, [0] = false, long = string.rep('z', 40), [4294967295] = 'max'}");
    // Stops here on failure, as the conditions below all look at the global t.
    ASSERT_EQ("", Read(image));
    EXPECT_EQ("true", Check("t[1] == 1 and t[2] == 'two' and t[3] == true and t[4].nested.deep == vmath.quat(1, 2, 3, 4)"));
    EXPECT_EQ("true", Check("t.v3 == vmath.vector3(1, 2, 3) and t.v4 == vmath.vector4(5, 6, 7, 8)"));
    EXPECT_EQ("true", Check("t.m == vmath.matrix4_translation(vmath.vector3(1, 2, 3)) and t.h == hash('x')"));
    EXPECT_EQ("true", Check("t.u == msg.url('main:/a#b') and t[-5] == 2.5 and t[0] == false"));
    EXPECT_EQ("true", Check("t.long == string.rep('z', 40) and t[4294967295] == 'max'"));
}

TEST_F(TableTest, number_keys_are_truncated_toward_zero)
{
    // -3.5 becomes -3 and not -4, and 7.9 becomes 7. Looking up 7.9 afterwards finds nothing, so
    // the fraction is really gone from the key.
    ASSERT_EQ("", Read(Image("return {[-3.5] = 'a', [-0] = 'z', [7.9] = 'b'}")));
    EXPECT_EQ("true", Check("t[-3] == 'a' and t[0] == 'z' and t[7] == 'b' and t[7.9] == nil"));
    // 1.9 and 1.2 both become 1: the later in traversal order wins.
    ASSERT_TRUE(Run("src = {[1.9] = 'a', [1.2] = 'b'} last = nil for k, v in pairs(src) do last = v end"));
    // Write would build a second table, and its traversal order need not match the one that set
    // last. The very same table is therefore passed, with the steps of Write done by hand.
    lua_getglobal(L, "src");
    std::vector<uint8_t> image(256);
    WriteArgs args = {&image, 0};
    lua_pushlightuserdata(L, &args);
    lua_pushcclosure(L, WriteThunk, 1);
    // The table was pushed first, so the closure is moved below it: lua_pcall expects the function
    // under its arguments.
    lua_insert(L, -2);
    ASSERT_EQ(0, lua_pcall(L, 1, 0, 0));
    image.resize(args.m_Used);
    ASSERT_EQ("", Read(image));
    EXPECT_EQ("true", Check("t[1] == last"));
}

// Small sizes make the room run out at a chosen point. {1, 'text'} needs 38 bytes: the first entry
// ends at 24, the tags at 26, the key at 30 and the text's length at 34, so with 34 bytes it is
// the text itself that fails.
TEST_F(TableTest, writer_refuses_what_does_not_fit_or_has_no_image)
{
    static const struct
    {
        const char* m_Code;
        // The two figures in a message differ: the last is this size, the first is the room from
        // the start of the table being written. With 11 bytes the outer table starts after the
        // header and has 3. In the nested case the innermost table starts at 43, which leaves 57
        // of 100.
        uint32_t m_Size;
        // A std::string and not a plain pointer, because one expected text is put together at run
        // time.
        std::string m_Error;
    } cases[] = {
        {"return {}", 8, "buffer (8 bytes) too small for header (8 bytes)"},
        // The documented texts, then where in the table the room ran out and how much there was.
        {"return {}", 9, "table too large (the serialised table must fit in 9 bytes)"},
        {"return {1}", 11, "buffer (3 bytes) too small for table, exceeded at key for element #1"
                           " (key: [1]; the serialised table must fit in 11 bytes)"},
        {"return {1}", 15, "table too large (key: [1]; the serialised table must fit in 15 bytes)"},
        {"return {true}", 16, "buffer (8 bytes) too small for table, exceeded at value (number) for element #1"
                              " (key: [1]; the serialised table must fit in 16 bytes)"},
        {"return {1.5}", 23, "buffer (15 bytes) too small for table, exceeded at value (number) for element #1"
                             " (key: [1]; the serialised table must fit in 23 bytes)"},
        {"return {k = vmath.vector3()}", 30, "buffer (22 bytes) too small for table, exceeded at value (string) for element #1"
                                             " (key: k; the serialised table must fit in 30 bytes)"},
        {"return {abc = 1}", 17, "buffer (9 bytes) too small for table, exceeded at 'abc' for element #1"
                                 " (key: abc; the serialised table must fit in 17 bytes)"},
        {"return {1, 'text'}", 34, "buffer (26 bytes) too small for table, exceeded at 'text' for element #2"
                                   " (key: [2]; the serialised table must fit in 34 bytes)"},
        // Nested tables: every key on the way down; a long text is shown cut.
        {"return {levels = {{['a key'] = {name = string.rep('n', 100)}}}}", 100,
         "buffer (57 bytes) too small for table, exceeded at '" + std::string(64, 'n') + "...' for element #1"
         " (key: levels[1][\"a key\"].name; the serialised table must fit in 100 bytes)"},
        {"return {list = {}}", 21, "table too large (key: list; the serialised table must fit in 21 bytes)"},
        {"return {[true] = 1}", 64, "keys in table must be of type number or string (found boolean)"},
        {"return {print}", 64, "unsupported value type in table: function"},
        {"return {io.stdout}", 64, "unsupported value type in table: userdata"},
        {"return {coroutine.create(function() end)}", 64, "unsupported value type in table: thread"},
        {"return {[2^32] = 1}", 64, "index out of bounds, max is 4294967295"},
        {"return {[-2^32] = 1}", 64, "index out of bounds, max is 4294967295"},
        {"local t = {} for i = 1, 65536 do t[i] = true end return t", 1 << 21, "too many values in table, 65535 is max"},
        {"local t = {} t.self = t return t", 1 << 20,
         "table nested too deeply to serialize (more than 256 levels), or it contains itself"},
        {"local t = {} for i = 1, 300 do t = {t} end return t", 1 << 20,
         "table nested too deeply to serialize (more than 256 levels), or it contains itself"},
    };
    std::vector<uint8_t> image;
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Error, Write(c.m_Code, c.m_Size, &image)) << c.m_Code;
    // The largest accepted count, one below the refused 65536. At 7 bytes an entry both tables
    // stay under 2 MiB, so the count decides and not the room.
    EXPECT_EQ("", Write("local t = {} for i = 1, 65535 do t[i] = true end return t", 1 << 21, &image));
    // 200 levels are within the limit of 256, where the 300 above are not. The next line reads
    // this same image, so the reader has to accept the depth as well.
    EXPECT_EQ("", Write("local t = {} for i = 1, 200 do t = {t} end return t", 1 << 20, &image));
    EXPECT_EQ("", Read(image));
    // An argument that is no table gives Lua's usual argument error. The function is called
    // without a name, hence the '?'.
    EXPECT_EQ("bad argument #1 to '?' (table expected, got number)", Write("return 1", 64, &image));
}

// The writer produces version 3, so the images of versions 0 to 2 are spelled out by hand. They
// must stay readable, as saves in these forms hold players' data.
TEST_F(TableTest, earlier_versions_read)
{
    // Version 0 has no header: 16-bit keys, NUL-terminated strings, alignment from offset 0.
    ASSERT_EQ("", Read(Hex("02 00 03 03 01 00 00 00 00 00 00 00 00 00 00 40 04 01 61 62 00 01")));
    // The count is at 0, the tags at 2 and the key at 4 to 5, so two bytes of padding bring the
    // double to 8.
    EXPECT_EQ("true", Check("t[1] == 2 and t.ab == true"));
    // Version 1: varint keys (300), NUL-terminated strings.
    ASSERT_EQ("", Read(Hex("48 44 54 42 01 00 00 00 01 00 03 04 ac 02 68 69 00")));
    // The varint carries 7 bits a byte, lowest first: ac 02 is 44 + 2 * 128 = 300.
    EXPECT_EQ("true", Check("t[300] == 'hi'"));
    // Version 2: varint keys, length-prefixed strings.
    ASSERT_EQ("", Read(Hex("48 44 54 42 02 00 00 00 02 00 04 04 02 00 00 00 6b 79 03 00 00 00 76 61 6c"
                           " 03 01 7f 01")));
    // 7f has no continuation bit, so 127 fits in one byte. Both texts carry a length of 4 bytes
    // and no terminator.
    EXPECT_EQ("true", Check("t.ky == 'val' and t[127] == true"));
}

TEST_F(TableTest, damaged_images_raise_the_documented_texts)
{
    static const struct
    {
        // Key type 64 marks a negative key in version 3 but is unknown in the version 2 image
        // here, so the accepted tags depend on the version. The number encoding fails because five
        // bytes in a row say that more follow, which is too long for a 32-bit key.
        const char* m_Hex;
        const char* m_Error;
    } cases[] = {
        {"48 44 54 42 03", "Not enough data to read table header (buffer size: 5, header size: 8)"},
        {"48 44 54 42 04 00 00 00 00 00", "Unsupported serialized table data: version = 0x4 (current = 0x3)"},
        {"48 44 54 42 02 00 00 00 01 00 40 01 05 01", "Unknown key type 64"},
        {"48 44 54 42 03 00 00 00 01 00 09 01 05 00 00 00 01", "Unknown key type 9"},
        {"48 44 54 42 01 00 00 00 01 00 03 01 80 80 80 80 80 01", "Invalid number encoding"},
        {"48 44 54 42 03 00 00 00 01 00 03 02 01 00 00 00 78 79 7a", "Table contains invalid type (number) at element #0: xyz"},
        {"48 44 54 42 03 00 00 00 01 00 04 07 01 00 00 00 6b 09 61 62 63",
         "Table contains invalid UserData subtype (string) at element #0: abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Error, Read(Hex(c.m_Hex))) << c.m_Hex;

    // The out-of-buffer report names the stage and shows the trace of what was read.
    std::string error = Read(Hex("48 44 54 42 03 00 00 00 03 00 03 01 01 00 00 00 01 04 05 01 00 00 00 73"
                                 " 01 00 04 03 01 00 00 00 6b 00 00 00 00 00 00 00 00 00 00 40"));
    // The count promises three entries but the data ends after two. The image has 44 bytes, 36
    // without the header, and the tags of the third entry would be the 2 bytes beyond it.
    EXPECT_EQ(0u, error.find("Reading outside of buffer after key-value tags element #3 (depth: #0) [BufStart: "))
        << error;
    // The trace gives the count of a table, then K or V with a letter for the type. KNVB is the
    // boolean under a number and KS the key of the nested table, whose brace is closed because it
    // was read to its end.
    EXPECT_NE(std::string::npos, error.find(", BufSize: 36, Bytes OOB: 2].\n'{3|KNVBKS{1|KSVN}'")) << error;

    error = Read(Hex("48 44 54 42 01 00 00 00 01 00 04 01 61 62"));
    // Version 1 texts end with a NUL that is absent here: two characters and the terminator make 3
    // wanted bytes, and 2 are left.
    EXPECT_EQ(0u, error.find("Reading outside of buffer at element #1 (string): wanted to read: 3 bytes left: 2 [BufStart: "))
        << error;
    EXPECT_NE(std::string::npos, error.find(", BufSize: 6]\n'{1|KS'")) << error;

    error = Read(Hex("48 44 54 42 03 00 00 00 01 00 04 01 05 00 00 00 61"));
    // The wanted 9 bytes are the length field of 4 and the claimed 5 characters. Behind the tags
    // just the field and one character remain, so 5 are left.
    EXPECT_EQ(0u, error.find("Reading outside of buffer at element #1 (string) [value_len=5]: wanted to read: 9 bytes left: 5 "))
        << error;

    error = Read(Hex("48 44 54 42 03 00 00 00 01 00 03 03 01 00 00 00 00 00 00 00 00 00"));
    // The double starts at 16 and would end at 24, but the image stops at 22, which gives the 2
    // bytes out of bounds.
    EXPECT_EQ(0u, error.find("Reading outside of buffer after value number element #1 (depth: #0)")) << error;
    EXPECT_NE(std::string::npos, error.find("Bytes OOB: 2].\n'{1|KNVN'")) << error;
}

TEST_F(TableTest, every_truncation_fails_without_reading_past_the_data)
{
    std::vector<uint8_t> image =
        Image("return {1, 'two', true, {nested = {deep = vmath.quat(1, 2, 3, 4)}}, v3 = vmath.vector3(1, 2, 3),"
              " v4 = vmath.vector4(), m = vmath.matrix4(), h = hash('x'), u = msg.url('main:/a#b'), [-5] = 2.5,"
              " long = string.rep('z', 40), [4294967295] = 'max'}");
    // The whole image has to read first, so that the failures below come from the cut alone.
    ASSERT_EQ("", Read(image));
    // Starts at 8 because anything shorter fails with the text about the header instead. The last
    // size tried lacks a single byte.
    for (size_t size = 8; size < image.size(); ++size)
    {
        // A heap block of exactly the truncated size: a read past it is an ASan report.
        std::vector<uint8_t> truncated(image.begin(), image.begin() + size);
        truncated.shrink_to_fit();
        std::string error = Read(truncated);
        // The message must start with this text at whatever point the cut falls: in a tag, a key,
        // padding or a payload.
        EXPECT_EQ(0u, error.find("Reading outside of buffer")) << size << ": " << error;
    }
}

// Built by hand because the writer refuses such depth itself, and the reader needs its own limit
// against running down the stack on a damaged image.
TEST_F(TableTest, deeply_nested_image_is_refused)
{
    // 300 tables, each the only entry of the one around it.
    std::vector<uint8_t> image = Hex("48 44 54 42 03 00 00 00");
    for (int i = 0; i < 300; ++i)
    {
        // One entry with key 1 whose value is a table: 2 bytes of count, 2 tags and 4 of key. Its
        // value begins right where the next level is appended.
        std::vector<uint8_t> level = Hex("01 00 03 05 01 00 00 00");
        image.insert(image.end(), level.begin(), level.end());
    }
    // These two zero bytes are the count of the innermost table, which is empty. The image is thus
    // complete, and the depth is the one thing left to refuse.
    image.push_back(0);
    image.push_back(0);
    EXPECT_EQ("serialized table nested too deeply (more than 256 levels)", Read(image));
}
