// End to end under Xvfb: XTest presses on a real window reach the actions through the window
// layer, the device layer and the binding.

#include <unistd.h>

#include <string>

#include "../../glfw/test/glfw_test_util.h"

#include <hid/hid.h>
#include <input/input.h>
#include <qdf/qdf.h>

namespace
{
    class EndToEndTest : public qvGlfwTest::DisplayTest
    {
    };

    qvHashId Id(const char* name)
    {
        return qvHashString64(name);
    }
}

TEST_F(EndToEndTest, xtest_presses_on_a_real_window_reach_the_actions)
{
    ASSERT_EQ(glfwInit(), 1);
    ASSERT_TRUE(qvGlfwTest::OpenPlainWindow(320, 240));
    // X sends key events to the window that has the focus, so a press injected before the window
    // is active would be lost.
    ASSERT_TRUE(qvGlfwTest::PumpUntil([] { return glfwGetWindowParam(GLFW_ACTIVE) == 1; }));

    qvHID::NewContextParams hid_params;
    // This callback is how the device layer tells the input layer about pads, so it is set before
    // the device context is created.
    hid_params.m_GamepadConnectivityCallback = qvInput::GamepadConnectivityCallback;
    qvHID::HContext hid = qvHID::NewContext(hid_params);
    ASSERT_TRUE(qvHID::Init(hid));
    qvInput::NewContextParams params;
    params.m_HidContext = hid;
    qvInput::HContext input = qvInput::NewContext(params);
    void* message = nullptr;
    ASSERT_EQ(qvQDF::LoadMessageFromFile(INPUT_FIXTURE_DIR "/game.input_bindingc",
                                         qvInputQDF::InputBinding::m_QDFDescriptor, &message),
              qvQDF::RESULT_OK);
    qvInput::HBinding binding = qvInput::NewBinding(input);
    qvInput::SetBinding(binding, (qvInputQDF::InputBinding*)message);
    // The message is freed as soon as it has been bound, so the binding must not point into it
    // afterwards.
    qvQDF::FreeMessage(message);

    // Injected events arrive asynchronously, so this runs up to 300 frames with a 5 ms sleep after
    // each unsuccessful one, about 1.5 seconds. Devices are updated before the binding that reads
    // them. The condition is tested after every frame because a press or release shows for a
    // single frame.
    auto frames_until = [&](const std::function<bool()>& condition) {
        for (int frame = 0; frame < 300; ++frame)
        {
            qvHID::Update(hid);
            qvInput::UpdateBinding(binding, 1.0f / 60.0f);
            if (condition())
                return true;
            usleep(5000);
        }
        return false;
    };

    qvGlfwTest::XTestInput injector;
    injector.MoveTo(40, 30);
    injector.Key("space", true);
    EXPECT_TRUE(frames_until([&] { return qvInput::Pressed(binding, Id("jump")); }));
    injector.Key("space", false);
    EXPECT_TRUE(frames_until([&] { return qvInput::Released(binding, Id("jump")); }));

    // Typed text and the pointer come the same way.
    injector.Tap("h");
    EXPECT_TRUE(frames_until([&] {
        const qvInput::Action* text = qvInput::GetAction(binding, Id("text"));
        return text->m_HasText != 0 && std::string(text->m_Text) == "h";
    }));
    injector.Button(3, true);
    EXPECT_TRUE(frames_until([&] { return qvInput::Pressed(binding, Id("menu")); }));
    const qvInput::Action* menu = qvInput::GetAction(binding, Id("menu"));
    // The position stored with the action must be the one MoveTo set before the click.
    EXPECT_EQ(menu->m_X, 40);
    EXPECT_EQ(menu->m_Y, 30);
    injector.Button(3, false);

    // Teardown runs against the order of creation, because the binding uses the input context and
    // that one uses the device context.
    qvInput::DeleteBinding(binding);
    qvInput::DeleteContext(input);
    qvHID::Final(hid);
    qvHID::DeleteContext(hid);
}
