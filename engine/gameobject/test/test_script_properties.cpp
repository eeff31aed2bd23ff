// Declared script properties: their defaults on self, the three layers (spawn, collection and
// prototype overrides, defaults), values of the wrong type, bad declarations, and the property
// iterator of scene inspection.

#include <script/script_table.h>
#include <script/script_vmath.h>

#include "gameobject_test_util.h"
#include "script_test_fixture.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

namespace
{
    // TableImage and SpawnWith form one path: Lua source becomes serialised bytes, and those bytes
    // become the property values given at spawn. Expectations inside the helpers record a failure
    // but let the test carry on, so the caller still judges the returned instance.
    class ScriptProperties : public ScriptFormTest
    {
    protected:
        // The serialised image of the table the code returns.
        std::vector<uint8_t> TableImage(const char* code)
        {
            // The code must return exactly one value. It is left on top of the stack, where
            // CheckTable reads it at -1, and the single pop then leaves the stack as it was found.
            EXPECT_EQ(0, luaL_dostring(L, code));
            uint8_t buffer[512];
            // The image has to fit the 512 bytes of the buffer. The returned vector copies just
            // the bytes written, so it outlives the buffer.
            uint32_t size = qvScript::CheckTable(L, buffer, sizeof(buffer), -1);
            lua_pop(L, 1);
            return std::vector<uint8_t>(buffer, buffer + size);
        }

        // Returns null when the spawn is refused and does not report that as a failure, because
        // one test expects exactly this outcome.
        HInstance SpawnWith(HCollection collection, const char* id, const std::vector<uint8_t>& properties)
        {
            void* prototype = 0;
            EXPECT_EQ(qvResource::Get(m_Factory, "/callbacks.goc", &prototype), qvResource::RESULT_OK);
            HInstance instance = Spawn(collection, (HPrototype)prototype, "/callbacks.goc", qvHashString64(id),
                                       properties.data(), (uint32_t)properties.size(), qvVMath::Point3(0, 0, 0),
                                       qvVMath::Quat(0, 0, 0, 1), qvVMath::Vector3(1, 1, 1));
            // The reference taken by Get is given back whether or not the spawn succeeded, so a
            // refused spawn does not leave the prototype held by the test.
            qvResource::Release(m_Factory, prototype);
            return instance;
        }
    };
}

QV_SCRIPT_FORMS(ScriptProperties);

TEST_P(ScriptProperties, declared_defaults_appear_on_self_with_their_types)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    // A failed Lua assert raises an error, which makes RunAs return false. The last check makes
    // sure that a name without a declaration reads as nil.
    EXPECT_TRUE(RunAs(collection, "/b",
                      "assert(self.speed == 5 and self.health == 20 and self.armor == 1)\n"
                      "assert(self.target == vmath.vector3(1, 2, 3))\n"
                      "assert(self.kind == hash('melee') and self.enabled == true)\n"
                      "assert(self.undeclared == nil)\n"));
    // A URL text resolves against the instance that reads it.
    EXPECT_TRUE(RunAs(collection, "/driver", "assert(tostring(self.friend) == 'url: [world:/target]', tostring(self.friend))"));
}

TEST_P(ScriptProperties, values_given_at_spawn_win_over_every_other_layer)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    // Emptying the global list drops what loading the world recorded, so events[1] below is the
    // init line of the instance spawned next.
    ASSERT_TRUE(RunAs(collection, "/a", "events = {}"));
    // The table leaves out health, so one spawn shows both cases: speed 42 and armor 3 come from
    // the table, while health still reads 20, the value /b has without any spawn table.
    ASSERT_NE(SpawnWith(collection, "/spawned", TableImage("return {speed = 42, armor = 3}")), nullptr);
    EXPECT_EQ(Eval("return events[1]"), "init [/spawned] same=true speed=42 health=20 armor=3");
}

TEST_P(ScriptProperties, a_spawn_value_of_the_wrong_type_fails_the_spawn)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(SpawnWith(collection, "/spawned", TableImage("return {speed = vmath.vector3(1, 2, 3)}")), nullptr);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The property 'speed' must be of type 'number'."));
    // The lookup comes after a whole frame, so it checks that nothing remains under the id once
    // the frame's work is done, beyond the null result.
    ASSERT_TRUE(Frame(collection));
    EXPECT_EQ(Instance(collection, "/spawned"), nullptr);
}

TEST_F(ScriptTest, scripts_with_bad_declarations_do_not_load)
{
    struct Case
    {
        const char* m_Fixture;
        // Compared with whole logged messages, so a change to a single character of the text fails
        // the case.
        const char* m_Error;
    } cases[] = {
        {"bad_property.scriptc",
         "/bad_property.script:1: Invalid type (table) supplied to go.property, must be either a number, boolean, "
         "hash, URL, vector3, vector4 or quaternion."},
        {"bad_decl.scriptc", "The property declarations of the script '/bad_decl.script' could not be read."},
    };
    for (const Case& c : cases)
    {
        // Without this, an error left by the previous case could satisfy the search for this one.
        m_Log.Clear();
        Install(c.m_Fixture);
        void* resource = 0;
        EXPECT_NE(qvResource::Get(m_Factory, ("/" + std::string(c.m_Fixture)).c_str(), &resource), qvResource::RESULT_OK);
        std::vector<std::string> errors = Logged(qvLog::LOG_SEVERITY_ERROR);
        EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(), c.m_Error)) << c.m_Fixture;
        // The cases share one Lua state, so a failed load must leave nothing on its stack.
        EXPECT_EQ(0, lua_gettop(L));
    }
}

TEST_P(ScriptProperties, the_property_iterator_lists_each_type_in_declaration_order)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    // The new value differs from the 5 that /b starts with, so the list below can show 6 only if
    // the iterator reads the live value on self.
    ASSERT_TRUE(RunAs(collection, "/b", "self.speed = 6"));
    uint32_t type_index = GetComponentTypeIndex(collection, qvHashString64("scriptc"));
    ComponentType* type = GetComponentType(m_Register, type_index);
    ASSERT_NE(type->m_IterProperties, nullptr);

    // The node is filled in by hand, with unset fields zeroed. Instance and component must belong
    // to the same object, which is why both are replaced together for /driver further down.
    SceneNode node = {};
    node.m_Type = SCENE_NODE_TYPE_COMPONENT;
    node.m_Collection = collection;
    node.m_Instance = Instance(collection, "/b");
    node.m_ComponentType = type;
    node.m_Component = (uintptr_t)ScriptOf(collection, "/b");
    SceneNodePropertyIterator it;
    type->m_IterProperties(&it, &node);
    std::vector<std::string> listed;
    // The first call already yields the first property, so m_Property is read only after a call
    // that returned true.
    while (it.m_FnIterateNext(&it))
    {
        const SceneNodeProperty& p = it.m_Property;
        // Builds name:type=value, with the type as its enum number, so renumbering the enum breaks
        // the expected list. For the vector (1, 2, 3) the x and z parts are written, giving
        // "target:3=1,3".
        std::string text = Text(p.m_NameHash) + ":" + std::to_string((int)p.m_Type) + "=";
        if (p.m_Type == SCENE_NODE_PROPERTY_TYPE_NUMBER)
            text += std::to_string((int)p.m_Value.m_Number);
        else if (p.m_Type == SCENE_NODE_PROPERTY_TYPE_HASH)
            text += Text(p.m_Value.m_Hash);
        else if (p.m_Type == SCENE_NODE_PROPERTY_TYPE_VECTOR3)
            text += std::to_string((int)p.m_Value.m_V4[0]) + "," + std::to_string((int)p.m_Value.m_V4[2]);
        else if (p.m_Type == SCENE_NODE_PROPERTY_TYPE_BOOLEAN)
            text += p.m_Value.m_Bool ? "true" : "false";
        // A property of a type not handled above is still added, with an empty value, so an
        // unexpected one shows up in the comparison.
        listed.push_back(text);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"speed:0=6", "health:0=20", "armor:0=1", "kind:1=melee", "target:3=1,3",
                                                "enabled:6=true"}));
    EXPECT_EQ(0, lua_gettop(L));

    // A URL is listed as its text.
    node.m_Instance = Instance(collection, "/driver");
    node.m_Component = (uintptr_t)ScriptOf(collection, "/driver");
    type->m_IterProperties(&it, &node);
    std::string url;
    while (it.m_FnIterateNext(&it))
        if (it.m_Property.m_Type == SCENE_NODE_PROPERTY_TYPE_TEXT)
            url = it.m_Property.m_Value.m_Text;
    // The iterator gives the bare address, while tostring on the same property wraps it as "url:
    // [world:/target]". If no text property were listed, url would stay empty and fail here.
    EXPECT_EQ(url, "world:/target");
}
