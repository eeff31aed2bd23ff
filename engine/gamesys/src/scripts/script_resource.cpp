// The Lua module "resource": replaces the content of loaded resources at run time (a resource's
// file bytes, a texture's pixels, a sound's bytes, a buffer resource's data), reads raw resource
// files into buffers, hands buffer resources to scripts and measures text with a font resource. Replacing goes through the factory's recreate path, so every
// owner of the resource sees the new content and the reload callbacks run; a recreate that fails
// leaves the resource as it was. The liveupdate functions of the module live beside it
// (script_resource_liveupdate).
//
// Everything a script hands over is checked before the factory sees it: an empty byte string
// (which the factory takes for no bytes at all), a texture side below 1 or beyond the 32 bits the
// image message holds, bytes fewer than the texture's size needs, and formats the texture path
// cannot take. A texture above the device's limit goes on to the loader, which logs it and uploads
// the blank texture instead.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lua.hpp>

#include <gamesys/script_buffer.h>
#include <graphics/graphics.h>
#include <render/font_renderer.h>
#include <qvsdk/qvlib/hash.h>
#include <resource/liveupdate.h>
#include <resource/resource.h>
#include <script/script.h>

#include "gamesys/proto/buffer_qdf.h"
#include "graphics/proto/graphics_qdf.h"
#include "resources/res_buffer.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    static qvResource::HFactory g_ResourceFactory = 0;

    static const char BUFFER_EXT[] = "bufferc";

    // Raises the error text of a failed factory call on a path.
    static int PathError(lua_State* L, qvResource::Result result, qvHashId path_hash)
    {
        const char* format;
        if (result == qvResource::RESULT_NOT_SUPPORTED)
            format = "The resource type does not support this operation (%d): %llu, %s";
        else if (result == qvResource::RESULT_RESOURCE_NOT_FOUND)
            format = "The resource was not found (%d): %llu, %s";
        else
            format = "The resource was not updated (%d): %llu, %s";
        // Lua's own formatter knows no 64-bit conversion.
        char message[512];
        snprintf(message, sizeof(message), format, (int)result, (unsigned long long)path_hash,
                 qvHashReverseSafe64(path_hash));
        return luaL_error(L, "%s", message);
    }

    // The loaded resource of the path hash, which must be of the extension's type. Never loads.
    static void* CheckTypedResource(lua_State* L, qvHashId path_hash, const char* extension)
    {
        qvResource::ResourceDescriptor* descriptor = qvResource::FindDescriptorByHash(g_ResourceFactory, path_hash);
        if (descriptor == 0)
            luaL_error(L, "Could not get %s type resource: %s", extension, qvHashReverseSafe64(path_hash));
        qvResource::HResourceType expected = 0;
        qvResource::Result result = qvResource::GetTypeFromExtension(g_ResourceFactory, extension, &expected);
        if (result != qvResource::RESULT_OK)
            PathError(L, result, path_hash);
        if (descriptor->m_ResourceType != expected)
            luaL_error(L, "Resource %s is not of type %s.", qvHashReverseSafe64(path_hash), extension);
        return descriptor->m_Resource;
    }

    // The bytes of a buffer value (for a resource value, of the resource's current buffer).
    static void GetBufferBytes(lua_State* L, int index, void** out_bytes, uint32_t* out_size)
    {
        LuaBuffer* buffer = CheckBuffer(L, index);
        qvBuffer::Result result = qvBuffer::GetBytes(GetLuaBufferHandle(buffer), out_bytes, out_size);
        if (result != qvBuffer::RESULT_OK)
            luaL_error(L, "The bytes of the buffer could not be read: %s", qvBuffer::GetResultString(result));
    }

    // The factory takes a recreate without bytes for one with a message.
    static void SetBytes(lua_State* L, qvHashId path_hash, const void* bytes, uint32_t size)
    {
        if (size == 0)
            PathError(L, qvResource::RESULT_INVALID_DATA, path_hash);
        qvResource::Result result = qvResource::Set(g_ResourceFactory, path_hash, bytes, size);
        if (result != qvResource::RESULT_OK)
            PathError(L, result, path_hash);
    }

    static int Resource_Set(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvHashId path_hash = qvScript::CheckHashOrString(L, 1);
        void* bytes = 0;
        uint32_t size = 0;
        GetBufferBytes(L, 2, &bytes, &size);
        SetBytes(L, path_hash, bytes, size);
        return 0;
    }

    static int Resource_Load(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const char* path = luaL_checkstring(L, 1);
        void* bytes = 0;
        uint32_t size = 0;
        qvResource::Result result = qvResource::GetRaw(g_ResourceFactory, path, &bytes, &size);
        if (result != qvResource::RESULT_OK)
            return PathError(L, result, qvHashString64(path));
        qvBuffer::StreamDeclaration declaration = {qvHashString64("data"), qvBuffer::VALUE_TYPE_UINT8, 1};
        LuaBuffer buffer;
        buffer.m_Owner = OWNER_LUA;
        buffer.m_Buffer = 0;
        qvBuffer::Result buffer_result = qvBuffer::Create(size, &declaration, 1, &buffer.m_Buffer);
        if (buffer_result != qvBuffer::RESULT_OK)
        {
            free(bytes);
            return QV_LUA_ERROR("The buffer for %s could not be created: %s", path,
                                qvBuffer::GetResultString(buffer_result));
        }
        void* data = 0;
        uint32_t data_size = 0;
        qvBuffer::GetBytes(buffer.m_Buffer, &data, &data_size);
        if (size > 0)
            memcpy(data, bytes, size);
        free(bytes);
        PushBuffer(L, buffer);
        return 1;
    }

    // Reads an integer attribute of the table at index: a number, not a string that reads as one.
    static lua_Integer CheckTableInteger(lua_State* L, int index, const char* name)
    {
        lua_getfield(L, index, name);
        if (lua_type(L, -1) != LUA_TNUMBER)
            luaL_error(L, "Wrong type for table attribute '%s'. Expected %s, got %s", name, "integer", luaL_typename(L, -1));
        lua_Integer value = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // The image format of the formats the texture path takes from a script, by texture format.
    static bool GetImageFormat(lua_Integer format, qvGraphicsQDF::ImageFormat* out_format)
    {
        switch (format)
        {
            case qvGraphics::TEXTURE_FORMAT_LUMINANCE: *out_format = qvGraphicsQDF::IMAGE_FORMAT_LUMINANCE; return true;
            case qvGraphics::TEXTURE_FORMAT_RGB: *out_format = qvGraphicsQDF::IMAGE_FORMAT_RGB; return true;
            case qvGraphics::TEXTURE_FORMAT_RGBA: *out_format = qvGraphicsQDF::IMAGE_FORMAT_RGBA; return true;
            case qvGraphics::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1: *out_format = qvGraphicsQDF::IMAGE_FORMAT_RGB_PVRTC_2BPPV1; return true;
            case qvGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1: *out_format = qvGraphicsQDF::IMAGE_FORMAT_RGB_PVRTC_4BPPV1; return true;
            case qvGraphics::TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1: *out_format = qvGraphicsQDF::IMAGE_FORMAT_RGBA_PVRTC_2BPPV1; return true;
            case qvGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1: *out_format = qvGraphicsQDF::IMAGE_FORMAT_RGBA_PVRTC_4BPPV1; return true;
            case qvGraphics::TEXTURE_FORMAT_RGB_ETC1: *out_format = qvGraphicsQDF::IMAGE_FORMAT_RGB_ETC1; return true;
            default: return false;
        }
    }

    static int Resource_SetTexture(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvHashId path_hash = qvScript::CheckHashOrString(L, 1);
        luaL_checktype(L, 2, LUA_TTABLE);
        lua_Integer type = CheckTableInteger(L, 2, "type");
        lua_Integer width = CheckTableInteger(L, 2, "width");
        lua_Integer height = CheckTableInteger(L, 2, "height");
        lua_Integer format = CheckTableInteger(L, 2, "format");
        void* bytes = 0;
        uint32_t size = 0;
        GetBufferBytes(L, 3, &bytes, &size);

        if (type != qvGraphics::TEXTURE_TYPE_2D && type != qvGraphics::TEXTURE_TYPE_CUBE_MAP)
            return QV_LUA_ERROR("Unsupported texture type: %d", (int)type);
        qvGraphicsQDF::ImageFormat image_format;
        if (!GetImageFormat(format, &image_format))
            return QV_LUA_ERROR("Unsupported texture format: %d", (int)format);
        // A side the message cannot hold would be cut to another size; the device's limit is the
        // loader's to apply.
        if (width < 1 || height < 1 || width > (lua_Integer)UINT32_MAX || height > (lua_Integer)UINT32_MAX)
            return QV_LUA_ERROR("Invalid texture size %lldx%lld: each side must be between 1 and %u", (long long)width,
                                (long long)height, UINT32_MAX);
        uint64_t faces = type == qvGraphics::TEXTURE_TYPE_CUBE_MAP ? 6 : 1;
        // Two 32-bit sides and the bits per texel overflow 64 bits.
        unsigned __int128 face_size =
            ((unsigned __int128)width * (uint64_t)height * qvGraphics::GetTextureFormatBPP((qvGraphics::TextureFormat)format) + 7) / 8;
        if ((unsigned __int128)size < face_size * faces)
        {
            unsigned __int128 needed = face_size * faces;
            return QV_LUA_ERROR("The buffer holds %u bytes, a %lldx%lld texture of format %d needs %llu", size,
                                (long long)width, (long long)height, (int)format,
                                (unsigned long long)(needed > UINT64_MAX ? UINT64_MAX : needed));
        }

        // The message goes to the resource type's recreate, and only the texture type reads one:
        // another type would take it for bytes.
        if (qvResource::FindDescriptorByHash(g_ResourceFactory, path_hash))
            CheckTypedResource(L, path_hash, "texturec");

        // A message of one image and one level around the buffer's bytes (not copied). A cube
        // map's level lists the size of one face, its six faces following each other.
        uint32_t mip_offset = 0;
        uint32_t mip_size = (uint32_t)(size / faces);
        qvGraphicsQDF::Image image;
        memset((void*)&image, 0, sizeof(image));
        image.m_Width = (uint32_t)width;
        image.m_Height = (uint32_t)height;
        image.m_OriginalWidth = (uint32_t)width;
        image.m_OriginalHeight = (uint32_t)height;
        image.m_Format = image_format;
        image.m_MipMapOffset.m_Data = &mip_offset;
        image.m_MipMapOffset.m_Count = 1;
        image.m_MipMapSize.m_Data = &mip_size;
        image.m_MipMapSize.m_Count = 1;
        image.m_Data.m_Data = (uint8_t*)bytes;
        image.m_Data.m_Count = size;
        image.m_CompressionType = qvGraphicsQDF::COMPRESSION_TYPE_DEFAULT;
        image.m_CompressionFlags = 0;
        qvGraphicsQDF::TextureImage message;
        memset((void*)&message, 0, sizeof(message));
        message.m_Alternatives.m_Data = &image;
        message.m_Alternatives.m_Count = 1;
        message.m_Type = type == qvGraphics::TEXTURE_TYPE_CUBE_MAP ? qvGraphicsQDF::TEXTURE_IMAGE_TYPE_CUBEMAP
                                                                  : qvGraphicsQDF::TEXTURE_IMAGE_TYPE_2D;
        message.m_Count = 1;
        qvResource::Result result = qvResource::SetResource(g_ResourceFactory, path_hash, &message);
        if (result != qvResource::RESULT_OK)
            return PathError(L, result, path_hash);
        return 0;
    }

    static int Resource_SetSound(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvHashId path_hash = qvScript::CheckHashOrString(L, 1);
        luaL_checktype(L, 2, LUA_TSTRING);
        size_t size = 0;
        const char* data = lua_tolstring(L, 2, &size);
        SetBytes(L, path_hash, data, (uint32_t)size);
        return 0;
    }

    static int Resource_GetBuffer(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvHashId path_hash = qvScript::CheckHashOrString(L, 1);
        BufferResource* resource = (BufferResource*)CheckTypedResource(L, path_hash, BUFFER_EXT);
        qvResource::IncRef(g_ResourceFactory, resource);
        LuaBuffer buffer;
        buffer.m_Owner = OWNER_RESOURCE;
        buffer.m_BufferResource = resource;
        PushBuffer(L, buffer);
        return 1;
    }

    static int Resource_SetBuffer(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvHashId path_hash = qvScript::CheckHashOrString(L, 1);
        qvBuffer::HBuffer src = GetLuaBufferHandle(CheckBuffer(L, 2));
        BufferResource* resource = (BufferResource*)CheckTypedResource(L, path_hash, BUFFER_EXT);
        qvBuffer::HBuffer dst = resource->m_Buffer;

        uint32_t dst_count = 0, src_count = 0;
        qvBuffer::Result result = qvBuffer::GetCount(dst, &dst_count);
        if (result != qvBuffer::RESULT_OK)
            return QV_LUA_ERROR("Unable to get buffer size for %s: %s (%d).", qvHashReverseSafe64(path_hash),
                                qvBuffer::GetResultString(result), (int)result);
        result = qvBuffer::GetCount(src, &src_count);
        if (result != qvBuffer::RESULT_OK)
            return QV_LUA_ERROR("Unable to get buffer size for source buffer: %s (%d).",
                                qvBuffer::GetResultString(result), (int)result);

        bool new_buffer = dst_count != src_count;
        if (new_buffer)
        {
            const qvBufferQDF::BufferDesc* desc = resource->m_BufferDesc;
            uint32_t stream_count = desc->m_Streams.m_Count;
            qvBuffer::StreamDeclaration declarations[255];
            for (uint32_t i = 0; i < stream_count; ++i)
            {
                const qvBufferQDF::StreamDesc& stream = desc->m_Streams.m_Data[i];
                declarations[i].m_Name = qvHashString64(stream.m_Name);
                declarations[i].m_Type = (qvBuffer::ValueType)stream.m_ValueType;
                declarations[i].m_Count = (uint8_t)stream.m_ValueCount;
            }
            result = qvBuffer::Create(src_count, declarations, (uint8_t)stream_count, &dst);
            if (result != qvBuffer::RESULT_OK)
                return QV_LUA_ERROR("Unable to create copy buffer: %s (%d).", qvBuffer::GetResultString(result),
                                    (int)result);
        }
        result = qvBuffer::Copy(dst, src);
        if (result != qvBuffer::RESULT_OK)
        {
            if (new_buffer)
                qvBuffer::Destroy(dst);
            return QV_LUA_ERROR("Could not copy data from buffer: %s (%d).", qvBuffer::GetResultString(result),
                                (int)result);
        }
        if (new_buffer)
        {
            // The new buffer continues the old one's versions, so meshes comparing them see it.
            uint32_t version = 0;
            qvBuffer::GetContentVersion(resource->m_Buffer, &version);
            qvBuffer::SetContentVersion(dst, version);
            qvBuffer::Destroy(resource->m_Buffer);
            resource->m_Buffer = dst;
            resource->m_ElementCount = src_count;
        }
        qvBuffer::UpdateContentVersion(dst);
        qvBuffer::GetContentVersion(dst, &resource->m_Version);
        resource->m_NameHash = path_hash;
        return 0;
    }

    // An optional attribute of the table at index: nil keeps the default.
    static float GetTableNumber(lua_State* L, int index, const char* name, float default_value)
    {
        lua_getfield(L, index, name);
        float value = default_value;
        if (!lua_isnil(L, -1))
        {
            if (lua_type(L, -1) != LUA_TNUMBER)
                luaL_error(L, "Wrong type for table attribute '%s'. Expected %s, got %s", name, "number",
                           luaL_typename(L, -1));
            value = (float)lua_tonumber(L, -1);
        }
        lua_pop(L, 1);
        return value;
    }

    static bool GetTableBoolean(lua_State* L, int index, const char* name, bool default_value)
    {
        lua_getfield(L, index, name);
        bool value = default_value;
        if (!lua_isnil(L, -1))
        {
            if (lua_type(L, -1) != LUA_TBOOLEAN)
                luaL_error(L, "Wrong type for table attribute '%s'. Expected %s, got %s", name, "boolean",
                           luaL_typename(L, -1));
            value = lua_toboolean(L, -1) != 0;
        }
        lua_pop(L, 1);
        return value;
    }

    static int Resource_GetTextMetrics(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvHashId path_hash = qvScript::CheckHashOrString(L, 1);
        const char* text = luaL_checkstring(L, 2);
        qvRender::HFontMap font_map = (qvRender::HFontMap)CheckTypedResource(L, path_hash, "fontc");
        float width = 100000.0f, leading = 1.0f, tracking = 0.0f;
        bool line_break = false;
        if (lua_gettop(L) >= 3)
        {
            luaL_checktype(L, 3, LUA_TTABLE);
            width = GetTableNumber(L, 3, "width", width);
            leading = GetTableNumber(L, 3, "leading", leading);
            tracking = GetTableNumber(L, 3, "tracking", tracking);
            line_break = GetTableBoolean(L, 3, "line_break", line_break);
        }
        qvRender::TextMetrics metrics;
        qvRender::GetTextMetrics(font_map, text, width, line_break, leading, tracking, &metrics);
        lua_createtable(L, 0, 4);
        lua_pushnumber(L, metrics.m_Width);
        lua_setfield(L, -2, "width");
        lua_pushnumber(L, metrics.m_Height);
        lua_setfield(L, -2, "height");
        lua_pushnumber(L, metrics.m_MaxAscent);
        lua_setfield(L, -2, "max_ascent");
        lua_pushnumber(L, metrics.m_MaxDescent);
        lua_setfield(L, -2, "max_descent");
        return 1;
    }

    // resource.atlas, buffer, font, material, texture and tile_source (path): the hash of the
    // compiled file the path names, as the build compiles a go.property default made with them
    // (the default itself reaches the script from the compiled declarations): a path whose
    // extension ends in "c" is kept; ".png" names a "texturec", ".textureset" a "texturesetc",
    // ".ttf" a "fontc"; any other extension gets a "c" appended.
    static int Resource_CompiledPathHash(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* path = luaL_checklstring(L, 1, &length);
        const char* dot = strrchr(path, '.');
        const char* slash = strrchr(path, '/');
        if (dot == 0 || (slash != 0 && slash > dot) || dot[1] == 0 || path[length - 1] == 'c')
        {
            qvScript::PushHash(L, qvHashString64(path));
            return 1;
        }
        static const char* const COMPILED[][2] = {{"png", "texturec"}, {"textureset", "texturesetc"}, {"ttf", "fontc"}};
        const char* extension = 0;
        for (const auto& row : COMPILED)
            if (strcmp(dot + 1, row[0]) == 0)
                extension = row[1];
        if (extension)
        {
            lua_pushlstring(L, path, (size_t)(dot + 1 - path));
            lua_pushstring(L, extension);
        }
        else
        {
            lua_pushvalue(L, 1);
            lua_pushliteral(L, "c");
        }
        lua_concat(L, 2);
        qvHashId hash = qvHashString64(lua_tostring(L, -1));
        lua_pop(L, 1);
        qvScript::PushHash(L, hash);
        return 1;
    }

    static const luaL_Reg RESOURCE_FUNCTIONS[] = {
        {"atlas", Resource_CompiledPathHash},
        {"buffer", Resource_CompiledPathHash},
        {"font", Resource_CompiledPathHash},
        {"material", Resource_CompiledPathHash},
        {"texture", Resource_CompiledPathHash},
        {"tile_source", Resource_CompiledPathHash},
        {"set", Resource_Set},
        {"load", Resource_Load},
        {"set_texture", Resource_SetTexture},
        {"set_sound", Resource_SetSound},
        {"get_buffer", Resource_GetBuffer},
        {"set_buffer", Resource_SetBuffer},
        {"get_text_metrics", Resource_GetTextMetrics},
        {0, 0},
    };

    void ScriptResourceRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        g_ResourceFactory = context->m_Factory;
        luaL_register(L, "resource", RESOURCE_FUNCTIONS);
        ScriptResourceRegisterLiveUpdate(L);
#define QV_RESOURCE_CONSTANT(name, value)                                                                    \
    lua_pushnumber(L, (lua_Number)(value));                                                                  \
    lua_setfield(L, -2, #name)
        QV_RESOURCE_CONSTANT(TEXTURE_TYPE_2D, qvGraphics::TEXTURE_TYPE_2D);
        QV_RESOURCE_CONSTANT(TEXTURE_TYPE_CUBE_MAP, qvGraphics::TEXTURE_TYPE_CUBE_MAP);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_LUMINANCE, qvGraphics::TEXTURE_FORMAT_LUMINANCE);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGB, qvGraphics::TEXTURE_FORMAT_RGB);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGBA, qvGraphics::TEXTURE_FORMAT_RGBA);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_DEPTH, qvGraphics::TEXTURE_FORMAT_DEPTH);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_STENCIL, qvGraphics::TEXTURE_FORMAT_STENCIL);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGB_PVRTC_2BPPV1, qvGraphics::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, qvGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1, qvGraphics::TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, qvGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGB_ETC1, qvGraphics::TEXTURE_FORMAT_RGB_ETC1);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGBA_ETC2, qvGraphics::TEXTURE_FORMAT_RGBA_ETC2);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGBA_ASTC_4x4, qvGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGB_BC1, qvGraphics::TEXTURE_FORMAT_RGB_BC1);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGBA_BC3, qvGraphics::TEXTURE_FORMAT_RGBA_BC3);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_R_BC4, qvGraphics::TEXTURE_FORMAT_R_BC4);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RG_BC5, qvGraphics::TEXTURE_FORMAT_RG_BC5);
        QV_RESOURCE_CONSTANT(TEXTURE_FORMAT_RGBA_BC7, qvGraphics::TEXTURE_FORMAT_RGBA_BC7);
        QV_RESOURCE_CONSTANT(LIVEUPDATE_OK, qvLiveUpdate::RESULT_OK);
        QV_RESOURCE_CONSTANT(LIVEUPDATE_INVALID_RESOURCE, qvLiveUpdate::RESULT_INVALID_RESOURCE);
        QV_RESOURCE_CONSTANT(LIVEUPDATE_VERSION_MISMATCH, qvLiveUpdate::RESULT_VERSION_MISMATCH);
        QV_RESOURCE_CONSTANT(LIVEUPDATE_ENGINE_VERSION_MISMATCH, qvLiveUpdate::RESULT_ENGINE_VERSION_MISMATCH);
        QV_RESOURCE_CONSTANT(LIVEUPDATE_SIGNATURE_MISMATCH, qvLiveUpdate::RESULT_SIGNATURE_MISMATCH);
        QV_RESOURCE_CONSTANT(LIVEUPDATE_SCHEME_MISMATCH, qvLiveUpdate::RESULT_SCHEME_MISMATCH);
        QV_RESOURCE_CONSTANT(LIVEUPDATE_BUNDLED_RESOURCE_MISMATCH, qvLiveUpdate::RESULT_BUNDLED_RESOURCE_MISMATCH);
        QV_RESOURCE_CONSTANT(LIVEUPDATE_FORMAT_ERROR, qvLiveUpdate::RESULT_FORMAT_ERROR);
#undef QV_RESOURCE_CONSTANT
        lua_pop(L, 1);
    }

    void ScriptResourceFinalize(const ScriptLibContext* context)
    {
        (void)context;
    }
}
