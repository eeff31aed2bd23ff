#ifndef GAMESYS_SCRIPT_FACTORY_H
#define GAMESYS_SCRIPT_FACTORY_H

// What the factory and collectionfactory modules share: the calling game object's transform as
// the defaults of a spawn, the bounded serialisation of property tables, and the load, unload and
// status functions, which differ only in their component operations and texts.

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <qvlib/vmath.h>

#include "components/comp_factory.h"

struct lua_State;

namespace qvGameSystem
{
    // Where and how large a spawn is: arguments 2 (vector3 position), 3 (quat rotation) and 5
    // (vector3, or a number for all three axes) when present and not nil, else the caller's world
    // transform. A given value must be finite: it is where the new objects' physics bodies start.
    struct SpawnTransform
    {
        qvVMath::Point3  m_Position;
        qvVMath::Quat    m_Rotation;
        qvVMath::Vector3 m_Scale;
    };
    void CheckSpawnTransform(lua_State* L, qvGameObject::HInstance caller, SpawnTransform* out_transform);

    // The create record of factory.create's message road, written at the start of buffer (the
    // properties follow it): scale3 is the spawn's scale, and so is the scalar, so that a zero
    // scale spawns as it does on the direct road rather than falling back to 1.
    void FillCreateRecord(uint8_t* buffer, const SpawnTransform& transform, qvHashId id, uint32_t index);

    // Serialises the table at index into buffer and returns its size. A table that does not fit
    // raises too_many_text; one the serialiser refuses for another reason raises its error.
    uint32_t CheckPropertyTable(lua_State* L, int index, uint8_t* buffer, uint32_t buffer_size,
                                const char* too_many_text);

    // One factory type as its module's load functions see it.
    struct FactoryModuleType
    {
        // The component extension ("factoryc").
        const char*   m_Extension;
        FactoryStatus (*m_GetStatus)(FactoryComponent* component);
        bool          (*m_Load)(qvGameObject::HCollection collection, FactoryComponent* component);
        bool          (*m_Unload)(qvGameObject::HCollection collection, FactoryComponent* component);
        // Logged when a load is asked for while one is pending.
        const char*   m_AlreadyLoadingText;
        // The Lua errors of a refused load and unload.
        const char*   m_LoadErrorText;
        const char*   m_UnloadErrorText;
    };

    // The component argument 1 names in the calling game object's collection; its url when asked.
    FactoryComponent* CheckFactoryComponent(lua_State* L, const char* extension, qvGameObject::HInstance* out_caller,
                                            qvMessage::URL* out_url);
    // load(url, complete_function), unload(url) and get_status(url) of the type.
    int FactoryModuleLoad(lua_State* L, const FactoryModuleType& type);
    int FactoryModuleUnload(lua_State* L, const FactoryModuleType& type);
    int FactoryModuleGetStatus(lua_State* L, const FactoryModuleType& type);
    // Sets the three STATUS_ constants in the module table on top of the stack.
    void SetFactoryStatusConstants(lua_State* L);
}

#endif
