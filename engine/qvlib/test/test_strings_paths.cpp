/*
 * Checks the C string helpers and the path functions at their edges: exact fits, truncation, zero
 * sizes and empty input. Most tests run a table of inputs and expected outputs through one
 * function. The functions differ in what they return when output is cut, so the return values are
 * checked along with the text. The last test covers the preconditions that end the process.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include <qvlib/path.h>
#include <qvlib/qvstring.h>

// Output that is cut still gets its terminating zero, but the result is -1 and not the length
// needed. A size of 0 or a null buffer also gives -1, and with size 0 nothing is written.
TEST(qvString, snprintf_reports_truncation_as_minus_one)
{
    char buffer[4];
    EXPECT_EQ(-1, qvSnPrintf(buffer, sizeof(buffer), "%s", "abcdef"));
    EXPECT_STREQ("abc", buffer);
    // Three characters and the zero fill the buffer exactly, which does not count as truncation.
    EXPECT_EQ(3, qvSnPrintf(buffer, sizeof(buffer), "%s", "abc"));
    EXPECT_STREQ("abc", buffer);

    char untouched[4] = {'x', 'x', 'x', 0};
    EXPECT_EQ(-1, qvSnPrintf(untouched, 0, "%s", "a"));
    EXPECT_STREQ("xxx", untouched);
    EXPECT_EQ(-1, qvSnPrintf(0, 4, "%s", "a"));
}

TEST(qvString, strlcpy_and_strlcat_corners)
{
    struct Case
    {
        const char* m_Initial;  // destination before the call (null: strlcpy)
        const char* m_Source;
        // The full size of the destination, including what it already holds and the zero.
        size_t      m_Size;
        const char* m_Expected;
        size_t      m_Result;
    };
    // The result is the length the full text would have had, so a result equal to or above the
    // size means it was cut. Appending "def" to "abc" with size 5 leaves room for one more
    // character: the text is "abcd" and the result 6.
    const Case cases[] = {
        {0, "hello", 1, "", 5},          // size 1: only the NUL
        {0, "hello", 6, "hello", 5},
        {0, "hello", 3, "he", 5},
        {"abc", "def", 5, "abcd", 6},
        {"abc", "def", 7, "abcdef", 6},
        {"abc", "", 4, "abc", 3},
        {"abcd", "xy", 4, "abcd", 6},    // no NUL within size: nothing written, size + source length
    };
    for (const Case& c : cases)
    {
        char buffer[16];
        // Filled with a visible character, so a missing terminating zero shows up in the
        // comparison.
        memset(buffer, 'z', sizeof(buffer));
        size_t result;
        if (c.m_Initial)
        {
            memcpy(buffer, c.m_Initial, strlen(c.m_Initial) + 1);
            result = qvStrlCat(buffer, c.m_Source, c.m_Size);
        }
        else
        {
            result = qvStrlCpy(buffer, c.m_Source, c.m_Size);
        }
        EXPECT_EQ(c.m_Result, result) << c.m_Source << " size " << c.m_Size;
        EXPECT_STREQ(c.m_Expected, buffer) << c.m_Source << " size " << c.m_Size;
    }

    char untouched[2] = {'q', 0};
    EXPECT_EQ(5u, qvStrlCpy(untouched, "hello", 0));
    EXPECT_EQ('q', untouched[0]);
}

TEST(qvString, strtok_skips_empty_tokens_and_stays_null)
{
    // Kept in writable arrays because the tokenizer marks the end of a token inside the text.
    char text[] = ",,a,,b,";
    char* cursor = 0;
    EXPECT_STREQ("a", qvStrTok(text, ",", &cursor));
    EXPECT_STREQ("b", qvStrTok(0, ",", &cursor));
    EXPECT_EQ(nullptr, qvStrTok(0, ",", &cursor));
    // A finished scan can be asked again and keeps returning null.
    EXPECT_EQ(nullptr, qvStrTok(0, ",", &cursor));

    char single[] = "word";
    EXPECT_STREQ("word", qvStrTok(single, " ", &cursor));
    // The token reached the end of the text, so no rest remains to continue from.
    EXPECT_EQ(nullptr, cursor);
}

TEST(qvString, case_insensitive_compare)
{
    EXPECT_EQ(0, qvStrCaseCmp("Hello", "hELLO"));
    // Just the sign is checked; the size of the difference is not part of the contract.
    EXPECT_LT(qvStrCaseCmp("abc", "ABD"), 0);
    EXPECT_GT(qvStrCaseCmp("b", "A"), 0);
}

// Backslashes become slashes, runs of slashes shrink to one and a trailing slash is dropped,
// except where the path is the root itself.
TEST(qvPath, normalize_table)
{
    struct Case { const char* m_Path; const char* m_Expected; };
    const Case cases[] = {
        {"\\\\server//share\\", "/server/share"},
        {"/", "/"},
        {"//", "/"},
        {"", ""},
        {"a//b///c", "a/b/c"},
        {"a/b/", "a/b"},
        {"relative", "relative"},
    };
    for (const Case& c : cases)
    {
        char out[64];
        uint32_t length = qvPath::Normalize(c.m_Path, out, sizeof(out));
        EXPECT_STREQ(c.m_Expected, out) << c.m_Path;
        EXPECT_EQ(strlen(c.m_Expected), length) << c.m_Path;
    }

    char small[4];
    // Unlike qvStrlCpy, the result is the length actually written, 3, and not the 6 of the full
    // path.
    EXPECT_EQ(3u, qvPath::Normalize("abcdef", small, sizeof(small)));
    EXPECT_STREQ("abc", small);
}

// The joined path is normalized as a whole, so slashes at the seam or inside either part do not
// double up.
TEST(qvPath, concat_table)
{
    struct Case { const char* m_Directory; const char* m_Name; const char* m_Expected; };
    const Case cases[] = {
        {"a/b", "c.txt", "a/b/c.txt"},
        {"a\\b\\", "c", "a/b/c"},
        {"", "/x//y/", "/x/y"},
        {"/", "file", "/file"},
    };
    for (const Case& c : cases)
    {
        char out[64];
        qvPath::Concat(c.m_Directory, c.m_Name, out, sizeof(out));
        EXPECT_STREQ(c.m_Expected, out) << c.m_Directory << " + " << c.m_Name;
    }
}

TEST(qvPath, concat_cuts_overlong_results_without_overrun)
{
    std::string directory(700, 'd');
    std::string name(700, 'n');
    char out[2048];
    memset(out, 'z', sizeof(out));
    qvPath::Concat(directory.c_str(), name.c_str(), out, sizeof(out));
    // The full result would be 700 + 1 + 700 = 1401 characters and would fit into out, yet it is
    // cut to 1023: Concat has a limit of 1024 bytes of its own. The byte after that must be
    // untouched.
    EXPECT_EQ(1023u, strlen(out));
    EXPECT_EQ('z', out[1024]);

    char small[8];
    // Seven characters and the zero fit exactly; the nine characters of the next call are cut to
    // seven.
    qvPath::Concat("abc", "def", small, sizeof(small));
    EXPECT_STREQ("abc/def", small);
    qvPath::Concat("abcd", "efgh", small, sizeof(small));
    EXPECT_STREQ("abcd/ef", small);
}

// A trailing separator is dropped before the last part is removed, so "a\b\" gives "a". A bare
// name has an empty directory, while "." stays as it is.
TEST(qvPath, directory_name_table)
{
    struct Case { const char* m_Path; const char* m_Expected; };
    const Case cases[] = {
        {"a/b/c.txt", "a/b"},
        {"c.txt", ""},
        {"a\\b\\", "a"},
        {".", "."},
        {"./a", "."},
        {"/", "/"},
        {"/a", "/"},            // a file at the root lies in the root
        {"/game.projectc", "/"},
        {"/a/b", "/a"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        char out[64];
        qvPath::GetDirectoryName(c.m_Path, out, sizeof(out));
        EXPECT_STREQ(c.m_Expected, out) << c.m_Path;
    }
}

TEST(qvPath, skip_slashes)
{
    EXPECT_STREQ("a/b", qvPath::SkipSlashes("//\\a/b"));
    EXPECT_STREQ("", qvPath::SkipSlashes("///"));
}

TEST(qvPathDeathTest, zero_output_size_asserts)
{
    char out[1];
    // The text is a pattern matched against the assertion's output, so rewording the asserted
    // condition also changes this test.
    EXPECT_DEATH(qvPath::Normalize("a", out, 0), "out_size > 0");
    EXPECT_DEATH(qvPath::Concat("a", "b", out, 0), "out_size > 0");
    char* cursor = 0;
    char text[] = "a";
    EXPECT_DEATH(qvStrTok(text, 0, &cursor), "delim != NULL");
    EXPECT_DEATH(qvStrTok(text, ",", 0), "lasts != NULL");
}
