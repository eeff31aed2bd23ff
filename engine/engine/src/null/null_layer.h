#ifndef ENGINE_NULL_NULL_LAYER_H
#define ENGINE_NULL_NULL_LAYER_H

// The stand-ins for the subsystems the engine drives before their own modules exist (rendering,
// the physics layer, the game systems). Each keeps the interface its subsystem will have, does
// nothing visible and succeeds, so every start-up step and frame stage runs in order. A stand-in
// leaves when its module lands.
//
// Two hooks make the stand-ins observable: a trace of every call by name ("render.UpdateRSI"),
// which shows the order of the frame, and a named call made to fail, which reaches every start-up
// failure path.
namespace qvEngine
{
    namespace NullLayer
    {
        typedef void (*FTrace)(void* context, const char* call);
        // Null stops the trace.
        void SetTrace(FTrace trace, void* context);
        void Trace(const char* call);

        // From now on the stand-in call of this name reports failure; null clears it.
        void SetFailure(const char* call);
        bool Fails(const char* call);
    }
}

#endif
