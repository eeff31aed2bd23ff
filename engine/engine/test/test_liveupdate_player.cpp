// Liveupdate in the real executable, across a restart: the test player runs the liveupdate game
// from its archive (each mode the archive tool makes), the script stores the resource the archive
// left out, and a second start of the player, on the same home folder, reads it back.

#include <dirent.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

namespace
{
    struct PlayerRun
    {
        int         m_Status;
        std::string m_Log;
    };

    PlayerRun RunPlayer(const std::vector<std::string>& args, const std::string& home)
    {
        std::vector<std::string> argv = {ENGINE_TEST_PLAYER};
        argv.insert(argv.end(), args.begin(), args.end());
        qvTest::Process process(argv, {"ALSOFT_DRIVERS=null", "DISPLAY=", "XDG_DATA_HOME=" + home});
        EXPECT_TRUE(process.Started());
        PlayerRun run;
        run.m_Status = process.Wait(120000);
        run.m_Log = process.Output();
        return run;
    }

    // The file the archive tool wrote for the left-out resource, named by the digest the archive's
    // manifest lists (a folder kept from an earlier build may hold others).
    std::string DownloadName(const std::string& folder, const std::string& manifest_path)
    {
        std::vector<uint8_t> manifest = qvTest::ReadFile(manifest_path);
        std::string name;
        DIR* dir = opendir(folder.c_str());
        EXPECT_NE(dir, nullptr) << folder;
        for (dirent* entry = dir ? readdir(dir) : nullptr; entry; entry = readdir(dir))
        {
            std::vector<uint8_t> digest = qvTest::FromHex(entry->d_name);
            if (entry->d_name[0] != '.' && !digest.empty() &&
                std::search(manifest.begin(), manifest.end(), digest.begin(), digest.end()) != manifest.end())
                name = entry->d_name;
        }
        if (dir)
            closedir(dir);
        return name;
    }

    // A runnable folder: the project, the archive of one mode and the public key beside them.
    std::string LayOutGame(const std::string& mode)
    {
        std::string dir = qvTest::MakeTestDir("game_" + mode);
        std::string archive = std::string(ENGINE_TEST_LIVEUPDATE_ARCHIVES) + "/" + mode;
        qvTest::WriteFile(dir + "/game.projectc", qvTest::ReadFile(std::string(ENGINE_TEST_LIVEUPDATE_GAME) + "/game.projectc"));
        for (const char* file : {"game.arci", "game.arcd", "game.qvmanifest"})
            qvTest::WriteFile(dir + "/" + file, qvTest::ReadFile(archive + "/" + file));
        qvTest::WriteFile(dir + "/game.public.der", qvTest::ReadFile(ENGINE_TEST_LIVEUPDATE_KEY));
        return dir;
    }

    bool Has(const std::string& log, const std::string& line)
    {
        return log.find(line) != std::string::npos;
    }
}

TEST(LiveUpdatePlayer, a_stored_resource_is_read_after_a_restart_in_every_archive_mode)
{
    const std::string content = qvTest::ReadText(std::string(ENGINE_TEST_LIVEUPDATE_GAME) + "/main/delivered.bin");
    ASSERT_FALSE(content.empty());
    for (const char* mode : {"stored", "lz4", "encrypted", "encrypted-stored"})
    {
        SCOPED_TRACE(mode);
        std::string game = LayOutGame(mode);
        std::string home = qvTest::MakeTestDir(std::string("home_") + mode);
        std::string archive = std::string(ENGINE_TEST_LIVEUPDATE_ARCHIVES) + "/" + mode;
        std::string downloads = archive + "/liveupdate";
        std::string digest = DownloadName(downloads, archive + "/game.qvmanifest");
        ASSERT_FALSE(digest.empty());

        PlayerRun store = RunPlayer({"--config=test.mode=store", "--config=test.digest=" + digest,
                                     "--config=test.download=" + downloads + "/" + digest, game + "/game.projectc"},
                                    home);
        EXPECT_EQ(store.m_Status, 0) << store.m_Log;
        EXPECT_TRUE(Has(store.m_Log, "start liveupdate false failed Failed to load resource: /main/delivered.bin (-3)"))
            << store.m_Log;
        EXPECT_TRUE(Has(store.m_Log, "stored " + digest + " true\n")) << store.m_Log;
        EXPECT_TRUE(Has(store.m_Log, "after store liveupdate false loaded " + content + "\n")) << store.m_Log;

        PlayerRun load = RunPlayer({game + "/game.projectc"}, home);
        EXPECT_EQ(load.m_Status, 0) << load.m_Log;
        EXPECT_TRUE(Has(load.m_Log, "start liveupdate true loaded " + content + "\n")) << load.m_Log;
    }
}
