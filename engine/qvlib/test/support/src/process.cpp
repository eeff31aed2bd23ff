/*
 * Starts child programs for tests, collects their output and waits for their end. Spawn prepares
 * arguments, environment and redirections for both Process and Run. Process adds a pipe and a
 * reader thread that moves the child's standard output into m_Buffer; m_Mutex guards that buffer
 * and m_OutputEnded, which the waiting methods poll. m_Pid is positive only while there is a child
 * still to be reaped, so Wait and Kill do nothing to a child that is already gone.
 */
#include <qvtest/process.h>

#include <stdio.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

extern char** environ;

namespace qvTest
{
    // A negative stdout_fd, an empty cwd or an empty stderr_path leaves that setting as inherited.
    // argv must hold at least the program name. Returns -1, with a test failure recorded, when the
    // program cannot be started.
    static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& cwd, int stdout_fd, const std::string& stderr_path = "")
    {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back((char*)arg.c_str());
        args.push_back(0);
        // A given entry replaces the inherited one of the same name: getenv takes the first match,
        // so appending alone would leave the caller's setting unseen.
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e)
        {
            const char* eq = strchr(*e, '=');
            // The length includes the '=', so only a full name matches: for an inherited "A=1" it
            // is 2, which "A=2" matches and "AB=2" does not.
            size_t name_len = eq ? (size_t)(eq - *e) + 1 : strlen(*e);
            bool replaced = false;
            for (const std::string& given : env)
                replaced = replaced || given.compare(0, name_len, *e, name_len) == 0;
            if (!replaced)
                env_text.push_back(*e);
        }
        env_text.insert(env_text.end(), env.begin(), env.end());
        // These pointers aim into env_text, so they are taken only after its last change; growing
        // the vector could move the strings.
        std::vector<char*> envp;
        for (std::string& e : env_text)
            envp.push_back((char*)e.c_str());
        envp.push_back(0);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The descriptor made by dup2 does not carry close-on-exec, so the child keeps its
        // standard output while the original pipe ends close when the program starts.
        if (stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
        // Actions run in the order they are added, so a relative stderr_path is resolved before
        // the change of folder below.
        if (!stderr_path.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = -1;
        // The error comes back as the return value, not through errno.
        int error = posix_spawnp(&pid, args[0], &actions, 0, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
        {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(error);
            return -1;
        }
        return pid;
    }

    Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
                     const std::string& stderr_path)
    : m_Pid(-1)
    , m_Stdout(-1)
    , m_Status(-1)
    , m_OutputEnded(false)
    {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return;
        }
        m_Pid = Spawn(argv, env, cwd, pipe_fds[1], stderr_path);
        // While the parent held a write end, the reader would never see the end of the output.
        close(pipe_fds[1]);
        m_Stdout = pipe_fds[0];
        // Draining all the time keeps a child with much output from blocking on a full pipe. If
        // the start failed, no writer is left and the thread ends at its first read.
        m_Reader = std::thread([this] {
            char chunk[4096];
            for (;;)
            {
                // The read happens before the lock is taken, so a silent child does not hold up
                // the methods that look at the buffer.
                ssize_t n = read(m_Stdout, chunk, sizeof(chunk));
                if (n < 0 && errno == EINTR)
                    continue;
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (n <= 0)
                {
                    m_OutputEnded = true;
                    break;
                }
                m_Buffer.append(chunk, (size_t)n);
            }
        });
    }

    // The order matters: the kill closes the child's write end, the join waits until the reader
    // has seen the end, and only then is the descriptor it reads from closed.
    Process::~Process()
    {
        Kill();
        if (m_Reader.joinable())
            m_Reader.join();
        if (m_Stdout >= 0)
            close(m_Stdout);
    }

    // Returns the first complete line that holds the text, without its newline, or "" at the
    // deadline. With "a\nPORT 80\n" and "PORT", the match is at 2, the newline before it at 1 and
    // the one after it at 9, which gives "PORT 80". Output is never consumed, so a later call can
    // find the same line again.
    std::string Process::WaitForLine(const std::string& text, int timeout_ms)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                size_t found = m_Buffer.find(text);
                if (found != std::string::npos)
                {
                    size_t begin = m_Buffer.rfind('\n', found);
                    begin = begin == std::string::npos ? 0 : begin + 1;
                    size_t end = m_Buffer.find('\n', found);
                    // Without its newline the line may still be arriving, so the loop goes on.
                    if (end != std::string::npos)
                        return m_Buffer.substr(begin, end - begin);
                }
            }
            // Checked after the search, so a timeout of 0 still looks once.
            if (std::chrono::steady_clock::now() >= deadline)
                return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string Process::Output()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Buffer;
    }

    // Returns -1 while the child is still running at the deadline, and may then be called again.
    // Once the child is reaped, further calls return the stored status.
    int Process::Wait(int timeout_ms)
    {
        if (m_Pid <= 0)
            return m_Status;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;)
        {
            int status = 0;
            pid_t done = waitpid(m_Pid, &status, WNOHANG);
            if (done == m_Pid)
            {
                // After reaping, the system may give this number to another process, so Kill must
                // no longer use it.
                m_Pid = -1;
                // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL, 9,
                // gives 137.
                m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // What the child wrote last may still be in the pipe: give the reader until the
                // end of its output (a grandchild holding the pipe open ends the wait at the
                // deadline).
                while (std::chrono::steady_clock::now() < deadline)
                {
                    {
                        std::lock_guard<std::mutex> lock(m_Mutex);
                        if (m_OutputEnded)
                            break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return m_Status;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Process::Kill()
    {
        if (m_Pid <= 0)
            return;
        kill(m_Pid, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so this wait needs no timeout; it also reaps the child.
        // m_Status is left alone, so Wait returns -1 after a kill.
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
    }

    int Run(const std::vector<std::string>& argv, const std::string& cwd)
    {
        pid_t pid = Spawn(argv, {}, cwd, -1);
        if (pid <= 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    uint16_t ParsePortLine(const std::string& line)
    {
        // "PORT <n>" of the test peers, "... port <n> ..." of python3 -m http.server.
        size_t at = line.find("PORT ");
        if (at == std::string::npos)
            at = line.find(" port ");
        // Searching from at + 1 skips the leading blank of " port ", so both forms reach the blank
        // before the number: in "PORT 8080" it is at 4 and the digits start at 5.
        if (at != std::string::npos)
            return (uint16_t)atoi(line.c_str() + line.find(' ', at + 1) + 1);
        if (line.find("ACCEPT") != std::string::npos)
        {
            size_t colon = line.rfind(':');
            if (colon != std::string::npos)
                return (uint16_t)atoi(line.c_str() + colon + 1);
        }
        return 0;
    }

    // The command goes through the shell. Only its standard output is returned; the exit status is
    // dropped, and a failed popen gives an empty string.
    std::string CommandOutput(const std::string& command)
    {
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == 0)
            return out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
        return out;
    }
}
