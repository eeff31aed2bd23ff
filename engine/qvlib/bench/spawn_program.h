#ifndef QVLIB_BENCH_SPAWN_PROGRAM_H
#define QVLIB_BENCH_SPAWN_PROGRAM_H

// Runs a peer or the player from a benchmark: the program (found on PATH) with the environment of
// this process plus the additions given ("NAME=value", replacing an inherited entry of that name),
// its standard output into a file (or /dev/null), its standard error discarded, waited for, its
// resource use (CPU time) into usage when one is given. No shell is involved.

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

// False when the program could not start or did not end with status 0.
inline bool SpawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env_additions,
                         const std::string& output = "/dev/null", struct rusage* usage = 0)
{
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != 0; ++e)
    {
        bool replaced = false;
        for (const std::string& addition : env_additions)
            replaced = replaced || strncmp(*e, addition.c_str(), addition.find('=') + 1) == 0;
        if (!replaced)
            env_strings.push_back(*e);
    }
    env_strings.insert(env_strings.end(), env_additions.begin(), env_additions.end());
    std::vector<char*> env;
    for (std::string& s : env_strings)
        env.push_back(&s[0]);
    env.push_back(0);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& s : args)
        arg_pointers.push_back(&s[0]);
    arg_pointers.push_back(0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = -1;
    bool ok = posix_spawnp(&pid, arg_pointers[0], &actions, 0, arg_pointers.data(), env.data()) == 0 &&
              wait4(pid, &status, 0, usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

#endif
