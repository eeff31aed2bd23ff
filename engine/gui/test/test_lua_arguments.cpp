// Every argument of every gui function swept with values of the wrong kinds: each call either
// works or raises an error that carries the caller's position, a value the argument cannot take
// always raises, and a call that raises keeps no reference. The bindings assert their own stack
// balance, and the fixture checks the stack once the scene's callback is over.

#include "gui_lua_test_util.h"

using namespace gui_test;

namespace
{
    // What an argument takes. The letters pick a valid value and the wrong kinds it accepts:
    //   N node                      O node or nil
    //   F number                    S string (numbers too)
    //   H hash or string            G string, number or hash
    //   P vector3 or vector4        V vector3
    //   R vector3, vector4 or quat  X vector4 only
    //   B anything (Lua truth)      A property name (string or hash)
    //   T number, vector3, vector4  E easing (number or vmath.vector)
    //   Q a function, or anything   U table
    //   Y function or nil           M string only
    //   Z boolean only              f number or nil
    struct Signature
    {
        const char* m_Function;
        const char* m_Arguments;
    };

    const Signature SIGNATURES[] = {
        // Lookup, creation, hierarchy, cloning.
        {"get_node", "G"}, {"get_id", "N"}, {"set_id", "NH"}, {"get_index", "N"}, {"delete_node", "N"},
        {"new_box_node", "PV"}, {"new_text_node", "PS"}, {"new_pie_node", "PV"}, {"get_parent", "N"},
        {"set_parent", "NOB"}, {"move_above", "NO"}, {"move_below", "NO"}, {"clone", "N"}, {"clone_tree", "O"},
        {"reset_nodes", ""}, {"is_enabled", "NB"}, {"set_enabled", "NB"},
        // Properties.
        {"get_position", "N"}, {"set_position", "NP"}, {"get_rotation", "N"}, {"set_rotation", "NR"},
        {"get_scale", "N"}, {"set_scale", "NP"}, {"get_color", "N"}, {"set_color", "NP"}, {"get_size", "N"},
        {"set_size", "NP"}, {"get_outline", "N"}, {"set_outline", "NP"}, {"get_shadow", "N"},
        {"set_shadow", "NP"}, {"get_alpha", "N"}, {"set_alpha", "NF"}, {"get_inherit_alpha", "N"},
        {"set_inherit_alpha", "NB"}, {"get_text", "N"}, {"set_text", "NS"}, {"get_line_break", "N"},
        {"set_line_break", "NB"}, {"get_blend_mode", "N"}, {"set_blend_mode", "NF"}, {"get_clipping_mode", "N"},
        {"set_clipping_mode", "NF"}, {"get_clipping_visible", "N"}, {"set_clipping_visible", "NB"},
        {"get_clipping_inverted", "N"}, {"set_clipping_inverted", "NB"}, {"get_adjust_mode", "N"},
        {"set_adjust_mode", "NF"}, {"get_size_mode", "N"}, {"set_size_mode", "NF"}, {"get_xanchor", "N"},
        {"set_xanchor", "NF"}, {"get_yanchor", "N"}, {"set_yanchor", "NF"}, {"get_pivot", "N"},
        {"set_pivot", "NF"}, {"get_slice9", "N"}, {"set_slice9", "NX"}, {"get_perimeter_vertices", "N"},
        {"set_perimeter_vertices", "NF"}, {"get_fill_angle", "N"}, {"set_fill_angle", "NF"},
        {"get_inner_radius", "N"}, {"set_inner_radius", "NF"}, {"get_outer_bounds", "N"},
        {"set_outer_bounds", "NF"}, {"get_leading", "N"}, {"set_leading", "NF"}, {"get_tracking", "N"},
        {"set_tracking", "NF"}, {"get_texture", "N"}, {"set_texture", "NG"}, {"get_font", "N"},
        {"set_font", "NG"}, {"get_font_resource", "H"}, {"get_layer", "N"}, {"set_layer", "NG"},
        // Animation, flipbooks, particle effects.
        {"animate", "NATEFFQB"}, {"cancel_animation", "NA"}, {"get_flipbook", "N"}, {"play_flipbook", "NHQU"},
        {"cancel_flipbook", "N"}, {"get_flipbook_cursor", "N"}, {"set_flipbook_cursor", "NF"},
        {"get_flipbook_playback_rate", "N"}, {"set_flipbook_playback_rate", "NF"}, {"new_particlefx_node", "PH"},
        {"play_particlefx", "NY"}, {"stop_particlefx", "N"}, {"set_particlefx", "NH"}, {"get_particlefx", "N"},
        // Dynamic textures, text metrics, screen, layout, keyboard.
        {"new_texture", "HFFSMZ"}, {"delete_texture", "H"}, {"set_texture_data", "HFFSMZ"},
        {"get_text_metrics", "HSfBff"}, {"get_text_metrics_from_node", "N"}, {"get_layout", ""}, {"get_width", ""},
        {"get_height", ""}, {"get_screen_position", "N"}, {"set_screen_position", "NP"}, {"screen_to_local", "NP"},
        {"pick_node", "NFF"}, {"set_render_order", "F"}, {"show_keyboard", "FZ"}, {"hide_keyboard", ""},
        {"reset_keyboard", ""},
    };

    const char* const SWEEP_LUA = R"(
-- The nodes are taken once: the sweep renames and moves them.
local box, other = gui.get_node('box'), gui.get_node('other')
local fake = newproxy()
debug.setmetatable(fake, debug.getmetatable(box))
local kinds = {
    {'nil', nil}, {'number', 7}, {'string', 'x'}, {'table', {}}, {'hash', hash('x')},
    {'vector3', vmath.vector3()}, {'quat', vmath.quat()}, {'url', msg.url()}, {'fake proxy', fake},
}
local valid = {
    N = function() return box end, O = function() return other end,
    F = function() return 1 end, S = function() return 'text' end, H = function() return 'box' end,
    G = function() return 'box' end, P = function() return vmath.vector3() end,
    V = function() return vmath.vector3(1, 1, 1) end, R = function() return vmath.vector3() end,
    X = function() return vmath.vector4() end, B = function() return true end,
    A = function() return 'position.x' end, T = function() return 1 end, E = function() return 0 end,
    Q = function() return function() end end, U = function() return {} end, Y = function() return function() end end,
    M = function() return 'xxxx' end, Z = function() return true end, f = function() return 1 end,
}
local accepts = {
    N = {}, O = {['nil'] = true}, F = {number = true}, S = {number = true, string = true},
    H = {string = true, hash = true}, G = {number = true, string = true, hash = true}, P = {vector3 = true},
    V = {vector3 = true}, R = {vector3 = true, quat = true}, X = {},
    A = {string = true, hash = true}, T = {number = true, vector3 = true}, E = {number = true}, U = {table = true},
    Y = {['nil'] = true}, M = {string = true}, Z = {}, f = {['nil'] = true, number = true},
}
local anything = {}
for _, kind in ipairs(kinds) do anything[kind[1]] = true end
accepts.B, accepts.Q = anything, anything
local failures = {}
for _, signature in ipairs(signatures) do
    local name, letters = signature[1], signature[2]
    for position = 1, #letters do
        for _, kind in ipairs(kinds) do
            local args = {}
            for i = 1, #letters do args[i] = valid[letters:sub(i, i)]() end
            args[position] = kind[2]
            -- A statement, not a tail call: a tail call's error has no caller left to name.
            local held = __held()
            local outcome = __run(function() gui[name](unpack(args, 1, #letters)) end)
            local accepted = accepts[letters:sub(position, position)][kind[1]]
            local raised = outcome:sub(1, 7) == 'error: '
            if outcome:sub(1, 13) == 'unpositioned:' or (not accepted and not raised) then
                failures[#failures + 1] = name .. ' #' .. position .. ' ' .. kind[1] .. ' -> ' .. outcome
            elseif raised and __held() ~= held then
                failures[#failures + 1] = name .. ' #' .. position .. ' ' .. kind[1] .. ' kept a reference'
            end
        end
    end
end
return table.concat(failures, '\n')
)";
}

TEST_F(LuaTest, the_module_holds_exactly_its_functions)
{
    std::string names;
    for (const Signature& signature : SIGNATURES)
        names += std::string(signature.m_Function) + " ";
    EXPECT_EQ("108, true", Run("local expected = {} for name in string.gmatch('" + names + "', '%S+') do "
                              "expected[name] = true end "
                              "local count, same = 0, true for name, value in pairs(gui) do "
                              "if type(value) == 'function' then count = count + 1 same = same and expected[name] end "
                              "end for name in pairs(expected) do same = same and type(gui[name]) == 'function' end "
                              "return count, same"));
}

// The counted references and the values in the calling scene's instance context table.
static int Held(lua_State* L)
{
    lua_pushinteger(L, qvScript::GetLuaRefCount() + CountContextEntries(L, qvGui::GetSceneFromLua(L)));
    return 1;
}

TEST_F(LuaTest, wrong_arguments_raise_positioned_errors)
{
    lua_register(L, "__held", Held);
    NewBox("box");
    NewBox("other");
    std::string signatures = "signatures = {";
    for (const Signature& signature : SIGNATURES)
        signatures += std::string("{'") + signature.m_Function + "', '" + signature.m_Arguments + "'},";
    signatures += "} ";
    EXPECT_EQ("", Run(signatures + SWEEP_LUA));
    EXPECT_EQ(0, lua_gettop(L));
}
