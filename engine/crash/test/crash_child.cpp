// The process the crash tests and the benchmark let die. Usage: crash_child MODE [MARKER]
// with XDG_DATA_HOME naming the folder that receives "Orvane/_crash".
//   segv, abort, overflow, fpe   crash that way after setting two user fields
//   lua_dump                     crash.set_user_field + crash.write_dump from a Lua context, exit 0
//   term                         raise SIGTERM (no report expected)
//   floor                        the benchmark's floor: a bare handler writes 51,152 bytes
// MARKER, when given, is a file that receives "allocated" if the crash path made a heap call.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <crash/crash.h>
#include <qvlib/lib.h>
#include <qvsdk/qvlib/log.h>
#include <qvtest/heap_count.h>
#include <script/script.h>

namespace
{
    volatile uint64_t g_Before = ~0ull;
    int g_Marker = -1;

    void CheckHeap()
    {
        if (g_Before != ~0ull && qvTest::ThreadHeapCalls() != g_Before && g_Marker >= 0)
        {
            const char text[] = "allocated\n";
            ssize_t n = write(g_Marker, text, sizeof(text) - 1);
            (void)n;
        }
    }

    void OnLogLine(qvLog::Severity, const char*, const char*)
    {
        CheckHeap();
    }

    void OnExtraInfo(void*, char* buffer, uint32_t size)
    {
        CheckHeap();
        const char text[] = "extra info from the child\n";
        if (size > sizeof(text))
            memcpy(buffer, text, sizeof(text));
    }

    __attribute__((noinline, no_sanitize("undefined"))) void CrashHere(volatile int* where)
    {
        *where = 42;
    }

    // Runs until the stack is gone, on purpose.
#pragma GCC diagnostic ignored "-Winfinite-recursion"
    __attribute__((noinline)) int Recurse(volatile int depth)
    {
        volatile char pad[512];
        pad[0] = (char)depth;
        return Recurse(depth + 1) + pad[0];
    }

    __attribute__((noinline, no_sanitize("undefined"))) int Divide(volatile int a, volatile int b)
    {
        return a / b;
    }

    char g_FloorRecord[8 + 51144];
    char g_FloorPath[1024];

    void FloorHandler(int signum)
    {
        signal(signum, SIG_DFL);
        int fd = open(g_FloorPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
        {
            ssize_t n = write(fd, g_FloorRecord, sizeof(g_FloorRecord));
            (void)n;
            close(fd);
        }
        raise(signum);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* mode = argv[1];
    if (argc > 2)
        g_Marker = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);

    if (strcmp(mode, "floor") == 0)
    {
        snprintf(g_FloorPath, sizeof(g_FloorPath), "%s/floor_crash", getenv("XDG_DATA_HOME"));
        signal(SIGSEGV, FloorHandler);
        CrashHere(0);
        return 1;
    }

    qvLib::SetDebugMode(false);
    qvCrash::Init("9.8.7", "0123456789abcdef0123456789abcdef01234567");
    qvCrash::SetUserField(0, "alpha");
    qvCrash::SetUserField(31, "omega");
    qvCrash::SetExtraInfoCallback(OnExtraInfo, 0);
    qvLog::RegisterLogListener(OnLogLine);

    if (strcmp(mode, "lua_dump") == 0)
    {
        qvScript::HContext context = qvScript::NewContext(0, 0, true);
        qvScript::Initialize(context);
        lua_State* L = qvScript::GetLuaState(context);
        int status = luaL_dostring(L, "crash.set_user_field(3, 'from lua') crash.write_dump()");
        qvScript::Finalize(context);
        qvScript::DeleteContext(context);
        return status == 0 ? 0 : 1;
    }

    g_Before = qvTest::ThreadHeapCalls();
    if (strcmp(mode, "segv") == 0)
        CrashHere(0);
    else if (strcmp(mode, "abort") == 0)
        abort();
    else if (strcmp(mode, "overflow") == 0)
        return Recurse(0);
    else if (strcmp(mode, "fpe") == 0)
        return Divide(1, 0);
    else if (strcmp(mode, "term") == 0)
        raise(SIGTERM);
    return 3;
}
