// The image module: image.load decodes a PNG or JPEG held in a Lua string into raw pixels.

#include "script_private.h"
#include "script_modules.h"

#include <qvlib/image.h>
#include <qvsdk/qvlib/log.h>

namespace qvScript
{
    // Returns one table, or nil with a logged warning when decoding fails.
    static int Image_Load(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        size_t size = 0;
        const char* data = luaL_checklstring(L, 1, &size);
        // The flag counts only when the call has exactly two arguments; with a third it is
        // ignored.
        bool premultiply = lua_gettop(L) == 2 && lua_toboolean(L, 2);
        qvImage::Image image;
        qvImage::Result result = qvImage::Load(data, (uint32_t)size, premultiply, &image);
        if (result != qvImage::RESULT_OK)
        {
            qvLogWarning("failed to load image (%d)", (int)result);
            lua_pushnil(L);
            return 1;
        }
        uint32_t bytes_per_pixel = qvImage::BytesPerPixel(image.m_Type);
        if (bytes_per_pixel == 0)
        {
            // The type is read before the image is freed, and the image is freed before the error,
            // since raising leaves the function.
            int type = (int)image.m_Type;
            qvImage::Free(&image);
            return QV_LUA_ERROR("unknown image type %d", type);
        }
        lua_newtable(L);
        lua_pushinteger(L, image.m_Width);
        lua_setfield(L, -2, "width");
        lua_pushinteger(L, image.m_Height);
        lua_setfield(L, -2, "height");
        switch (image.m_Type)
        {
            case qvImage::TYPE_RGB:  lua_pushliteral(L, "rgb"); break;
            case qvImage::TYPE_RGBA: lua_pushliteral(L, "rgba"); break;
            default:                 lua_pushliteral(L, "l"); break;
        }
        lua_setfield(L, -2, "type");
        // lua_pushlstring copies the pixels, so the image can be freed below. A 4 by 2 image at 4
        // bytes a pixel gives 32 bytes; the cast makes the multiplication run in size_t.
        lua_pushlstring(L, (const char*)image.m_Buffer, (size_t)image.m_Width * image.m_Height * bytes_per_pixel);
        lua_setfield(L, -2, "buffer");
        qvImage::Free(&image);
        return 1;
    }

    static const luaL_Reg IMAGE_FUNCTIONS[] =
    {
        {"load", Image_Load},
        {0, 0},
    };

    // The constants must stay equal to the strings Image_Load stores under type, so that scripts
    // can compare the two.
    void InitializeImage(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "image", IMAGE_FUNCTIONS);
        lua_pushliteral(L, "rgb");
        lua_setfield(L, -2, "TYPE_RGB");
        lua_pushliteral(L, "rgba");
        lua_setfield(L, -2, "TYPE_RGBA");
        lua_pushliteral(L, "l");
        lua_setfield(L, -2, "TYPE_LUMINANCE");
        lua_pop(L, 1);
    }
}
