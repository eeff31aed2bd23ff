/*
 * Converts Lua tables to binary records and records back to Lua values, driven both ways by a
 * descriptor that gives each field's name, type, label and offset. Writing runs from CheckQDF into
 * FillRecord, which picks the given value, the default or zero for each field; FillRecord and
 * WriteValue call each other for sub-messages and share one RecordWriter, whose cursor only moves
 * forward. Reading starts in PushQDF, which prefers a decoder registered for the descriptor and
 * otherwise lets PushRecord and PushValue recurse in the same way. Failures leave through Lua
 * errors, so a failed write can leave the buffer partly filled.
 */
#include <script/script_qdf.h>

#include <math.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>

#include <script/script.h>
#include <script/script_table.h>
#include <script/script_vmath.h>

extern "C"
{
#include <lauxlib.h>
}

// Lua tables to qdf records and back. The writer fills the caller's buffer: the record first,
// then a bump-allocated data area for string texts and element arrays. Every reference it stores
// is a distance from the start of the outermost record, at every depth, so the receiver resolves
// the whole payload against one base.

namespace qvScript
{
    using qvQDF::Descriptor;
    using qvQDF::FieldDescriptor;

    // Sub-messages the script side holds as vector values, recognised by descriptor name.
    enum VectorMessage
    {
        // An ordinary message, converted field by field to or from a plain table.
        VECTOR_MESSAGE_NONE,
        VECTOR_MESSAGE_VECTOR3,
        VECTOR_MESSAGE_POINT3,
        VECTOR_MESSAGE_VECTOR4,
        VECTOR_MESSAGE_QUAT,
        VECTOR_MESSAGE_MATRIX4,
        // Not a vector: the record holds two integers that lead to a Lua value kept in the
        // registry, and PushLuaRef looks it up.
        VECTOR_MESSAGE_LUA_REF,
    };

    // Hashes the characters without the terminating NUL. The result is compared with m_NameHash,
    // so function and length must match what the descriptors were built with, or no message would
    // be recognised as a vector. The constants below are filled during static initialisation, so
    // ClassifyMessage can't be relied on from another file's static initialisers.
    static uint64_t NameHash(const char* name)
    {
        return qvHashBufferNoReverse64(name, (uint32_t)strlen(name));
    }

    // The name hashes that the generator stores in descriptors, for the names below.
    static const uint64_t NAME_HASH_VECTOR3 = NameHash("vector3");
    static const uint64_t NAME_HASH_POINT3 = NameHash("point3");
    static const uint64_t NAME_HASH_VECTOR4 = NameHash("vector4");
    static const uint64_t NAME_HASH_QUAT = NameHash("quat");
    static const uint64_t NAME_HASH_MATRIX4 = NameHash("matrix4");
    static const uint64_t NAME_HASH_LUA_REF = NameHash("lua_ref");

    // By the name hash first, then the name itself: a message of another name costs no text
    // comparison.
    static VectorMessage ClassifyMessage(const Descriptor* d)
    {
        const uint64_t hash = d->m_NameHash;
        const char* name = d->m_Name;
        if (hash == NAME_HASH_VECTOR3 && strcmp(name, "vector3") == 0)
            return VECTOR_MESSAGE_VECTOR3;
        if (hash == NAME_HASH_POINT3 && strcmp(name, "point3") == 0)
            return VECTOR_MESSAGE_POINT3;
        if (hash == NAME_HASH_VECTOR4 && strcmp(name, "vector4") == 0)
            return VECTOR_MESSAGE_VECTOR4;
        if (hash == NAME_HASH_QUAT && strcmp(name, "quat") == 0)
            return VECTOR_MESSAGE_QUAT;
        if (hash == NAME_HASH_MATRIX4 && strcmp(name, "matrix4") == 0)
            return VECTOR_MESSAGE_MATRIX4;
        if (hash == NAME_HASH_LUA_REF && strcmp(name, "lua_ref") == 0)
            return VECTOR_MESSAGE_LUA_REF;
        return VECTOR_MESSAGE_NONE;
    }

    // Pushes the field names of a descriptor as Lua strings, in field order, from a table the
    // registry keeps under the descriptor's address (made on first use). Records and tables meet
    // field by field by name, and interning the same names again for every message (measuring,
    // hashing and comparing each text) cost more than the table lookups themselves.
    static void PushFieldNames(lua_State* L, const Descriptor* d)
    {
        // The descriptor's address is the key, so a descriptor must stay in place as long as the
        // Lua state lives: another one at the same address would be given the old names. Every
        // path leaves exactly the names table on the stack.
        lua_pushlightuserdata(L, (void*)d);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_type(L, -1) == LUA_TTABLE)
            return;
        lua_pop(L, 1);
        lua_createtable(L, d->m_FieldCount, 0);
        for (uint32_t i = 0; i < d->m_FieldCount; ++i)
        {
            lua_pushstring(L, d->m_Fields[i].m_Name);
            // Lua arrays count from 1, so field i has its name at i + 1; PushRecord reads it back
            // with the same shift.
            lua_rawseti(L, -2, (int)(i + 1));
        }
        lua_pushlightuserdata(L, (void*)d);
        // With the key pushed, the new table sits at -2. Storing a copy lets lua_rawset pop key
        // and copy while the original stays on top for the caller.
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }

    // Bytes of one element of a repeated field; 0 for the types that do not convert.
    static uint32_t ElementWidth(const FieldDescriptor* f)
    {
        switch (f->m_Type)
        {
            case qvQDF::TYPE_FLOAT:
            case qvQDF::TYPE_INT32:
            case qvQDF::TYPE_UINT32:
            case qvQDF::TYPE_ENUM:
                return 4;
            case qvQDF::TYPE_UINT64:
            // A string element is only its 64-bit reference; the text lies elsewhere.
            case qvQDF::TYPE_STRING:
                return 8;
            case qvQDF::TYPE_BOOL:
                return 1;
            case qvQDF::TYPE_MESSAGE:
                // Sub-messages lie in the array whole, one after another, so the stride is the
                // full record size.
                return f->m_MessageDescriptor->m_Size;
            default:
                return 0;
        }
    }

    // Table to record ------------------------------------------------------------------------------

    struct RecordWriter
    {
        // The outermost record: the base of every stored distance.
        uint8_t* m_Base;
        // Next free byte of the data area and its end (the end of the caller's buffer).
        uint8_t* m_Cursor;
        // The cursor never passes this, which keeps the room checks' subtraction from going
        // negative.
        uint8_t* m_End;
    };

    // The low 32 bits of the number truncated toward zero, for any double (no undefined casts).
    static uint32_t Low32Bits(double d)
    {
        // NaN and both infinities become 0, since trunc and fmod would give no usable integer for
        // them.
        if (!isfinite(d))
            return 0;
        double t = trunc(d);
        // Inside this range the value fits a signed 64-bit integer, and the unsigned casts then
        // keep its low bits: -1.0 becomes 0xFFFFFFFF and 4294967298.0 becomes 2.
        if (t > -9.0e18 && t < 9.0e18)
            return (uint32_t)(uint64_t)(int64_t)t;
        // Beyond that range the remainder by 2^32 gives the same low bits without an integer cast:
        // 1e19 leaves 2313682944. fmod keeps the sign of its argument, so -1e19 leaves
        // -2313682944, and adding 2^32 brings it to 1981284352.
        double m = fmod(t, 4294967296.0);
        if (m < 0.0)
            m += 4294967296.0;
        return (uint32_t)m;
    }

    // Writes the 64-bit distance through memcpy, so the slot needs no alignment. Targets come from
    // the cursor, which starts right behind the outermost record, so no stored distance is smaller
    // than that record's size. ResolveReference relies on this to tell null from data.
    static void StoreDistance(const RecordWriter* w, uint8_t* slot, const uint8_t* target)
    {
        uint64_t distance = (uint64_t)(target - w->m_Base);
        memcpy(slot, &distance, sizeof(distance));
    }

    // Copies the text with a closing NUL to the cursor and stores its distance in slot; "abc"
    // takes 4 bytes. The room check comes before any write and counts the NUL. Texts are packed
    // without padding, so the cursor may end at any address and WriteRepeated has to align it
    // again.
    static void WriteString(lua_State* L, RecordWriter* w, uint8_t* slot, const char* text, size_t length)
    {
        if (length + 1 > (size_t)(w->m_End - w->m_Cursor))
            luaL_error(L, "Message data doesn't fit");
        memcpy(w->m_Cursor, text, length);
        w->m_Cursor[length] = 0;
        StoreDistance(w, slot, w->m_Cursor);
        w->m_Cursor += length + 1;
    }

    // Declared ahead because WriteValue calls it for sub-messages while it calls WriteValue for
    // their fields.
    static void FillRecord(lua_State* L, RecordWriter* w, const Descriptor* d, uint8_t* record, int table_index,
                           int depth);

    // A non-repeated value on top of the stack into slot.
    static void WriteValue(lua_State* L, RecordWriter* w, const FieldDescriptor* f, uint8_t* slot, int depth)
    {
        switch (f->m_Type)
        {
            case qvQDF::TYPE_FLOAT:
            {
                float v = (float)luaL_checknumber(L, -1);
                memcpy(slot, &v, sizeof(v));
                return;
            }
            case qvQDF::TYPE_INT32:
            case qvQDF::TYPE_UINT32:
            case qvQDF::TYPE_ENUM:
            {
                // Signed, unsigned and enum fields share one path, as only the 32 bits matter: -1
                // and 4294967295 store the same bytes.
                uint32_t v = Low32Bits(luaL_checknumber(L, -1));
                memcpy(slot, &v, sizeof(v));
                return;
            }
            case qvQDF::TYPE_UINT64:
            {
                uint64_t v = CheckHash(L, -1);
                memcpy(slot, &v, sizeof(v));
                return;
            }
            // Lua truth applies: only false and nil give 0, so the number 0 and an empty string
            // are stored as 1.
            case qvQDF::TYPE_BOOL:
                *slot = lua_toboolean(L, -1) ? 1 : 0;
                return;
            case qvQDF::TYPE_STRING:
            {
                // A number is accepted too and is turned into a string on the stack. What changes
                // is the stack's copy, so the caller's table keeps its number.
                const char* text = luaL_checkstring(L, -1);
                // The record holds C text: it ends at the first NUL.
                WriteString(L, w, slot, text, strlen(text));
                return;
            }
            case qvQDF::TYPE_MESSAGE:
            {
                const Descriptor* sub = f->m_MessageDescriptor;
                switch (ClassifyMessage(sub))
                {
                    case VECTOR_MESSAGE_VECTOR3:
                    case VECTOR_MESSAGE_POINT3:
                        // x, y, z; the fourth float stays as it was.
                        memcpy(slot, CheckVector3(L, -1), 3 * sizeof(float));
                        return;
                    case VECTOR_MESSAGE_VECTOR4:
                        memcpy(slot, CheckVector4(L, -1), 4 * sizeof(float));
                        return;
                    case VECTOR_MESSAGE_QUAT:
                        memcpy(slot, CheckQuat(L, -1), 4 * sizeof(float));
                        return;
                    case VECTOR_MESSAGE_MATRIX4:
                        memcpy(slot, CheckMatrix4(L, -1), 16 * sizeof(float));
                        return;
                    default:
                        // The sub-message is embedded in its parent's slot, so no reference is
                        // stored. The table's index is passed as an absolute one because
                        // FillRecord pushes keys and values above it, which would shift a relative
                        // index.
                        FillRecord(L, w, sub, slot, lua_gettop(L), depth + 1);
                        return;
                }
            }
            default:
                luaL_error(L, "Unsupported type %d in field %s", (int)f->m_Type, f->m_Name);
        }
    }

    // Expects the element table on top of the stack. The slot receives the array's 64-bit distance
    // and then a 32-bit count at byte 8, the layout PushRecord reads. An empty table is valid and
    // stores a count of 0.
    static void WriteRepeated(lua_State* L, RecordWriter* w, const FieldDescriptor* f, uint8_t* slot, int depth)
    {
        luaL_checktype(L, -1, LUA_TTABLE);
        int table = lua_gettop(L);
        uint32_t width = ElementWidth(f);
        if (width == 0)
            luaL_error(L, "Unsupported type %d in field %s", (int)f->m_Type, f->m_Name);
        size_t count = lua_objlen(L, table);

        // Rounds the address up to a multiple of 16: 0x1009 becomes 0x1010 and leaves 7 bytes of
        // padding. The address is rounded, not the distance, so a copy of the payload keeps this
        // alignment only if its base has the same remainder by 16.
        uintptr_t aligned = ((uintptr_t)w->m_Cursor + 15) & ~(uintptr_t)15;
        uint8_t* array = (uint8_t*)aligned;
        // Rounding alone can carry the array past the end, so that is tested first; otherwise the
        // difference would be negative and turn into a huge unsigned room. The product is taken in
        // 64 bits so it doesn't wrap at 32.
        if (array > w->m_End || (uint64_t)width * count > (uint64_t)(w->m_End - array))
            luaL_error(L, "Message too large.");
        // Padding and elements start zeroed, so a partly written element never holds old bytes.
        memset(w->m_Cursor, 0, (size_t)(array - w->m_Cursor) + width * count);
        StoreDistance(w, slot, array);
        uint32_t count32 = (uint32_t)count;
        memcpy(slot + sizeof(uint64_t), &count32, sizeof(count32));
        // The whole array is claimed before any element is converted. Strings and nested arrays
        // that the elements write then land behind it instead of over elements still to come.
        w->m_Cursor = array + width * count;

        for (size_t i = 0; i < count; ++i)
        {
            // A hole counted in the length arrives as nil: a number or string element then raises
            // an error, while a bool element becomes 0.
            lua_rawgeti(L, table, (int)(i + 1));
            WriteValue(L, w, f, array + i * width, depth);
            lua_pop(L, 1);
        }
    }

    // Only called when m_DefaultValue is set. It points to the raw bytes of the value, or to
    // NUL-terminated text for a string field, which is copied into the data area like any given
    // text.
    static void WriteDefault(lua_State* L, RecordWriter* w, const FieldDescriptor* f, uint8_t* slot)
    {
        switch (f->m_Type)
        {
            case qvQDF::TYPE_FLOAT:
            case qvQDF::TYPE_INT32:
            case qvQDF::TYPE_UINT32:
            case qvQDF::TYPE_ENUM:
                memcpy(slot, f->m_DefaultValue, 4);
                return;
            case qvQDF::TYPE_UINT64:
                memcpy(slot, f->m_DefaultValue, 8);
                return;
            case qvQDF::TYPE_BOOL:
                memcpy(slot, f->m_DefaultValue, 1);
                return;
            case qvQDF::TYPE_STRING:
            {
                // The same room check as a given text: a default never writes past the buffer.
                const char* text = (const char*)f->m_DefaultValue;
                WriteString(L, w, slot, text, strlen(text));
                return;
            }
            default:
                luaL_error(L, "Unsupported type %d for default value in field %s", (int)f->m_Type, f->m_Name);
        }
    }

    // An absent sub-message: zero, then every field with a default receives it.
    static void WriteAbsentRecord(lua_State* L, RecordWriter* w, const Descriptor* d, uint8_t* record)
    {
        // The zeroes already settle every field without a default. A string reads back as ""
        // because distance 0 resolves to null, and a repeated field reads back as an empty table
        // because its count is 0, so repeated fields can be skipped below. Labels aren't enforced
        // here: a required field inside an absent sub-message raises no error.
        memset(record, 0, d->m_Size);
        for (uint32_t i = 0; i < d->m_FieldCount; ++i)
        {
            const FieldDescriptor* f = &d->m_Fields[i];
            if (f->m_Label == qvQDF::LABEL_REPEATED)
                continue;
            if (f->m_DefaultValue)
                WriteDefault(L, w, f, record + f->m_Offset);
            else if (f->m_Type == qvQDF::TYPE_MESSAGE)
                WriteAbsentRecord(L, w, f->m_MessageDescriptor, record + f->m_Offset);
        }
    }

    // Handles an absent field that has no default. Slots are cleared explicitly because CheckQDF
    // doesn't clear the buffer first.
    static void WriteZero(lua_State* L, RecordWriter* w, const FieldDescriptor* f, uint8_t* slot)
    {
        switch (f->m_Type)
        {
            case qvQDF::TYPE_FLOAT:
            case qvQDF::TYPE_INT32:
            case qvQDF::TYPE_UINT32:
            case qvQDF::TYPE_ENUM:
                memset(slot, 0, 4);
                return;
            case qvQDF::TYPE_UINT64:
                memset(slot, 0, 8);
                return;
            case qvQDF::TYPE_BOOL:
                *slot = 0;
                return;
            case qvQDF::TYPE_STRING:
                // Stores a reference to a real one-byte empty text instead of a zero distance, so
                // the receiver resolves it to a valid address. Even an absent string therefore
                // uses a byte of the data area.
                WriteString(L, w, slot, "", 0);
                return;
            case qvQDF::TYPE_MESSAGE:
                WriteAbsentRecord(L, w, f->m_MessageDescriptor, slot);
                return;
            default:
                luaL_error(L, "Unsupported type %d for unity value in field %s", (int)f->m_Type, f->m_Name);
        }
    }

    static void FillRecord(lua_State* L, RecordWriter* w, const Descriptor* d, uint8_t* record, int table_index,
                           int depth)
    {
        // Element arrays of self-referring messages nest as deep as the table does.
        if (depth > MAX_TABLE_NESTING)
            luaL_error(L, "Message table nested too deeply (more than %d levels)", MAX_TABLE_NESTING);
        // A nested value is on top of the stack: errors name it by its relative index.
        luaL_checktype(L, depth == 0 ? table_index : -1, LUA_TTABLE);
        // Each level keeps its key or value on the Lua stack while deeper levels run, so room is
        // requested anew per level.
        luaL_checkstack(L, 4, "message table nested too deeply");

        for (uint32_t i = 0; i < d->m_FieldCount; ++i)
        {
            const FieldDescriptor* f = &d->m_Fields[i];
            uint8_t* slot = record + f->m_Offset;
            lua_pushstring(L, f->m_Name);
            // Raw access ignores metatables, so fields supplied through __index count as absent.
            // Keys the descriptor doesn't know are never looked at and raise no error.
            lua_rawget(L, table_index);
            // Only nil means absent; an explicit false still reaches WriteValue.
            if (!lua_isnil(L, -1))
            {
                if (f->m_Label == qvQDF::LABEL_REPEATED)
                    WriteRepeated(L, w, f, slot, depth);
                else
                    WriteValue(L, w, f, slot, depth);
            }
            else if (f->m_Label == qvQDF::LABEL_REQUIRED || f->m_Label == qvQDF::LABEL_REPEATED)
                luaL_error(L, "Field %s not specified in table", f->m_Name);
            else if (f->m_DefaultValue)
                WriteDefault(L, w, f, slot);
            else
                WriteZero(L, w, f, slot);
            lua_pop(L, 1);
        }
    }

    // Fills buffer from the table at index and returns the bytes used, record and data area
    // together: a 16-byte record with the single text "abc" gives 20. Bytes of the record that no
    // field covers keep what the buffer held before.
    uint32_t CheckQDF(lua_State* L, const Descriptor* descriptor, uint8_t* buffer, uint32_t buffer_size, int index)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // Made absolute because FillRecord pushes onto the stack before it reads the table: with 3
        // values on the stack, -1 becomes 3.
        if (index < 0)
            index = lua_gettop(L) + index + 1;
        // An exact fit passes and leaves an empty data area, which is enough for a message that
        // stores no text and no elements.
        if (descriptor->m_Size > buffer_size)
            luaL_error(L, "sizeof(%s) > %d", descriptor->m_Name, (int)buffer_size);
        RecordWriter w;
        w.m_Base = buffer;
        w.m_Cursor = buffer + descriptor->m_Size;
        w.m_End = buffer + buffer_size;
        FillRecord(L, &w, descriptor, buffer, index, 0);
        return (uint32_t)(w.m_Cursor - buffer);
    }

    // Record to table ------------------------------------------------------------------------------

    struct RecordReader
    {
        const uint8_t* m_Base;
        // Distances below the outermost record's size stand for null, as in the qdf offset form.
        uint32_t m_BaseSize;
        // True when references are distances from m_Base, as CheckQDF writes them; false when they
        // are plain addresses.
        bool m_Offsets;
    };

    // Gives the address a string slot refers to, or null. With distances and a 32-byte outermost
    // record, 0 to 31 mean null and 32 is the first byte of the data area. In a nested record the
    // limit is still the outermost size, since distances are measured from there.
    static const uint8_t* ResolveReference(const RecordReader* r, const uint8_t* slot)
    {
        uint64_t value;
        memcpy(&value, slot, sizeof(value));
        if (r->m_Offsets)
            return value < r->m_BaseSize ? 0 : r->m_Base + value;
        return (const uint8_t*)(uintptr_t)value;
    }

    static void PushRecord(lua_State* L, const RecordReader* r, const Descriptor* d, const uint8_t* record, int depth);

    // Pushes one value in every case. The first field is a reference inside a holder table and the
    // second is that table's own registry reference; both are found by position, not by name.
    // Neither reference is released, so reading the record again finds the same value.
    static void PushLuaRef(lua_State* L, const Descriptor* d, const uint8_t* record)
    {
        int32_t reference = 0;
        int32_t holder = LUA_NOREF;
        if (d->m_FieldCount >= 2)
        {
            memcpy(&reference, record + d->m_Fields[0].m_Offset, sizeof(reference));
            memcpy(&holder, record + d->m_Fields[1].m_Offset, sizeof(holder));
        }
        // Zero stands for no value. This also covers a descriptor with fewer than two fields, for
        // which nothing was read.
        if (reference == 0)
        {
            lua_pushnil(L);
            return;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, holder);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        lua_rawgeti(L, -1, reference);
        // Takes the holder table out from under the value, so only the value remains.
        lua_remove(L, -2);
    }

    // One value of the field's type from value.
    static void PushValue(lua_State* L, const RecordReader* r, const FieldDescriptor* f, const uint8_t* value, int depth)
    {
        switch (f->m_Type)
        {
            case qvQDF::TYPE_FLOAT:
            {
                float v;
                memcpy(&v, value, sizeof(v));
                lua_pushnumber(L, v);
                return;
            }
            case qvQDF::TYPE_INT32:
            case qvQDF::TYPE_UINT32:
            case qvQDF::TYPE_ENUM:
            {
                // Unsigned and enum values are read as signed too: 0xFFFFFFFF arrives as -1, and
                // Low32Bits turns -1 back into the same bits on writing.
                int32_t v;
                memcpy(&v, value, sizeof(v));
                lua_pushinteger(L, v);
                return;
            }
            case qvQDF::TYPE_UINT64:
            {
                uint64_t v;
                memcpy(&v, value, sizeof(v));
                PushHash(L, v);
                return;
            }
            case qvQDF::TYPE_BOOL:
                lua_pushboolean(L, *value != 0);
                return;
            case qvQDF::TYPE_STRING:
            {
                const char* text = (const char*)ResolveReference(r, value);
                lua_pushstring(L, text ? text : "");
                return;
            }
            case qvQDF::TYPE_MESSAGE:
            {
                const Descriptor* sub = f->m_MessageDescriptor;
                // Copying the floats out first means the record's data needs no particular
                // alignment.
                float v[16];
                switch (ClassifyMessage(sub))
                {
                    case VECTOR_MESSAGE_VECTOR3:
                    case VECTOR_MESSAGE_POINT3:
                        memcpy(v, value, 3 * sizeof(float));
                        PushVector3(L, qvVMath::Vector3(v[0], v[1], v[2]));
                        return;
                    case VECTOR_MESSAGE_VECTOR4:
                        memcpy(v, value, 4 * sizeof(float));
                        PushVector4(L, qvVMath::Vector4(v[0], v[1], v[2], v[3]));
                        return;
                    case VECTOR_MESSAGE_QUAT:
                        memcpy(v, value, 4 * sizeof(float));
                        PushQuat(L, qvVMath::Quat(v[0], v[1], v[2], v[3]));
                        return;
                    case VECTOR_MESSAGE_MATRIX4:
                    {
                        qvVMath::Matrix4 m;
                        memcpy((void*)&m, value, sizeof(m));
                        PushMatrix4(L, m);
                        return;
                    }
                    case VECTOR_MESSAGE_LUA_REF:
                        PushLuaRef(L, sub, value);
                        return;
                    default:
                        PushRecord(L, r, sub, value, depth + 1);
                        return;
                }
            }
            default:
                luaL_error(L, "Unsupported type %d in field %s", (int)f->m_Type, f->m_Name);
        }
    }

    // Leaves one new table on the stack. During the loop the stack holds the field names, the
    // result and the current key, with the value built on top, so PushValue must push exactly one
    // value for lua_rawset to find its key and table.
    static void PushRecord(lua_State* L, const RecordReader* r, const Descriptor* d, const uint8_t* record, int depth)
    {
        if (depth > MAX_TABLE_NESTING)
            luaL_error(L, "Message nested too deeply (more than %d levels)", MAX_TABLE_NESTING);
        // At most five slots are held at this level: names, result, key, element array and
        // element.
        luaL_checkstack(L, 5, "message nested too deeply");
        PushFieldNames(L, d);
        int names = lua_gettop(L);
        lua_createtable(L, 0, d->m_FieldCount);
        for (uint32_t i = 0; i < d->m_FieldCount; ++i)
        {
            const FieldDescriptor* f = &d->m_Fields[i];
            const uint8_t* slot = record + f->m_Offset;
            lua_rawgeti(L, names, (int)(i + 1));
            if (f->m_Label == qvQDF::LABEL_REPEATED)
            {
                uint32_t width = ElementWidth(f);
                if (width == 0)
                    luaL_error(L, "Unsupported type %d in field %s", (int)f->m_Type, f->m_Name);
                uint32_t count;
                memcpy(&count, slot + sizeof(uint64_t), sizeof(count));
                uint64_t distance;
                memcpy(&distance, slot, sizeof(distance));
                // An element array's distance is taken as given, also 0 for an empty one.
                const uint8_t* array = r->m_Offsets ? r->m_Base + distance : (const uint8_t*)(uintptr_t)distance;
                lua_createtable(L, (int)count, 0);
                for (uint32_t e = 0; e < count; ++e)
                {
                    PushValue(L, r, f, array + (size_t)e * width, depth);
                    lua_rawseti(L, -2, (int)(e + 1));
                }
            }
            else
                PushValue(L, r, f, slot, depth);
            lua_rawset(L, -3);
        }
        // Moves the result into the slot of the names table and pops it, so the caller finds a
        // single new value.
        lua_replace(L, names);
    }

    // Decoder registry ------------------------------------------------------------------------------

    // Filled while modules initialise and read while messages are delivered, both on the main
    // thread.
    static qvHashTable<uintptr_t, QDFDecoder> g_QDFDecoders;

    // The descriptor's address is the key, so PushQDF must be given the very same descriptor
    // object; an equal copy wouldn't match.
    void RegisterQDFDecoder(const Descriptor* descriptor, QDFDecoder decoder)
    {
        if (g_QDFDecoders.Full())
        {
            uint32_t capacity = g_QDFDecoders.Capacity() + 128;
            // Keeps the two sizes at a ratio of 100 to 80: growing from 0 to 128 entries passes
            // 160 and 128.
            g_QDFDecoders.SetCapacity(capacity * 100 / 80, capacity);
        }
        g_QDFDecoders.Put((uintptr_t)descriptor, decoder);
    }

    // Pushes one value for the message in data. Registered decoders are consulted only for this
    // outermost descriptor; a sub-message of a registered type still goes through PushRecord.
    void PushQDF(lua_State* L, const Descriptor* descriptor, const uint8_t* data, bool pointers_are_offsets)
    {
        QV_LUA_STACK_CHECK(L, 1);
        QDFDecoder* decoder = g_QDFDecoders.Get((uintptr_t)descriptor);
        if (decoder)
        {
            // A decoder reports success with 0 and must then have pushed the one value itself,
            // since nothing is added afterwards. Another result becomes a Lua error that carries
            // the code.
            int32_t result = (*decoder)(L, descriptor, data, pointers_are_offsets);
            if (result != 0)
                luaL_error(L, "Failed to decode %s message (%d)", descriptor->m_Name, (int)result);
            return;
        }
        RecordReader r;
        r.m_Base = data;
        r.m_BaseSize = descriptor->m_Size;
        r.m_Offsets = pointers_are_offsets;
        PushRecord(L, &r, descriptor, data, 0);
    }
}
