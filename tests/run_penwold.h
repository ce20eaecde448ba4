// Runs the built program as a child process, for end-to-end tests, and builds
// the frames it is expected to print.
#ifndef RUN_PENWOLD_H
#define RUN_PENWOLD_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/scratch.h"
#include "harness/process.h"

namespace fs = std::filesystem;

inline constexpr std::string_view BANNER =
    "Penwold CAD | move a e , o | step . | pen p | point space | export y | quit q\n";
inline const std::string CLEAR(32, '\n');  // what ClrScr prints

// The most a child may print, and the longest it may run, before it is killed
// and the test fails: a program that no longer stops must not hang the suite.
inline constexpr size_t OUTPUT_CAP = 64 << 20;
inline constexpr auto RUN_LIMIT = std::chrono::seconds(60);

// The user and group that permission tests run the program as when the tests
// run as root, which no permission stops.
inline constexpr uid_t NOBODY = 65534;

// How to start the program.
struct RunOptions {
    std::vector<std::string> args;         // arguments after the program's name
    bool merged = false;                   // stderr into stdout's pipe, so their order shows
    bool unprivileged = false;             // as NOBODY when the tests run as root
    std::function<void()> before_exec;     // runs in the child just before the program
    std::vector<std::string> wrapper;      // a command that runs the program, such as strace
};

// What one run of the program left behind.
struct RunResult {
    std::string out;  // standard output (and standard error when merged)
    std::string err;  // standard error
    int status;       // exit status, or KilledBy(signal number)
    long writes;      // write system calls the program made
};

// Drops root for the rest of this process; used in a child before the program.
inline void BecomeNobody() {
    if (geteuid() != 0) return;
    if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(126);
}

// Gives every file and folder below dir to NOBODY when the tests run as root,
// so that the program, run as NOBODY, meets the permissions a user would.
inline void HandToNobody(const fs::path& dir) {
    if (geteuid() != 0) return;
    ASSERT_EQ(lchown(dir.c_str(), NOBODY, NOBODY), 0);
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(lchown(entry.path().c_str(), NOBODY, NOBODY), 0);
}

// The program as NOBODY can run it: the build folder may be closed to other
// users, so a copy is made, once, in a scratch folder open to everyone.
inline std::string ProgramFor(bool unprivileged) {
    if (!unprivileged || geteuid() != 0) return PENWOLD_BINARY;
    static ScratchFolder copy;
    static std::string program = [] {
        fs::path path = copy.path / "penwold";
        fs::copy_file(PENWOLD_BINARY, path);
        fs::permissions(copy.path, fs::perms(0755));
        return path.string();
    }();
    return program;
}

// Waits for the child pid to end, calling keep_flowing meanwhile to take
// what it prints, and kills it after a generous wait. Gives its exit status,
// or KilledBy(the signal's number).
inline int WaitForExit(pid_t pid, const std::function<void()>& keep_flowing) {
    int wstatus = 0;
    bool ended = WaitUntil(std::chrono::seconds(20), [&] {
        if (waitpid(pid, &wstatus, WNOHANG) != 0) return true;
        keep_flowing();
        return false;
    });
    if (!ended) {
        ADD_FAILURE() << "penwold did not end";
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    }
    return ExitStatus(wstatus);
}

// In the child, before the program: goes into dir and becomes what options say.
inline void PrepareChild(const fs::path& dir, const RunOptions& options) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.unprivileged) BecomeNobody();
    if (options.before_exec) options.before_exec();
}

// Runs the program in dir with input as the whole of its standard input.
inline RunResult RunPenwold(std::string_view input, const fs::path& dir, const RunOptions& options = {}) {
    int in = memfd_create("penwold-input", MFD_CLOEXEC);
    if (in < 0 || write(in, input.data(), input.size()) != std::ssize(input) || lseek(in, 0, SEEK_SET) != 0) {
        ADD_FAILURE() << "cannot set up the child's input";
        return {"", "", -1, -1};
    }
    Child child = Launch(ProgramFor(options.unprivileged),
                         {.args = options.args, .input = in, .merged = options.merged, .set_up = [&] {
                              signal(SIGPIPE, SIG_DFL);
                              PrepareChild(dir, options);
                          }, .wrapper = options.wrapper});
    close(in);
    if (child.pid < 0) {
        ADD_FAILURE() << "cannot start the child";
        return {"", "", -1, -1};
    }

    RunResult result{"", "", -1, -1};
    int open[2] = {child.output, child.errors};
    bool drained = WaitUntil(RUN_LIMIT, [&] {
        if (result.out.size() + result.err.size() > OUTPUT_CAP) {
            ADD_FAILURE() << "penwold printed more than " << (OUTPUT_CAP >> 20) << " MB and was killed";
            kill(child.pid, SIGKILL);
            return true;
        }
        DrainOnce(open, 100, [&](size_t i, std::string_view bytes) { (i == 0 ? result.out : result.err) += bytes; });
        return open[0] < 0 && open[1] < 0;
    });
    if (!drained) {
        ADD_FAILURE() << "penwold ran longer than " << RUN_LIMIT.count() << " s and was killed";
        kill(child.pid, SIGKILL);
    }
    close(child.output);
    if (child.errors >= 0) close(child.errors);
    result.writes = WritesOf(child.pid);
    int wstatus = 0;
    waitpid(child.pid, &wstatus, 0);
    result.status = ExitStatus(wstatus);
    return result;
}

// A program started with pipes on its standard streams, for tests that talk
// to it one line at a time.
struct LiveRun {
    pid_t pid;
    int to;      // its standard input; -1 when that is a terminal the test holds
    int from;    // its standard output
    int errors;  // its standard error; -1 when that is a terminal the test holds
};

inline LiveRun StartPenwold(const fs::path& dir, const RunOptions& options = {}) {
    Child child = Launch(ProgramFor(options.unprivileged),
                         {.args = options.args, .set_up = [&] { PrepareChild(dir, options); }, .wrapper = options.wrapper});
    signal(SIGPIPE, SIG_IGN);  // a test that fails early must not die writing to it
    return {child.pid, child.input, child.output, child.errors};
}

inline void Send(const LiveRun& run, std::string_view line) {
    ASSERT_EQ(write(run.to, line.data(), line.size()), std::ssize(line));
}

// Reads from fd until it holds want, or gives up after a generous wait, and
// gives what it read.
inline std::string ReadUntil(int fd, std::string_view want) {
    std::string got;
    int open[1] = {fd};
    WaitUntil(std::chrono::seconds(20), [&] {
        if (got.find(want) != std::string::npos) return true;
        DrainOnce(open, 100, [&](size_t, std::string_view bytes) { got += bytes; });
        return open[0] < 0;
    });
    return got;
}

// Ends the input (unless keep_input), waits for the program (killing it
// after a generous wait) and gives what it printed from now on and how it
// ended: its exit status, or KilledBy(the signal's number).
inline RunResult Finished(LiveRun& run, bool keep_input = false) {
    if (!keep_input && run.to >= 0) close(run.to);
    RunResult result{"", "", -1, -1};
    result.status = WaitForExit(run.pid, [&] { result.out += ReadUntil(run.from, std::string_view("\0never", 6)); });
    result.out += ReadUntil(run.from, std::string_view("\0never", 6));
    if (run.errors >= 0) result.err = ReadUntil(run.errors, std::string_view("\0never", 6));
    if (keep_input && run.to >= 0) close(run.to);
    close(run.from);
    if (run.errors >= 0) close(run.errors);
    return result;
}

inline int Finish(LiveRun& run) { return Finished(run).status; }

// A cell of the grid that holds something other than a space.
struct Cell {
    int x;
    int y;
    char c;
};

// The status line for the given editor state.
inline std::string Status(int numpoints, int x, int y, int step, int down) {
    return "Number of Points: " + std::to_string(numpoints) + " X: " + std::to_string(x) +
           " Y: " + std::to_string(y) + " STEPSIZE: " + std::to_string(step) +
           " DWN?: " + std::to_string(down) + "\n";
}

// A whole frame: blank lines, banner, status, an empty line and the grid with
// the given cells drawn in order.
inline std::string Frame(const std::string& status, const std::vector<Cell>& cells) {
    std::vector<std::string> rows(48, std::string(98, ' '));
    for (const Cell& cell : cells) rows.at(cell.y).at(cell.x) = cell.c;
    std::string frame = CLEAR + std::string(BANNER) + status + "\n";
    for (const std::string& row : rows) frame += row + "\n";
    return frame;
}

// The frame of the given state with only the cursor on an empty grid.
inline std::string Frame(int numpoints, int x, int y, int step, int down) {
    return Frame(Status(numpoints, x, y, step, down), {{x, y, '&'}});
}

// Every status line the run printed, in order.
inline std::vector<std::string> StatusLines(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t at = out.find("Number of Points:"); at != std::string::npos;
         at = out.find("Number of Points:", at + 1))
        lines.push_back(out.substr(at, out.find('\n', at) + 1 - at));
    return lines;
}

// The last status line the run printed, or nothing if it printed none.
inline std::string LastStatus(const std::string& out) {
    std::vector<std::string> lines = StatusLines(out);
    return lines.empty() ? "" : lines.back();
}

// The last frame of a run that ended by clearing the console.
inline std::string LastFrame(const std::string& out) {
    size_t start = out.rfind(CLEAR + std::string(BANNER));
    if (start == std::string::npos || out.size() < start + CLEAR.size()) return "";
    return out.substr(start, out.size() - CLEAR.size() - start);
}

// Gives each test a fresh, empty working folder for the program.
struct ScratchTest : testing::Test {
    ScratchFolder scratch;
    fs::path dir = scratch.path;
    void SetUp() override { ASSERT_FALSE(dir.empty()) << "cannot make a scratch folder"; }
    RunResult Run(std::string_view input, const RunOptions& options = {}) {
        return RunPenwold(input, dir, options);
    }
    // Runs the program with the given arguments.
    RunResult RunWith(const std::vector<std::string>& args, std::string_view input) {
        RunOptions options;
        options.args = args;
        return Run(input, options);
    }
    // The names of the files the program left in its folder.
    std::vector<std::string> Files() { return FilesIn(dir); }
    static std::vector<std::string> FilesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

#endif
