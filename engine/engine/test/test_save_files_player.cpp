// Save files in the real executable where the system refuses: the saves game calls sys.save,
// sys.load and sys.get_save_file as its settings say and prints what came back. Every error
// starts with its documented text and names the save file, the system's reason and the limit;
// no failed save leaves a temporary file, and a save removes those killed saves of it left.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <qvtest/disk.h>
#include <qvtest/files.h>
#include <qvtest/process.h>
#include <qvsdk/qvlib/hash.h>

namespace
{
    std::string SavesProject()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/saves/game.projectc";
    }

    // The player's output; run as "nobody" when asked (root passes every permission check).
    std::string RunSaves(const std::vector<std::string>& settings, const std::string& home, bool as_nobody)
    {
        std::vector<std::string> argv;
        if (as_nobody)
            argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.push_back(ENGINE_TEST_PLAYER);
        for (const std::string& setting : settings)
            argv.push_back("--config=test." + setting);
        argv.push_back(SavesProject());
        qvTest::Process process(argv, {"ALSOFT_DRIVERS=null", "DISPLAY=", "XDG_DATA_HOME=" + home});
        EXPECT_TRUE(process.Started());
        int status = process.Wait(120000);
        std::string log = process.Output();
        EXPECT_EQ(0, status) << log;
        return log;
    }

    // The line the script printed that starts with the text.
    std::string Printed(const std::string& log, const std::string& start)
    {
        size_t at = log.find(start);
        if (at == std::string::npos)
            return "";
        std::string line = log.substr(at, log.find('\n', at) - at);
        return line;
    }

    std::vector<std::string> TemporaryFiles(const std::string& dir)
    {
        std::vector<std::string> names;
        DIR* folder = opendir(dir.c_str());
        for (dirent* entry = folder ? readdir(folder) : nullptr; entry; entry = readdir(folder))
        {
            if (strstr(entry->d_name, ".orvanetmp_"))
                names.push_back(entry->d_name);
        }
        if (folder)
            closedir(folder);
        return names;
    }

    bool EndsWith(const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
}

TEST(SaveFilesPlayer, errors_name_the_save_file_and_the_systems_reason_after_the_documented_text)
{
    std::string dir = qvTest::MakeTestDir("saves");
    std::string home = qvTest::MakeTestDir("home");
    // "nobody" runs the player in one case: its data folder must be its to write.
    ASSERT_EQ(0, chmod(home.c_str(), 0777));
    std::string locked = dir + "/locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir + "/slot").c_str(), 0755));
    qvTest::WriteFile(dir + "/slot/inside", std::string("x"));
    qvTest::WriteFile(dir + "/damaged", qvTest::FromHex("48445442030000000100ac01"));
    qvTest::WriteFile(home + "/orvane_probe", std::string("a file where the folder goes"));

    struct Case
    {
        const char*              m_What;
        std::vector<std::string> m_Settings;
        bool                     m_AsNobody;
        uint64_t                 m_FileSizeLimit;
        // Parts of the printed line, in order.
        std::vector<std::string> m_Parts;
    };
    const Case cases[] = {
        {"no write permission", {"save_file=" + locked + "/progress"}, true, 0,
         {"save error: Could not open the file " + locked + "/progress.orvanetmp_",
          ". The save file " + locked + "/progress was not written: Permission denied."}},
        {"a full disk", {"save_file=" + dir + "/progress", "text=4096"}, false, 1024,
         {"save error: Could not write to the file " + dir + "/progress. Writing ", " failed: File too large."}},
        {"a folder in the way of the save", {"save_file=" + dir + "/slot"}, false, 0,
         {"save error: Could not rename " + dir + "/slot.orvanetmp_",
          " to the file " + dir + "/slot. The save file was not replaced: Is a directory."}},
        {"a file in the way of the save folder", {"app=orvane_probe"}, false, 0,
         {"save file error: Unable to locate application support path for \"orvane_probe\": (-19) " + home +
          "/orvane_probe: Not a directory"}},
        {"a damaged save", {"load_file=" + dir + "/damaged"}, false, 0,
         {"load error: Unknown key type 172 (the save file " + dir + "/damaged is damaged)"}},
        {"one byte over the limit", {"save_file=" + dir + "/progress", "text=524265"}, false, 0,
         {"save error: buffer (524280 bytes) too small for table, exceeded at '" + std::string(64, 'x') +
          "...' for element #1 (key: data; the serialised table must fit in 524288 bytes) The save file " + dir +
          "/progress was not written."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        std::string log;
        if (c.m_FileSizeLimit)
        {
            qvTest::FileSizeLimit full(c.m_FileSizeLimit);
            log = RunSaves(c.m_Settings, home, c.m_AsNobody);
        }
        else
        {
            log = RunSaves(c.m_Settings, home, c.m_AsNobody);
        }
        std::string line = Printed(log, c.m_Parts[0].substr(0, c.m_Parts[0].find(':') + 1));
        size_t at = 0;
        for (const std::string& part : c.m_Parts)
        {
            at = line.find(part, at);
            EXPECT_NE(std::string::npos, at) << part << "\nin: " << line << "\n" << log;
            if (at == std::string::npos)
                break;
        }
        EXPECT_TRUE(EndsWith(line, c.m_Parts.back())) << line;
    }
    EXPECT_EQ(-1, access((dir + "/progress").c_str(), F_OK));
    EXPECT_EQ(std::vector<std::string>(), TemporaryFiles(dir));
    EXPECT_EQ(std::vector<std::string>(), TemporaryFiles(locked));
}

// A kill mid-save left temporary files of the save beside it; the next save, a moment later, removes
// them and leaves those of other saves.
TEST(SaveFilesPlayer, a_save_removes_the_temporary_files_killed_saves_of_it_left)
{
    std::string dir = qvTest::MakeTestDir("saves");
    std::string home = qvTest::MakeTestDir("home");
    std::string path = dir + "/progress";
    char hash[16];
    snprintf(hash, sizeof(hash), "%x", qvHashString32(path.c_str()));
    const std::string temporary = "progress.orvanetmp_" + std::string(hash) + "_";
    for (const std::string& name : {temporary + "0", temporary + "12", temporary + "7", std::string("other.orvanetmp_1_0")})
        qvTest::WriteFile(dir + "/" + name, std::string("left by a kill"));

    std::string log = RunSaves({"save_file=" + path, "load_file=" + path}, home, false);
    EXPECT_NE("", Printed(log, "save ok")) << log;
    EXPECT_NE("", Printed(log, "load ok 16")) << log;
    std::vector<std::string> left = TemporaryFiles(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"other.orvanetmp_1_0"}), left);
}
