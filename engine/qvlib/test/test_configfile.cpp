/*
 * Loads settings through qvConfigFile from fixture files, memory buffers and locations with a
 * scheme, then checks the values read back, the result codes and the text of the log. ConfigTest
 * holds one config handle and one log capture, used through Load, LoadText and Get; loading again
 * deletes the config before it, so one test can run a whole table of cases. Log lines pile up
 * across loads, so a table that counts messages clears the capture for each case. Tests that call
 * qvConfigFile::Load with a handle of their own must delete what they load.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <qvlib/configfile.h>
#include <qvlib/lib.h>
#include <qvsdk/qvlib/log.h>
#include <qvtest/files.h>
#include <qvtest/heap_limit.h>
#include <qvtest/log_capture.h>
#include <qvtest/net.h>

#define CONFIG_FIXTURES QV_SOURCE_DIR "/engine/qvlib/test/fixtures/config/"

namespace
{
    class ConfigTest : public ::testing::Test
    {
    protected:
        // Debug mode is off while a ConfigTest runs. TearDown sets it to true without having saved
        // the earlier value, so true is what later code finds.
        void SetUp() override
        {
            m_Log.Clear();
            qvLib::SetDebugMode(false);
        }

        void TearDown() override
        {
            // The handle is null here after a failed load, so Delete has to accept null.
            qvConfigFile::Delete(m_Config);
            qvLib::SetDebugMode(true);
        }

        qvConfigFile::Result Load(const char* name, std::vector<const char*> args = {})
        {
            qvConfigFile::Delete(m_Config);
            // Cleared so that a failing load cannot leave the deleted handle behind for TearDown
            // to delete a second time.
            m_Config = 0;
            std::string path = std::string(CONFIG_FIXTURES) + name;
            return qvConfigFile::Load(path.c_str(), (int)args.size(), args.data(), &m_Config);
        }

        qvConfigFile::Result LoadText(const std::string& text, std::vector<const char*> args = {})
        {
            qvConfigFile::Delete(m_Config);
            m_Config = 0;
            return qvConfigFile::LoadFromBuffer(text.data(), (uint32_t)text.size(), (int)args.size(), args.data(), &m_Config);
        }

        // The fallback text differs from an empty string, so a missing key can be told from a key
        // with an empty value.
        std::string Get(const char* key)
        {
            return qvConfigFile::GetString(m_Config, key, "<default>");
        }

        qvConfigFile::HConfig m_Config = 0;
        qvTest::LogCapture m_Log;
    };
}

TEST_F(ConfigTest, crlf_file_reads_like_lf)
{
    ASSERT_EQ(qvConfigFile::RESULT_OK, Load("crlf.ini"));
    EXPECT_EQ(960, qvConfigFile::GetInt(m_Config, "display.width", 0));
    EXPECT_EQ(640, qvConfigFile::GetInt(m_Config, "display.height", 0));
    EXPECT_EQ("960", Get("display.width"));
    EXPECT_TRUE(m_Log.Lines().empty());
}

TEST_F(ConfigTest, values_keep_everything_to_the_line_end)
{
    ASSERT_EQ(qvConfigFile::RESULT_OK, Load("project.ini"));
    // Keys before the first section are looked up with a leading dot and no section name; the
    // entry under an empty section name below is found the same way.
    EXPECT_EQ("before any section", Get(".top"));
    EXPECT_EQ("My Game # not a comment; nor this", Get("project.title"));
    EXPECT_EQ("1", Get("project.write_log"));
    EXPECT_EQ("", Get("project.empty_value"));
    // The trailing space is part of the value, and the typed reads of this key are refused because
    // of it.
    EXPECT_EQ("960 ", Get("display.width"));
    EXPECT_EQ("640", Get("display.height"));
    EXPECT_EQ("empty section name", Get(".nameless"));
    EXPECT_EQ("<default>", Get("display.missing"));
    EXPECT_EQ("<default>", Get("width"));
    // Counts only parse errors, because loading this fixture also logs the duplicate-key warning.
    EXPECT_EQ(0u, m_Log.Count("Config file parse error"));
}

TEST_F(ConfigTest, duplicate_key_keeps_the_first_value_with_a_warning)
{
    ASSERT_EQ(qvConfigFile::RESULT_OK, Load("project.ini"));
    EXPECT_EQ("My Game # not a comment; nor this", Get("project.title"));
    EXPECT_EQ(1u, m_Log.Count("WARNING:QVLIB: Config value 'project.title' specified twice. First value will be used."));
}

TEST_F(ConfigTest, typed_reads_fall_back_to_the_caller_default)
{
    ASSERT_EQ(qvConfigFile::RESULT_OK, Load("project.ini"));
    // Drops the duplicate-key warning logged by the load, so that the successful reads and the
    // missing keys below can be shown to log nothing.
    m_Log.Clear();

    EXPECT_EQ(1, qvConfigFile::GetInt(m_Config, "project.write_log", 0));
    EXPECT_EQ(-42, qvConfigFile::GetInt(m_Config, "display.negative", 0));
    EXPECT_EQ(640, qvConfigFile::GetInt(m_Config, "display.height", 0));
    EXPECT_EQ(77, qvConfigFile::GetInt(m_Config, "display.missing", 77));
    EXPECT_FLOAT_EQ(1.5f, qvConfigFile::GetFloat(m_Config, "display.scale", 0.0f));
    EXPECT_FLOAT_EQ(0.001f, qvConfigFile::GetFloat(m_Config, "display.tiny", 0.0f));
    EXPECT_FLOAT_EQ(-42.0f, qvConfigFile::GetFloat(m_Config, "display.negative", 0.0f));
    EXPECT_FLOAT_EQ(2.5f, qvConfigFile::GetFloat(m_Config, "display.missing", 2.5f));
    EXPECT_TRUE(m_Log.Lines().empty());

    // Count finds these as part of a line: the logged warning goes on with the setting's name and
    // the default.
    struct Case { const char* m_Key; const char* m_Warning; };
    const Case int_cases[] = {
        {"display.width", "WARNING:QVLIB: Unable to convert '960 ' to int"},
        {"display.scale", "Unable to convert '1.5' to int"},
        {"project.empty_value", "Unable to convert '' to int"},
        // Beyond 32 bits: the default, never a wrapped value.
        {"display.too_big", "Unable to convert '4294967296' to int"},
    };
    for (const Case& c : int_cases)
    {
        m_Log.Clear();
        // The too_big value 4294967296 is 2 to the power of 32; cut to 32 bits it would read as 0,
        // which the -7 default makes visible.
        EXPECT_EQ(-7, qvConfigFile::GetInt(m_Config, c.m_Key, -7)) << c.m_Key;
        EXPECT_EQ(1u, m_Log.Count(c.m_Warning)) << c.m_Key;
    }
    const Case float_cases[] = {
        {"display.bad_float", "WARNING:QVLIB: Unable to convert '1.5x' to float"},
        {"project.empty_value", "Unable to convert '' to float"},
        {"display.width", "Unable to convert '960 ' to float"},
        // Beyond the float range: the default, never an undefined conversion.
        {"display.huge_float", "Unable to convert '1e300' to float"},
    };
    for (const Case& c : float_cases)
    {
        m_Log.Clear();
        EXPECT_FLOAT_EQ(-7.0f, qvConfigFile::GetFloat(m_Config, c.m_Key, -7.0f)) << c.m_Key;
        EXPECT_EQ(1u, m_Log.Count(c.m_Warning)) << c.m_Key;
    }
}

TEST_F(ConfigTest, numeric_text_that_is_no_finite_number_is_named_in_a_warning_and_gives_the_default)
{
    struct Case
    {
        const char* m_Text;
        // Whether the getter takes it; a refused text gives the default with the warning.
        bool        m_Int;
        bool        m_Float;
    };
    // The int column follows the int32_t range: 2147483647 is taken and 2147483648 refused, while
    // the float column takes both. 3.4e38 lies just under the largest float, about 3.4028e38.
    const Case cases[] = {
        {"12", true, true},
        {"-2147483648", true, true},
        {"2147483647", true, true},
        {"  7", true, true},
        {"+7", true, true},
        {"-0.25", false, true},
        {"1e-3", false, true},
        {"3.4e38", false, true},
        // Too small for a float is 0 or a denormal, still a number.
        {"1e-999", false, true},
        {"abc", false, false},
        {"12abc", false, false},
        {"7 ", false, false},
        {"", false, false},
        {" ", false, false},
        {"2147483648", false, true},
        {"-2147483649", false, true},
        {"99999999999999999999", false, true},
        {"nan", false, false},
        {"NaN", false, false},
        {"-nan", false, false},
        {"nan(1)", false, false},
        {"inf", false, false},
        {"-inf", false, false},
        {"Infinity", false, false},
        {"1e999", false, false},
        {"-1e999", false, false},
        // Finite as a double, beyond the float range.
        {"1e300", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.m_Text + "'");
        // The text comes in as an option that replaces the 5 in the buffer; if it were ignored,
        // reads would give 5, which is neither a number in the table nor the default -10. The
        // temporary option string lives until the end of the full expression, so its pointer is
        // valid while LoadText runs.
        ASSERT_EQ(qvConfigFile::RESULT_OK, LoadText("[physics]\ngravity_y = 5\n", {(std::string("--config=physics.gravity_y=") + c.m_Text).c_str()}));
        m_Log.Clear();
        int32_t as_int = qvConfigFile::GetInt(m_Config, "physics.gravity_y", -10);
        std::string int_warning = std::string("WARNING:QVLIB: Unable to convert '") + c.m_Text +
                                  "' to int (setting physics.gravity_y), using the default -10\n";
        if (c.m_Int)
        {
            EXPECT_EQ(strtol(c.m_Text, 0, 10), as_int);
            EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.All();
        }
        else
        {
            EXPECT_EQ(-10, as_int);
            EXPECT_EQ(1u, m_Log.Count(int_warning)) << m_Log.All();
        }

        m_Log.Clear();
        float as_float = qvConfigFile::GetFloat(m_Config, "physics.gravity_y", -10.0f);
        std::string float_warning = std::string("WARNING:QVLIB: Unable to convert '") + c.m_Text +
                                    "' to float (setting physics.gravity_y), using the default -10\n";
        if (c.m_Float)
        {
            EXPECT_EQ((float)strtod(c.m_Text, 0), as_float);
            EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.All();
        }
        else
        {
            EXPECT_EQ(-10.0f, as_float);
            EXPECT_EQ(1u, m_Log.Count(float_warning)) << m_Log.All();
        }
    }
}

TEST_F(ConfigTest, parse_errors_name_the_source_and_line)
{
    // The failing line is counted from 1, and the config handle stays null so nothing can be read
    // from a half-parsed source.
    EXPECT_EQ(qvConfigFile::RESULT_SYNTAX_ERROR, Load("indented_comment.ini"));
    EXPECT_EQ(nullptr, m_Config);
    EXPECT_EQ(1u, m_Log.Count("WARNING:QVLIB: Config file parse error in file '" CONFIG_FIXTURES "indented_comment.ini' at line: 3"));

    m_Log.Clear();
    EXPECT_EQ(qvConfigFile::RESULT_SYNTAX_ERROR, Load("unclosed_section.ini"));
    EXPECT_EQ(1u, m_Log.Count("Config file parse error in file '" CONFIG_FIXTURES "unclosed_section.ini' at line: 1"));
}

TEST_F(ConfigTest, buffer_texts_by_case)
{
    // m_Line is compared only when the load is expected to fail, so successful rows hold 0.
    struct Case { std::string m_Text; qvConfigFile::Result m_Result; int m_Line; };
    const Case cases[] = {
        {"[a]\nb = 1", qvConfigFile::RESULT_OK, 0},
        {"; comment\n# comment\n\n\n[a]\nb=1\n", qvConfigFile::RESULT_OK, 0},
        {"[a]\n\n  # indented\n", qvConfigFile::RESULT_SYNTAX_ERROR, 3},
        {"[ a ]\n", qvConfigFile::RESULT_SYNTAX_ERROR, 1},
        {"[a-b]\n", qvConfigFile::RESULT_SYNTAX_ERROR, 1},
        {"[a]\nb.c = 1\n", qvConfigFile::RESULT_SYNTAX_ERROR, 2},
        {"[a]\nb\n", qvConfigFile::RESULT_SYNTAX_ERROR, 2},
        {"[a]\r\n\r\nb : 1\r\n", qvConfigFile::RESULT_SYNTAX_ERROR, 3},
        // 0xFF is an old end-of-file mark where ']' or '=' belongs.
        {"[a]\nb=1\n\xff", qvConfigFile::RESULT_UNEXPECTED_EOF, 3},
        {"[a\xff", qvConfigFile::RESULT_UNEXPECTED_EOF, 1},
        {"[a]\nb \xff", qvConfigFile::RESULT_UNEXPECTED_EOF, 2},
        {"[a]\nb=\xff\n", qvConfigFile::RESULT_OK, 0},
        {"[" + std::string(511, 's') + "]\nk=1\n", qvConfigFile::RESULT_OK, 0},
        {"[" + std::string(512, 's') + "]\nk=1\n", qvConfigFile::RESULT_LITERAL_TOO_LONG, 1},
        {"[" + std::string(511, 's') + "]\n" + std::string(511, 'k') + "=1\n", qvConfigFile::RESULT_OK, 0},
        {"[" + std::string(511, 's') + "]\n" + std::string(512, 'k') + "=1\n", qvConfigFile::RESULT_LITERAL_TOO_LONG, 2},
        {"[a]\nb=" + std::string(2047, 'v') + "\n", qvConfigFile::RESULT_OK, 0},
        {"[a]\nb=" + std::string(2048, 'v') + "\n", qvConfigFile::RESULT_LITERAL_TOO_LONG, 2},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        std::string label = c.m_Text.substr(0, 40);
        EXPECT_EQ(c.m_Result, LoadText(c.m_Text)) << label;
        EXPECT_EQ(c.m_Result == qvConfigFile::RESULT_OK, m_Config != nullptr) << label;
        if (c.m_Result != qvConfigFile::RESULT_OK)
            EXPECT_EQ(1u, m_Log.Count("Config file parse error in file '<buffer>' at line: " + std::to_string(c.m_Line))) << label;
        else
            EXPECT_EQ(0u, m_Log.Count("Config file parse error")) << label;
    }

    // The longest allowed value must come back whole and the next line must still parse. 0xFF
    // inside a value is an ordinary byte, so it is returned and not taken as the end.
    ASSERT_EQ(qvConfigFile::RESULT_OK, LoadText("[a]\nb=" + std::string(2047, 'v') + "\nc=\xff\n"));
    EXPECT_EQ(std::string(2047, 'v'), Get("a.b"));
    EXPECT_EQ("\xff", Get("a.c"));
}

TEST_F(ConfigTest, empty_sources_load_as_empty_settings)
{
    ASSERT_EQ(qvConfigFile::RESULT_OK, Load("empty.ini"));
    EXPECT_EQ("<default>", Get("display.width"));
    EXPECT_EQ(5, qvConfigFile::GetInt(m_Config, "display.width", 5));
    ASSERT_EQ(qvConfigFile::RESULT_OK, LoadText(""));
    EXPECT_EQ("<default>", Get("a.b"));
    // LoadFromBuffer is called directly below, without LoadText to delete the previous config, so
    // that one is released by hand before the handle is overwritten.
    qvConfigFile::Delete(m_Config);
    // A null text is allowed with length 0, as is a null argument array with count 0.
    ASSERT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::LoadFromBuffer(0, 0, 0, 0, &m_Config));
    EXPECT_EQ("<default>", Get("a.b"));
}

TEST_F(ConfigTest, config_options_replace_or_append)
{
    struct Lookup { const char* m_Key; const char* m_Value; };
    struct Case { std::vector<const char*> m_Args; std::vector<Lookup> m_Lookups; };
    // Option names match whole keys, so display.w leaves display.width alone and is appended. The
    // first of several options for one key wins, with no warning, and the value begins after the
    // first '=' behind the key, so 'display.width=a=b' gives 'a=b'. Arguments that do not start
    // with '--config=' are passed over, even '-config=' with one dash.
    const Case cases[] = {
        {{"--config=display.width=1280"}, {{"display.width", "1280"}, {"display.height", "640"}}},
        {{"--config=display.fullscreen=1"}, {{"display.fullscreen", "1"}, {"display.width", "960"}}},
        {{"--config=display.w=1"}, {{"display.width", "960"}, {"display.w", "1"}}},
        {{"--config=display.width=1", "--config=display.width=2"}, {{"display.width", "1"}}},
        {{"--config=new.key=1", "--config=new.key=2"}, {{"new.key", "1"}}},
        {{"--config=display.width=a=b"}, {{"display.width", "a=b"}}},
        {{"--config=display.width="}, {{"display.width", ""}}},
        {{"qvengine", "--verbose", "-config=display.width=3", "game.projectc"}, {{"display.width", "960"}}},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(qvConfigFile::RESULT_OK, Load("crlf.ini", c.m_Args)) << c.m_Args[0];
        for (const Lookup& lookup : c.m_Lookups)
            EXPECT_EQ(lookup.m_Value, Get(lookup.m_Key)) << c.m_Args[0] << " " << lookup.m_Key;
        EXPECT_TRUE(m_Log.Lines().empty()) << c.m_Args[0];
    }

    // The override takes the place of the first line, so the duplicate still loses to it.
    ASSERT_EQ(qvConfigFile::RESULT_OK, Load("project.ini", {"--config=project.title=Override"}));
    EXPECT_EQ("Override", Get("project.title"));
    // Leading white space is allowed in numbers, trailing is not.
    ASSERT_EQ(qvConfigFile::RESULT_OK, Load("crlf.ini", {"--config=display.width=  12"}));
    EXPECT_EQ(12, qvConfigFile::GetInt(m_Config, "display.width", 0));
}

TEST_F(ConfigTest, invalid_config_option_is_reported_and_skipped)
{
    ASSERT_EQ(qvConfigFile::RESULT_OK, Load("crlf.ini", {"--config=display.width", "--config=display.height=1"}));
    EXPECT_EQ("960", Get("display.width"));
    EXPECT_EQ("1", Get("display.height"));
    // Once for each entry line examined and once more for the options appended at the end.
    EXPECT_EQ(3u, m_Log.Count("WARNING:QVLIB: Invalid config option: --config=display.width\n"));
}

TEST_F(ConfigTest, sources_by_scheme)
{
    // Starts non-null, so the first failing load proves that the handle is set to null.
    qvConfigFile::HConfig config = (qvConfigFile::HConfig)1;
    EXPECT_EQ(qvConfigFile::RESULT_FILE_NOT_FOUND, qvConfigFile::Load(CONFIG_FIXTURES "missing.ini", 0, 0, &config));
    EXPECT_EQ(nullptr, config);
    // The macro alone is a directory, which exists but is not a regular file and so is reported as
    // not found.
    EXPECT_EQ(qvConfigFile::RESULT_FILE_NOT_FOUND, qvConfigFile::Load(CONFIG_FIXTURES, 0, 0, &config));

    ASSERT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::Load("file:" CONFIG_FIXTURES "crlf.ini", 0, 0, &config));
    EXPECT_STREQ("960", qvConfigFile::GetString(config, "display.width", 0));
    qvConfigFile::Delete(config);
    ASSERT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::Load("file://" CONFIG_FIXTURES "crlf.ini", 0, 0, &config));
    qvConfigFile::Delete(config);

    EXPECT_EQ(qvConfigFile::RESULT_INVALID_URI, qvConfigFile::Load("ftp://localhost/game.projectc", 0, 0, &config));
    EXPECT_EQ(qvConfigFile::RESULT_INVALID_URI, qvConfigFile::Load("q:/no/such/game.projectc", 0, 0, &config));
    EXPECT_EQ(qvConfigFile::RESULT_FILE_NOT_FOUND, qvConfigFile::Load("data:/no/such/game.projectc", 0, 0, &config));
    EXPECT_EQ(nullptr, config);
    // Only the files that cannot be read say why; a location of no known kind is the caller's to name.
    std::vector<std::string> expected = {
        "ERROR:QVLIB: Unable to load config file '" CONFIG_FIXTURES "missing.ini': No such file or directory\n",
        "ERROR:QVLIB: Unable to load config file '" CONFIG_FIXTURES "': not a regular file\n",
        "ERROR:QVLIB: Unable to load config file 'data:/no/such/game.projectc': No such file or directory\n",
    };
    std::vector<std::string> lines;
    for (const qvTest::LogLine& line : m_Log.Lines())
        lines.push_back(line.m_Line);
    EXPECT_EQ(expected, lines);
}

TEST(ConfigHttpTimeout, a_time_out_of_0_or_less_is_the_default_and_a_long_one_is_what_the_client_can_hold)
{
    struct Case
    {
        double   m_Seconds;
        uint32_t m_Microseconds;
    };
    // Zero, negative and NaN fall to 30 seconds. 1.5 becomes 1500000 microseconds, while 1e9
    // seconds would be 1e15 microseconds and is cut to INT32_MAX, about 2147 seconds.
    const Case cases[] = {
        {0.0, 30000000},
        {-2.0, 30000000},
        {NAN, 30000000},
        {1.5, 1500000},
        {1e9, (uint32_t)INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvConfigFile::HttpTimeoutMicroseconds(c.m_Seconds), c.m_Microseconds) << c.m_Seconds;
}

TEST_F(ConfigTest, a_time_out_on_the_command_line_that_is_no_finite_number_is_named_in_a_warning)
{
    // Read before the settings are fetched; the fetch then goes on with the default time-out.
    std::string url = "http://127.0.0.1:" + std::to_string(qvTest::ClosedPort()) + "/game.projectc";
    for (const char* text : {"nan", "1e999", "soon"})
    {
        m_Log.Clear();
        // Kept in a variable because args holds only a pointer into it, which must stay valid
        // during the load.
        std::string option = std::string("--config=network.http_timeout=") + text;
        std::vector<const char*> args = {option.c_str()};
        // Calls qvConfigFile::Load directly because the helper would put the fixture directory
        // before the URL. The fetch is expected to fail, so no round leaves a config to delete
        // before the next.
        EXPECT_EQ(qvConfigFile::RESULT_FILE_NOT_FOUND, qvConfigFile::Load(url.c_str(), 1, args.data(), &m_Config));
        // The 0 named as the default is an input the HttpTimeoutMicroseconds test maps to 30
        // seconds.
        EXPECT_EQ(1u, m_Log.Count(std::string("WARNING:QVLIB: Unable to convert '") + text +
                                  "' to float (setting network.http_timeout), using the default 0\n"))
            << m_Log.All();
    }
}

// This executable links qv_test_heap_limit: under ASan every allocation above 64 MiB fails.
TEST_F(ConfigTest, text_too_large_to_copy_is_out_of_memory_not_a_missing_file)
{
    // Without the limit both allocations could succeed and the expected failures would not appear.
    if (!qvTest::HeapLimitActive())
        GTEST_SKIP() << "allocations are only limited under AddressSanitizer";
    // Twice the 64 MiB limit is 128 MiB, enough to fail any single copy and still within the
    // uint32_t that LoadFromBuffer takes.
    const size_t size = (size_t)qvTest::HEAP_LIMIT_BYTES * 2;

    // A sparse file: only its size is looked at before the read buffer fails.
    std::string path = qvTest::MakeTestDir("large") + "/game.projectc";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, (off_t)size));
    close(fd);
    qvConfigFile::HConfig config = (qvConfigFile::HConfig)1;
    EXPECT_EQ(qvConfigFile::RESULT_OUT_OF_MEMORY, qvConfigFile::Load(path.c_str(), 0, 0, &config));
    EXPECT_EQ(nullptr, config);
    EXPECT_EQ(1u, m_Log.Count("ERROR:QVLIB: Out of memory reading config file '" + path + "'"));

    // Text in memory (pages the kernel hands out on use, outside the heap): the parse copy fails.
    void* text = mmap(0, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, text);
    m_Log.Clear();
    EXPECT_EQ(qvConfigFile::RESULT_OUT_OF_MEMORY, qvConfigFile::LoadFromBuffer((const char*)text, (uint32_t)size, 0, 0, &m_Config));
    EXPECT_EQ(nullptr, m_Config);
    EXPECT_EQ(1u, m_Log.Count("ERROR:QVLIB: Out of memory reading config file '<buffer>'"));
    munmap(text, size);
}

TEST_F(ConfigTest, null_arguments_are_assertions)
{
    // The threadsafe style runs the test binary again for each death check instead of only
    // forking, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qvConfigFile::HConfig config;
    // The child process is expected to stop at the assertion, before the uninitialised handle
    // matters. The pattern contains the parameter's name as the assertion prints it, so renaming
    // url or config in Load breaks these checks.
    EXPECT_DEATH(qvConfigFile::Load(0, 0, 0, &config), "Assertion failed: url,");
    EXPECT_DEATH(qvConfigFile::Load("a.ini", 0, 0, 0), "Assertion failed: config,");
}
