#include <qvlib/zip.h>

#include <qvsdk/qvlib/log.h>

#include <stdlib.h>
#include <string.h>

#include <zip.h>
#include <zlib.h>

namespace qvZip
{
    static const uint32_t ATTRIBUTE_DIRECTORY = 0x10;

    struct Archive
    {
        zip_t*      m_Zip;
        // Central-directory index of the open entry; -1 when none is open.
        int64_t     m_EntryIndex;
        // Heap copy of the entry name in '/' form, owned here until the entry is closed.
        char*       m_EntryName;
        uint64_t    m_UncompressedSize;
        uint64_t    m_CompressedSize;
        uint32_t    m_Crc;
        uint32_t    m_ExternalAttributes;
        int64_t     m_ModificationTime;
    };

    Result Open(const char* path, HZip* zip)
    {
        *zip = 0;
        if (path == 0 || path[0] == 0)
            return RESULT_NO_SUCH_ENTRY;
        int error = 0;
        // Read-only, and the central directory keeps its own order for OpenEntryByIndex.
        zip_t* z = zip_open(path, ZIP_RDONLY, &error);
        if (z == 0)
            return RESULT_NO_SUCH_ENTRY;
        Archive* archive = new Archive;
        memset(archive, 0, sizeof(*archive));
        archive->m_Zip = z;
        archive->m_EntryIndex = -1;
        *zip = archive;
        return RESULT_OK;
    }

    void Close(HZip zip)
    {
        if (zip == 0)
            return;
        CloseEntry(zip);
        zip_discard(zip->m_Zip);
        delete zip;
    }

    uint32_t GetNumEntries(HZip zip)
    {
        zip_int64_t n = zip_get_num_entries(zip->m_Zip, 0);
        if (n < 0)
            return 0;
        return n > 0xFFFFFFFF ? 0xFFFFFFFF : (uint32_t)n;
    }

    static char* CopyWithForwardSlashes(const char* name)
    {
        size_t length = strlen(name);
        char* copy = (char*)malloc(length + 1);
        for (size_t i = 0; i < length; ++i)
            copy[i] = name[i] == '\\' ? '/' : name[i];
        copy[length] = 0;
        return copy;
    }

    static inline char ToLowerAscii(char c)
    {
        return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }

    // Compares a stored name with a wanted name in '/' form, without regard to ASCII case and
    // independently of the locale. The stored name's '\\' are read as '/' too, so that the name
    // an entry answers when selected by index also finds it.
    static bool StoredNameEquals(const char* stored, const char* wanted)
    {
        for (;; ++stored, ++wanted)
        {
            char s = *stored == '\\' ? '/' : ToLowerAscii(*stored);
            if (s != ToLowerAscii(*wanted))
                return false;
            if (s == 0)
                return true;
        }
    }

    // Fills the entry state of index from its central-directory record; takes ownership of name.
    static Result SelectEntry(HZip zip, zip_uint64_t index, char* name)
    {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_stat_index(zip->m_Zip, index, ZIP_FL_ENC_RAW, &st) != 0 ||
            zip_file_get_external_attributes(zip->m_Zip, index, 0, &opsys, &attributes) != 0)
        {
            free(name);
            return RESULT_NO_SUCH_ENTRY;
        }
        // The sizes are 64-bit in the file but answered as 32-bit: a larger entry is refused
        // rather than reported with a truncated size.
        if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > 0xFFFFFFFF)
        {
            qvLogError("Zip entry '%s' is too large to be read (%llu bytes)", name, (unsigned long long)st.size);
            free(name);
            return RESULT_NO_SUCH_ENTRY;
        }
        zip->m_EntryIndex = (int64_t)index;
        zip->m_EntryName = name;
        zip->m_UncompressedSize = st.size;
        zip->m_CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        zip->m_Crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        zip->m_ExternalAttributes = attributes;
        zip->m_ModificationTime = (st.valid & ZIP_STAT_MTIME) ? (int64_t)st.mtime : 0;
        return RESULT_OK;
    }

    Result OpenEntry(HZip zip, const char* name)
    {
        CloseEntry(zip);
        if (name == 0 || name[0] == 0)
            return RESULT_NO_SUCH_ENTRY;
        char* wanted = CopyWithForwardSlashes(name);
        zip_int64_t count = zip_get_num_entries(zip->m_Zip, 0);
        for (zip_int64_t i = 0; i < count; ++i)
        {
            const char* stored = zip_get_name(zip->m_Zip, (zip_uint64_t)i, ZIP_FL_ENC_RAW);
            if (stored != 0 && StoredNameEquals(stored, wanted))
                return SelectEntry(zip, (zip_uint64_t)i, wanted);
        }
        free(wanted);
        return RESULT_NO_SUCH_ENTRY;
    }

    Result OpenEntryByIndex(HZip zip, uint32_t index)
    {
        CloseEntry(zip);
        zip_int64_t count = zip_get_num_entries(zip->m_Zip, 0);
        if ((zip_int64_t)index >= count)
            return RESULT_NO_SUCH_ENTRY;
        const char* stored = zip_get_name(zip->m_Zip, index, ZIP_FL_ENC_RAW);
        if (stored == 0)
            return RESULT_NO_SUCH_ENTRY;
        return SelectEntry(zip, index, CopyWithForwardSlashes(stored));
    }

    Result CloseEntry(HZip zip)
    {
        free(zip->m_EntryName);
        zip->m_EntryName = 0;
        zip->m_EntryIndex = -1;
        zip->m_UncompressedSize = 0;
        zip->m_CompressedSize = 0;
        zip->m_Crc = 0;
        zip->m_ExternalAttributes = 0;
        zip->m_ModificationTime = 0;
        return RESULT_OK;
    }

    const char* GetEntryName(HZip zip)
    {
        return zip->m_EntryName;
    }

    Result GetEntrySize(HZip zip, uint32_t* size)
    {
        *size = (uint32_t)zip->m_UncompressedSize;
        return zip->m_EntryIndex < 0 ? RESULT_NO_SUCH_ENTRY : RESULT_OK;
    }

    bool IsEntryDir(HZip zip)
    {
        if (zip->m_EntryIndex < 0)
            return false;
        size_t length = strlen(zip->m_EntryName);
        if (length > 0 && zip->m_EntryName[length - 1] == '/')
            return true;
        return (zip->m_ExternalAttributes & ATTRIBUTE_DIRECTORY) != 0;
    }

    Result GetEntryData(HZip zip, void* buffer, uint32_t buffer_size)
    {
        if (zip->m_EntryIndex < 0)
            return RESULT_NO_SUCH_ENTRY;
        uint32_t size = (uint32_t)zip->m_UncompressedSize;
        if (buffer_size < size)
            return RESULT_IO_ERROR;

        zip_file_t* file = zip_fopen_index(zip->m_Zip, (zip_uint64_t)zip->m_EntryIndex, 0);
        if (file == 0)
            return RESULT_IO_ERROR;

        Result result = RESULT_OK;
        uint8_t* out = (uint8_t*)buffer;
        uint32_t received = 0;
        while (received < size)
        {
            zip_int64_t n = zip_fread(file, out + received, size - received);
            if (n <= 0)
            {
                result = RESULT_IO_ERROR;
                break;
            }
            received += (uint32_t)n;
        }
        if (result == RESULT_OK)
        {
            // The entry must end exactly at its recorded size; reading on to the end also lets
            // the library run its own checks.
            uint8_t extra;
            if (zip_fread(file, &extra, 1) != 0)
                result = RESULT_IO_ERROR;
        }
        zip_fclose(file);

        if (result == RESULT_OK)
        {
            uLong crc = crc32(0L, Z_NULL, 0);
            crc = crc32(crc, out, size);
            if ((uint32_t)crc != zip->m_Crc)
                result = RESULT_IO_ERROR;
        }
        return result;
    }
}
