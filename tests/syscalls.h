// How many write system calls a process has made, read from /proc: for the
// tests and benchmarks that count them.
#ifndef SYSCALLS_H
#define SYSCALLS_H

#include <sys/wait.h>

#include <fstream>
#include <string>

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
