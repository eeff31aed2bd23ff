/*
 * Converts Lua tables into QDF records with CheckQDF and back with PushQDF, and checks values,
 * defaults, error texts, buffer limits and custom decoders. Fill evaluates a snippet and converts
 * its table inside a protected call, so a raised Lua error comes back as a string. Read decodes a
 * record into the global r, where further snippets test it. Between the two, strings and arrays
 * are held as offsets from the start of the record, and Read must be told whether it gets such
 * offsets or real pointers.
 */
#include <string.h>

#include <string>
#include <vector>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/hash.h>

#include <script/script_qdf.h>
#include <script/script_vmath.h>

#include "script/test/proto/script_values_qdf.h"
#include "script_values_test.h"

using scripttest::ValuesTest;

namespace
{
    // Carries the C++ arguments through lua_pcall, and m_Used back out. It lives in Fill's frame,
    // which outlasts the protected call.
    struct FillArgs
    {
        const qvQDF::Descriptor* m_Descriptor;
        uint8_t* m_Buffer;
        uint32_t m_Size;
        uint32_t m_Used;
    };

    // The arguments come in as an upvalue, which leaves the table to convert as argument 1, the
    // index given to CheckQDF.
    int FillThunk(lua_State* L)
    {
        FillArgs* args = (FillArgs*)lua_touserdata(L, lua_upvalueindex(1));
        // An error leaves this function through Lua without finishing the assignment, so m_Used
        // then keeps the 0 set by Fill.
        args->m_Used = qvScript::CheckQDF(L, args->m_Descriptor, args->m_Buffer, args->m_Size, 1);
        return 0;
    }

    class QDFTest : public ValuesTest
    {
    protected:
        // Fills the record from the table that code returns; the error text, or "".
        std::string Fill(const char* code, const qvQDF::Descriptor* descriptor, uint8_t* buffer, uint32_t size,
                         uint32_t* out_used = 0)
        {
            FillArgs args = {descriptor, buffer, size, 0};
            lua_pushlightuserdata(L, &args);
            // Pushed before the snippet runs, because lua_pcall wants the function below its
            // argument.
            lua_pushcclosure(L, FillThunk, 1);
            if (!Push(code))
            {
                // The snippet gave no value, so the closure is removed to leave the stack as it
                // was found.
                lua_pop(L, 1);
                return "code failed";
            }
            std::string error;
            // Asks for no results: success leaves nothing behind and failure leaves one message,
            // popped below once its text is copied into a std::string.
            if (lua_pcall(L, 1, 0, 0) != 0)
            {
                error = StripPosition(lua_tostring(L, -1));
                lua_pop(L, 1);
            }
            if (out_used)
                *out_used = args.m_Used;
            return error;
        }

        // The record as a table in the global r.
        void Read(const qvQDF::Descriptor* descriptor, const uint8_t* data, bool offsets)
        {
            // With offsets true, references in the record count from data; with false they are
            // used as pointers. The wrong flag would make PushQDF follow meaningless addresses.
            qvScript::PushQDF(L, descriptor, data, offsets);
            lua_setglobal(L, "r");
        }

        // The 16-byte alignment makes a data offset that is a multiple of 16 an aligned address
        // too. The 2048 bytes are also the limit that the cases with oversized data run into.
        alignas(16) uint8_t m_Buffer[2048];
    };

    const qvQDF::Descriptor* D(qvQDF::Descriptor* descriptor)
    {
        return descriptor;
    }
}

TEST_F(QDFTest, every_convertible_field_round_trips)
{
    const qvQDF::Descriptor* d = D(qvScriptTestQDF::Scalars::m_QDFDescriptor);
    // Several inputs need conversion: -5.9 is cut towards zero to -5, the text '7' becomes a
    // number, and 3000000000 comes back as 3000000000 - 4294967296 = -1294967296.
    ASSERT_EQ("", Fill("return {f_float = 1.5, f_int32 = -5.9, f_uint32 = 3000000000, f_hash = hash('h'), f_bool = 0,"
                       " f_string = 'ab\\0cd', f_mode = '7', f_inner = {label = 'in', weight = 2, numbers = {1, 2, 3}},"
                       " f_point = vmath.vector3(1, 2, 3), f_vector3 = vmath.vector3(4, 5, 6),"
                       " f_vector4 = vmath.vector4(1, 2, 3, 4), f_quat = vmath.quat(0, 1, 0, 0),"
                       " f_matrix = vmath.matrix4_translation(vmath.vector3(7, 8, 9)), extra = 'ignored'}",
                       d, m_Buffer, sizeof(m_Buffer)));
    Read(d, m_Buffer, true);
    static const char* checks[] = {
        "return r.f_float == 1.5",
        "return r.f_int32 == -5",
        // Stored in 32 bits, read back as signed.
        "return r.f_uint32 == -1294967296",
        "return r.f_hash == hash('h')",
        // Any Lua value converts by its truth: 0 is true.
        "return r.f_bool == true",
        // C text ends at the first NUL.
        "return r.f_string == 'ab'",
        "return r.f_mode == 7",
        "return r.f_inner.label == 'in' and r.f_inner.weight == 2 and #r.f_inner.numbers == 3 and r.f_inner.numbers[3] == 3",
        "return r.f_point == vmath.vector3(1, 2, 3)",
        "return r.f_vector3 == vmath.vector3(4, 5, 6)",
        "return r.f_vector4 == vmath.vector4(1, 2, 3, 4)",
        "return r.f_quat == vmath.quat(0, 1, 0, 0)",
        "return r.f_matrix.m03 == 7 and r.f_matrix.m23 == 9",
        "return r.extra == nil",
        // Absent fields with defaults.
        "return r.f_float_default == 1 and r.f_bool_default == true and r.f_string_default == 'fallback'",
        // An absent lua_ref holds reference 0.
        "return r.f_ref == nil",
    };
    // Each check has its own return statement, so it is wrapped in a function whose result
    // tostring can turn into text.
    for (const char* check : checks)
        EXPECT_EQ("true", Eval((std::string("return tostring((function() ") + check + " end)())").c_str())) << check;
}

TEST_F(QDFTest, absent_fields_take_defaults_or_zero)
{
    const qvQDF::Descriptor* d = D(qvScriptTestQDF::Scalars::m_QDFDescriptor);
    // Fills the buffer with a non-zero pattern, so a field that the conversion fails to write does
    // not pass for zero.
    memset(m_Buffer, 0xcd, sizeof(m_Buffer));
    uint32_t used = 0;
    // Nothing is given, yet the used size exceeds the record: the empty text, "fallback" and
    // "inner" take 1 + 9 + 6 = 16 bytes after it, terminators included.
    ASSERT_EQ("", Fill("return {}", d, m_Buffer, sizeof(m_Buffer), &used));
    Read(d, m_Buffer, true);
    static const char* checks[] = {
        "return r.f_float == 0 and r.f_float_default == 1 and r.f_int32 == 0 and r.f_uint32 == 0",
        "return r.f_bool == false and r.f_bool_default == true and r.f_mode == 7",
        "return r.f_string == '' and r.f_string_default == 'fallback'",
        // An absent sub-message: defaults where the schema has them, zero elsewhere.
        "return r.f_inner.label == 'inner' and r.f_inner.weight == 0.5 and #r.f_inner.numbers == 0",
        "return r.f_quat == vmath.quat() and r.f_matrix == vmath.matrix4() and r.f_point == vmath.vector3()",
    };
    for (const char* check : checks)
        EXPECT_EQ("true", Eval((std::string("return tostring((function() ") + check + " end)())").c_str())) << check;
    // "" for f_string, "fallback" and the inner label: the data area holds exactly those texts.
    EXPECT_EQ(sizeof(qvScriptTestQDF::Scalars) + 1 + 9 + 6, used);
}

TEST_F(QDFTest, every_reference_counts_from_the_outermost_record)
{
    const qvQDF::Descriptor* d = D(qvScriptTestQDF::Lists::m_QDFDescriptor);
    // The second element of r_inner has no label, so a default text must also be stored for a
    // sub-message inside an array.
    ASSERT_EQ("", Fill("return {r_float = {}, r_string = {'a', 'bc'},"
                       " r_inner = {{label = 'x', numbers = {4, 5}}, {numbers = {}}}, r_hash = {hash('a')},"
                       " r_bool = {true, false}, r_vector3 = {vmath.vector3(1, 2, 3)}}",
                       d, m_Buffer, sizeof(m_Buffer)));
    const qvScriptTestQDF::Lists* lists = (const qvScriptTestQDF::Lists*)m_Buffer;
    // Before resolving, m_Data holds an offset and not an address, so it is read as an integer and
    // must not be dereferenced.
    uintptr_t empty = (uintptr_t)lists->m_RFloat.m_Data;
    EXPECT_EQ(0u, lists->m_RFloat.m_Count);
    EXPECT_EQ(0u, empty % 16);
    // Even an empty array gets an aligned offset past the fixed part of the record, not 0.
    EXPECT_GE(empty, sizeof(qvScriptTestQDF::Lists));

    Read(d, m_Buffer, true);
    EXPECT_EQ("true", Eval("return tostring(#r.r_float == 0 and r.r_string[2] == 'bc' and r.r_inner[1].label == 'x'"
                           " and r.r_inner[1].numbers[2] == 5 and r.r_inner[2].label == 'inner' and r.r_hash[1] == hash('a')"
                           " and r.r_bool[1] == true and r.r_bool[2] == false and r.r_vector3[1] == vmath.vector3(1, 2, 3))"));

    // The qdf library's resolver takes the same single base, also for the element arrays inside
    // repeated sub-messages.
    std::vector<uint8_t> copy(m_Buffer, m_Buffer + sizeof(m_Buffer));
    // Rewrites the offsets to pointers in place, which is why it works on a copy. The copy takes
    // the whole buffer, since strings and elements lie behind the record, and it must not be
    // resized afterwards because the pointers lead into it.
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::ResolvePointers(d, copy.data()));
    const qvScriptTestQDF::Lists* resolved = (const qvScriptTestQDF::Lists*)copy.data();
    EXPECT_STREQ("bc", resolved->m_RString.m_Data[1]);
    EXPECT_STREQ("x", resolved->m_RInner.m_Data[0].m_Label);
    // Asserted because the next line reads element 1.
    ASSERT_EQ(2u, resolved->m_RInner.m_Data[0].m_Numbers.m_Count);
    EXPECT_EQ(5, resolved->m_RInner.m_Data[0].m_Numbers.m_Data[1]);
    // The references are real pointers by now, so the offsets flag changes to false.
    Read(d, copy.data(), false);
    EXPECT_EQ("true", Eval("return tostring(r.r_inner[1].numbers[1] == 4 and r.r_string[1] == 'a')"));
}

TEST_F(QDFTest, bad_tables_raise_the_documented_texts)
{
    // HasDouble fails with one text when the value is given and another when it is absent, and a
    // default adds a third. Lists shows that a repeated field has to be present even if it is
    // empty. Size errors differ as well: 1000 floats take 4000 bytes and give "Message too
    // large.", while a long string gives "Message data doesn't fit".
    static const struct
    {
        // Points to the descriptor variable and is dereferenced in the loop, so the variable is
        // read when the case runs and not when the table is built.
        qvQDF::Descriptor** m_Descriptor;
        const char* m_Code;
        const char* m_Error;
    } cases[] = {
        {&qvScriptTestQDF::Lists::m_QDFDescriptor, "return {}", "Field r_float not specified in table"},
        {&qvScriptTestQDF::RequiredField::m_QDFDescriptor, "return {other = 1}", "Field must not specified in table"},
        {&qvScriptTestQDF::HasDouble::m_QDFDescriptor, "return {d = 1}", "Unsupported type 1 in field d"},
        {&qvScriptTestQDF::HasDouble::m_QDFDescriptor, "return {}", "Unsupported type 1 for unity value in field d"},
        {&qvScriptTestQDF::HasDoubleDefault::m_QDFDescriptor, "return {}", "Unsupported type 1 for default value in field d"},
        {&qvScriptTestQDF::Lists::m_QDFDescriptor,
         "local t = {} for i = 1, 1000 do t[i] = i end return {r_float = t, r_string = {}, r_inner = {}, r_hash = {}, r_bool = {}, r_vector3 = {}}",
         "Message too large."},
        {&qvScriptTestQDF::Scalars::m_QDFDescriptor, "return {f_string = string.rep('x', 3000)}", "Message data doesn't fit"},
        // LuaJIT names the value by its absolute stack index.
        {&qvScriptTestQDF::Scalars::m_QDFDescriptor, "return {f_float = 'x'}", "bad argument #3 to '?' (number expected, got string)"},
        {&qvScriptTestQDF::Scalars::m_QDFDescriptor, "return {f_inner = 1}", "bad argument #3 to '?' (table expected, got number)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Error, Fill(c.m_Code, *c.m_Descriptor, m_Buffer, sizeof(m_Buffer))) << c.m_Code;

    // A uint64 takes hashes only.
    std::string error = Fill("return {f_hash = 'a'}", qvScriptTestQDF::Scalars::m_QDFDescriptor, m_Buffer, sizeof(m_Buffer));
    // Position 0 means that the error starts with this prefix; the rest of the text is left open.
    EXPECT_EQ(0u, error.find("bad argument #3")) << error;
    // A point takes a vector3, so a vector4 is refused and not shortened.
    error = Fill("return {f_point = vmath.vector4()}", qvScriptTestQDF::Scalars::m_QDFDescriptor, m_Buffer, sizeof(m_Buffer));
    EXPECT_EQ(0u, error.find("bad argument #3")) << error;
    // The outermost value is checked where it was passed, so it is named argument #1 and not #3
    // like the field values above.
    EXPECT_EQ("bad argument #1 to '?' (table expected, got number)",
              Fill("return 5", qvScriptTestQDF::Scalars::m_QDFDescriptor, m_Buffer, sizeof(m_Buffer)));
}

TEST_F(QDFTest, buffer_limits_hold_for_given_and_default_texts)
{
    const qvQDF::Descriptor* d = qvScriptTestQDF::Scalars::m_QDFDescriptor;
    // The size of the fixed record is checked first, and the text names the message type and the
    // space available.
    EXPECT_EQ("sizeof(scalars) > 8", Fill("return {}", d, m_Buffer, 8));
    // Exactly the record and the empty f_string: the default "fallback" must be refused, not
    // written past the end (the buffer is a heap block of exactly this size).
    uint32_t size = (uint32_t)sizeof(qvScriptTestQDF::Scalars) + 1 + 5;
    std::vector<uint8_t> exact(size);
    // Six bytes follow the record. The empty f_string takes one, and "fallback" needs nine with
    // its terminator where five are left.
    EXPECT_EQ("Message data doesn't fit", Fill("return {}", d, exact.data(), size));
    // Here the given text is what fails: 'abcdef' needs seven bytes with its terminator, one more
    // than there is.
    EXPECT_EQ("Message data doesn't fit", Fill("return {f_string = 'abcdef'}", d, exact.data(), size));
    // "", "fallback" and the inner label's "inner".
    size = (uint32_t)sizeof(qvScriptTestQDF::Scalars) + 1 + 9 + 6;
    std::vector<uint8_t> enough(size);
    uint32_t used = 0;
    EXPECT_EQ("", Fill("return {}", d, enough.data(), size, &used));
    // A buffer filled to its last byte is still accepted, so the limit is inclusive.
    EXPECT_EQ(size, used);
}

TEST_F(QDFTest, self_containing_message_table_raises_instead_of_overflowing)
{
    // One megabyte leaves plenty of room, so the endless nesting meets the depth limit before it
    // runs out of space.
    std::vector<uint8_t> big(1 << 20);
    EXPECT_EQ("Message table nested too deeply (more than 256 levels)",
              Fill("local t = {name = 'a', children = {}} t.children[1] = t return t",
                   qvScriptTestQDF::Node::m_QDFDescriptor, big.data(), (uint32_t)big.size()));
    // The loop wraps the first table 100 times, which makes 101 levels, well inside the 256
    // allowed.
    EXPECT_EQ("", Fill("local t = {children = {}} for i = 1, 100 do t = {children = {t}} end return t",
                       qvScriptTestQDF::Node::m_QDFDescriptor, big.data(), (uint32_t)big.size()));
}

// A lua_ref is a pair: m_ContextTableRef finds a table in the registry, and m_Ref is the index of
// the value within that table.
TEST_F(QDFTest, lua_ref_reads_from_its_holding_table)
{
    lua_newtable(L);
    lua_pushstring(L, "held");
    lua_rawseti(L, -2, 5);
    // luaL_ref pops the table and keeps it alive in the registry until the luaL_unref at the end
    // of the test.
    int holder = luaL_ref(L, LUA_REGISTRYINDEX);

    qvScriptTestQDF::Scalars record;
    // Leaves the string pointers null, and the last check expects such a string to read as ''.
    memset(&record, 0, sizeof(record));
    record.m_FRef.m_Ref = 5;
    record.m_FRef.m_ContextTableRef = holder;
    Read(qvScriptTestQDF::Scalars::m_QDFDescriptor, (const uint8_t*)&record, false);
    EXPECT_EQ("held", Eval("return r.f_ref"));
    // Reference 0 reads as nil even though the holding table is still set.
    record.m_FRef.m_Ref = 0;
    // r is a decoded copy, so a change to the record shows up only after another Read.
    Read(qvScriptTestQDF::Scalars::m_QDFDescriptor, (const uint8_t*)&record, false);
    EXPECT_EQ("true", Eval("return tostring(r.f_ref == nil and r.f_string == '')"));
    luaL_unref(L, LUA_REGISTRYINDEX, holder);
}

namespace
{
    // Just the addresses matter: they serve as registry keys, and DecodeIndex turns them back into
    // an index.
    qvQDF::Descriptor g_Fakes[200];

    // A decoder pushes one value for the message and returns 0 for success; PushQDF passes that
    // value on as its result.
    int32_t DecodeIndex(lua_State* L, const qvQDF::Descriptor* descriptor, const uint8_t*, bool)
    {
        lua_pushinteger(L, descriptor - g_Fakes);
        return 0;
    }

    // Any non-zero result would do as a failure; 5 is chosen so that it can be recognised in the
    // error text.
    int32_t DecodeFailing(lua_State* L, const qvQDF::Descriptor*, const uint8_t*, bool)
    {
        lua_pushnil(L);
        return 5;
    }
}

TEST_F(QDFTest, registered_decoders_replace_the_field_conversion)
{
    // More than one growth step of the registry.
    for (int i = 0; i < 200; ++i)
        qvScript::RegisterQDFDecoder(&g_Fakes[i], DecodeIndex);
    // The first and the last entry are looked up, which shows that growing the registry kept the
    // early ones. The buffer's content does not matter, as DecodeIndex ignores it.
    qvScript::PushQDF(L, &g_Fakes[0], m_Buffer, true);
    qvScript::PushQDF(L, &g_Fakes[199], m_Buffer, true);
    EXPECT_EQ(199, lua_tointeger(L, -1));
    EXPECT_EQ(0, lua_tointeger(L, -2));
    lua_pop(L, 2);

    // Replacing: the failing decoder is used, and the record is never read field by field.
    const qvQDF::Descriptor* d = qvScriptTestQDF::RequiredField::m_QDFDescriptor;
    // This decoder would succeed, so the error expected below can come only from the one
    // registered after it.
    qvScript::RegisterQDFDecoder(d, DecodeIndex);
    qvScript::RegisterQDFDecoder(d, DecodeFailing);
    // The descriptor travels as an upvalue, because a lambda that captures could not be passed as
    // a C function.
    lua_pushlightuserdata(L, (void*)d);
    lua_pushcclosure(L, [](lua_State* L) -> int {
        // The record pointer is null, which works because the decoder takes over before any field
        // would be read.
        qvScript::PushQDF(L, (const qvQDF::Descriptor*)lua_touserdata(L, lua_upvalueindex(1)), 0, true);
        return 1;
    }, 1);
    // PushQDF reports the failed decoder by raising a Lua error, so it needs the protected call
    // around it.
    ASSERT_NE(0, lua_pcall(L, 0, 1, 0));
    EXPECT_EQ("Failed to decode required_field message (5)", StripPosition(lua_tostring(L, -1)));
    lua_pop(L, 1);
}
