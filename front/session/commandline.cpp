// The command line: options, usage, and the drawing to open or preview.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "editor/editor.h"
#include "front/console/console.h"
#include "front/screen/screenmode.h"
#include "front/send/send.h"
#include "front/session/session.h"
#include "quern/quernconsole.h"
#include "quern/quernfile.h"
#include "quern/querntext.h"

namespace {

constexpr char USAGE[] =
    "Usage: penwold [-m NAME] [FILE]\n"
    "       penwold --screen [-m NAME] [--port PORT] [FILE]\n"
    "       penwold [-m NAME] --svg FILE\n"
    "       penwold [-m NAME] --output OUT FILE\n"
    "       penwold -m NAME --send PORT [--check] FILE\n"
    "       penwold --print-machine NAME\n"
    "       penwold --help | --version\n"
    "Place points on a 98 x 48 character grid with single keys read from standard\n"
    "input, and export them as a raw G-code or OpenSBP program for a CNC cutter or\n"
    "pen plotter. FILE, a drawing penwold exported, is opened to go on with it.\n"
    "\n"
    "  -s, --screen          edit on the whole terminal: keys act at once, x deletes,\n"
    "                        u undoes, Ctrl-R redoes, ? lists every key\n"
    "  --port PORT           with --screen and -m: the serial port that s sends the\n"
    "                        drawing to, in place of the profile's port\n"
    "  --svg FILE            write an SVG picture of the tool path of FILE to standard output\n"
    "  -m, --machine NAME    write and read programs for machine NAME: plotter, laser,\n"
    "                        router, shopbot, ~/.config/penwold/NAME.toml, or a path\n"
    "                        with a /\n"
    "  --print-machine NAME  print the profile of machine NAME, every setting explained\n"
    "  -o, --output OUT      write the points of FILE to OUT without the editor: OpenSBP\n"
    "                        when OUT ends in .sbp, G-code in .gcode (any case), else the\n"
    "                        machine's language (G-code without one); - is standard output\n"
    "  --send PORT           send the points of FILE as G-code to the GRBL controller\n"
    "                        on serial port PORT (needs -m): q stops, space holds\n"
    "  --check               with --send: check every line in GRBL's check mode,\n"
    "                        moving nothing\n"
    "  -h, --help            show this help and exit\n"
    "  --version             show the version and exit\n"
    "  --                    end of options: a FILE that starts with - follows\n"
    "\n"
    "Each option may be given once; a second time is refused. --svg, --output,\n"
    "--print-machine and --screen are actions: one at a time. --print-machine\n"
    "takes no -m: it prints the machine it names. A FILE of - is standard input,\n"
    "for --svg, --output and --send; an OUT of - is standard output.\n"
    "\n"
    "Examples:\n"
    "  penwold -m plotter                       draw for a GRBL pen plotter\n"
    "  penwold -m laser -o logo.nc logo.gcode   a drawing converted for a GRBL laser\n"
    "  penwold -m shopbot -o part.sbp d.gcode   the same drawing for a ShopBot\n"
    "  penwold -m router --svg part.nc          the path a router takes through part.nc\n"
    "  penwold -sm plotter --port /dev/ttyUSB0  draw, and send it with s\n";

// Values getopt_long gives the options that have no short form.
enum LongOnly { VERSION = 256, SVG, PRINT_MACHINE, SEND, CHECK, PORT };

// A leading '-' gives every other argument in its place, and ':' tells a
// missing argument from an unknown option.
constexpr char SHORT_OPTIONS[] = "-:hsm:o:";
constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION},
    {"screen", no_argument, nullptr, 's'},
    {"svg", optional_argument, nullptr, SVG},  // FILE follows, or --svg=FILE
    {"machine", required_argument, nullptr, 'm'},
    {"print-machine", required_argument, nullptr, PRINT_MACHINE},
    {"output", required_argument, nullptr, 'o'},
    {"send", required_argument, nullptr, SEND},
    {"check", no_argument, nullptr, CHECK},
    {"port", required_argument, nullptr, PORT},
    {nullptr, 0, nullptr, 0},
};

// The largest file opened as a drawing. A full table takes about 80 KB; this
// leaves ample room for hand edits and stops a file such as /dev/zero from
// filling the memory.
constexpr size_t MAXDRAWINGBYTES = 16 << 20;

// Says what was wrong with the arguments and where help is.
int UsageError(const std::string& what) {
    Report(PenwoldSays("", what) + "\nTry 'penwold --help'.");
    return EXIT_REFUSED;
}

// The name that stands for standard input as FILE and standard output as OUT.
constexpr std::string_view STANDARD_STREAM = "-";

// The drawing in the file at path (standard input for "-"), or nothing after
// saying on standard error why it cannot be opened. Under a machine profile,
// a program the profile wrote is read as it wrote it.
std::optional<Drawing> OpenDrawing(const std::string& path) {
    std::string opened = path == STANDARD_STREAM ? "/dev/stdin" : path;
    std::variant<std::string, FileFailure> text = LoadFile(opened, MAXDRAWINGBYTES);
    if (const FileFailure* failure = std::get_if<FileFailure>(&text)) {
        Failed(EXIT_FAILED, path, "", failure->err);
        return std::nullopt;
    }
    const std::string& read = std::get<std::string>(text);
    bool machines_own = session_machine && IsMachineProgram(read);
    ParsedDrawing parsed = machines_own ? ParseMachineProgram(*session_machine, read) : ParseDrawing(read);
    if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
        Failed(EXIT_FAILED, path + ":" + std::to_string(refusal->line),
               RefusalText(*refusal, session_machine ? session_machine->name : ""));
        return std::nullopt;
    }
    return std::get<Drawing>(std::move(parsed));
}

// Prints text on standard output; gives the exit status once it is delivered.
int Print(std::string_view text) {
    Output(text);
    return SessionStatus();
}

// The option as the message about it names it: its long name when it was
// given as one, else its letter.
std::string OptionName(int value, std::string_view given) {
    if (given.starts_with("--"))
        for (const option& o : LONG_OPTIONS)
            if (o.name && o.val == value) return "--" + std::string(o.name);
    return "-" + std::string(1, static_cast<char>(value));
}

// What an option's argument is called in the messages.
std::string_view ArgumentName(int value) {
    switch (value) {
    case 'm':
    case PRINT_MACHINE: return "a NAME";
    case 'o': return "an OUT";
    case SEND:
    case PORT: return "a PORT";
    default: return "a FILE";
    }
}

// Why getopt_long did not take the argument given: a long option that is
// ambiguous or takes no value, or an unknown option (named whole, as given).
std::string NotAnOption(std::string_view given, int value) {
    if (given.starts_with("--") && given.size() > 2) {
        std::string_view name = given.substr(2, given.find('=') - 2);
        if (value != 0) return "option '" + OptionName(value, given) + "' takes no value";
        size_t matches = std::count_if(std::begin(LONG_OPTIONS), std::end(LONG_OPTIONS), [&](const option& o) {
            return o.name && std::string_view(o.name).starts_with(name);
        });
        if (matches > 1) return "option '--" + CaretNotation(name) + "' is ambiguous";
    }
    return "unknown option '" + CaretNotation(given) + "'";
}

// Writes the points of the drawing read from file to out, in the format its
// name ends in, else in the profile's language (G-code without one); to
// standard output for "-", and else nothing there. Status 0, or 1 when it
// cannot be written.
int Convert(const Drawing& drawing, const std::string& file, const std::string& out) {
    AppendDrawing(drawing, file);
    Format format = FormatOfName(out).value_or(session_machine ? session_machine->format : GCODE);
    if (out == STANDARD_STREAM) return Print(ProgramText(format, Table()));
    if (std::optional<FileFailure> failed = ExportTable(format, out))
        return Failed(EXIT_FAILED, out, failed->what, failed->err);
    return EXIT_DONE;
}

// Whether an option's value is one getopt_long gives an option (rather
// than an argument that is no option, or a fault).
bool IsOption(int value) { return value != 1 && value != ':' && value != '?'; }

}  // namespace

int RunCommandLine(std::span<char* const> args) {
    TakeConsole();  // everything the program prints goes through the console helpers
    std::optional<std::string> file;
    std::optional<std::string> machine;
    std::optional<std::string> output;
    std::optional<std::string> print_machine;
    std::optional<std::string> send;
    std::optional<std::string> port;
    bool check = false;
    bool svg = false;
    bool screen = false;
    std::vector<int> given_options;  // each option once
    int argc = static_cast<int>(args.size());
    opterr = 0;  // the messages are the program's own
    optind = 0;  // from the start
    for (;;) {
        // getopt_long moves past an argument only once it has used all of it,
        // so the argument it reads now is the one optind names.
        int reading = std::max(optind, 1);
        int got = getopt_long(argc, args.data(), SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (got == -1) break;
        std::string_view given = reading < argc ? args[reading] : "";
        if (IsOption(got) && std::ranges::count(given_options, got) > 0)
            return UsageError("option '" + OptionName(got, given) + "' is given twice");
        given_options.push_back(got);
        // An empty value names nothing: the option is as good as missing.
        bool valued = got == 'm' || got == 'o' || got == SEND || got == PORT || got == PRINT_MACHINE || got == SVG;
        if (valued && optarg && *optarg == '\0')
            return UsageError("option '" + OptionName(got, given) + "' needs " + std::string(ArgumentName(got)));
        if (got == 1 && *optarg == '\0') return UsageError("an empty FILE names no file");
        switch (got) {
        case 'h': return Print(USAGE);
        case VERSION: return Print("penwold " PENWOLD_VERSION "\n");
        case 's': screen = true; break;
        case 'm': machine = optarg; break;
        case 'o': output = optarg; break;
        case SEND: send = optarg; break;
        case CHECK: check = true; break;
        case PORT: port = optarg; break;
        case PRINT_MACHINE: print_machine = optarg; break;
        case ':':
            return UsageError("option '" + OptionName(optopt, given) + "' needs " +
                              std::string(ArgumentName(optopt)));
        case '?': return UsageError(NotAnOption(given, optopt));
        case SVG:
            svg = true;
            if (!optarg) break;
            [[fallthrough]];
        default:  // 1: an argument that is no option
            if (file) return UsageError("too many arguments");
            file = optarg;
        }
    }
    for (; optind < argc; ++optind) {  // the arguments after "--"
        if (file) return UsageError("too many arguments");
        file = args[static_cast<size_t>(optind)];
        if (file->empty()) return UsageError("an empty FILE names no file");
    }

    if (print_machine && (file || output || svg || screen || send))
        return UsageError("--print-machine cannot go with a FILE, --output, --svg, --screen or --send");
    if (print_machine && machine) return UsageError("--print-machine takes no -m: it prints the machine it names");
    if (print_machine) {
        std::optional<Machine> found = FindMachine(*print_machine);
        return found ? Print(MachineText(*found)) : 2;
    }
    if (port && !screen) return UsageError("--port goes with --screen: it names the port the s key sends to");
    if (svg && !file) return UsageError("option '--svg' needs a FILE");
    if (svg && screen) return UsageError("--svg and --screen cannot go together");
    if (output && (svg || screen)) return UsageError("--output cannot go with --svg or --screen");
    if (output && !file) return UsageError("option '--output' needs a FILE to read");
    if (send && (svg || screen || output)) return UsageError("--send cannot go with --svg, --screen or --output");
    if (send && !file) return UsageError("option '--send' needs a FILE to send");
    if (send && !machine) return UsageError("--send needs a machine profile: -m NAME");
    if (check && !send) return UsageError("--check goes with --send PORT");
    if (file == STANDARD_STREAM && !svg && !output && !send)
        return UsageError(
            "a FILE of - (standard input) goes with --svg, --output or --send: the editor reads its keys there");
    if (machine && !(session_machine = FindMachine(*machine))) return EXIT_REFUSED;
    if (send && session_machine->format != GCODE)
        return Failed(EXIT_REFUSED, "",
                      "--send streams G-code to a GRBL controller, and machine '" + session_machine->name +
                          "' writes OpenSBP");
    if (screen && !SCREEN_MODE)
        return Failed(EXIT_REFUSED, "",
                      "this build has no screen mode: ncurses was missing when it was built (Debian's "
                      "libncurses-dev: make run installs it and builds again)");
    if (screen && !OnTerminal()) return Failed(EXIT_REFUSED, "", "--screen needs a terminal");

    std::optional<Drawing> drawing;
    if (file && !(drawing = OpenDrawing(*file))) return EXIT_FAILED;
    if (svg) return Print(SvgText(*drawing, *file, session_machine));
    if (output) return Convert(*drawing, *file, *output);
    if (send) return RunSend(*session_machine, *drawing, *send, check);
    if (drawing) AppendDrawing(*drawing, *file);
    if (!screen && !WaitForRoom()) return SessionStatus();
    // From here on a closed terminal, kill or Ctrl-C first saves the points
    // not yet exported.
    CatchEndingSignals();
    return screen ? RunScreen(port.value_or("")) : RunEditor();
}
