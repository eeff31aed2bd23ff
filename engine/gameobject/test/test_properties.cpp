// Property values and sets: containers from declarations (with damaged indices), from Lua tables
// on a real LuaJIT state, merging, the layered lookup, and the Lua conversion both ways.

#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include <gameobject/property_container.h>
#include <qvtest/log_capture.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_table.h>

#include "gameobject/proto/properties_qdf.h"

using namespace qvGameObject;

namespace
{
    qvHashId Id(const char* name)
    {
        return qvHashString64(name);
    }

    // Calls the reader directly with no properties object, so nothing can supply a base URL. The
    // container travels as an integer because that is the user data form a PropertySet callback
    // receives.
    PropertyResult Read(const PropertyContainer* container, const char* name, PropertyVar* out)
    {
        return PropertyContainerGetProperty(0, (uintptr_t)container, Id(name), *out);
    }

    // Declarations built by hand as the loader leaves them.
    struct Declarations
    {
        // Entries hold no values, just an index into a pool. Numbers, bools and vector3s share
        // m_Floats, hashes use m_HashValues and URLs use m_Strings; a vector3 takes three floats
        // in a row from its index.
        std::vector<qvPropertiesQDF::PropertyDeclarationEntry> m_Numbers, m_Bools, m_Vector3s, m_Hashes, m_Urls;
        std::vector<float> m_Floats;
        std::vector<uint64_t> m_HashValues;
        std::vector<const char*> m_Strings;

        // Keeps the key pointer without copying the text, so the key has to outlive the entry. The
        // tests pass string literals.
        static qvPropertiesQDF::PropertyDeclarationEntry Entry(const char* key, uint32_t index)
        {
            qvPropertiesQDF::PropertyDeclarationEntry entry;
            // Clears the fields that are not set below. The cast to void* keeps compilers from
            // warning about a memset over a class type.
            memset((void*)&entry, 0, sizeof(entry));
            entry.m_Key = key;
            entry.m_Id = Id(key);
            entry.m_Index = index;
            return entry;
        }

        // The result borrows the vectors' storage. This object must outlive the message, and its
        // vectors must not be changed after the call, or the pointers may dangle.
        qvPropertiesQDF::PropertyDeclarations Message()
        {
            qvPropertiesQDF::PropertyDeclarations d;
            // Lists that are not filled in below stay at a null pointer and a count of 0, so they
            // read as empty.
            memset((void*)&d, 0, sizeof(d));
            d.m_NumberEntries.m_Data = m_Numbers.data();
            d.m_NumberEntries.m_Count = (uint32_t)m_Numbers.size();
            d.m_BoolEntries.m_Data = m_Bools.data();
            d.m_BoolEntries.m_Count = (uint32_t)m_Bools.size();
            d.m_Vector3Entries.m_Data = m_Vector3s.data();
            d.m_Vector3Entries.m_Count = (uint32_t)m_Vector3s.size();
            d.m_HashEntries.m_Data = m_Hashes.data();
            d.m_HashEntries.m_Count = (uint32_t)m_Hashes.size();
            d.m_UrlEntries.m_Data = m_Urls.data();
            d.m_UrlEntries.m_Count = (uint32_t)m_Urls.size();
            d.m_FloatValues.m_Data = m_Floats.data();
            d.m_FloatValues.m_Count = (uint32_t)m_Floats.size();
            d.m_HashValues.m_Data = m_HashValues.data();
            d.m_HashValues.m_Count = (uint32_t)m_HashValues.size();
            d.m_StringValues.m_Data = m_Strings.data();
            d.m_StringValues.m_Count = (uint32_t)m_Strings.size();
            return d;
        }
    };

    // Gives each test a script context of its own, so a Lua stack starts out empty and a check for
    // a top of 0 shows that the tested call left nothing behind.
    class PropertyLua : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Context = qvScript::NewContext(0, 0, false);
            qvScript::Initialize(m_Context);
            L = qvScript::GetLuaState(m_Context);
        }

        void TearDown() override
        {
            qvScript::Finalize(m_Context);
            qvScript::DeleteContext(m_Context);
        }

        // The serialised image of the table the Lua expression makes.
        std::vector<uint8_t> Serialise(const char* expression)
        {
            // The prefix turns a bare expression into a chunk whose one result is the table, left
            // on top of the stack for the serialiser.
            std::string chunk = std::string("return ") + expression;
            // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot
            // be used in a function that returns one.
            EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), 0);
            EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
            std::vector<uint8_t> buffer(4096);
            // Returns the number of bytes written, to which the buffer is then cut. Tables in
            // these tests have to fit in the 4096 bytes set aside above.
            uint32_t size = qvScript::CheckTable(L, buffer.data(), (uint32_t)buffer.size(), -1);
            lua_pop(L, 1);
            buffer.resize(size);
            return buffer;
        }

        qvScript::HContext m_Context;
        lua_State* L;
    };

    // The user data is the address of a URL owned by the test, so that variable has to live as
    // long as the properties that use this callback.
    void BaseURL(uintptr_t user_data, qvMessage::URL* out)
    {
        *out = *(const qvMessage::URL*)user_data;
    }
}

// Builds one entry of each kind from the pools and reads it back, then checks that having no
// entries and having no container are both handled as a plain miss.
TEST(GameObjectProperties, declarations_read_back_as_the_floats_they_are)
{
    Declarations decl;
    decl.m_Numbers = {Declarations::Entry("speed", 0)};
    // Bools live in the float pool, and a value other than 0 counts as true. Index 1 is the NaN
    // and index 2 the 0.0 below.
    decl.m_Bools = {Declarations::Entry("on", 1), Declarations::Entry("off", 2)};
    decl.m_Vector3s = {Declarations::Entry("tint", 3)};
    decl.m_Hashes = {Declarations::Entry("anim", 0)};
    decl.m_Urls = {Declarations::Entry("target", 0)};
    // Index 3 starts the tint, which covers slots 3 to 5 and reads back as (1, 2, 3). Its third
    // element is therefore 3.0.
    decl.m_Floats = {0.1f, NAN, 0.0f, 1.0f, 2.0f, 3.0f};
    decl.m_HashValues = {Id("run")};
    decl.m_Strings = {"/other#script"};
    qvPropertiesQDF::PropertyDeclarations message = decl.Message();
    PropertyContainer* container = CreatePropertyContainerFromQDF(&message);
    ASSERT_NE(container, nullptr);
    // One number, two bools, one vector3, one hash and one URL.
    EXPECT_EQ(container->m_Count, 6u);

    PropertyVar var;
    ASSERT_EQ(Read(container, "speed", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Type, PROPERTY_TYPE_NUMBER);
    // Stored as a 32-bit float: 0.1 reads back as that float widened, not as the double 0.1.
    EXPECT_EQ(var.m_Number, (double)0.1f);
    EXPECT_NE(var.m_Number, 0.1);
    ASSERT_EQ(Read(container, "on", &var), PROPERTY_RESULT_OK);
    EXPECT_TRUE(var.m_Bool) << "a NaN is not 0";
    ASSERT_EQ(Read(container, "off", &var), PROPERTY_RESULT_OK);
    EXPECT_FALSE(var.m_Bool);
    ASSERT_EQ(Read(container, "tint", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Type, PROPERTY_TYPE_VECTOR3);
    EXPECT_EQ(var.m_V4[2], 3.0f);
    ASSERT_EQ(Read(container, "anim", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Hash, Id("run"));
    // A URL text needs the reader's base URL; without properties to give one it is a format error.
    EXPECT_EQ(Read(container, "target", &var), PROPERTY_RESULT_INVALID_FORMAT);
    EXPECT_EQ(Read(container, "missing", &var), PROPERTY_RESULT_NOT_FOUND);
    DestroyPropertyContainer(container);

    Declarations empty;
    message = empty.Message();
    // No entries is a valid result with a count of 0, and differs from the null pointer that
    // reports damaged declarations.
    container = CreatePropertyContainerFromQDF(&message);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->m_Count, 0u);
    EXPECT_EQ(Read(container, "speed", &var), PROPERTY_RESULT_NOT_FOUND);
    DestroyPropertyContainer(container);
    // A null container answers like an empty one, so this read needs no check before it.
    EXPECT_EQ(Read(0, "speed", &var), PROPERTY_RESULT_NOT_FOUND);
}

// An index comes from loaded data and has to be checked against its pool before use. One bad entry
// refuses the whole container, and a log line says what was wrong.
TEST(GameObjectProperties, an_index_outside_its_pool_is_an_error_not_a_read)
{
    struct Case
    {
        const char* m_Name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*m_Spoil)(Declarations* d);
    };
    // The pools hold two floats, one string and no hashes. Index 2 is the first one past the
    // floats, and a vector3 at 0 needs slots 0 to 2. Index 0xFFFFFFFF catches a check that adds to
    // the index first: in 32 bits, 0xFFFFFFFF + 1 wraps to 0 and would look in range.
    const Case cases[] = {
        {"number past the floats", [](Declarations* d) { d->m_Numbers = {Declarations::Entry("n", 2)}; }},
        {"vector3 running off the end", [](Declarations* d) { d->m_Vector3s = {Declarations::Entry("v", 0)}; }},
        {"bool past the floats", [](Declarations* d) { d->m_Bools = {Declarations::Entry("b", 0xFFFFFFFF)}; }},
        {"hash without hashes", [](Declarations* d) { d->m_Hashes = {Declarations::Entry("h", 0)}; }},
        {"url past the strings", [](Declarations* d) { d->m_Urls = {Declarations::Entry("u", 1)}; }},
    };
    for (const Case& c : cases)
    {
        Declarations decl;
        decl.m_Floats = {1.0f, 2.0f};
        decl.m_Strings = {"."};
        // Must come before Message, since it replaces a vector and the message keeps pointers into
        // the vectors.
        c.m_Spoil(&decl);
        qvPropertiesQDF::PropertyDeclarations message = decl.Message();
        qvTest::LogCapture log;
        EXPECT_EQ(CreatePropertyContainerFromQDF(&message), nullptr) << c.m_Name;
        EXPECT_TRUE(log.Contains("refers to")) << c.m_Name << ": " << log.All();
    }
}

// Gives speed a different type on each side, so a merge that matched entries per type would keep
// both. The override must replace the base entry whatever its type.
TEST(GameObjectProperties, a_merge_keeps_each_id_once_with_the_override_winning_across_types)
{
    Declarations base_decl;
    base_decl.m_Numbers = {Declarations::Entry("speed", 0), Declarations::Entry("health", 1)};
    base_decl.m_Urls = {Declarations::Entry("target", 0)};
    base_decl.m_Floats = {1.0f, 50.0f};
    base_decl.m_Strings = {"/base"};
    Declarations override_decl;
    // A vector3 here and a number in the base. It reads (4, 5, 6) from the floats below, so its
    // second element is 5.
    override_decl.m_Vector3s = {Declarations::Entry("speed", 0)};
    override_decl.m_Bools = {Declarations::Entry("alive", 3)};
    override_decl.m_Floats = {4.0f, 5.0f, 6.0f, 1.0f};
    qvPropertiesQDF::PropertyDeclarations base_message = base_decl.Message();
    qvPropertiesQDF::PropertyDeclarations override_message = override_decl.Message();
    PropertyContainer* base = CreatePropertyContainerFromQDF(&base_message);
    PropertyContainer* overrides = CreatePropertyContainerFromQDF(&override_message);
    PropertyContainer* merged = MergePropertyContainers(base, overrides);
    ASSERT_NE(merged, nullptr);
    // Three base entries and two overrides make five, less one for the shared speed.
    EXPECT_EQ(merged->m_Count, 4u);
    uint32_t speeds = 0;
    for (uint32_t i = 0; i < merged->m_Count; ++i)
        speeds += merged->m_Ids[i] == Id("speed");
    EXPECT_EQ(speeds, 1u);

    PropertyVar var;
    ASSERT_EQ(Read(merged, "speed", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Type, PROPERTY_TYPE_VECTOR3);
    EXPECT_EQ(var.m_V4[1], 5.0f);
    ASSERT_EQ(Read(merged, "health", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Number, 50.0);
    ASSERT_EQ(Read(merged, "alive", &var), PROPERTY_RESULT_OK);
    EXPECT_TRUE(var.m_Bool);
    // Read has no base URL and would answer with a format error, so the stored text is checked in
    // the bytes directly. The target is expected as the last of the four entries.
    EXPECT_STREQ((const char*)merged->m_Bytes + merged->m_Offsets[3], "/base");
    // The inputs are untouched.
    ASSERT_EQ(Read(base, "speed", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Type, PROPERTY_TYPE_NUMBER);
    // The merge takes over neither input, so the three containers are destroyed separately.
    DestroyPropertyContainer(merged);
    DestroyPropertyContainer(base);
    DestroyPropertyContainer(overrides);
}

// Stacks two containers to show that a miss passes the question on to the next layer while an
// error ends the search.
TEST(GameObjectProperties, layers_answer_in_order_and_a_miss_everywhere_is_logged_once)
{
    Declarations one, two;
    one.m_Urls = {Declarations::Entry("target", 0)};
    one.m_Strings = {"socket_that_does_not_exist_and_is_far_too_long_for_a_name_of_a_socket_anyway:/x"};
    // Also has a target, and one that would read without trouble. Falling through after an error
    // would therefore give PROPERTY_RESULT_OK and hide the problem in layer 0.
    two.m_Numbers = {Declarations::Entry("target", 0), Declarations::Entry("speed", 1)};
    two.m_Floats = {1.0f, 2.0f};
    qvPropertiesQDF::PropertyDeclarations m1 = one.Message(), m2 = two.Message();
    PropertySet first, second;
    first.m_GetPropertyCallback = PropertyContainerGetProperty;
    // The set is given the container along with the function that frees it, so the test must not
    // destroy the container itself once the set is in place.
    first.m_FreeUserDataCallback = DestroyPropertyContainer;
    first.m_UserData = (uintptr_t)CreatePropertyContainerFromQDF(&m1);
    second.m_GetPropertyCallback = PropertyContainerGetProperty;
    second.m_FreeUserDataCallback = DestroyPropertyContainer;
    second.m_UserData = (uintptr_t)CreatePropertyContainerFromQDF(&m2);

    HProperties properties = NewProperties(NewPropertiesParams());
    SetPropertySet(properties, 0, first);
    // Layer 1 stays empty on purpose: the lookup has to step over a layer without a callback.
    SetPropertySet(properties, 2, second);
    PropertyVar var;
    // Layer 0's error stops the lookup: layer 2's number is not asked for.
    EXPECT_EQ(GetPropertyFromSets(properties, Id("target"), var), PROPERTY_RESULT_INVALID_FORMAT);
    // Layer 0 has no speed, so the search goes on to layer 2, whose index 1 holds 2.0.
    EXPECT_EQ(GetPropertyFromSets(properties, Id("speed"), var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Number, 2.0);
    // Starts after the failed target lookup, so whatever that one logged is not in the count. Both
    // filled layers miss the next name, yet a single line is expected.
    qvTest::LogCapture log;
    EXPECT_EQ(GetPropertyFromSets(properties, Id("nothing"), var), PROPERTY_RESULT_NOT_FOUND);
    EXPECT_EQ(log.Count("could not be found"), 1u);
    // Deleting frees both containers (checked by the leak sanitizer).
    DeleteProperties(properties);
    // Deleting null properties is accepted and does nothing visible.
    DeleteProperties(0);
}

TEST_F(PropertyLua, a_lua_table_becomes_a_container_with_every_value_kind)
{
    // Seven named keys and one number key make the eight entries counted below. The speed of 0.25
    // is exact in binary, so it compares equal even after being held as a 32-bit float.
    std::vector<uint8_t> image = Serialise(
        "{ speed = 0.25, anim = hash('run'), target = msg.url('main', '/a', 'b'), tint = vmath.vector3(1, 2, 3),"
        "  color = vmath.vector4(1, 2, 3, 4), turn = vmath.quat(0, 0, 0, 1), alive = true, [7] = 8 }");
    PropertyContainer* container = CreatePropertyContainerFromLua(m_Context, image.data(), (uint32_t)image.size());
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->m_Count, 8u);
    PropertyVar var;
    ASSERT_EQ(Read(container, "speed", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Number, 0.25);
    ASSERT_EQ(Read(container, "anim", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Hash, Id("run"));
    ASSERT_EQ(Read(container, "target", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Type, PROPERTY_TYPE_URL);
    // The parts of a URL are stored as hashes, so they are compared with the hashes of the texts.
    EXPECT_EQ(var.m_URL.m_Path, Id("/a"));
    EXPECT_EQ(var.m_URL.m_Fragment, Id("b"));
    ASSERT_EQ(Read(container, "color", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_V4[3], 4.0f);
    ASSERT_EQ(Read(container, "turn", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Type, PROPERTY_TYPE_QUAT);
    ASSERT_EQ(Read(container, "alive", &var), PROPERTY_RESULT_OK);
    EXPECT_TRUE(var.m_Bool);
    // A number key counts by its text.
    ASSERT_EQ(Read(container, "7", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Number, 8.0);
    DestroyPropertyContainer(container);

    // No image at all stands for no properties and gives an empty container, unlike a damaged
    // image, which gives null.
    container = CreatePropertyContainerFromLua(m_Context, 0, 0);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->m_Count, 0u);
    DestroyPropertyContainer(container);
    // The table has to be rebuilt on the Lua stack to be read; a top of 0 shows that it was taken
    // off again.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(PropertyLua, tables_that_cannot_be_properties_give_no_container)
{
    // The speed is a valid property, but it is not kept: a single nested table refuses the whole
    // set.
    std::vector<uint8_t> nested = Serialise("{ speed = 1, inner = { 1, 2 } }");
    {
        qvTest::LogCapture log;
        EXPECT_EQ(CreatePropertyContainerFromLua(m_Context, nested.data(), (uint32_t)nested.size()), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Properties can not be of type 'table'."));
    }
    // A damaged image is a logged error, with the Lua stack as it was.
    std::vector<uint8_t> damaged = Serialise("{ speed = 1, name = 2 }");
    // Cuts the last three bytes, so the image ends in the middle of its data and the reader runs
    // out of input.
    damaged.resize(damaged.size() - 3);
    {
        qvTest::LogCapture log;
        EXPECT_EQ(CreatePropertyContainerFromLua(m_Context, damaged.data(), (uint32_t)damaged.size()), nullptr);
        EXPECT_TRUE(log.Contains("Could not read the property table"));
    }
    // An image that does not start on a 4-byte boundary is read from a copy.
    std::vector<uint8_t> plain = Serialise("{ speed = 3 }");
    // A vector's storage starts on an aligned address, so the copy at offset 1 is sure to miss a
    // 4-byte boundary.
    std::vector<uint8_t> shifted(plain.size() + 1);
    memcpy(shifted.data() + 1, plain.data(), plain.size());
    PropertyContainer* container = CreatePropertyContainerFromLua(m_Context, shifted.data() + 1, (uint32_t)plain.size());
    ASSERT_NE(container, nullptr);
    DestroyPropertyContainer(container);
    // Checked after the failures as well as the success, since an error path that returns early is
    // where a value is most easily left on the stack.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(PropertyLua, lua_values_convert_both_ways_and_functions_are_refused)
{
    // The order matters: each expression's position must equal the value of its PropertyType, from
    // 0 for a number to 6 for a bool. A type added to the enumeration needs its expression at the
    // matching place.
    const char* expressions[] = {"4.5", "hash('h')", "msg.url('main', '/a', 'b')", "vmath.vector3(1, 2, 3)",
                                 "vmath.vector4(1, 2, 3, 4)", "vmath.quat(0, 0, 1, 0)", "false"};
    for (int type = 0; type < 7; ++type)
    {
        std::string chunk = std::string("return ") + expressions[type];
        ASSERT_EQ(luaL_dostring(L, chunk.c_str()), 0);
        PropertyVar var;
        ASSERT_EQ(LuaToVar(L, -1, var), PROPERTY_RESULT_OK) << expressions[type];
        EXPECT_EQ(var.m_Type, (PropertyType)type) << expressions[type];
        LuaPushVar(L, var);
        // The pushed value converts back to the same value.
        PropertyVar again;
        ASSERT_EQ(LuaToVar(L, -1, again), PROPERTY_RESULT_OK);
        // Compares the whole struct, including bytes the type at hand does not use. A conversion
        // therefore has to leave those in a fixed state, or equal values would compare as
        // different.
        EXPECT_EQ(memcmp(&var, &again, sizeof(var)), 0) << expressions[type];
        // Two values are on the stack here, the one the chunk returned and the one LuaPushVar
        // added.
        lua_pop(L, 2);
    }
    // A lambda without captures converts to the C function pointer Lua wants, which makes a value
    // of type function without loading any script.
    lua_pushcfunction(L, [](lua_State*) { return 0; });
    qvTest::LogCapture log;
    PropertyVar var;
    EXPECT_EQ(LuaToVar(L, -1, var), PROPERTY_RESULT_UNSUPPORTED_TYPE);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Properties can not be of type 'function'."));
    lua_pop(L, 1);
}

TEST_F(PropertyLua, a_url_text_resolves_against_the_reader)
{
    qvMessage::HSocket socket;
    ASSERT_EQ(qvMessage::NewSocket("props_main", &socket), qvMessage::RESULT_OK);
    // Has a fragment on purpose, so the test can tell whether a relative text inherits it.
    qvMessage::URL base = {socket, 0, Id("/hero"), Id("script")};
    NewPropertiesParams params;
    // Hands over the address of the local URL, which BaseURL reads back each time a text is
    // resolved.
    params.m_UserData = (uintptr_t)&base;
    params.m_GetURLCallback = BaseURL;
    params.m_LuaState = L;
    HProperties properties = NewProperties(params);
    qvMessage::URL url;
    // A lone dot keeps the reader's socket and path but not its fragment: from /hero#script it
    // gives /hero with a fragment of 0, which addresses the instance and not the component.
    ASSERT_TRUE(ResolvePropertyURLString(properties, ".", &url));
    EXPECT_EQ(url.m_Socket, socket);
    EXPECT_EQ(url.m_Path, Id("/hero"));
    EXPECT_EQ(url.m_Fragment, 0u);
    // A text that names its own socket, path and fragment takes none of them from the reader, so
    // /hero and script do not show in the result.
    ASSERT_TRUE(ResolvePropertyURLString(properties, "props_main:/enemy#gun", &url));
    EXPECT_EQ(url.m_Path, Id("/enemy"));
    EXPECT_EQ(url.m_Fragment, Id("gun"));
    // Two colons leave no single split between socket and path, so the text is refused and the
    // function returns false.
    EXPECT_FALSE(ResolvePropertyURLString(properties, "a:b:c", &url));
    DeleteProperties(properties);
    qvMessage::DeleteSocket(socket);
}
