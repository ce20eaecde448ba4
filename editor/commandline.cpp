// The command line: options, usage, and the drawing to open or preview.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "editor/penwold.h"
#include "quern/quernfile.h"

namespace {

constexpr char USAGE[] =
    "Usage: penwold [FILE]\n"
    "       penwold --svg FILE\n"
    "Place points on a 98 x 48 character grid with single keys read from standard\n"
    "input, and export them as a raw G-code or OpenSBP program for a CNC cutter or\n"
    "pen plotter. FILE, a drawing penwold exported, is opened to go on with it.\n"
    "\n"
    "  --svg FILE   write an SVG picture of the tool path of FILE to standard output\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "  --           end of options: a FILE that starts with - follows\n";

// The largest file opened as a drawing. A full table takes about 80 KB; this
// leaves ample room for hand edits and stops a file such as /dev/zero from
// filling the memory.
constexpr size_t MAXDRAWINGBYTES = 16 << 20;

// Says what was wrong with the arguments and where help is; status 2.
int UsageError(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "penwold: %s\nTry 'penwold --help'.\n", what.c_str());
    return 2;
}

// The drawing in the file at path, or nothing after saying on standard error
// why it cannot be opened.
std::optional<Drawing> OpenDrawing(const std::string& path) {
    FileFailure failure{};
    std::optional<std::string> text = ReadFile(path, &failure, MAXDRAWINGBYTES);
    if (!text) {
        std::fprintf(stderr, "penwold: %s: %s\n", path.c_str(), std::strerror(failure.err));
        return std::nullopt;
    }
    Drawing drawing = ParseDrawing(*text);
    if (drawing.line != 0) {
        std::fprintf(stderr, "penwold: %s:%zu: expected %s\n", path.c_str(), drawing.line,
                     drawing.expected.c_str());
        return std::nullopt;
    }
    return drawing;
}

// Fills the table with the drawing's points, which count as saved.
void LoadPoints(const Drawing& drawing) {
    for (const Point& p : drawing.points) PlacePoint(p.x, p.y, p.down);
    savedpoints = numpoints;
}

}  // namespace

int RunCommandLine(std::span<char* const> args) {
    std::optional<std::string> file;
    bool svg = false;
    bool options_ended = false;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        bool option = !options_ended && arg.size() > 1 && arg[0] == '-';
        if (option && arg == "--") {
            options_ended = true;
            continue;
        }
        if (option && (arg == "-h" || arg == "--help")) {
            std::fputs(USAGE, stdout);
            return SessionStatus();
        }
        if (option && arg == "--version") {
            std::puts("penwold " PENWOLD_VERSION);
            return SessionStatus();
        }
        if (option && arg == "--svg") {
            if (i + 1 == args.size()) return UsageError("option '--svg' needs a FILE");
            svg = true;
            arg = args[++i];
        } else if (option) {
            return UsageError("unknown option '" + std::string(arg) + "'");
        }
        if (file) return UsageError("too many arguments");
        file = arg;
    }

    std::optional<Drawing> drawing;
    if (file && !(drawing = OpenDrawing(*file))) return 1;
    if (svg) {
        std::string picture = SvgText(*drawing, *file);
        std::fwrite(picture.data(), 1, picture.size(), stdout);
        return SessionStatus();
    }
    if (drawing) LoadPoints(*drawing);
    if (!WaitForRoom()) return SessionStatus();
    return RunEditor();
}
