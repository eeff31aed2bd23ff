// The sys module's save files when the system refuses: every error starts with the documented
// text and goes on to name the save file and the system's reason, a failed save leaves no
// temporary file, and a save removes the temporary files that killed saves of it left.

#include "script_test_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qvlib/sys.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/disk.h>
#include <qvtest/files.h>

using namespace scripttest;

namespace
{
    std::string Quote(const std::string& text)
    {
        return "'" + text + "'";
    }

    class SysFilesTest : public ScriptTest
    {
    protected:
        // The error a chunk raised, without the position of the call ("test:1: "); "" when it ran
        // through.
        std::string ErrorOf(const std::string& code)
        {
            std::string error = Eval(("local ok, e = pcall(function() " + code + " end) return ok and '' or e").c_str());
            const std::string position = "test:1: ";
            return error.compare(0, position.size(), position) == 0 ? error.substr(position.size()) : error;
        }

        // The files of a folder whose names contain the text.
        std::vector<std::string> FilesWith(const std::string& dir, const std::string& text)
        {
            std::vector<std::string> names;
            DIR* folder = opendir(dir.c_str());
            for (dirent* entry = folder ? readdir(folder) : nullptr; entry; entry = readdir(folder))
            {
                if (strstr(entry->d_name, text.c_str()))
                    names.push_back(entry->d_name);
            }
            if (folder)
                closedir(folder);
            return names;
        }
    };

    bool StartsWith(const std::string& text, const std::string& start)
    {
        return text.compare(0, start.size(), start) == 0;
    }

    bool EndsWith(const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    // Root passes every permission check: the calls in between run as "nobody".
    struct AsNobody
    {
        AsNobody() : m_Switched(geteuid() == 0 && seteuid(65534) == 0) {}
        ~AsNobody()
        {
            if (m_Switched)
            {
                EXPECT_EQ(0, seteuid(0));
            }
        }
        bool m_Switched;
    };

    const char SAVE_TEN[] = "{items = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}";
}

TEST_F(SysFilesTest, a_save_that_fails_names_the_save_file_and_why_and_leaves_the_old_one_and_no_temporary)
{
    std::string dir = qvTest::MakeTestDir("saves");
    std::string path = dir + "/progress";
    std::string locked = dir + "/locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0555));
    // A folder where the save would go: the final move cannot replace it.
    ASSERT_EQ(0, mkdir((dir + "/slot").c_str(), 0755));
    qvTest::WriteFile(dir + "/slot/inside", std::string("x"));
    ASSERT_EQ("", ErrorOf("sys.save(" + Quote(path) + ", {old = true})"));
    const std::vector<uint8_t> old_save = qvTest::ReadFile(path);

    {
        AsNobody nobody;
        std::string error = ErrorOf("sys.save(" + Quote(locked + "/progress") + ", " + SAVE_TEN + ")");
        EXPECT_TRUE(StartsWith(error, "Could not open the file " + locked + "/progress.orvanetmp_")) << error;
        EXPECT_TRUE(EndsWith(error, ". The save file " + locked + "/progress was not written: Permission denied.")) << error;
    }
    {
        qvTest::FileSizeLimit full(40);
        std::string error = ErrorOf("sys.save(" + Quote(path) + ", " + SAVE_TEN + ")");
        EXPECT_TRUE(StartsWith(error, "Could not write to the file " + path + ". Writing ")) << error;
        EXPECT_TRUE(EndsWith(error, " failed: File too large.")) << error;
    }
    std::string error = ErrorOf("sys.save(" + Quote(dir + "/slot") + ", " + SAVE_TEN + ")");
    EXPECT_TRUE(StartsWith(error, "Could not rename " + dir + "/slot.orvanetmp_")) << error;
    EXPECT_TRUE(EndsWith(error, " to the file " + dir + "/slot. The save file was not replaced: Is a directory.")) << error;

    EXPECT_EQ(old_save, qvTest::ReadFile(path));
    EXPECT_EQ(std::vector<std::string>(), FilesWith(dir, "orvanetmp"));
    EXPECT_EQ(std::vector<std::string>(), FilesWith(locked, "orvanetmp"));
}

TEST_F(SysFilesTest, a_save_on_a_full_disk_says_the_disk_is_full)
{
    std::string dir = qvTest::MakeTestDir("disk");
    qvTest::SmallDisk disk(dir, 16 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs of our own: " << disk.Reason();
    std::string path = dir + "/progress";
    std::string error = ErrorOf("local t = {} for i = 1, 2000 do t[i] = i end sys.save(" + Quote(path) + ", t)");
    EXPECT_TRUE(StartsWith(error, "Could not write to the file " + path + ". Writing ")) << error;
    EXPECT_TRUE(EndsWith(error, " failed: No space left on device.")) << error;
    EXPECT_EQ(std::vector<std::string>(), FilesWith(dir, "orvanetmp"));
}

// One byte over the buffer: the documented text shows the start of the value only, and goes on
// with the key, the limit and the save file.
TEST_F(SysFilesTest, a_table_over_the_limit_names_the_key_the_limit_and_the_save_file)
{
    std::string path = qvTest::MakeTestDir("limit") + "/progress";
    // Header 8, count 2, tags 2, the key 4 + 4, the string's length 4: 24 bytes besides the text.
    EXPECT_EQ("524288", Eval("return tostring(#sys.serialize({data = string.rep('x', 524288 - 24)}))"));
    std::string error = ErrorOf("sys.save(" + Quote(path) + ", {data = string.rep('x', 524288 - 24 + 1)})");
    EXPECT_EQ("buffer (524280 bytes) too small for table, exceeded at '" + std::string(64, 'x') +
                  "...' for element #1 (key: data; the serialised table must fit in 524288 bytes) The save file " +
                  path + " was not written.",
              error);
    EXPECT_FALSE(qvSys::Exists(path.c_str()));
}

TEST_F(SysFilesTest, a_load_that_fails_names_the_save_file_and_says_it_is_damaged)
{
    std::string dir = qvTest::MakeTestDir("damaged");
    qvTest::WriteFile(dir + "/bad_key", qvTest::FromHex("48445442030000000100ac01"));
    ASSERT_EQ("", ErrorOf("sys.save(" + Quote(dir + "/whole") + ", {name = 'a save long enough to cut'})"));
    std::vector<uint8_t> whole = qvTest::ReadFile(dir + "/whole");
    qvTest::WriteFile(dir + "/torn", std::vector<uint8_t>(whole.begin(), whole.end() - 5));

    EXPECT_EQ("Unknown key type 172 (the save file " + dir + "/bad_key is damaged)",
              ErrorOf("sys.load(" + Quote(dir + "/bad_key") + ")"));
    std::string error = ErrorOf("sys.load(" + Quote(dir + "/torn") + ")");
    EXPECT_TRUE(StartsWith(error, "Reading outside of buffer")) << error;
    EXPECT_TRUE(EndsWith(error, " (the save file " + dir + "/torn is damaged)")) << error;
    EXPECT_EQ("Could not read from the file " + dir + ". Is a directory.", ErrorOf("sys.load(" + Quote(dir) + ")"));
}

TEST_F(SysFilesTest, get_save_file_names_the_folder_it_cannot_make_and_why)
{
    std::string home = qvTest::MakeTestDir("home");
    std::string saved = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    qvTest::WriteFile(home + "/orvane_probe", std::string("a file where the folder goes"));
    EXPECT_EQ("Unable to locate application support path for \"orvane_probe\": (-19) " + home +
                  "/orvane_probe: Not a directory",
              ErrorOf("sys.get_save_file('orvane_probe', 'progress')"));
    if (saved.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// Temporary files of this save that a killed save left, even a moment ago, go; the temporary files
// of other saves and names that only look alike stay.
TEST_F(SysFilesTest, a_save_removes_the_temporary_files_killed_saves_of_it_left)
{
    std::string dir = qvTest::MakeTestDir("stale");
    std::string path = dir + "/progress";
    char hash[16];
    snprintf(hash, sizeof(hash), "%x", qvHashString32(path.c_str()));
    char other_hash[16];
    snprintf(other_hash, sizeof(other_hash), "%x", qvHashString32((dir + "/other").c_str()));
    const std::string temporary = "progress.orvanetmp_" + std::string(hash) + "_";
    const std::vector<std::string> stale = {temporary + "0", temporary + "17", temporary + "-3"};
    const std::vector<std::string> kept = {temporary + "4x", temporary, "progress.orvanetmp_" + std::string(other_hash) + "_2",
                                           "other.orvanetmp_" + std::string(other_hash) + "_1", "progress.bak"};
    for (const std::vector<std::string>* names : {&stale, &kept})
    {
        for (const std::string& name : *names)
            qvTest::WriteFile(dir + "/" + name, std::string("left by a kill"));
    }

    ASSERT_EQ("", ErrorOf("sys.save(" + Quote(path) + ", " + SAVE_TEN + ")"));
    for (const std::string& name : stale)
        EXPECT_FALSE(qvSys::Exists((dir + "/" + name).c_str())) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(qvSys::Exists((dir + "/" + name).c_str())) << name;
    EXPECT_EQ("10", Eval(("return tostring(#sys.load(" + Quote(path) + ").items)").c_str()));
}
