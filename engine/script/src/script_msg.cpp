/*
 * Turns the addresses scripts give into URL values of socket, path and fragment hashes, and posts
 * messages between them. InitializeMsg has to run first, since it sets the type hash that the url
 * functions compare against and the two message ids that Msg_post refuses. Msg_url and Msg_post
 * hand their address to ResolveURL, which copies a url, takes a hash as a path and parses text,
 * filling what is left out from the current instance's URL. Callers that know their socket enter
 * through ResolveURLInSocket; ResolveURLString takes an explicit base URL and reports result
 * codes. The type hash and the ids are process-wide, so every Lua state shares them.
 */
#include <script/script_msg.h>

#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include <script/script.h>
#include <script/script_qdf.h>
#include <script/script_table.h>

#include "script_private.h"

// The Lua headers declare plain C functions without a linkage guard of their own; without this
// block the luaL_ calls would be linked under C++ names.
extern "C"
{
#include <lauxlib.h>
}

// The url type and the msg module. Every address a script gives is resolved here against the
// current instance: its socket, and its path resolution for relative ids.

namespace qvScript
{
    using qvMessage::URL;

    static const char MSG[] = "msg";
    static const char TYPE_URL[] = "url";
    static const char URL_FIELDS_ERROR[] = "%s.%s only has fields socket, path, fragment.";

    // Resolve reads the type of a userdata without a metatable as 0, the value this has before
    // InitializeMsg, so no address may be resolved until it is set.
    static uint32_t g_TypeURL = 0;
    // The HTTP service's request and answer carry raw heap addresses; only the service posts them.
    static uint64_t g_HttpRequestId = 0;
    static uint64_t g_HttpResponseId = 0;

    // Text of a URL part: each name is cut to this many characters.
    static const uint32_t URL_PART_TEXT_SIZE = 32;
    // Holds the NUL and 63 characters: a path and a socket of 31 characters each and the colon
    // fill it (31 + 1 + 31), and what follows is cut off.
    static const uint32_t URL_TEXT_SIZE = 64;

    // The copy through part leaves at most 31 characters of text, so one long name cannot use up
    // the room of the parts after it.
    static void AppendCut(char* buffer, uint32_t size, const char* text)
    {
        char part[URL_PART_TEXT_SIZE];
        qvStrlCpy(part, text, sizeof(part));
        qvStrlCat(buffer, part, size);
    }

    // Writes "socket:path#fragment" and returns the buffer, so a call can stand directly as a
    // format argument. The colon is written even without a path, while the "#" appears only with a
    // fragment: a url of socket "main" and path "/go" reads "main:/go".
    const char* UrlToString(const URL* url, char* buffer, uint32_t size)
    {
        // With no room even for the terminator, nothing may be written.
        if (size == 0)
            return buffer;
        buffer[0] = 0;
        // Only a valid socket is asked for its name; for one that does not exist the text comes
        // from reversing the hash.
        const char* socket_name = qvMessage::IsSocketValid(url->m_Socket) ? qvMessage::GetSocketName(url->m_Socket) : 0;
        if (socket_name)
            qvStrlCat(buffer, socket_name, size);
        else
            AppendCut(buffer, size, qvHashReverseSafe64(url->m_Socket));
        qvStrlCat(buffer, ":", size);
        if (url->m_Path != 0)
            AppendCut(buffer, size, qvHashReverseSafe64(url->m_Path));
        if (url->m_Fragment != 0)
        {
            qvStrlCat(buffer, "#", size);
            AppendCut(buffer, size, qvHashReverseSafe64(url->m_Fragment));
        }
        return buffer;
    }

    // Push, Check, Is ---------------------------------------------------------------------------

    void PushURL(lua_State* L, const URL& url)
    {
        // The userdata holds its own copy, so a script that later assigns to its fields does not
        // change the caller's URL.
        URL* p = (URL*)lua_newuserdata(L, sizeof(URL));
        memcpy((void*)p, (const void*)&url, sizeof(URL));
        PushMetatable(L, g_TypeURL);
        lua_setmetatable(L, -2);
    }

    // The pointer leads into the userdata itself, which URL_newindex relies on to change it in
    // place. It holds only as long as Lua keeps that userdata alive, so it must not be stored past
    // the call.
    URL* CheckURL(lua_State* L, int index)
    {
        return (URL*)CheckUserTypeInline(L, index, g_TypeURL, sizeof(URL), 0);
    }

    bool IsURL(lua_State* L, int index)
    {
        return ReadUserTypePointer(L, index, g_TypeURL, sizeof(URL)) != 0;
    }

    // Resolution ------------------------------------------------------------------------------------

    static uint64_t HashPart(const char* text, uint32_t size)
    {
        // An empty part becomes 0, the value that UrlToString and URL_index take for a part that
        // is not there.
        return size > 0 ? qvHashBuffer64(text, size) : 0;
    }

    // The socket part as a NUL-terminated name. ParseURL bounds it to 63 characters.
    static void CopySocketPart(const qvMessage::StringURL& parts, char* out, uint32_t out_size)
    {
        // The part is a pointer and a size inside the whole text: for "ab:/x" it is 2 characters
        // followed by the colon, so GetSocket needs this terminated copy. One byte of out is kept
        // for the NUL.
        uint32_t n = parts.m_SocketSize < out_size - 1 ? parts.m_SocketSize : out_size - 1;
        memcpy(out, parts.m_Socket, n);
        out[n] = 0;
    }

    // True for text that needs nothing from the current instance: "main:/go#script" qualifies,
    // while "/go" lacks a socket and "main:go" lacks the leading slash. Text that fails the test
    // is not wrong; it takes the longer way through ResolveText.
    static bool IsCompleteText(const qvMessage::StringURL& parts)
    {
        return parts.m_Socket != 0 && parts.m_PathSize > 0 && parts.m_Path[0] == '/';
    }

    // Called only with a path that is not empty. The size has to go along, since a fragment may
    // follow the path in the same text.
    static uint64_t ResolvePathPart(lua_State* L, const qvMessage::StringURL& parts)
    {
        uint64_t path = 0;
        // Without an instance a relative id stays as written.
        if (!ResolvePath(L, parts.m_Path, parts.m_PathSize, &path))
            path = qvHashBuffer64(parts.m_Path, parts.m_PathSize);
        return path;
    }

    // Without a current instance the base is a reset URL. The second reset discards whatever a
    // failing GetURL may have left in it.
    static void GetBaseURL(lua_State* L, URL* base)
    {
        qvMessage::ResetURL(base);
        if (!GetURL(L, base))
            qvMessage::ResetURL(base);
    }

    // The rules of a URL text against a base URL, shared by ResolveURL (which raises) and
    // ResolveURLString (which reports codes): 0, the parse result, or the failing GetSocket result.
    // out is written whole on success.
    static qvMessage::Result ResolveText(lua_State* L, const char* text, const URL& base, URL* out)
    {
        // The instance itself: its socket and path without the fragment. This has to be tested
        // before parsing, where "." would count as a relative id.
        if (strcmp(text, ".") == 0)
        {
            *out = base;
            out->m_Fragment = 0;
            return qvMessage::RESULT_OK;
        }
        if (strcmp(text, "#") == 0)
        {
            *out = base;
            return qvMessage::RESULT_OK;
        }
        qvMessage::StringURL parts;
        qvMessage::Result r = qvMessage::ParseURL(text, &parts);
        if (r != qvMessage::RESULT_OK)
            return r;

        // Built in a local, so a failure leaves out untouched and base stays readable to the end
        // even when a caller passes the same object for both.
        URL url;
        qvMessage::ResetURL(&url);
        // Text that names a socket takes nothing from the base: its path is hashed as written, so
        // the "go" of "main:go" is not resolved against the instance, and a missing path stays 0.
        if (parts.m_Socket)
        {
            char socket_name[qvMessage::MAX_SOCKET_NAME_LENGTH + 1];
            CopySocketPart(parts, socket_name, sizeof(socket_name));
            r = qvMessage::GetSocket(socket_name, &url.m_Socket);
            // A well-formed name whose socket does not exist yet passes, so an address can be made
            // ahead of its socket.
            if (r != qvMessage::RESULT_OK && r != qvMessage::RESULT_NAME_OK_SOCKET_NOT_FOUND)
                return r;
            url.m_Path = HashPart(parts.m_Path, parts.m_PathSize);
        }
        else
        {
            url.m_Socket = base.m_Socket;
            url.m_Path = parts.m_PathSize > 0 ? ResolvePathPart(L, parts) : base.m_Path;
        }
        // The base's fragment survives only when the text gives no part at all. With the base
        // main:/go#script, "#gui" gives main:/go#gui, but "/other" gives main:/other without a
        // fragment, since "script" belonged to the old path.
        if (parts.m_FragmentSize > 0)
            url.m_Fragment = qvHashBuffer64(parts.m_Fragment, parts.m_FragmentSize);
        else if (parts.m_Socket || parts.m_PathSize > 0)
            url.m_Fragment = 0;
        else
            url.m_Fragment = base.m_Fragment;
        *out = url;
        return qvMessage::RESULT_OK;
    }

    // ResolveText with its failures raised as the documented Lua errors.
    static void ResolveTextOrRaise(lua_State* L, const char* text, const URL& base, URL* out)
    {
        // luaL_error does not return, so whenever this function comes back, out has been filled.
        qvMessage::Result r = ResolveText(L, text, base, out);
        if (r == qvMessage::RESULT_OK)
            return;
        if (r == qvMessage::RESULT_MALFORMED_URL)
            luaL_error(L, "Could not parse '%s' because the URL is invalid (should be [socket:][path][#fragment]).", text);
        else if (r == qvMessage::RESULT_INVALID_SOCKET_NAME)
            luaL_error(L, "The socket name in '%s' is invalid.", text);
        else if (r == qvMessage::RESULT_SOCKET_NOT_FOUND)
            luaL_error(L, "The socket in '%s' could not be found.", text);
        else
            luaL_error(L, "Error when resolving the URL '%s': %d.", text, (int)r);
    }

    // ResolveURL; a hash resolves into known_socket when have_socket is set.
    static void Resolve(lua_State* L, int index, URL* out, URL* default_out, bool have_socket, uint64_t known_socket)
    {
        QV_LUA_INLINE_STACK_CHECK(L, 0);
        URL base;
        bool have_base = false;
        // A caller that wants the default gets it before anything can raise. Otherwise the base is
        // fetched only where it is needed, since a url, a complete text or a hash with a known
        // socket never reads it.
        if (default_out)
        {
            GetBaseURL(L, &base);
            have_base = true;
            *default_out = base;
        }

        // A url or a hash; one read of the metatable tells which. A light userdata has neither's
        // metatable and length and so fails both tests.
        if (void* value = lua_touserdata(L, index))
        {
            uint64_t hash = 0;
            if (!ToKnownHash(value, &hash))
            {
                // lua_getmetatable pushes only when there is a metatable, so the type is read on
                // that branch alone, and the stack check of 0 counts on ReadMetatableType to take
                // it off again.
                uint32_t user_type = lua_getmetatable(L, index) ? ReadMetatableType(L) : 0;
                size_t size = lua_objlen(L, index);
                if (user_type == g_TypeURL && size == sizeof(URL))
                {
                    // A url is complete: it keeps its own socket even when known_socket was given.
                    memcpy((void*)out, value, sizeof(URL));
                    return;
                }
                // The test for 0 comes first so that a userdata without a metatable cannot match a
                // hash type that is itself still 0. luaL_typerror does not return, so the copy
                // below reads exactly 8 bytes of a real hash.
                if (user_type == 0 || user_type != GetHashTypeHash() || size != sizeof(uint64_t))
                    luaL_typerror(L, index, TYPE_URL);
                memcpy(&hash, value, sizeof(hash));
            }
            if (!have_base && !have_socket)
                GetBaseURL(L, &base);
            qvMessage::ResetURL(out);
            // The hash supplies the path and the base only its socket; the base's path and
            // fragment are not carried over.
            out->m_Socket = have_socket ? known_socket : base.m_Socket;
            out->m_Path = hash;
            return;
        }

        // The type is read once, because lua_tostring turns a number into a string in its stack
        // slot. The tests further down use this first answer.
        int type = lua_type(L, index);
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
        {
            const char* text = lua_tostring(L, index);
            qvMessage::StringURL parts;
            // Complete text ends here without a lookup of the instance. Malformed or partial text
            // falls through and is parsed again by ResolveText, which is where parse errors are
            // raised.
            if (qvMessage::ParseURL(text, &parts) == qvMessage::RESULT_OK && IsCompleteText(parts))
            {
                char socket_name[qvMessage::MAX_SOCKET_NAME_LENGTH + 1];
                CopySocketPart(parts, socket_name, sizeof(socket_name));
                qvMessage::ResetURL(out);
                qvMessage::Result r = qvMessage::GetSocket(socket_name, &out->m_Socket);
                if (r == qvMessage::RESULT_INVALID_SOCKET_NAME)
                    luaL_error(L, "The socket '%s' name is invalid.", socket_name);
                if (r != qvMessage::RESULT_OK && r != qvMessage::RESULT_NAME_OK_SOCKET_NOT_FOUND)
                    luaL_error(L, "Error when checking socket '%s': %d.", socket_name, (int)r);
                out->m_Path = HashPart(parts.m_Path, parts.m_PathSize);
                out->m_Fragment = HashPart(parts.m_Fragment, parts.m_FragmentSize);
                return;
            }
        }

        // Partial text and nil resolve against the instance's own URL even when have_socket is
        // set; known_socket applies to hashes alone.
        if (!have_base)
            GetBaseURL(L, &base);

        if (type == LUA_TNONE || type == LUA_TNIL)
            *out = base;
        else if (type == LUA_TSTRING || type == LUA_TNUMBER)
            ResolveTextOrRaise(L, lua_tostring(L, index), base, out);
        else
            luaL_typerror(L, index, TYPE_URL);
    }

    // The result is always 0; a failure leaves as a Lua error, so there is no code to test. With
    // default_out the instance's URL is stored there as well.
    int ResolveURL(lua_State* L, int index, URL* out, URL* default_out)
    {
        Resolve(L, index, out, default_out, false, 0);
        return 0;
    }

    // The socket serves a hash only: a url keeps the one it carries, and text is resolved as
    // ResolveURL does it.
    void ResolveURLInSocket(lua_State* L, int index, uint64_t socket, URL* out)
    {
        // The values a binding is usually given, a hash or a url, without the frame of Resolve;
        // any other value, and every failure, goes the whole way.
        void* value = lua_touserdata(L, index);
        uint64_t hash = 0;
        if (ToKnownHash(value, &hash))
        {
            qvMessage::ResetURL(out);
            out->m_Socket = socket;
            out->m_Path = hash;
            return;
        }
        ResolveURLValueInSocket(L, index, value, socket, out);
    }

    // The value must be what lua_touserdata gave for this same index. Null, for anything that is
    // not a userdata, goes straight to Resolve, which also raises the error for a wrong type.
    void ResolveURLValueInSocket(lua_State* L, int index, void* value, uint64_t socket, URL* out)
    {
        if (value && lua_getmetatable(L, index) && ReadMetatableType(L) == g_TypeURL &&
            lua_objlen(L, index) == sizeof(URL))
        {
            memcpy((void*)out, value, sizeof(URL));
            return;
        }
        Resolve(L, index, out, 0, true, socket);
    }

    // Needs a default_url that is not null, since it is read as the base. Bad text comes back as a
    // result code, with out left as it was.
    qvMessage::Result ResolveURLString(lua_State* L, const char* text, URL* out, const URL* default_url)
    {
        // The caller has to reset out beforehand, although success overwrites it whole.
        QV_ASSERT(out->m_Reserved == 0);
        // A socket part too long for a name is an invalid name rather than a malformed text.
        const char* colon = strchr(text, ':');
        // A colon behind the "#" belongs to the fragment: in "go#a:b" the hash is at 2 and the
        // colon at 4, so the text has no socket part to measure.
        const char* hash = strchr(text, '#');
        if (colon && (!hash || colon < hash) && (uint32_t)(colon - text) > qvMessage::MAX_SOCKET_NAME_LENGTH)
            return qvMessage::RESULT_INVALID_SOCKET_NAME;

        return ResolveText(L, text, *default_url, out);
    }

    // url metamethods -------------------------------------------------------------------------------

    static int URL_tostring(lua_State* L)
    {
        char text[URL_TEXT_SIZE];
        // lua_pushfstring copies the text, so the local buffer may go out of scope. The result
        // looks like "url: [main:/go#script]".
        lua_pushfstring(L, "%s: [%s]", TYPE_URL, UrlToString(CheckURL(L, 1), text, sizeof(text)));
        return 1;
    }

    // The url has to be the right operand, as in "to " .. url; the left one must be a string or a
    // number, or luaL_checkstring raises.
    static int URL_concat(lua_State* L)
    {
        const char* prefix = luaL_checkstring(L, 1);
        char text[URL_TEXT_SIZE];
        lua_pushfstring(L, "%s[%s]", prefix, UrlToString(CheckURL(L, 2), text, sizeof(text)));
        return 1;
    }

    static int URL_index(lua_State* L)
    {
        URL* url = CheckURL(L, 1);
        // A key of another type becomes "", which matches no field and ends in the error below,
        // instead of giving strcmp the null that lua_tostring returns for a table.
        const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
        uint64_t value;
        if (strcmp(key, "socket") == 0)
            value = url->m_Socket;
        else if (strcmp(key, "path") == 0)
            value = url->m_Path;
        else if (strcmp(key, "fragment") == 0)
            value = url->m_Fragment;
        else
            return luaL_error(L, URL_FIELDS_ERROR, MSG, TYPE_URL);
        // 0 stands for an unset part and reads as nil; URL_newindex stores nil as 0 again, so
        // copying a field from one url to another keeps it unset.
        if (value == 0)
            lua_pushnil(L);
        else
            PushHash(L, value);
        return 1;
    }

    // Socket from a socket name, accepting names of sockets that do not exist yet.
    static uint64_t SocketFromName(lua_State* L, const char* name)
    {
        // Only accepted results reach the return, as both error branches leave through luaL_error.
        qvMessage::HSocket socket = 0;
        qvMessage::Result r = qvMessage::GetSocket(name, &socket);
        if (r == qvMessage::RESULT_INVALID_SOCKET_NAME)
            luaL_error(L, "The socket '%s' name is invalid.", name);
        else if (r != qvMessage::RESULT_OK && r != qvMessage::RESULT_NAME_OK_SOCKET_NOT_FOUND)
            luaL_error(L, "Error when getting socket '%s': %d.", name, (int)r);
        return socket;
    }

    // A hash, a string (hashed as written) or nil for path and fragment.
    static uint64_t HashFieldValue(lua_State* L, const char* error)
    {
        // Works on stack slot 3, the assigned value in a __newindex call, so it cannot serve a
        // function with other arguments.
        if (IsHash(L, 3))
            return CheckHash(L, 3);
        switch (lua_type(L, 3))
        {
            case LUA_TSTRING: return qvHashString64(lua_tostring(L, 3));
            case LUA_TNIL: return 0;
            default: luaL_error(L, "%s", error); return 0;
        }
    }

    static int URL_newindex(lua_State* L)
    {
        // The write goes into the userdata itself, so every variable that holds this url sees the
        // change.
        URL* url = CheckURL(L, 1);
        const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
        if (strcmp(key, "socket") == 0)
        {
            if (IsHash(L, 3))
                url->m_Socket = CheckHash(L, 3);
            else if (lua_type(L, 3) == LUA_TSTRING)
                url->m_Socket = SocketFromName(L, lua_tostring(L, 3));
            else if (lua_isnil(L, 3))
                url->m_Socket = 0;
            else
                return luaL_error(L, "Invalid type for socket, must be number, string or nil.");
        }
        else if (strcmp(key, "path") == 0)
            url->m_Path = HashFieldValue(L, "Invalid type for path, must be hash, string or nil.");
        else if (strcmp(key, "fragment") == 0)
            url->m_Fragment = HashFieldValue(L, "Invalid type for fragment, must be hash, string or nil.");
        else
            return luaL_error(L, URL_FIELDS_ERROR, MSG, TYPE_URL);
        return 0;
    }

    static int URL_eq(lua_State* L)
    {
        // A null pointer, for an operand that is not a url, makes the comparison false before any
        // field is read. Only the three address fields count; m_Reserved is left out.
        URL* a = (URL*)ReadUserTypePointer(L, 1, g_TypeURL, sizeof(URL));
        URL* b = (URL*)ReadUserTypePointer(L, 2, g_TypeURL, sizeof(URL));
        lua_pushboolean(L, a && b && a->m_Socket == b->m_Socket && a->m_Path == b->m_Path &&
                               a->m_Fragment == b->m_Fragment);
        return 1;
    }

    // msg ---------------------------------------------------------------------------------------------

    static int Msg_url(lua_State* L)
    {
        // The number of arguments picks the form, and an explicit nil counts: msg.url(nil)
        // resolves as one argument, while msg.url(nil, nil, nil) takes the three-part way and also
        // ends as the instance's own URL.
        int top = lua_gettop(L);
        URL url;
        qvMessage::ResetURL(&url);
        if (top == 0)
        {
            GetBaseURL(L, &url);
            PushURL(L, url);
            return 1;
        }
        if (top == 1)
        {
            ResolveURL(L, 1, &url, 0);
            PushURL(L, url);
            return 1;
        }
        if (top != 3)
            return luaL_error(L, "Only %s.%s(), %s.%s(\"[socket:][path][#fragment]\") or %s.%s(socket, path, fragment) is supported.",
                              MSG, "url", MSG, "url", MSG, "url");

        URL base;
        qvMessage::ResetURL(&base);
        // The base is fetched only without a socket, so nothing of the instance is mixed into an
        // address in a named one.
        bool no_socket = lua_isnil(L, 1);
        bool no_path = lua_isnil(L, 2);
        if (no_socket)
        {
            GetBaseURL(L, &base);
            url.m_Socket = base.m_Socket;
        }
        else if (IsHash(L, 1))
            url.m_Socket = CheckHash(L, 1);
        else
            url.m_Socket = SocketFromName(L, luaL_checkstring(L, 1));

        // A path string is resolved against the instance only when the socket is nil; with a
        // socket it is hashed as written. A nil path takes the base's path if the socket is nil
        // too. Beside a given socket it leaves the path 0, which is allowed only without a
        // fragment: msg.url("main", nil, "gui") raises.
        if (lua_type(L, 2) == LUA_TSTRING)
        {
            size_t length;
            const char* path = lua_tolstring(L, 2, &length);
            if (!no_socket)
                url.m_Path = qvHashString64(path);
            else if (length == 0)
                url.m_Path = base.m_Path;
            else if (!ResolvePath(L, path, (uint32_t)length, &url.m_Path))
                url.m_Path = qvHashString64(path);
        }
        else if (!no_path)
            url.m_Path = CheckHash(L, 2);
        else if (no_socket)
            url.m_Path = base.m_Path;
        else if (!lua_isnil(L, 3))
            return luaL_error(L, "Can't resolve id with specified socket and fragment.");

        // The instance's fragment is taken only when all three arguments are nil; msg.url(nil,
        // "go", nil) has none, since the fragment would belong to another path.
        if (lua_type(L, 3) == LUA_TSTRING)
            url.m_Fragment = qvHashString64(lua_tostring(L, 3));
        else if (!lua_isnil(L, 3))
            url.m_Fragment = CheckHash(L, 3);
        else if (no_socket && no_path)
            url.m_Fragment = base.m_Fragment;

        PushURL(L, url);
        return 1;
    }

    static int Msg_post(lua_State* L)
    {
        int top = lua_gettop(L);

        // ResolveURL would take nil for the current instance, and a forgotten receiver would
        // silently post to the sender.
        if (lua_isnoneornil(L, 1))
            return luaL_error(L, "The receiver shouldn't be `nil`");

        URL receiver, sender;
        // One call yields both ends: the resolved receiver, and the instance's own URL as the
        // sender.
        ResolveURL(L, 1, &receiver, &sender);

        uint64_t id = lua_type(L, 2) == LUA_TSTRING ? qvHashString64(lua_tostring(L, 2)) : CheckHash(L, 2);
        // Their payloads hold addresses the HTTP workers free: a script must never forge them.
        if (id == g_HttpRequestId || id == g_HttpResponseId)
            return luaL_error(L, "%s.%s can not send '%s': only the HTTP service posts it.", MSG, "post",
                              id == g_HttpRequestId ? "http_request" : "http_response");

        // CheckQDF builds a struct in this buffer, hence the alignment. On the C stack it needs no
        // release when one of the calls below leaves by a Lua error.
        alignas(16) uint8_t data[MAX_POST_MESSAGE_SIZE];
        uint32_t data_size = 0;
        // An id with a registered descriptor is sent as that struct; for another id a table is
        // serialized by CheckTable, and without a table the payload is empty.
        const qvQDF::Descriptor* descriptor = qvQDF::GetDescriptorFromHash(id);
        if (descriptor)
        {
            // This has to come before the memset, which clears m_Size bytes of the fixed buffer.
            if (descriptor->m_Size > MAX_POST_MESSAGE_SIZE)
                return luaL_error(L, "The message is too large to be sent (%d bytes, max is %d).", (int)descriptor->m_Size,
                                  (int)MAX_POST_MESSAGE_SIZE);
            // Without a table an empty one is pushed and read at -1, so the receiver of a
            // described message still gets a struct. It is popped afterwards to restore the stack.
            bool has_table = top >= 3 && !lua_isnil(L, 3);
            if (has_table)
                luaL_checktype(L, 3, LUA_TTABLE);
            else
                lua_newtable(L);
            // Fields the table leaves out must not carry stale stack bytes to the receiver.
            memset(data, 0, descriptor->m_Size);
            data_size = CheckQDF(L, descriptor, data, sizeof(data), has_table ? 3 : -1);
            if (!has_table)
                lua_pop(L, 1);
        }
        else if (top >= 3 && !lua_isnil(L, 3))
        {
            data_size = CheckTable(L, data, sizeof(data), 3);
        }

        // The descriptor's address travels with the message; 0 there means that the payload is a
        // serialized table or empty.
        qvMessage::Result r = qvMessage::Post(&sender, &receiver, id, 0, 0, (uintptr_t)descriptor, data, data_size, 0);
        if (r == qvMessage::RESULT_SOCKET_NOT_FOUND)
        {
            // Both texts are used in the same luaL_error call, so each needs a buffer of its own.
            char sender_text[URL_TEXT_SIZE];
            char receiver_text[URL_TEXT_SIZE];
            return luaL_error(L, "Could not send message '%s' from '%s' to '%s'.", qvHashReverseSafe64(id),
                              UrlToString(&sender, sender_text, sizeof(sender_text)),
                              UrlToString(&receiver, receiver_text, sizeof(receiver_text)));
        }
        if (r != qvMessage::RESULT_OK)
        {
            const char* socket_name = qvMessage::GetSocketName(receiver.m_Socket);
            return luaL_error(L, "Could not send message to %s.",
                              socket_name ? socket_name : qvHashReverseSafe64(receiver.m_Socket));
        }
        QV_ASSERT(top == lua_gettop(L));
        return 0;
    }

    // The sentinel alone: a url has no methods, as its fields are answered by URL_index.
    static const luaL_Reg NO_METHODS[] = {{0, 0}};

    static const luaL_Reg URL_META[] = {
        {"__tostring", URL_tostring},
        {"__concat", URL_concat},
        {"__index", URL_index},
        {"__newindex", URL_newindex},
        {"__eq", URL_eq},
        {0, 0},
    };

    static const luaL_Reg MSG_FUNCTIONS[] = {
        {"url", Msg_url},
        {"post", Msg_post},
        {0, 0},
    };

    void InitializeMsg(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // Registration comes first because the metatable is then fetched by its name.
        // StoreMetatable files it under the type hash, the key by which PushURL asks for it.
        g_TypeURL = RegisterUserType(L, TYPE_URL, NO_METHODS, URL_META, sizeof(URL));
        luaL_getmetatable(L, TYPE_URL);
        StoreMetatable(L, -1, g_TypeURL);
        lua_pop(L, 1);
        // Kept as hashes, so Msg_post refuses these ids whether a script gives the name or its
        // hash.
        g_HttpRequestId = qvHashString64("http_request");
        g_HttpResponseId = qvHashString64("http_response");
        // luaL_register leaves the module table on the stack; the pop brings it back to the
        // balance checked at the top.
        luaL_register(L, MSG, MSG_FUNCTIONS);
        lua_pop(L, 1);
    }
}
