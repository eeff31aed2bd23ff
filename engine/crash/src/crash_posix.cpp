// The platform half of crash reporting on Linux: the module list from dl_iterate_phdr, the native
// stack from the unwinder (glibc's backtrace), symbol names from dladdr, and signal handlers that
// run on an alternate stack so that a stack overflow is reported as well.
//
// A fault first writes the record with the stack addresses alone (open/write/close, nothing else),
// then resolves symbols, runs the extra-info callback, writes the file again and logs the call
// stack. The second half takes locks (the loader's, the log's) that the faulting code may hold:
// should it stall, the first file is already on disk. Afterwards the signal's default action is
// restored and the signal raised again, so the process ends as it would have without us.

#include "crash_private.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/log.h>

namespace qvCrash
{
    // Faults that end the process. SIGINT and SIGTERM are requests to stop, not crashes: the
    // process ends on them as usual and writes no report.
    static const int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

    static const uint32_t ALT_STACK_SIZE = 128 * 1024;
    static char g_AltStack[ALT_STACK_SIZE];

    struct ModuleWalk
    {
        AppState* m_State;
        uint32_t  m_Count;
    };

    static int AddModule(struct dl_phdr_info* info, size_t, void* context)
    {
        ModuleWalk* walk = (ModuleWalk*)context;
        if (walk->m_Count >= MODULES_MAX)
            return 1;
        char* name = walk->m_State->m_ModuleName[walk->m_Count];
        const char* module = info->dlpi_name;
        char exe[PATH_MAX_SIZE];
        // The program itself comes first, without a name.
        if (walk->m_Count == 0 && (module == 0 || module[0] == 0))
        {
            ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
            exe[n > 0 ? n : 0] = 0;
            module = exe;
        }
        if (module == 0 || module[0] == 0)
        {
            qvLogWarning("Failed to read name of module");
            module = "";
        }
        qvStrlCpy(name, module, MODULE_NAME_SIZE);
        walk->m_State->m_ModuleAddr[walk->m_Count] = (uint64_t)info->dlpi_addr;
        ++walk->m_Count;
        return 0;
    }

    void FillModules(AppState* state)
    {
        ModuleWalk walk = {state, 0};
        dl_iterate_phdr(AddModule, &walk);
        if (walk.m_Count == 0)
            qvLogWarning("Failed to enumerate process modules");
    }

    static uint32_t Capture(void* signal_context, void** out, uint32_t max_count)
    {
        void* frames[PTRS_MAX + 32];
        int count = backtrace(frames, (int)(sizeof(frames) / sizeof(frames[0])));
        uint32_t written = 0;
        if (signal_context != 0)
        {
            // The unwinder walks up through the handler and the signal frame; the report starts at
            // the interrupted instruction.
            ucontext_t* context = (ucontext_t*)signal_context;
            void* pc = (void*)(uintptr_t)context->uc_mcontext.gregs[REG_RIP];
            if (written < max_count)
                out[written++] = pc;
            int first = count;
            for (int i = 0; i < count; ++i)
            {
                if (frames[i] == pc)
                {
                    first = i + 1;
                    break;
                }
            }
            for (int i = first; i < count && written < max_count; ++i)
                out[written++] = frames[i];
        }
        else
        {
            if (max_count > 62)
                max_count = 62;
            for (int i = 0; i < count && written < max_count; ++i)
                out[written++] = frames[i];
        }
        return written;
    }

    uint32_t GetBacktrace(void* signal_context, void** addresses, uint32_t max_count)
    {
        return Capture(signal_context, addresses, max_count);
    }

    void RecordStack(AppState* state, void* signal_context)
    {
        void* addresses[PTRS_MAX];
        uint32_t count = Capture(signal_context, addresses, PTRS_MAX);
        for (uint32_t i = 0; i < count; ++i)
            state->m_Ptr[i] = (uint64_t)(uintptr_t)addresses[i];
        state->m_PtrCount = (int32_t)count;
    }

    void SymbolizeStack(AppState* state)
    {
        TextOut out;
        TextInit(&out, state->m_Extra, EXTRA_MAX);
        uint32_t count = state->m_PtrCount > 0 ? (uint32_t)state->m_PtrCount : 0;
        for (uint32_t i = 0; i < count && i < PTRS_MAX && out.m_Length < EXTRA_MAX - 1; ++i)
        {
            uint64_t address = state->m_Ptr[i];
            Dl_info info;
            memset(&info, 0, sizeof(info));
            bool found = dladdr((void*)(uintptr_t)address, &info) != 0;
            const char* symbol = found && info.dli_sname != 0 ? info.dli_sname : "<unknown symbol>";
            uint64_t start = found && info.dli_saddr != 0 ? (uint64_t)(uintptr_t)info.dli_saddr : address;
            // No line tables are read here: the module stands where a source file would, so the
            // address can be looked up later (addr2line -e <module> <address - module base>).
            const char* file = found && info.dli_fname != 0 && info.dli_fname[0] != 0 ? info.dli_fname : "<unknown>";
            TextAppendDecimal(&out, i, 2);
            TextAppend(&out, " 0x");
            TextAppendHex(&out, start);
            TextAppend(&out, " ");
            TextAppend(&out, symbol);
            TextAppend(&out, " ");
            TextAppend(&out, file);
            TextAppend(&out, ":0\n");
        }
    }

    static void OnSignal(int signum, siginfo_t*, void* signal_context)
    {
        struct sigaction fallback;
        memset(&fallback, 0, sizeof(fallback));
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signum, &fallback, 0);

        if (g_State.m_Initialized && g_State.m_Enabled)
        {
            AppState* state = &g_State.m_AppState;
            state->m_Signum = signum;
            RecordStack(state, signal_context);
            WriteRecord(g_State.m_FilePath, state);
            FinishReport(state);
        }
        // Blocked until the handler returns, then delivered with the default action; a fault that
        // recurs on return ends the process the same way.
        raise(signum);
    }

    void InstallHandlers()
    {
        // The first backtrace loads the unwinder library; do it now, not inside a handler.
        void* warm_up[4];
        backtrace(warm_up, 4);

        stack_t alt_stack;
        memset(&alt_stack, 0, sizeof(alt_stack));
        alt_stack.ss_sp = g_AltStack;
        alt_stack.ss_size = sizeof(g_AltStack);
        if (sigaltstack(&alt_stack, 0) != 0)
            qvLogWarning("Could not set up the alternate signal stack; a stack overflow will not be reported.");

        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = OnSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signum : CRASH_SIGNALS)
        {
            if (sigaction(signum, &action, 0) != 0)
                qvLogWarning("Could not install the crash handler for signal %d.", signum);
        }
    }
}
