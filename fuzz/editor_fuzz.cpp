// Fuzz target: arbitrary bytes as the editor's standard input.
//
// Each input runs the whole editor, from its start state to the end of the
// input: keys, step entries and export dialogs. Afterwards the cursor must be
// on the grid, the table within its bounds, and every file the export dialog
// wrote must read back, in the format its own first line names, as exactly the
// points the table held when it was written.
//
// The link wraps the file system calls that writing a file makes
// (-Wl,--wrap=open and the others below): while the editor runs, every name it
// uses, however spelled, is mapped to a file inside this harness's own scratch
// folder, so no input can touch a file outside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "editor/penwold.h"
#include "quern/quernconsole.h"
#include "quern/quernfile.h"
#include "quern/querntermgrx.h"

namespace fs = std::filesystem;

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_stat(const char* path, struct stat* info);
int __real_lstat(const char* path, struct stat* info);
int __real_statfs(const char* path, struct statfs* info);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
ssize_t __real_readlink(const char* path, char* buf, size_t size);
}

namespace {

fs::path scratch;                            // the harness's own folder
bool editing = false;                        // true while the editor runs
std::map<std::string, std::string> mapped;   // each name the program used, and its stand-in
std::map<std::string, uint32_t> exports;     // each name a file was written to, and the table size then

void RemoveScratch() { fs::remove_all(scratch); }

void SetUpOnce() {
    std::string dir = (fs::temp_directory_path() / "penwold-fuzz-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    scratch = dir;
    std::atexit(RemoveScratch);
    // Frames go nowhere; a large buffer keeps that cheap.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// The stand-in for a name the program uses while it runs: one file of the
// scratch folder for each distinct name.
const char* StandIn(const char* path) {
    if (!editing) return path;
    auto [entry, added] = mapped.try_emplace(path);
    if (added) entry->second = (scratch / ("file-" + std::to_string(mapped.size()))).string();
    return entry->second.c_str();
}

// Makes data the whole of standard input.
void FeedInput(const uint8_t* data, size_t size) {
    fs::path keys = scratch / "keys";
    int fd = __real_open(keys.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);
    fd = __real_open(keys.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) std::abort();
    close(fd);
    console_input = {};
}

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool OnGrid(int32_t x, int32_t y) { return 0 <= x && x < RESX && 0 <= y && y < RESY; }

bool SamePoints(const std::vector<Point>& read, std::span<const Point> table) {
    if (read.size() != table.size()) return false;
    for (size_t i = 0; i < read.size(); ++i)
        if (read[i].x != table[i].x || read[i].y != table[i].y || read[i].down != table[i].down) return false;
    return true;
}

void CheckState() {
    Check(OnGrid(X, Y), "the cursor is on the grid");
    Check(numpoints <= MAXPOINTS, "numpoints <= MAXPOINTS");
    for (uint32_t i = 0; i < numpoints; ++i) {
        const Point& p = points[i];
        Check(OnGrid(p.x, p.y), "every point is on the grid");
        Check(p.down == 0 || p.down == 1, "every pen flag is 0 or 1");
    }
    for (const auto& [name, count] : exports) {
        std::optional<std::string> text = ReadFile(mapped.at(name));
        Check(text.has_value(), "an exported file can be read back");
        Drawing drawing = ParseDrawing(*text);
        Check(drawing.line == 0, "an exported file reads back as a drawing");
        std::span<const Point> table(points, count);
        Check(SamePoints(drawing.points, table), "an exported file holds the table as it was");
        Check(*text == (drawing.format == GCODE ? GcodeText(table) : OpenSbpText(table)),
              "an exported file is written exactly in the format its first line names");
    }
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // A file emptied where it is holds the table as it is now.
    if (editing && (flags & O_TRUNC)) exports[path] = numpoints;
    return __real_open(StandIn(path), flags, mode);
}

int __wrap_stat(const char* path, struct stat* info) { return __real_stat(StandIn(path), info); }
int __wrap_lstat(const char* path, struct stat* info) { return __real_lstat(StandIn(path), info); }
int __wrap_statfs(const char* path, struct statfs* info) { return __real_statfs(StandIn(path), info); }
int __wrap_unlink(const char* path) { return __real_unlink(StandIn(path)); }
ssize_t __wrap_readlink(const char* path, char* buf, size_t size) {
    return __real_readlink(StandIn(path), buf, size);
}

int __wrap_rename(const char* from, const char* to) {
    int result = __real_rename(StandIn(from), StandIn(to));
    if (editing && result == 0) exports[to] = numpoints;  // a file replaced whole
    return result;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (scratch.empty()) SetUpOnce();
    FeedInput(data, size);
    mapped.clear();
    exports.clear();
    ResetEditor();
    editing = true;
    RunEditor();
    editing = false;
    CheckState();
    for (const auto& [name, file] : mapped) fs::remove(file);
    return 0;
}

}  // extern "C"
