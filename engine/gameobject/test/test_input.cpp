// The input focus stack: order of acquisition, consumption, capacity, and input dispatch rules.

#include <stddef.h>
#include <string.h>

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

class GameObjectInput : public GameObjectTest
{
protected:
    // Posts and dispatches in one step, so the stack is up to date on return. The two messages
    // carry no data, hence the null payload.
    void Focus(HCollection collection, const char* id, bool acquire = true)
    {
        const qvQDF::Descriptor* descriptor = acquire ? qvGameObjectQDF::AcquireInputFocus::m_QDFDescriptor
                                                      : qvGameObjectQDF::ReleaseInputFocus::m_QDFDescriptor;
        ASSERT_EQ(Post(collection, m_TestSocket, qvHashString64(id), 0, descriptor, 0, 0), qvMessage::RESULT_OK);
        ASSERT_TRUE(DispatchMessages(Record(collection)));
    }

    // Lists the ids from the bottom of the stack to the top; DispatchInput starts at the last one.
    std::vector<std::string> Stack(HCollection collection)
    {
        std::vector<std::string> ids;
        qvArray<Instance*>& stack = Record(collection)->m_InputFocusStack;
        for (uint32_t i = 0; i < stack.Size(); ++i)
            ids.push_back(Text(GetIdentifier(stack[i])));
        return ids;
    }

    static InputAction Action(const char* name)
    {
        InputAction action;
        // A null name gives an action id of 0, the form that pointer movement has.
        action.m_ActionId = name ? qvHashString64(name) : 0;
        action.m_Value = 1.0f;
        action.m_Pressed = 1;
        return action;
    }
};

TEST_F(GameObjectInput, the_last_acquirer_sees_actions_first_and_consumption_stops_them)
{
    RecordingType* script = AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"first:scriptc", "second:scriptc"});
    HCollection collection = NewCollection("input");
    Spawn(collection, prototype, "/a");
    Spawn(collection, prototype, "/b");
    Focus(collection, "/a");
    Focus(collection, "/b");
    Focus(collection, "/a");
    Focus(collection, "/b");
    // Acquiring again moves an instance to the top without duplicating it.
    EXPECT_EQ(Stack(collection), (std::vector<std::string>{"/a", "/b"}));

    // /b's first component consumes "jump"; its second still sees it, /a does not.
    script->m_OnInput = [](RecComponent* component, InputAction* action) {
        bool consume = action->m_ActionId == qvHashString64("jump") && GetIdentifier(component->m_Instance) ==
                                                                             qvHashString64("/b") &&
                       component->m_ComponentId == qvHashString64("first");
        return consume ? INPUT_RESULT_CONSUMED : INPUT_RESULT_IGNORED;
    };
    InputAction actions[2] = {Action("jump"), Action("run")};
    Take();
    ASSERT_EQ(DispatchInput(collection, actions, 2), RESULT_OK);
    // Each action goes down the stack before the next one starts. Consumption takes effect between
    // instances and not between the components of one instance, so /b's second component still
    // gets jump. Run is consumed by nobody and reaches all four components.
    EXPECT_EQ(Take(), (std::vector<std::string>{
                          "scriptc:oninput /b#first jump", "scriptc:oninput /b#second jump",
                          "scriptc:oninput /b#first run", "scriptc:oninput /b#second run",
                          "scriptc:oninput /a#first run", "scriptc:oninput /a#second run"}));

    // A consumed record reads zero everywhere but its consumed flag.
    InputAction expected;
    expected.m_Consumed = 1;
    // The comparison covers the raw bytes, so a value, id or other flag left over from the jump
    // would fail it.
    EXPECT_EQ(memcmp(&actions[0], &expected, sizeof(InputAction)), 0);
    EXPECT_FALSE(actions[1].m_Consumed);
    EXPECT_EQ(actions[1].m_ActionId, qvHashString64("run"));

    // Dispatching the consumed record again offers it to nobody.
    ASSERT_EQ(DispatchInput(collection, actions, 1), RESULT_OK);
    EXPECT_TRUE(Take().empty());

    Focus(collection, "/b", false);
    EXPECT_EQ(Stack(collection), (std::vector<std::string>{"/a"}));
}

TEST_F(GameObjectInput, the_flag_bits_sit_where_the_input_record_says)
{
    InputAction action;
    // The flags are single bits, whose addresses can't be taken, so their bytes are found from the
    // field before them: they follow directly after the gamepad packet.
    const uint8_t* flags = (const uint8_t*)&action + offsetof(InputAction, m_GamepadPacket) + INPUT_GAMEPAD_PACKET_SIZE;
    action.m_IsGamepad = 1;
    action.m_Repeated = 1;
    action.m_PositionSet = 1;
    action.m_Consumed = 1;
    // Four flags are set and four bits show: 0 and 7 in the first byte, 0 and 2 in the second. A
    // flag inserted ahead of one of these would shift it.
    EXPECT_EQ(flags[0], 0x81);
    EXPECT_EQ(flags[1], 0x05);
    EXPECT_EQ(offsetof(InputAction, m_Touch), 56u);
    EXPECT_EQ(sizeof(InputTouch), 44u);
}

TEST_F(GameObjectInput, pointer_movement_without_an_action_id_is_dispatched_only_with_a_valid_flag)
{
    AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("pointer");
    Spawn(collection, prototype, "/a");
    Focus(collection, "/a");
    InputAction actions[3] = {Action(0), Action(0), Action(0)};
    actions[1].m_PositionSet = 1;
    actions[2].m_AccelerationSet = 1;
    Take();
    ASSERT_EQ(DispatchInput(collection, actions, 3), RESULT_OK);
    // The first action has neither an id nor a flag and is dropped; the other two each reach the
    // single component, hence two events.
    EXPECT_EQ(Take().size(), 2u);
}

TEST_F(GameObjectInput, a_component_error_ends_the_whole_dispatch)
{
    RecordingType* script = AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc", "t:scriptc"});
    HCollection collection = NewCollection("errors");
    Spawn(collection, prototype, "/a");
    Focus(collection, "/a");
    script->m_OnInput = [](RecComponent*, InputAction* action) {
        return action->m_ActionId == qvHashString64("bad") ? INPUT_RESULT_UNKNOWN_ERROR : INPUT_RESULT_IGNORED;
    };
    InputAction actions[2] = {Action("bad"), Action("good")};
    Take();
    // The error from s on "bad" stops everything at once: t is not called and "good" is not
    // offered, so one event remains.
    EXPECT_EQ(DispatchInput(collection, actions, 2), RESULT_UNKNOWN_ERROR);
    EXPECT_EQ(Take(), (std::vector<std::string>{"scriptc:oninput /a#s bad"}));
}

TEST_F(GameObjectInput, a_full_stack_refuses_newcomers_but_lets_members_move_up)
{
    // Set before the collection is made, so that its stack gets 16 places; the 17 instances then
    // leave one without.
    SetDefaultInputStackCapacity(m_Register, 16);
    HCollection collection = NewCollection("crowd");
    for (int i = 0; i < 17; ++i)
        Spawn(collection, "", ("/i" + std::to_string(i)).c_str());
    for (int i = 0; i < 16; ++i)
        Focus(collection, ("/i" + std::to_string(i)).c_str());
    {
        qvTest::LogCapture log;
        // The refusal is a warning and not a dispatch failure, so the assertions in Focus still
        // hold.
        Focus(collection, "/i16");
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Input focus could not be acquired since the buffer is full (16)."));
    }
    qvTest::LogCapture log;
    // /i3 is already in the stack, so moving it needs no free place and logs nothing.
    Focus(collection, "/i3");
    EXPECT_TRUE(log.Lines().empty());
    std::vector<std::string> stack = Stack(collection);
    ASSERT_EQ(stack.size(), 16u);
    EXPECT_EQ(stack.back(), "/i3");
    // The entries above the old place close up by one: /i4 goes from 4 to 3, and /i3 takes 15.
    EXPECT_EQ(stack[3], "/i4");
}

TEST_F(GameObjectInput, a_deleted_instance_leaves_the_stack_keeping_the_order_of_the_others)
{
    HCollection collection = NewCollection("leaving");
    Spawn(collection, "", "/a");
    HInstance b = Spawn(collection, "", "/b");
    Spawn(collection, "", "/c");
    Focus(collection, "/a");
    Focus(collection, "/b");
    Focus(collection, "/c");
    // The stack holds raw instance pointers, so a deleted instance has to be gone from it before
    // the next input dispatch walks it.
    Delete(collection, b, false);
    ASSERT_TRUE(PostUpdate(collection));
    EXPECT_EQ(Stack(collection), (std::vector<std::string>{"/a", "/c"}));
}

TEST_F(GameObjectInput, input_handlers_see_the_world_transform_of_a_child_whose_parent_was_deleted)
{
    RecordingType* type = AddType("inputc", 1);
    std::string prototype = WritePrototype("reader", {"reader:inputc"});
    HCollection collection = NewCollection("orphans");
    HInstance parent = Spawn(collection, "", "/parent");
    HInstance child = Spawn(collection, prototype, "/child");
    SetPosition(parent, qvVMath::Point3(10.0f, 0.0f, 0.0f));
    SetPosition(child, qvVMath::Point3(1.0f, 0.0f, 0.0f));
    ASSERT_EQ(SetParent(child, parent), RESULT_OK);
    UpdateTransforms(collection);
    ASSERT_EQ(GetWorldPosition(child).x, 11.0f);
    Focus(collection, "/child");

    // Once the parent is gone the child is a root at its local x of 1. The test makes no further
    // UpdateTransforms call, so the old world x of 11 has to be refreshed by the engine before the
    // handler reads it.
    Delete(collection, parent, false);
    ASSERT_TRUE(PostUpdate(collection));
    float seen = 0.0f;
    type->m_OnInput = [&](RecComponent* component, InputAction*) {
        seen = GetWorldPosition(component->m_Instance).x;
        return INPUT_RESULT_IGNORED;
    };
    InputAction action = Action("jump");
    ASSERT_EQ(DispatchInput(collection, &action, 1), RESULT_OK);
    EXPECT_EQ(seen, 1.0f);
}
