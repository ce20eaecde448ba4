// The command line: options, usage, and the drawing to open or preview.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "editor/editor.h"
#include "front/frontends.h"
#include "quern/quernconsole.h"
#include "quern/quernfile.h"

namespace {

constexpr char USAGE[] =
    "Usage: penwold [FILE]\n"
    "       penwold --screen [FILE]\n"
    "       penwold --svg FILE\n"
    "Place points on a 98 x 48 character grid with single keys read from standard\n"
    "input, and export them as a raw G-code or OpenSBP program for a CNC cutter or\n"
    "pen plotter. FILE, a drawing penwold exported, is opened to go on with it.\n"
    "\n"
    "  -s, --screen  edit on the whole terminal: keys act at once, u takes back a point\n"
    "  --svg FILE    write an SVG picture of the tool path of FILE to standard output\n"
    "  -h, --help    show this help and exit\n"
    "  --version     show the version and exit\n"
    "  --            end of options: a FILE that starts with - follows\n";

// The largest file opened as a drawing. A full table takes about 80 KB; this
// leaves ample room for hand edits and stops a file such as /dev/zero from
// filling the memory.
constexpr size_t MAXDRAWINGBYTES = 16 << 20;

// Says what was wrong with the arguments and where help is; status 2. Text
// from the command line goes through CaretNotation first: a name must not
// drive the terminal.
int UsageError(const std::string& what) {
    Report("penwold: " + what + "\nTry 'penwold --help'.");
    return 2;
}

// Says why the command line cannot be done as asked; status 2.
int Refuse(const std::string& why) {
    Report(why);
    return 2;
}

// The drawing in the file at path, or nothing after saying on standard error
// why it cannot be opened.
std::optional<Drawing> OpenDrawing(const std::string& path) {
    std::variant<std::string, FileFailure> text = LoadFile(path, MAXDRAWINGBYTES);
    if (const FileFailure* failure = std::get_if<FileFailure>(&text)) {
        ReportError("penwold: " + CaretNotation(path), failure->err);
        return std::nullopt;
    }
    ParsedDrawing parsed = ParseDrawing(std::get<std::string>(text));
    if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
        Report("penwold: " + CaretNotation(path) + ":" + std::to_string(refusal->line) + ": expected " +
               refusal->expected);
        return std::nullopt;
    }
    return std::get<Drawing>(std::move(parsed));
}

// Prints text on standard output; gives the exit status once it is delivered.
int Print(std::string_view text) {
    Output(text);
    return SessionStatus();
}

}  // namespace

int RunCommandLine(std::span<char* const> args) {
    std::optional<std::string> file;
    bool svg = false;
    bool screen = false;
    bool options_ended = false;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        bool option = !options_ended && arg.size() > 1 && arg[0] == '-';
        if (option && arg == "--") {
            options_ended = true;
            continue;
        }
        if (option && (arg == "-h" || arg == "--help")) return Print(USAGE);
        if (option && arg == "--version") return Print("penwold " PENWOLD_VERSION "\n");
        if (option && (arg == "-s" || arg == "--screen")) {
            screen = true;
            continue;
        }
        if (option && arg == "--svg") {
            if (i + 1 == args.size()) return UsageError("option '--svg' needs a FILE");
            svg = true;
            arg = args[++i];
        } else if (option) {
            return UsageError("unknown option '" + CaretNotation(arg) + "'");
        }
        if (file) return UsageError("too many arguments");
        file = arg;
    }

    if (svg && screen) return UsageError("--svg and --screen cannot go together");
    if (screen && !SCREEN_MODE)
        return Refuse("penwold: this build has no screen mode: ncurses was missing when it was built");
    if (screen && !OnTerminal()) return Refuse("penwold: --screen needs a terminal");

    std::optional<Drawing> drawing;
    if (file && !(drawing = OpenDrawing(*file))) return 1;
    if (svg) return Print(SvgText(*drawing, *file));
    if (drawing) AppendDrawing(*drawing, *file);
    if (!screen && !WaitForRoom()) return SessionStatus();
    // From here on a closed terminal, kill or Ctrl-C first saves the points
    // not yet exported.
    CatchEndingSignals();
    return screen ? RunScreen() : RunEditor();
}
