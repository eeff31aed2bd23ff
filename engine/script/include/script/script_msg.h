#ifndef SCRIPT_SCRIPT_MSG_H
#define SCRIPT_SCRIPT_MSG_H

#include <stdint.h>

#include <qvlib/message.h>

extern "C"
{
#include <lua.h>
}

// Addresses in scripts: the Lua type "url", the msg module (msg.url, msg.post) and the resolution
// of URL values and texts against the current instance.
namespace qvScript
{
    // Registers the "url" type (and its empty global table) and the global table msg.
    void InitializeMsg(lua_State* L);

    void PushURL(lua_State* L, const qvMessage::URL& url);
    // The URL inside a "url" value; any other value raises the standard argument type error.
    qvMessage::URL* CheckURL(lua_State* L, int index);
    bool IsURL(lua_State* L, int index);

    // Resolves the value at index (a url, a URL text, a hash, nil or nothing) against the current
    // instance into out; default_out, when given, receives the current instance's URL (all zero
    // without an instance). Bad values raise Lua errors. Returns 0.
    int ResolveURL(lua_State* L, int index, qvMessage::URL* out, qvMessage::URL* default_out);
    // ResolveURL for a binding that already knows the current instance's socket: a hash (the
    // usual id) resolves to that socket and the hash as path, without asking the instance for
    // its URL. Every other value resolves as ResolveURL resolves it.
    void ResolveURLInSocket(lua_State* L, int index, uint64_t socket, qvMessage::URL* out);
    // ResolveURLInSocket for a value the binding has looked at already: value is what
    // lua_touserdata gives for it, and it is no hash object the contexts keep (FindKnownHash).
    void ResolveURLValueInSocket(lua_State* L, int index, void* value, uint64_t socket, qvMessage::URL* out);
    // The same for a text with default_url as the base; raises nothing and returns the failing
    // qvMessage::Result instead. out must start with its reserved word 0.
    qvMessage::Result ResolveURLString(lua_State* L, const char* text, qvMessage::URL* out,
                                       const qvMessage::URL* default_url);
    // "socket:path#fragment" with names where they are known, bounded by size. Returns buffer.
    const char* UrlToString(const qvMessage::URL* url, char* buffer, uint32_t size);

    // Largest payload msg.post builds, record or serialised table.
    static const uint32_t MAX_POST_MESSAGE_SIZE = 2048;
}

#endif
