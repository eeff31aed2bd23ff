#ifndef GAMEOBJECT_GAMEOBJECT_TYPES_H
#define GAMEOBJECT_GAMEOBJECT_TYPES_H

#include <stdint.h>

#include <qvsdk/qvlib/hash.h>

// The handles, results and limits every game-object header shares.
namespace qvGameObject
{
    // The one table of component types (script, sprite, collision object ...).
    typedef struct Register* HRegister;
    // A game-object instance. Plain pointer: it stays valid until the instance is deleted in a
    // post-update pass (or re-created in place by a hot reload of its prototype).
    typedef struct Instance* HInstance;
    // A game-object prototype (a loaded "goc" resource): the list of its components.
    typedef struct Prototype* HPrototype;

    struct Collection;
    // A collection is reached through a heap cell that points at its record, so that a hot
    // reload can rebuild the collection in place by pointing the cell at the new record; every
    // holder of the handle sees the new one. The cell holds null once the collection has been
    // unregistered.
    struct CollectionHandle
    {
        Collection* m_Collection;
    };
    typedef CollectionHandle* HCollection;

    enum Result
    {
        RESULT_OK                          = 0,
        RESULT_OUT_OF_RESOURCES            = -1,
        RESULT_ALREADY_REGISTERED          = -2,
        RESULT_IDENTIFIER_IN_USE           = -3,
        RESULT_IDENTIFIER_ALREADY_SET      = -4,
        RESULT_COMPONENT_NOT_FOUND         = -5,
        RESULT_MAXIMUM_HIERARCHICAL_DEPTH  = -6,
        RESULT_INVALID_OPERATION           = -7,
        RESULT_RESOURCE_TYPE_NOT_FOUND     = -8,
        RESULT_UNKNOWN_ERROR               = -1000,
    };

    // Instance indices are 15 bits wide; this value means "no instance".
    static const uint16_t INVALID_INSTANCE_INDEX = 0x7FFF;
    // Depths 0 (roots) to 127.
    static const uint32_t MAX_HIERARCHICAL_DEPTH = 128;
    // Instance indices 0 to 32766 fit below INVALID_INSTANCE_INDEX.
    static const uint32_t MAX_INSTANCES_PER_COLLECTION = 32767;
    // Largest value SetDefaultCollectionCapacity accepts.
    static const uint32_t MAX_DEFAULT_COLLECTION_CAPACITY = 32765;
    static const uint32_t MAX_COMPONENT_TYPES = 255;
    // Returned by AcquireInstanceIndex when the reserved-index pool is exhausted, and held by an
    // instance that owns no reserved index.
    static const uint32_t INVALID_INSTANCE_POOL_INDEX = 0xFFFFFFFF;
    // Returned by GetComponentTypeIndex for a name no type has.
    static const uint32_t INVALID_COMPONENT_TYPE_INDEX = 0xFFFFFFFF;

    // What the engine hands every Update: the frame's time step. Component types read m_DT and
    // pass the record on unchanged.
    struct UpdateContext
    {
        // Seconds since the previous frame.
        float m_DT;
    };
}

#endif
