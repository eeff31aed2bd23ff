#include "null_layer.h"

#include <string.h>

namespace qvEngine
{
    namespace NullLayer
    {
        static FTrace      g_Trace = 0;
        static void*       g_TraceContext = 0;
        static const char* g_Failure = 0;

        void SetTrace(FTrace trace, void* context)
        {
            g_Trace = trace;
            g_TraceContext = context;
        }

        void Trace(const char* call)
        {
            if (g_Trace)
                g_Trace(g_TraceContext, call);
        }

        void SetFailure(const char* call)
        {
            // Keeps the pointer, not a copy, so the string must stay alive until replaced or
            // cleared.
            g_Failure = call;
        }

        bool Fails(const char* call)
        {
            // Names are compared by content and must match in full.
            return g_Failure != 0 && strcmp(g_Failure, call) == 0;
        }
    }
}
