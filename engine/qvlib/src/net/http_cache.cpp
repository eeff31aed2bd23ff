// The on-disk HTTP cache. The table of entries lives in memory and is written whole to "index"
// when it changed; each body lives in a content file named by the hash of its URI and ETag,
// spread over 256 subfolders by the hash's first byte. A body is written to a temporary file in
// one of 16 slots and renamed into place only once it is complete, so a content file is never
// seen half-written; its hash is kept in the entry and checked by the reader, so a damaged file
// is caught when it is served rather than trusted.
//
// Every entry of the table is in one of three states: committed (readable, possibly with read
// locks), write-locked (Begin to End) or absent. A failing Begin puts the entry back as it was; a
// failing End or an Abort drops it, so a half-stored body is never served.

#include <qvlib/http_cache.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <qvlib/byte_order.h>
#include <qvlib/index_pool.h>
#include <qvlib/mutex.h>
#include <qvlib/pool_allocator.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>
#include <qvsdk/qvlib/log.h>

namespace qvHttpCache
{
    // The fields of the index header and of each record are stored little-endian at fixed offsets,
    // so the file does not depend on how the compiler lays out Entry. LoadIndex discards a file
    // whose magic, version or sizes differ, so a change to the layout needs a new VERSION.
    static const uint32_t MAGIC = 0xCAAAAAACu;
    static const uint32_t VERSION = 7;
    static const uint32_t HEADER_SIZE = 24;
    // The entry size the index format was defined with; a reader checks it like the version.
    static const uint32_t ENTRY_SIZE_FIELD = 120;
    // A record is the sum of its fields: an 8-byte table key at 0, the ETag from 8 to 71, the URI
    // from 72 to 2199, then four 8-byte numbers from 2200 on, ending at 2232. Moving one field
    // shifts the offsets of those behind it.
    static const uint32_t RECORD_SIZE = 2232;
    static const uint32_t RECORD_ETAG = 8;
    static const uint32_t RECORD_URI = 72;
    static const uint32_t RECORD_URI_SIZE = 2128;
    // The longest URI text kept in a record, NUL included.
    static const uint32_t RECORD_URI_LIMIT = 2124;
    static const uint32_t RECORD_IDENTIFIER = 2200;
    static const uint32_t RECORD_LAST_ACCESSED = 2208;
    static const uint32_t RECORD_EXPIRES = 2216;
    static const uint32_t RECORD_CHECKSUM = 2224;
    static const uint32_t PATH_SIZE = 1024;
    // Spare entries added whenever the table is sized, so that a run of new URIs does not resize
    // it on each insert.
    static const uint32_t TABLE_GROWTH = 128;
    static const uint32_t STRING_PAGE_SIZE = 4096;
    // Marks a creator that holds no slot. Zero cannot serve for this because 0 is itself a slot
    // number.
    static const uint16_t NO_SLOT = 0xffff;

    // One table entry. The two lock fields exist in memory only: WriteRecord does not store them,
    // and LoadIndex starts every entry unlocked.
    struct Entry
    {
        EntryInfo m_Info;
        // Content files opened by Get and not yet released.
        uint8_t   m_ReadLockCount;
        // A body is being written (Begin to End).
        uint8_t   m_WriteLock : 1;
    };

    // The state of one body between Begin and End or Abort. It keeps the URI hash rather than a
    // pointer to the Entry, because the table may grow for other URIs in the meantime; End looks
    // the entry up again.
    struct CacheCreator
    {
        // The temporary file's name; null while the slot is free.
        char*         m_Filename;
        FILE*         m_File;
        // Updated by Add with each piece of the body, so End gets the checksum without reading the
        // file back.
        qvHashState64 m_ChecksumState;
        uint64_t      m_IdentifierHash;
        uint64_t      m_UriHash;
        // The creator's own position in m_CacheCreators, which FreeCreator hands back to the pool.
        uint16_t      m_Index;
        // A write failed: End discards the body.
        uint16_t      m_Error : 1;
    };

    struct Cache
    {
        char*                        m_Path;
        // In the units of qvTime::GetTime, already scaled by Open, so it can be added directly to
        // m_LastAccessed.
        uint64_t                     m_MaxCacheEntryAge;
        // By the 64-bit hash of the URI.
        qvHashTable<uint64_t, Entry> m_CacheTable;
        qvMutex::HMutex              m_Mutex;
        // The free slot numbers. A slot is out of the pool from a successful Begin until
        // FreeCreator, so its temporary file name has one writer at a time.
        qvIndexPool<uint16_t>        m_CacheCreatorsPool;
        CacheCreator                 m_CacheCreators[MAX_CREATORS];
        ConsistencyPolicy            m_Policy;
        // The entries' URI texts; a copy lives until the cache closes.
        qvPoolAllocator::HPool       m_StringAllocator;
        // The index on disk differs from the table.
        bool                         m_Dirty;
    };

    // The table key. It is also written to the index and used unchanged after a reload, so another
    // hash function here would make stored entries unfindable.
    static uint64_t UriHash(const char* uri)
    {
        return qvHashBufferNoReverse64(uri, (uint32_t)strlen(uri));
    }

    // Names one version of a resource: the URI text and then the ETag text go through one hash, so
    // a new ETag for the same URI gives another content file while the table key stays the same.
    static uint64_t IdentifierHash(const char* uri, const char* etag)
    {
        qvHashState64 state;
        qvHashInit64(&state, false);
        qvHashUpdateBuffer64(&state, uri, (uint32_t)strlen(uri));
        qvHashUpdateBuffer64(&state, etag, (uint32_t)strlen(etag));
        return qvHashFinal64(&state);
    }

    // "<folder>/<first two hex digits>/<other fourteen>"; the subfolder alone when file is false.
    static void ContentPath(HCache cache, uint64_t identifier_hash, char* path, bool file = true)
    {
        // Sixteen digits and the NUL. The zero padding keeps the split fixed: hash 0x1a becomes
        // "000000000000001a", hence folder "00" and file "0000000000001a".
        char hex[17];
        qvSnPrintf(hex, sizeof(hex), "%016llx", (unsigned long long)identifier_hash);
        if (file)
            qvSnPrintf(path, PATH_SIZE, "%s/%c%c/%s", cache->m_Path, hex[0], hex[1], hex + 2);
        else
            qvSnPrintf(path, PATH_SIZE, "%s/%c%c", cache->m_Path, hex[0], hex[1]);
    }

    static void IndexPath(HCache cache, char* path)
    {
        qvSnPrintf(path, PATH_SIZE, "%s/%s", cache->m_Path, "index");
    }

    // Answers two questions with one stat: the return value says whether the path is a directory,
    // and exists whether anything is there. End uses only the second. A stat that fails for
    // whatever reason counts as not existing.
    static bool IsDirectory(const char* path, bool* exists)
    {
        struct stat st;
        *exists = stat(path, &st) == 0;
        return *exists && S_ISDIR(st.st_mode);
    }

    // Sizes the table for capacity entries with two buckets for every three of them: a capacity of
    // 160 gives 106 buckets. Callers do this before Put, when Full reports no room left.
    static void GrowTable(HCache cache, uint32_t capacity)
    {
        cache->m_CacheTable.SetCapacity(2 * capacity / 3, capacity);
    }

    // Returns the slot to the pool and clears the creator. It does not close m_File or remove the
    // temporary file, so the caller must have dealt with both. Call with the mutex held.
    static void FreeCreator(HCache cache, CacheCreator* creator)
    {
        free(creator->m_Filename);
        // The index must be pushed before the memset wipes it.
        cache->m_CacheCreatorsPool.Push(creator->m_Index);
        memset(creator, 0, sizeof(*creator));
        creator->m_Index = NO_SLOT;
    }

    // ---- The index ---------------------------------------------------------------------------

    static void LoadIndex(HCache cache)
    {
        // Runs from Open before the handle is given out, so it takes no lock. A missing index
        // simply leaves the table empty, while one that fails a check is deleted and the cache
        // also starts empty.
        char path[PATH_SIZE];
        IndexPath(cache, path);
        FILE* file = fopen(path, "rb");
        if (!file)
            return;
        fseek(file, 0, SEEK_END);
        long file_size = ftell(file);
        fseek(file, 0, SEEK_SET);
        // An empty file, or an ftell that failed with -1, leaves data null. read is then false and
        // the file is rejected below without data being touched.
        uint8_t* data = file_size > 0 ? (uint8_t*)malloc((size_t)file_size) : 0;
        bool read = data && fread(data, 1, (size_t)file_size, file) == (size_t)file_size;
        fclose(file);

        // The order matters: read and the minimum size are tested first, so the header fields are
        // loaded only from a buffer that holds at least 24 bytes.
        if (!read || file_size < (long)HEADER_SIZE || qvByteOrder::LoadU32LE(data) != MAGIC || qvByteOrder::LoadU32LE(data + 4) != VERSION
            || qvByteOrder::LoadU32LE(data + 16) != ENTRY_SIZE_FIELD || qvByteOrder::LoadU32LE(data + 20) != RECORD_SIZE)
        {
            qvLogError("Invalid cache index file '%s'. Removing file.", path);
            free(data);
            qvSys::Unlink(path);
            return;
        }
        // The checksum covers everything behind the header, the same bytes WriteRecord hashed. For
        // two records the file has 4488 bytes, so body_size is 4464 and count becomes 2.
        uint32_t body_size = (uint32_t)file_size - HEADER_SIZE;
        if (qvHashBufferNoReverse64(data + HEADER_SIZE, body_size) != qvByteOrder::LoadU64LE(data + 8))
        {
            qvLogError("Corrupt cache index file '%s'. Removing file.", path);
            free(data);
            qvSys::Unlink(path);
            return;
        }

        // Trailing bytes of a record cut short are covered by the checksum but not read.
        uint32_t count = body_size / RECORD_SIZE;
        // Sized for all the records at once plus room for new ones, so that the loop rarely has to
        // grow the table.
        GrowTable(cache, count + TABLE_GROWTH);
        uint64_t now = qvTime::GetTime();
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* record = data + HEADER_SIZE + i * RECORD_SIZE;
            Entry entry;
            // Clears what the record does not hold: the lock fields, and flags such as m_Verified,
            // which therefore do not survive a restart.
            memset(&entry, 0, sizeof(entry));
            memcpy(entry.m_Info.m_ETag, record + RECORD_ETAG, sizeof(entry.m_Info.m_ETag));
            // The text comes from disk, so the terminator is forced rather than assumed; the URI
            // below gets the same treatment.
            entry.m_Info.m_ETag[sizeof(entry.m_Info.m_ETag) - 1] = 0;
            entry.m_Info.m_IdentifierHash = qvByteOrder::LoadU64LE(record + RECORD_IDENTIFIER);
            entry.m_Info.m_LastAccessed = qvByteOrder::LoadU64LE(record + RECORD_LAST_ACCESSED);
            entry.m_Info.m_Expires = qvByteOrder::LoadU64LE(record + RECORD_EXPIRES);
            entry.m_Info.m_Checksum = qvByteOrder::LoadU64LE(record + RECORD_CHECKSUM);

            // Age counts from the last access, not from when the body was stored. With a last
            // access at 1,000,000 and a limit of 5,000,000, the entry is kept at 6,000,000 and
            // dropped at 6,000,001. m_Expires plays no part, since an expired entry may still be
            // revalidated by its ETag.
            if (entry.m_Info.m_LastAccessed + cache->m_MaxCacheEntryAge < now)
            {
                char content[PATH_SIZE];
                ContentPath(cache, entry.m_Info.m_IdentifierHash, content);
                if (qvSys::Unlink(content) != qvSys::RESULT_OK)
                    qvLogWarning("Unable to remove %s", content);
                // The record is gone from the table either way: the index must say so too.
                cache->m_Dirty = true;
                continue;
            }
            char uri[RECORD_URI_SIZE];
            memcpy(uri, record + RECORD_URI, sizeof(uri));
            uri[sizeof(uri) - 1] = 0;
            // The record buffer is freed at the end of the load, so the entry needs its own copy
            // of the text.
            entry.m_Info.m_URI = qvPoolAllocator::Duplicate(cache->m_StringAllocator, uri);
            if (cache->m_CacheTable.Full())
                GrowTable(cache, cache->m_CacheTable.Capacity() + TABLE_GROWTH);
            cache->m_CacheTable.Put(qvByteOrder::LoadU64LE(record), entry);
        }
        free(data);
    }

    // Carried through the table's Iterate by FlushLocked. The hash state takes in the records
    // alone, because the header has to contain the result. Once m_Error is set, the remaining
    // records are skipped.
    struct WriteContext
    {
        FILE*         m_File;
        qvHashState64 m_State;
        bool          m_Error;
    };

    static void WriteRecord(WriteContext* context, const uint64_t* key, Entry* entry)
    {
        if (context->m_Error)
            return;
        // An entry between Begin and End has no content file yet, so it must not reach the index.
        // Nothing is lost: End marks the table dirty again, and a later flush writes it.
        if (entry->m_WriteLock)
        {
            qvLogWarning("Invalid http cache state. Not yet flushed cache entry (etag: %s).", entry->m_Info.m_ETag);
            return;
        }
        uint8_t record[RECORD_SIZE];
        // The bytes behind the short strings are written and hashed too, so they must not be
        // leftover stack contents.
        memset(record, 0, sizeof(record));
        qvByteOrder::StoreU64LE(record, *key);
        qvStrlCpy((char*)record + RECORD_ETAG, entry->m_Info.m_ETag, sizeof(entry->m_Info.m_ETag));
        // Copies at most 2123 characters and a NUL, so a longer URI is cut in the index. The key
        // stored above is still the hash of the full URI, so lookups by URI are not affected.
        qvStrlCpy((char*)record + RECORD_URI, entry->m_Info.m_URI, RECORD_URI_LIMIT);
        qvByteOrder::StoreU64LE(record + RECORD_IDENTIFIER, entry->m_Info.m_IdentifierHash);
        qvByteOrder::StoreU64LE(record + RECORD_LAST_ACCESSED, entry->m_Info.m_LastAccessed);
        qvByteOrder::StoreU64LE(record + RECORD_EXPIRES, entry->m_Info.m_Expires);
        qvByteOrder::StoreU64LE(record + RECORD_CHECKSUM, entry->m_Info.m_Checksum);
        qvHashUpdateBuffer64(&context->m_State, record, sizeof(record));
        if (fwrite(record, 1, sizeof(record), context->m_File) != sizeof(record))
            context->m_Error = true;
    }

    // Fills all 24 header bytes: magic at 0, version at 4, checksum at 8, entry size at 16 and
    // record size at 20. LoadIndex reads the same offsets.
    static void MakeHeader(uint8_t* header, uint64_t checksum)
    {
        qvByteOrder::StoreU32LE(header, MAGIC);
        qvByteOrder::StoreU32LE(header + 4, VERSION);
        qvByteOrder::StoreU64LE(header + 8, checksum);
        qvByteOrder::StoreU32LE(header + 16, ENTRY_SIZE_FIELD);
        qvByteOrder::StoreU32LE(header + 20, RECORD_SIZE);
    }

    // Call with the mutex held.
    static Result FlushLocked(HCache cache)
    {
        if (!cache->m_Dirty)
            return RESULT_OK;
        cache->m_Dirty = false;
        qvLogInfo("Flushing http cache to disk");
        char path[PATH_SIZE];
        IndexPath(cache, path);
        FILE* file = fopen(path, "wb");
        if (!file)
        {
            qvLogError("Unable to open index file '%s'", path);
            return RESULT_IO_ERROR;
        }
        uint8_t header[HEADER_SIZE];
        // The checksum is known only after the last record, so a header with 0 in its place holds
        // the room and is overwritten at the end.
        MakeHeader(header, 0);
        WriteContext context;
        context.m_File = file;
        context.m_Error = fwrite(header, 1, sizeof(header), file) != sizeof(header);
        qvHashInit64(&context.m_State, false);
        cache->m_CacheTable.Iterate(WriteRecord, &context);
        uint64_t checksum = qvHashFinal64(&context.m_State);
        if (!context.m_Error)
        {
            MakeHeader(header, checksum);
            // Goes back to the start of the file and replaces the placeholder; the header's size
            // is fixed, so the records behind it stay untouched.
            context.m_Error = fseek(file, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof(header), file) != sizeof(header);
        }
        // Buffered bytes may only reach the disk here, so a failing fclose counts as a failed
        // write.
        if (fclose(file) != 0)
            context.m_Error = true;
        if (context.m_Error)
        {
            // A partial index would be read back as damaged: start empty instead.
            qvLogError("Error writing to index file '%s'", path);
            qvSys::Unlink(path);
            return RESULT_IO_ERROR;
        }
        return RESULT_OK;
    }

    // ---- Open and close ----------------------------------------------------------------------

    Result Open(const NewParams* params, HCache* out_cache)
    {
        *out_cache = 0;
        bool exists = false;
        bool is_directory = IsDirectory(params->m_Path, &exists);
        if (!exists)
        {
            qvSys::Result r = qvSys::Mkdir(params->m_Path, 0755);
            if (r != qvSys::RESULT_OK)
            {
                qvLogError("Unable to create directory '%s' (%d)", params->m_Path, r);
                return RESULT_IO_ERROR;
            }
        }
        else if (!is_directory)
        {
            qvLogError("Unable to use '%s' as http cache directory. Path exists and is not a directory.", params->m_Path);
            return RESULT_INVALID_PATH;
        }

        // new leaves the plain fields unset, so each one is assigned below before LoadIndex runs.
        Cache* cache = new Cache;
        cache->m_Path = strdup(params->m_Path);
        // Seconds to microseconds: a limit of 60 becomes 60,000,000.
        cache->m_MaxCacheEntryAge = params->m_MaxCacheEntryAge * 1000000u;
        cache->m_CacheTable.SetCapacity(11, 32);
        cache->m_Mutex = qvMutex::New();
        cache->m_CacheCreatorsPool.SetCapacity(MAX_CREATORS);
        // Null file names and files are what lets Close walk all the slots without knowing which
        // are in use.
        memset(cache->m_CacheCreators, 0, sizeof(cache->m_CacheCreators));
        for (uint32_t i = 0; i < MAX_CREATORS; ++i)
            cache->m_CacheCreators[i].m_Index = NO_SLOT;
        cache->m_Policy = CONSISTENCY_POLICY_VERIFY;
        cache->m_StringAllocator = qvPoolAllocator::New(STRING_PAGE_SIZE);
        cache->m_Dirty = false;
        // Must come last: it uses the path, age limit, table and string pool set above, and may
        // set m_Dirty, which the line before would otherwise reset.
        LoadIndex(cache);
        *out_cache = cache;
        return RESULT_OK;
    }

    // Ends the life of the handle, so no other thread may still be using it. Bodies still being
    // written are given up: their creators are freed here, and their write-locked entries are left
    // out of the index by WriteRecord.
    Result Close(HCache cache)
    {
        for (uint32_t i = 0; i < MAX_CREATORS; ++i)
        {
            CacheCreator* creator = &cache->m_CacheCreators[i];
            free(creator->m_Filename);
            if (creator->m_File)
                fclose(creator->m_File);
        }
        {
            // The lock has its own block so that it is released before the mutex is deleted. The
            // flush also has to precede the deletion of the string pool, because it reads the
            // entries' URI texts.
            QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
            FlushLocked(cache);
        }
        free(cache->m_Path);
        qvMutex::Delete(cache->m_Mutex);
        qvPoolAllocator::Delete(cache->m_StringAllocator);
        delete cache;
        return RESULT_OK;
    }

    // ---- Storing -----------------------------------------------------------------------------

    Result Begin(HCache cache, const char* uri, const char* etag, uint32_t max_age, HCacheCreator* cache_creator)
    {
        *cache_creator = 0;
        // Without an ETag the body could not be revalidated, and without a max age it would never
        // be fresh, so there would be no use in storing it.
        if (etag[0] == 0 && max_age == 0)
            return RESULT_INVALID;

        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        uint64_t uri_hash = UriHash(uri);
        uint64_t identifier_hash = IdentifierHash(uri, etag);
        Entry* entry = cache->m_CacheTable.Get(uri_hash);
        // Kept so that a Begin that fails leaves the entry as it found it.
        Entry previous;
        memset(&previous, 0, sizeof(previous));
        bool existed = entry != 0;
        if (entry)
        {
            // The same URI and ETag mean the same body, so there is nothing to write. With an
            // empty ETag the hashes match for any content, so that case goes on and replaces the
            // body.
            if (entry->m_Info.m_IdentifierHash == identifier_hash && etag[0] != 0)
            {
                qvLogWarning("Trying to update existing cache entry for uri: '%s' with etag: '%s'.", uri, etag);
                return RESULT_ALREADY_CACHED;
            }
            // Readers find the entry again by URI and ETag when they release it, so its identity
            // must not change under them.
            if (entry->m_ReadLockCount > 0)
            {
                qvLogWarning("Cache entry for uri: '%s' with etag: '%s' is locked. Cannot update.", uri, etag);
                return RESULT_LOCKED;
            }
            if (entry->m_WriteLock)
            {
                qvLogWarning("Cache entry for uri: '%s' with etag: '%s' is already locked for update.", uri, etag);
                return RESULT_LOCKED;
            }
            // A plain copy is enough for the rollback: the old m_URI still points to live text,
            // since the pool frees nothing before Close.
            previous = *entry;
        }
        else
        {
            if (cache->m_CacheTable.Full())
                GrowTable(cache, cache->m_CacheTable.Capacity() + TABLE_GROWTH);
            Entry fresh;
            // Zeroed because Put stores the entry as it is; the lock counts must start at 0.
            memset(&fresh, 0, sizeof(fresh));
            cache->m_CacheTable.Put(uri_hash, fresh);
            // Fetched again, because the code below has to change the table's entry and not the
            // local fresh.
            entry = cache->m_CacheTable.Get(uri_hash);
        }

        uint64_t now = qvTime::GetTime();
        qvStrlCpy(entry->m_Info.m_ETag, etag, sizeof(entry->m_Info.m_ETag));
        entry->m_Info.m_URI = qvPoolAllocator::Duplicate(cache->m_StringAllocator, uri);
        entry->m_Info.m_IdentifierHash = identifier_hash;
        entry->m_Info.m_LastAccessed = now;
        // A max age of 60 gives now + 60,000,000. Without one, 0 is stored, which GetInfo reports
        // as not valid at any time, so the body has to be revalidated by its ETag.
        entry->m_Info.m_Expires = max_age ? now + (uint64_t)max_age * 1000000u : 0;
        entry->m_WriteLock = 1;

        Result result = RESULT_OK;
        char path[PATH_SIZE];
        FILE* file = 0;
        uint16_t slot = NO_SLOT;
        // All slots are taken by bodies in progress. The caller can try again after an End or
        // Abort has freed one.
        if (cache->m_CacheCreatorsPool.Remaining() == 0)
        {
            result = RESULT_OUT_OF_RESOURCES;
        }
        else
        {
            slot = cache->m_CacheCreatorsPool.Pop();
            // Slot 3 writes to "temp0003" in the cache folder itself, so the rename in End stays
            // within the cache's own tree.
            qvSnPrintf(path, sizeof(path), "%s/temp%04d", cache->m_Path, (int)slot);
            file = fopen(path, "wb");
            if (!file)
            {
                qvLogError("Unable to open temporary file: '%s'", path);
                cache->m_CacheCreatorsPool.Push(slot);
                result = RESULT_IO_ERROR;
            }
        }
        // Undoes the changes made to the entry above, including the write lock. A fresh entry is
        // erased, as it would otherwise stay locked with no creator to finish it.
        if (result != RESULT_OK)
        {
            if (existed)
                *entry = previous;
            else
                cache->m_CacheTable.Erase(uri_hash);
            return result;
        }

        CacheCreator* creator = &cache->m_CacheCreators[slot];
        creator->m_Filename = strdup(path);
        creator->m_File = file;
        qvHashInit64(&creator->m_ChecksumState, false);
        creator->m_IdentifierHash = identifier_hash;
        creator->m_UriHash = uri_hash;
        creator->m_Index = slot;
        creator->m_Error = 0;
        *cache_creator = creator;
        return RESULT_OK;
    }

    // Appends a piece of the body. It takes no mutex because it touches only the creator, so calls
    // for one creator must not overlap each other or its End or Abort. After one failed write,
    // each later call returns RESULT_IO_ERROR as well.
    Result Add(HCache cache, HCacheCreator creator, const void* data, uint32_t size)
    {
        (void)cache;
        QV_ASSERT(creator->m_File && creator->m_Filename);
        qvHashUpdateBuffer64(&creator->m_ChecksumState, data, size);
        if (creator->m_Error)
            return RESULT_IO_ERROR;
        if (size != 0 && fwrite(data, 1, size, creator->m_File) != size)
        {
            qvLogError("Error writing to cache file: '%s'", creator->m_Filename);
            creator->m_Error = 1;
            return RESULT_IO_ERROR;
        }
        return RESULT_OK;
    }

    // Drops the body being written and its entry. Call with the mutex held.
    static Result Discard(HCache cache, CacheCreator* creator)
    {
        // End has already closed the file and set it to null; Abort arrives here with it open.
        if (creator->m_File)
            fclose(creator->m_File);
        creator->m_File = 0;
        qvSys::Unlink(creator->m_Filename);
        // Saved first, since FreeCreator zeroes the creator. The unlink above comes earlier for
        // the same reason: it needs the file name.
        uint64_t uri_hash = creator->m_UriHash;
        FreeCreator(cache, creator);
        cache->m_CacheTable.Erase(uri_hash);
        // The fixed result lets the failure paths in End return this call directly; Abort ignores
        // it.
        return RESULT_IO_ERROR;
    }

    // Turns the temporary file into the content file and makes the entry readable. The creator is
    // freed on every path, so the caller must not use it afterwards, whatever the result.
    Result End(HCache cache, HCacheCreator creator)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        // Closing first pushes out the buffered bytes, so a full disk shows up before the rename,
        // and some platforms refuse to rename an open file.
        if (fclose(creator->m_File) != 0)
            creator->m_Error = 1;
        creator->m_File = 0;
        Entry* entry = cache->m_CacheTable.Get(creator->m_UriHash);
        QV_ASSERT(entry);
        if (creator->m_Error)
            return Discard(cache, creator);

        char path[PATH_SIZE];
        ContentPath(cache, creator->m_IdentifierHash, path);
        bool exists = false;
        IsDirectory(path, &exists);
        // A file by this name can be there when a body without an ETag is stored again, since its
        // hash is unchanged. It is removed first because rename does not replace an existing file
        // on every platform.
        if (exists)
        {
            if (qvSys::Unlink(path) != qvSys::RESULT_OK)
            {
                qvLogError("Unable to remove cache file: %s", path);
                return Discard(cache, creator);
            }
        }
        else
        {
            char folder[PATH_SIZE];
            ContentPath(cache, creator->m_IdentifierHash, folder, false);
            bool folder_exists = false;
            IsDirectory(folder, &folder_exists);
            // Subfolders are created when first needed, so a new cache does not start with 256
            // empty ones.
            if (!folder_exists && qvSys::Mkdir(folder, 0755) != qvSys::RESULT_OK)
            {
                qvLogError("Unable to create directory '%s'", folder);
                return Discard(cache, creator);
            }
        }

        QV_ASSERT(entry->m_WriteLock);
        QV_ASSERT(entry->m_Info.m_IdentifierHash == creator->m_IdentifierHash);
        // Renamed without a sync: a cache entry lost to a power cut is fetched again, and a torn
        // file fails its checksum when it is served.
        if (rename(creator->m_Filename, path) != 0)
        {
            // Saved at once, because the logging calls may change errno.
            int error = errno;
            qvLogError("Unable to rename temporary cache file from '%s' to '%s'. %s (%d)", creator->m_Filename, path, strerror(error), error);
            return Discard(cache, creator);
        }
        // From here on Get may serve the entry. The mutex is held throughout, so no reader sees it
        // unlocked before its checksum is set.
        entry->m_WriteLock = 0;
        entry->m_Info.m_Checksum = qvHashFinal64(&creator->m_ChecksumState);
        FreeCreator(cache, creator);
        cache->m_Dirty = true;
        return RESULT_OK;
    }

    Result Abort(HCache cache, HCacheCreator creator)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        Discard(cache, creator);
        return RESULT_OK;
    }

    // ---- Reading -----------------------------------------------------------------------------

    Result Get(HCache cache, const char* uri, const char* etag, FILE** file, uint64_t* checksum)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        uint64_t uri_hash = UriHash(uri);
        Entry* entry = cache->m_CacheTable.Get(uri_hash);
        // An entry stored under another ETag counts as absent, so a caller asking for one version
        // is not given another.
        if (!entry || entry->m_Info.m_IdentifierHash != IdentifierHash(uri, etag))
            return RESULT_NO_ENTRY;
        if (entry->m_WriteLock)
        {
            qvLogWarning("Cache entry locked.");
            return RESULT_LOCKED;
        }
        entry->m_Info.m_LastAccessed = qvTime::GetTime();
        char path[PATH_SIZE];
        ContentPath(cache, entry->m_Info.m_IdentifierHash, path);
        FILE* f = fopen(path, "rb");
        if (!f)
        {
            // The content file is gone or cannot be opened, so the entry is useless; erasing it
            // lets the next Begin store the body afresh.
            qvLogError("Unable to open %s", path);
            cache->m_CacheTable.Erase(uri_hash);
            return RESULT_NO_ENTRY;
        }
        *file = f;
        ++entry->m_ReadLockCount;
        *checksum = entry->m_Info.m_Checksum;
        return RESULT_OK;
    }

    // The shared part of Release and ReleaseCorrupt: drops one read lock and closes the file. Call
    // with the mutex held. The entry must still be in the table, which is why Begin refuses to
    // replace one with readers.
    static Entry* ReleaseLocked(HCache cache, const char* uri, const char* etag, FILE* file)
    {
        Entry* entry = cache->m_CacheTable.Get(UriHash(uri));
        QV_ASSERT(entry);
        QV_ASSERT(entry->m_Info.m_IdentifierHash == IdentifierHash(uri, etag));
        QV_ASSERT(strcmp(entry->m_Info.m_URI, uri) == 0);
        QV_ASSERT(entry->m_ReadLockCount > 0);
        --entry->m_ReadLockCount;
        fclose(file);
        return entry;
    }

    Result Release(HCache cache, const char* uri, const char* etag, FILE* file)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        ReleaseLocked(cache, uri, etag, file);
        return RESULT_OK;
    }

    // For a reader that found the body differing from the checksum Get returned; called in place
    // of Release, not in addition to it.
    Result ReleaseCorrupt(HCache cache, const char* uri, const char* etag, FILE* file)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        Entry* entry = ReleaseLocked(cache, uri, etag, file);
        qvLogError("Cached content of '%s' does not match its checksum. Removing the entry.", uri);
        // Readers that still hold the file keep reading it (they find the same damage); the
        // name goes now, the entry with the last of them.
        char path[PATH_SIZE];
        ContentPath(cache, entry->m_Info.m_IdentifierHash, path);
        qvSys::Unlink(path);
        // While others hold read locks the entry has to stay, because their own release looks it
        // up and asserts that it exists.
        if (entry->m_ReadLockCount == 0)
        {
            cache->m_CacheTable.Erase(UriHash(uri));
            cache->m_Dirty = true;
        }
        return RESULT_OK;
    }

    // Gives the caller the ETag to send when revalidating. RESULT_NO_ETAG tells a stored body
    // without one from a URI that is not in the table.
    Result GetETag(HCache cache, const char* uri, char* buffer, uint32_t buffer_size)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        Entry* entry = cache->m_CacheTable.Get(UriHash(uri));
        if (!entry)
            return RESULT_NO_ENTRY;
        if (entry->m_Info.m_ETag[0] == 0)
            return RESULT_NO_ETAG;
        qvStrlCpy(buffer, entry->m_Info.m_ETag, buffer_size);
        return RESULT_OK;
    }

    Result GetInfo(HCache cache, const char* uri, EntryInfo* info)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        Entry* entry = cache->m_CacheTable.Get(UriHash(uri));
        if (!entry)
            return RESULT_NO_ENTRY;
        *info = entry->m_Info;
        // Worked out at the time of the call and set in the caller's copy only. An m_Expires of 0
        // is never later than now, so it always gives false.
        info->m_Valid = qvTime::GetTime() < entry->m_Info.m_Expires;
        return RESULT_OK;
    }

    // The flag lasts for this session only: it is not part of an index record, so m_Dirty need not
    // be set.
    Result SetVerified(HCache cache, const char* uri, bool verified)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        Entry* entry = cache->m_CacheTable.Get(UriHash(uri));
        if (!entry)
            return RESULT_NO_ENTRY;
        entry->m_Info.m_Verified = verified;
        return RESULT_OK;
    }

    // The policy is kept for callers to query; Get and Begin do not look at it.
    void SetConsistencyPolicy(HCache cache, ConsistencyPolicy policy)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        cache->m_Policy = policy;
    }

    ConsistencyPolicy GetConsistencyPolicy(HCache cache)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        return cache->m_Policy;
    }

    // Counts every entry in the table, including those still being written.
    uint32_t GetEntryCount(HCache cache)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        return cache->m_CacheTable.Size();
    }

    // Carries the caller's function and its context through the table's Iterate, whose callback
    // also receives the key and the whole Entry, so that Entry stays private to this code.
    struct IterateContext
    {
        void* m_Context;
        void (*m_Function)(void* context, const EntryInfo* entry_info);
    };

    static void IterateEntry(IterateContext* context, const uint64_t* key, Entry* entry)
    {
        (void)key;
        context->m_Function(context->m_Context, &entry->m_Info);
    }

    // Calls the function with the mutex held, so a slow one holds up the other calls on this
    // cache. The info points into the table; copy what is needed beyond the call.
    void Iterate(HCache cache, void* context, void (*function)(void* context, const EntryInfo* entry_info))
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        IterateContext iterate = {context, function};
        cache->m_CacheTable.Iterate(IterateEntry, &iterate);
    }

    // Writes the index now rather than at Close, so that entries stored so far survive if the
    // process ends without closing the cache.
    Result Flush(HCache cache)
    {
        QV_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        return FlushLocked(cache);
    }
}
