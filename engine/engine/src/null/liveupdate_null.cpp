/*
 * Records the start, end and update calls of liveupdate in the trace and does nothing else;
 * registering archive loaders leaves no trace.
 */
#include "liveupdate_null.h"

#include "null_layer.h"

namespace qvLiveUpdate
{
    void RegisterArchiveLoaders()
    {
    }

    void Initialize(qvResource::HFactory factory)
    {
        (void)factory;
        qvEngine::NullLayer::Trace("liveupdate.Initialize");
    }

    void Finalize()
    {
        qvEngine::NullLayer::Trace("liveupdate.Finalize");
    }

    void Update()
    {
        qvEngine::NullLayer::Trace("liveupdate.Update");
    }
}
