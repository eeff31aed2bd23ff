#ifndef QVLIB_HTTP_CACHE_H
#define QVLIB_HTTP_CACHE_H

#include <stdint.h>
#include <stdio.h>

// Response bodies of HTTP GETs on disk, keyed by URI and ETag, so the HTTP client can send
// conditional requests, replay a 304 from disk, or skip the network for entries that are fresh
// or verified. A cache is a folder with an "index" file and one content file per entry; one
// mutex serialises every operation but Add.
namespace qvHttpCache
{
    typedef struct Cache* HCache;
    typedef struct CacheCreator* HCacheCreator;

    enum Result
    {
        RESULT_OK               = 0,
        // Begin: an entry with this URI and this non-empty ETag exists already.
        RESULT_ALREADY_CACHED   = 1,
        // No entry for the URI, or the entry has another ETag.
        RESULT_NO_ENTRY         = 2,
        // The entry is being written, or read while a write is asked for.
        RESULT_LOCKED           = 3,
        // Open: the path exists and is not a folder.
        RESULT_INVALID_PATH     = -1,
        RESULT_IO_ERROR         = -2,
        // Begin: every temporary slot is in use.
        RESULT_OUT_OF_RESOURCES = -3,
        // GetETag: the entry has an empty ETag.
        RESULT_NO_ETAG          = -4,
        // Begin: neither an ETag nor a max-age, nothing worth caching.
        RESULT_INVALID          = -5,
    };

    enum ConsistencyPolicy
    {
        // Served without asking the server only while fresh.
        CONSISTENCY_POLICY_VERIFY          = 0,
        // Also served without asking when verified during this run.
        CONSISTENCY_POLICY_TRUST_VERIFIED  = 1,
    };

    struct NewParams
    {
        NewParams() : m_Path(0), m_MaxCacheEntryAge(5 * 24 * 60 * 60) {}
        const char* m_Path;
        // Seconds; entries not accessed for longer are dropped when the cache opens.
        uint64_t    m_MaxCacheEntryAge;
    };

    struct EntryInfo
    {
        // As received, cut to 63 characters; may be empty.
        char        m_ETag[64];
        // Owned by the cache.
        const char* m_URI;
        // Hash of the URI bytes followed by the ETag bytes; names the content file.
        uint64_t    m_IdentifierHash;
        // Microseconds since 1970 of the last Begin or successful Get.
        uint64_t    m_LastAccessed;
        // Microseconds since 1970 when the entry stops being fresh; 0 without a max-age.
        uint64_t    m_Expires;
        // Hash of the content, set when it is committed.
        uint64_t    m_Checksum;
        // Set by SetVerified during this run; never stored.
        uint32_t    m_Verified : 1;
        // Filled in by GetInfo only: now is before m_Expires.
        uint32_t    m_Valid : 1;
    };

    static const uint32_t MAX_CREATORS = 16;

    Result Open(const NewParams* params, HCache* cache);
    // Writes the index when it changed, then frees the cache.
    Result Close(HCache cache);

    // Starts storing a body. On failure the entry is as it was before (or absent).
    Result Begin(HCache cache, const char* uri, const char* etag, uint32_t max_age, HCacheCreator* cache_creator);
    // Appends body bytes; no lock: a creator belongs to one caller.
    Result Add(HCache cache, HCacheCreator cache_creator, const void* data, uint32_t size);
    // Commits the body (or, after a write error, discards it and drops the entry).
    Result End(HCache cache, HCacheCreator cache_creator);
    // Discards a body being stored (a transfer that failed) and drops the entry: nothing partial
    // is ever served.
    Result Abort(HCache cache, HCacheCreator cache_creator);

    // Opens the content of the entry with this ETag and takes a read lock; *checksum receives
    // the content hash, which the reader checks once it has read the whole file.
    Result Get(HCache cache, const char* uri, const char* etag, FILE** file, uint64_t* checksum);
    Result Release(HCache cache, const char* uri, const char* etag, FILE* file);
    // Releases a file whose content did not match its checksum, and drops the entry and its
    // content file.
    Result ReleaseCorrupt(HCache cache, const char* uri, const char* etag, FILE* file);

    Result GetETag(HCache cache, const char* uri, char* buffer, uint32_t buffer_size);
    Result GetInfo(HCache cache, const char* uri, EntryInfo* info);
    Result SetVerified(HCache cache, const char* uri, bool verified);

    void SetConsistencyPolicy(HCache cache, ConsistencyPolicy policy);
    ConsistencyPolicy GetConsistencyPolicy(HCache cache);

    uint32_t GetEntryCount(HCache cache);
    // Calls function for every entry, with the cache's mutex held for the whole walk.
    void Iterate(HCache cache, void* context, void (*function)(void* context, const EntryInfo* entry_info));
    // Writes the index when it changed.
    Result Flush(HCache cache);
}

#endif
