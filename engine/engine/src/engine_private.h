#ifndef ENGINE_ENGINE_PRIVATE_H
#define ENGINE_ENGINE_PRIVATE_H

#include <stdint.h>

#include <engine/engine.h>
#include <qvlib/configfile.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

#include "subsystems.h"

namespace qvEngine
{
    static const uint32_t MAX_RUN_RESULT_ARGS = 32;
    // The reboot message carries at most six strings after "qvengine".
    static const uint32_t MAX_REBOOT_ARGS = 6;
    static const uint32_t INPUT_BUFFER_CAPACITY = 64;

    // The exit or reboot request of the current frame; cleared at the start of every frame.
    struct RunResult
    {
        // Entries of m_Argv that count, after a reboot request.
        int32_t m_Argc;
        // Heap copies of the reboot arguments; null past the last stored one. Freed when the
        // engine goes, or when a later reboot request in the same engine replaces them.
        char*   m_Argv[MAX_RUN_RESULT_ARGS];
        int32_t m_ExitCode;
        // RunAction.
        int32_t m_Action;
    };

    // Recording state; the recorder of this build never starts, so m_Recorder stays null.
    struct RecordData
    {
        qvRecord::HRecorder m_Recorder;
        // width * height * 4 bytes while recording.
        uint8_t*            m_Buffer;
        uint32_t            m_FrameCount;
        uint32_t            m_FramePeriod;
    };

    // The engine context: one per engine create (a reboot makes a new one). Handles are owned
    // here; every one is null until its start-up step made it, which is what lets the teardown
    // run on a partly built engine.
    struct Engine
    {
        Engine();

        void*                            m_EngineService;
        qvConfigFile::HConfig            m_Config;
        RunResult                        m_RunResult;
        // True while running; a frame clears it on quit, exit and reboot.
        bool                             m_Alive;
        qvGameObject::HRegister          m_Register;
        // The bootstrap collection, a resource.
        qvGameObject::HCollection        m_MainCollection;
        // This frame's input records; capacity INPUT_BUFFER_CAPACITY, never grown.
        qvArray<qvGameObject::InputAction> m_InputBuffer;
        // Contexts handed to the statically registered resource types, by extension hash.
        qvHashTable<uint64_t, void*>     m_ResourceTypeContexts;
        qvGraphics::HContext             m_GraphicsContext;
        qvRender::HRenderContext         m_RenderContext;
        qvGameSystem::PhysicsContext     m_PhysicsContext;
        qvGameSystem::ParticleFXContext  m_ParticleFXContext;
        // The single Lua context with script.shared_state, else null.
        qvScript::HContext               m_SharedScriptContext;
        // All three equal the shared context when there is one.
        qvScript::HContext               m_GOScriptContext;
        qvScript::HContext               m_RenderScriptContext;
        qvScript::HContext               m_GuiScriptContext;
        qvResource::HFactory             m_Factory;
        qvGui::HContext                  m_GuiContext;
        qvMessage::HSocket               m_SystemSocket;
        qvGameSystem::SpriteContext      m_SpriteContext;
        qvGameSystem::CollectionProxyContext m_CollectionProxyContext;
        qvGameSystem::FactoryContext     m_FactoryContext;
        qvGameSystem::CollectionFactoryContext m_CollectionFactoryContext;
        qvGameSystem::ModelContext       m_ModelContext;
        qvGameSystem::MeshContext        m_MeshContext;
        qvGameSystem::LabelContext       m_LabelContext;
        qvGameSystem::TilemapContext     m_TilemapContext;
        qvGameSystem::SoundContext       m_SoundContext;
        // Every distinct Lua context (1 or 3), handed to the Lua-module resource type.
        qvArray<qvScript::HContext>      m_ScriptContexts;
        qvRender::HFontMap               m_SystemFontMap;
        qvHID::HContext                  m_HidContext;
        qvInput::HContext                m_InputContext;
        qvInput::HBinding                m_GameInputBinding;
        qvRender::HDisplayProfiles       m_DisplayProfiles;
        qvGameSystem::RenderResource*   m_RenderScriptPrototype;

        uint32_t                         m_Frame;
        // Wait in software before the flip.
        bool                             m_UseSwVsync;
        // dt is the measured frame time rather than the fixed step.
        bool                             m_UseVariableDt;
        bool                             m_WasIconified;
        bool                             m_QuitOnEsc;
        bool                             m_RunWhileIconified;
        // Whether sound came up; the teardown finalises it only then.
        bool                             m_SoundInitialized;
        // Whether the device layer's window side was initialised (qvHID::Init), and whether it was
        // given the empty window layer because the graphics device opened no window of its own.
        bool                             m_HidInitialized;
        bool                             m_NullWindowLayer;
        // Whether the process-wide buffer context and the extensions' application level were
        // brought up by this engine.
        bool                             m_BufferContext;
        bool                             m_ExtensionsInitialized;
        // Frames in a row, counted from flip to flip, that took under half their step while the
        // swap was to wait for the display; a few of them and the flip is taken not to wait.
        uint32_t                         m_ShortFrames = 0;
        // The flip returns without waiting for the display (the null adapter's never waits; Mesa
        // under Xvfb ignores the swap interval): frames are paced in software at the update
        // frequency from then on, so that game time keeps to the wall clock.
        bool                             m_FlipDoesNotWait = false;
        // When the last flip paced in software was due (µs); the next is due one step later. 0
        // until a frame was paced.
        uint64_t                         m_SwVsyncDeadline = 0;
        // Microseconds.
        uint64_t                         m_PreviousFrameTime;
        uint64_t                         m_FlipDuration;
        uint64_t                         m_FlipEndTime;
        // Hz, at least 1.
        uint32_t                         m_UpdateFrequency;
        // The refresh rate start-up settled on (with vsync on); set_vsync divides this, never
        // the frequency a previous set_vsync left.
        uint32_t                         m_RefreshRate;
        uint32_t                         m_Width;
        uint32_t                         m_Height;
        // Red in the low byte, then green, blue, alpha.
        uint32_t                         m_ClearColor;
        float                            m_InvPhysicalWidth;
        float                            m_InvPhysicalHeight;
        // 1 when display.vsync is on.
        uint32_t                         m_Vsync;
        RecordData                       m_RecordData;
    };

    // The C heap's settings for frames (app/heap_linux.cpp): what a frame frees is kept for the
    // next one rather than handed back to the system. Once per process, at application create.
    void KeepHeapAcrossFrames();
    // Start-up (startup/), run once on a constructed engine; false at the first failing
    // mandatory step, with the reason logged.
    bool Init(Engine* engine, int argc, char** argv);
    // The teardown (shutdown/): releases whatever start-up made, skipping what it did not, and
    // frees the engine.
    void Delete(Engine* engine);
    // One frame (frame/).
    void Step(Engine* engine);
    // Applies a swap interval under the frame-timing rules; also the set_vsync message.
    void SetSwapInterval(Engine* engine, int32_t swap_interval);
    // Frame timing from display.vsync and display.update_frequency (start-up step 19).
    void InitFrameTiming(Engine* engine);
    // After each flip, with the time from the flip before and the frame's step (µs): finds a flip
    // that does not wait for the display, and paces frames in software from then on.
    void CheckFlipWaits(Engine* engine, uint64_t frame_time, uint32_t target);
    // The "@system" socket's handler (system/).
    void DispatchSystemMessage(qvMessage::Message* message, void* engine);
    // The window callbacks (shutdown/window_events.cpp).
    void OnWindowResize(void* engine, uint32_t width, uint32_t height);
    bool OnWindowClose(void* engine);
    void OnWindowFocus(void* engine, uint32_t focused);
    void OnWindowIconify(void* engine, uint32_t iconified);
    // The game's Lua states, where the game systems' Lua modules live and whose memory the profiler
    // counts: the shared one, or else the game-object and the GUI state (not the render state).
    // Returns how many.
    uint32_t GetGameLuaStates(Engine* engine, lua_State* states[2]);
    // The Lua state native extensions' render callbacks are given.
    lua_State* GetExtensionLuaState(Engine* engine);
    // The clear-colour byte of a setting in [0, 1]; values outside are clamped first.
    uint8_t ColorByte(float value);
}

#endif
