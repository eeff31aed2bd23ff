/*
 * Pins down how URIs are split, percent-encoded and decoded, largely through tables of inputs and
 * expected outputs. The calls write into storage owned by the test and share no state, so rows can
 * be added or reordered freely. Parse and Encode still deliver the part that fits when space runs
 * out and report it through their result, so the tests check both the result and the contents.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <qvlib/uri.h>

TEST(URI, parse_splits_scheme_location_host_port_and_path)
{
    struct Case
    {
        const char* m_Uri;
        const char* m_Scheme;
        const char* m_Location;
        const char* m_Hostname;
        // Without an explicit port this is the scheme's default, or -1 if there is none. The
        // scheme is compared by case, so "HTTP" gets -1; "abc" reads as 0, and a number too large
        // for the type stops at INT32_MAX.
        int32_t     m_Port;
        const char* m_Path;
    };
    const Case cases[] = {
        {"http://h:8080/a/b",        "http",    "h:8080",       "h",         8080, "/a/b"},
        {"https://h",                "https",   "h",            "h",         443,  ""},
        {"http://h/x#frag",          "http",    "h",            "h",         80,   "/x#frag"},
        {"ws://h/s",                 "ws",      "h",            "h",         80,   "/s"},
        {"wss://h/s",                "wss",     "h",            "h",         443,  "/s"},
        {"/data/game",               "file",    "",             "",          -1,   "/data/game"},
        {"C:\\games\\x",             "C",       "",             "",          -1,   "\\games\\x"},
        {"file:/a//b",               "file",    "b",            "b",         -1,   ""},
        {"ws://h:abc/x",             "ws",      "h:abc",        "h",         0,    "/x"},
        {"my-scheme:x",              "file",    "",             "",          -1,   "my-scheme:x"},
        {"./a:b",                    "file",    "",             "",          -1,   "./a:b"},
        {"HTTP://h/x",               "HTTP",    "h",            "h",         -1,   "/x"},
        {"http://[::1]:8080/x",      "http",    "[::1]:8080",   "::1",       8080, "/x"},
        {"http://[::1]/x",           "http",    "[::1]",        "::1",       80,   "/x"},
        {"http://h:99999999999/x",   "http",    "h:99999999999", "h",        INT32_MAX, "/x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Uri);
        qvURI::Parts parts;
        // The filler has no zero byte, so a text field that Parse leaves unwritten or unterminated
        // cannot pass as an empty string.
        memset(&parts, 0x5a, sizeof(parts));
        ASSERT_EQ(qvURI::RESULT_OK, qvURI::Parse(c.m_Uri, &parts));
        EXPECT_STREQ(c.m_Scheme, parts.m_Scheme);
        EXPECT_STREQ(c.m_Location, parts.m_Location);
        EXPECT_STREQ(c.m_Hostname, parts.m_Hostname);
        EXPECT_EQ(c.m_Port, parts.m_Port);
        EXPECT_STREQ(c.m_Path, parts.m_Path);
    }
}

TEST(URI, parse_cuts_every_field_to_its_size_and_says_so)
{
    std::string host(100, 'h');
    std::string path = "/" + std::string(3000, 'p');
    std::string uri = "http://" + host + path;
    qvURI::Parts parts;
    EXPECT_EQ(qvURI::RESULT_TOO_LONG, qvURI::Parse(uri.c_str(), &parts));
    EXPECT_EQ(std::string(63, 'h'), parts.m_Location);
    EXPECT_EQ(std::string(63, 'h'), parts.m_Hostname);
    EXPECT_EQ(2047u, strlen(parts.m_Path));
    // The path is cut on its own, independently of the host: the slash and 2046 of the 3000
    // letters remain, with one more byte for the terminator.
    EXPECT_EQ(path.substr(0, 2047), parts.m_Path);

    std::string no_host_path = std::string(5000, 'q');
    EXPECT_EQ(qvURI::RESULT_TOO_LONG, qvURI::Parse(no_host_path.c_str(), &parts));
    EXPECT_STREQ("file", parts.m_Scheme);
    EXPECT_EQ(no_host_path.substr(0, 2047), parts.m_Path);

    // One overlong field is enough for RESULT_TOO_LONG, but the fields after it are still split at
    // the right places.
    EXPECT_EQ(qvURI::RESULT_TOO_LONG, qvURI::Parse("longscheme://h/x", &parts));
    EXPECT_STREQ("longsch", parts.m_Scheme);
    EXPECT_STREQ("h", parts.m_Hostname);
    EXPECT_STREQ("/x", parts.m_Path);

    // Exactly full fields are not cut.
    std::string full = "http://" + std::string(63, 'h') + "/" + std::string(2046, 'p');
    // 63 letters fill the location and the hostname, and the slash with 2046 letters makes the
    // full 2047 of the path.
    EXPECT_EQ(qvURI::RESULT_OK, qvURI::Parse(full.c_str(), &parts));
}

TEST(URI, encode_escapes_reserved_bytes_and_measures_with_null_destination)
{
    const char src[] = "a b/\xc3\xa9";
    char dst[64];
    uint32_t written = 0;
    ASSERT_EQ(qvURI::RESULT_OK, qvURI::Encode(src, dst, sizeof(dst), &written));
    EXPECT_STREQ("a%20b/%C3%A9", dst);
    // The count includes the terminator: "a", "b" and "/" take one byte each, the three escapes
    // three each, and 3 + 9 + 1 = 13. The measuring call below gives the same number, so it can
    // size a buffer directly.
    EXPECT_EQ(13u, written);

    written = 0;
    ASSERT_EQ(qvURI::RESULT_OK, qvURI::Encode(src, 0, 0, &written));
    EXPECT_EQ(13u, written);

    ASSERT_EQ(qvURI::RESULT_OK, qvURI::Encode("AZaz09-._~/", dst, sizeof(dst), 0));
    EXPECT_STREQ("AZaz09-._~/", dst);
    // A plus has to be escaped because Decode turns a bare one into a space.
    ASSERT_EQ(qvURI::RESULT_OK, qvURI::Encode("\r\n?&=+%", dst, sizeof(dst), 0));
    EXPECT_STREQ("%0D%0A%3F%26%3D%2B%25", dst);
}

TEST(URI, encode_into_a_short_buffer_keeps_the_prefix_that_fits)
{
    struct Case
    {
        const char* m_Src;
        uint32_t    m_DstLen;
        const char* m_Expected;
        qvURI::Result m_Result;
    };
    // "ab c" needs 7 bytes encoded. With 4, two are left after "ab" and one of them is for the
    // terminator, so the escape is dropped whole rather than split; with 6 it just fits and only
    // "c" is lost.
    const Case cases[] = {
        {"ab c", 4,  "ab",       qvURI::RESULT_TOO_SMALL},
        {"ab c", 6,  "ab%20",    qvURI::RESULT_TOO_SMALL},
        {"ab c", 7,  "ab%20c",   qvURI::RESULT_OK},
        {"abc",  1,  "",         qvURI::RESULT_TOO_SMALL},
        {"",     1,  "",         qvURI::RESULT_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_Src << " into " << c.m_DstLen);
        char dst[16];
        memset(dst, 'x', sizeof(dst));
        // The odd start value shows that a failed call leaves the count untouched.
        uint32_t written = 999;
        EXPECT_EQ(c.m_Result, qvURI::Encode(c.m_Src, dst, c.m_DstLen, &written));
        EXPECT_STREQ(c.m_Expected, dst);
        EXPECT_EQ('x', dst[c.m_DstLen]) << "wrote past dst_len";
        if (c.m_Result == qvURI::RESULT_TOO_SMALL)
            EXPECT_EQ(999u, written);
        else
            EXPECT_EQ(strlen(c.m_Expected) + 1, written);
    }
}

TEST(URI, decode_turns_plus_and_escapes_into_bytes_and_copies_short_escapes)
{
    struct Case
    {
        const char* m_Src;
        const char* m_Expected;
    };
    const Case cases[] = {
        {"a+b%2Fc%2",     "a b/c%2"},
        {"%41%62%zz%",    "Ab%zz%"},
        {"%c3%A9",        "\xc3\xa9"},
        {"",              ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Src);
        char dst[32];
        qvURI::Decode(c.m_Src, dst);
        EXPECT_STREQ(c.m_Expected, dst);
    }

    // Decoding in place works because an escape shrinks from three bytes to one and other bytes
    // keep their length, so writing never overtakes reading.
    char in_place[] = "x%20y+z";
    qvURI::Decode(in_place, in_place);
    EXPECT_STREQ("x y z", in_place);
}
