// The "@system" socket: requests to end or restart the program, change the frame rate or vsync,
// hide the window, record frames or toggle debug displays. Dispatched once per frame, after the
// post-update pass; exit and reboot only record the request, which the run loop acts on after
// the frame.

#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/lib.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "engine/proto/engine_system_qdf.h"
#include "script/proto/system_qdf.h"

#include "../engine_private.h"

namespace qvEngine
{
    static const char SYSTEM_SOCKET_NAME[] = "@system";
    // Becomes argument 0 of the reboot command line; the request itself supplies just the
    // arguments that follow it.
    static const char REBOOT_PROGRAM_NAME[] = "qvengine";

    // The sender's socket may have no name to look up. An empty string is returned then, so the %s
    // in the error logs never receives a null pointer.
    static const char* SenderSocketName(const qvMessage::Message* message)
    {
        const char* name = qvMessage::GetSocketName(message->m_Sender.m_Socket);
        return name ? name : "";
    }

    // A string field of a posted record still holds its offset from the record's start. It must
    // name a terminated string inside the payload; an offset below the record size stands for no
    // string.
    static bool StringInPayload(const char* field, const qvMessage::Message* message, uint32_t record_size)
    {
        // The pointer's bits are read as a number here, not followed. Until ResolvePointers has
        // run, the field does not hold an address.
        uintptr_t offset = (uintptr_t)field;
        // With a 48-byte record, offsets 0 to 47 would land inside the record itself, so they pass
        // as no string.
        if (offset < record_size)
            return true;
        // This must come before the search: an offset beyond the payload would make the unsigned
        // subtraction below wrap to a huge length.
        if (offset >= message->m_DataSize)
            return false;
        // The search is confined to the bytes left in the payload. With 64 bytes of data and
        // offset 60, a zero must appear among the last four bytes, or a later strdup would read
        // past the end.
        return memchr(message->m_Data + offset, 0, message->m_DataSize - offset) != 0;
    }

    // Each slot must be null or hold a heap string. All slots are visited, not just the first
    // m_Argc, because StoreRebootArguments can leave a copy in a slot it does not count.
    static void FreeRebootArguments(RunResult* result)
    {
        for (uint32_t i = 0; i < MAX_RUN_RESULT_ARGS; ++i)
        {
            free(result->m_Argv[i]);
            result->m_Argv[i] = 0;
        }
        result->m_Argc = 0;
    }

    // Builds the argument list for the restart from heap copies, since the strings in the request
    // live in the message payload. The list ends at the first null or empty argument. With "a",
    // "b" and then null, m_Argv holds the program name, "a" and "b", and m_Argc is 3. The fields
    // must already be resolved to real pointers.
    static void StoreRebootArguments(RunResult* result, const qvSystemQDF::Reboot* reboot)
    {
        // A second reboot request in the same frame replaces the first one's copies.
        FreeRebootArguments(result);
        const char* args[MAX_REBOOT_ARGS] = {reboot->m_Arg1, reboot->m_Arg2, reboot->m_Arg3,
                                             reboot->m_Arg4, reboot->m_Arg5, reboot->m_Arg6};
        // Copied even though it is a constant, so that FreeRebootArguments can free slot 0 like
        // the others.
        result->m_Argv[0] = strdup(REBOOT_PROGRAM_NAME);
        int32_t argc = 1;
        for (uint32_t i = 0; i < MAX_REBOOT_ARGS; ++i)
        {
            if (args[i] == 0)
                break;
            // Slot 0 is the program name, so request argument i goes to slot i + 1. An empty
            // argument is copied before the loop stops but is left out of the count.
            result->m_Argv[i + 1] = strdup(args[i]);
            if (args[i][0] == 0)
                break;
            ++argc;
        }
        result->m_Argc = argc;
    }

    // Opens a recorder with the current size of the graphics context. Zero or negative settings
    // fall back to a frame period of 1 and 30 frames per second. If the recorder cannot be
    // created, the error is logged and m_Recorder and m_Buffer keep their values.
    static void StartRecord(Engine* engine, const qvSystemQDF::StartRecord* start)
    {
        RecordData& record = engine->m_RecordData;
        record.m_FramePeriod = start->m_FramePeriod > 0 ? (uint32_t)start->m_FramePeriod : 1;
        qvRecord::RecorderParams params;
        params.m_Width = qvGraphics::GetWidth(engine->m_GraphicsContext);
        params.m_Height = qvGraphics::GetHeight(engine->m_GraphicsContext);
        params.m_Filename = start->m_FileName;
        params.m_Fps = start->m_Fps > 0 ? (uint32_t)start->m_Fps : 30;
        qvRecord::HRecorder recorder = 0;
        qvRecord::Result result = qvRecord::New(params, &recorder);
        if (result != qvRecord::RESULT_OK)
        {
            qvLogError("Unable to start recording (%d)", (int)result);
            return;
        }
        record.m_Recorder = recorder;
        // Four bytes for each pixel, so 640 by 480 takes 1,228,800 bytes. The cast comes first so
        // that the whole product is computed as size_t and not in 32 bits.
        record.m_Buffer = (uint8_t*)malloc((size_t)params.m_Width * params.m_Height * 4);
        record.m_FrameCount = 0;
    }

    // Ends the recording and releases the frame buffer allocated by StartRecord. Both pointers are
    // cleared afterwards, so a second stop request takes the error branch instead of freeing them
    // again.
    static void StopRecord(Engine* engine)
    {
        RecordData& record = engine->m_RecordData;
        if (!record.m_Recorder)
        {
            qvLogError("No recording in progress");
            return;
        }
        qvRecord::Delete(record.m_Recorder);
        free(record.m_Buffer);
        record.m_Recorder = 0;
        record.m_Buffer = 0;
    }

    // The loader logs its own failures; the engine goes on either way.
    static void RunScript(Engine* engine, const qvLuaQDF::LuaModule* module)
    {
        // With a shared context the module is loaded once. Otherwise the game object, GUI and
        // render contexts are separate, and each needs its own load for its scripts to see the
        // module.
        if (engine->m_SharedScriptContext)
        {
            qvGameObject::LoadModule(engine->m_Factory, engine->m_SharedScriptContext, module);
            return;
        }
        qvScript::HContext contexts[] = {engine->m_GOScriptContext, engine->m_GuiScriptContext,
                                         engine->m_RenderScriptContext};
        for (qvScript::HContext context : contexts)
            qvGameObject::LoadModule(engine->m_Factory, context, module);
    }

    // Handles one message from the socket; user_data must be the Engine. The descriptor address
    // identifies the record type. The order matters: the size and string checks read fields as
    // offsets, ResolvePointers then turns them into pointers, and the handlers below rely on those
    // pointers.
    void DispatchSystemMessage(qvMessage::Message* message, void* user_data)
    {
        Engine* engine = (Engine*)user_data;
        const qvQDF::Descriptor* descriptor = (const qvQDF::Descriptor*)message->m_Descriptor;
        // Without a descriptor there is no record type to check or dispatch on, so the message is
        // logged and dropped.
        if (descriptor == 0)
        {
            qvLogError("Only system messages can be sent to the '%s' socket. Message sent from: %s:%s#%s",
                       SYSTEM_SOCKET_NAME, SenderSocketName(message), qvHashReverseSafe64(message->m_Sender.m_Path),
                       qvHashReverseSafe64(message->m_Sender.m_Fragment));
            return;
        }
        // Records are read in place: a payload shorter than its record, or a string that points
        // outside it, is refused before anything reads it.
        bool valid = message->m_DataSize >= descriptor->m_Size;
        // Testing valid first keeps the record's fields from being read when the payload is too
        // short to contain them.
        if (valid && descriptor == qvSystemQDF::Reboot::m_QDFDescriptor)
        {
            const qvSystemQDF::Reboot* reboot = (const qvSystemQDF::Reboot*)message->m_Data;
            const char* args[MAX_REBOOT_ARGS] = {reboot->m_Arg1, reboot->m_Arg2, reboot->m_Arg3,
                                                 reboot->m_Arg4, reboot->m_Arg5, reboot->m_Arg6};
            for (uint32_t i = 0; i < MAX_REBOOT_ARGS && valid; ++i)
                valid = StringInPayload(args[i], message, descriptor->m_Size);
        }
        else if (valid && descriptor == qvSystemQDF::StartRecord::m_QDFDescriptor)
        {
            const qvSystemQDF::StartRecord* start = (const qvSystemQDF::StartRecord*)message->m_Data;
            valid = StringInPayload(start->m_FileName, message, descriptor->m_Size);
        }
        if (!valid)
        {
            qvLogError("Malformed system message '%s' sent to socket '%s' from %s:%s#%s.", descriptor->m_Name,
                       SYSTEM_SOCKET_NAME, SenderSocketName(message), qvHashReverseSafe64(message->m_Sender.m_Path),
                       qvHashReverseSafe64(message->m_Sender.m_Fragment));
            return;
        }
        // Rewrites the payload in place. StringInPayload works on offsets, so it cannot be used on
        // this message after this step.
        qvQDF::ResolvePointers(descriptor, message->m_Data);

        RunResult& run_result = engine->m_RunResult;
        if (descriptor == qvSystemQDF::Exit::m_QDFDescriptor)
        {
            const qvSystemQDF::Exit* exit = (const qvSystemQDF::Exit*)message->m_Data;
            // Clearing m_Alive marks the engine as ending, and m_Action tells why. If exit and
            // reboot requests arrive in the same dispatch, the later one decides the action.
            engine->m_Alive = false;
            run_result.m_ExitCode = exit->m_Code;
            run_result.m_Action = RESULT_EXIT;
        }
        else if (descriptor == qvSystemQDF::Reboot::m_QDFDescriptor)
        {
            // The arguments are copied now because the result is read after the frame, when the
            // message payload can no longer be relied on.
            StoreRebootArguments(&run_result, (const qvSystemQDF::Reboot*)message->m_Data);
            engine->m_Alive = false;
            run_result.m_Action = RESULT_REBOOT;
        }
        else if (descriptor == qvSystemQDF::ToggleProfile::m_QDFDescriptor)
        {
            // There is no on-screen profile display to toggle.
        }
        else if (descriptor == qvSystemQDF::TogglePhysicsDebug::m_QDFDescriptor)
        {
            // Outside debug mode the request is ignored without a log entry.
            if (qvLib::IsDebugMode())
                engine->m_PhysicsContext.m_Debug = !engine->m_PhysicsContext.m_Debug;
        }
        else if (descriptor == qvSystemQDF::StartRecord::m_QDFDescriptor)
            StartRecord(engine, (const qvSystemQDF::StartRecord*)message->m_Data);
        else if (descriptor == qvSystemQDF::StopRecord::m_QDFDescriptor)
            StopRecord(engine);
        else if (descriptor == qvSystemQDF::SetUpdateFrequency::m_QDFDescriptor)
        {
            // Read as signed so that a negative request is still recognisable: 60 is stored
            // unchanged, while -5 becomes 1 rather than a huge unsigned value.
            int32_t frequency = ((const qvSystemQDF::SetUpdateFrequency*)message->m_Data)->m_Frequency;
            // 0 and negative frequencies would make the fixed step infinite or absurd.
            engine->m_UpdateFrequency = frequency > 0 ? (uint32_t)frequency : 1;
        }
        else if (descriptor == qvSystemQDF::SetVsync::m_QDFDescriptor)
            SetSwapInterval(engine, ((const qvSystemQDF::SetVsync*)message->m_Data)->m_SwapInterval);
        else if (descriptor == qvEngineQDF::HideApp::m_QDFDescriptor)
            qvGraphics::IconifyWindow(engine->m_GraphicsContext);
        else if (descriptor == qvEngineQDF::RunScript::m_QDFDescriptor)
            RunScript(engine, &((const qvEngineQDF::RunScript*)message->m_Data)->m_Module);
        else
        {
            qvLogError("Unknown system message '%s' sent to socket '%s' from %s:%s#%s.", descriptor->m_Name,
                       SYSTEM_SOCKET_NAME, SenderSocketName(message), qvHashReverseSafe64(message->m_Sender.m_Path),
                       qvHashReverseSafe64(message->m_Sender.m_Fragment));
        }
    }
}
