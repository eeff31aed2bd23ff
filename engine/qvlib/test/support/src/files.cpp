/*
 * Gives tests simple ways to read, write and delete files, get an empty scratch folder and convert
 * bytes to and from hex. A read, write or folder creation that goes wrong is recorded as a
 * non-fatal test failure, so the caller runs on; TryReadFile instead reports through its return
 * value. MakeTestDir derives a folder name from the running test and hands it to MakeTempDir,
 * which clears what an earlier run left there.
 */
#include <qvtest/files.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qvTest
{
    // fread returns 0 both at the end of the file and on an error, so ferror decides the result.
    // After an error partway, out keeps the bytes read so far; an empty file gives true and an
    // empty vector.
    bool TryReadFile(const std::string& path, std::vector<uint8_t>* out)
    {
        out->clear();
        FILE* f = fopen(path.c_str(), "rb");
        if (f == 0)
            return false;
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            out->insert(out->end(), chunk, chunk + n);
        bool ok = ferror(f) == 0;
        fclose(f);
        return ok;
    }

    std::vector<uint8_t> ReadFile(const std::string& path)
    {
        std::vector<uint8_t> data;
        if (!TryReadFile(path, &data))
            ADD_FAILURE() << "cannot read " << path;
        return data;
    }

    std::string ReadText(const std::string& path)
    {
        std::vector<uint8_t> data = ReadFile(path);
        return std::string(data.begin(), data.end());
    }

    void WriteFile(const std::string& path, const std::vector<uint8_t>& data)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (f == 0)
        {
            ADD_FAILURE() << "cannot write " << path;
            return;
        }
        // data() of an empty vector may be null, so nothing is written; the open above has already
        // left the file at zero length.
        if (!data.empty() && fwrite(data.data(), 1, data.size(), f) != data.size())
            ADD_FAILURE() << "short write to " << path;
        // fclose writes out what stdio still holds, so a full disk may show up only here.
        if (fclose(f) != 0)
            ADD_FAILURE() << "cannot close " << path;
    }

    void WriteFile(const std::string& path, const std::string& text)
    {
        WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    }

    // lstat does not follow links, so a symbolic link is itself removed and its target stays.
    // Entries go before their folder, because rmdir takes only an empty one. A missing path is no
    // error.
    void RemoveTree(const std::string& path)
    {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode))
        {
            DIR* dir = opendir(path.c_str());
            if (dir != 0)
            {
                while (struct dirent* entry = readdir(dir))
                {
                    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                        continue;
                    RemoveTree(path + "/" + entry->d_name);
                }
                closedir(dir);
            }
            rmdir(path.c_str());
        }
        else
        {
            unlink(path.c_str());
        }
    }

    std::string MakeTempDir(const std::string& name)
    {
        std::string root = std::string(QV_TEST_BINARY_DIR) + "/test_tmp";
        // The result is ignored because the root exists after the first call; if it cannot be
        // made, the second mkdir fails and reports it.
        mkdir(root.c_str(), 0755);
        std::string dir = root + "/" + name;
        RemoveTree(dir);
        if (mkdir(dir.c_str(), 0755) != 0)
            ADD_FAILURE() << "cannot make " << dir;
        return dir;
    }

    std::string MakeTestDir(const std::string& name)
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (test == 0)
            return MakeTempDir(name);
        std::string folder = std::string(test->test_suite_name()) + "." + test->name() + "_" + name;
        // Parameterised tests carry '/' in their names.
        for (char& c : folder)
            c = c == '/' ? '_' : c;
        return MakeTempDir(folder);
    }

    std::vector<uint8_t> FromHex(const std::string& hex)
    {
        std::vector<uint8_t> out;
        // Each pair of digits gives one byte, and an odd last digit is dropped: "abc" yields only
        // 0xab.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), 0, 16));
        return out;
    }

    std::string ToHex(const uint8_t* data, size_t size)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        out.reserve(size * 2);
        for (size_t i = 0; i < size; ++i)
        {
            out += digits[data[i] >> 4];
            out += digits[data[i] & 15];
        }
        return out;
    }
}
