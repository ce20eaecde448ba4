// What the program does only at a terminal, through a pseudo-terminal with its
// window size set: the size check and the question before points are lost.
#include "tests/texts.h"
#include "tests/run_penwold.h"

namespace {

// What a run at a terminal showed, with the terminal's CR LF line ends made
// plain LF again, and how it ended.
struct TerminalRun {
    std::string shown;
    int status;
};

// How to start the program at a terminal.
struct TerminalOptions {
    unsigned short columns = 120;
    unsigned short rows = 100;
    std::vector<std::string> args;
    bool raw_cr = false;                // a typed CR reaches the program as CR, not as LF
    std::function<void()> before_exec;  // in the child, with the terminal as its standard streams
};

// Runs the program in dir at a terminal, typing each of keys in turn (the
// terminal hands over one line per read, and Ctrl-D at the start of a line is
// an end of input). The terminal does not echo, so that nothing it says
// itself can land inside what the program prints.
TerminalRun RunOnTerminal(const fs::path& dir, const std::vector<std::string>& keys,
                          const TerminalOptions& options = {}) {
    TerminalRun run{"", -1};
    Child child = Launch(PENWOLD_BINARY, {.args = options.args,
                                          .terminal = true,
                                          .rows = options.rows,
                                          .columns = options.columns,
                                          .modes = [&](termios& modes) {
                                              modes.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
                                              if (options.raw_cr) modes.c_iflag &= ~ICRNL;
                                          },
                                          .set_up = [&] {
                                              if (chdir(dir.c_str()) != 0) _exit(127);
                                              if (options.before_exec) options.before_exec();
                                          }});
    if (child.pid < 0) {
        ADD_FAILURE() << "no pseudo-terminal, or fork failed";
        return run;
    }
    for (const std::string& line : keys)
        if (write(child.input, line.data(), line.size()) != std::ssize(line)) ADD_FAILURE() << "cannot type";
    int open[1] = {child.output};
    bool ended = WaitUntil(std::chrono::seconds(30), [&] {
        DrainOnce(open, 100, [&](size_t, std::string_view bytes) { run.shown += bytes; });
        return open[0] < 0;  // the program has ended and closed the terminal
    });
    if (!ended) {
        ADD_FAILURE() << "penwold did not end at the terminal";
        kill(child.pid, SIGKILL);
    }
    close(child.output);
    int wstatus = 0;
    waitpid(child.pid, &wstatus, 0);
    run.status = ExitStatus(wstatus);
    for (size_t at; (at = run.shown.find("\r\n")) != std::string::npos;) run.shown.erase(at, 1);
    return run;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using Terminal = ScratchTest;

// What the size message says of the screen mode, in a build that has one.
#ifdef PENWOLD_SCREEN
const std::string SCREEN_HINT = "The screen mode, penwold --screen, needs only 60 by 10.\n";
#else
const std::string SCREEN_HINT;
#endif

struct SizeCase {
    unsigned short columns;
    unsigned short rows;
    std::vector<std::string> keys;
    bool told;     // whether the program said the terminal is too small
    bool started;  // whether the editor showed its first frame
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.columns << "x" << c.rows; }

class SizeCheck : public ScratchTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(SizeCheck, IsToldBeforeTheFirstFrameWhenTooSmall) {
    const SizeCase& c = GetParam();
    TerminalOptions options;
    options.columns = c.columns;
    options.rows = c.rows;
    TerminalRun run = RunOnTerminal(dir, c.keys, options);
    EXPECT_EQ(run.status, 0);
    std::string told = "This terminal is " + std::to_string(c.columns) + " columns by " + std::to_string(c.rows) +
                       " rows; Penwold needs 98 by 87 to show a whole frame.\n" + SCREEN_HINT +
                       "Make it larger, then press Enter to start, or q to quit.\n";
    EXPECT_EQ(run.shown.find(told) == 0, c.told) << run.shown.substr(0, 300);
    EXPECT_EQ(run.shown.find("This terminal") != std::string::npos, c.told);
    size_t frame = run.shown.find(Frame(0, 5, 5, 5, 0));
    EXPECT_EQ(frame != std::string::npos, c.started);
    EXPECT_EQ(Count(run.shown, std::string(BANNER)), c.started ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeCheck,
    testing::Values(SizeCase{80, 24, {"\n", "q\n"}, true, true},  // Enter starts
                    SizeCase{80, 25, {"q\n"}, true, false},       // q quits
                    SizeCase{97, 100, {"\x04"}, true, false},    // one column short; Ctrl-D ends
                    SizeCase{98, 86, {"\x04"}, true, false},     // one row short
                    SizeCase{98, 87, {"q\n"}, false, true}));    // large enough: starts at once

// Only when both standard input and standard output are the terminal is a
// person taken to be there: no size check, no question.
TEST_F(Terminal, HalfATerminalIsNoTerminal) {
    TerminalOptions options;
    options.columns = 80;
    options.rows = 24;
    options.before_exec = [] {  // the console into a file
        int file = open("console", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0 || dup2(file, 1) < 0) _exit(125);
    };
    TerminalRun run = RunOnTerminal(dir, {" \n", "q\n"}, options);
    EXPECT_EQ(run.status, 0);
    std::string console = ReadWhole(dir / "console");
    EXPECT_EQ(console.find("This terminal"), std::string::npos);
    EXPECT_EQ(console.find("would be lost"), std::string::npos);
    EXPECT_EQ(LastStatus(console), Status(1, 5, 5, 5, 0));

    options.before_exec = [] {  // the keys from a file
        int keys = open("keys", O_RDONLY);
        if (keys < 0 || dup2(keys, 0) < 0) _exit(125);
    };
    WriteWhole(dir / "keys", " q");
    run = RunOnTerminal(dir, {}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.shown.find("This terminal"), std::string::npos);
    EXPECT_EQ(run.shown.find("would be lost"), std::string::npos);
    EXPECT_EQ(LastStatus(run.shown), Status(1, 5, 5, 5, 0));
}

// Two actions are refused at a terminal as on a pipe, where --screen could
// be had: nothing is converted, printed or started.
TEST_F(Terminal, TwoActionsAreRefusedHereToo) {
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-s", "-o", "x.gcode", "d.gcode"}, "penwold: --output cannot go with --svg or --screen\n"},
        {{"--print-machine", "plotter", "--screen"},
         "penwold: --print-machine cannot go with a FILE, --output, --svg, --screen, --send or --frame\n"},
    };
    for (const auto& [args, refusal] : cases) {
        TerminalOptions options;
        options.args = args;
        TerminalRun run = RunOnTerminal(dir, {"q\n"}, options);
        EXPECT_EQ(run.shown, refusal + "Try 'penwold --help'.\n") << args[0];
        EXPECT_EQ(run.status, 2) << args[0];
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"d.gcode"});
}

struct QuitCase {
    std::string label;
    std::vector<std::string> keys;
    size_t questions;    // how often the program asked
    std::string status;  // the last status line
    int exit = 0;        // the exit status
    bool raw_cr = false; // Enter sends CR LF, as some terminals do
    std::string lost = "1 point";  // what the question says would be lost
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.label; }

class QuitQuestion : public ScratchTest, public testing::WithParamInterface<QuitCase> {};

TEST_P(QuitQuestion, AsksOnlyWhenPointsWouldBeLost) {
    const QuitCase& c = GetParam();
    TerminalOptions options;
    options.raw_cr = c.raw_cr;
    TerminalRun run = RunOnTerminal(dir, c.keys, options);
    EXPECT_EQ(run.status, c.exit);
    EXPECT_EQ(Count(run.shown, " would be lost: q again quits, any other key goes on\n"), c.questions);
    if (c.questions > 0) {
        EXPECT_NE(run.shown.find("\n" + c.lost + " not yet exported would be lost"), std::string::npos);
    }
    EXPECT_EQ(LastStatus(run.shown), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QuitQuestion,
    testing::Values(
        QuitCase{"nothing placed", {"q\n"}, 0, Status(0, 5, 5, 5, 0)},
        QuitCase{"q twice", {" \n", "q\n", "q\n"}, 1, Status(1, 5, 5, 5, 0)},
        QuitCase{"two points", {"  \n", "q\n", "q\n"}, 1, Status(2, 5, 5, 5, 0), 0, false, "2 points"},
        QuitCase{"Ctrl-D twice", {" \n", "\x04", "\x04"}, 1, Status(1, 5, 5, 5, 0)},
        QuitCase{"Ctrl-D, then another key goes on", {" \n", "\x04", "e\n", "\x04", "\x04"}, 2, Status(1, 10, 5, 5, 0)},
        QuitCase{"another key goes on", {" \n", "q\n", "e\n", "q\n", "q\n"}, 2, Status(1, 10, 5, 5, 0)},
        QuitCase{"after an export", {" \n", "y1 out.gcode\n", "q\n"}, 0, Status(1, 5, 5, 5, 0)},
        QuitCase{"a point after an export", {" \n", "y1 out.gcode\n", "e \n", "q\n", "q\n"}, 1,
                 Status(2, 10, 5, 5, 0)},
        QuitCase{"after a failed export", {" \n", "y1 missing/out.gcode\n", "q\n", "q\n"}, 1,
                 Status(1, 5, 5, 5, 0), 1},
        QuitCase{"the line end after q is no answer", {" \n", "q\r\n", "q\n", "\x04"}, 1, Status(1, 5, 5, 5, 0), 0,
                 true}));

// A terminal that hangs up, as when its window is closed, takes the person
// with it: the points are saved as a closed terminal's SIGHUP would save
// them, whether that signal is ignored (as under nohup) or never comes (a
// terminal that is not the controlling one), and the exit status is 1.
TEST_F(Terminal, AHungUpTerminalSavesThePoints) {
    for (bool controlling : {true, false}) {
        Child child = Launch(PENWOLD_BINARY, {.terminal = true,
                                              .controlling = controlling,
                                              .errors_on_pipe = true,
                                              .set_up = [&] {
                                                  if (chdir(dir.c_str()) != 0) _exit(126);
                                                  signal(SIGHUP, SIG_IGN);
                                              }});
        ASSERT_GT(child.pid, 0);
        pid_t pid = child.pid;
        int terminal = child.input;
        std::string keys = std::string(TWO_POINTS) + "\n";
        ASSERT_EQ(write(terminal, keys.data(), keys.size()), std::ssize(keys));
        std::string shown = ReadUntil(terminal, "Number of Points: 2 ");
        EXPECT_NE(shown.find("Number of Points: 2 "), std::string::npos) << controlling;
        close(terminal);  // the window closes
        int status = WaitForExit(pid, [] { usleep(10'000); });
        EXPECT_EQ(status, 1) << controlling;
        EXPECT_EQ(ReadUntil(child.errors, std::string_view("\0never", 6)),
                  "penwold: 2 points saved to penwold.save.gcode\n") << controlling;
        close(child.errors);
        EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"), TWO_POINTS_GCODE) << controlling;
        fs::remove(dir / "penwold.save.gcode");
    }
}

TEST_F(Terminal, AnOpenedDrawingIsNotLostByQuitting) {
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    TerminalOptions options;
    options.args = {"d.gcode"};
    TerminalRun run = RunOnTerminal(dir, {"q\n"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.shown.find("would be lost"), std::string::npos);
    EXPECT_EQ(LastStatus(run.shown), Status(2, 5, 5, 5, 0));
}

}  // namespace
