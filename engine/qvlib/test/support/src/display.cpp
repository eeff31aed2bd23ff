#include <qvtest/display.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

// Mesa's software rasteriser hands work to its threads through atomics that ThreadSanitizer cannot
// see (the driver is not instrumented), so it reports races inside the driver between a fence's
// signal and its destruction. They are the driver's; every suite that draws on the test display
// would otherwise fail on them. The driver stays loaded (PinGLDriver), so its frames carry the
// module's name for the suppression to match.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n";
}

namespace qvTest
{
    static const int START_TIMEOUT_MS = 10000;

    static int ElapsedMs(const struct timespec& start)
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (int)((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    }

    // Starts argv with stdin from /dev/null, stdout into out_fd (or /dev/null) and stderr to
    // /dev/null; descriptors without FD_CLOEXEC stay open in the child. The child's pid, or -1.
    static int Spawn(const std::vector<std::string>& argv, int out_fd)
    {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (out_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

        pid_t pid = -1;
        int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? (int)pid : -1;
    }

    static void Kill(int* pid)
    {
        if (*pid <= 0)
            return;
        kill(*pid, SIGTERM);
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;)
        {
            int status = 0;
            pid_t done = waitpid(*pid, &status, WNOHANG);
            if (done == *pid || (done < 0 && errno != EINTR))
                break;
            if (ElapsedMs(start) > 3000)
            {
                kill(*pid, SIGKILL);
                waitpid(*pid, &status, 0);
                break;
            }
            usleep(2000);
        }
        *pid = -1;
    }

    // Mesa loads its driver with the first GLX call on a connection and unloads it with the last
    // connection; the driver's one-time allocations then lose their last reference and
    // LeakSanitizer reports them for every suite that opens and closes displays. Loading the
    // driver once for the life of the process keeps them reachable, as in a program that runs.
    static void PinGLDriver()
    {
        static bool pinned = false;
        if (pinned)
            return;
        pinned = true;
        const char* paths = getenv("LIBGL_DRIVERS_PATH");
        std::string list = paths != nullptr ? paths : "/usr/lib/x86_64-linux-gnu/dri";
        size_t start = 0;
        while (start <= list.size())
        {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string path = list.substr(start, end - start) + "/swrast_dri.so";
            if (access(path.c_str(), R_OK) == 0 && dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr)
                return;
            start = end + 1;
        }
    }

    TestDisplay::~TestDisplay()
    {
        Stop();
    }

    bool TestDisplay::Start(const TestDisplayParams& params)
    {
        Stop();
        m_Error.clear();
        PinGLDriver();

        // Xvfb writes the display number it found free to this pipe once it accepts clients.
        int fds[2];
        if (pipe(fds) != 0)
        {
            m_Error = "pipe failed";
            return false;
        }
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::string screen = std::to_string(params.m_Width) + "x" + std::to_string(params.m_Height) + "x" +
                             std::to_string(params.m_Depth);
        m_ServerPid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                             "-noreset"},
                            -1);
        close(fds[1]);
        if (m_ServerPid < 0)
        {
            close(fds[0]);
            m_Error = "cannot start Xvfb";
            return false;
        }

        std::string number;
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;)
        {
            int left = START_TIMEOUT_MS - ElapsedMs(start);
            if (left <= 0)
                break;
            struct pollfd pfd = {fds[0], POLLIN, 0};
            if (poll(&pfd, 1, left) <= 0)
                continue;
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0)
                break;
            if (c == '\n')
                break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty())
        {
            Kill(&m_ServerPid);
            m_Error = "Xvfb did not report a display number";
            return false;
        }

        m_Name = ":" + number;
        const char* previous = getenv("DISPLAY");
        m_HadDisplay = previous != nullptr;
        m_PreviousDisplay = previous != nullptr ? previous : "";
        setenv("DISPLAY", m_Name.c_str(), 1);

        if (params.m_WindowManager && !StartWindowManager())
        {
            std::string error = m_Error;
            Stop();
            m_Error = error;
            return false;
        }
        return true;
    }

    bool TestDisplay::StartWindowManager()
    {
        if (m_Name.empty())
        {
            m_Error = "no display";
            return false;
        }
        StopWindowManager();
        m_WindowManagerPid = Spawn({"openbox", "--sm-disable"}, -1);
        if (m_WindowManagerPid < 0)
        {
            m_Error = "cannot start openbox";
            return false;
        }
        // A manager announces itself with a check window on the root window.
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (ElapsedMs(start) < START_TIMEOUT_MS)
        {
            std::string output;
            if (Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &output) == 0 &&
                output.find("window id") != std::string::npos)
                return true;
            usleep(20000);
        }
        StopWindowManager();
        m_Error = "openbox did not take the screen";
        return false;
    }

    void TestDisplay::StopWindowManager()
    {
        Kill(&m_WindowManagerPid);
    }

    void TestDisplay::Stop()
    {
        StopWindowManager();
        if (m_ServerPid > 0)
        {
            Kill(&m_ServerPid);
            if (m_HadDisplay)
                setenv("DISPLAY", m_PreviousDisplay.c_str(), 1);
            else
                unsetenv("DISPLAY");
        }
        m_Name.clear();
    }

    int TestDisplay::Run(const std::vector<std::string>& argv, std::string* output)
    {
        int fds[2] = {-1, -1};
        if (output != nullptr)
        {
            output->clear();
            if (pipe(fds) != 0)
                return -1;
            fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        }
        int pid = Spawn(argv, fds[1]);
        if (fds[1] >= 0)
            close(fds[1]);
        if (pid < 0)
        {
            if (fds[0] >= 0)
                close(fds[0]);
            return -1;
        }
        if (fds[0] >= 0)
        {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fds[0], buffer, sizeof(buffer))) != 0)
            {
                if (n < 0)
                {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                output->append(buffer, (size_t)n);
            }
            close(fds[0]);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}
