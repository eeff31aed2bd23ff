/*
 * Turns a Lua table into a compact binary image and back. CheckTable writes the header and hands
 * the rest of the buffer to WriteTable, which walks the table and calls WriteEntry for each pair;
 * nested tables recurse into the region that is left. PushTable finds the image's version and lets
 * ReadTable rebuild the tables on the Lua stack, older versions included. Failures are raised as
 * Lua errors and do not return to the caller. The writer notes the keys on its path and the reader
 * keeps a short trace, both for use in those messages.
 */
#include <script/script_table.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <qvlib/byte_order.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>

#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_vmath.h>

#include "script_private.h"

extern "C"
{
#include <lauxlib.h>
}

// The serialised-table image. Header: "HDTB" and the version (both 32-bit little-endian); body:
// one table. A table is a 16-bit entry count and its entries back to back: key tag, value type
// (the Lua type number), the key, the value. Numbers and userdata payloads are aligned to 4 bytes
// from the start of the image. Nothing is written or read outside the region a table was given.

namespace qvScript
{
    static const uint32_t TABLE_MAGIC = 0x42544448; // "HDTB" read as a little-endian word
    // The version CheckTable writes and the highest PushTable accepts. A change to the stored form
    // needs a new number, and the reader must keep its branches for the old ones if existing
    // images are to load.
    static const uint32_t TABLE_VERSION = 3;
    static const uint32_t TABLE_HEADER_SIZE = 8;
    // The largest count that the 16-bit field at the start of a table can hold.
    static const uint32_t MAX_TABLE_ENTRIES = 65535;

    // These values are part of the stored image, so changing one makes existing images unreadable.
    // In Lua 5.1, 3 and 4 are also the type numbers of number and string.
    enum KeyTag
    {
        KEY_TAG_NUMBER          = 3,
        KEY_TAG_STRING          = 4,
        // Version 3 only: the magnitude is stored, the sign is the tag.
        KEY_TAG_NEGATIVE_NUMBER = 64,
    };

    // Stored as one byte in front of each userdata payload; like the key tags, these values must
    // stay as they are.
    enum UserdataSubtype
    {
        SUBTYPE_VECTOR3 = 0,
        SUBTYPE_VECTOR4 = 1,
        SUBTYPE_QUAT    = 2,
        SUBTYPE_MATRIX4 = 3,
        SUBTYPE_HASH    = 4,
        SUBTYPE_URL     = 5,
    };

    // luaL_error knows only a few conversions; these texts need printf's.
    static int RaiseFormatted(lua_State* L, uint32_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Formats into a local buffer and raises the text through luaL_error, which does not return.
    // Callers therefore go on after the call as if their check had passed, with no return
    // statement. size is the limit a caller wants, capped at 512; longer text is cut.
    static int RaiseFormatted(lua_State* L, uint32_t size, const char* format, ...)
    {
        char text[512];
        if (size > sizeof(text))
            size = sizeof(text);
        va_list args;
        va_start(args, format);
        vsnprintf(text, size, format, args);
        va_end(args);
        return luaL_error(L, "%s", text);
    }

    // Zero bytes that bring position to a multiple of 4, counted from the image start.
    static uint32_t Padding(const uint8_t* image, const uint8_t* position)
    {
        // An offset of 13 gives 4 - 1 = 3 zero bytes and reaches 16; the outer mask turns the 4 of
        // an already aligned offset into 0.
        return (uint32_t)((4 - ((position - image) & 3)) & 3);
    }

    // Writing -----------------------------------------------------------------------------------

    // What the writer's failures name besides the documented text: where in the table it ran out
    // of room, and how much room there was.
    struct TableWriter
    {
        lua_State* m_L;
        // The image start, the base of the 4-byte alignment.
        uint8_t*   m_Image;
        // The whole buffer, header included.
        uint32_t   m_BufferSize;
        // The stack index of the key being written at each depth (valid up to the current one).
        int        m_Keys[MAX_TABLE_NESTING + 2];
    };

    // At most this much of a key or value is shown in a message; a save-sized string would
    // otherwise fill the message and push out everything after it.
    static const size_t SHOWN_TEXT = 64;

    // out needs SHOWN_TEXT + 4 bytes: 64 characters, three dots and the terminating zero. An
    // embedded zero byte ends the shown text early, as it does for printf.
    static const char* ShownText(const char* text, size_t length, char* out, size_t out_size)
    {
        if (length <= SHOWN_TEXT)
            snprintf(out, out_size, "%.*s", (int)length, text);
        else
            snprintf(out, out_size, "%.*s...", (int)SHOWN_TEXT, text);
        return out;
    }

    // Tells whether KeyPath may write a key after a dot: "name" and "_x1" pass, while "1st", "my
    // key" and an empty key are shown in brackets and quotes.
    static bool IsName(const char* text, size_t length)
    {
        if (length == 0 || (text[0] >= '0' && text[0] <= '9'))
            return false;
        for (size_t i = 0; i < length; ++i)
        {
            char c = text[i];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
                return false;
        }
        return true;
    }

    // The keys from the outermost table down, as a script would write them: levels.list[3].name.
    static const char* KeyPath(const TableWriter* w, int levels, char* out, size_t out_size)
    {
        size_t used = 0;
        out[0] = 0;
        // snprintf returns the length it wanted, so used can pass out_size when a part is cut; the
        // condition then ends the loop before out_size - used could wrap around.
        for (int d = 0; d < levels && used + 1 < out_size; ++d)
        {
            lua_State* L = w->m_L;
            // An index noted by WriteEntry; it stays valid because the key remains on the stack
            // while its value is being written.
            int key = w->m_Keys[d];
            char part[SHOWN_TEXT + 16];
            if (lua_type(L, key) == LUA_TSTRING)
            {
                size_t length;
                const char* text = lua_tolstring(L, key, &length);
                char shown[SHOWN_TEXT + 4];
                ShownText(text, length, shown, sizeof(shown));
                if (IsName(text, length))
                    snprintf(part, sizeof(part), "%s%s", d == 0 ? "" : ".", shown);
                else
                    snprintf(part, sizeof(part), "[\"%s\"]", shown);
            }
            else
            {
                snprintf(part, sizeof(part), "[%.14g]", lua_tonumber(L, key));
            }
            used += (size_t)snprintf(out + used, out_size - used, "%s", part);
        }
        return out;
    }

    // The documented text, then the key path of `levels` levels and the buffer's size.
    static void RaiseRoom(const TableWriter* w, int levels, const char* format, ...) __attribute__((format(printf, 3, 4)));

    static void RaiseRoom(const TableWriter* w, int levels, const char* format, ...)
    {
        char text[256];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        char path[192];
        // levels counts the keys whose entries have begun: WriteEntry passes depth + 1, while
        // WriteTable passes depth, as it has no key of its own yet. For the outermost table that
        // is 0, and the message leaves the key out.
        KeyPath(w, levels, path, sizeof(path));
        if (levels > 0)
            RaiseFormatted(w->m_L, 512, "%s (key: %s; the serialised table must fit in %u bytes)", text, path,
                           w->m_BufferSize);
        else
            RaiseFormatted(w->m_L, 512, "%s (the serialised table must fit in %u bytes)", text, w->m_BufferSize);
    }

    static uint32_t WriteTable(TableWriter* w, uint8_t* start, uint32_t size, int index, int depth);

    static void RaiseValueRoom(const TableWriter* w, int depth, uint32_t size, int key_type, uint32_t element)
    {
        RaiseRoom(w, depth + 1, "buffer (%d bytes) too small for table, exceeded at value (%s) for element #%d", (int)size,
                  lua_typename(w->m_L, key_type), (int)element);
    }

    static void RaiseTextRoom(const TableWriter* w, int depth, uint32_t size, const char* text, size_t length,
                              uint32_t element)
    {
        char shown[SHOWN_TEXT + 4];
        RaiseRoom(w, depth + 1, "buffer (%d bytes) too small for table, exceeded at '%s' for element #%d", (int)size,
                  ShownText(text, length, shown, sizeof(shown)), (int)element);
    }

    // The type hashes of the userdata a serialised table stores (the hash of each type's name, as
    // its metatable carries it).
    struct StoredTypes
    {
        uint32_t m_Vector3, m_Vector4, m_Quat, m_Matrix4, m_Hash, m_URL;
    };

    static uint32_t TypeHash(const char* name)
    {
        return qvHashBuffer32(name, (uint32_t)strlen(name));
    }

    static const StoredTypes& GetStoredTypes()
    {
        static const StoredTypes types = {TypeHash("vector3"), TypeHash("vector4"), TypeHash("quat"),
                                          TypeHash("matrix4"), TypeHash("hash"), TypeHash("url")};
        return types;
    }

    // Subtype and payload of a userdata value; false for userdata that has no image. The type is
    // read from the metatable once; a userdata counts as a type only at that type's exact size, as
    // every user-type check has it, so a retyped one is refused rather than read past its bytes.
    static bool UserdataPayload(lua_State* L, int index, uint8_t* out_subtype, uint8_t* out_payload, uint32_t* out_size)
    {
        uint32_t type = ReadUserType(L, index);
        if (type == 0)
            return false;
        const StoredTypes& types = GetStoredTypes();
        size_t size = lua_objlen(L, index);
        uint8_t subtype;
        uint32_t payload_size;
        if (type == types.m_Vector3 && size == sizeof(qvVMath::Vector3))
        {
            subtype = SUBTYPE_VECTOR3;
            // The payload can be smaller than the object: a Vector3 stores three floats, 12 bytes,
            // whatever padding the C++ type has.
            payload_size = 12;
        }
        else if (type == types.m_Vector4 && size == sizeof(qvVMath::Vector4))
        {
            subtype = SUBTYPE_VECTOR4;
            payload_size = 16;
        }
        else if (type == types.m_Quat && size == sizeof(qvVMath::Quat))
        {
            subtype = SUBTYPE_QUAT;
            payload_size = 16;
        }
        else if (type == types.m_Matrix4 && size == sizeof(qvVMath::Matrix4))
        {
            subtype = SUBTYPE_MATRIX4;
            payload_size = 64;
        }
        else if (type == types.m_Hash && size == sizeof(uint64_t))
        {
            subtype = SUBTYPE_HASH;
            payload_size = 8;
        }
        else if (type == types.m_URL && size == sizeof(qvMessage::URL))
        {
            subtype = SUBTYPE_URL;
            payload_size = sizeof(qvMessage::URL);
        }
        else
        {
            return false;
        }
        *out_subtype = subtype;
        *out_size = payload_size;
        // out_payload must have room for the payload; WriteEntry supplies 64 bytes, which a
        // Matrix4 fills.
        memcpy(out_payload, lua_touserdata(L, index), payload_size);
        return true;
    }

    // The entry whose key and value are on top of the stack, at cursor; returns the new cursor.
    static uint8_t* WriteEntry(TableWriter* w, uint8_t* cursor, uint8_t* end, uint32_t size, uint32_t element, int depth)
    {
        lua_State* L = w->m_L;
        uint8_t* image = w->m_Image;
        // The key lies just under the value. Noting its index for this depth lets KeyPath name the
        // place if anything below runs out of room, nested tables included.
        w->m_Keys[depth] = lua_gettop(L) - 1;
        int key_type = lua_type(L, -2);
        int value_type = lua_type(L, -1);
        if (key_type != LUA_TNUMBER && key_type != LUA_TSTRING)
            luaL_error(L, "keys in table must be of type number or string (found %s)", lua_typename(L, key_type));
        if (end - cursor < 2)
            RaiseRoom(w, depth + 1, "buffer (%d bytes) too small for table, exceeded at key for element #%d", (int)size,
                      (int)element);

        if (key_type == LUA_TSTRING)
        {
            // Key tag and value type are written together, before the key, because ReadTable
            // fetches both in one step.
            cursor[0] = KEY_TAG_STRING;
            cursor[1] = (uint8_t)value_type;
            cursor += 2;
            size_t length;
            // A string key: reading it does not convert it, so the traversal stays intact.
            const char* key = lua_tolstring(L, -2, &length);
            // The order of the two tests matters: with fewer than 4 bytes left, the subtraction in
            // the second would wrap to a huge size. Comparing length with what remains also avoids
            // a sum that might overflow.
            if ((size_t)(end - cursor) < 4 || length > (size_t)(end - cursor) - 4)
                RaiseTextRoom(w, depth, size, key, length, element);
            qvByteOrder::StoreU32LE(cursor, (uint32_t)length);
            memcpy(cursor + 4, key, length);
            cursor += 4 + length;
        }
        else
        {
            double key = lua_tonumber(L, -2);
            // -0 counts as positive.
            cursor[0] = key >= 0.0 ? KEY_TAG_NUMBER : KEY_TAG_NEGATIVE_NUMBER;
            cursor[1] = (uint8_t)value_type;
            cursor += 2;
            if (end - cursor < 4)
                RaiseRoom(w, depth + 1, "table too large");
            // The fraction is dropped and the sign lives in the tag, so 1.5 is stored as 1, and -7
            // as tag 64 with 7. An infinite key fails the limit test and raises.
            double magnitude = trunc(fabs(key));
            if (!(magnitude <= 4294967295.0))
                RaiseFormatted(L, 512, "index out of bounds, max is %u", 4294967295u);
            qvByteOrder::StoreU32LE(cursor, (uint32_t)magnitude);
            cursor += 4;
        }

        switch (value_type)
        {
            case LUA_TBOOLEAN:
                if (end - cursor < 1)
                    RaiseValueRoom(w, depth, size, key_type, element);
                *cursor++ = lua_toboolean(L, -1) ? 1 : 0;
                break;
            case LUA_TNUMBER:
            {
                // For {x = 1} the count is at offset 8, the tags at 10, the key length at 12 and
                // the letter at 16. The cursor is then 17, so 3 zero bytes follow and the number
                // fills 20 to 27, which makes an image of 28 bytes.
                uint32_t pad = Padding(image, cursor);
                if ((size_t)(end - cursor) < pad + 8)
                    RaiseValueRoom(w, depth, size, key_type, element);
                // Cleared so that the image does not carry what an earlier use left in the buffer.
                memset(cursor, 0, pad);
                cursor += pad;
                double number = lua_tonumber(L, -1);
                memcpy(cursor, &number, 8);
                cursor += 8;
                break;
            }
            case LUA_TSTRING:
            {
                size_t length;
                const char* text = lua_tolstring(L, -1, &length);
                if ((size_t)(end - cursor) < 4 || length > (size_t)(end - cursor) - 4)
                    RaiseTextRoom(w, depth, size, text, length, element);
                qvByteOrder::StoreU32LE(cursor, (uint32_t)length);
                memcpy(cursor + 4, text, length);
                cursor += 4 + length;
                break;
            }
            case LUA_TTABLE:
                // The value is on top, so lua_gettop gives its absolute index, which stays right
                // while the nested call pushes more. The nested table may use all the room left
                // and returns what it used.
                cursor += WriteTable(w, cursor, (uint32_t)(end - cursor), lua_gettop(L), depth + 1);
                break;
            case LUA_TUSERDATA:
            {
                uint8_t subtype = 0;
                uint8_t payload[64];
                uint32_t payload_size = 0;
                if (!UserdataPayload(L, -1, &subtype, payload, &payload_size))
                    luaL_error(L, "unsupported value type in table: %s", lua_typename(L, value_type));
                // The padding follows the subtype byte, so it is counted from cursor + 1: with the
                // cursor at 17 the subtype goes there, 2 zero bytes follow and the payload starts
                // at 20. With no byte left, pad is 0 and the next test raises.
                uint32_t pad = end - cursor < 1 ? 0 : Padding(image, cursor + 1);
                if ((size_t)(end - cursor) < 1 + pad + payload_size)
                    RaiseValueRoom(w, depth, size, key_type, element);
                *cursor++ = subtype;
                memset(cursor, 0, pad);
                cursor += pad;
                memcpy(cursor, payload, payload_size);
                cursor += payload_size;
                break;
            }
            // Functions, threads and light userdata end here; a nil value cannot occur in a
            // traversal.
            default:
                luaL_error(L, "unsupported value type in table: %s", lua_typename(L, value_type));
        }
        return cursor;
    }

    // The table at index into the size bytes at start; returns the bytes used.
    static uint32_t WriteTable(TableWriter* w, uint8_t* start, uint32_t size, int index, int depth)
    {
        lua_State* L = w->m_L;
        // Also what stops a table that contains itself.
        if (depth > MAX_TABLE_NESTING)
            luaL_error(L, "table nested too deeply to serialize (more than %d levels), or it contains itself",
                       MAX_TABLE_NESTING);
        if (size < 2)
            RaiseRoom(w, depth, "table too large");
        // Outer tables keep their key and value on the Lua stack while an inner one is written, so
        // the room needed grows with the depth and is asked for at each level.
        luaL_checkstack(L, 3, "table nested too deeply to serialize");

        uint8_t* end = start + size;
        // The first 2 bytes are left for the count, which is known only after the traversal and
        // stored at the end.
        uint8_t* cursor = start + 2;
        uint32_t count = 0;
        lua_pushnil(L);
        // lua_next reads the table without metamethods and gives the entries in no defined order,
        // so two tables with equal contents can yield different images.
        while (lua_next(L, index) != 0)
        {
            // Tested before the increment, so 65535 entries are written and one more raises; that
            // count would not fit in 16 bits.
            if (count == MAX_TABLE_ENTRIES)
                luaL_error(L, "too many values in table, %d is max", (int)MAX_TABLE_ENTRIES);
            ++count;
            cursor = WriteEntry(w, cursor, end, size, count, depth);
            // Removes the value and keeps the key, which lua_next needs to find the next entry.
            lua_pop(L, 1);
        }
        qvByteOrder::StoreU16LE(start, (uint16_t)count);
        return (uint32_t)(cursor - start);
    }

    // Returns the size of the whole image, header included: an empty table takes 10 bytes, 8 for
    // the header and 2 for its count. On failure it raises, and the buffer may then hold part of
    // an image.
    uint32_t CheckTable(lua_State* L, uint8_t* buffer, uint32_t buffer_size, int index)
    {
        int top = lua_gettop(L);
        // Made absolute, because WriteTable pushes values and a negative index would then mean
        // another slot: -1 with 5 values becomes 5.
        if (index < 0)
            index = top + index + 1;
        luaL_checktype(L, index, LUA_TTABLE);
        // A buffer of exactly 8 bytes is refused too, since a table needs at least its count after
        // the header.
        if (buffer_size <= TABLE_HEADER_SIZE)
            RaiseFormatted(L, 512, "buffer (%d bytes) too small for header (%zu bytes)", (int)buffer_size,
                           (size_t)TABLE_HEADER_SIZE);
        qvByteOrder::StoreU32LE(buffer, TABLE_MAGIC);
        qvByteOrder::StoreU32LE(buffer + 4, TABLE_VERSION);
        TableWriter w;
        w.m_L = L;
        w.m_Image = buffer;
        w.m_BufferSize = buffer_size;
        uint32_t body = WriteTable(&w, buffer + TABLE_HEADER_SIZE, buffer_size - TABLE_HEADER_SIZE, index, 0);
        QV_ASSERT(top == lua_gettop(L));
        return body + TABLE_HEADER_SIZE;
    }

    // Reading -----------------------------------------------------------------------------------

    // The last characters of what the reader saw, for the reports of damaged data.
    struct ReadTrace
    {
        char m_Ring[128];
        // The slot the next character goes to. m_Count stops at 128, after which each new
        // character replaces the oldest.
        uint32_t m_Position;
        uint32_t m_Count;
        const uint8_t* m_BodyStart;
        uint32_t m_BodySize;
    };

    static void TraceAppend(ReadTrace* trace, const char* text)
    {
        for (; *text; ++text)
        {
            trace->m_Ring[trace->m_Position] = *text;
            trace->m_Position = (trace->m_Position + 1) & 127;
            if (trace->m_Count < 128)
                ++trace->m_Count;
        }
    }

    // Oldest character first; out holds 129 bytes.
    static const char* TraceText(const ReadTrace* trace, char* out)
    {
        // After 130 characters the position is 2 and the count 128: 2 - 128 wraps, and the mask
        // gives 2, the oldest slot. Before the ring is full the result is 0.
        uint32_t first = (trace->m_Position - trace->m_Count) & 127;
        for (uint32_t i = 0; i < trace->m_Count; ++i)
            out[i] = trace->m_Ring[(first + i) & 127];
        out[trace->m_Count] = 0;
        return out;
    }

    struct TableReader
    {
        lua_State* m_L;
        // The image start, the base of the 4-byte alignment.
        const uint8_t* m_Image;
        // 0 for an image without a header. ReadTable and ReadString choose the stored form of
        // number keys and strings by it.
        uint32_t m_Version;
        ReadTrace m_Trace;
    };

    static void RaiseOutOfBuffer(TableReader* r, const char* stage, uint32_t announced, int depth,
                                 const uint8_t* item_start, size_t item_size, const uint8_t* end)
    {
        char trace[129];
        // Just past the item that did not fit; never dereferenced.
        uintptr_t cursor = (uintptr_t)item_start + item_size;
        RaiseFormatted(r->m_L, 512,
                       "Reading outside of buffer after %s element #%d (depth: #%d) [BufStart: %p, Cursor: %p, End: %p, "
                       "BufSize: %lu, Bytes OOB: %d].\n'%s'",
                       stage, (int)announced, depth, (const void*)r->m_Trace.m_BodyStart, (const void*)cursor,
                       (const void*)end, (unsigned long)r->m_Trace.m_BodySize, (int)(cursor - (uintptr_t)end),
                       TraceText(&r->m_Trace, trace));
    }

    // Raises unless item_size bytes remain. cursor must not be past end, or the difference would
    // turn into a huge unsigned size; the readers keep to this by checking before they move the
    // cursor.
    static void Need(TableReader* r, const char* stage, uint32_t announced, int depth, const uint8_t* cursor,
                     size_t item_size, const uint8_t* end)
    {
        if (item_size > (size_t)(end - cursor))
            RaiseOutOfBuffer(r, stage, announced, depth, cursor, item_size, end);
    }

    // A string key or value by the version's form, pushed; returns the new cursor.
    static const uint8_t* ReadString(TableReader* r, const uint8_t* cursor, const uint8_t* end, uint32_t announced)
    {
        char trace[129];
        size_t left = (size_t)(end - cursor);
        // Versions 0 and 1 end a string with a zero byte, which is searched for within the region
        // only. From version 2 on, a 32-bit length comes first, and a string may contain zero
        // bytes.
        if (r->m_Version <= 1)
        {
            const uint8_t* terminator = (const uint8_t*)memchr(cursor, 0, left);
            if (terminator == 0)
                RaiseFormatted(r->m_L, 512,
                               "Reading outside of buffer at element #%d (string): wanted to read: %lld bytes left: %d "
                               "[BufStart: %p, BufSize: %lu]\n'%s'",
                               (int)announced, (long long)left + 1, (int)left, (const void*)r->m_Trace.m_BodyStart,
                               (unsigned long)r->m_Trace.m_BodySize, TraceText(&r->m_Trace, trace));
            size_t length = (size_t)(terminator - cursor);
            lua_pushlstring(r->m_L, (const char*)cursor, length);
            return cursor + length + 1;
        }
        // With fewer than 4 bytes there is no length to read, and the message reports 0 instead.
        // The test below relies on its order: left - 4 is formed only when left is at least 4.
        uint32_t length = left >= 4 ? qvByteOrder::LoadU32LE(cursor) : 0;
        if (left < 4 || (size_t)length > left - 4)
            RaiseFormatted(r->m_L, 512,
                           "Reading outside of buffer at element #%d (string) [value_len=%lu]: wanted to read: %lld bytes "
                           "left: %d [BufStart: %p, BufSize: %lu]\n'%s'",
                           (int)announced, (unsigned long)length, (long long)length + 4, (int)left,
                           (const void*)r->m_Trace.m_BodyStart, (unsigned long)r->m_Trace.m_BodySize,
                           TraceText(&r->m_Trace, trace));
        lua_pushlstring(r->m_L, (const char*)cursor + 4, length);
        return cursor + 4 + length;
    }

    // The bytes at the read position as text (cut), for the invalid-type reports.
    static const char* BytesText(const uint8_t* cursor, const uint8_t* end, char* out, size_t out_size)
    {
        size_t n = (size_t)(end - cursor);
        if (n > out_size - 1)
            n = out_size - 1;
        memcpy(out, cursor, n);
        out[n] = 0;
        return out;
    }

    static const char* KeyTypeName(uint8_t key_tag)
    {
        return key_tag == KEY_TAG_STRING ? "string" : "number";
    }

    static uint32_t ReadTable(TableReader* r, const uint8_t* start, const uint8_t* end, int depth);

    // Leaves one value on the stack and returns the cursor behind its payload. Each case checks
    // padding and payload as one size before it copies, so data that was cut off raises before the
    // payload is read.
    static const uint8_t* ReadUserdata(TableReader* r, const uint8_t* cursor, const uint8_t* end, uint32_t announced,
                                       int depth, uint8_t key_tag, uint32_t entry)
    {
        lua_State* L = r->m_L;
        const uint8_t* buffer = r->m_Image;
        Need(r, "descriptor for udata", announced, depth, cursor, 1, end);
        uint8_t subtype = *cursor++;
        // Computed after the subtype byte was taken, as in WriteEntry; the two must agree, or the
        // payload would be read from the wrong offset.
        uint32_t pad = Padding(r->m_Image, cursor);
        float v[16];
        switch (subtype)
        {
            case SUBTYPE_VECTOR3:
                TraceAppend(&r->m_Trace, "V3");
                Need(r, "udata vec3", announced, depth, cursor, pad + 12, end);
                // Padding counts from the image start, so a payload is aligned in memory only if
                // the image itself starts at a multiple of 4.
                QV_ASSERT((((intptr_t) buffer) & 3) == 0);
                memcpy(v, cursor + pad, 12);
                PushVector3(L, qvVMath::Vector3(v[0], v[1], v[2]));
                return cursor + pad + 12;
            case SUBTYPE_VECTOR4:
                TraceAppend(&r->m_Trace, "V4");
                Need(r, "udata vec4", announced, depth, cursor, pad + 16, end);
                QV_ASSERT((((intptr_t) buffer) & 3) == 0);
                memcpy(v, cursor + pad, 16);
                PushVector4(L, qvVMath::Vector4(v[0], v[1], v[2], v[3]));
                return cursor + pad + 16;
            case SUBTYPE_QUAT:
                TraceAppend(&r->m_Trace, "Q4");
                Need(r, "udata quat", announced, depth, cursor, pad + 16, end);
                QV_ASSERT((((intptr_t) buffer) & 3) == 0);
                memcpy(v, cursor + pad, 16);
                PushQuat(L, qvVMath::Quat(v[0], v[1], v[2], v[3]));
                return cursor + pad + 16;
            case SUBTYPE_MATRIX4:
            {
                TraceAppend(&r->m_Trace, "M4");
                Need(r, "udata mat4", announced, depth, cursor, pad + 64, end);
                QV_ASSERT((((intptr_t) buffer) & 3) == 0);
                qvVMath::Matrix4 m;
                memcpy((void*)&m, cursor + pad, 64);
                PushMatrix4(L, m);
                return cursor + pad + 64;
            }
            case SUBTYPE_HASH:
            {
                TraceAppend(&r->m_Trace, "H");
                Need(r, "udata hash", announced, depth, cursor, pad + 8, end);
                QV_ASSERT((((intptr_t) buffer) & 3) == 0);
                uint64_t hash;
                memcpy(&hash, cursor + pad, 8);
                PushHash(L, hash);
                return cursor + pad + 8;
            }
            case SUBTYPE_URL:
            {
                TraceAppend(&r->m_Trace, "URL");
                Need(r, "udata url", announced, depth, cursor, pad + sizeof(qvMessage::URL), end);
                QV_ASSERT((((intptr_t) buffer) & 3) == 0);
                qvMessage::URL url;
                memcpy(&url, cursor + pad, sizeof(url));
                // The reserved word is 0 in every URL, whatever the data says.
                url.m_Reserved = 0;
                PushURL(L, url);
                return cursor + pad + sizeof(qvMessage::URL);
            }
            default:
            {
                char text[64];
                RaiseFormatted(L, 512, "Table contains invalid UserData subtype (%s) at element #%d: %s",
                               KeyTypeName(key_tag), (int)entry, BytesText(cursor, end, text, sizeof(text)));
                return cursor;
            }
        }
    }

    // Pushes one table and returns the bytes it took, which an outer call adds to its cursor to
    // get past a nested table. The order mirrors WriteEntry: tags, key, value.
    static uint32_t ReadTable(TableReader* r, const uint8_t* start, const uint8_t* end, int depth)
    {
        lua_State* L = r->m_L;
        int top = lua_gettop(L);
        // The same limit as the writer's, so the nesting CheckTable accepts can be read back; it
        // also bounds the recursion for damaged data.
        if (depth > MAX_TABLE_NESTING)
            luaL_error(L, "serialized table nested too deeply (more than %d levels)", MAX_TABLE_NESTING);
        luaL_checkstack(L, 4, "serialized table nested too deeply");

        const uint8_t* cursor = start;
        Need(r, "table header", 0, depth, cursor, 2, end);
        uint32_t count = qvByteOrder::LoadU16LE(cursor);
        cursor += 2;
        char mark[16];
        snprintf(mark, sizeof(mark), "{%u|", count);
        TraceAppend(&r->m_Trace, mark);
        lua_newtable(L);

        for (uint32_t i = 0; i < count; ++i)
        {
            Need(r, "key-value tags", count, depth, cursor, 2, end);
            uint8_t key_tag = cursor[0];
            uint8_t value_type = cursor[1];
            cursor += 2;

            if (key_tag == KEY_TAG_STRING)
            {
                TraceAppend(&r->m_Trace, "KS");
                cursor = ReadString(r, cursor, end, count);
            }
            else if (key_tag == KEY_TAG_NUMBER || key_tag == KEY_TAG_NEGATIVE_NUMBER)
            {
                TraceAppend(&r->m_Trace, "KN");
                if (r->m_Version < 3 && key_tag != KEY_TAG_NUMBER)
                    luaL_error(L, "Unknown key type %d", (int)key_tag);
                double key;
                // Number keys have three forms: 2 bytes in version 0, a variable length in
                // versions 1 and 2, and 4 bytes with the sign in the tag in version 3.
                if (r->m_Version == 0)
                {
                    Need(r, "key number", count, depth, cursor, 2, end);
                    key = qvByteOrder::LoadU16LE(cursor);
                    cursor += 2;
                }
                else if (r->m_Version < 3)
                {
                    // 7 bits per byte, least significant first; at most 5 bytes.
                    uint64_t value = 0;
                    // The key 300 is stored as 0xAC 0x02: the first byte gives 44 and its high bit
                    // says that more follows, the second adds 2 << 7 = 256.
                    for (int b = 0;; ++b)
                    {
                        Need(r, "key number", count, depth, cursor, 1, end);
                        uint8_t byte = *cursor++;
                        value |= (uint64_t)(byte & 0x7f) << (7 * b);
                        if ((byte & 0x80) == 0)
                            break;
                        // A fifth byte with its high bit still set asks for a sixth, so it raises.
                        // Five bytes carry 35 bits, which is why value has 64.
                        if (b == 4)
                            luaL_error(L, "Invalid number encoding");
                    }
                    key = (double)value;
                }
                else
                {
                    Need(r, "key number", count, depth, cursor, 4, end);
                    key = qvByteOrder::LoadU32LE(cursor);
                    if (key_tag == KEY_TAG_NEGATIVE_NUMBER)
                        key = -key;
                    cursor += 4;
                }
                lua_pushnumber(L, key);
            }
            else
                luaL_error(L, "Unknown key type %d", (int)key_tag);

            // Every case pushes exactly one value or raises, which the lua_rawset below depends
            // on.
            switch (value_type)
            {
                case LUA_TBOOLEAN:
                    TraceAppend(&r->m_Trace, "VB");
                    Need(r, "value bool", count, depth, cursor, 1, end);
                    lua_pushboolean(L, *cursor != 0);
                    cursor += 1;
                    break;
                case LUA_TNUMBER:
                {
                    TraceAppend(&r->m_Trace, "VN");
                    uint32_t pad = Padding(r->m_Image, cursor);
                    Need(r, "value number", count, depth, cursor, pad + 8, end);
                    const uint8_t* buffer = r->m_Image;
                    QV_ASSERT((((intptr_t) buffer) & 3) == 0);
                    double number;
                    memcpy(&number, cursor + pad, 8);
                    lua_pushnumber(L, number);
                    cursor += pad + 8;
                    break;
                }
                case LUA_TSTRING:
                    TraceAppend(&r->m_Trace, "VS");
                    cursor = ReadString(r, cursor, end, count);
                    break;
                case LUA_TTABLE:
                    // The nested region ends where this one does.
                    cursor += ReadTable(r, cursor, end, depth + 1);
                    break;
                case LUA_TUSERDATA:
                    TraceAppend(&r->m_Trace, "VU");
                    cursor = ReadUserdata(r, cursor, end, count, depth, key_tag, i);
                    break;
                default:
                {
                    char text[64];
                    RaiseFormatted(L, 512, "Table contains invalid type (%s) at element #%d: %s", KeyTypeName(key_tag),
                                   (int)i, BytesText(cursor, end, text, sizeof(text)));
                }
            }
            // Sets without metamethods and takes key and value off the stack, so the table is on
            // top again. If a key occurs twice in the data, the later value stays.
            lua_rawset(L, -3);
        }
        TraceAppend(&r->m_Trace, "}");
        QV_ASSERT(top + 1 == lua_gettop(L));
        return (uint32_t)(cursor - start);
    }

    // Leaves the decoded table on the stack and returns the bytes of the body, without the 8 of
    // the header. Bytes after the end of the outermost table are ignored. data must start at a
    // multiple of 4, as the assertions in the readers require.
    uint32_t PushTable(lua_State* L, const uint8_t* data, uint32_t size)
    {
        if (size < TABLE_HEADER_SIZE)
            RaiseFormatted(L, 256, "Not enough data to read table header (buffer size: %u, header size: %lu)", size,
                           (unsigned long)TABLE_HEADER_SIZE);
        TableReader r;
        r.m_L = L;
        r.m_Image = data;
        const uint8_t* body = data;
        uint32_t body_size = size;
        // An image without the magic is version 0, whose body starts at the first byte. A valid
        // version 0 table cannot begin with "HDTB": the third byte would be the first key tag, and
        // 0x54 is 84, which is none of the known tags.
        if (qvByteOrder::LoadU32LE(data) == TABLE_MAGIC)
        {
            r.m_Version = qvByteOrder::LoadU32LE(data + 4);
            body = data + TABLE_HEADER_SIZE;
            body_size = size - TABLE_HEADER_SIZE;
        }
        else
            r.m_Version = 0;
        if (r.m_Version > TABLE_VERSION)
            RaiseFormatted(L, 256, "Unsupported serialized table data: version = 0x%x (current = 0x%x)", r.m_Version,
                           TABLE_VERSION);
        // The ring itself is not cleared: with a count of 0, no character of it is read.
        r.m_Trace.m_Position = 0;
        r.m_Trace.m_Count = 0;
        r.m_Trace.m_BodyStart = body;
        r.m_Trace.m_BodySize = body_size;
        return ReadTable(&r, body, body + body_size, 0);
    }
}
