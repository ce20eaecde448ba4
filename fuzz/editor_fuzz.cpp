// Fuzz target: arbitrary bytes as the editor's standard input.
//
// Each input runs the whole line console, from its start state to the end of
// the input: keys, step entries and export dialogs. Afterwards the cursor must
// be on the grid, the table within its bounds, and every file the export
// dialog wrote must read back, in the format its own first line names, as
// exactly the points the table held when it was written.
//
// The sandbox: the link wraps the file system calls that writing a file makes
// (-Wl,--wrap=open and the others in CMakeLists.txt, which quernwrite.h
// lists). While the editor runs, every name it passes to them, however
// spelled, is mapped to a file inside this harness's own scratch folder, so no
// input can touch a file outside it. A call that is not wrapped would reach
// the real disk; so the editor runs in an empty folder of its own, and the
// harness fails when anything appears there, or at a name the editor used
// that held nothing before. ftruncate, which takes no name, is wrapped only to
// learn when a file written in place is complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <variant>

#include "editor/editor.h"
#include "front/console/console.h"
#include "quern/quernconsole.h"
#include "quern/quernfile.h"

namespace fs = std::filesystem;

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_stat(const char* path, struct stat* info);
int __real_lstat(const char* path, struct stat* info);
int __real_rename(const char* from, const char* to);
int __real_ftruncate(int fd, off_t length);
int __real_unlink(const char* path);
ssize_t __real_readlink(const char* path, char* buf, size_t size);
}

namespace {

// A name the editor used, the scratch file that stands in for it, and
// whether the real name held anything before.
struct StandInFile {
    std::string file;
    bool existed;
};

fs::path scratch;                            // the harness's own folder
fs::path jail;                               // the editor's working folder, kept empty
bool editing = false;                        // true while the editor runs
std::map<std::string, StandInFile> mapped;   // each name the program used
std::map<std::string, uint32_t> exports;     // each name a file was written to, and the table size then
std::map<int, std::string> written;          // each descriptor opened for writing, and its name

void RemoveScratch() { fs::remove_all(scratch); }

void SetUpOnce() {
    std::string dir = (fs::temp_directory_path() / "penwold-fuzz-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    scratch = dir;
    jail = scratch / "jail";
    fs::create_directory(jail);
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
    if (added) {
        struct stat info;
        entry->second.file = (scratch / ("file-" + std::to_string(mapped.size()))).string();
        entry->second.existed = __real_lstat(path, &info) == 0;
    }
    return entry->second.file.c_str();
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

void Check(bool holds, const char* what, const std::string& detail = "") {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s%s\n", what, detail.c_str());
    std::abort();
}

// Runs the editor on the input in its own empty folder, with every name it
// uses mapped into the scratch folder.
void RunSandboxed() {
    int back = __real_open(".", O_RDONLY | O_DIRECTORY);
    if (back < 0 || chdir(jail.c_str()) != 0) std::abort();
    editing = true;
    RunEditor();
    editing = false;
    if (fchdir(back) != 0) std::abort();
    close(back);
}

void CheckSandbox() {
    for (const auto& entry : fs::directory_iterator(jail))
        Check(false, "the editor made a file outside the scratch folder: ", entry.path().filename());
    for (const auto& [name, stand_in] : mapped) {
        struct stat info;
        bool appeared = !stand_in.existed && __real_lstat((jail / name).c_str(), &info) == 0;
        Check(!appeared, "a file appeared at a name the editor used: ", name);
    }
}

void CheckState() {
    Check(OnGrid(X, Y), "the cursor is on the grid");
    Check(numpoints <= MAXPOINTS, "numpoints <= MAXPOINTS");
    for (const Point& p : Table()) {
        Check(OnGrid(p.x, p.y), "every point is on the grid");
        Check(p.down == 0 || p.down == 1, "every pen flag is 0 or 1");
    }
    for (const auto& [name, count] : exports) {
        std::variant<std::string, FileFailure> text = LoadFile(mapped.at(name).file);
        Check(std::holds_alternative<std::string>(text), "an exported file can be read back");
        ParsedDrawing parsed = ParseDrawing(std::get<std::string>(text));
        const Drawing* drawing = std::get_if<Drawing>(&parsed);
        Check(drawing != nullptr, "an exported file reads back as a drawing");
        std::span<const Point> table(points, count);
        Check(std::equal(table.begin(), table.end(), drawing->points.begin(), drawing->points.end()),
              "an exported file holds the table as it was");
        Check(std::get<std::string>(text) == DrawingText(drawing->format, table),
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
    int fd = __real_open(StandIn(path), flags, mode);
    if (editing && fd >= 0 && (flags & O_ACCMODE) != O_RDONLY) written[fd] = path;
    return fd;
}

// A file written in place is cut to its new length last: it then holds the
// table as it is now.
int __wrap_ftruncate(int fd, off_t length) {
    int result = __real_ftruncate(fd, length);
    if (editing && result == 0 && written.count(fd)) exports[written[fd]] = numpoints;
    return result;
}

int __wrap_stat(const char* path, struct stat* info) { return __real_stat(StandIn(path), info); }
int __wrap_lstat(const char* path, struct stat* info) { return __real_lstat(StandIn(path), info); }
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
    written.clear();
    ResetEditor();
    RunSandboxed();
    CheckSandbox();
    CheckState();
    for (const auto& [name, stand_in] : mapped) fs::remove(stand_in.file);
    return 0;
}

}  // extern "C"
