#ifndef RESOURCE_LOAD_PRELOADER_PRIVATE_H
#define RESOURCE_LOAD_PRELOADER_PRIVATE_H

#include <stdint.h>

#include <resource/resource_preloader.h>

namespace qvResource
{
    // How long DeletePreloader waits for unfinished work before it gives up (10 s unless set).
    void SetPreloaderDeleteWaitLimit(HPreloader preloader, uint64_t microseconds);
}

#endif
