// Property containers: every value of a property table in one allocation, sized exactly from
// counts taken first, then filled entry by entry. Containers hold a handful of entries and are
// read by linear search, first match wins.
//
// Declarations come from compiled resources, which may arrive over HTTP or liveupdate: every
// index into a value pool is checked against the pool before anything is built, so a damaged
// file is a format error for that resource and never a read outside the message.

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <script/script_msg.h>

#include "gameobject/proto/properties_qdf.h"

#include "../gameobject_private.h"

namespace qvGameObject
{
    namespace
    {
        // Rounds up to the next multiple; alignment must be a power of two for the mask to work.
        // With 8, the value 13 becomes 20 & ~7 = 16, and 16 stays 16.
        size_t Align(size_t value, size_t alignment)
        {
            return (value + alignment - 1) & ~(alignment - 1);
        }

        // URLs kept as text and resolved URLs are separate counts, because they lie in different
        // pools, but each is one entry.
        uint32_t EntryCount(const PropertyContainerParameters& p)
        {
            return p.m_NumberCount + p.m_HashCount + p.m_URLStringCount + p.m_URLCount + p.m_Vector3Count +
                   p.m_Vector4Count + p.m_QuatCount + p.m_BoolCount;
        }

        // The number of floats a value of this type takes in the float pool. The result 0 means
        // that the type is not stored there, and PropertyContainerPushFloatType relies on it to
        // refuse such types.
        uint32_t FloatCount(uint32_t type)
        {
            switch (type)
            {
                case PROPERTY_TYPE_NUMBER:  return 1;
                case PROPERTY_TYPE_VECTOR3: return 3;
                case PROPERTY_TYPE_VECTOR4:
                case PROPERTY_TYPE_QUAT:    return 4;
                default:                    return 0;
            }
        }

        // Counts entry index of the container into the parameters.
        void CountEntry(PropertyContainerParameters* params, const PropertyContainer* container, uint32_t index)
        {
            switch (container->m_Types[index])
            {
                case PROPERTY_TYPE_NUMBER:  ++params->m_NumberCount; break;
                case PROPERTY_TYPE_HASH:    ++params->m_HashCount; break;
                case PROPERTY_TYPE_URL:     ++params->m_URLCount; break;
                case PROPERTY_TYPE_VECTOR3: ++params->m_Vector3Count; break;
                case PROPERTY_TYPE_VECTOR4: ++params->m_Vector4Count; break;
                case PROPERTY_TYPE_QUAT:    ++params->m_QuatCount; break;
                case PROPERTY_TYPE_BOOLEAN: ++params->m_BoolCount; break;
                case PROPERTY_CONTAINER_TYPE_URL_STRING:
                    ++params->m_URLStringCount;
                    // The text's size includes its terminator, just as
                    // PropertyContainerPushURLString copies it. Leaving out the 1 would make the
                    // byte pool too small.
                    params->m_URLStringSize +=
                        (uint32_t)strlen((const char*)container->m_Bytes + container->m_Offsets[index]) + 1;
                    break;
                default:
                    QV_ASSERT(false && "unknown property container type");
            }
        }

        // A linear search, so a merge compares each base entry with the overrides, once while
        // counting and once while copying. That suits the handful of entries a container holds.
        bool HasId(const PropertyContainer* container, qvHashId id)
        {
            for (uint32_t i = 0; i < container->m_Count; ++i)
                if (container->m_Ids[i] == id)
                    return true;
            return false;
        }

        // Records the next entry, with offset telling where its value will go. Callers pass the
        // pool's current fill position and advance it only afterwards. The offset counts elements
        // of the pool that belongs to the type, so it means nothing without the type.
        uint32_t BeginEntry(PropertyContainerBuilder* builder, qvHashId id, uint32_t type, uint32_t offset)
        {
            PropertyContainer* container = builder->m_PropertyContainer;
            QV_ASSERT(builder->m_EntryOffset < builder->m_PropertyContainer->m_Count);
            uint32_t entry = builder->m_EntryOffset++;
            container->m_Ids[entry] = id;
            container->m_Types[entry] = type;
            container->m_Offsets[entry] = offset;
            return entry;
        }
    }

    // Lays out the header and all arrays in one zeroed block, so a single free releases
    // everything. The counts fix each pool's size for good; nothing can grow later. Returns 0 when
    // the memory is not available.
    PropertyContainer* AllocatePropertyContainer(const PropertyContainerParameters& params)
    {
        uint32_t count = EntryCount(params);
        // Widened to size_t before multiplying, so that 3 or 4 times a large count is not cut to
        // 32 bits on a 64-bit platform.
        size_t float_count = (size_t)params.m_NumberCount + 3 * (size_t)params.m_Vector3Count +
                             4 * ((size_t)params.m_Vector4Count + params.m_QuatCount);
        // From here each offset is the end of the previous array, rounded up where 8-byte elements
        // follow 4-byte ones. With one number, one vector3 and one boolean there are 3 entries and
        // 4 floats. Counted from ids, offsets start at 24, types at 36, hashes and floats both at
        // 48, urls and bytes both at 64, and the block ends at 65.
        size_t ids = Align(sizeof(PropertyContainer), 8);
        size_t offsets = ids + sizeof(qvHashId) * count;
        size_t types = offsets + sizeof(uint32_t) * count;
        size_t hashes = Align(types + sizeof(uint32_t) * count, 8);
        size_t floats = hashes + sizeof(qvHashId) * params.m_HashCount;
        size_t urls = Align(floats + sizeof(float) * float_count, 8);
        size_t bytes = urls + sizeof(qvMessage::URL) * params.m_URLCount;
        // Booleans and URL texts need no alignment, so they share the last pool and cannot disturb
        // the arrays before it.
        size_t total = bytes + params.m_BoolCount + params.m_URLStringSize;

        uint8_t* block = (uint8_t*)malloc(total);
        if (block == 0)
            return 0;
        memset(block, 0, total);
        PropertyContainer* container = (PropertyContainer*)block;
        container->m_Count = count;
        container->m_Ids = (qvHashId*)(block + ids);
        container->m_Offsets = (uint32_t*)(block + offsets);
        container->m_Types = (uint32_t*)(block + types);
        container->m_HashValues = (qvHashId*)(block + hashes);
        container->m_FloatValues = (float*)(block + floats);
        container->m_URLValues = (qvMessage::URL*)(block + urls);
        container->m_Bytes = block + bytes;
        return container;
    }

    // The builder holds the container and one fill position per pool, all starting at 0. Exactly
    // the counted entries have to be pushed, and then FinishPropertyContainer gives out the
    // container and deletes the builder.
    PropertyContainerBuilder* CreatePropertyContainerBuilder(const PropertyContainerParameters& params)
    {
        PropertyContainer* container = AllocatePropertyContainer(params);
        if (container == 0)
            return 0;
        PropertyContainerBuilder* builder = new PropertyContainerBuilder;
        memset((void*)builder, 0, sizeof(*builder));
        builder->m_PropertyContainer = container;
        return builder;
    }

    // Numbers, vectors and quaternions share one float pool, packed without gaps. A number
    // followed by a vector3 gets offset 0, the vector3 gets offset 1, and the next value starts at
    // 4.
    void PropertyContainerPushFloatType(PropertyContainerBuilder* builder, qvHashId id, PropertyType type,
                                        const float* values)
    {
        uint32_t count = FloatCount(type);
        QV_ASSERT(count != 0 && "only numbers, vector3, vector4 and quat are float types");
        BeginEntry(builder, id, type, builder->m_FloatOffset);
        memcpy(&builder->m_PropertyContainer->m_FloatValues[builder->m_FloatOffset], values, sizeof(float) * count);
        builder->m_FloatOffset += count;
    }

    void PropertyContainerPushHash(PropertyContainerBuilder* builder, qvHashId id, qvHashId hash)
    {
        BeginEntry(builder, id, PROPERTY_TYPE_HASH, builder->m_HashOffset);
        // BeginEntry has stored the position before it is advanced here, so the entry points at
        // this very element.
        builder->m_PropertyContainer->m_HashValues[builder->m_HashOffset++] = hash;
    }

    void PropertyContainerPushURL(PropertyContainerBuilder* builder, qvHashId id, const qvMessage::URL& url)
    {
        BeginEntry(builder, id, PROPERTY_TYPE_URL, builder->m_URLOffset);
        builder->m_PropertyContainer->m_URLValues[builder->m_URLOffset++] = url;
    }

    // Keeps the text unresolved, because its meaning depends on who asks;
    // PropertyContainerGetProperty resolves it at lookup. The text is copied with its terminator,
    // so the caller's string need not outlive the call.
    void PropertyContainerPushURLString(PropertyContainerBuilder* builder, qvHashId id, const char* url)
    {
        BeginEntry(builder, id, PROPERTY_CONTAINER_TYPE_URL_STRING, builder->m_ByteOffset);
        size_t size = strlen(url) + 1;
        memcpy(builder->m_PropertyContainer->m_Bytes + builder->m_ByteOffset, url, size);
        builder->m_ByteOffset += (uint32_t)size;
    }

    // Takes one byte from the pool that also holds the URL texts. A boolean, the text "a" and
    // another boolean get the offsets 0, 1 and 3, as the text fills bytes 1 and 2.
    void PropertyContainerPushBool(PropertyContainerBuilder* builder, qvHashId id, bool value)
    {
        BeginEntry(builder, id, PROPERTY_TYPE_BOOLEAN, builder->m_ByteOffset);
        builder->m_PropertyContainer->m_Bytes[builder->m_ByteOffset++] = value ? 1 : 0;
    }

    // Pushes the value anew instead of copying the offset, since its place in the target pool
    // depends on what was pushed before it. URL text is copied as text and stays unresolved.
    void PropertyContainerCopyEntry(PropertyContainerBuilder* builder, const PropertyContainer* container,
                                    uint32_t index)
    {
        qvHashId id = container->m_Ids[index];
        uint32_t type = container->m_Types[index];
        uint32_t offset = container->m_Offsets[index];
        switch (type)
        {
            case PROPERTY_TYPE_HASH:
                PropertyContainerPushHash(builder, id, container->m_HashValues[offset]);
                break;
            case PROPERTY_TYPE_URL:
                PropertyContainerPushURL(builder, id, container->m_URLValues[offset]);
                break;
            case PROPERTY_TYPE_BOOLEAN:
                PropertyContainerPushBool(builder, id, container->m_Bytes[offset] != 0);
                break;
            case PROPERTY_CONTAINER_TYPE_URL_STRING:
                PropertyContainerPushURLString(builder, id, (const char*)container->m_Bytes + offset);
                break;
            // What remains are the float types. An unknown type also ends here and is caught by
            // the assertion in PropertyContainerPushFloatType.
            default:
                PropertyContainerPushFloatType(builder, id, (PropertyType)type, &container->m_FloatValues[offset]);
                break;
        }
    }

    // Ends the filling and passes ownership of the container to the caller. The builder must not
    // be used afterwards.
    PropertyContainer* FinishPropertyContainer(PropertyContainerBuilder* builder)
    {
        PropertyContainer* container = builder->m_PropertyContainer;
        // Catches a counting pass and a filling pass that disagree. Entries never pushed would
        // otherwise stay zeroed and look like real ones with id 0.
        QV_ASSERT(builder->m_EntryOffset == container->m_Count);
        delete builder;
        return container;
    }

    // From compiled declarations -----------------------------------------------------------------

    namespace
    {
        typedef qvPropertiesQDF::PropertyDeclarationEntry Entry;

        // A view of one entry list; it does not own the entries and is valid only as long as the
        // declarations are.
        struct EntryList
        {
            const Entry* m_Data;
            uint32_t     m_Count;
        };

        // Whether every entry's value (width values from its index) lies inside a pool of size.
        bool CheckPool(const EntryList& entries, uint32_t width, uint32_t size, const char* pool)
        {
            for (uint32_t i = 0; i < entries.m_Count; ++i)
            {
                // The comparison subtracts from size because index + width could wrap around in 32
                // bits: 0xFFFFFFFF + 3 gives 2. Testing size < width first keeps the subtraction
                // from wrapping in turn. With 6 floats a vector3 at index 3 passes, using 3 to 5,
                // and one at index 4 is refused.
                const Entry& entry = entries.m_Data[i];
                if (size < width || entry.m_Index > size - width)
                {
                    // The last index is computed in 64 bits, so the message stays right even for
                    // an index near the 32-bit limit.
                    qvLogError("The property '%s' refers to %s values %u to %llu, but the declarations hold %u.",
                               entry.m_Key ? entry.m_Key : "", pool, entry.m_Index,
                               (unsigned long long)entry.m_Index + width - 1, size);
                    return false;
                }
            }
            return true;
        }

        // The declaration lists need not share one type, only the members m_Data and m_Count, so a
        // template turns any of them into the view that CheckPool takes.
        template <typename LIST>
        EntryList List(const LIST& list)
        {
            EntryList result = {list.m_Data, list.m_Count};
            return result;
        }
    }

    // Checks all indices, then counts, then pushes; the later steps index the pools without
    // further tests. Everything is copied, so the declarations may be released afterwards. Returns
    // 0 for a bad index or when memory runs out, and otherwise the caller owns the result.
    PropertyContainer* CreatePropertyContainerFromQDF(const qvPropertiesQDF::PropertyDeclarations* declarations)
    {
        const qvPropertiesQDF::PropertyDeclarations& d = *declarations;
        // Booleans have no pool of their own in the declarations: like numbers, they refer to a
        // single float, so they are checked against this count as well.
        uint32_t float_count = d.m_FloatValues.m_Count;
        if (!CheckPool(List(d.m_NumberEntries), 1, float_count, "float") ||
            !CheckPool(List(d.m_Vector3Entries), 3, float_count, "float") ||
            !CheckPool(List(d.m_Vector4Entries), 4, float_count, "float") ||
            !CheckPool(List(d.m_QuatEntries), 4, float_count, "float") ||
            !CheckPool(List(d.m_BoolEntries), 1, float_count, "float") ||
            !CheckPool(List(d.m_HashEntries), 1, d.m_HashValues.m_Count, "hash") ||
            !CheckPool(List(d.m_UrlEntries), 1, d.m_StringValues.m_Count, "string"))
            return 0;

        PropertyContainerParameters params;
        params.m_NumberCount = d.m_NumberEntries.m_Count;
        params.m_HashCount = d.m_HashEntries.m_Count;
        params.m_URLStringCount = d.m_UrlEntries.m_Count;
        for (uint32_t i = 0; i < d.m_UrlEntries.m_Count; ++i)
        {
            // A missing text counts as an empty one and takes one byte for the terminator. The
            // push further down makes the same substitution, which keeps the counted size and the
            // copied size equal.
            const char* text = d.m_StringValues.m_Data[d.m_UrlEntries.m_Data[i].m_Index];
            params.m_URLStringSize += (uint32_t)strlen(text ? text : "") + 1;
        }
        params.m_Vector3Count = d.m_Vector3Entries.m_Count;
        params.m_Vector4Count = d.m_Vector4Entries.m_Count;
        params.m_QuatCount = d.m_QuatEntries.m_Count;
        params.m_BoolCount = d.m_BoolEntries.m_Count;

        PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
        if (builder == 0)
            return 0;
        const float* floats = d.m_FloatValues.m_Data;
        // The lists are pushed one type after another, and this order is also the search order.
        // Should an id occur in two lists, the one pushed first is found: a number hides a hash
        // with the same id.
        for (uint32_t i = 0; i < d.m_NumberEntries.m_Count; ++i)
            PropertyContainerPushFloatType(builder, d.m_NumberEntries.m_Data[i].m_Id, PROPERTY_TYPE_NUMBER,
                                           &floats[d.m_NumberEntries.m_Data[i].m_Index]);
        for (uint32_t i = 0; i < d.m_Vector3Entries.m_Count; ++i)
            PropertyContainerPushFloatType(builder, d.m_Vector3Entries.m_Data[i].m_Id, PROPERTY_TYPE_VECTOR3,
                                           &floats[d.m_Vector3Entries.m_Data[i].m_Index]);
        for (uint32_t i = 0; i < d.m_Vector4Entries.m_Count; ++i)
            PropertyContainerPushFloatType(builder, d.m_Vector4Entries.m_Data[i].m_Id, PROPERTY_TYPE_VECTOR4,
                                           &floats[d.m_Vector4Entries.m_Data[i].m_Index]);
        for (uint32_t i = 0; i < d.m_QuatEntries.m_Count; ++i)
            PropertyContainerPushFloatType(builder, d.m_QuatEntries.m_Data[i].m_Id, PROPERTY_TYPE_QUAT,
                                           &floats[d.m_QuatEntries.m_Data[i].m_Index]);
        // A NaN is not 0, so it reads as true.
        for (uint32_t i = 0; i < d.m_BoolEntries.m_Count; ++i)
            PropertyContainerPushBool(builder, d.m_BoolEntries.m_Data[i].m_Id,
                                      !(floats[d.m_BoolEntries.m_Data[i].m_Index] == 0.0f));
        for (uint32_t i = 0; i < d.m_HashEntries.m_Count; ++i)
            PropertyContainerPushHash(builder, d.m_HashEntries.m_Data[i].m_Id,
                                      d.m_HashValues.m_Data[d.m_HashEntries.m_Data[i].m_Index]);
        for (uint32_t i = 0; i < d.m_UrlEntries.m_Count; ++i)
        {
            const char* text = d.m_StringValues.m_Data[d.m_UrlEntries.m_Data[i].m_Index];
            PropertyContainerPushURLString(builder, d.m_UrlEntries.m_Data[i].m_Id, text ? text : "");
        }
        return FinishPropertyContainer(builder);
    }

    // Builds a new container with all the overrides, followed by the base entries whose ids they
    // do not replace. A base with a and b and overrides with b and c give b, c, a, with b taken
    // from the overrides. An override may have another type than the entry it replaces. Both
    // inputs stay unchanged and remain the caller's.
    PropertyContainer* MergePropertyContainers(const PropertyContainer* base, const PropertyContainer* overrides)
    {
        PropertyContainerParameters params;
        for (uint32_t i = 0; i < overrides->m_Count; ++i)
            CountEntry(&params, overrides, i);
        // The same filter is applied when copying below. If the two differed, the container would
        // be sized for the wrong entries.
        for (uint32_t i = 0; i < base->m_Count; ++i)
            if (!HasId(overrides, base->m_Ids[i]))
                CountEntry(&params, base, i);

        PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
        if (builder == 0)
            return 0;
        for (uint32_t i = 0; i < overrides->m_Count; ++i)
            PropertyContainerCopyEntry(builder, overrides, i);
        for (uint32_t i = 0; i < base->m_Count; ++i)
            if (!HasId(overrides, base->m_Ids[i]))
                PropertyContainerCopyEntry(builder, base, i);
        return FinishPropertyContainer(builder);
    }

    // Wraps a container as a layer for SetPropertySet. The free callback goes with it, so
    // DeleteProperties destroys the container and the caller must not do so as well.
    PropertySet ContainerPropertySet(PropertyContainer* container)
    {
        PropertySet set;
        set.m_GetPropertyCallback = PropertyContainerGetProperty;
        set.m_FreeUserDataCallback = DestroyPropertyContainer;
        set.m_UserData = (uintptr_t)container;
        return set;
    }

    // One call is enough, since all arrays lie inside the block that starts with the container
    // itself. A null pointer is accepted, as free ignores it.
    void DestroyPropertyContainer(PropertyContainer* container)
    {
        free(container);
    }

    // The form used as the free callback of a property set, where the container travels as an
    // integer.
    void DestroyPropertyContainer(uintptr_t container)
    {
        free((void*)container);
    }

    // Lookup ------------------------------------------------------------------------------------

    PropertyResult PropertyContainerGetProperty(const HProperties properties, uintptr_t user_data, qvHashId id,
                                                PropertyVar& out_var)
    {
        // The container is the user data that ContainerPropertySet stored. A layer with no
        // container is treated as empty, which lets the search go on to the next layer.
        const PropertyContainer* container = (const PropertyContainer*)user_data;
        if (container == 0)
            return PROPERTY_RESULT_NOT_FOUND;
        for (uint32_t i = 0; i < container->m_Count; ++i)
        {
            if (container->m_Ids[i] != id)
                continue;
            uint32_t offset = container->m_Offsets[i];
            uint32_t type = container->m_Types[i];
            // Clears what the caller's variable held before. The vector cases below set only the
            // type and the floats they have, so a vector3 would otherwise keep an old fourth
            // value.
            out_var = PropertyVar();
            switch (type)
            {
                case PROPERTY_TYPE_NUMBER:
                    out_var = PropertyVar((double)container->m_FloatValues[offset]);
                    break;
                case PROPERTY_TYPE_HASH:
                    out_var = PropertyVar(container->m_HashValues[offset]);
                    break;
                case PROPERTY_TYPE_URL:
                    out_var = PropertyVar(container->m_URLValues[offset]);
                    break;
                case PROPERTY_TYPE_VECTOR3:
                case PROPERTY_TYPE_VECTOR4:
                case PROPERTY_TYPE_QUAT:
                    out_var.m_Type = (PropertyType)type;
                    memcpy(out_var.m_V4, &container->m_FloatValues[offset], sizeof(float) * FloatCount(type));
                    break;
                case PROPERTY_TYPE_BOOLEAN:
                    out_var = PropertyVar(container->m_Bytes[offset] != 0);
                    break;
                case PROPERTY_CONTAINER_TYPE_URL_STRING:
                {
                    // Resolved on each lookup and never stored, because the same container can
                    // serve several owners, and a relative address means something else for each.
                    // A text that cannot be resolved gives a format error rather than "not found",
                    // which also stops the search through the layers.
                    qvMessage::URL url;
                    if (!ResolvePropertyURLString(properties, (const char*)container->m_Bytes + offset, &url))
                        return PROPERTY_RESULT_INVALID_FORMAT;
                    out_var = PropertyVar(url);
                    break;
                }
                default:
                    QV_ASSERT(false && "unknown property container type");
            }
            return PROPERTY_RESULT_OK;
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }

    // Resolves the text relative to the owner's own URL, which the callback supplies. Without
    // properties, a callback or a Lua state there is no base to resolve against, and the result is
    // false with out_url untouched.
    bool ResolvePropertyURLString(const HProperties properties, const char* text, qvMessage::URL* out_url)
    {
        if (properties == 0 || properties->m_GetURLCallback == 0 || properties->m_LuaState == 0)
            return false;
        qvMessage::URL base;
        // The base is put into a defined state before the callback, so a field that the callback
        // leaves alone does not hold leftover memory.
        qvMessage::ResetURL(&base);
        properties->m_GetURLCallback(properties->m_UserData, &base);
        qvMessage::ResetURL(out_url);
        return qvScript::ResolveURLString(properties->m_LuaState, text, out_url, &base) == qvMessage::RESULT_OK;
    }

    // Layered lookup ----------------------------------------------------------------------------

    HProperties NewProperties(const NewPropertiesParams& params)
    {
        // All layers start out as empty sets. GetPropertyFromSets and DeleteProperties go over
        // every layer and tell the unused ones by their missing callbacks.
        Properties* properties = new Properties;
        for (uint32_t i = 0; i < MAX_PROPERTY_LAYER_COUNT; ++i)
            properties->m_Set[i] = PropertySet();
        properties->m_UserData = params.m_UserData;
        properties->m_GetURLCallback = params.m_GetURLCallback;
        properties->m_LuaState = params.m_LuaState;
        return properties;
    }

    // The lower the layer, the higher its precedence, as lookups start at 0. The set is simply
    // overwritten, and the user data of a set that was there before is not freed here.
    void SetPropertySet(HProperties properties, uint32_t layer, const PropertySet& set)
    {
        QV_ASSERT(layer < MAX_PROPERTY_LAYER_COUNT);
        properties->m_Set[layer] = set;
    }

    // Asks the layers in order and takes the first answer other than "not found". If layer 0 lacks
    // the id and layer 1 has it, layer 2 is not asked. Errors count as answers, so a malformed
    // value in a high layer is reported and not covered up by a value further down.
    PropertyResult GetPropertyFromSets(const HProperties properties, qvHashId id, PropertyVar& out_var)
    {
        for (uint32_t i = 0; i < MAX_PROPERTY_LAYER_COUNT; ++i)
        {
            const PropertySet& set = properties->m_Set[i];
            if (set.m_GetPropertyCallback == 0)
                continue;
            PropertyResult result = set.m_GetPropertyCallback(properties, set.m_UserData, id, out_var);
            if (result != PROPERTY_RESULT_NOT_FOUND)
                return result;
        }
        // Reached only when no layer knows the id; a miss in a single layer is normal and is not
        // logged.
        qvLogError("The property with id '%s' could not be found.", qvHashReverseSafe64(id));
        return PROPERTY_RESULT_NOT_FOUND;
    }

    // Releases the user data of each layer that has a free callback, then the record itself. The
    // same container must therefore not be placed in two layers with its callback, or it would be
    // freed twice.
    void DeleteProperties(HProperties properties)
    {
        if (properties == 0)
            return;
        for (uint32_t i = 0; i < MAX_PROPERTY_LAYER_COUNT; ++i)
        {
            const PropertySet& set = properties->m_Set[i];
            if (set.m_FreeUserDataCallback)
                set.m_FreeUserDataCallback(set.m_UserData);
        }
        delete properties;
    }
}
