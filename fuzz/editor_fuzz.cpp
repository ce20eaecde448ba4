// Fuzz target: arbitrary bytes as the editor's standard input.
//
// Each input runs the whole editor, from its start state to the end of the
// input: keys, step entries and export dialogs. Afterwards the cursor must be
// on the grid, the table within its bounds, and every file the export dialog
// wrote must hold exactly the table as it was then, in one of the two formats.
//
// The program opens its export files with fopen; the link wraps that call
// (-Wl,--wrap=fopen), and while the editor runs every name it asks for, however
// spelled, is mapped to a file inside this harness's own scratch folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "editor/penwold.h"
#include "quern/quernfile.h"
#include "quern/querntermgrx.h"

namespace fs = std::filesystem;

extern "C" std::FILE* __real_fopen(const char* path, const char* mode);

namespace {

// One name the export dialog wrote to, and how many points the table held then.
struct Export {
    fs::path file;     // where the harness let the program write it
    uint32_t points;   // table size when the file was opened
};

fs::path scratch;                        // the harness's own folder
bool editing = false;                    // true while the editor runs
std::map<std::string, Export> exports;   // by the name the program asked for

void RemoveScratch() { fs::remove_all(scratch); }

void SetUpOnce() {
    char dir[] = "/tmp/penwold-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    scratch = dir;
    std::atexit(RemoveScratch);
    // Frames go nowhere; a large buffer keeps that cheap.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// Makes data the whole of standard input.
void FeedInput(const uint8_t* data, size_t size) {
    fs::path keys = scratch / "keys";
    int fd = open(keys.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);
    if (!std::freopen(keys.c_str(), "rb", stdin)) std::abort();
}

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool OnGrid(int32_t x, int32_t y) { return 0 <= x && x < RESX && 0 <= y && y < RESY; }

void CheckState() {
    Check(OnGrid(X, Y), "the cursor is on the grid");
    Check(numpoints <= MAXPOINTS, "numpoints <= MAXPOINTS");
    for (uint32_t i = 0; i < numpoints; ++i) {
        const Point& p = points[i];
        Check(OnGrid(p.x, p.y), "every point is on the grid");
        Check(p.down == 0 || p.down == 1, "every pen flag is 0 or 1");
    }
    for (const auto& [name, exported] : exports) {
        std::optional<std::string> text = ReadFile(exported.file);
        Check(text.has_value(), "an exported file can be read back");
        std::span<const Point> table(points, exported.points);
        Check(*text == GcodeText(table) || *text == OpenSbpText(table),
              "an exported file holds the table in one of the formats");
    }
}

}  // namespace

extern "C" std::FILE* __wrap_fopen(const char* path, const char* mode) {
    if (!editing) return __real_fopen(path, mode);
    auto [entry, added] = exports.try_emplace(path);
    if (added) entry->second.file = scratch / ("export-" + std::to_string(exports.size()));
    entry->second.points = numpoints;
    return __real_fopen(entry->second.file.c_str(), mode);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (scratch.empty()) SetUpOnce();
    FeedInput(data, size);
    exports.clear();
    editing = true;
    RunEditor();
    editing = false;
    CheckState();
    for (const auto& [name, exported] : exports) fs::remove(exported.file);
    return 0;
}
