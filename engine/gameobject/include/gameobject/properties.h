#ifndef GAMEOBJECT_PROPERTIES_H
#define GAMEOBJECT_PROPERTIES_H

#include <stdint.h>
#include <string.h>

#include <qvlib/message.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/hash.h>

// The typed values that instances, components, scripts and animations exchange as properties.
// Every component type's GetProperty and SetProperty callbacks speak these records.
namespace qvGameObject
{
    // Shared with the qdf enum property_type and with the Lua side; GetPropertyTypeName gives the
    // Lua type names.
    enum PropertyType
    {
        PROPERTY_TYPE_NUMBER  = 0,
        PROPERTY_TYPE_HASH    = 1,
        PROPERTY_TYPE_URL     = 2,
        PROPERTY_TYPE_VECTOR3 = 3,
        PROPERTY_TYPE_VECTOR4 = 4,
        PROPERTY_TYPE_QUAT    = 5,
        PROPERTY_TYPE_BOOLEAN = 6,
        PROPERTY_TYPE_COUNT   = 7,
    };

    // The answer of every property operation.
    enum PropertyResult
    {
        PROPERTY_RESULT_OK                    = 0,
        // No property with that id.
        PROPERTY_RESULT_NOT_FOUND             = -1,
        // A URL stored as text could not be resolved.
        PROPERTY_RESULT_INVALID_FORMAT        = -2,
        // The value's type cannot be used here.
        PROPERTY_RESULT_UNSUPPORTED_TYPE      = -3,
        // The value's type differs from the property's.
        PROPERTY_RESULT_TYPE_MISMATCH         = -4,
        // The instance has no component with that id.
        PROPERTY_RESULT_COMP_NOT_FOUND        = -5,
        // No instance given.
        PROPERTY_RESULT_INVALID_INSTANCE      = -6,
        // The animation world could not store the animation; the gui component's font and
        // texture properties answer it too.
        PROPERTY_RESULT_BUFFER_OVERFLOW       = -7,
        // A component refuses the value.
        PROPERTY_RESULT_UNSUPPORTED_VALUE     = -8,
        // The property cannot be written or animated.
        PROPERTY_RESULT_UNSUPPORTED_OPERATION = -9,
        // The resource named by a keyed property is not loaded.
        PROPERTY_RESULT_RESOURCE_NOT_FOUND    = -10,
        // Element index out of range, or an index given for a keyed property.
        PROPERTY_RESULT_INVALID_INDEX         = -11,
        // Unknown key, or a key given for an indexed property.
        PROPERTY_RESULT_INVALID_KEY           = -12,
    };

    // A tagged value: the type, then (at the next 8-byte boundary) one value of that type. A
    // number is always held as a double here, even where a container stores it as a float. The
    // default value is all zero: the number 0.
    struct PropertyVar
    {
        PropertyType m_Type;
        union
        {
            double         m_Number;
            qvHashId       m_Hash;
            qvMessage::URL m_URL;
            // x, y, z for a vector3; x, y, z, w for a vector4 or a quaternion.
            float          m_V4[4];
            bool           m_Bool;
        };

        PropertyVar() { memset((void*)this, 0, sizeof(*this)); }
        explicit PropertyVar(double number) : PropertyVar() { m_Type = PROPERTY_TYPE_NUMBER; m_Number = number; }
        explicit PropertyVar(float number) : PropertyVar() { m_Type = PROPERTY_TYPE_NUMBER; m_Number = number; }
        explicit PropertyVar(qvHashId hash) : PropertyVar() { m_Type = PROPERTY_TYPE_HASH; m_Hash = hash; }
        explicit PropertyVar(const qvMessage::URL& url) : PropertyVar() { m_Type = PROPERTY_TYPE_URL; m_URL = url; }
        explicit PropertyVar(const qvVMath::Vector3& v) : PropertyVar()
        {
            m_Type = PROPERTY_TYPE_VECTOR3;
            m_V4[0] = v.x;
            m_V4[1] = v.y;
            m_V4[2] = v.z;
        }
        explicit PropertyVar(const qvVMath::Vector4& v) : PropertyVar()
        {
            m_Type = PROPERTY_TYPE_VECTOR4;
            m_V4[0] = v.x;
            m_V4[1] = v.y;
            m_V4[2] = v.z;
            m_V4[3] = v.w;
        }
        explicit PropertyVar(const qvVMath::Quat& q) : PropertyVar()
        {
            m_Type = PROPERTY_TYPE_QUAT;
            m_V4[0] = q.x;
            m_V4[1] = q.y;
            m_V4[2] = q.z;
            m_V4[3] = q.w;
        }
        explicit PropertyVar(bool value) : PropertyVar() { m_Type = PROPERTY_TYPE_BOOLEAN; m_Bool = value; }
    };

    // Which element of a property: a 0-based index (low half of the word) or, with m_HasKey, a
    // key. The default (all zero) means element 0, no key.
    struct PropertyOptions
    {
        union
        {
            uint32_t m_Index;
            qvHashId m_Key;
        };
        uint8_t m_HasKey : 1;

        PropertyOptions() : m_Key(0), m_HasKey(0) {}
    };

    // The answer of GetProperty. Created all zero.
    struct PropertyDesc
    {
        // The ids of the single floats of a vector property (for "position": "position.x",
        // "position.y", "position.z"); 0 for the others.
        qvHashId    m_ElementIds[4];
        PropertyVar m_Variant;
        // The live float storage of the property (its first component for a vector), which
        // property animation writes; null when the value can only be reached through SetProperty.
        float*      m_ValuePtr;
        // The property must not be animated.
        bool        m_ReadOnly;
        // The property is addressed by key; clear for plain and indexed properties.
        uint8_t     m_IsHashtable : 1;

        PropertyDesc() : m_ValuePtr(0), m_ReadOnly(false), m_IsHashtable(0)
        {
            memset(m_ElementIds, 0, sizeof(m_ElementIds));
        }
    };

    // The layered lookup of a script instance's properties (instance overrides, prototype
    // overrides, declared defaults).
    typedef struct Properties* HProperties;

    typedef PropertyResult (*GetPropertyCallback)(const HProperties properties, uintptr_t user_data, qvHashId id,
                                                  PropertyVar& out_var);
    typedef void (*FreeUserDataCallback)(uintptr_t user_data);

    // One layer of property values. An empty set has a null get callback.
    struct PropertySet
    {
        GetPropertyCallback  m_GetPropertyCallback;
        // Frees m_UserData when the owner of the set lets it go; may be null.
        FreeUserDataCallback m_FreeUserDataCallback;
        uintptr_t            m_UserData;

        PropertySet() : m_GetPropertyCallback(0), m_FreeUserDataCallback(0), m_UserData(0) {}
    };

    // The Lua type name of a property type ("number", "hash", "msg.url", "vmath.vector3",
    // "vmath.vector4", "vmath.quat", "boolean"); "unknown" for any other value.
    const char* GetPropertyTypeName(PropertyType type);
}

#endif
