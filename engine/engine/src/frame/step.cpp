// One frame of the running engine: the time step, the idle loop of an iconified window, every
// subsystem's update in a fixed order, input to the main collection, the game-object passes,
// drawing, the "@system" messages, software vsync and the flip.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <glfw/glfw.h>
#include <qvlib/lib.h>
#include <qvlib/profile.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/log.h>

#include "../engine_private.h"

namespace qvEngine
{
    static const int32_t KEY_ESC = GLFW_KEY_ESC;
    // While iconified and not running, each frame only polls and sleeps this long.
    static const uint32_t ICONIFIED_SLEEP_US = 100000;
    // An iconified window's first frame back may not jump further than this.
    static const float MAX_ICONIFIED_DT = 0.5f;
    static const float MAX_DT_STEPS = 25.0f;
    // The software wait sleeps no closer than this to a flip's deadline (µs): a sleep may wake late
    // by the timer's slack and the scheduler's latency. From there it yields, in calls of Sleep too
    // short to do more.
    static const uint64_t SW_VSYNC_WAKE_MARGIN = 500;
    static const uint32_t SW_VSYNC_YIELD_STEP = 100;

    static_assert(sizeof(qvHID::GamepadPacket) <= qvGameObject::INPUT_GAMEPAD_PACKET_SIZE,
                  "the input record holds the device layer's gamepad packet");
    static_assert(qvInput::MAX_TEXT_SIZE <= qvGameObject::MAX_INPUT_TEXT_SIZE, "the input record holds an action's text");

    // One record per active action, in project coordinates with y up.
    static void ConvertAction(qvHashId action_id, qvInput::Action* action, void* user_data)
    {
        Engine* engine = (Engine*)user_data;
        // Actions past the buffer's fixed room are dropped for this frame.
        if (engine->m_InputBuffer.Remaining() == 0)
            return;

        const float sx = (float)engine->m_Width * engine->m_InvPhysicalWidth;
        const float sy = (float)engine->m_Height * engine->m_InvPhysicalHeight;
        const float project_height = (float)engine->m_Height;
        const float window_height = (float)qvGraphics::GetWindowHeight(engine->m_GraphicsContext);

        qvGameObject::InputAction record;
        record.m_ActionId = action_id;
        record.m_Value = action->m_Value;
        record.m_X = ((float)action->m_X + 0.5f) * sx;
        record.m_Y = project_height - ((float)action->m_Y + 0.5f) * sy;
        record.m_DX = (float)action->m_DX * sx;
        record.m_DY = -(float)action->m_DY * sy;
        record.m_ScreenX = (float)action->m_X;
        record.m_ScreenY = window_height - (float)action->m_Y;
        record.m_ScreenDX = (float)action->m_DX;
        record.m_ScreenDY = -(float)action->m_DY;
        record.m_AccX = action->m_AccX;
        record.m_AccY = action->m_AccY;
        record.m_AccZ = action->m_AccZ;

        int32_t touch_count = action->m_TouchCount;
        if (touch_count < 0)
            touch_count = 0;
        if (touch_count > (int32_t)qvGameObject::MAX_INPUT_TOUCH_COUNT)
            touch_count = (int32_t)qvGameObject::MAX_INPUT_TOUCH_COUNT;
        record.m_TouchCount = touch_count;
        for (int32_t i = 0; i < touch_count; ++i)
        {
            const qvHID::Touch& in = action->m_Touch[i];
            qvGameObject::InputTouch& out = record.m_Touch[i];
            out.m_TapCount = in.m_TapCount;
            out.m_Phase = in.m_Phase;
            out.m_Id = in.m_Id;
            out.m_X = (int32_t)(((float)in.m_X + 0.5f) * sx);
            out.m_Y = (int32_t)(project_height - ((float)in.m_Y + 0.5f) * sy);
            out.m_DX = (int32_t)((float)in.m_DX * sx);
            out.m_DY = (int32_t)(-(float)in.m_DY * sy);
            out.m_ScreenX = in.m_X;
            out.m_ScreenY = (int32_t)window_height - in.m_Y;
            out.m_ScreenDX = in.m_DX;
            out.m_ScreenDY = -in.m_DY;
        }

        uint32_t text_count = action->m_TextCount;
        if (text_count > qvGameObject::MAX_INPUT_TEXT_SIZE)
            text_count = qvGameObject::MAX_INPUT_TEXT_SIZE;
        record.m_TextCount = text_count;
        if (text_count > 0)
            memcpy(record.m_Text, action->m_Text, text_count);
        record.m_HasText = action->m_HasText != 0;
        record.m_GamepadIndex = action->m_GamepadIndex;
        memcpy(record.m_GamepadPacket, &action->m_GamepadPacket, sizeof(action->m_GamepadPacket));

        uint32_t flags = action->m_Flags;
        record.m_IsGamepad = (flags & qvInput::ACTION_FLAG_GAMEPAD) != 0;
        record.m_GamepadDisconnected = (flags & qvInput::ACTION_FLAG_GAMEPAD_DISCONNECTED) != 0;
        record.m_GamepadConnected = (flags & qvInput::ACTION_FLAG_GAMEPAD_CONNECTED) != 0;
        record.m_HasGamepadPacket = (flags & qvInput::ACTION_FLAG_GAMEPAD_PACKET) != 0;
        record.m_Pressed = (flags & qvInput::ACTION_FLAG_PRESSED) != 0;
        record.m_Released = (flags & qvInput::ACTION_FLAG_RELEASED) != 0;
        record.m_Repeated = (flags & qvInput::ACTION_FLAG_REPEATED) != 0;
        record.m_PositionSet = (flags & qvInput::ACTION_FLAG_POSITION_SET) != 0;
        record.m_AccelerationSet = (flags & qvInput::ACTION_FLAG_ACCELERATION_SET) != 0;

        engine->m_InputBuffer.Push(record);
    }

    static int CompareInputRecords(const void* a, const void* b)
    {
        return (int)((const qvGameObject::InputAction*)a)->m_HasText - (int)((const qvGameObject::InputAction*)b)->m_HasText;
    }

    static void DispatchInput(Engine* engine, float dt)
    {
        if (!engine->m_GameInputBinding)
            return;
        qvInput::UpdateBinding(engine->m_GameInputBinding, dt);
        engine->m_InputBuffer.SetSize(0);
        qvInput::ForEachActive(engine->m_GameInputBinding, ConvertAction, engine);
        uint32_t count = engine->m_InputBuffer.Size();
        if (count == 0)
            return;
        qsort(&engine->m_InputBuffer[0], count, sizeof(qvGameObject::InputAction), CompareInputRecords);
        qvGameObject::DispatchInput(engine->m_MainCollection, &engine->m_InputBuffer[0], count);
    }

    static bool EscapePressed(Engine* engine)
    {
        qvHID::Keyboard* keyboard = qvHID::GetKeyboard(engine->m_HidContext, 0);
        qvHID::KeyboardPacket packet;
        return keyboard && qvHID::GetKeyboardPacket(keyboard, &packet) && qvHID::GetKey(&packet, KEY_ESC);
    }

    static void UpdateScriptContexts(Engine* engine)
    {
        if (engine->m_SharedScriptContext)
        {
            qvScript::Update(engine->m_SharedScriptContext);
            return;
        }
        if (engine->m_GOScriptContext)
            qvScript::Update(engine->m_GOScriptContext);
        if (engine->m_RenderScriptContext)
            qvScript::Update(engine->m_RenderScriptContext);
        if (engine->m_GuiScriptContext)
            qvScript::Update(engine->m_GuiScriptContext);
    }

    static void Draw(Engine* engine, float dt)
    {
        qvExtension::Params params;
        params.m_ConfigFile = engine->m_Config;
        params.m_L = GetExtensionLuaState(engine);
        qvExtension::PreRender(&params);

        qvRender::HRenderContext render = engine->m_RenderContext;
        qvGraphics::HContext graphics = engine->m_GraphicsContext;
        qvRender::RenderListBegin(render);
        qvGameObject::Render(engine->m_MainCollection);
        qvRender::HRenderScriptInstance render_script =
            engine->m_RenderScriptPrototype ? engine->m_RenderScriptPrototype->m_Instance : 0;
        if (render_script)
            qvRender::DispatchRSI(render_script);
        qvRender::RenderListEnd(render);

        qvGraphics::BeginFrame(graphics);
        if (render_script)
        {
            qvRender::UpdateRSI(render_script, dt);
            return;
        }
        uint32_t color = engine->m_ClearColor;
        qvGraphics::SetViewport(graphics, 0, 0, (int32_t)qvGraphics::GetWindowWidth(graphics),
                                (int32_t)qvGraphics::GetWindowHeight(graphics));
        qvGraphics::Clear(graphics,
                          qvGraphics::BUFFER_TYPE_COLOR_BIT | qvGraphics::BUFFER_TYPE_DEPTH_BIT |
                              qvGraphics::BUFFER_TYPE_STENCIL_BIT,
                          (uint8_t)color, (uint8_t)(color >> 8), (uint8_t)(color >> 16), (uint8_t)(color >> 24), 1.0f, 0);
        qvRender::DrawRenderList(render, 0, 0);
    }

    static void AddLuaCounters(Engine* engine)
    {
        int memory = 0;
        lua_State* states[2];
        uint32_t count = GetGameLuaStates(engine, states);
        for (uint32_t i = 0; i < count; ++i)
            memory += qvScript::GetLuaGCCount(states[i]);
        QV_PROFILE_COUNTER("Lua.Refs", qvScript::GetLuaRefCount());
        QV_PROFILE_COUNTER("Lua.Mem (Kb)", memory);
    }

    // Software vsync. Each flip is due one step after the one before was due, so frames keep to
    // the wall clock however long a frame's work or a sleep's wake-up takes: counting only the time
    // spent asleep, as a wait towards a target measured from the last flip would, leaves out the
    // time between the sleeps and runs every frame late. The wait sleeps in the whole milliseconds
    // Sleep takes, as long as that leaves a margin before the deadline, and yields through the
    // last millisecond or so: a paced game that has little to do leaves the core alone and still
    // flips on time. It stops at the deadline itself, not short of it: a flip that does not wait
    // for the display absorbs nothing, and stopping early would run the game fast.
    // A frame more than a step late (a stall, a busy machine) starts the count again from now
    // rather than hurrying a burst of frames to catch up; so does a wall clock that was set back.
    static void WaitForSoftwareVsync(Engine* engine, uint32_t target)
    {
        uint64_t now = qvTime::GetTime();
        uint64_t previous = engine->m_SwVsyncDeadline;
        uint64_t due = previous + target;
        if (previous == 0 || now < previous || now > due + target)
        {
            engine->m_SwVsyncDeadline = now;
            return;
        }
        engine->m_SwVsyncDeadline = due;
        if (engine->m_UseVariableDt || now >= due)
            return;
        QV_PROFILE_SCOPE("Engine", "SoftwareVsync");
        while (now < due)
        {
            uint64_t remaining = due - now;
            qvTime::Sleep(remaining > SW_VSYNC_WAKE_MARGIN ? (uint32_t)(remaining - SW_VSYNC_WAKE_MARGIN)
                                                           : SW_VSYNC_YIELD_STEP);
            now = qvTime::GetTime();
        }
    }

    static void RecordFrame(Engine* engine)
    {
        RecordData& record = engine->m_RecordData;
        if (!record.m_Recorder)
            return;
        if (record.m_FramePeriod != 0 && record.m_FrameCount % record.m_FramePeriod == 0)
        {
            qvGraphics::HContext graphics = engine->m_GraphicsContext;
            uint32_t size = qvGraphics::GetWidth(graphics) * qvGraphics::GetHeight(graphics) * 4;
            qvGraphics::ReadPixels(graphics, record.m_Buffer, size);
            qvRecord::Result result = qvRecord::RecordFrame(record.m_Recorder, record.m_Buffer, size, 0);
            if (result != qvRecord::RESULT_OK)
                qvLogError("Error while recoding frame (%d)", (int)result);
        }
        ++record.m_FrameCount;
    }

    // The frame from the end of the "@system" dispatch on: counters, extension callbacks, the
    // software wait and the flip.
    static void FinishFrame(Engine* engine, bool iconified, uint64_t flip_end_time, uint32_t target)
    {
        AddLuaCounters(engine);
        if (qvLib::IsDebugMode())
        {
            fflush(stdout);
            fflush(stderr);
        }
        if (!iconified)
        {
            qvExtension::Params params;
            params.m_ConfigFile = engine->m_Config;
            params.m_L = GetExtensionLuaState(engine);
            qvExtension::PostRender(&params);
        }
        if (engine->m_UseSwVsync)
            WaitForSoftwareVsync(engine, target);

        uint64_t t0 = qvTime::GetTime();
        qvGraphics::Flip(engine->m_GraphicsContext);
        uint64_t t1 = qvTime::GetTime();
        engine->m_FlipEndTime = t1;
        engine->m_FlipDuration = t1 - t0;
        CheckFlipWaits(engine, t1 - flip_end_time, target);

        RecordFrame(engine);
    }

    // The simulation part of the frame; false when the frame ends early (iconified by the poll,
    // or a quit).
    static bool Simulate(Engine* engine, float dt, bool* iconified)
    {
        QV_PROFILE_SCOPE("Engine", "Sim");
        qvGraphics::HContext graphics = engine->m_GraphicsContext;

        qvLiveUpdate::Update();
        qvResource::UpdateFactory(engine->m_Factory);
        qvHID::Update(engine->m_HidContext);

        *iconified = qvGraphics::GetWindowState(graphics, GLFW_ICONIFIED) != 0;
        if (!engine->m_RunWhileIconified && *iconified)
            return false;

        UpdateScriptContexts(engine);
        qvSound::Update();

        if ((engine->m_QuitOnEsc && EscapePressed(engine)) || qvGraphics::GetWindowState(graphics, GLFW_OPENED) == 0)
        {
            engine->m_Alive = false;
            return false;
        }

        DispatchInput(engine, dt);

        qvGameObject::UpdateContext update_context;
        update_context.m_DT = dt;
        qvGameObject::Update(engine->m_MainCollection, &update_context);

        if (!*iconified)
            Draw(engine, dt);

        qvGameObject::PostUpdate(engine->m_MainCollection);
        qvGameObject::PostUpdate(engine->m_Register);
        qvRender::ClearRenderObjects(engine->m_RenderContext);

        qvMessage::Dispatch(engine->m_SystemSocket, DispatchSystemMessage, engine);
        return true;
    }

    // A script context whose Lua state has no room left even after a full collection runs no
    // script any more (its protected calls are refused): the run ends with this frame, with an
    // exit code that says it failed, rather than go on without scripts.
    static void EndIfScriptsOutOfMemory(Engine* engine)
    {
        qvScript::HContext contexts[] = {engine->m_SharedScriptContext, engine->m_GOScriptContext,
                                         engine->m_RenderScriptContext, engine->m_GuiScriptContext};
        for (qvScript::HContext context : contexts)
        {
            if (!qvScript::IsOutOfMemory(context))
                continue;
            qvLogFatal("Out of Lua memory: the scripts hold all there is, even after a full collection.");
            engine->m_Alive = false;
            engine->m_RunResult.m_ExitCode = 1;
            engine->m_RunResult.m_Action = RESULT_EXIT;
            return;
        }
    }

    void Step(Engine* engine)
    {
        engine->m_Alive = true;
        engine->m_RunResult.m_ExitCode = 0;
        engine->m_RunResult.m_Action = RESULT_CONTINUE;

        const uint32_t target = 1000000 / engine->m_UpdateFrequency;
        const float fixed_dt = 1.0f / (float)engine->m_UpdateFrequency;
        uint64_t now = qvTime::GetTime();
        float dt = fixed_dt;
        if (engine->m_UseVariableDt && now > engine->m_PreviousFrameTime)
        {
            float measured = (float)(now - engine->m_PreviousFrameTime) * 0.000001f;
            float cap = MAX_DT_STEPS * fixed_dt;
            dt = measured < cap ? measured : cap;
        }
        if (engine->m_WasIconified && !engine->m_RunWhileIconified && dt > MAX_ICONIFIED_DT)
            dt = fixed_dt;
        engine->m_PreviousFrameTime = now;
        // The software wait counts from the flip that ended the previous frame.
        const uint64_t flip_end_time = engine->m_FlipEndTime;

        if (qvGraphics::GetWindowState(engine->m_GraphicsContext, GLFW_ICONIFIED) != 0)
        {
            if (!engine->m_WasIconified)
            {
                engine->m_WasIconified = true;
                if (!engine->m_RunWhileIconified)
                    qvSound::SetThreadPaused(true);
            }
            if (!engine->m_RunWhileIconified)
            {
                qvHID::Update(engine->m_HidContext);
                qvTime::Sleep(ICONIFIED_SLEEP_US);
                uint64_t fixed_us = (uint64_t)(fixed_dt * 1000000.0f);
                uint64_t time = qvTime::GetTime();
                engine->m_PreviousFrameTime = time > fixed_us ? time - fixed_us : 0;
                return;
            }
        }
        else if (engine->m_WasIconified)
        {
            engine->m_WasIconified = false;
            qvSound::SetThreadPaused(false);
        }

        qvProfile::HProfile profile = qvProfile::Begin();
        bool completed;
        bool iconified = false;
        {
            QV_PROFILE_SCOPE("Engine", "Frame");
            completed = Simulate(engine, dt, &iconified);
            EndIfScriptsOutOfMemory(engine);
            if (completed)
                FinishFrame(engine, iconified, flip_end_time, target);
        }
        qvProfile::Release(profile);
        if (completed)
            ++engine->m_Frame;
    }
}
