#ifndef QVLIB_HTTP_CACHE_VERIFY_H
#define QVLIB_HTTP_CACHE_VERIFY_H

#include <stdint.h>

#include <qvlib/http_cache.h>
#include <qvlib/uri.h>

// Checks every recently used entry of a cache against the development server in one POST to
// "/__verify_etags__" (lines "URI ETag\n"); the server answers with the URIs whose ETag is still
// current, and those entries are marked verified.
namespace qvHttpCacheVerify
{
    enum Result
    {
        RESULT_OK           = 0,
        // The request failed.
        RESULT_NETWORK_ERROR = -1,
        // The client could not be made.
        RESULT_OUT_OF_RESOURCES = -2,
        // The server answered 404: it does not verify.
        RESULT_UNSUPPORTED  = -3,
        RESULT_UNKNOWN      = -1000,
    };

    // Entries accessed within max_age seconds are sent; a server URI with the scheme "https" is
    // asked over TLS.
    Result VerifyCache(qvHttpCache::HCache cache, const qvURI::Parts* uri, uint64_t max_age);
}

#endif
