#ifndef RESOURCE_ARCHIVE_PRIVATE_H
#define RESOURCE_ARCHIVE_PRIVATE_H

#include <stdint.h>
#include <stdio.h>

#include <resource/resource_archive.h>

// The records behind the archive handles, for the archive code, the manifest code that chains
// containers, and their tests.
namespace qvResourceArchive
{
    struct ArchiveFileIndex
    {
        // For log lines: the index path, or the data path of a liveupdate archive.
        char           m_Path[1024];
        // Hash table and entry table of a file-loaded index (file byte order).
        uint8_t*       m_Hashes;
        EntryData*     m_Entries;
        // The open data file; read with positioned reads so that a liveupdate append through the
        // same handle never moves a reader's position.
        FILE*          m_FileResourceData;
        // Liveupdate's own handle for appending to a data file mounted read-only; null: appends
        // go through m_FileResourceData.
        FILE*          m_FileResourceAppend;
        // The data in memory, when m_IsMemMapped.
        const uint8_t* m_ResourceData;
        uint32_t       m_ResourceSize;
        bool           m_IsMemMapped;
    };

    // One mounted archive; the containers of a factory are chained, newest first.
    struct ArchiveIndexContainer
    {
        // The archive mounted before this one, searched after it.
        ArchiveIndexContainer* m_Next;
        // A memory index: the whole block. A file-loaded index: a copy of the header only.
        ArchiveIndex*          m_ArchiveIndex;
        ArchiveFileIndex*      m_ArchiveFileIndex;
        // The functions of the loader that mounted it.
        ArchiveLoader          m_Loader;
        // The loader's own handle, or null.
        void*                  m_UserData;
        // Size of a memory index block.
        uint32_t               m_ArchiveIndexSize;
        // The index is one memory block (built-in archive, or an index grown by insertion).
        uint32_t               m_IsMemIndex : 1;
    };
}

#endif
