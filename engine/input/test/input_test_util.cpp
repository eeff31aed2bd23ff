/*
 * Runs the input code against a scripted window layer. SetUp builds the device context before the
 * input context that uses it, and TearDown undoes this in reverse, deleting bindings while their
 * context still exists. Tests change the fake devices, then call Frame, which polls the devices
 * before evaluating the bindings in m_Bindings. Fixture messages live only for the call that
 * applies them.
 */
#include "input_test_util.h"

namespace qvInputTest
{
    void InputTest::SetUp()
    {
        qvHIDTest::Install();
        qvHID::NewContextParams hid_params;
        hid_params.m_GamepadConnectivityCallback = qvInput::GamepadConnectivityCallback;
        m_Hid = qvHID::NewContext(hid_params);
        ASSERT_TRUE(qvHID::Init(m_Hid));
        qvInput::NewContextParams params;
        params.m_HidContext = m_Hid;
        m_Input = qvInput::NewContext(params);
    }

    void InputTest::TearDown()
    {
        for (qvInput::HBinding binding : m_Bindings)
            qvInput::DeleteBinding(binding);
        m_Bindings.clear();
        qvInput::DeleteContext(m_Input);
        qvHID::Final(m_Hid);
        qvHID::DeleteContext(m_Hid);
        qvHIDTest::Uninstall();
    }

    void InputTest::RegisterMaps(const std::string& fixture)
    {
        Loaded<qvInputQDF::GamepadMaps> maps;
        LoadFixture(fixture, &maps);
        // A failed ASSERT inside LoadFixture returns only from that function, so the null test is
        // what stops the registration here.
        if (maps.m_Message != nullptr)
            qvInput::RegisterGamepads(m_Input, maps.m_Message);
    }

    qvInput::HBinding InputTest::Bind(const std::string& fixture)
    {
        qvInput::HBinding binding = qvInput::NewBinding(m_Input);
        // Stored before the fixture loads, so TearDown deletes the binding even if loading fails.
        m_Bindings.push_back(binding);
        Rebind(binding, fixture);
        return binding;
    }

    void InputTest::Rebind(qvInput::HBinding binding, const std::string& fixture)
    {
        Loaded<qvInputQDF::InputBinding> message;
        LoadFixture(fixture, &message);
        if (message.m_Message != nullptr)
            qvInput::SetBinding(binding, message.m_Message);
    }

    void InputTest::DeleteBinding(qvInput::HBinding binding)
    {
        // Taken off the list first, or Frame and TearDown would use a deleted binding.
        for (size_t i = 0; i < m_Bindings.size(); ++i)
        {
            if (m_Bindings[i] == binding)
                m_Bindings.erase(m_Bindings.begin() + (long)i);
        }
        qvInput::DeleteBinding(binding);
    }

    void InputTest::Frame()
    {
        qvHID::Update(m_Hid);
        for (qvInput::HBinding binding : m_Bindings)
            qvInput::UpdateBinding(binding, 1.0f / 60.0f);
    }

    qvHIDTest::FakeJoystick& InputTest::PlugPad(int index, const char* name)
    {
        qvHIDTest::FakeJoystick& pad = qvHIDTest::Fake().m_Joysticks[index];
        // Clears whatever an earlier script left on this joystick.
        pad = qvHIDTest::FakeJoystick();
        pad.m_Present = true;
        pad.m_Name = name;
        pad.m_AxisCount = 6;
        pad.m_ButtonCount = 16;
        pad.m_HatCount = 1;
        return pad;
    }

    static void Collect(qvHashId id, qvInput::Action* action, void* user_data)
    {
        ((std::vector<ActiveAction>*)user_data)->push_back({id, *action});
    }

    std::vector<ActiveAction> Active(qvInput::HBinding binding)
    {
        std::vector<ActiveAction> active;
        qvInput::ForEachActive(binding, Collect, &active);
        return active;
    }
}
