// The Lua module "tilemap": reads and changes the cells of a tile map component at once (they are
// the component's own copy), shows and hides layers, and posts constant changes. Coordinates and
// tiles are 1-based here: the cell of column c and row r is x = c + 1, y = r + 1, and tile 0 is an
// empty cell. Cell and layer changes go on to the collision objects of the tile map's game object.

#include <stdlib.h>

#include <lua.hpp>

#include <gameobject/script.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_vmath.h>

#include "gamesys/proto/physics_qdf.h"
#include "gamesys/proto/tile_qdf.h"
#include "components/comp_tilemap.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    // The component type that CheckTileMap asks GetComponentFromLua for.
    static const char TILEMAP_EXT[] = "tilemapc";

    // The tile map component at argument 1 of the caller's collection, with its url.
    static TileGridComponent* CheckTileMap(lua_State* L, qvMessage::URL* out_url)
    {
        // The instance returned is not needed; the call stays for its check of the calling script,
        // ahead of the component lookup.
        CheckGoInstance(L);
        uintptr_t user_data = 0;
        void* world = 0;
        // out_url may be 0: get_tile and get_bounds pass that because they post nothing and need
        // no receiver.
        qvGameObject::GetComponentFromLua(L, 1, TILEMAP_EXT, &world, &user_data, out_url);
        return (TileGridComponent*)user_data;
    }

    // Posts a grid-shape message to every component of the tile map's game object.
    static void PostToCollisionObjects(const qvMessage::URL* sender, const qvMessage::URL* tile_map,
                                       const qvQDF::Descriptor* descriptor, const void* record, uint32_t size)
    {
        qvMessage::URL receiver = *tile_map;
        // With the fragment cleared the url names the game object instead of the one tile map
        // component. The change is made on a copy, so the caller's url stays as resolved.
        receiver.m_Fragment = 0;
        qvMessage::Result result =
            qvMessage::Post(sender, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, record, size, 0);
        if (result != qvMessage::RESULT_OK)
            qvLogError("Could not send %s to components, result: %d.", descriptor->m_Name, (int)result);
    }

    // Sends a filled record to the url at argument 1, with 0 as user data. Unlike CheckTileMap it
    // looks up no component, so nothing here tells whether the url names a tile map, and the
    // result of the post is dropped where PostToCollisionObjects logs it. The 0 returned is a Lua
    // result count; both callers ignore it and return their own.
    static int PostConstant(lua_State* L, const qvQDF::Descriptor* descriptor, const void* record, uint32_t size)
    {
        qvMessage::URL receiver;
        qvMessage::URL sender;
        qvScript::ResolveURL(L, 1, &receiver, &sender);
        qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, record, size, 0);
        return 0;
    }

    // The name and the vector are checked while the record is being filled, so a bad argument
    // raises its Lua error before anything is posted.
    static int TileMap_SetConstant(lua_State* L)
    {
        int top = lua_gettop(L);
        CheckGoInstance(L);
        qvTileQDF::SetConstantTileMap message;
        message.m_NameHash = qvScript::CheckHashOrString(L, 2);
        const qvVMath::Vector4* value = qvScript::CheckVector4(L, 3);
        message.m_Value.m_X = value->x;
        message.m_Value.m_Y = value->y;
        message.m_Value.m_Z = value->z;
        message.m_Value.m_W = value->w;
        PostConstant(L, qvTileQDF::SetConstantTileMap::m_QDFDescriptor, &message, sizeof(message));
        QV_ASSERT(top == lua_gettop(L));
        return 0;
    }

    // Takes the same route as set_constant, with a record that holds only the name hash.
    static int TileMap_ResetConstant(lua_State* L)
    {
        int top = lua_gettop(L);
        CheckGoInstance(L);
        qvTileQDF::ResetConstantTileMap message;
        message.m_NameHash = qvScript::CheckHashOrString(L, 2);
        PostConstant(L, qvTileQDF::ResetConstantTileMap::m_QDFDescriptor, &message, sizeof(message));
        QV_ASSERT(top == lua_gettop(L));
        return 0;
    }

    // The layer at argument 2, or -1 after the ERROR "Could not find layer '%s'.".
    static int32_t FindLayer(lua_State* L, const TileGridComponent* component)
    {
        qvHashId layer_id = qvScript::CheckHashOrString(L, 2);
        int32_t layer = FindTileMapLayer(component, layer_id);
        if (layer < 0)
            qvLogError("Could not find layer '%s'.", qvHashReverseSafe64(layer_id));
        return layer;
    }

    // tilemap.set_tile(url, layer, x, y, tile, [h_flip, v_flip] | [transform_bitmask])
    static int TileMap_SetTile(lua_State* L)
    {
        int top = lua_gettop(L);
        qvMessage::URL url;
        TileGridComponent* component = CheckTileMap(L, &url);
        int32_t layer = FindLayer(L, component);
        // A missing layer gives a logged error and the result false, not a Lua error, and it
        // returns before x, y and tile are checked.
        if (layer < 0)
        {
            lua_pushboolean(L, 0);
            QV_ASSERT(top + 1 == lua_gettop(L));
            return 1;
        }
        int32_t x = luaL_checkinteger(L, 3);
        int32_t y = luaL_checkinteger(L, 4);
        int32_t tile = luaL_checkinteger(L, 5);
        // Tile numbers run from 0 to the tile count inclusive: with 24 tiles, 0 empties the cell,
        // 24 is the last tile and 25 raises the error.
        if (tile < 0 || (uint32_t)tile > GetTileMapTileCount(component))
            return luaL_error(L, "tilemap.set_tile called with out-of-range tile index (%d)", tile);

        int32_t min_x = 0, min_y = 0;
        uint32_t columns = 0, rows = 0;
        GetTileMapBounds(component, &min_x, &min_y, &columns, &rows);
        // Turns the 1-based x into an offset from the map's first column. With min_x = -2 and 5
        // columns, x = -1 gives 0, x = 3 gives 4 (the last column) and x = 4 gives 5, which is
        // refused. The 64-bit arithmetic keeps the subtraction from overflowing for x near the
        // ends of the 32-bit range.
        int64_t column = (int64_t)x - 1 - min_x;
        int64_t row = (int64_t)y - 1 - min_y;
        if (column < 0 || column >= (int64_t)columns || row < 0 || row >= (int64_t)rows)
        {
            qvLogError("Could not set the tile since the supplied tile was out of range.");
            lua_pushboolean(L, 0);
            QV_ASSERT(top + 1 == lua_gettop(L));
            return 1;
        }

        uint8_t flags = 0;
        // A number as the sixth and last argument is a bitmask; everything else is read as two
        // booleans. lua_type is used so that a numeric string does not count as a number. When
        // both arguments are left out, lua_toboolean gives 0 for the missing slots and the cell is
        // set without a transform.
        if (top == 6 && lua_type(L, 6) == LUA_TNUMBER)
        {
            // abs is what lets scripts pass the negative constants: -3 becomes 3 (both flips) and
            // -7 becomes 7 (both flips and the quarter turn).
            flags = (uint8_t)abs(luaL_checkinteger(L, 6));
            if (flags > 7)
                return luaL_error(L, "tilemap.set_tile called with wrong tranformation bitmask (tile: %d)", tile);
        }
        else
        {
            flags = (lua_toboolean(L, 6) ? 1 : 0) | (lua_toboolean(L, 7) ? 2 : 0);
        }
        // The layer, column and row are known to be in range by now, so their casts to unsigned
        // lose nothing. Tile 1 is stored as 0, and tile 0 wraps to 0xFFFF.
        SetTileMapTile(component, (uint32_t)layer, (uint32_t)column, (uint32_t)row, (uint16_t)(tile - 1), flags);

        qvMessage::URL sender;
        if (!qvScript::GetURL(L, &sender))
            return luaL_error(L, "tilemap.set_tile is not available from this script-type.");
        qvPhysicsQDF::SetGridShapeHull message;
        // The layer index doubles as the grid shape index, so the two must keep the same order.
        // Row and column are offsets from the map's first cell, not the script's coordinates.
        message.m_Shape = (uint32_t)layer;
        message.m_Row = (uint32_t)row;
        message.m_Column = (uint32_t)column;
        // Tile 0 wraps to 0xFFFFFFFF in this 32-bit field, while the component was given 0xFFFF.
        message.m_Hull = (uint32_t)(tile - 1);
        // Each field takes one bit: flags = 6 gives no horizontal flip, a vertical flip and a
        // quarter turn.
        message.m_FlipHorizontal = flags & 1;
        message.m_FlipVertical = (flags >> 1) & 1;
        message.m_Rotate90 = (flags >> 2) & 1;
        PostToCollisionObjects(&sender, &url, qvPhysicsQDF::SetGridShapeHull::m_QDFDescriptor, &message,
                               sizeof(message));
        lua_pushboolean(L, 1);
        QV_ASSERT(top + 1 == lua_gettop(L));
        return 1;
    }

    // tilemap.get_tile(url, layer, x, y)
    static int TileMap_GetTile(lua_State* L)
    {
        int top = lua_gettop(L);
        TileGridComponent* component = CheckTileMap(L, 0);
        int32_t layer = FindLayer(L, component);
        // Both failures, a missing layer and a cell outside the bounds, give nil, which a script
        // can tell from the 0 of an empty cell.
        if (layer < 0)
        {
            lua_pushnil(L);
            QV_ASSERT(top + 1 == lua_gettop(L));
            return 1;
        }
        int32_t x = luaL_checkinteger(L, 3);
        int32_t y = luaL_checkinteger(L, 4);
        int32_t min_x = 0, min_y = 0;
        uint32_t columns = 0, rows = 0;
        GetTileMapBounds(component, &min_x, &min_y, &columns, &rows);
        int64_t column = (int64_t)x - 1 - min_x;
        int64_t row = (int64_t)y - 1 - min_y;
        if (column < 0 || column >= (int64_t)columns || row < 0 || row >= (int64_t)rows)
        {
            qvLogError("Could not get the tile since the supplied tile was out of range.");
            lua_pushnil(L);
        }
        else
        {
            lua_pushinteger(L, GetTileMapTile(component, (uint32_t)layer, (uint32_t)column, (uint32_t)row));
        }
        QV_ASSERT(top + 1 == lua_gettop(L));
        return 1;
    }

    // tilemap.get_bounds(url) -> x, y, w, h
    static int TileMap_GetBounds(lua_State* L)
    {
        int top = lua_gettop(L);
        TileGridComponent* component = CheckTileMap(L, 0);
        int32_t min_x = 0, min_y = 0;
        uint32_t columns = 0, rows = 0;
        GetTileMapBounds(component, &min_x, &min_y, &columns, &rows);
        // Only the corner is shifted to 1-based; the last two results are counts. With min_x = -2
        // and 5 columns the script gets x = -1 and w = 5, so its valid x run from x to x + w - 1 =
        // 3.
        lua_pushinteger(L, min_x + 1);
        lua_pushinteger(L, min_y + 1);
        lua_pushinteger(L, (lua_Integer)columns);
        lua_pushinteger(L, (lua_Integer)rows);
        QV_ASSERT(top + 4 == lua_gettop(L));
        return 4;
    }

    // tilemap.set_visible(url, layer, visible)
    static int TileMap_SetVisible(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvMessage::URL url;
        TileGridComponent* component = CheckTileMap(L, &url);
        qvHashId layer_id = qvScript::CheckHashOrString(L, 2);
        // This function returns nothing to the script, so a missing layer is raised as a Lua
        // error. FindLayer would only log it.
        int32_t layer = FindTileMapLayer(component, layer_id);
        if (layer < 0)
            return luaL_error(L, "Could not find layer '%s'.", qvHashReverseSafe64(layer_id));
        bool visible = lua_toboolean(L, 3) != 0;
        SetTileMapLayerVisible(component, (uint32_t)layer, visible);
        qvMessage::URL sender;
        if (!qvScript::GetURL(L, &sender))
            return luaL_error(L, "tilemap.set_visible is not available from this script-type.");
        qvPhysicsQDF::EnableGridShapeLayer message;
        message.m_Shape = (uint32_t)layer;
        message.m_Enable = visible ? 1 : 0;
        PostToCollisionObjects(&sender, &url, qvPhysicsQDF::EnableGridShapeLayer::m_QDFDescriptor, &message,
                               sizeof(message));
        return 0;
    }

    // The {0, 0} entry ends the list for luaL_register.
    static const luaL_Reg TILEMAP_FUNCTIONS[] = {
        {"set_constant", TileMap_SetConstant},
        {"reset_constant", TileMap_ResetConstant},
        {"set_tile", TileMap_SetTile},
        {"get_tile", TileMap_GetTile},
        {"get_bounds", TileMap_GetBounds},
        {"set_visible", TileMap_SetVisible},
        {0, 0},
    };

    void ScriptTileMapRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "tilemap", TILEMAP_FUNCTIONS);
        // The flips are single bits that can be added. The two negative values make a sum with
        // flips come out right once set_tile takes abs: H_FLIP + ROTATE_180 = 1 - 3 = -2 becomes
        // 2, which is V_FLIP, and H_FLIP + ROTATE_270 = -6 becomes 6, V_FLIP with ROTATE_90.
        static const struct
        {
            const char* m_Name;
            int         m_Value;
        } CONSTANTS[] = {{"H_FLIP", 1}, {"V_FLIP", 2}, {"ROTATE_90", 4}, {"ROTATE_180", -3}, {"ROTATE_270", -7}};
        for (const auto& constant : CONSTANTS)
        {
            // luaL_register left the module table on top, so the pushed number puts it at -2.
            // lua_setfield pops the number again, which leaves the table on top for the next turn
            // and for the final lua_pop.
            lua_pushnumber(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        lua_pop(L, 1);
    }
}
