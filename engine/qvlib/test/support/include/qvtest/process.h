#ifndef QVTEST_PROCESS_H
#define QVTEST_PROCESS_H

// Peers for tests that talk to real programs (openssl s_server, Python servers): a child process
// started without a shell whose standard output is read on a thread of its own, so a chatty peer
// never blocks on a full pipe. The child is killed and reaped when the object goes.

#include <stdint.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvTest
{
    struct Process
    {
        // argv[0] is looked up on PATH; env entries ("NAME=value") are added to the environment,
        // replacing an inherited entry of the same name;
        // cwd, when not empty, is the child's working folder;
        // stderr_path, when not empty, is a file made anew for the child's standard error, which
        // is otherwise inherited.
        explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         const std::string& cwd = "", const std::string& stderr_path = "");
        ~Process();
        Process(const Process&) = delete;
        Process& operator=(const Process&) = delete;

        bool Started() const { return m_Pid > 0; }
        // The first output line containing text, waiting up to timeout_ms; "" when none came.
        std::string WaitForLine(const std::string& text, int timeout_ms);
        // Everything the child wrote to standard output so far.
        std::string Output();
        // The exit status once the child ends within timeout_ms, else -1 (the child keeps running).
        // Output() then holds everything the child wrote.
        int Wait(int timeout_ms);
        // SIGKILL and reap; nothing happens when the child already ended.
        void Kill();

        pid_t       m_Pid;
        int         m_Stdout;
        int         m_Status;
        std::mutex  m_Mutex;
        bool        m_OutputEnded;
        std::string m_Buffer;
        std::thread m_Reader;
    };

    // Runs a program to its end (stdout and stderr inherited) and gives its exit status.
    int Run(const std::vector<std::string>& argv, const std::string& cwd = "");

    // What a shell command line (the test's own text: redirections and pipes allowed) writes to
    // standard output, once it has ended.
    std::string CommandOutput(const std::string& command);

    // "PORT <n>" as the Python peers print it, "Serving HTTP on <host> port <n>" as python3 -m
    // http.server does, or the port of "ACCEPT <host>:<n>" as openssl s_server prints it; 0 when
    // the line holds none of them.
    uint16_t ParsePortLine(const std::string& line);
}

#endif
