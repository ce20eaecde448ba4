// process.h - starting the built program and watching it, for the tests and
// the benchmarks alike: one way to start it, on pipes or on a pseudo-terminal
// of its own; one loop that drains what it prints; one wait with a deadline;
// and the count of its write system calls.
//
//     Child child = Launch(PENWOLD_BINARY, {.args = {"--screen"}, .terminal = true, .rows = 24, .columns = 80});
//     int open[] = {child.output};
//     bool ended = WaitUntil(std::chrono::seconds(20), [&] {
//         DrainOnce(open, 100, [&](size_t, std::string_view bytes) { shown += bytes; });
//         return open[0] < 0;  // the program has closed its end
//     });
//     long writes = WritesOf(child.pid);   // once it has ended, before it is reaped
#ifndef HARNESS_PROCESS_H
#define HARNESS_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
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
        // A shell that starts the tests in the background has them ignore
        // SIGINT and SIGQUIT, and the program keeps an ending signal it
        // inherits ignored; the tests send these and mean them to act.
        for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) signal(signo, SIG_DFL);
        if (set_up) set_up();
        ExecPenwold(program, args, wrapper);
    }
    return pid;
}

// How Launch connects a program's standard streams.
struct LaunchOptions {
    std::vector<std::string> args{};  // after the program's name
    // On a new pseudo-terminal, which its three standard streams share, of
    // rows by columns (0 by 0: the system's own size); else on pipes.
    bool terminal = false;
    unsigned short rows = 0;
    unsigned short columns = 0;
    bool controlling = true;                // on a terminal: it becomes the program's controlling terminal
    std::function<void(termios&)> modes{};  // on a terminal: changes its modes before the program starts
    bool keep_side = false;                 // on a terminal: the harness keeps the program's side open
    bool output_on_pipe = false;            // on a terminal: standard output goes into a pipe instead
    bool errors_on_pipe = false;            // on a terminal: standard error goes into a pipe instead
    int input = -1;                         // on pipes: what the program reads as its standard input, not a pipe
    bool merged = false;                    // on pipes: standard error goes into standard output's pipe
    int pipe_size = 0;                      // on pipes: the bytes standard output's pipe holds (0: the system's own)
    std::function<void()> set_up{};         // in the child, once its streams are in place
    std::vector<std::string> wrapper{};     // a command that runs the program, such as strace
};

// A program that Launch started, and the ends of its streams that the
// harness holds, each closed at exec: on a terminal, input is the
// terminal's one descriptor, and so is output unless it goes into a pipe.
struct Child {
    pid_t pid = -1;
    int input = -1;   // the harness writes here what the program reads; -1 when it reads options.input
    int output = -1;  // the harness reads here what the program prints
    int errors = -1;  // its standard error on a pipe of its own; -1 on a terminal (unless errors_on_pipe) or merged
    int side = -1;    // the program's side of the terminal, when kept
};

// Starts program as options say. Gives its pid and the harness's ends of
// its streams; pid -1 when the streams or the process could not be made.
inline Child Launch(const std::string& program, const LaunchOptions& options) {
    Child child;
    int side = -1;
    int to[2] = {-1, -1}, from[2] = {-1, -1}, errors[2] = {-1, -1};
    if (options.terminal) {
        winsize size{options.rows, options.columns, 0, 0};
        if (openpty(&child.input, &side, nullptr, nullptr, options.rows ? &size : nullptr) != 0) return child;
        fcntl(child.input, F_SETFD, FD_CLOEXEC);
        fcntl(side, F_SETFD, FD_CLOEXEC);  // its copies on the standard streams stay open
        child.output = child.input;
        termios modes{};
        if (options.modes && tcgetattr(side, &modes) == 0) {
            options.modes(modes);
            tcsetattr(side, TCSANOW, &modes);
        }
        if ((options.output_on_pipe && pipe2(from, O_CLOEXEC) != 0) ||
            (options.errors_on_pipe && pipe2(errors, O_CLOEXEC) != 0))
            return child;
        if (options.output_on_pipe) child.output = from[0];
        if (options.errors_on_pipe) child.errors = errors[0];
    } else {
        if ((options.input < 0 && pipe2(to, O_CLOEXEC) != 0) || pipe2(from, O_CLOEXEC) != 0 ||
            (!options.merged && pipe2(errors, O_CLOEXEC) != 0))
            return child;
        if (options.pipe_size > 0) fcntl(from[0], F_SETPIPE_SZ, options.pipe_size);
        child = {-1, to[1], from[0], errors[0], -1};
    }
    child.pid = StartProgram(program, options.args, [&] {
        if (!options.terminal) {
            dup2(options.input >= 0 ? options.input : to[0], 0);
            if (options.merged) dup2(from[1], 2);
        } else if (options.controlling) {
            if (login_tty(side) != 0) _exit(127);
        } else {
            if (setsid() < 0 || dup2(side, 0) < 0 || dup2(side, 1) < 0 || dup2(side, 2) < 0) _exit(127);
            close(side);
        }
        // The streams that go into pipes, on a terminal too.
        if (from[1] >= 0) dup2(from[1], 1);
        if (errors[1] >= 0) dup2(errors[1], 2);
        if (options.set_up) options.set_up();
    }, options.wrapper);
    for (int end : {to[0], from[1], errors[1]})
        if (end >= 0) close(end);
    if (options.keep_side)
        child.side = side;
    else if (side >= 0)
        close(side);
    return child;
}

// The drain loop's one turn: waits at most wait_ms (-1: for ever) for output
// on any of fds and reads what has come, handing each piece to take with the
// index of its descriptor. A stream that has ended (end of file, or EIO once
// the program's side of a terminal has closed) gets -1 in fds, and poll
// passes over it from then on; the caller still closes its descriptor. Gives
// whether anything came.
inline bool DrainOnce(std::span<int> fds, int wait_ms, const std::function<void(size_t, std::string_view)>& take) {
    std::vector<pollfd> ready;
    for (int fd : fds) ready.push_back({fd, POLLIN, 0});
    if (poll(ready.data(), ready.size(), wait_ms) <= 0) return false;
    bool came = false;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0 || ready[i].revents == 0) continue;
        static char buffer[1 << 16];
        ssize_t got = read(fds[i], buffer, sizeof buffer);
        if (got > 0) {
            take(i, std::string_view(buffer, static_cast<size_t>(got)));
            came = true;
        } else if (got == 0 || errno != EINTR) {
            fds[i] = -1;
        }
    }
    return came;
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
