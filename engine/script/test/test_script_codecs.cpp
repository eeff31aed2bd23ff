// The image, json and zlib modules on a real LuaJIT context, against Python's PIL, json and zlib.

#include "script_test_util.h"

#include <stdlib.h>

#include <fstream>

#include <qvtest/files.h>
#include <qvtest/heap_count.h>
#include <qvtest/log_capture.h>
#include <qvtest/process.h>

using namespace scripttest;

namespace
{
    // The tests append a subcommand and its paths: images, json, inflate or deflate.
    const char* CODEC_SCRIPT = "/usr/bin/python3 " QV_SOURCE_DIR "/engine/script/test/fixtures/codec_modules.py";
    const char* JSON_CORPUS = QV_SOURCE_DIR "/engine/script/test/fixtures/json_corpus.txt";

    // A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
    // "a", "" and "b".
    std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // The canonical text the Python reference prints for the same values.
    const char* LUA_CANONICAL =
        "function canonical(v)\n"
        "  local t = type(v)\n"
        "  if v == nil then return 'nil' end\n"
        "  if t == 'boolean' then return tostring(v) end\n"
        "  if t == 'number' then return string.format('%.17g', v) end\n"
        "  if t == 'string' then return 's:' .. (v:gsub('.', function(c) return string.format('%02x', c:byte()) end)) end\n"
        "  local n, count = #v, 0\n"
        "  for _ in pairs(v) do count = count + 1 end\n"
        "  if count == 0 then return '{}' end\n"
        "  if count == n then\n"
        "    local items = {} for i = 1, n do items[i] = canonical(v[i]) end\n"
        "    return '[' .. table.concat(items, ',') .. ']'\n"
        "  end\n"
        "  local items = {}\n"
        "  for k, x in pairs(v) do items[#items + 1] = {canonical(k), canonical(x)} end\n"
        "  table.sort(items, function(a, b) return a[1] < b[1] end)\n"
        "  for i, p in ipairs(items) do items[i] = p[1] .. '=' .. p[2] end\n"
        "  return '{' .. table.concat(items, ',') .. '}'\n"
        "end\n";

    // Moves binary data between C++ and Lua through globals, so that no bytes need quoting inside
    // Lua source. The helper canonical turns any decoded value into one comparable line. Its table
    // keys are sorted, because pairs visits them in no fixed order.
    class CodecModuleTest : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            // The chunk defines canonical as a global, since a local would be out of reach for the
            // chunks that later Eval calls compile.
            ASSERT_TRUE(Run(LUA_CANONICAL));
        }

        // Pushes the string value of a file as the global `name`.
        void SetGlobalBytes(const char* name, const std::vector<uint8_t>& bytes)
        {
            // The explicit length keeps zero bytes, which occur in pixels and in compressed data.
            lua_pushlstring(L, (const char*)bytes.data(), bytes.size());
            lua_setglobal(L, name);
        }

        std::string GlobalBytes(const char* name)
        {
            lua_getglobal(L, name);
            size_t size = 0;
            const char* data = lua_tolstring(L, -1, &size);
            // The bytes are copied before the pop, after which Lua no longer guarantees the
            // pointer. A global that is no string gives an empty result, which the size checks of
            // the callers then catch.
            std::string out = data != 0 ? std::string(data, size) : std::string();
            lua_pop(L, 1);
            return out;
        }
    };
}

TEST_F(CodecModuleTest, image_load_gives_the_pixels_pil_reads)
{
    std::string dir = qvTest::MakeTempDir("script_codec_images");
    // The reference script has to run first: it writes both the image files and the raw pixels
    // that the loop compares against.
    qvTest::CommandOutput(std::string(CODEC_SCRIPT) + " images " + dir);
    struct Case
    {
        const char* m_File;
        const char* m_Type;
        int m_Channels;
        // JPEG decoders may round their inverse transforms differently.
        int m_Tolerance;
    };
    // PNG is lossless, so its pixels must match exactly. The JPEG may differ by up to 3 in any
    // channel value.
    const Case cases[] = {{"rgba.png", "rgba", 4, 0}, {"rgb.png", "rgb", 3, 0}, {"grey.png", "l", 1, 0},
                          {"smooth.jpg", "rgb", 3, 3}};
    for (const Case& c : cases)
    {
        SetGlobalBytes("file", qvTest::ReadFile(dir + "/" + c.m_File));
        ASSERT_TRUE(Run("img = image.load(file) pixels = img.buffer")) << c.m_File;
        EXPECT_EQ(c.m_Type, Eval("return img.type")) << c.m_File;
        EXPECT_EQ("37", Eval("return tostring(img.width)"));
        EXPECT_EQ("23", Eval("return tostring(img.height)"));
        std::string ours = GlobalBytes("pixels");
        std::vector<uint8_t> theirs = qvTest::ReadFile(dir + "/" + c.m_File + ".raw");
        ASSERT_EQ(theirs.size(), ours.size()) << c.m_File;
        // The buffer is tightly packed, without row padding: 37 * 23 * 4 = 3404 bytes for rgba,
        // 2553 for rgb and 851 for grey.
        ASSERT_EQ((size_t)37 * 23 * c.m_Channels, ours.size());
        int worst = 0;
        // Where char is signed, a pixel value of 200 reads as -56, so it goes through uint8_t
        // before the subtraction.
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, abs((int)(uint8_t)ours[i] - (int)theirs[i]));
        EXPECT_LE(worst, c.m_Tolerance) << c.m_File;
    }
    EXPECT_EQ("rgb rgba l", Eval("return image.TYPE_RGB .. ' ' .. image.TYPE_RGBA .. ' ' .. image.TYPE_LUMINANCE"));
}

TEST_F(CodecModuleTest, image_load_of_bytes_that_are_no_image_warns_and_gives_nil)
{
    qvTest::LogCapture log;
    // The Lua escape \137 is decimal, byte 0x89, so the data starts like a PNG signature and then
    // departs from it.
    EXPECT_EQ("nil", Eval("return tostring(image.load(string.rep('\\137PNG', 40)))"));
    EXPECT_TRUE(log.Contains("failed to load image ("));
    // An argument of the wrong type raises an error, unlike bad bytes, which give nil.
    EXPECT_FALSE(Run("image.load({})"));
}

TEST_F(CodecModuleTest, json_decode_agrees_with_python_on_the_corpus)
{
    // The reference prints one line for each corpus line that is not empty, so the index i below
    // advances on those lines alone.
    std::vector<std::string> expected = Lines(qvTest::CommandOutput(std::string(CODEC_SCRIPT) + " json " + JSON_CORPUS));
    std::ifstream corpus(JSON_CORPUS);
    std::string line;
    size_t i = 0;
    while (std::getline(corpus, line))
    {
        if (line.empty())
            continue;
        ASSERT_LT(i, expected.size());
        lua_pushlstring(L, line.data(), line.size());
        lua_setglobal(L, "text");
        EXPECT_EQ(expected[i], Eval("return canonical(json.decode(text))")) << line;
        ++i;
    }
    // Catches a reference that printed more lines than the corpus has texts; the assertion in the
    // loop catches one that printed fewer.
    EXPECT_EQ(expected.size(), i);
}

TEST_F(CodecModuleTest, json_decode_of_a_lone_top_level_value_gives_it)
{
    EXPECT_EQ("1000", Eval("return tostring(json.decode('1e3'))"));
    EXPECT_EQ("true", Eval("return tostring(json.decode('true'))"));
    EXPECT_EQ("nil", Eval("return tostring(json.decode('null'))"));
    EXPECT_EQ("-0.1", Eval("return tostring(json.decode('-0.1'))"));
}

TEST_F(CodecModuleTest, json_decode_errors_name_what_is_wrong)
{
    struct Case
    {
        const char* m_Text;
        const char* m_Error;
    };
    const Case cases[] =
    {
        // Text without a value is no JSON: the parser gives no node (and result 0), which decode refuses.
        {"", "Failed to parse json '' (-2)."},
        {" \n\t ", "Failed to parse json ' \n\t ' (-2)."},
        {"{\"a\": }", "Incomplete JSON object: {\"a\": }"},
        {"[1, 2", "Failed to parse json '[1, 2' (-2)."},
        {"[1.5.5]", "Invalid JSON primitive: 1.5.5"},
        {"{\"a\"}", "Incomplete JSON object: {\"a\"}"},
    };
    for (const Case& c : cases)
    {
        lua_pushstring(L, c.m_Text);
        lua_setglobal(L, "text");
        // The height is taken after the text has been popped into its global, so the check below
        // shows that a failed decode leaves nothing on the stack.
        int top = lua_gettop(L);
        // If decode accepted the text, the assert would fail and Eval would not return the
        // expected message.
        std::string error = Eval("local ok, e = pcall(json.decode, text) assert(not ok) return e");
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Text << " -> " << error;
        EXPECT_EQ(top, lua_gettop(L));
    }
    EXPECT_FALSE(Run("json.decode(nil)"));
}

TEST_F(CodecModuleTest, json_decode_of_deep_nesting_is_bounded)
{
    // Stripping 1000 arrays must arrive at the string itself, which shows that no level was lost
    // or added.
    EXPECT_EQ("deep", Eval("local v = json.decode(string.rep('[', 1000) .. '\"deep\"' .. string.rep(']', 1000))\n"
                           "for i = 1, 1000 do v = v[1] end return v"));
    // At 100000 levels the answer has to be an ordinary Lua error that pcall can catch, not an
    // exhausted stack.
    std::string error = Eval("local ok, e = pcall(json.decode, string.rep('[', 100000) .. string.rep(']', 100000))\n"
                             "assert(not ok) return e");
    // The parse error quotes its input, here 200000 brackets, so a failure message shows only the
    // start.
    EXPECT_NE(std::string::npos, error.find("Failed to parse json")) << error.substr(0, 200);
}

TEST_F(CodecModuleTest, zlib_round_trips_and_agrees_with_python_both_ways)
{
    std::string dir = qvTest::MakeTempDir("script_codec_zlib");
    std::vector<uint8_t> input;
    // Two patterns are mixed so that the data is regular but not a plain cycle: i = 40 gives 280 ^
    // 1 = 281, stored as 25.
    for (int i = 0; i < 100000; ++i)
        input.push_back((uint8_t)((i * 7) ^ (i >> 5)));
    qvTest::WriteFile(dir + "/input", input);

    SetGlobalBytes("input", input);
    ASSERT_TRUE(Run("deflated = zlib.deflate(input) assert(zlib.inflate(deflated) == input)\n"
                    "assert(zlib.inflate(zlib.deflate('')) == '')"));
    std::string ours = GlobalBytes("deflated");
    qvTest::WriteFile(dir + "/ours.z", std::vector<uint8_t>(ours.begin(), ours.end()));
    // Compressed bytes are never compared with each other, since two correct encoders may choose
    // different ones. Each side instead has to unpack what the other packed.
    qvTest::CommandOutput(std::string(CODEC_SCRIPT) + " inflate " + dir + "/ours.z " + dir + "/ours.out");
    EXPECT_EQ(input, qvTest::ReadFile(dir + "/ours.out"));

    qvTest::CommandOutput(std::string(CODEC_SCRIPT) + " deflate " + dir + "/input " + dir + "/theirs.z");
    SetGlobalBytes("theirs", qvTest::ReadFile(dir + "/theirs.z"));
    EXPECT_TRUE(Run("assert(zlib.inflate(theirs) == input)"));

    std::string error = Eval("local ok, e = pcall(zlib.inflate, 'certainly not deflate data') assert(not ok) return e");
    EXPECT_NE(std::string::npos, error.find("Failed to inflate buffer (")) << error;
    EXPECT_FALSE(Run("zlib.deflate({})"));
}

// The output buffer at least doubles when it grows, so the heap calls (and the copies each one
// makes of the output so far) grow with the logarithm of the output: with steps of 32 KiB, the 51 KB
// that inflate to 50 MiB took half a minute. Deflating what does not compress grew the same way.
TEST_F(CodecModuleTest, zlib_output_grows_geometrically_both_ways)
{
    // The sizes cover many growth steps (8 MiB is 32 KiB doubled eight times), a size between two
    // doublings, exactly one 32 KiB block, and no output at all.
    const int sizes[] = {8 * 1024 * 1024, 100000, 32768, 0};
    for (int size : sizes)
    {
        std::string setup = "packed = zlib.deflate(string.rep('\\0', " + std::to_string(size) + "))";
        ASSERT_TRUE(Run(setup.c_str()));
        // Counting starts after the packing and is read before the Evals below, which allocate
        // strings of their own.
        qvTest::HeapCallScope scope;
        ASSERT_TRUE(Run("unpacked = zlib.inflate(packed)"));
        uint64_t calls = scope.Calls();
        EXPECT_EQ(std::to_string(size), Eval("return tostring(#unpacked)"));
        EXPECT_EQ("true", Eval("return tostring(unpacked == string.rep('\\0', #unpacked))"));
        // Up to 8 MiB from 32 KiB: nine growth steps at most, besides zlib's own allocations (the
        // fixed steps made 256).
        EXPECT_LT(calls, 40u) << size;
    }

    std::vector<uint8_t> noise(8 * 1024 * 1024);
    uint32_t seed = 1;
    for (uint8_t& byte : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of a generator modulo 2^32 repeat after short
        // cycles, which deflate could compress. Seed 1 steps to 1015568748, whose top byte is 60.
        byte = (uint8_t)(seed >> 24);
    }
    SetGlobalBytes("noise", noise);
    qvTest::HeapCallScope scope;
    ASSERT_TRUE(Run("packed = zlib.deflate(noise)"));
    EXPECT_LT(scope.Calls(), 40u);
    // Packed data larger than its input proves that the noise did not compress, so the output
    // really had to grow past 8 MiB.
    EXPECT_TRUE(Run("assert(#packed > #noise and zlib.inflate(packed) == noise)"));
    // Clears the globals so that the collector may free more than 16 MiB of strings.
    ASSERT_TRUE(Run("packed = nil unpacked = nil noise = nil"));
}
