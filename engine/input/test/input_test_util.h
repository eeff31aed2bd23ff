#ifndef QV_INPUT_TEST_UTIL_H
#define QV_INPUT_TEST_UTIL_H

// The input suites' bench: the device layer over the scripted window layer, an input context with
// the default repeat settings, and bindings and maps loaded from the text fixtures that protoc
// encoded at build time.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hid/hid.h>
#include <hidtest/fake_window_layer.h>
#include <input/input.h>
#include <qdf/qdf.h>

namespace qvInputTest
{
    // A loaded qdf message, freed with the holder.
    template <typename T>
    struct Loaded
    {
        Loaded() = default;
        ~Loaded()
        {
            if (m_Message != nullptr)
                qvQDF::FreeMessage(m_Message);
        }
        Loaded(const Loaded&) = delete;
        Loaded& operator=(const Loaded&) = delete;
        T* m_Message = nullptr;
    };

    // The encoded fixture of this name ("game.input_bindingc"); a test failure when it does not load.
    template <typename T>
    void LoadFixture(const std::string& name, Loaded<T>* out)
    {
        std::string path = std::string(INPUT_FIXTURE_DIR) + "/" + name;
        void* message = nullptr;
        qvQDF::Result result = qvQDF::LoadMessageFromFile(path.c_str(), T::m_QDFDescriptor, &message);
        ASSERT_EQ(result, qvQDF::RESULT_OK) << path;
        out->m_Message = (T*)message;
    }

    class InputTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        void RegisterMaps(const std::string& fixture);
        // A binding of the context set from the fixture; deleted by TearDown.
        qvInput::HBinding Bind(const std::string& fixture);
        void Rebind(qvInput::HBinding binding, const std::string& fixture);
        void DeleteBinding(qvInput::HBinding binding);

        // One frame at 60 fps: the device poll, then every binding.
        void Frame();

        // Plugs a pad shaped as the window layer reports XInput pads: 6 axes, 16 buttons, a hat.
        qvHIDTest::FakeJoystick& PlugPad(int index, const char* name = "XBox 360 Controller");

        qvHID::HContext m_Hid = nullptr;
        qvInput::HContext m_Input = nullptr;
        std::vector<qvInput::HBinding> m_Bindings;
    };

    // The active actions of a frame, as ForEachActive hands them out.
    struct ActiveAction
    {
        qvHashId        m_Id;
        qvInput::Action m_Action;
    };
    std::vector<ActiveAction> Active(qvInput::HBinding binding);
}

#endif
