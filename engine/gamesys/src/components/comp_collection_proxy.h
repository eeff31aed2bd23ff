#ifndef GAMESYS_COMP_COLLECTION_PROXY_H
#define GAMESYS_COMP_COLLECTION_PROXY_H

// Collection proxies: the resource object and the component record the collectionproxy module
// reads.

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <qvlib/message.h>
#include <resource/resource.h>
#include <resource/resource_preloader.h>

namespace qvGameSystemQDF
{
    struct CollectionProxyDesc;
}

namespace qvGameSystem
{
    // The object of a "collectionproxyc" resource. A reload replaces the message in the record.
    struct CollectionProxyResource
    {
        qvGameSystemQDF::CollectionProxyDesc* m_Desc;
        // The hash of the proxy resource's own path: what liveupdate lists its dependencies by.
        qvHashId                              m_UrlHash;
    };

    // One proxy: a slot of its world, zeroed at Create and at Destroy; the slot's address is the
    // component's user data.
    struct CollectionProxyComponent
    {
        // The sender of the last unload, told proxy_unloaded at the next Update.
        qvMessage::URL            m_Unloader;
        CollectionProxyResource*  m_Resource;
        // The loaded collection (one reference on its "collectionc" resource), or null.
        qvGameObject::HCollection m_Collection;
        // The game object that owns the proxy.
        qvGameObject::HInstance   m_Instance;
        // 0 continuous, 1 discrete (the set_time_step modes).
        uint32_t                  m_TimeStepMode;
        float                     m_TimeStepFactor;
        // Discrete mode: scaled time not yet given to the collection.
        float                     m_AccumulatedTime;
        // The proxy's position among its game object's components.
        uint32_t                  m_ComponentIndex : 16;
        uint32_t                  m_Initialized : 1;
        // In effect: the collection is updated, rendered, post-updated and gets input.
        uint32_t                  m_Enabled : 1;
        // Set by enable, cleared by disable; the next Update copies it into m_Enabled.
        uint32_t                  m_EnableRequested : 1;
        // proxy_unloaded is due.
        uint32_t                  m_Unloaded : 1;
        uint32_t                  m_AddedToUpdate : 1;
        // The preloader of an async_load, or null.
        qvResource::HPreloader    m_Preloader;
        // The sender and receiver of the last load or async_load: proxy_loaded goes back from
        // the receiver to the sender.
        qvMessage::URL            m_LoadSender;
        qvMessage::URL            m_LoadReceiver;
    };
}

#endif
