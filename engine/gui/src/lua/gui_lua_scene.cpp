/*
 * Gives Lua scripts their access to the gui scene that is running them. Each Gui_ function reads
 * the arguments it has from the Lua stack, gets the scene from CheckCallingScene or through
 * CheckNode, hands the work to a scene or device-layer function and pushes any result.
 * SCENE_FUNCTIONS ties these functions to their script names. The two functions that take pixels
 * share CheckTexturePixels, and the two that measure text share PushTextMetrics. Nothing is kept
 * here between calls, and argument checks that fail raise Lua errors, which leave the function at
 * once.
 */
#include <float.h>
#include <string.h>

#include <hid/hid.h>
#include <qvlib/image.h>
#include <qvsdk/qvlib/log.h>

#include <script/script.h>
#include <script/script_vmath.h>

#include "../gui_private.h"
#include "gui_lua_private.h"

// The gui functions that work on the scene as a whole or on the screen: textures made from pixel
// data, text metrics, screen and node positions, hit tests, the scene's size and layout, its
// render order and the on-screen keyboard.

namespace qvGui
{
    // Dynamic textures ----------------------------------------------------------------------------------

    // The image type of a format name; false for any other name.
    static bool ParseTextureFormat(const char* format, uint32_t* image_type)
    {
        // Names are compared whole and case-sensitively, so "RGB" is not found. On a miss
        // image_type is left as it was, and the caller must not read it.
        static const struct
        {
            const char* m_Name;
            qvImage::Type m_Type;
        } FORMATS[] = {{"rgb", qvImage::TYPE_RGB}, {"rgba", qvImage::TYPE_RGBA}, {"l", qvImage::TYPE_LUMINANCE}};
        for (const auto& entry : FORMATS)
        {
            if (strcmp(format, entry.m_Name) == 0)
            {
                *image_type = entry.m_Type;
                return true;
            }
        }
        return false;
    }

    // One texture upload as the script described it, passed on field by field to NewDynamicTexture
    // or SetDynamicTextureData.
    struct TexturePixels
    {
        qvHashId m_Id;
        uint32_t m_Width;
        uint32_t m_Height;
        uint32_t m_ImageType;
        bool m_Flip;
        // Points into the Lua string at stack index 5 and is not owned. It holds only while that
        // string stays on the stack, so it must not be kept after the Gui_ function returns.
        const void* m_Buffer;
        uint32_t m_BufferSize;
    };

    // gui.new_texture's and gui.set_texture_data's arguments, read before the calling scene.
    static HScene CheckTexturePixels(lua_State* L, TexturePixels* pixels)
    {
        pixels->m_Id = qvScript::CheckHashOrString(L, 1);
        // Negative sides become sizes no buffer matches.
        pixels->m_Width = (uint32_t)luaL_checkinteger(L, 2);
        pixels->m_Height = (uint32_t)luaL_checkinteger(L, 3);
        const char* format = luaL_checkstring(L, 4);
        // lua_tolstring would also accept a number and turn it into text in place, so a real
        // string is demanded first.
        luaL_checktype(L, 5, LUA_TSTRING);
        // The length comes from Lua and not from strlen, because pixel data may contain zero
        // bytes.
        size_t size = 0;
        pixels->m_Buffer = lua_tolstring(L, 5, &size);
        // A buffer past 4 GiB matches no texture; its length must not wrap to one that does.
        pixels->m_BufferSize = size <= UINT32_MAX ? (uint32_t)size : UINT32_MAX;
        HScene scene = CheckCallingScene(L);
        // The buffer holds the rows top to bottom; the texture wants them bottom to top unless
        // the script says they already are.
        pixels->m_Flip = true;
        // Testing the argument count and not for nil means that an explicit nil as sixth argument
        // is an error, while leaving it out keeps the flip. The value is inverted: true says the
        // rows are already bottom to top, so m_Flip becomes false.
        if (lua_gettop(L) >= 6)
        {
            luaL_checktype(L, 6, LUA_TBOOLEAN);
            pixels->m_Flip = !lua_toboolean(L, 6);
        }
        // luaL_error does not return, so a caller that gets the scene back also has every field of
        // pixels filled in.
        if (!ParseTextureFormat(format, &pixels->m_ImageType))
            luaL_error(L, "unsupported texture format '%s'", format);
        return scene;
    }

    // Reports failure to the script and raises no error for it: the results are true and nil on
    // success, or false and the numeric result code. Both branches push two values, as the stack
    // check and the return count require.
    static int Gui_NewTexture(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 2);
        TexturePixels p;
        HScene scene = CheckTexturePixels(L, &p);
        Result result = NewDynamicTexture(scene, p.m_Id, p.m_Width, p.m_Height, p.m_ImageType, p.m_Flip, p.m_Buffer,
                                          p.m_BufferSize);
        if (result == RESULT_OK)
        {
            lua_pushboolean(L, 1);
            lua_pushnil(L);
        }
        else
        {
            lua_pushboolean(L, 0);
            lua_pushnumber(L, result);
        }
        return 2;
    }

    // Unlike new_texture this returns a single boolean. The result code goes only to the log, so a
    // script can tell that the update failed but not why.
    static int Gui_SetTextureData(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        TexturePixels p;
        HScene scene = CheckTexturePixels(L, &p);
        Result result = SetDynamicTextureData(scene, p.m_Id, p.m_Width, p.m_Height, p.m_ImageType, p.m_Flip,
                                              p.m_Buffer, p.m_BufferSize);
        if (result != RESULT_OK)
            qvLogWarning("Failed to set texture data (%d)", result);
        lua_pushboolean(L, result == RESULT_OK);
        return 1;
    }

    // A failed deletion raises a Lua error, where the other two texture functions return false.
    static int Gui_DeleteTexture(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvHashId id = qvScript::CheckHashOrString(L, 1);
        HScene scene = CheckCallingScene(L);
        Result result = DeleteDynamicTexture(scene, id);
        if (result != RESULT_OK)
        {
            // The message is built from the original argument at index 1, which may be a hash or a
            // string, with this local buffer as room for the text.
            char name[ID_TEXT_SIZE];
            return QV_LUA_ERROR("failed to delete texture '%s' (result = %d)",
                                qvScript::GetStringFromHashOrString(L, 1, name, sizeof(name)), result);
        }
        return 0;
    }

    // Text metrics --------------------------------------------------------------------------------------

    static int PushTextMetrics(lua_State* L, HScene scene, const char* text, qvHashId font, float width,
                               bool line_break, float leading, float tracking)
    {
        QV_LUA_STACK_CHECK(L, 1);
        TextMetrics metrics;
        if (GetTextMetrics(scene, text, font, width, line_break, leading, tracking, &metrics) != RESULT_OK)
            return QV_LUA_ERROR("Font '%s' is not specified in scene", qvHashReverseSafe64(font));
        // Sized for the four named fields below, with no array part.
        lua_createtable(L, 0, 4);
        const struct
        {
            const char* m_Name;
            float m_Value;
        } fields[] = {{"width", metrics.m_Width},
                      {"height", metrics.m_Height},
                      {"max_ascent", metrics.m_MaxAscent},
                      {"max_descent", metrics.m_MaxDescent}};
        for (const auto& field : fields)
        {
            // The value is pushed above the table, which puts the table at -2; lua_setfield then
            // pops the value, so the table is on top again for the next field and at the end.
            lua_pushnumber(L, field.m_Value);
            lua_setfield(L, -2, field.m_Name);
        }
        return 1;
    }

    // True when the argument is present and not nil, so a script can pass nil to skip one optional
    // argument and still give a later one. For example get_text_metrics(font, text, nil, nil, 1.2)
    // keeps the default width and line break but sets the leading to 1.2.
    static bool IsGiven(lua_State* L, int index)
    {
        return !lua_isnoneornil(L, index);
    }

    static int Gui_GetTextMetrics(lua_State* L)
    {
        qvHashId font = qvScript::CheckHashOrString(L, 1);
        const char* text = luaL_checkstring(L, 2);
        // Without a width nothing breaks: the largest float.
        float width = IsGiven(L, 3) ? (float)luaL_checknumber(L, 3) : FLT_MAX;
        // Lua truth applies, so anything except nil and false turns breaking on, the number 0
        // included.
        bool line_break = IsGiven(L, 4) && lua_toboolean(L, 4);
        float leading = IsGiven(L, 5) ? (float)luaL_checknumber(L, 5) : 1.0f;
        float tracking = IsGiven(L, 6) ? (float)luaL_checknumber(L, 6) : 0.0f;
        HScene scene = CheckCallingScene(L);
        return PushTextMetrics(L, scene, text, font, width, line_break, leading, tracking);
    }

    // Measures a node's text with the node's own settings. Text parameters x and y are the leading
    // and tracking, and a node without text is measured as an empty string. The node's width is
    // passed even when its line break flag is off, together with that flag.
    static int Gui_GetTextMetricsFromNode(lua_State* L)
    {
        HScene scene = CheckCallingScene(L);
        const InternalNode* n = CheckNode(L, 1, 0);
        const qvVMath::Vector4& text_params = n->m_Properties[PROPERTY_TEXT_PARAMS];
        return PushTextMetrics(L, scene, n->m_Text ? n->m_Text : "", n->m_FontId, n->m_Properties[PROPERTY_SIZE].x,
                               GetFlag(n->m_Flags, FLAG_LINE_BREAK) != 0, text_params.x, text_params.y);
    }

    // Scene and screen ----------------------------------------------------------------------------------

    static int Gui_GetLayout(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvScript::PushHash(L, GetLayout(CheckCallingScene(L)));
        return 1;
    }

    static int Gui_GetWidth(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, CheckCallingScene(L)->m_Width);
        return 1;
    }

    static int Gui_GetHeight(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, CheckCallingScene(L)->m_Height);
        return 1;
    }

    // The position is the translation column of the node's calculated transform, so the parents'
    // part in it is included and not just the node's own position property.
    static int Gui_GetScreenPosition(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene;
        InternalNode* n = CheckNode(L, 1, &scene);
        qvVMath::Matrix4 transform;
        CalculateNodeTransform(scene, n, 0, transform);
        qvScript::PushVector3(L, qvVMath::Vector3(transform.col[3]));
        return 1;
    }

    // SetScreenPosition and ScreenToLocalPosition take handles, so here and in Gui_ScreenToLocal
    // the node is read with CheckNodeArg and the scene separately.
    static int Gui_SetScreenPosition(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene = CheckCallingScene(L);
        HNode node = CheckNodeArg(L, 1);
        SetScreenPosition(scene, node, CheckPosition(L, 2));
        return 0;
    }

    static int Gui_ScreenToLocal(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene = CheckCallingScene(L);
        HNode node = CheckNodeArg(L, 1);
        qvVMath::Point3 local = ScreenToLocalPosition(scene, node, CheckPosition(L, 2));
        qvScript::PushVector3(L, qvVMath::Vector3(local));
        return 1;
    }

    // CheckNode delivers both the node and its scene; the node is turned back into a handle
    // because that is what PickNode takes.
    static int Gui_PickNode(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene;
        HNode node = GetNodeHandle(CheckNode(L, 1, &scene));
        float x = (float)luaL_checknumber(L, 2);
        float y = (float)luaL_checknumber(L, 3);
        lua_pushboolean(L, PickNode(scene, node, x, y));
        return 1;
    }

    static int Gui_SetRenderOrder(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene = CheckCallingScene(L);
        lua_Integer order = luaL_checkinteger(L, 1);
        // Clamped with a warning, not refused: -3 becomes 0 and 20 becomes 15. This has to happen
        // before the cast to uint16_t, which would turn 65536 into 0 and hide the bad value.
        if (order < 0 || order > 15)
        {
            qvLogWarning("Render must be in range [0,15]");
            order = order < 0 ? 0 : 15;
        }
        SetRenderOrder(scene, (uint16_t)order);
        return 0;
    }

    // Keyboard ------------------------------------------------------------------------------------------

    static int Gui_ShowKeyboard(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // Called for its check alone; the keyboard functions do not use the scene.
        CheckCallingScene(L);
        lua_Integer type = luaL_checkinteger(L, 1);
        luaL_checktype(L, 2, LUA_TBOOLEAN);
        // The device layer tells an unknown type itself and shows the default keyboard.
        qvHID::ShowKeyboard(0, (qvHID::KeyboardType)(int32_t)type, lua_toboolean(L, 2) != 0);
        return 0;
    }

    static int Gui_HideKeyboard(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        CheckCallingScene(L);
        qvHID::HideKeyboard(0);
        return 0;
    }

    static int Gui_ResetKeyboard(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        CheckCallingScene(L);
        qvHID::ResetKeyboard(0);
        return 0;
    }

    // Script names and the functions behind them. The entry of null pointers marks the end of the
    // list for Lua's registration, so new functions go above it.
    const luaL_Reg SCENE_FUNCTIONS[] = {
        {"new_texture", Gui_NewTexture},
        {"delete_texture", Gui_DeleteTexture},
        {"set_texture_data", Gui_SetTextureData},
        {"get_text_metrics", Gui_GetTextMetrics},
        {"get_text_metrics_from_node", Gui_GetTextMetricsFromNode},
        {"get_layout", Gui_GetLayout},
        {"get_width", Gui_GetWidth},
        {"get_height", Gui_GetHeight},
        {"get_screen_position", Gui_GetScreenPosition},
        {"set_screen_position", Gui_SetScreenPosition},
        {"screen_to_local", Gui_ScreenToLocal},
        {"pick_node", Gui_PickNode},
        {"set_render_order", Gui_SetRenderOrder},
        {"show_keyboard", Gui_ShowKeyboard},
        {"hide_keyboard", Gui_HideKeyboard},
        {"reset_keyboard", Gui_ResetKeyboard},
        {0, 0},
    };
}
