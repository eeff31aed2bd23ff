#ifndef QVLIB_PATH_H
#define QVLIB_PATH_H

#include <stdint.h>

// Path composition in fixed buffers; results always use forward slashes.
namespace qvPath
{
    static const uint32_t MAX_PATH_LENGTH = 1024;

    // Runs of '/' and '\\' become one '/', a trailing '/' is dropped (but "/" stays); the result is
    // cut at out_size - 1 characters. Returns the length written.
    uint32_t Normalize(const char* path, char* out, uint32_t out_size);
    // directory + "/" + name (no separator for an empty directory), normalised.
    void Concat(const char* directory, const char* name, char* out, uint32_t out_size);
    // "a/b/c.txt" gives "a/b", "c.txt" gives "", "/file" gives "/", "." and "./a" give ".".
    void GetDirectoryName(const char* path, char* out, uint32_t out_size);
    const char* SkipSlashes(const char* path);
}

#endif
