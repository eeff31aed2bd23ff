// libFuzzer over the two input resources a game ships: a "gamepadsc" message (the gamepad maps) and
// an "input_bindingc" message, loaded as the resource types load them and handed to the input
// context. The device layer runs over the scripted window layer with two pads plugged in (one named
// by the first map, one no map names) and every key, button, axis and hat moving, so that whatever
// the maps and triggers name is read on every frame; then the binding is set again, as a reload
// does, and everything is deleted.
//
// Input: u32 size (little-endian) of the gamepad maps, the maps, then the binding (the rest).

#include <stdint.h>
#include <string.h>

#include <hid/hid.h>
#include <hidtest/fake_window_layer.h>
#include <input/input.h>
#include <qdf/qdf.h>
#include <qvlib/lib.h>

namespace
{
    qvHID::HContext g_Hid;

    void* Load(const uint8_t* data, uint32_t size, const qvQDF::Descriptor* descriptor)
    {
        static const uint8_t none = 0;
        void* message = 0;
        if (qvQDF::LoadMessage(size ? data : &none, size, descriptor, &message) != qvQDF::RESULT_OK)
            return 0;
        return message;
    }

    void PlugPad(int index, const char* name)
    {
        qvHIDTest::FakeJoystick& pad = qvHIDTest::Fake().m_Joysticks[index];
        pad = qvHIDTest::FakeJoystick();
        pad.m_Present = true;
        pad.m_Name = name;
        pad.m_AxisCount = 6;
        pad.m_ButtonCount = 16;
        pad.m_HatCount = 1;
    }

    // Frame f: keys and buttons held on odd frames, axes swept from -1 to 1, the hat turning.
    void MoveDevices(int frame)
    {
        qvHIDTest::FakeWindowLayer& fake = qvHIDTest::Fake();
        unsigned char held = (unsigned char)(frame & 1);
        memset(fake.m_Keys, held, sizeof(fake.m_Keys));
        memset(fake.m_MouseButtons, held, sizeof(fake.m_MouseButtons));
        fake.m_Wheel = frame;
        fake.m_MouseX = frame * 3;
        fake.m_MouseY = -frame;
        fake.m_TypedCharacters.push_back('a' + frame);
        for (qvHIDTest::FakeJoystick& pad : fake.m_Joysticks)
        {
            for (float& axis : pad.m_Axes)
                axis = -1.0f + 0.5f * (float)frame;
            memset(pad.m_Buttons, held, sizeof(pad.m_Buttons));
            memset(pad.m_Hats, 1 << (frame & 3), sizeof(pad.m_Hats));
        }
    }

    void Frames(qvInput::HBinding binding, int count)
    {
        for (int frame = 0; frame < count; ++frame)
        {
            MoveDevices(frame);
            qvHID::Update(g_Hid);
            qvInput::UpdateBinding(binding, 1.0f / 60.0f);
            qvInput::ForEachActive(binding, [](qvHashId, qvInput::Action*, void*) {}, 0);
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    qvHIDTest::Install();
    qvHID::NewContextParams params;
    params.m_GamepadConnectivityCallback = qvInput::GamepadConnectivityCallback;
    g_Hid = qvHID::NewContext(params);
    qvHID::Init(g_Hid);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 0xffffff)
        return 0;
    uint32_t maps_size;
    memcpy(&maps_size, data, 4);
    data += 4;
    size -= 4;
    if (maps_size > size)
        return 0;

    qvInputQDF::GamepadMaps* maps =
        (qvInputQDF::GamepadMaps*)Load(data, maps_size, qvInputQDF::GamepadMaps::m_QDFDescriptor);
    qvInputQDF::InputBinding* message = (qvInputQDF::InputBinding*)Load(
        data + maps_size, (uint32_t)(size - maps_size), qvInputQDF::InputBinding::m_QDFDescriptor);

    qvInput::NewContextParams params;
    params.m_HidContext = g_Hid;
    qvInput::HContext context = qvInput::NewContext(params);
    const char* mapped = "XBox 360 Controller";
    if (maps != 0)
    {
        qvInput::RegisterGamepads(context, maps);
        if (maps->m_Driver.m_Count > 0 && maps->m_Driver.m_Data[0].m_Device != 0)
            mapped = maps->m_Driver.m_Data[0].m_Device;
    }
    if (message != 0)
    {
        qvInput::HBinding binding = qvInput::NewBinding(context);
        qvInput::SetBinding(binding, message);
        PlugPad(0, mapped);
        PlugPad(1, "A pad no map names");
        Frames(binding, 4);
        qvInput::SetBinding(binding, message);
        Frames(binding, 2);
        qvInput::DeleteBinding(binding);
    }
    qvInput::DeleteContext(context);

    // Pads out, and one frame for the device layer to see them go.
    for (qvHIDTest::FakeJoystick& pad : qvHIDTest::Fake().m_Joysticks)
        pad = qvHIDTest::FakeJoystick();
    qvHIDTest::Fake().m_TypedCharacters.clear();
    qvHID::Update(g_Hid);

    if (message != 0)
        qvQDF::FreeMessage(message);
    if (maps != 0)
        qvQDF::FreeMessage(maps);
    return 0;
}
