#ifndef QVLIB_ZIP_H
#define QVLIB_ZIP_H

#include <stdint.h>

// Reading standard zip archives (liveupdate receives whole resource archives as zip files).
// One entry is open per archive at a time; an archive is used by one thread at a time.
// Failures are answered with a Result; the only one logged is the refusal of an entry too large
// for a 32-bit size.

namespace qvZip
{
    enum Result
    {
        RESULT_OK            = 0,
        // The archive cannot be opened, or there is no such entry.
        RESULT_NO_SUCH_ENTRY = 1,
        // An entry's data did not arrive intact in the buffer.
        RESULT_IO_ERROR      = 2,
    };

    typedef struct Archive* HZip;

    // Opens a file as a zip archive for reading; RESULT_NO_SUCH_ENTRY and a null handle when
    // the path is null or empty or the file is not a readable zip archive.
    Result Open(const char* path, HZip* zip);
    // Releases the archive; null is allowed.
    void Close(HZip zip);

    uint32_t GetNumEntries(HZip zip);

    // Selects the first entry whose name equals name (with '\' read as '/'), ignoring ASCII case.
    // An entry too large for the 32-bit size of GetEntrySize is refused like a missing one.
    Result OpenEntry(HZip zip, const char* name);
    // Selects an entry by its central-directory position (0-based).
    Result OpenEntryByIndex(HZip zip, uint32_t index);
    Result CloseEntry(HZip zip);

    // The open entry's name in '/' form: the name asked for when selected by name, the stored
    // name when selected by index. Valid until the entry is closed; null when none is open.
    const char* GetEntryName(HZip zip);
    Result GetEntrySize(HZip zip, uint32_t* size);
    // True when the name ends in '/' or the external attributes carry the directory bit.
    bool IsEntryDir(HZip zip);
    // Inflates or copies the open entry into buffer, which must hold its size, and checks the
    // CRC-32; RESULT_IO_ERROR when the buffer is too small or the data is damaged.
    Result GetEntryData(HZip zip, void* buffer, uint32_t buffer_size);
}

#endif
