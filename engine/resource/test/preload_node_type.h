#ifndef RESOURCE_TEST_PRELOAD_NODE_TYPE_H
#define RESOURCE_TEST_PRELOAD_NODE_TYPE_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <resource/resource.h>

#include "resource/test/proto/preload_qdf.h"

// The preloader's test resource: a resource_test.preload_node message. Its preload callback
// parses the message and hints every dependency; its create callback takes a reference to each
// dependency that is loaded (as Get would) and records the ones that are not, or loads them with
// Get when the context asks for it (the synchronous path the benchmark compares against).

namespace qvPreloadTest
{
    struct NodeResource
    {
        std::string              m_Path;
        qvResourceTestQDF::PreloadNode* m_Message;
        std::vector<void*>       m_Dependencies;
        // Dependencies that were not loaded when the node was created.
        std::vector<std::string> m_Missing;
    };

    // The type context; preload callbacks run on the load-queue thread, so it has a lock.
    struct NodeType
    {
        // Load missing dependencies with Get instead of recording them.
        bool                       m_GetMissing = false;
        // Post-create answers RESULT_PENDING for ever.
        bool                       m_PostCreatePending = false;

        std::mutex                 m_Mutex;
        std::map<std::string, int> m_Preloads;
        // Preload calls made outside a preloader (a synchronous Get).
        int                        m_PreloadsWithoutHints = 0;
        std::map<std::string, int> m_Creates;
        std::vector<std::string>   m_CreateOrder;
        int                        m_PostCreates = 0;
        int                        m_Destroys = 0;
        // Threads the preload callbacks ran on, by name.
        std::map<std::string, int> m_PreloadThreads;
    };

    qvResource::Result RegisterNodeType(qvResource::HFactory factory, NodeType* type, const char* extension = "nodec");
}

#endif
