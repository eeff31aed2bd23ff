#ifndef RESOURCE_RESOURCE_PRELOADER_H
#define RESOURCE_RESOURCE_PRELOADER_H

#include <stdint.h>

#include <resource/resource.h>

// The preloader loads a resource and everything it depends on without blocking the main thread
// for long. Bytes are read and preload callbacks run on the preloader's own load-queue thread;
// preload callbacks name the resources their object needs with PreloadHint; each resource is
// created on the main thread once all of its hinted children exist, so the Get calls of its
// create callback find them loaded. Call UpdatePreloader every frame with a time budget until it
// stops answering RESULT_PENDING, then DeletePreloader.

namespace qvResource
{
    static const uint32_t MAX_PRELOADER_REQUESTS = 1024;

    HPreloader NewPreloader(HFactory factory, const char* path);
    // The first path is the root; the others are loaded beside it and kept referenced until the
    // preloader is deleted.
    HPreloader NewPreloaderFromPaths(HFactory factory, const char* const* paths, uint32_t path_count);

    // Called once, on the main thread, after the root was created successfully; false makes the
    // preloader end with RESULT_NOT_LOADED.
    typedef bool (*FPreloaderCompleteCallback)(void* user_data);

    // RESULT_PENDING while work remains, else the root's final result. soft_time_limit is in
    // microseconds; a call sleeps at most 1 ms at a time and ends once the limit has passed.
    Result UpdatePreloader(HPreloader preloader, FPreloaderCompleteCallback complete_callback, void* user_data,
                           uint32_t soft_time_limit);

    // Finishes the preloader (waiting a bounded time for work still pending) and releases what it
    // holds: the root and the extra paths' objects.
    void DeletePreloader(HPreloader preloader);

    // From a preload callback, on the load-queue thread: asks for path to be loaded as a child of
    // the resource being preloaded. False for a null hint info (outside the preloader) or a path
    // that cannot be taken (logged).
    bool PreloadHint(PreloadHintInfo* hint_info, const char* path);
}

#endif
