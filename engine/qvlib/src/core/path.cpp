/*
 * Builds and splits paths in caller-supplied buffers, accepting both slash styles and writing
 * forward slashes. Joining and directory extraction work in a local buffer of MAX_PATH_LENGTH and
 * rely on Normalize to clean up separators.
 */
#include <qvlib/path.h>

#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvlib/qvstring.h>

namespace qvPath
{
    static inline bool IsSlash(char c)
    {
        return c == '/' || c == '\\';
    }

    // Collapses each run of slashes to one '/', so "a\\//b/" becomes "a/b". Returns the length
    // written, without the NUL.
    uint32_t Normalize(const char* path, char* out, uint32_t out_size)
    {
        QV_ASSERT(out_size > 0);

        uint32_t length = 0;
        const char* p = path;
        while (*p && length < out_size)
        {
            if (IsSlash(*p))
            {
                out[length++] = '/';
                while (IsSlash(*p))
                    ++p;
            }
            else
            {
                out[length++] = *p++;
            }
        }

        // The length test keeps a lone "/" intact, since that is the root.
        if (length > 1 && out[length - 1] == '/')
            --length;

        // The loop may fill the whole buffer; give up the last character for the NUL.
        if (length > out_size - 1)
            length = out_size - 1;
        out[length] = 0;
        return length;
    }

    void Concat(const char* directory, const char* name, char* out, uint32_t out_size)
    {
        QV_ASSERT(out_size > 0);

        char joined[MAX_PATH_LENGTH];
        joined[0] = 0;
        // An empty directory adds no slash, which would turn a relative name into a rooted one.
        if (directory[0] != 0)
        {
            qvStrlCpy(joined, directory, sizeof(joined));
            qvStrlCat(joined, "/", sizeof(joined));
        }
        qvStrlCat(joined, name, sizeof(joined));
        Normalize(joined, out, out_size);
    }

    void GetDirectoryName(const char* path, char* out, uint32_t out_size)
    {
        char normalized[MAX_PATH_LENGTH];
        Normalize(path, normalized, sizeof(normalized));

        // "." stays as it is; other names without a slash give an empty directory.
        if (strcmp(normalized, ".") != 0)
        {
            char* last_slash = strrchr(normalized, '/');
            if (!last_slash)
                normalized[0] = 0;
            else if (last_slash == normalized)
                // A file at the root lies in the root: "/file" gives "/".
                normalized[1] = 0;
            else
                *last_slash = 0;
        }
        qvStrlCpy(out, normalized, out_size);
    }

    const char* SkipSlashes(const char* path)
    {
        while (IsSlash(*path))
            ++path;
        return path;
    }
}
