#ifndef QVTEST_FILES_H
#define QVTEST_FILES_H

// File helpers every suite shares: whole-file reads and writes, and scratch folders in the build tree.

#include <stdint.h>

#include <string>
#include <vector>

namespace qvTest
{
    // The whole file; a file that cannot be opened is a test failure and gives an empty result.
    std::vector<uint8_t> ReadFile(const std::string& path);
    std::string ReadText(const std::string& path);
    // True when the file exists and could be read.
    bool TryReadFile(const std::string& path, std::vector<uint8_t>* out);

    void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
    void WriteFile(const std::string& path, const std::string& text);

    // A fresh, empty folder of this name under the build tree (removed first when it exists).
    std::string MakeTempDir(const std::string& name);
    // MakeTempDir under the running test's own name ("Suite.test_name"), so tests that ctest runs
    // side by side never share a folder.
    std::string MakeTestDir(const std::string& name);
    // Removes a file or a folder with everything below it; missing paths are ignored.
    void RemoveTree(const std::string& path);

    std::vector<uint8_t> FromHex(const std::string& hex);
    std::string ToHex(const uint8_t* data, size_t size);
}

#endif
