// process.h - starting the built program and watching it, for the tests and
// the benchmarks alike: one way to start it, one wait with a deadline, and
// the count of its write system calls.
//
//     pid_t pid = StartProgram(PENWOLD_BINARY, {"--screen"}, [&] { dup2(side, 0); });
//     bool ended = WaitUntil(std::chrono::seconds(20), [&] { return Ended(pid); });
//     long writes = WritesOf(pid);   // once it has ended, before it is reaped
#ifndef HARNESS_PROCESS_H
#define HARNESS_PROCESS_H

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// In a child process: becomes program, named penwold, with args, run by
// wrapper when one is given (such as strace); if that fails, ends with
// status 127.
[[noreturn]] inline void ExecPenwold(const std::string& program, const std::vector<std::string>& args,
                                     const std::vector<std::string>& wrapper = {}) {
    std::vector<char*> argv;
    for (const std::string& word : wrapper) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(wrapper.empty() ? "penwold" : program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (wrapper.empty()) {
        execv(program.c_str(), argv.data());
    } else {
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak checker cannot run under ptrace
        execvp(argv[0], argv.data());
    }
    _exit(127);
}

// Starts program with args in a child process. In the child, set_up runs
// first (to give it its standard streams, a folder, a user), then the
// program replaces it. Gives the child's pid, or -1 when fork failed.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::function<void()>& set_up = nullptr,
                          const std::vector<std::string>& wrapper = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        if (set_up) set_up();
        ExecPenwold(program, args, wrapper);
    }
    return pid;
}

// Calls done until it gives true or the time limit has passed; gives whether
// it did. done is expected to wait a little itself (a poll with a timeout),
// so that this loop does not spin.
inline bool WaitUntil(std::chrono::steady_clock::duration limit, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

// How the tests write the end of a process that a signal killed, apart from
// any exit status, so that an exit(143) cannot pass for death by SIGTERM.
constexpr int KilledBy(int signo) { return 1000 + signo; }

// The exit status in a wait status, or KilledBy(the signal's number).
inline int ExitStatus(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : KilledBy(WTERMSIG(wstatus)); }

// The write system calls process pid has made so far, or -1.
inline long WritesSoFar(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "syscw:") return value;
    return -1;
}

// The write system calls of a child that has ended and is not yet reaped.
inline long WritesOf(pid_t pid) {
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    return WritesSoFar(pid);
}

#endif
