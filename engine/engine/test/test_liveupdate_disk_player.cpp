// Liveupdate in the real executable when the disk fills up: the test player runs the disk game
// from its archive, the script stores the two resources the archive left out, and the second
// store meets a full disk (a file-size limit the player inherits, or a small tmpfs). Whatever
// the failed store wrote is gone, and every later start still serves the first resource.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <qvtest/disk.h>
#include <qvtest/files.h>
#include <qvtest/process.h>

namespace
{
    struct Download
    {
        std::string m_Digest;
        std::string m_Path;
        // The resource's content, as the script prints it when it loads.
        std::string m_Content;
        uint64_t    m_PayloadSize;
    };

    // A runnable copy of the disk game, and the two downloads the archive tool wrote for it.
    struct DiskGame
    {
        DiskGame()
        {
            m_Dir = qvTest::MakeTestDir("game");
            const std::string archive = ENGINE_TEST_LIVEUPDATE_DISK_ARCHIVE;
            qvTest::WriteFile(m_Dir + "/game.projectc",
                              qvTest::ReadFile(std::string(ENGINE_TEST_LIVEUPDATE_DISK_GAME) + "/game.projectc"));
            for (const char* file : {"game.arci", "game.arcd", "game.qvmanifest"})
                qvTest::WriteFile(m_Dir + "/" + file, qvTest::ReadFile(archive + "/" + file));
            qvTest::WriteFile(m_Dir + "/game.public.der", qvTest::ReadFile(ENGINE_TEST_LIVEUPDATE_KEY));
            m_First = Find("first.bin");
            m_Second = Find("second.bin");
        }

        // The download whose payload is the resource (the archive is stored, so it is the file
        // itself); a folder kept from an earlier build may hold others.
        Download Find(const std::string& name) const
        {
            Download download;
            download.m_Content = qvTest::ReadText(std::string(ENGINE_TEST_LIVEUPDATE_DISK_GAME) + "/main/" + name);
            download.m_PayloadSize = download.m_Content.size();
            const std::string folder = std::string(ENGINE_TEST_LIVEUPDATE_DISK_ARCHIVE) + "/liveupdate";
            DIR* dir = opendir(folder.c_str());
            EXPECT_NE(dir, nullptr) << folder;
            for (dirent* entry = dir ? readdir(dir) : nullptr; entry; entry = readdir(dir))
            {
                if (entry->d_name[0] == '.')
                    continue;
                std::string text = qvTest::ReadText(folder + "/" + entry->d_name);
                if (text.size() == 16 + download.m_Content.size() && text.compare(16, std::string::npos, download.m_Content) == 0)
                {
                    download.m_Digest = entry->d_name;
                    download.m_Path = folder + "/" + entry->d_name;
                }
            }
            if (dir)
                closedir(dir);
            EXPECT_FALSE(download.m_Digest.empty()) << name;
            return download;
        }

        std::string m_Dir;
        Download    m_First;
        Download    m_Second;
    };

    struct PlayerRun
    {
        int         m_Status;
        std::string m_Log;
    };

    // Runs the game on the data folder home, storing the downloads given; limits and mounts of the
    // calling thread are the player's too.
    PlayerRun RunGame(const DiskGame& game, const std::string& home, const std::vector<const Download*>& stores)
    {
        std::string list;
        for (const Download* download : stores)
            list += (list.empty() ? "" : ",") + download->m_Digest + ":" + download->m_Path;
        qvTest::Process process({ENGINE_TEST_PLAYER, "--config=test.store=" + list, game.m_Dir + "/game.projectc"},
                                {"ALSOFT_DRIVERS=null", "DISPLAY=", "XDG_DATA_HOME=" + home});
        EXPECT_TRUE(process.Started());
        PlayerRun run;
        run.m_Status = process.Wait(120000);
        run.m_Log = process.Output();
        return run;
    }

    bool Has(const std::string& log, const std::string& line)
    {
        return log.find(line) != std::string::npos;
    }

    std::string Loaded(const std::string& when, const std::string& name, const Download& download)
    {
        return when + " /main/" + name + " loaded " + download.m_Content;
    }

    // The liveupdate folder: the one the player named by the hex text of the project's identifier.
    std::string LiveUpdateFolder(const std::string& home)
    {
        std::string found;
        DIR* dir = opendir(home.c_str());
        for (dirent* entry = dir ? readdir(dir) : nullptr; entry; entry = readdir(dir))
        {
            std::string name = entry->d_name;
            if (name.size() == 40 && name.find_first_not_of("0123456789abcdef") == std::string::npos)
                found = home + "/" + name;
        }
        if (dir)
            closedir(dir);
        EXPECT_FALSE(found.empty()) << home;
        return found;
    }

    uint64_t FileSize(const std::string& path)
    {
        std::vector<uint8_t> data;
        return qvTest::TryReadFile(path, &data) ? data.size() : 0;
    }

    void ExpectNoPartFiles(const std::string& folder)
    {
        for (const char* name : {"liveupdate.arci.tmp.part", "liveupdate.ref.tmp.part", "bundle.ver.part"})
            EXPECT_EQ(-1, access((folder + "/" + name).c_str(), F_OK)) << name;
    }
}

// One run: the first store goes through, the second appends past the file-size limit and fails.
TEST(LiveUpdateDiskPlayer, a_store_past_a_file_size_limit_fails_whole_and_the_first_is_served_after_a_restart)
{
    DiskGame game;
    std::string home = qvTest::MakeTestDir("home");
    PlayerRun store;
    {
        qvTest::FileSizeLimit full(game.m_First.m_PayloadSize + game.m_Second.m_PayloadSize / 2);
        store = RunGame(game, home, {&game.m_First, &game.m_Second});
    }
    EXPECT_EQ(store.m_Status, 0) << store.m_Log;
    std::string folder = LiveUpdateFolder(home);
    EXPECT_TRUE(Has(store.m_Log, "stored " + game.m_First.m_Digest + " true\n")) << store.m_Log;
    EXPECT_TRUE(Has(store.m_Log, "stored " + game.m_Second.m_Digest + " false\n")) << store.m_Log;
    EXPECT_TRUE(Has(store.m_Log, "Failed to append " + std::to_string(game.m_Second.m_PayloadSize) +
                                     " bytes to archive data " + folder + "/liveupdate.arcd: File too large"))
        << store.m_Log;
    EXPECT_TRUE(Has(store.m_Log, Loaded("end", "first.bin", game.m_First))) << store.m_Log;
    EXPECT_TRUE(Has(store.m_Log, "end /main/second.bin missing")) << store.m_Log;
    // Cut back to the first payload: the failed append keeps no byte of the disk.
    EXPECT_EQ(game.m_First.m_PayloadSize, FileSize(folder + "/liveupdate.arcd"));
    ExpectNoPartFiles(folder);

    PlayerRun load = RunGame(game, home, {});
    EXPECT_EQ(load.m_Status, 0) << load.m_Log;
    EXPECT_TRUE(Has(load.m_Log, Loaded("start", "first.bin", game.m_First))) << load.m_Log;
    EXPECT_TRUE(Has(load.m_Log, "start /main/second.bin missing")) << load.m_Log;
}

// A data folder on a small tmpfs, filled up between two runs: the second store's payload still
// fits the data file's last page, its index does not.
TEST(LiveUpdateDiskPlayer, a_store_on_a_full_disk_fails_whole_and_the_first_is_served_after_a_restart)
{
    DiskGame game;
    std::string home = qvTest::MakeTestDir("home");
    qvTest::SmallDisk disk(home, 256 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs of our own: " << disk.Reason();

    PlayerRun first = RunGame(game, home, {&game.m_First});
    EXPECT_TRUE(Has(first.m_Log, "stored " + game.m_First.m_Digest + " true\n")) << first.m_Log;
    std::string folder = LiveUpdateFolder(home);
    ASSERT_GT(disk.Fill("filler"), 0u);

    PlayerRun second = RunGame(game, home, {&game.m_Second});
    EXPECT_EQ(second.m_Status, 0) << second.m_Log;
    EXPECT_TRUE(Has(second.m_Log, Loaded("start", "first.bin", game.m_First))) << second.m_Log;
    EXPECT_TRUE(Has(second.m_Log, "stored " + game.m_Second.m_Digest + " false\n")) << second.m_Log;
    EXPECT_TRUE(Has(second.m_Log, "liveupdate index file: " + folder + "/liveupdate.arci.tmp (No space left on device)"))
        << second.m_Log;
    EXPECT_EQ(game.m_First.m_PayloadSize, FileSize(folder + "/liveupdate.arcd"));
    EXPECT_EQ(-1, access((folder + "/liveupdate.arci.tmp").c_str(), F_OK));
    ExpectNoPartFiles(folder);

    unlink((home + "/filler").c_str());
    PlayerRun third = RunGame(game, home, {&game.m_Second});
    EXPECT_EQ(third.m_Status, 0) << third.m_Log;
    EXPECT_TRUE(Has(third.m_Log, Loaded("start", "first.bin", game.m_First))) << third.m_Log;
    EXPECT_TRUE(Has(third.m_Log, "stored " + game.m_Second.m_Digest + " true\n")) << third.m_Log;
    EXPECT_TRUE(Has(third.m_Log, Loaded("end", "second.bin", game.m_Second))) << third.m_Log;
}

// A newer index that a kill or an earlier failure left torn beside the good one: start-up removes
// it and serves from the good one.
TEST(LiveUpdateDiskPlayer, a_torn_newer_index_beside_a_good_one_is_removed_at_start_up)
{
    DiskGame game;
    std::string home = qvTest::MakeTestDir("home");
    PlayerRun store = RunGame(game, home, {&game.m_First});
    EXPECT_TRUE(Has(store.m_Log, "stored " + game.m_First.m_Digest + " true\n")) << store.m_Log;
    std::string folder = LiveUpdateFolder(home);
    // Its newer index has gone into place by the end of the next start.
    PlayerRun load = RunGame(game, home, {});
    EXPECT_TRUE(Has(load.m_Log, Loaded("start", "first.bin", game.m_First))) << load.m_Log;
    std::vector<uint8_t> index = qvTest::ReadFile(folder + "/liveupdate.arci");
    ASSERT_EQ(48u + 80u, index.size());

    for (size_t length : {(size_t)0, index.size() / 2})
    {
        SCOPED_TRACE(length);
        qvTest::WriteFile(folder + "/liveupdate.arci.tmp", std::vector<uint8_t>(index.begin(), index.begin() + length));
        PlayerRun run = RunGame(game, home, {});
        EXPECT_EQ(run.m_Status, 0) << run.m_Log;
        EXPECT_TRUE(Has(run.m_Log, "Removing '" + folder + "/liveupdate.arci.tmp': it is no whole index of '" + folder +
                                       "/liveupdate.arcd'; '" + folder + "/liveupdate.arci' stays in use"))
            << run.m_Log;
        EXPECT_TRUE(Has(run.m_Log, Loaded("start", "first.bin", game.m_First))) << run.m_Log;
        EXPECT_EQ(index, qvTest::ReadFile(folder + "/liveupdate.arci"));
        EXPECT_EQ(-1, access((folder + "/liveupdate.arci.tmp").c_str(), F_OK));
    }
}
