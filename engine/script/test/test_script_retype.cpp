// Engine userdata given another type's metatable from Lua (debug is open in every context): every
// binding must raise a Lua error for it, never crash or read past the userdata (ASan watches).

#include <string>
#include <vector>

#include <script/script.h>

#include "script_values_test.h"

using scripttest::ValuesTest;

namespace
{
    struct Kind
    {
        const char* m_Name;
        // A fresh value of the kind; %d makes values of one test distinct (hash values are cached).
        const char* m_Make;
        uint32_t    m_Size;
    };

    // The runtime's own user types, and a userdata with no type at all.
    const Kind KINDS[] = {
        {"hash", "hash('victim%d')", 8},
        {"url", "msg.url(nil, hash('p%d'), nil)", 32},
        {"vector", "vmath.vector({1, 2, %d})", 24},
        {"vector3", "vmath.vector3(1, 2, %d)", 16},
        {"vector4", "vmath.vector4(1, 2, 3, %d)", 16},
        {"quat", "vmath.quat(0, 0, %d, 1)", 16},
        {"matrix4", "vmath.matrix4_rotation_z(%d)", 64},
        {"proxy", "newproxy(true) or %d", 0},
    };

    // Every way a script reaches a value's bytes: metamethods, the vmath, hash and msg functions,
    // and the finaliser called by hand. Each runs in its own pcall.
    const char* const OPERATIONS[] = {
        "return tostring(v)", "return 'p' .. v", "return v == t", "return #v",
        "return v.x", "v.x = 1", "return v.w", "return v.m33", "v.m33 = 1", "return v.c1", "v.c1 = vmath.vector4()",
        "return v[1]", "v[1] = 2", "return v.socket", "return v.path", "v.fragment = hash('f')",
        "return v + t", "return t + v", "return v - t", "return v * t", "return t * v", "return v * 2", "return 2 * v",
        "return v / 2", "return -v",
        "return vmath.length(v)", "return vmath.normalize(v)", "return vmath.dot(v, v)", "return vmath.cross(v, v)",
        "return vmath.vector3(v)", "return vmath.vector4(v)", "return vmath.quat(v)", "return vmath.matrix4(v)",
        "return vmath.lerp(0.5, v, v)", "return vmath.slerp(0.5, v, v)", "return vmath.matrix4_translation(v)",
        "return vmath.rotate(v, vmath.vector3())", "return vmath.inv(v)", "return vmath.mul_per_elem(v, v)",
        "return hash_to_hex(v)", "return hash(v)", "return msg.url(v)",
        "return debug.getmetatable(v).__gc(v)",
    };
}

TEST_F(ValuesTest, retyped_userdata_raise_errors_and_never_read_past_their_end)
{
    int n = 0;
    for (const Kind& type : KINDS)
    {
        if (std::string(type.m_Name) == "proxy")
            continue;
        for (const Kind& victim : KINDS)
        {
            if (&victim == &type)
                continue;
            SCOPED_TRACE(std::string(victim.m_Name) + " with the metatable of " + type.m_Name);
            char make_type[128], make_victim[128];
            snprintf(make_type, sizeof(make_type), type.m_Make, ++n);
            snprintf(make_victim, sizeof(make_victim), victim.m_Make, ++n);
            std::string code = std::string("local t = ") + make_type + "\nlocal v = " + make_victim +
                               "\nlocal own = debug.getmetatable(v)\ndebug.setmetatable(v, debug.getmetatable(t))\nlocal ops = {\n";
            for (const char* operation : OPERATIONS)
                code += std::string("function() ") + operation + " end,\n";
            // The victim gets its own metatable back, so that a vector's record is still freed
            // by its finaliser (which a script that swaps metatables takes away).
            code += "}\nlocal results = {}\n"
                    "for i, op in ipairs(ops) do results[i] = pcall(op) and '1' or '0' end\n"
                    "debug.setmetatable(v, own)\n"
                    "return table.concat(results)";
            std::string results = Eval(code.c_str());
            ASSERT_EQ(sizeof(OPERATIONS) / sizeof(OPERATIONS[0]), results.size()) << code;
            // A userdata of another size, or anything but a live vector given the vector
            // metatable, is not a value of the type: even its text is refused.
            bool foreign = victim.m_Size != type.m_Size || std::string(type.m_Name) == "vector";
            if (foreign)
            {
                EXPECT_EQ('0', results[0]) << "tostring of the retyped value succeeded";
            }
        }
    }
    EXPECT_EQ(0, lua_gettop(L));
    // The finaliser of whatever carries the vector metatable now runs without harm.
    lua_gc(L, LUA_GCCOLLECT, 0);
}

TEST_F(ValuesTest, retyping_cases_that_crashed_now_raise_type_errors)
{
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    const Case cases[] = {
        // A finalised vector: its record is gone, so it reads as the wrong type.
        {"local v = vmath.vector({1, 2, 3}) debug.getmetatable(v).__gc(v) return #v", "expected, got userdata"},
        // 64 bytes would have been written into an 8-byte hash.
        {"local h = hash('x') debug.setmetatable(h, debug.getmetatable(vmath.matrix4())) h.m33 = 1",
         "expected, got userdata"},
        // Its floats would have been read as the vector's record.
        {"local v = vmath.vector3() debug.setmetatable(v, debug.getmetatable(vmath.vector({}))) return #v",
         "expected, got userdata"},
        // 32 bytes of URL would have been read from 16.
        {"local v = vmath.vector3() debug.setmetatable(v, debug.getmetatable(msg.url())) return tostring(v)",
         "expected, got userdata"},
        // A hash holds 8 bytes where a vector holds its record: not one either.
        {"local h = hash('y') debug.setmetatable(h, debug.getmetatable(vmath.vector({}))) return #h",
         "expected, got userdata"},
    };
    for (const Case& c : cases)
    {
        std::string error = Error(c.m_Code);
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << "\n" << error;
    }
    // The finalised vector, collected for real afterwards, is not freed twice.
    lua_gc(L, LUA_GCCOLLECT, 0);
}

namespace
{
    const luaL_Reg NO_FUNCTIONS[] = {{0, 0}};
}

TEST_F(ValuesTest, user_types_registered_with_a_size_refuse_userdata_of_another)
{
    uint32_t sized = qvScript::RegisterUserType(L, "sized_widget", NO_FUNCTIONS, NO_FUNCTIONS, 24);
    uint32_t unsized = qvScript::RegisterUserType(L, "unsized_widget", NO_FUNCTIONS, NO_FUNCTIONS);
    const uint32_t sizes[] = {24, 8, 40};
    for (uint32_t size : sizes)
    {
        SCOPED_TRACE(size);
        void* p = lua_newuserdata(L, size);
        luaL_getmetatable(L, "sized_widget");
        lua_setmetatable(L, -2);
        EXPECT_EQ(size == 24 ? p : nullptr, qvScript::ToUserType(L, -1, sized));
        EXPECT_EQ(sized, qvScript::GetUserType(L, -1));
        luaL_getmetatable(L, "unsized_widget");
        lua_setmetatable(L, -2);
        EXPECT_EQ(p, qvScript::ToUserType(L, -1, unsized));
        lua_pop(L, 1);
    }
}
