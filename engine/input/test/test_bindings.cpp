// The static side: the messages as protoc encodes them, the key and mouse tables, gamepad maps and
// how SetBinding rebuilds a binding.

#include <string.h>

#include <map>
#include <set>
#include <string>

#include <glfw/glfw.h>
#include <qvtest/log_capture.h>

#include "input_test_util.h"

using namespace qvInputTest;
using qvHIDTest::Fake;

namespace
{
    // Actions are looked up by the 64-bit hash of their name, so a test passes in the same text
    // that the trigger in the binding message carries.
    qvHashId Id(const char* name)
    {
        return qvHashString64(name);
    }

    // The window layer's code for a key enum name, found from the name alone: what the key is
    // called on the keyboard, not where the enum puts it.
    int32_t ExpectedCode(const std::string& name)
    {
        // Holds the keys whose code can't be worked out from the name. Punctuation maps to its own
        // character, the rest to the window layer's constants. Letters, digits, F keys and keypad
        // digits are left to the rules after the lookup. The map is static, so it is built on the
        // first call and reused for the other names.
        static const std::map<std::string, int32_t> named = {
            {"SPACE", ' '}, {"EXCLAIM", '!'}, {"QUOTEDBL", '"'}, {"HASH", '#'}, {"DOLLAR", '$'},
            {"AMPERSAND", '&'}, {"QUOTE", '\''}, {"LPAREN", '('}, {"RPAREN", ')'}, {"ASTERISK", '*'},
            {"PLUS", '+'}, {"COMMA", ','}, {"MINUS", '-'}, {"PERIOD", '.'}, {"SLASH", '/'}, {"COLON", ':'},
            {"SEMICOLON", ';'}, {"LESS", '<'}, {"EQUALS", '='}, {"GREATER", '>'}, {"QUESTION", '?'}, {"AT", '@'},
            {"LBRACKET", '['}, {"BACKSLASH", '\\'}, {"RBRACKET", ']'}, {"CARET", '^'}, {"UNDERSCORE", '_'},
            {"BACKQUOTE", '`'}, {"LBRACE", '{'}, {"PIPE", '|'}, {"RBRACE", '}'}, {"TILDE", '~'},
            {"ESC", GLFW_KEY_ESC}, {"UP", GLFW_KEY_UP}, {"DOWN", GLFW_KEY_DOWN}, {"LEFT", GLFW_KEY_LEFT},
            {"RIGHT", GLFW_KEY_RIGHT}, {"LSHIFT", GLFW_KEY_LSHIFT}, {"RSHIFT", GLFW_KEY_RSHIFT},
            {"LCTRL", GLFW_KEY_LCTRL}, {"RCTRL", GLFW_KEY_RCTRL}, {"LALT", GLFW_KEY_LALT}, {"RALT", GLFW_KEY_RALT},
            {"TAB", GLFW_KEY_TAB}, {"ENTER", GLFW_KEY_ENTER}, {"BACKSPACE", GLFW_KEY_BACKSPACE},
            {"INSERT", GLFW_KEY_INSERT}, {"DEL", GLFW_KEY_DEL}, {"PAGEUP", GLFW_KEY_PAGEUP},
            {"PAGEDOWN", GLFW_KEY_PAGEDOWN}, {"HOME", GLFW_KEY_HOME}, {"END", GLFW_KEY_END},
            {"KP_DIVIDE", GLFW_KEY_KP_DIVIDE}, {"KP_MULTIPLY", GLFW_KEY_KP_MULTIPLY},
            {"KP_SUBTRACT", GLFW_KEY_KP_SUBTRACT}, {"KP_ADD", GLFW_KEY_KP_ADD}, {"KP_DECIMAL", GLFW_KEY_KP_DECIMAL},
            {"KP_EQUAL", GLFW_KEY_KP_EQUAL}, {"KP_ENTER", GLFW_KEY_KP_ENTER}, {"KP_NUM_LOCK", GLFW_KEY_KP_NUM_LOCK},
            {"CAPS_LOCK", GLFW_KEY_CAPS_LOCK}, {"SCROLL_LOCK", GLFW_KEY_SCROLL_LOCK}, {"PAUSE", GLFW_KEY_PAUSE},
            {"LSUPER", GLFW_KEY_LSUPER}, {"RSUPER", GLFW_KEY_RSUPER}, {"MENU", GLFW_KEY_MENU}, {"BACK", GLFW_KEY_BACK},
        };
        // Drops the four characters of the "KEY_" prefix, so "KEY_SPACE" is looked up as "SPACE".
        std::string key = name.substr(4);
        auto it = named.find(key);
        // The table has to be asked before the rules below. "KP_ADD" would otherwise reach the
        // keypad rule and be computed as GLFW_KEY_KP_0 + ('A' - '0'), which is 17 past the keypad
        // zero.
        if (it != named.end())
            return it->second;
        // A letter or digit key is its own character code, so "A" gives 65. This must stay ahead
        // of the F-key rule: the key "F" alone would reach std::stoi with an empty string there,
        // and that throws.
        if (key.size() == 1)
            return key[0];
        // F keys are numbered from 1 while the codes run on from GLFW_KEY_F1, hence the minus one:
        // "F12" gives GLFW_KEY_F1 + 11.
        if (key[0] == 'F')
            return GLFW_KEY_F1 + std::stoi(key.substr(1)) - 1;
        // Keypad digits follow on from GLFW_KEY_KP_0; for "KP_7" key[3] is '7', which adds 7.
        if (key.compare(0, 3, "KP_") == 0)
            return GLFW_KEY_KP_0 + (key[3] - '0');
        // Deliberately not -1, which KeyCode returns for a value outside the enum. A name that no
        // rule covers therefore can't match a failed lookup by accident, and the comparison
        // reports it.
        return -2;
    }

    // Searches the schema compiled from the proto file by exact, case-sensitive name and returns
    // nullptr when nothing matches, so callers must check before they use the result.
    const qvQDF::EnumDescriptor* FindEnum(const char* name)
    {
        const qvQDF::SchemaFile& schema = QDF_SCHEMA_input_proto_input;
        for (uint32_t i = 0; i < schema.m_EnumCount; ++i)
        {
            if (strcmp(schema.m_Enums[i]->m_Name, name) == 0)
                return schema.m_Enums[i];
        }
        return nullptr;
    }

    class BindingTest : public InputTest
    {
    };
}

// Walks the schema's own value table instead of a list written here, so a key added to the enum is
// compared as well. Such a key also needs a rule or table entry in ExpectedCode and a change to
// the fixed counts in this test.
TEST(KeyTable, every_key_reads_the_window_layer_code_its_name_says)
{
    const qvQDF::EnumDescriptor* keys = FindEnum("key");
    ASSERT_NE(keys, nullptr);
    uint32_t checked = 0;
    for (uint32_t i = 0; i < keys->m_EnumValueCount; ++i)
    {
        const qvQDF::EnumValueDescriptor& value = keys->m_EnumValues[i];
        // MAX_KEY_COUNT is an end marker, not a key, so it has no code to compare. It is left out
        // of the checked count as well.
        if (strcmp(value.m_Name, "MAX_KEY_COUNT") == 0)
        {
            EXPECT_EQ(value.m_Value, 125);
            continue;
        }
        EXPECT_EQ(qvInput::KeyCode(value.m_Value), ExpectedCode(value.m_Name)) << value.m_Name;
        ++checked;
    }
    // Without this count the test would also pass if the descriptor listed no values at all.
    EXPECT_EQ(checked, 125u);

    // The five ranges and their anchors.
    const std::pair<int32_t, int32_t> anchors[] = {
        {qvInputQDF::KEY_A, 65},   {qvInputQDF::KEY_AMPERSAND, 38}, {qvInputQDF::KEY_ESC, 257},
        {qvInputQDF::KEY_F12, 269}, {qvInputQDF::KEY_UP, 283},       {qvInputQDF::KEY_BACK, 326},
        {qvInputQDF::KEY_DOLLAR, 36}, {qvInputQDF::KEY_LBRACE, 123},
    };
    // The loop above takes its special key codes from the GLFW_KEY_ constants. These pairs pin the
    // numbers themselves, such as 269 for F12, so a changed constant shows up here.
    for (const auto& anchor : anchors)
        EXPECT_EQ(qvInput::KeyCode(anchor.first), anchor.second) << anchor.first;
    // One past the last key and one below the first: both ends of the range check must give -1,
    // not read outside the table.
    EXPECT_EQ(qvInput::KeyCode(125), -1);
    EXPECT_EQ(qvInput::KeyCode(-1), -1);

    // LEFT, RIGHT and MIDDLE are second names for buttons 1, 2 and 3, and the indices start at
    // zero, so MOUSE_BUTTON_8 is 7. The wheel and the end marker are not buttons and give -1.
    const std::pair<int32_t, int32_t> buttons[] = {
        {qvInputQDF::MOUSE_BUTTON_LEFT, 0}, {qvInputQDF::MOUSE_BUTTON_1, 0},  {qvInputQDF::MOUSE_BUTTON_RIGHT, 1},
        {qvInputQDF::MOUSE_BUTTON_2, 1},    {qvInputQDF::MOUSE_BUTTON_MIDDLE, 2}, {qvInputQDF::MOUSE_BUTTON_3, 2},
        {qvInputQDF::MOUSE_BUTTON_8, 7},    {qvInputQDF::MOUSE_WHEEL_UP, -1},  {qvInputQDF::MAX_MOUSE_COUNT, -1},
    };
    for (const auto& button : buttons)
        EXPECT_EQ(qvInput::MouseButton(button.first), button.second) << button.first;
}

TEST(InputMessages, protoc_encoded_fixtures_load_through_the_qdf_loader)
{
    Loaded<qvInputQDF::InputBinding> binding;
    LoadFixture("game.input_bindingc", &binding);
    ASSERT_NE(binding.m_Message, nullptr);
    const qvInputQDF::InputBinding& b = *binding.m_Message;
    // The counts are asserted, not merely expected, because the lines after them index m_Data;
    // with a shorter list they would read past its end.
    ASSERT_EQ(b.m_KeyTrigger.m_Count, 4u);
    // The loader must keep the order of repeated fields, as the checks go by position. The pairing
    // of KEY_UP with "jump" is used again by the SetBinding test further down.
    EXPECT_EQ(b.m_KeyTrigger.m_Data[1].m_Input, qvInputQDF::KEY_UP);
    EXPECT_STREQ(b.m_KeyTrigger.m_Data[1].m_Action, "jump");
    ASSERT_EQ(b.m_MouseTrigger.m_Count, 4u);
    EXPECT_EQ(b.m_MouseTrigger.m_Data[3].m_Input, qvInputQDF::MOUSE_WHEEL_DOWN);
    ASSERT_EQ(b.m_GamepadTrigger.m_Count, 8u);
    EXPECT_EQ(b.m_GamepadTrigger.m_Data[7].m_Input, qvInputQDF::GAMEPAD_RAW);
    ASSERT_EQ(b.m_TouchTrigger.m_Count, 1u);
    ASSERT_EQ(b.m_TextTrigger.m_Count, 2u);
    EXPECT_EQ(b.m_TextTrigger.m_Data[1].m_Input, qvInputQDF::MARKED_TEXT);
    EXPECT_STREQ(b.m_TextTrigger.m_Data[1].m_Action, "marked");

    Loaded<qvInputQDF::GamepadMaps> maps;
    LoadFixture("xinput.gamepadsc", &maps);
    ASSERT_NE(maps.m_Message, nullptr);
    // One of the other maps has to repeat the device of the first, since the registration test
    // counts exactly one duplicate warning for this file.
    ASSERT_EQ(maps.m_Message->m_Driver.m_Count, 3u);
    const qvInputQDF::GamepadMap& map = maps.m_Message->m_Driver.m_Data[0];
    EXPECT_STREQ(map.m_Device, "XBox 360 Controller");
    EXPECT_STREQ(map.m_Platform, "windows");
    EXPECT_FLOAT_EQ(map.m_DeadZone, 0.2f);
    ASSERT_EQ(map.m_Map.m_Count, 8u);
    // A list inside a list: each map entry has its own modifiers, so this checks that the loader
    // handles repeated messages at the second level too.
    EXPECT_EQ(map.m_Map.m_Data[0].m_Mod.m_Count, 2u);
    EXPECT_EQ(map.m_Map.m_Data[0].m_Mod.m_Data[1].m_Mod, qvInputQDF::GAMEPAD_MODIFIER_CLAMP);
    EXPECT_EQ(map.m_Map.m_Data[7].m_Type, qvInputQDF::GAMEPAD_TYPE_HAT);
    EXPECT_EQ(map.m_Map.m_Data[7].m_HatMask, 1u);

    // The schema's field numbers, as the data files carry them.
    const qvQDF::Descriptor* entry = qvInputQDF::GamepadMapEntry::m_QDFDescriptor;
    // Listed in field number order, so field n has its name at index n - 1. Protobuf data
    // identifies a field by number and not by name; renumbering one would still compile but would
    // misread files that are already encoded.
    const char* entry_fields[] = {"input", "type", "index", "mod", "hat_mask"};
    for (uint32_t number = 1; number <= 5; ++number)
    {
        const qvQDF::FieldDescriptor* field = qvQDF::FindField(entry, number, nullptr);
        ASSERT_NE(field, nullptr) << number;
        EXPECT_STREQ(field->m_Name, entry_fields[number - 1]);
    }
    const qvQDF::Descriptor* triggers = qvInputQDF::InputBinding::m_QDFDescriptor;
    const char* trigger_fields[] = {"key_trigger", "mouse_trigger", "gamepad_trigger", "touch_trigger", "text_trigger"};
    for (uint32_t number = 1; number <= 5; ++number)
        EXPECT_STREQ(qvQDF::FindField(triggers, number, nullptr)->m_Name, trigger_fields[number - 1]);
}

// The binding exists before either pad is plugged in here, so both pads arrive as new connections
// during a Frame. The next test covers the opposite order.
TEST_F(BindingTest, gamepad_maps_keep_windows_maps_warn_on_duplicates_and_fall_back_to_raw)
{
    // The capture has to exist before RegisterMaps, because the duplicate warning is logged during
    // registration.
    qvTest::LogCapture log;
    RegisterMaps("xinput.gamepadsc");
    EXPECT_EQ(log.Count("Gamepad map for device 'XBox 360 Controller' already registered."), 1u) << log.All();

    // The first map is the one used: its dead zone is 0.2, not the duplicate's 0.9.
    qvInput::HBinding binding = Bind("game.input_bindingc");
    qvHIDTest::FakeJoystick& pad = PlugPad(0);
    // Half deflection lies between the two dead zones: it passes 0.2 but would be swallowed by
    // 0.9. The value read back therefore tells which of the two maps is in use.
    pad.m_Axes[1] = -0.5f;
    Frame();
    EXPECT_FLOAT_EQ(qvInput::GetValue(qvInput::GetGamepadBinding(binding, 0), Id("move")), -0.5f);

    // A pad the maps do not name gets the raw map, with a warning; only connection events and raw
    // packets then come from it.
    log.Clear();
    qvHIDTest::FakeJoystick& other = PlugPad(1, "Generic USB Joystick");
    other.m_Buttons[4] = 1;
    Frame();
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "No gamepad map found for gamepad 1 (Generic USB Joystick). The raw gamepad map will be used."))
        << log.All();
    qvInput::GamepadBinding* raw = qvInput::GetGamepadBinding(binding, 1);
    ASSERT_NE(raw, nullptr);
    // The raw map ties no named input to a button or axis, so "move" exists on this pad but stays
    // at zero while a button is held down.
    EXPECT_EQ(qvInput::GetValue(raw, Id("move")), 0.0f);
    EXPECT_TRUE(qvInput::GetAction(raw, Id("connected"))->m_Flags & qvInput::ACTION_FLAG_GAMEPAD_CONNECTED);
    EXPECT_TRUE(qvInput::GetAction(raw, Id("raw"))->m_Flags & qvInput::ACTION_FLAG_GAMEPAD_PACKET);
    // The packet holds the buttons as a bit mask, so button 4 alone is 1 << 4, or 16. Comparing
    // the whole mask also shows that no other button is reported.
    EXPECT_EQ(qvInput::GetAction(raw, Id("raw"))->m_GamepadPacket.m_Buttons, 1u << 4);
}

TEST_F(BindingTest, without_a_windows_map_every_pad_uses_the_raw_map)
{
    qvTest::LogCapture log;
    RegisterMaps("linux_only.gamepadsc");
    // The pad is connected before the binding is made, so the binding has to pick up pads that are
    // already there and not wait for a connection event.
    PlugPad(2).m_Buttons[4] = 1;
    Frame();
    qvInput::HBinding binding = Bind("game.input_bindingc");
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "No gamepad map found for gamepad 2 (XBox 360 Controller). The raw gamepad map will be used."))
        << log.All();
    Frame();
    qvInput::GamepadBinding* pad = qvInput::GetGamepadBinding(binding, 2);
    ASSERT_NE(pad, nullptr);
    // Button 4 is held, and under the xinput maps it presses "move". Zero here shows that the map
    // for the other platform was not applied.
    EXPECT_EQ(qvInput::GetValue(pad, Id("move")), 0.0f);

    // Maps never registered: the pad is ignored.
    qvInput::HContext bare_context = qvInput::NewContext([&] {
        // Builds a second input context over the same device context. Maps belong to an input
        // context, so those registered earlier don't count for this one.
        qvInput::NewContextParams params;
        params.m_HidContext = m_Hid;
        return params;
    }());
    log.Clear();
    qvInput::HBinding bare = qvInput::NewBinding(bare_context);
    Loaded<qvInputQDF::InputBinding> message;
    LoadFixture("game.input_bindingc", &message);
    qvInput::SetBinding(bare, message.m_Message);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "No gamepad map found for gamepad 2 (XBox 360 Controller). Ignored."))
        << log.All();
    // This is the difference from the raw fallback: with no maps registered at all, the pad gets
    // no gamepad binding, and callers see nullptr.
    EXPECT_EQ(qvInput::GetGamepadBinding(bare, 2), nullptr);
    // This binding is not in m_Bindings, so the test deletes it itself, and does so before the
    // context it was made from.
    qvInput::DeleteBinding(bare);
    qvInput::DeleteContext(bare_context);
}

TEST_F(BindingTest, map_entries_outside_the_gamepad_packet_are_refused_with_an_error)
{
    qvTest::LogCapture log;
    RegisterMaps("outside_packet.gamepadsc");
    // Keeps the errors in the order they were logged, leaving out lines of other severities, so
    // that the checks below can match them by position.
    std::vector<std::string> errors;
    for (const qvTest::LogLine& line : log.Lines())
    {
        if (line.m_Severity == qvLog::LOG_SEVERITY_ERROR)
            errors.push_back(line.m_Message);
    }
    ASSERT_EQ(errors.size(), 3u) << log.All();
    for (const std::string& error : errors)
        EXPECT_NE(error.find("Gamepad map for device 'Wide Pad'"), std::string::npos) << error;
    // Index 32 is the first one refused for buttons; the second half of the test shows that 31
    // still works for buttons and axes.
    EXPECT_NE(errors[0].find("button 32"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("axis 40"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("hat 4"), std::string::npos) << errors[2];

    // The entries inside the packet work, the refused ones read nothing.
    Loaded<qvInputQDF::InputBinding> message;
    LoadFixture("game.input_bindingc", &message);
    qvInputQDF::GamepadTrigger triggers[] = {
        {qvInputQDF::GAMEPAD_START, "start"},
        {qvInputQDF::GAMEPAD_BACK, "back"},
        {qvInputQDF::GAMEPAD_LTRIGGER, "left"},
        {qvInputQDF::GAMEPAD_RTRIGGER, "right"},
    };
    // Swaps the fixture's gamepad triggers for the local array and leaves its other lists alone.
    // The array is not copied here, so it has to live until SetBinding has read it.
    message.m_Message->m_GamepadTrigger.m_Data = triggers;
    message.m_Message->m_GamepadTrigger.m_Count = 4;
    qvHIDTest::FakeJoystick& pad = PlugPad(0, "Wide Pad");
    // Raises the fake pad's counts to 32 so that index 31, the last one the packet can hold,
    // exists on the device.
    pad.m_AxisCount = 32;
    pad.m_ButtonCount = 32;
    pad.m_Buttons[31] = 1;
    pad.m_Axes[31] = 0.75f;
    Frame();
    qvInput::HBinding binding = qvInput::NewBinding(m_Input);
    // The binding is made by hand because Bind takes a file name, while this message was changed
    // in memory.
    m_Bindings.push_back(binding);
    qvInput::SetBinding(binding, message.m_Message);
    Frame();
    qvInput::GamepadBinding* gamepad = qvInput::GetGamepadBinding(binding, 0);
    ASSERT_NE(gamepad, nullptr);
    // Exact comparison works since 1.0 and 0.75 have exact float values. Button 31 reaches "start"
    // and axis 31 reaches "right", while the inputs whose entries were refused stay at zero.
    EXPECT_EQ(qvInput::GetValue(gamepad, Id("start")), 1.0f);
    EXPECT_EQ(qvInput::GetValue(gamepad, Id("right")), 0.75f);
    EXPECT_EQ(qvInput::GetValue(gamepad, Id("back")), 0.0f);
    EXPECT_EQ(qvInput::GetValue(gamepad, Id("left")), 0.0f);
}

TEST_F(BindingTest, set_binding_rebuilds_key_triggers_but_keeps_gamepad_bindings_without_gamepad_triggers)
{
    RegisterMaps("xinput.gamepadsc");
    PlugPad(0);
    Frame();
    qvInput::HBinding binding = Bind("game.input_bindingc");
    ASSERT_NE(qvInput::GetGamepadBinding(binding, 0), nullptr);

    // Two keys with one name share an action.
    Fake().m_Keys[GLFW_KEY_UP] = 1;
    Frame();
    EXPECT_TRUE(qvInput::Pressed(binding, Id("jump")));
    // Space goes down in the same frame as Up comes up. Both drive "jump", so its value stays at 1
    // across the change and no second press is reported.
    Fake().m_Keys[' '] = 1;
    Fake().m_Keys[GLFW_KEY_UP] = 0;
    Frame();
    EXPECT_FALSE(qvInput::Pressed(binding, Id("jump")));
    EXPECT_EQ(qvInput::GetValue(binding, Id("jump")), 1.0f);

    // No gamepad triggers: the pad's binding stays and still reports.
    Rebind(binding, "keys_only.input_bindingc");
    // "click" came from the first file and has no trigger in the new one. Rebinding drops such
    // actions entirely instead of leaving them at zero.
    EXPECT_EQ(qvInput::GetAction(binding, Id("click")), nullptr);
    Fake().m_Joysticks[0].m_Buttons[4] = 1;
    Frame();
    ASSERT_NE(qvInput::GetGamepadBinding(binding, 0), nullptr);
    EXPECT_TRUE(qvInput::Pressed(qvInput::GetGamepadBinding(binding, 0), Id("move")));

    // No key triggers: keys drive nothing any more.
    Rebind(binding, "pads_only.input_bindingc");
    EXPECT_EQ(qvInput::GetAction(binding, Id("jump")), nullptr);
    Frame();
    // Space is still held down from above, so any key trigger that had survived the rebind would
    // make "jump" active here.
    for (const ActiveAction& active : Active(binding))
        EXPECT_NE(active.m_Id, Id("jump"));
    // Button 4 has been held since the previous step. The same button now drives "pause" and no
    // longer "move", which shows that new gamepad triggers replace the old ones on a pad that
    // stays connected.
    EXPECT_EQ(qvInput::GetValue(qvInput::GetGamepadBinding(binding, 0), Id("pause")), 1.0f);
    EXPECT_EQ(qvInput::GetAction(qvInput::GetGamepadBinding(binding, 0), Id("move")), nullptr);
}

TEST_F(BindingTest, more_than_255_actions_are_refused_once_and_the_rest_still_work)
{
    qvTest::LogCapture log;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back("action_" + std::to_string(i));
    std::vector<qvInputQDF::KeyTrigger> keys;
    std::vector<qvInputQDF::GamepadTrigger> pads;
    // A separate loop, because the triggers keep c_str() pointers. While names is still growing, a
    // reallocation moves the strings, and the characters of short ones commonly live inside the
    // string object, so earlier pointers would dangle.
    for (int i = 0; i < 300; ++i)
    {
        // There are more actions than keys, so the key values wrap: actions 0, 125 and 250 all
        // land on key value 0.
        keys.push_back({(qvInputQDF::Key)(i % qvInputQDF::MAX_KEY_COUNT), names[i].c_str()});
        pads.push_back({qvInputQDF::GAMEPAD_START, names[i].c_str()});
    }
    qvInputQDF::InputBinding message;
    // Zeroing leaves the mouse, touch and text lists empty, with a count of 0, so only the two
    // lists set below are bound.
    memset(&message, 0, sizeof(message));
    message.m_KeyTrigger.m_Data = keys.data();
    message.m_KeyTrigger.m_Count = (uint32_t)keys.size();
    message.m_GamepadTrigger.m_Data = pads.data();
    message.m_GamepadTrigger.m_Count = (uint32_t)pads.size();

    RegisterMaps("xinput.gamepadsc");
    PlugPad(0).m_Buttons[4] = 1;
    Frame();
    qvInput::HBinding binding = qvInput::NewBinding(m_Input);
    m_Bindings.push_back(binding);
    qvInput::SetBinding(binding, &message);
    // The key list and the gamepad list each name 45 actions too many, yet the message must appear
    // once per SetBinding and not once per list or per refused action.
    EXPECT_EQ(log.Count("names more than 255 actions"), 1u) << log.All();

    Fake().m_Keys['A'] = 1;
    Frame();
    // KEY_A is enum value 32: actions 32 and 157 are bound to it, 282 was left out.
    EXPECT_TRUE(qvInput::Pressed(binding, Id("action_32")));
    EXPECT_TRUE(qvInput::Pressed(binding, Id("action_157")));
    EXPECT_EQ(qvInput::GetAction(binding, Id("action_282")), nullptr);
    // The edge of the limit: names 0 to 254 fill the 255 places, so action_254 is the last one
    // kept and action_255 the first one dropped. The pad below has to show the same edge.
    EXPECT_NE(qvInput::GetAction(binding, Id("action_254")), nullptr);
    EXPECT_EQ(qvInput::GetAction(binding, Id("action_255")), nullptr);
    qvInput::GamepadBinding* pad = qvInput::GetGamepadBinding(binding, 0);
    EXPECT_TRUE(qvInput::Pressed(pad, Id("action_254")));
    EXPECT_EQ(qvInput::GetAction(pad, Id("action_255")), nullptr);

    // Setting it again logs again, once.
    log.Clear();
    qvInput::SetBinding(binding, &message);
    EXPECT_EQ(log.Count("names more than 255 actions"), 1u) << log.All();
}

TEST_F(BindingTest, triggers_with_unknown_inputs_are_refused_with_an_error)
{
    qvTest::LogCapture log;
    // 125 is the value of MAX_KEY_COUNT, the first number past the last key. The valid trigger
    // comes after the bad one on purpose, so the test also shows that a refusal skips one trigger
    // and not the rest of the list.
    qvInputQDF::KeyTrigger keys[] = {{(qvInputQDF::Key)125, "bad_key"}, {qvInputQDF::KEY_B, "good"}};
    qvInputQDF::GamepadTrigger pads[] = {{(qvInputQDF::Gamepad)28, "bad_pad"}};
    qvInputQDF::MouseTrigger mice[] = {{(qvInputQDF::Mouse)13, "bad_mouse"}};
    qvInputQDF::InputBinding message;
    memset(&message, 0, sizeof(message));
    message.m_KeyTrigger.m_Data = keys;
    message.m_KeyTrigger.m_Count = 2;
    message.m_GamepadTrigger.m_Data = pads;
    message.m_GamepadTrigger.m_Count = 1;
    message.m_MouseTrigger.m_Data = mice;
    message.m_MouseTrigger.m_Count = 1;
    qvInput::HBinding binding = qvInput::NewBinding(m_Input);
    m_Bindings.push_back(binding);
    qvInput::SetBinding(binding, &message);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The key trigger of action 'bad_key' names the unknown input 125; it is ignored."))
        << log.All();
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The gamepad trigger of action 'bad_pad' names the unknown input 28; it is ignored."));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The mouse trigger of action 'bad_mouse' names the unknown input 13; it is ignored."));
    // A refused trigger must not leave an empty action behind, so the lookup gives nullptr and not
    // an action stuck at zero.
    EXPECT_EQ(qvInput::GetAction(binding, Id("bad_key")), nullptr);
    Fake().m_Keys['B'] = 1;
    Frame();
    EXPECT_TRUE(qvInput::Pressed(binding, Id("good")));
}

TEST_F(BindingTest, gamepad_connections_reach_every_live_binding)
{
    RegisterMaps("xinput.gamepadsc");
    qvInput::HBinding first = Bind("game.input_bindingc");
    qvInput::HBinding second = Bind("pads_only.input_bindingc");
    qvInput::HBinding third = Bind("pads_only.input_bindingc");

    // A pad that appears after three bindings exist has to be announced to all of them. The test
    // uses a fresh slot for every step, so each pad is a new connection and not one a binding
    // already knows.
    PlugPad(4).m_Buttons[4] = 1;
    Frame();
    EXPECT_NE(qvInput::GetGamepadBinding(first, 4), nullptr);
    EXPECT_TRUE(qvInput::Pressed(qvInput::GetGamepadBinding(second, 4), Id("pause")));
    EXPECT_TRUE(qvInput::Pressed(qvInput::GetGamepadBinding(third, 4), Id("pause")));

    // Deleting the newest leaves the others hearing new pads.
    DeleteBinding(third);
    PlugPad(7).m_Buttons[4] = 1;
    Frame();
    EXPECT_NE(qvInput::GetGamepadBinding(first, 7), nullptr);
    EXPECT_TRUE(qvInput::Pressed(qvInput::GetGamepadBinding(second, 7), Id("pause")));
    // With the newest binding gone already, this removes the oldest, so the remaining one has lost
    // its neighbours on both sides of the creation order and must still hear about pad 9.
    DeleteBinding(first);
    PlugPad(9).m_Buttons[4] = 1;
    Frame();
    EXPECT_TRUE(qvInput::Pressed(qvInput::GetGamepadBinding(second, 9), Id("pause")));
}
