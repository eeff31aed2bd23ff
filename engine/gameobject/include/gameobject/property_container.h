#ifndef GAMEOBJECT_PROPERTY_CONTAINER_H
#define GAMEOBJECT_PROPERTY_CONTAINER_H

#include <stdint.h>
#include <string.h>

#include <qvlib/message.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <resource/resource.h>

#include <gameobject/properties.h>

struct lua_State;

namespace qvScript
{
    typedef struct Context* HContext;
}

namespace qvPropertiesQDF
{
    struct PropertyDeclarations;
}

// Property values on their way from data to components: compact one-block containers of values
// keyed by id (built from compiled declarations, from a Lua table, or by merging two), the
// layered lookup a script instance reads its properties through, the conversion between Lua
// values and PropertyVar, and the property resources (resources that property values name and
// that must stay loaded while the data naming them lives).
namespace qvGameObject
{
    // Containers --------------------------------------------------------------------------------

    // Stored type of a URL kept as text and resolved when read.
    static const uint32_t PROPERTY_CONTAINER_TYPE_URL_STRING = 7;

    // One allocation, 8-byte aligned: this header, then the arrays it points at. Immutable once
    // finished; one owner, which frees it with DestroyPropertyContainer.
    struct PropertyContainer
    {
        uint32_t        m_Count;
        qvHashId*       m_Ids;
        // Per entry, where its value lies: a float index (numbers, vectors), a hash index, a URL
        // index, or a byte offset into m_Bytes (booleans, URL texts).
        uint32_t*       m_Offsets;
        // Per entry, a PropertyType 0..6 or PROPERTY_CONTAINER_TYPE_URL_STRING.
        uint32_t*       m_Types;
        qvHashId*       m_HashValues;
        // A number is stored as a 32-bit float.
        float*          m_FloatValues;
        qvMessage::URL* m_URLValues;
        uint8_t*        m_Bytes;
    };

    // The sizes of a container: how many values of each kind it holds.
    struct PropertyContainerParameters
    {
        uint32_t m_NumberCount;
        uint32_t m_HashCount;
        uint32_t m_URLStringCount;
        // Bytes of all URL texts, terminators included.
        uint32_t m_URLStringSize;
        uint32_t m_URLCount;
        uint32_t m_Vector3Count;
        uint32_t m_Vector4Count;
        uint32_t m_QuatCount;
        uint32_t m_BoolCount;

        PropertyContainerParameters() { memset((void*)this, 0, sizeof(*this)); }
    };

    // Fills a container sized by its parameters, entry by entry; pushing more entries than the
    // parameters counted is an assertion (callers count first).
    struct PropertyContainerBuilder
    {
        PropertyContainer* m_PropertyContainer;
        uint32_t           m_EntryOffset;
        uint32_t           m_FloatOffset;
        uint32_t           m_HashOffset;
        uint32_t           m_ByteOffset;
        uint32_t           m_URLOffset;
    };

    // The empty block of the parameters' size, or null when it cannot be allocated.
    PropertyContainer* AllocatePropertyContainer(const PropertyContainerParameters& params);
    PropertyContainerBuilder* CreatePropertyContainerBuilder(const PropertyContainerParameters& params);
    // type is PROPERTY_TYPE_NUMBER (1 float), VECTOR3 (3), VECTOR4 or QUAT (4).
    void PropertyContainerPushFloatType(PropertyContainerBuilder* builder, qvHashId id, PropertyType type,
                                        const float* values);
    void PropertyContainerPushHash(PropertyContainerBuilder* builder, qvHashId id, qvHashId hash);
    void PropertyContainerPushURL(PropertyContainerBuilder* builder, qvHashId id, const qvMessage::URL& url);
    void PropertyContainerPushURLString(PropertyContainerBuilder* builder, qvHashId id, const char* url);
    void PropertyContainerPushBool(PropertyContainerBuilder* builder, qvHashId id, bool value);
    // Appends entry index of another container, value included.
    void PropertyContainerCopyEntry(PropertyContainerBuilder* builder, const PropertyContainer* container,
                                    uint32_t index);
    // The container; frees the builder.
    PropertyContainer* FinishPropertyContainer(PropertyContainerBuilder* builder);

    // From compiled declarations. Null (with an error naming the property) when an entry's index
    // lies outside the pool of its type: compiled data may come from anywhere.
    PropertyContainer* CreatePropertyContainerFromQDF(const qvPropertiesQDF::PropertyDeclarations* declarations);
    // From a serialised Lua table (the properties a script passes when spawning); an empty
    // buffer gives an empty container. Null after a logged error: a damaged buffer, or a value
    // that cannot be a property.
    PropertyContainer* CreatePropertyContainerFromLua(qvScript::HContext context, const uint8_t* buffer,
                                                      uint32_t buffer_size);
    // The overrides, then the base's entries whose id the overrides lack. Neither input changes.
    PropertyContainer* MergePropertyContainers(const PropertyContainer* base, const PropertyContainer* overrides);
    // Null is accepted.
    void DestroyPropertyContainer(PropertyContainer* container);
    // The free callback of a PropertySet whose user data is a container.
    void DestroyPropertyContainer(uintptr_t container);

    // Layered lookup ---------------------------------------------------------------------------

    // The base URL of URL texts (normally the reading script instance's URL).
    typedef void (*GetURLCallback)(uintptr_t user_data, qvMessage::URL* out_url);

    struct NewPropertiesParams
    {
        uintptr_t      m_UserData;
        GetURLCallback m_GetURLCallback;
        // The Lua state whose current instance resolves relative paths of URL texts; without one
        // URL texts cannot be read (PROPERTY_RESULT_INVALID_FORMAT).
        lua_State*     m_LuaState;

        NewPropertiesParams() : m_UserData(0), m_GetURLCallback(0), m_LuaState(0) {}
    };

    // Layer use: 0 overrides given to one instance (collection data or spawn), 1 overrides of the
    // prototype's component, 2 the script's declared defaults. The record owns the layers' user
    // data: deleting it calls each layer's free callback.
    static const uint32_t MAX_PROPERTY_LAYER_COUNT = 3;

    struct Properties
    {
        PropertySet    m_Set[MAX_PROPERTY_LAYER_COUNT];
        uintptr_t      m_UserData;
        GetURLCallback m_GetURLCallback;
        lua_State*     m_LuaState;
    };

    HProperties NewProperties(const NewPropertiesParams& params);
    // Stores (overwrites) a layer, 0 to 2.
    void SetPropertySet(HProperties properties, uint32_t layer, const PropertySet& set);
    // The first layer's answer other than NOT_FOUND; when every layer misses, an error is logged
    // once and NOT_FOUND answered.
    PropertyResult GetPropertyFromSets(const HProperties properties, qvHashId id, PropertyVar& out_var);
    // Null is accepted.
    void DeleteProperties(HProperties properties);

    // The get callback of a PropertySet whose user data is a container.
    PropertyResult PropertyContainerGetProperty(const HProperties properties, uintptr_t container, qvHashId id,
                                                PropertyVar& out_var);
    // A URL text against the properties' base URL.
    bool ResolvePropertyURLString(const HProperties properties, const char* text, qvMessage::URL* out_url);

    // Lua values ---------------------------------------------------------------------------------

    // The property type of the value at index, or PROPERTY_TYPE_COUNT (logged) when it cannot be a
    // property; for a vector3, vector4 or quat *out_value points at its floats.
    PropertyType GetLuaPropertyType(lua_State* L, int index, void** out_value);
    // PROPERTY_RESULT_OK, or PROPERTY_RESULT_UNSUPPORTED_TYPE.
    PropertyResult LuaToVar(lua_State* L, int index, PropertyVar& out_var);
    void LuaPushVar(lua_State* L, const PropertyVar& var);

    // Property resources ---------------------------------------------------------------------------

    // Gets every path in order into out_resources, which must be empty. On the first failure
    // everything got so far is released again and the failure answered (logged).
    qvResource::Result LoadPropertyResources(qvResource::HFactory factory, const char* const* paths, uint32_t count,
                                             qvArray<void*>& out_resources);
    void UnloadPropertyResources(qvResource::HFactory factory, qvArray<void*>& resources);
}

#endif
