// Property resources: the resources that property values name (a texture or an atlas given to a
// sprite as a property, say). Their owner (a prototype or a collection) holds one reference on
// each for as long as it lives.

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    qvResource::Result LoadPropertyResources(qvResource::HFactory factory, const char* const* paths, uint32_t count,
                                             qvArray<void*>& out_resources)
    {
        QV_ASSERT(out_resources.Size() == 0 && "out_resources.Size() == 0");
        out_resources.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            void* resource = 0;
            qvResource::Result result = qvResource::Get(factory, paths[i], &resource);
            if (result != qvResource::RESULT_OK)
            {
                qvLogError("Could not load property resource '%s' (%d)", paths[i], (int)result);
                UnloadPropertyResources(factory, out_resources);
                return result;
            }
            out_resources.Push(resource);
        }
        return qvResource::RESULT_OK;
    }

    void UnloadPropertyResources(qvResource::HFactory factory, qvArray<void*>& resources)
    {
        for (uint32_t i = 0; i < resources.Size(); ++i)
            qvResource::Release(factory, resources[i]);
        resources.SetSize(0);
        resources.SetCapacity(0);
    }
}
