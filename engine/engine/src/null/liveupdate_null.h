#ifndef ENGINE_NULL_LIVEUPDATE_NULL_H
#define ENGINE_NULL_LIVEUPDATE_NULL_H

#include <resource/resource.h>

// Stand-in for liveupdate: no downloads, no worker, no archive loaders of its own.
namespace qvLiveUpdate
{
    void RegisterArchiveLoaders();
    void Initialize(qvResource::HFactory factory);
    void Finalize();
    void Update();
}

#endif
