// Opens arbitrary bytes as a zip archive and reads every entry, as liveupdate does with a
// downloaded archive.
#include <qvlib/lib.h>
#include <qvlib/zip.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// The archive reader opens files by path: the input goes to an in-memory file reached by path.
static int g_File = -1;
static char g_Path[64];

// Entries larger than this are selected but not read, to stay within the fuzzer's memory limit.
static const uint32_t MAX_READ_SIZE = 1 << 22;
static const uint32_t MAX_ENTRIES = 256;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    g_File = memfd_create("fuzz_zip_open", 0);
    if (g_File < 0)
        abort();
    snprintf(g_Path, sizeof(g_Path), "/proc/self/fd/%d", g_File);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ftruncate(g_File, 0) != 0 || pwrite(g_File, data, size, 0) != (ssize_t)size)
        abort();

    qvZip::HZip zip = 0;
    if (qvZip::Open(g_Path, &zip) != qvZip::RESULT_OK)
        return 0;
    uint32_t count = qvZip::GetNumEntries(zip);
    for (uint32_t i = 0; i < count && i < MAX_ENTRIES; ++i)
    {
        if (qvZip::OpenEntryByIndex(zip, i) != qvZip::RESULT_OK)
            continue;
        (void)qvZip::IsEntryDir(zip);
        uint32_t entry_size = 0;
        qvZip::GetEntrySize(zip, &entry_size);
        if (entry_size <= MAX_READ_SIZE)
        {
            uint8_t* buffer = (uint8_t*)malloc(entry_size + 1);
            qvZip::GetEntryData(zip, buffer, entry_size);
            if (entry_size > 0)
                qvZip::GetEntryData(zip, buffer, entry_size - 1);
            free(buffer);
        }

        // Look the entry up again by its own name.
        size_t length = 0;
        const char* name = qvZip::GetEntryName(zip);
        char copy[256];
        while (name[length] && length + 1 < sizeof(copy))
        {
            copy[length] = name[length];
            ++length;
        }
        copy[length] = 0;
        qvZip::CloseEntry(zip);
        if (qvZip::OpenEntry(zip, copy) == qvZip::RESULT_OK)
            qvZip::CloseEntry(zip);
    }
    qvZip::OpenEntryByIndex(zip, count);
    qvZip::Close(zip);
    return 0;
}
