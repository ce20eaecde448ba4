// The command line end to end: options, opening a drawing, and the preview.
#include <sys/resource.h>

#include "drawing/machine.h"
#include "tests/run_penwold.h"
#include "tests/texts.h"
#include "tests/xml.h"

namespace {

// One command line and the answer expected of it. In the table status 2 goes with a command line
// that is refused, 1 with a FILE that cannot be opened, read or parsed, and 0 with a request that
// was carried out.
struct OptionCase {
    std::vector<std::string> args;
    // Only a beginning is compared, so a long help text or machine profile need not be repeated
    // here. An empty string is a prefix of whatever was printed, so a case with "" leaves standard
    // output unchecked.
    std::string out_start;  // how standard output begins
    // Compared whole, the final line feed included: a second message or a missing line end fails
    // the case.
    std::string err;
    int status;
};

// googletest finds this through the namespace of OptionCase, so it has to stay beside the struct.
// A failing case is then named by its arguments, with control bytes escaped, rather than by a dump
// of the object's bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << testing::PrintToString(c.args); }

class Options : public ScratchTest, public testing::WithParamInterface<OptionCase> {};

TEST_P(Options, AnswerLikeAUnixCommand) {
    const OptionCase& c = GetParam();
    RunResult run = RunWith(c.args, "q");
    // A failure shows at most 200 bytes of the output, since a help text would bury the message.
    EXPECT_TRUE(run.out.starts_with(c.out_start)) << run.out.substr(0, 200);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

// A std::string, so that the table can append it to a literal with +. It ends the complaints about
// how the command line is put together; those about a FILE's contents or a missing file go without
// it.
const std::string TRY = "Try 'penwold --help'.\n";

#ifdef PENWOLD_SCREEN
// The macro picks the refusal at compile time, so the tests need the same PENWOLD_SCREEN setting
// as the program they run. Both variants go with status 2, which lets the table's cases hold in
// either build.
const std::string SCREEN_REFUSAL = "penwold: --screen needs a terminal\n";
#else
const std::string SCREEN_REFUSAL =
    "penwold: this build has no screen mode: ncurses was missing when it was built (Debian's libncurses-dev: make "
    "run installs it and builds again)\n";
#endif

// In "\x9b" "2J" the literal is split because a hex escape swallows the hex digits after it, here
// the 2. Byte 0x9b gives 0x9b & 0x7f = 0x1b, then 0x1b ^ 0x40 = 0x5b, which is M-^[; the character
// c2 9b gives the same. Order counts: -h answers before -x is looked at, while --print-machine
// leaves -x to be refused. A repeated option is named by its second spelling, with an abbreviation
// written out: -s --scr complains about --screen. A missing.gcode after -s gives the screen
// refusal, so the terminal is checked before the file.
INSTANTIATE_TEST_SUITE_P(
    Args, Options,
    testing::Values(
        OptionCase{{"--help"},
                   "Usage: penwold [-m NAME] [FILE]\n       penwold --screen [-m NAME] [--port PORT] [FILE]\n"
                   "       penwold [-m NAME] --svg FILE\n",
                   "", 0},
        OptionCase{{"-h", "-x"}, "Usage: penwold [-m NAME] [FILE]\n", "", 0},
        OptionCase{{"--version"}, "penwold " PENWOLD_VERSION "\n", "", 0},
        OptionCase{{"-x"}, "", "penwold: unknown option '-x'\n" + TRY, 2},
        OptionCase{{"--svgx", "a"}, "", "penwold: unknown option '--svgx'\n" + TRY, 2},
        OptionCase{{"a", "b"}, "", "penwold: too many arguments\n" + TRY, 2},
        OptionCase{{"--svg", "a", "b"}, "", "penwold: too many arguments\n" + TRY, 2},
        OptionCase{{"--svg"}, "", "penwold: option '--svg' needs a FILE\n" + TRY, 2},
        OptionCase{{"--", "-x"}, "", "penwold: -x: No such file or directory\n", 1},
        // A FILE of - is standard input, which the editor reads its keys from.
        OptionCase{{"-"}, "",
                   "penwold: a FILE of - (standard input) goes with --svg, --output, --send or --frame: the editor "
                   "reads its keys there\n" + TRY,
                   2},
        OptionCase{{"--svg", "-"}, "", "penwold: -:1: expected \"G20\" or \"'OpenSBP file written by Penwold\"\n", 1},
        OptionCase{{"-o", "out.gcode", "--", "-"}, "",
                   "penwold: -:1: expected \"G20\" or \"'OpenSBP file written by Penwold\"\n", 1},
        // A name from the command line never drives the terminal.
        OptionCase{{"\x1b[2J"}, "", "penwold: ^[[2J: No such file or directory\n", 1},
        OptionCase{{"-\x1b[2J"}, "", "penwold: unknown option '-^[[2J'\n" + TRY, 2},
        OptionCase{{"\x9b" "2J\xc2\x9b" "0m"}, "", "penwold: M-^[2JM-^[0m: No such file or directory\n", 1},
        OptionCase{{"/dev/zero"}, "", "penwold: /dev/zero: File too large\n", 1},
        OptionCase{{"missing.gcode"}, "", "penwold: missing.gcode: No such file or directory\n", 1},
        OptionCase{{"."}, "", "penwold: .: Is a directory\n", 1},
        OptionCase{{"--screen", "--svg", "a"}, "", "penwold: --svg and --screen cannot go together\n" + TRY, 2},
        OptionCase{{"--screen"}, "", SCREEN_REFUSAL, 2},  // standard input and output are pipes here
        OptionCase{{"-s", "missing.gcode"}, "", SCREEN_REFUSAL, 2},
        OptionCase{{}, CLEAR + std::string(BANNER), "", 0},
        // The rules of getopt_long: "--" ends the options, values after "=" or
        // joined to a short option, short options combined, abbreviations
        // taken only when unique.
        OptionCase{{"--svg", "--", "-x.gcode"}, "", "penwold: -x.gcode: No such file or directory\n", 1},
        OptionCase{{"--svg=missing.gcode"}, "", "penwold: missing.gcode: No such file or directory\n", 1},
        OptionCase{{"--scr", "--sv", "a"}, "", "penwold: --svg and --screen cannot go together\n" + TRY, 2},
        OptionCase{{"-sx"}, "", "penwold: unknown option '-sx'\n" + TRY, 2},
        OptionCase{{"--s"}, "", "penwold: option '--s' is ambiguous\n" + TRY, 2},
        OptionCase{{"--help=1"}, "", "penwold: option '--help' takes no value\n" + TRY, 2},
        OptionCase{{"-m"}, "", "penwold: option '-m' needs a NAME\n" + TRY, 2},
        OptionCase{{"-sm"}, "", "penwold: option '-m' needs a NAME\n" + TRY, 2},
        OptionCase{{"--mach"}, "", "penwold: option '--machine' needs a NAME\n" + TRY, 2},
        OptionCase{{"--print-machine"}, "", "penwold: option '--print-machine' needs a NAME\n" + TRY, 2},
        OptionCase{{"-o", "x.gcode"}, "", "penwold: option '--output' needs a FILE to read\n" + TRY, 2},
        OptionCase{{"-ox.gcode", "--svg", "a"}, "", "penwold: --output cannot go with --svg or --screen\n" + TRY, 2},
        OptionCase{{"-o", "", "a"}, "", "penwold: option '-o' needs an OUT\n" + TRY, 2},
        OptionCase{{"--output=", "a"}, "", "penwold: option '--output' needs an OUT\n" + TRY, 2},
        // Any empty value names nothing.
        OptionCase{{"-m", "plotter", "--send", "", "a"}, "", "penwold: option '--send' needs a PORT\n" + TRY, 2},
        OptionCase{{"--svg", ""}, "", "penwold: an empty FILE names no file\n" + TRY, 2},
        OptionCase{{"--svg="}, "", "penwold: option '--svg' needs a FILE\n" + TRY, 2},
        OptionCase{{""}, "", "penwold: an empty FILE names no file\n" + TRY, 2},
        OptionCase{{"--", ""}, "", "penwold: an empty FILE names no file\n" + TRY, 2},
        OptionCase{{"-m", ""}, "", "penwold: option '-m' needs a NAME\n" + TRY, 2},
        OptionCase{{"--print-machine="}, "", "penwold: option '--print-machine' needs a NAME\n" + TRY, 2},
        OptionCase{{"-s", "-o", "x.gcode", "a"}, "", "penwold: --output cannot go with --svg or --screen\n" + TRY, 2},
        OptionCase{{"--print-machine", "router"}, "# A CNC router or mill", "", 0},
        // --print-machine is an action: it goes with no other, nor with a
        // FILE, and an option after it is read as any other.
        OptionCase{{"--print-m=router", "-x"}, "", "penwold: unknown option '-x'\n" + TRY, 2},
        OptionCase{{"--print-machine", "router", "a"}, "",
                   "penwold: --print-machine cannot go with a FILE, --output, --svg, --screen, --send or --frame\n" + TRY, 2},
        OptionCase{{"--print-machine", "plotter", "-o", "out.nc", "a"}, "",
                   "penwold: --print-machine cannot go with a FILE, --output, --svg, --screen, --send or --frame\n" + TRY, 2},
        OptionCase{{"--svg=a", "--print-machine", "plotter"}, "",
                   "penwold: --print-machine cannot go with a FILE, --output, --svg, --screen, --send or --frame\n" + TRY, 2},
        OptionCase{{"-s", "--print-machine", "plotter"}, "",
                   "penwold: --print-machine cannot go with a FILE, --output, --svg, --screen, --send or --frame\n" + TRY, 2},
        // It prints the machine it names, so a -m beside it would be ignored.
        OptionCase{{"--print-machine", "router", "-m", "laser"}, "",
                   "penwold: --print-machine takes no -m: it prints the machine it names\n" + TRY, 2},
        OptionCase{{"-mplotter", "--print-machine", "laser"}, "",
                   "penwold: --print-machine takes no -m: it prints the machine it names\n" + TRY, 2},
        // Each option once, however it is spelt.
        OptionCase{{"-m", "laser", "-m", "router"}, "", "penwold: option '-m' is given twice\n" + TRY, 2},
        OptionCase{{"-mlaser", "--machine=router"}, "", "penwold: option '--machine' is given twice\n" + TRY, 2},
        OptionCase{{"-ss"}, "", "penwold: option '-s' is given twice\n" + TRY, 2},
        OptionCase{{"-s", "--scr"}, "", "penwold: option '--screen' is given twice\n" + TRY, 2},
        OptionCase{{"-o", "a.nc", "--output", "b.nc", "a"}, "", "penwold: option '--output' is given twice\n" + TRY, 2},
        OptionCase{{"--svg", "a", "--svg=b"}, "", "penwold: option '--svg' is given twice\n" + TRY, 2},
        OptionCase{{"--print-machine", "laser", "--print-machine", "router"}, "",
                   "penwold: option '--print-machine' is given twice\n" + TRY, 2},
        OptionCase{{"-mplotter", "--send", "a", "--send", "b", "c"}, "",
                   "penwold: option '--send' is given twice\n" + TRY, 2},
        OptionCase{{"--print-machine", "plotter", "--send", "port"}, "",
                   "penwold: --print-machine cannot go with a FILE, --output, --svg, --screen, --send or --frame\n" + TRY, 2},
        OptionCase{{"-mplotter", "--", "-x"}, "", "penwold: -x: No such file or directory\n", 1},
        // Sending to a controller needs a profile, a port and a file, and goes with no other action.
        OptionCase{{"--send", "port", "a"}, "", "penwold: --send needs a machine profile: -m NAME\n" + TRY, 2},
        OptionCase{{"-mplotter", "--send"}, "", "penwold: option '--send' needs a PORT\n" + TRY, 2},
        OptionCase{{"-mplotter", "--send", "port"}, "", "penwold: option '--send' needs a FILE to send\n" + TRY, 2},
        OptionCase{{"-mplotter", "--send", "port", "--svg", "a"}, "",
                   "penwold: --send cannot go with --svg, --screen or --output\n" + TRY, 2},
        OptionCase{{"-mplotter", "--send=port", "-o", "out", "a"}, "",
                   "penwold: --send cannot go with --svg, --screen or --output\n" + TRY, 2},
        OptionCase{{"-smplotter", "--send", "port", "a"}, "",
                   "penwold: --send cannot go with --svg, --screen or --output\n" + TRY, 2},
        OptionCase{{"-mshopbot", "--send", "port", "a"}, "",
                   "penwold: --send streams G-code to a GRBL controller, and machine 'shopbot' writes OpenSBP\n", 2},
        // Framing a drawing needs what sending it needs, and goes with no other action.
        OptionCase{{"--frame", "port", "a"}, "", "penwold: --frame needs a machine profile: -m NAME\n" + TRY, 2},
        OptionCase{{"-mplotter", "--frame"}, "", "penwold: option '--frame' needs a PORT\n" + TRY, 2},
        OptionCase{{"-mplotter", "--frame=", "a"}, "", "penwold: option '--frame' needs a PORT\n" + TRY, 2},
        OptionCase{{"-mplotter", "--frame", "port"}, "", "penwold: option '--frame' needs a FILE to frame\n" + TRY, 2},
        OptionCase{{"-mplotter", "--frame", "port", "--send", "port", "a"}, "",
                   "penwold: --frame cannot go with --svg, --screen, --output or --send\n" + TRY, 2},
        OptionCase{{"-smplotter", "--frame", "port", "a"}, "",
                   "penwold: --frame cannot go with --svg, --screen, --output or --send\n" + TRY, 2},
        OptionCase{{"-mplotter", "--frame", "port", "--check", "a"}, "", "penwold: --check goes with --send PORT\n" + TRY,
                   2},
        OptionCase{{"-mshopbot", "--frame", "port", "a"}, "",
                   "penwold: --frame streams G-code to a GRBL controller, and machine 'shopbot' writes OpenSBP\n", 2},
        OptionCase{{"--print-machine", "plotter", "--frame", "port"}, "",
                   "penwold: --print-machine cannot go with a FILE, --output, --svg, --screen, --send or --frame\n" + TRY,
                   2},
        OptionCase{{"--check", "a"}, "", "penwold: --check goes with --send PORT\n" + TRY, 2},
        OptionCase{{"--check=1", "a"}, "", "penwold: option '--check' takes no value\n" + TRY, 2},
        OptionCase{{"-mplotter", "--send", "port", "--check", "missing.gcode"}, "",
                   "penwold: missing.gcode: No such file or directory\n", 1},
        // --port names the port the screen's send key sends to: with --screen alone.
        OptionCase{{"-mplotter", "--port", "port"}, "",
                   "penwold: --port goes with --screen: it names the port the s key sends to\n" + TRY, 2},
        OptionCase{{"-mplotter", "--send", "port", "--port", "port", "a"}, "",
                   "penwold: --port goes with --screen: it names the port the s key sends to\n" + TRY, 2},
        OptionCase{{"-s", "--port"}, "", "penwold: option '--port' needs a PORT\n" + TRY, 2},
        OptionCase{{"-s", "--port="}, "", "penwold: option '--port' needs a PORT\n" + TRY, 2},
        OptionCase{{"-s", "--port", "a", "--po=b"}, "", "penwold: option '--port' is given twice\n" + TRY, 2},
        OptionCase{{"-s", "-mplotter", "--port", "port"}, "", SCREEN_REFUSAL, 2}));

using Help = ScratchTest;

// The usage lines name every option, and the help every place where - is
// standard input.
TEST_F(Help, NamesEveryOptionInItsUsageLines) {
    // No input is needed, as the help is printed without starting the editor.
    RunResult run = RunWith({"--help"}, "");
    // Stops here on a failure, since searching the text of a failed run would only add misleading
    // messages.
    ASSERT_EQ(run.status, 0);
    // Cuts the help off before its description of the keys, so that an option mentioned only
    // further down does not count. Should that heading change, find gives npos and substr keeps
    // the whole text, which makes the check weaker without failing it.
    std::string usage = run.out.substr(0, run.out.find("\nPlace points"));
    // Kept by hand: a new option has to be added here as well, with the name of its value as the
    // usage shows it.
    for (const char* option : {"-m NAME", "--screen", "--port PORT", "--svg FILE", "--output OUT", "--send PORT",
                               "--check", "--frame PORT", "--print-machine NAME", "--help", "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // The line break inside the sentence is part of what is compared, so wrapping the help
    // differently means changing this text too.
    EXPECT_NE(run.out.find("A FILE of - is standard input,\nfor --svg, --output, --send and --frame; an OUT of - is "
                           "standard output."),
              std::string::npos);
}

using LostOutput = ScratchTest;

// What the command line prints itself counts as done only once delivered.
TEST_F(LostOutput, FailsTheStatus) {
    // The commands below name the file without a folder, so it has to lie in the scratch folder.
    fs::copy_file(EXAMPLES / "square.gcode", dir / "square.gcode");
    // Four kinds of output that the command line prints without the editor: the help, the version,
    // the SVG preview and a program written to OUT -.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"--version"},
                                                 {"--svg", "square.gcode"},
                                                 {"-o", "-", "square.gcode"}}) {
        RunOptions options;
        options.args = args;
        // Meant for the new process before the program replaces it, so that only its standard
        // output is redirected and the test's own stays as it is. Status 125 differs from the 1
        // expected below, so a redirection that failed cannot pass as a lost output. _exit leaves
        // out the exit handlers and buffers copied from the test process.
        options.before_exec = [] {
            // On Linux a write to /dev/full fails with ENOSPC, whose description is the end of the
            // message expected below. Opening it succeeds, so the loss shows only once the output
            // is really written.
            int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0) _exit(125);
        };
        RunResult run = Run("", options);
        EXPECT_EQ(run.err, "Error writing output: No space left on device\n") << args[0];
        EXPECT_EQ(run.status, 1) << args[0];
    }
}

using Output = ScratchTest;

// --output writes the format that OUT ends in, in any letter case, else the
// machine's own language (G-code without a machine); - is standard output,
// and a FILE of - standard input.
TEST_F(Output, PicksTheFormatByTheEndingOfOut) {
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    // The same two points as TWO_POINTS_GCODE holds, the first with the pen flag 0 and the second
    // with 1.
    const std::vector<Point> two = {{10, 20, 0}, {15, 20, 1}};
    // Computed with the library rather than stored as text: the cases below test which format is
    // chosen, not what the shopbot profile's program looks like.
    const std::string shopbot = MachineProgram(*BuiltInMachine("shopbot"), two);
    // One run, and the place where its result must turn up.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;      // the file written, or "-" for standard output
        std::string written;
    };
    // The dot counts: out-sbp has the letters but not the ending and gets G-code. An ending of .nc
    // decides nothing, so the machine's language is used, while .GCODE wins over -m shopbot and
    // gives the plain G-code. A FILE of - is recognized by its contents, as it has no ending to go
    // by: OpenSBP on standard input comes out as G-code.
    const Case cases[] = {
        {{"-o", "out-sbp", "d.gcode"}, "", "out-sbp", std::string(TWO_POINTS_GCODE)},
        {{"-o", "PART.SBP", "d.gcode"}, "", "PART.SBP", TWO_POINTS_OPENSBP},
        {{"-o", "part.Sbp", "d.gcode"}, "", "part.Sbp", TWO_POINTS_OPENSBP},
        {{"-o", "-", "d.gcode"}, "", "-", std::string(TWO_POINTS_GCODE)},
        {{"-o", "-", "-"}, TWO_POINTS_OPENSBP, "-", std::string(TWO_POINTS_GCODE)},
        {{"-o", "two.sbp", "-"}, std::string(TWO_POINTS_GCODE), "two.sbp", TWO_POINTS_OPENSBP},
        {{"-m", "shopbot", "-o", "part.nc", "d.gcode"}, "", "part.nc", shopbot},
        {{"-m", "shopbot", "-o", "-", "d.gcode"}, "", "-", shopbot},
        {{"-m", "shopbot", "-o", "part.GCODE", "d.gcode"}, "", "part.GCODE", std::string(TWO_POINTS_GCODE)},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.args = c.args;
        RunResult run = Run(c.input, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // With an OUT of - the text is taken from standard output, otherwise from the file
        // written.
        EXPECT_EQ(c.out == "-" ? run.out : ReadWhole(dir / c.out), c.written) << testing::PrintToString(c.args);
        // Neither an OUT nor a FILE of - may be taken for a file of that name.
        EXPECT_FALSE(fs::exists(dir / "-"));
        // Removing a name that does not exist is no error, which the cases with an OUT of - rely
        // on.
        fs::remove(dir / c.out);
    }
    // The preview reads standard input too. Well-formedness is enough here; the moves and points
    // are counted in the preview's own test below.
    RunResult run = RunWith({"--svg", "-"}, TWO_POINTS_GCODE);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(XmlPicture(run.out).well_formed);
}

using OpenFile = ScratchTest;

// Opens each example and exports it again: the same format gives the same
// bytes, the other format what exporting the same table directly gives.
// With standard input closed the program says so and ends: nothing of its
// own may take descriptor 0 and be waited on as the keys, also after a
// drawing was opened.
TEST_F(OpenFile, AClosedInputIsReportedAndEndsTheSession) {
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    // Once without a drawing and once with one, because opening the drawing is a step that could
    // occupy the freed descriptor.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"d.gcode"}}) {
        RunOptions options;
        options.args = args;
        // open gives the lowest free descriptor, so after this the first file the program opens
        // would become descriptor 0 unless it guards against that. The keys would then be read
        // from that file, and the EBADF expected below would not appear.
        options.before_exec = [] { close(0); };
        RunResult run = Run("", options);
        EXPECT_EQ(run.err, "Error reading input: Bad file descriptor\n") << args.size();
        // A failed read must differ from a plain end of input, which ends a session with status 0
        // in the round trip below.
        EXPECT_EQ(run.status, 1) << args.size();
        // The session still clears the screen as its last output, although it ended with an error.
        EXPECT_TRUE(run.out.ends_with(CLEAR)) << args.size();
    }
}

// Two examples, each stored in both formats, make four sessions, and each session exports both
// formats. The .gcode and .sbp files of an example must therefore describe the same table, and an
// example edited in one format has to be edited in the other.
TEST_F(OpenFile, ExamplesRoundTripByteForByte) {
    for (const char* name : {"square", "letter-l"}) {
        std::string gcode = ReadWhole(EXAMPLES / (std::string(name) + ".gcode"));
        std::string opensbp = ReadWhole(EXAMPLES / (std::string(name) + ".sbp"));
        // The stored names differ from the exported ones, so an export cannot overwrite its own
        // source and a stale source cannot pass as an export.
        for (const auto& [stored, text] : {std::pair{"in.gcode", gcode}, std::pair{"in.sbp", opensbp}}) {
            WriteWhole(dir / stored, text);
            // y1 writes G-code and y2 OpenSBP, each followed by the name and a line feed. The
            // input stops there, so status 0 also shows that running out of keys is a normal end.
            RunResult run = RunWith({stored}, "y1 out.gcode\ny2 out.sbp\n");
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(ReadWhole(dir / "out.gcode"), gcode) << name << " from " << stored;
            EXPECT_EQ(ReadWhole(dir / "out.sbp"), opensbp) << name << " from " << stored;
            // Opening and exporting must leave the source as it was.
            EXPECT_EQ(ReadWhole(dir / stored), text);
        }
    }
}

// The single blank key adds a point at the cursor, so the count in the status goes from the 2
// points of the file to 3.
TEST_F(OpenFile, FillsTheTableBeforeTheFirstFrameAndStartsAsUsual) {
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    RunResult run = RunWith({"d.gcode"}, " ");  // one more point, at the cursor
    // Compared from the first byte on, so a frame with an empty table drawn before the file was
    // read would fail. The cursor is at 5, 5 as without a file, not at the last point.
    EXPECT_TRUE(run.out.starts_with(Frame(Status(2, 5, 5, 5, 0), {{10, 20, 'U'}, {15, 20, 'D'}, {5, 5, '&'}})));
    EXPECT_EQ(LastStatus(run.out), Status(3, 5, 5, 5, 0));
    EXPECT_EQ(run.status, 0);
}

// Reading is lenient about blanks and line ends, while writing has one form only: X15 Y20 Z5 comes
// back as X 15 Y 20 Z 5.
TEST_F(OpenFile, TakesHandEditsInTheSameForm) {
    // CR LF, blank lines, trailing and inner blanks, no final line end, and
    // point lines reordered and added.
    WriteWhole(dir / "d.gcode",
               "G20\r\n\r\nG0 X0 Y0 Z0  \r\nG0 X15 Y20 Z5\r\n  G0 X 10 Y 20 Z 0\t\r\nG0 X 97 Y 47 Z 0\r\n"
               "G0 X0 Y0 Z0");
    // The points keep the order of the file, 15 20 before 10 20, and are not sorted. The added
    // point 97 47 is the far corner of the grid, the largest X and Y that are accepted.
    RunWith({"d.gcode"}, "y1 out.gcode\n");
    EXPECT_EQ(ReadWhole(dir / "out.gcode"),
              "G20\nG0 X0 Y0 Z0\nG0 X 15 Y 20 Z 5\nG0 X 10 Y 20 Z 0\nG0 X 97 Y 47 Z 0\nG0 X0 Y0 Z0\n");
}

// A file that must be refused, and the complaint expected. The error is compared whole, so it also
// pins the line number.
struct RefusalCase {
    std::string text;  // what the file holds
    std::string err;   // standard error
    // The test writes the text to the file that the last argument names, so a case with options
    // has to keep the FILE at the end.
    std::vector<std::string> args = {"d.gcode"};  // the last names the file
};

// Shows the first 80 bytes of the text, since the case with too many points holds more than
// 60,000. PrintToString escapes line feeds and the ESC in a file name, which keeps the name on one
// line and off the terminal.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    std::string args;
    for (const std::string& arg : c.args) args += " " + arg;
    *os << testing::PrintToString(c.text.substr(0, 80) + " |" + args);
}

class Refusal : public ScratchTest, public testing::WithParamInterface<RefusalCase> {};

// The input would export over d.gcode if the editor came up after all, so the comparison at the
// end can catch a refusal that came too late.
TEST_P(Refusal, NamesTheLineAndLeavesTheFileAlone) {
    const RefusalCase& c = GetParam();
    fs::path file = dir / c.args.back();
    WriteWhole(file, c.text);
    RunResult run = RunWith(c.args, "y1 d.gcode\n");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1);
    // A refusal has to come before the screen is cleared or a frame is drawn, and a refused
    // preview prints no partial SVG.
    EXPECT_EQ(run.out, "");  // the editor never started
    EXPECT_EQ(ReadWhole(file), c.text);
}

std::string TooManyPoints() {
    std::string text = "G20\nG0 X0 Y0 Z0\n";
    for (int i = 0; i < 4097; ++i) text += "G0 X 5 Y 5 Z 0\n";
    return text + "G0 X0 Y0 Z0\n";
}

// The start of the complaints about d.gcode; the line number, a colon and the reason follow it.
const std::string D = "penwold: d.gcode:";

INSTANTIATE_TEST_SUITE_P(
    Files, Refusal,
    testing::Values(
        RefusalCase{"", D + "1: expected \"G20\" or \"'OpenSBP file written by Penwold\"\n"},
        RefusalCase{"G21\n", D + "1: expected \"G20\" or \"'OpenSBP file written by Penwold\"\n"},
        RefusalCase{"G20\nG0 X0 Y0 Z0\nG1 X 10 Y 20 Z 0\nG0 X0 Y0 Z0\n",
                    D + "3: expected a point line such as \"G0 X 10 Y 20 Z 0\"\n"},
        RefusalCase{"G20\nG0 X0 Y0 Z0\nG0 X 98 Y 20 Z 0\nG0 X0 Y0 Z0\n",
                    D + "3: expected a point on the grid (X 0 to 97, Y 0 to 47)\n"},
        RefusalCase{"G20\nG0 X0 Y0 Z0\nG0 X 10 Y 20 Z 0\nG",
                    D + "4: expected a point line such as \"G0 X 10 Y 20 Z 0\" or the home line \"G0 X0 Y0 Z0\"\n"},
        RefusalCase{TooManyPoints(), D + "4099: expected at most 4096 points\n"},
        RefusalCase{"G21\n", "penwold: d^[[2J:1: expected \"G20\" or \"'OpenSBP file written by Penwold\"\n",
                    {"d\x1b[2J"}},
        // The preview refuses what the editor refuses.
        RefusalCase{"G20\n", D + "2: expected the home line \"G0 X0 Y0 Z0\"\n", {"--svg", "d.gcode"}}));

// A file far larger than any drawing is not read whole (think of /dev/zero):
// a sparse file of 16 MiB and one byte is refused for its size alone.
TEST_F(OpenFile, AFileLargerThanAnyDrawingIsRefused) {
    WriteWhole(dir / "d.gcode", "G20\n");
    // (16 << 20) + 1 is 16777217 bytes, and the added part takes hardly any disk space where
    // sparse files are supported. The next test reads a file of exactly 16 MiB, so the two
    // together fix the limit to the byte.
    fs::resize_file(dir / "d.gcode", (16 << 20) + 1);
    RunResult run = RunWith({"d.gcode"}, "");
    // There is no line number in the message, as the size is refused before the lines are looked
    // at.
    EXPECT_EQ(run.err, "penwold: d.gcode: File too large\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
}

#ifdef __SANITIZE_ADDRESS__
// RLIMIT_AS counts mapped addresses, not memory in use. AddressSanitizer reserves a huge range for
// its shadow memory, so a program built with it could not run under the limit set below.
constexpr bool SANITIZED = true;  // the sanitizer maps far more memory than it uses
#else
constexpr bool SANITIZED = false;
#endif

// A file of 16 MiB of short lines is refused at its first line at once, in
// little more memory than the file itself takes.
TEST_F(OpenFile, ManyShortLinesAreRefusedWithinLittleMemory) {
    std::string lines;
    // 8 << 20 lines of two bytes make exactly 16 MiB, the largest size that is still read, with
    // the most lines that non-empty text can have at that size.
    for (int i = 0; i < (8 << 20); ++i) lines += "x\n";
    WriteWhole(dir / "m", lines);
    // Both ways of opening a drawing are held to the limit, the editor and the preview.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"m"}, {"--svg", "m"}}) {
        RunOptions options;
        options.args = args;
        if (!SANITIZED)
            options.before_exec = [] {
                // 150 MiB for the whole address space, program and libraries included. A list with
                // one 16-byte view for each of the 8388608 lines would take 128 MiB beside the 16
                // MiB of text, and more while it grows, so the lines cannot all be collected
                // before the first is checked. Limits survive exec, which is why setting them here
                // reaches the program.
                rlimit limit{150 << 20, 150 << 20};
                setrlimit(RLIMIT_AS, &limit);
            };
        RunResult run = Run("", options);
        EXPECT_EQ(run.err, "penwold: m:1: expected \"G20\" or \"'OpenSBP file written by Penwold\"\n") << args[0];
        EXPECT_EQ(run.status, 1) << args[0];
    }
}

TEST_F(OpenFile, TheSvgPreviewIsWellFormedAndShowsEveryMoveAndPoint) {
    // The name goes into the SVG's title: < and & have to be escaped there, and ESC is a character
    // that XML 1.0 does not allow even when escaped.
    std::string name = "square <&\x1b>.gcode";
    fs::copy_file(EXAMPLES / "square.gcode", dir / name);
    RunResult run = RunWith({"--svg", name}, "");
    // Stops on a failure, since there would be no picture to query.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    XmlPicture svg(run.out);
    EXPECT_TRUE(svg.well_formed);
    // Five points give six moves: from home to the first, four between the points, and one back
    // home. local-name() is needed because SVG elements have a namespace, which a plain name in
    // XPath would not match. contains also counts the line whose class is "move rise".
    EXPECT_EQ(svg.Value("count(//*[local-name()='line'][contains(@class,'move')])"), "6");
    // An exact match of the class, unlike the one for the moves: a second class on the points
    // would make this count drop.
    EXPECT_EQ(svg.Value("count(//*[@class='point'])"), "5");
    EXPECT_EQ(svg.Value("count(//*[@class='move rise'])"), "1");  // the first, up to pen flag 1
    // The parser turns the escapes back into < and &, so they appear here as in the file's name,
    // while the ESC was replaced by a question mark.
    EXPECT_EQ(svg.Value("string(//*[local-name()='title'])"), "square <&?>.gcode: 5 points");
}

}  // namespace
