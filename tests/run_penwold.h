// Runs the built program as a child process, for end-to-end tests, and builds
// the frames it is expected to print.
#ifndef RUN_PENWOLD_H
#define RUN_PENWOLD_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

inline constexpr std::string_view BANNER =
    "Penwold CAD | move a e , o | step . | pen p | point space | export y | quit q\n";
inline const std::string CLEAR(32, '\n');  // what ClrScr prints

// What one run of the program left behind.
struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, or 128 + signal number
};

inline std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWhole(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
}

// Runs the program in dir with input as its standard input, which then ends.
inline RunResult RunPenwold(std::string_view input, const fs::path& dir) {
    fs::path io = dir / ".io";
    fs::create_directories(io);
    WriteWhole(io / "in", input);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) == 0) {
            dup2(open((io / "in").c_str(), O_RDONLY), 0);
            dup2(open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            execl(PENWOLD_BINARY, "penwold", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult result{ReadWhole(io / "out"), ReadWhole(io / "err"),
                     WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus)};
    fs::remove_all(io);
    return result;
}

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

// The last frame of a run that ended by clearing the console.
inline std::string LastFrame(const std::string& out) {
    size_t start = out.rfind(CLEAR + std::string(BANNER));
    if (start == std::string::npos || out.size() < start + CLEAR.size()) return "";
    return out.substr(start, out.size() - CLEAR.size() - start);
}

// Gives each test a fresh, empty working folder for the program.
struct ScratchTest : testing::Test {
    fs::path dir;
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("penwold-" + std::string(info->test_suite_name()) + "-" +
                                           std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    RunResult Run(std::string_view input) { return RunPenwold(input, dir); }
    // The names of the files the program left in its folder.
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

#endif
