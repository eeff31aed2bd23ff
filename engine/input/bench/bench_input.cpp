// UpdateBinding on a binding of 200 triggers (120 keys, 10 mouse inputs, 70 gamepad inputs on
// four pads) over the scripted window layer: nanoseconds per frame and per trigger, and the heap
// calls of 1,000 frames of the device poll plus UpdateBinding, which must be none. No peer does
// this work, so the figures stand alone.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <hid/hid.h>
#include <hidtest/fake_window_layer.h>
#include <input/input.h>
#include <qvtest/heap_count.h>

namespace
{
    // With the mouse and gamepad counts below, 120 + 10 + 70 gives the 200 triggers of the
    // binding.
    const int KEY_TRIGGERS = 120;
    const int MOUSE_TRIGGERS = 10;
    const int GAMEPAD_TRIGGERS = 70;
    const int PADS = 4;

    // Holds what a frame needs: the device context on the fake layer, the input context and the
    // full binding. It is built once in main, so set-up costs stay out of the figures.
    struct Bench
    {
        Bench()
        {
            // Must come before Init, which would otherwise start the device layer on the real
            // window layer.
            qvHIDTest::Install();
            qvHID::NewContextParams hid_params;
            hid_params.m_GamepadConnectivityCallback = qvInput::GamepadConnectivityCallback;
            m_Hid = qvHID::NewContext(hid_params);
            qvHID::Init(m_Hid);
            qvInput::NewContextParams params;
            params.m_HidContext = m_Hid;
            m_Input = qvInput::NewContext(params);

            // One map for the pads: every logical input on an axis, button or hat.
            std::vector<qvInputQDF::GamepadMapEntry> entries;
            for (int input = 0; input < qvInputQDF::GAMEPAD_CONNECTED; ++input)
            {
                qvInputQDF::GamepadMapEntry entry;
                memset(&entry, 0, sizeof(entry));
                entry.m_Input = (qvInputQDF::Gamepad)input;
                // The type runs 0, 1, 2 in turn. Type 2 has index 0; the others take the input
                // modulo 6, so input 10 becomes type 1 with index 4. The indices stay within the 6
                // axes, 16 buttons and 1 hat given to each pad below.
                entry.m_Type = (qvInputQDF::GamepadType)(input % 3);
                entry.m_Index = (uint32_t)(input % (input % 3 == 2 ? 1 : 6));
                entry.m_HatMask = 1;
                entries.push_back(entry);
            }
            qvInputQDF::GamepadMap map;
            memset(&map, 0, sizeof(map));
            // The same string as the name the pads report below, so this map is the one that fits
            // them.
            map.m_Device = "XBox 360 Controller";
            map.m_Platform = "windows";
            map.m_DeadZone = 0.2f;
            map.m_Map.m_Data = entries.data();
            map.m_Map.m_Count = (uint32_t)entries.size();
            qvInputQDF::GamepadMaps maps;
            maps.m_Driver.m_Data = &map;
            maps.m_Driver.m_Count = 1;
            qvInput::RegisterGamepads(m_Input, &maps);

            // The names are all made before the first c_str() is taken. Growing the vector later
            // could move the strings and leave the pointers in the triggers dangling.
            for (int i = 0; i < KEY_TRIGGERS + MOUSE_TRIGGERS + GAMEPAD_TRIGGERS; ++i)
                m_Names.push_back("action_" + std::to_string(i));
            std::vector<qvInputQDF::KeyTrigger> keys;
            std::vector<qvInputQDF::MouseTrigger> mice;
            std::vector<qvInputQDF::GamepadTrigger> pads;
            int n = 0;
            // The modulo keeps the value in range should there be more triggers than keys. n runs
            // on through the three loops, so each trigger has its own action: keys 0 to 119, mouse
            // 120 to 129, pads 130 to 199.
            for (int i = 0; i < KEY_TRIGGERS; ++i)
                keys.push_back({(qvInputQDF::Key)(i % qvInputQDF::MAX_KEY_COUNT), m_Names[n++].c_str()});
            for (int i = 0; i < MOUSE_TRIGGERS; ++i)
                mice.push_back({(qvInputQDF::Mouse)(i % qvInputQDF::MAX_MOUSE_COUNT), m_Names[n++].c_str()});
            for (int i = 0; i < GAMEPAD_TRIGGERS; ++i)
                pads.push_back({(qvInputQDF::Gamepad)(i % qvInputQDF::MAX_GAMEPAD_COUNT), m_Names[n++].c_str()});
            qvInputQDF::InputBinding message;
            memset(&message, 0, sizeof(message));
            message.m_KeyTrigger.m_Data = keys.data();
            message.m_KeyTrigger.m_Count = (uint32_t)keys.size();
            message.m_MouseTrigger.m_Data = mice.data();
            message.m_MouseTrigger.m_Count = (uint32_t)mice.size();
            message.m_GamepadTrigger.m_Data = pads.data();
            message.m_GamepadTrigger.m_Count = (uint32_t)pads.size();

            for (int pad = 0; pad < PADS; ++pad)
            {
                qvHIDTest::FakeJoystick& joystick = qvHIDTest::Fake().m_Joysticks[pad];
                joystick.m_Present = true;
                joystick.m_Name = "XBox 360 Controller";
                joystick.m_AxisCount = 6;
                joystick.m_ButtonCount = 16;
                joystick.m_HatCount = 1;
            }
            // The pads are plugged in by now, so this poll announces them through the connectivity
            // callback, after the map was registered.
            qvHID::Update(m_Hid);
            m_Binding = qvInput::NewBinding(m_Input);
            qvInput::SetBinding(m_Binding, &message);
            // Settle the connection events.
            for (int i = 0; i < 3; ++i)
                Frame(i);
        }

        ~Bench()
        {
            // Taken down in the reverse order of creation: the binding belongs to the input
            // context, which uses the device context, which uses the fake layer.
            qvInput::DeleteBinding(m_Binding);
            qvInput::DeleteContext(m_Input);
            qvHID::Final(m_Hid);
            qvHID::DeleteContext(m_Hid);
            qvHIDTest::Uninstall();
        }

        // Keys, buttons, the pointer and the sticks change from frame to frame.
        void Frame(int frame)
        {
            qvHIDTest::FakeWindowLayer& fake = qvHIDTest::Fake();
            fake.m_Keys[32 + frame % 90] = (unsigned char)(frame & 1);
            fake.m_MouseX = frame % 640;
            fake.m_MouseButtons[frame % 3] = (unsigned char)((frame >> 1) & 1);
            for (int pad = 0; pad < PADS; ++pad)
            {
                qvHIDTest::FakeJoystick& joystick = fake.m_Joysticks[pad];
                // Sweeps from -1.0 to 1.0 in steps of 0.1, each pad one step ahead of the one
                // before: at frame 0, pad 0 is at -1.0 and pad 3 at -0.7.
                joystick.m_Axes[frame % 6] = (float)((frame + pad) % 21 - 10) / 10.0f;
                joystick.m_Buttons[frame % 16] = (unsigned char)(frame & 1);
            }
            // The poll goes first, so that the binding works on this frame's input and not on the
            // last one's.
            qvHID::Update(m_Hid);
            qvInput::UpdateBinding(m_Binding, 1.0f / 60.0f);
        }

        qvHID::HContext m_Hid;
        qvInput::HContext m_Input;
        qvInput::HBinding m_Binding;
        std::vector<std::string> m_Names;
    };

    // The benchmark functions receive only the state, so they reach the set-up through this
    // pointer. main sets it before running them.
    Bench* g_Bench;

    void BM_UpdateBinding(benchmark::State& state)
    {
        int frame = 0;
        for (auto _ : state)
        {
            // Only the binding is timed; the device poll runs as a real frame does, untimed.
            state.PauseTiming();
            qvHIDTest::FakeWindowLayer& fake = qvHIDTest::Fake();
            fake.m_Keys[32 + frame % 90] = (unsigned char)(frame & 1);
            fake.m_Joysticks[frame % PADS].m_Axes[frame % 6] = (float)(frame % 21 - 10) / 10.0f;
            qvHID::Update(g_Bench->m_Hid);
            state.ResumeTiming();
            qvInput::UpdateBinding(g_Bench->m_Binding, 1.0f / 60.0f);
            ++frame;
        }
        // Gamepad triggers are evaluated once per pad.
        double evaluated = KEY_TRIGGERS + MOUSE_TRIGGERS + GAMEPAD_TRIGGERS * PADS;
        // A rate divides the count by the time, and the inversion turns that into time per item. A
        // frame of 20,000 ns over 200 triggers comes to 100 ns per trigger; over the 410
        // evaluations (120 + 10 + 70 * 4) it is about 49 ns.
        state.counters["ns_per_trigger"] = benchmark::Counter(
            (double)state.iterations() * (KEY_TRIGGERS + MOUSE_TRIGGERS + GAMEPAD_TRIGGERS),
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["ns_per_evaluation"] = benchmark::Counter(
            (double)state.iterations() * evaluated, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    // Times the whole frame: moving the fake devices, the device poll and the binding update.
    void BM_PollAndUpdate(benchmark::State& state)
    {
        int frame = 0;
        for (auto _ : state)
            g_Bench->Frame(frame++);
    }
}

BENCHMARK(BM_UpdateBinding)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PollAndUpdate)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the run before the set-up is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Bench bench;
    // The object lives on main's stack until the return, so the pointer holds for the whole
    // benchmark run.
    g_Bench = &bench;

    // Read after the set-up, so its allocations do not count.
    uint64_t before = qvTest::ProcessHeapCalls();
    for (int frame = 0; frame < 1000; ++frame)
        bench.Frame(frame);
    // Taken before the benchmarks start, because the library's own allocations would otherwise be
    // included.
    uint64_t heap_calls = qvTest::ProcessHeapCalls() - before;

    benchmark::RunSpecifiedBenchmarks();
    printf("\nheap calls over 1,000 frames of qvHID::Update + qvInput::UpdateBinding: %llu (must be 0)\n",
           (unsigned long long)heap_calls);
    // A single heap call in the 1,000 frames makes the program exit with 1, so a script can catch
    // it without reading the output.
    return heap_calls == 0 ? 0 : 1;
}
