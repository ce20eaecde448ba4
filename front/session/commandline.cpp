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
    "       penwold -m NAME --frame PORT FILE\n"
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
    "  --frame PORT          trace the box around the points of FILE with the tool\n"
    "                        off (needs -m), to see where the drawing lands\n"
    "  -h, --help            show this help and exit\n"
    "  --version             show the version and exit\n"
    "  --                    end of options: a FILE that starts with - follows\n"
    "\n"
    "Each option may be given once; a second time is refused. --svg, --output,\n"
    "--print-machine and --screen are actions: one at a time. --print-machine\n"
    "takes no -m: it prints the machine it names. A FILE of - is standard input,\n"
    "for --svg, --output, --send and --frame; an OUT of - is standard output.\n"
    "\n"
    "Examples:\n"
    "  penwold -m plotter                       draw for a GRBL pen plotter\n"
    "  penwold -m laser -o logo.nc logo.gcode   a drawing converted for a GRBL laser\n"
    "  penwold -m shopbot -o part.sbp d.gcode   the same drawing for a ShopBot\n"
    "  penwold -m router --svg part.nc          the path a router takes through part.nc\n"
    "  penwold -sm plotter --port /dev/ttyUSB0  draw, and send it with s\n";

// Values getopt_long gives the options that have no short form.
enum LongOnly { VERSION = 256, SVG, PRINT_MACHINE, SEND, CHECK, PORT, FRAME };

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
    {"frame", required_argument, nullptr, FRAME},
    {nullptr, 0, nullptr, 0},
};

// The largest file opened as a drawing. A full table takes about 80 KB; this
// leaves ample room for hand edits and stops a file such as /dev/zero from
// filling the memory.
constexpr size_t MAXDRAWINGBYTES = 16 << 20;

// What was wrong with the arguments, and where help is.
Failure UsageError(const std::string& what) {
    return {EXIT_REFUSED, PenwoldSays("", what) + "\nTry 'penwold --help'."};
}

// The name that stands for standard input as FILE and standard output as OUT.
constexpr std::string_view STANDARD_STREAM = "-";

// The drawing in the file at path (standard input for "-"), or why it cannot
// be opened. Under a machine profile, a program the profile wrote is read as
// it wrote it.
std::variant<Drawing, Failure> OpenDrawing(const std::string& path) {
    std::string opened = path == STANDARD_STREAM ? "/dev/stdin" : path;
    std::variant<std::string, FileFailure> text = LoadFile(opened, MAXDRAWINGBYTES);
    if (const FileFailure* failure = std::get_if<FileFailure>(&text)) return Failed(EXIT_FAILED, path, "", failure->err);
    const std::string& read = std::get<std::string>(text);
    bool machines_own = session_machine && IsMachineProgram(read);
    ParsedDrawing parsed = machines_own ? ParseMachineProgram(*session_machine, read) : ParseDrawing(read);
    if (const Refusal* refusal = std::get_if<Refusal>(&parsed))
        return Failed(EXIT_FAILED, path + ":" + std::to_string(refusal->line),
                      RefusalText(*refusal, session_machine ? session_machine->name : ""));
    return std::get<Drawing>(std::move(parsed));
}

// Prints text on standard output; what failed, once it is delivered.
std::optional<Failure> Print(std::string_view text) {
    Output(text);
    return SessionFailure();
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
    case PORT:
    case FRAME: return "a PORT";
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
// standard output for "-", and else nothing there. A failure when it cannot
// be written.
std::optional<Failure> Convert(const Drawing& drawing, const std::string& file, const std::string& out) {
    AppendDrawing(drawing, file);
    Format format = FormatOfName(out).value_or(session_machine ? session_machine->format : GCODE);
    if (out == STANDARD_STREAM) return Print(ProgramText(format, Table()));
    if (std::optional<FileFailure> failed = ExportTable(format, out))
        return Failed(EXIT_FAILED, out, failed->what, failed->err);
    return std::nullopt;
}

// Whether an option's value is one getopt_long gives an option (rather
// than an argument that is no option, or a fault).
bool IsOption(int value) { return value != 1 && value != ':' && value != '?'; }

// What the command line asks for.
struct CommandLine {
    const char* answer = nullptr;  // --help or --version: the text printed, and nothing else is done
    std::optional<std::string> file;
    std::optional<std::string> machine;
    std::optional<std::string> output;
    std::optional<std::string> print_machine;
    std::optional<std::string> send;
    std::optional<std::string> port;
    std::optional<std::string> frame;
    bool check = false;
    bool svg = false;
    bool screen = false;
};

// Reads the options and the FILE as getopt_long does, each option once; or
// the usage error. --help and --version end the reading.
std::variant<CommandLine, Failure> ReadCommandLine(std::span<char* const> args) {
    CommandLine line;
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
        bool valued =
            got == 'm' || got == 'o' || got == SEND || got == PORT || got == FRAME || got == PRINT_MACHINE || got == SVG;
        if (valued && optarg && *optarg == '\0')
            return UsageError("option '" + OptionName(got, given) + "' needs " + std::string(ArgumentName(got)));
        if (got == 1 && *optarg == '\0') return UsageError("an empty FILE names no file");
        switch (got) {
        case 'h': line.answer = USAGE; return line;
        case VERSION: line.answer = "penwold " PENWOLD_VERSION "\n"; return line;
        case 's': line.screen = true; break;
        case 'm': line.machine = optarg; break;
        case 'o': line.output = optarg; break;
        case SEND: line.send = optarg; break;
        case CHECK: line.check = true; break;
        case PORT: line.port = optarg; break;
        case FRAME: line.frame = optarg; break;
        case PRINT_MACHINE: line.print_machine = optarg; break;
        case ':':
            return UsageError("option '" + OptionName(optopt, given) + "' needs " +
                              std::string(ArgumentName(optopt)));
        case '?': return UsageError(NotAnOption(given, optopt));
        case SVG:
            line.svg = true;
            if (!optarg) break;
            [[fallthrough]];
        default:  // 1: an argument that is no option
            if (line.file) return UsageError("too many arguments");
            line.file = optarg;
        }
    }
    for (; optind < argc; ++optind) {  // the arguments after "--"
        if (line.file) return UsageError("too many arguments");
        line.file = args[static_cast<size_t>(optind)];
        if (line.file->empty()) return UsageError("an empty FILE names no file");
    }
    return line;
}

// --print-machine, an action that goes with no other, nor with a FILE or -m:
// prints the profile it names.
std::optional<Failure> PrintMachine(const CommandLine& line) {
    if (line.file || line.output || line.svg || line.screen || line.send || line.frame)
        return UsageError("--print-machine cannot go with a FILE, --output, --svg, --screen, --send or --frame");
    if (line.machine) return UsageError("--print-machine takes no -m: it prints the machine it names");
    std::variant<Machine, Failure> found = FindMachine(*line.print_machine);
    if (const Failure* refused = std::get_if<Failure>(&found)) return *refused;
    return Print(MachineText(std::get<Machine>(found)));
}

// The usage error of options that do not go together, or that lack what they
// need; nothing when they are right.
std::optional<Failure> WrongTogether(const CommandLine& line) {
    if (line.port && !line.screen) return UsageError("--port goes with --screen: it names the port the s key sends to");
    if (line.svg && !line.file) return UsageError("option '--svg' needs a FILE");
    if (line.svg && line.screen) return UsageError("--svg and --screen cannot go together");
    if (line.output && (line.svg || line.screen)) return UsageError("--output cannot go with --svg or --screen");
    if (line.output && !line.file) return UsageError("option '--output' needs a FILE to read");
    if (line.send && (line.svg || line.screen || line.output))
        return UsageError("--send cannot go with --svg, --screen or --output");
    if (line.send && !line.file) return UsageError("option '--send' needs a FILE to send");
    if (line.send && !line.machine) return UsageError("--send needs a machine profile: -m NAME");
    if (line.frame && (line.svg || line.screen || line.output || line.send))
        return UsageError("--frame cannot go with --svg, --screen, --output or --send");
    if (line.frame && !line.file) return UsageError("option '--frame' needs a FILE to frame");
    if (line.frame && !line.machine) return UsageError("--frame needs a machine profile: -m NAME");
    if (line.check && !line.send) return UsageError("--check goes with --send PORT");
    if (line.file == STANDARD_STREAM && !line.svg && !line.output && !line.send && !line.frame)
        return UsageError("a FILE of - (standard input) goes with --svg, --output, --send or --frame: the editor "
                          "reads its keys there");
    return std::nullopt;
}

// Makes the profile that -m names the session's; the refusal when there is
// none, or it cannot do what is asked of it.
std::optional<Failure> ChooseMachine(const CommandLine& line) {
    if (!line.machine) return std::nullopt;
    std::variant<Machine, Failure> found = FindMachine(*line.machine);
    if (const Failure* refused = std::get_if<Failure>(&found)) return *refused;
    UseMachine(std::get<Machine>(std::move(found)));
    if ((line.send || line.frame) && session_machine->format != GCODE)
        return Failed(EXIT_REFUSED, "",
                      std::string(line.send ? "--send" : "--frame") + " streams G-code to a GRBL controller, and " +
                          "machine '" + session_machine->name + "' writes OpenSBP");
    return std::nullopt;
}

// The refusal of --screen where it cannot be had.
std::optional<Failure> NoScreenHere(const CommandLine& line) {
    if (line.screen && !SCREEN_MODE)
        return Failed(EXIT_REFUSED, "",
                      "this build has no screen mode: ncurses was missing when it was built (Debian's "
                      "libncurses-dev: make run installs it and builds again)");
    if (line.screen && !OnTerminal()) return Failed(EXIT_REFUSED, "", "--screen needs a terminal");
    return std::nullopt;
}

// A send's exit status as what failed: it said everything itself.
std::optional<Failure> SendFailure(int status) {
    if (status == EXIT_DONE) return std::nullopt;
    return Failure{EXIT_FAILED, ""};
}

// Traces the frame of the drawing read from file on the controller on port,
// as --send sends a program; a drawing of no points has none.
std::optional<Failure> Frame(const Drawing& drawing, const std::string& file, const std::string& port) {
    if (drawing.points.empty()) return Failed(EXIT_FAILED, file, "nothing to frame: the drawing has no points");
    return SendFailure(RunSendProgram(*session_machine, FrameProgram(*session_machine, drawing.points), port, false));
}

// Opens FILE, then previews, converts, sends or frames it, or edits it in either
// mode; what failed.
std::optional<Failure> Act(const CommandLine& line) {
    std::optional<Drawing> drawing;
    if (line.file) {
        std::variant<Drawing, Failure> opened = OpenDrawing(*line.file);
        if (const Failure* failure = std::get_if<Failure>(&opened)) return *failure;
        drawing = std::get<Drawing>(std::move(opened));
    }
    if (line.svg) return Print(SvgText(*drawing, *line.file, session_machine));
    if (line.output) return Convert(*drawing, *line.file, *line.output);
    if (line.send) return SendFailure(RunSend(*session_machine, *drawing, *line.send, line.check));
    if (line.frame) return Frame(*drawing, *line.file, *line.frame);
    if (drawing) AppendDrawing(*drawing, *line.file);
    if (!line.screen && !WaitForRoom()) return SessionFailure();
    // From here on a closed terminal, kill or Ctrl-C first saves the points
    // not yet exported.
    CatchEndingSignals();
    return line.screen ? RunScreen(line.port.value_or("")) : RunEditor();
}

// Does what the command line asks for, in the order that tells a person
// first what is wrong with it; what failed.
std::optional<Failure> DoAsAsked(std::span<char* const> args) {
    std::variant<CommandLine, Failure> read = ReadCommandLine(args);
    if (const Failure* wrong = std::get_if<Failure>(&read)) return *wrong;
    const CommandLine& line = std::get<CommandLine>(read);
    if (line.answer) return Print(line.answer);
    if (line.print_machine) return PrintMachine(line);
    if (std::optional<Failure> wrong = WrongTogether(line)) return wrong;
    if (std::optional<Failure> refused = ChooseMachine(line)) return refused;
    if (std::optional<Failure> refused = NoScreenHere(line)) return refused;
    return Act(line);
}

}  // namespace

int RunCommandLine(std::span<char* const> args) {
    TakeConsole();  // everything the program prints goes through the console helpers
    return EndWith(DoAsAsked(args));
}
