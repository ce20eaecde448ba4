// Sending a drawing to a GRBL controller, end to end: the program as a child
// process, the controller as the double of harness/grbldouble.h on a
// pseudo-terminal, which records every byte it was sent.
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <set>

#include "drawing/machine.h"
#include "tests/run_screen.h"
#include "tests/sending.h"

namespace {

// How to send drawing.gcode to the double with a profile, the plotter's by default.
RunOptions SendOptions(const GrblDouble& grbl, const std::string& machine = "plotter") {
    RunOptions options;
    options.args = {"-m", machine, "--send", grbl.path, "drawing.gcode"};
    return options;
}

class Send : public SendTest {
protected:
    void TearDown() override {
        SendTest::TearDown();
        CloseTerminal();
    }

    // Sends drawing.gcode, then stops the double so that its record can be read.
    RunResult SendAll(GrblDouble& grbl, const std::string& machine, std::vector<std::string> more = {}) {
        RunResult run = SendWith(grbl, machine, std::move(more));
        StopGrblDouble(grbl);
        return run;
    }

    RunResult SendWith(const GrblDouble& grbl, const std::string& machine, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"-m", machine, "--send", grbl.path};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("drawing.gcode");
        return RunWith(args, "");
    }

    // Starts sending on a terminal of its own, as a person at it does: the
    // terminal is standard input and the program's controlling terminal,
    // so that Ctrl-C and Ctrl-Z typed there reach it; standard output and
    // error stay pipes unless errors_there. The test types into terminal.input.
    LiveRun StartOnTerminal(const GrblDouble& grbl, bool errors_there = false, const std::string& machine = "plotter") {
        return StartOnTerminal(SendOptions(grbl, machine), errors_there);
    }

    LiveRun StartOnTerminal(const RunOptions& options, bool errors_there) {
        CloseTerminal();
        terminal = Launch(PENWOLD_BINARY, {.args = options.args,
                                           .terminal = true,
                                           .rows = 24,
                                           .columns = 80,
                                           .modes = [&](termios& modes) { terminal_before = modes; },
                                           .keep_side = true,
                                           .output_on_pipe = true,
                                           .errors_on_pipe = !errors_there,
                                           .set_up = [&] { PrepareChild(dir, options); }});
        EXPECT_GT(terminal.pid, 0) << "no pseudo-terminal";
        return {terminal.pid, -1, terminal.output, terminal.errors};
    }

    // Whether the terminal has its modes of before the program.
    bool TerminalGivenBack() {
        termios after{};
        tcgetattr(terminal.side, &after);
        return SameModes(terminal_before, after);
    }

    // Closes both sides of the terminal, once the program on it has ended.
    void CloseTerminal() {
        for (int fd : {terminal.input, terminal.side})
            if (fd >= 0) close(fd);
        terminal = {};
    }

    Child terminal;  // the program's terminal: the test's side in input, the program's in side
    termios terminal_before{};
};

TEST_F(Send, EveryLineArrivesInOrderWithTheBufferFullButNeverOverflowing) {
    for (const std::string machine : {"plotter", "laser", "router"}) {
        GrblDouble& grbl = StartDouble({.settings = {{32, machine == "laser" ? 1.0 : 0.0}}});
        Drawing(150);
        std::vector<std::string> program = Program(machine);
        RunResult run = SendAll(grbl, machine);
        EXPECT_EQ(run.status, 0) << machine << ": " << run.err;
        std::vector<std::string> expected = {"$$"};
        expected.insert(expected.end(), program.begin(), program.end());
        EXPECT_EQ(grbl.record.lines, expected) << machine;
        EXPECT_FALSE(grbl.record.overflowed);
        EXPECT_GT(grbl.record.most_buffered, 100u) << machine << ": lines were not streamed ahead of the answers";
        EXPECT_FALSE(grbl.record.tool_on);
        EXPECT_TRUE(grbl.record.realtime.empty()) << machine << ": no hold or reset in a run that went well";
        EXPECT_GT(grbl.record.status_requests, 0u);
        EXPECT_TRUE(run.err.starts_with("penwold: " + grbl.path + ": Grbl 1.1h ['$' for help]\n"
                                        "penwold: sending " + std::to_string(program.size()) + " lines, about "))
            << run.err;
        EXPECT_TRUE(Has(run.err, "penwold: GRBL: [MSG:Pgm End]\n")) << run.err;
        EXPECT_TRUE(Has(run.err, "penwold: sent " + std::to_string(program.size()) + " lines in ")) << run.err;
        EXPECT_TRUE(run.err.ends_with("; the controller is Idle\n")) << run.err;
        EXPECT_FALSE(Has(run.err, "\r")) << "a pipe gets no redraws";
        EXPECT_EQ(run.out, "");
    }
}

// The points are all placed with the pen flag 0: the program draws on in
// a run of G1 lines, which a held controller goes on taking.
TEST_F(Send, AnErrorStopsTheStreamAndSaysWhereAndWhy) {
    GrblDouble& grbl = StartDouble({.error_at = 12});
    std::vector<Point> table = RandomTable(100);
    for (Point& p : table) p.down = 0;
    WriteWhole(dir / "drawing.gcode", GcodeText(table));
    std::vector<std::string> program = Program("plotter");
    RunResult run = SendAll(grbl, "plotter");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "penwold: error:20 at line 12 of " + std::to_string(program.size()) + " (" + program[11] +
                                 "): an unsupported or invalid G-code command\n"))
        << run.err;
    std::optional<GrblDoubleEvent> hold = First(grbl.record, '!');
    std::optional<GrblDoubleEvent> reset = First(grbl.record, 0x18);
    ASSERT_TRUE(hold && reset) << run.err;
    EXPECT_EQ(reset->state, "Hold:0");
    EXPECT_EQ(grbl.record.received, hold->received) << "lines went out after the error";
    EXPECT_LT(grbl.record.lines.size(), program.size());
    EXPECT_FALSE(grbl.record.tool_on);
    EXPECT_TRUE(Has(run.err, "penwold: stopped at line ")) << run.err;
}

TEST_F(Send, APortThatGoesAwayEndsWithStatusOne) {
    GrblDouble& grbl = StartDouble({.hang_up_at = 20});
    Drawing(100);
    std::vector<std::string> program = Program("plotter");
    RunResult run = SendAll(grbl, "plotter");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(grbl.record.hung_up);
    EXPECT_TRUE(Has(run.err, "penwold: " + grbl.path + " went away at line ")) << run.err;
    EXPECT_TRUE(Has(run.err, " of " + std::to_string(program.size()) + " (Input/output error)\n")) << run.err;
}

class SendSignal : public Send, public testing::WithParamInterface<int> {};

TEST_P(SendSignal, HoldsThenResetsThenEndsByTheSignal) {
    int signo = GetParam();
    GrblDouble& grbl = StartDouble({.speed = BRISK});
    UncrossedDrawing(300);
    std::vector<std::string> program = Program("plotter");
    LiveRun run = StartPenwold(dir, SendOptions(grbl));
    ASSERT_TRUE(WaitForGrbl(grbl, Working));
    kill(run.pid, signo);
    RunResult ended = Finished(run);
    StopGrblDouble(grbl);
    EXPECT_EQ(ended.status, KilledBy(signo));
    EXPECT_TRUE(Has(ended.err, std::string("penwold: stopping: SIG") + sigabbrev_np(signo) + "\n")) << ended.err;
    ExpectSafeStop(grbl.record, program, ended.err);
    EXPECT_EQ(Files(), (std::vector<std::string>{"drawing.gcode"})) << "no rescue file: nothing was edited";
}

INSTANTIATE_TEST_SUITE_P(Signals, SendSignal, testing::Values(SIGHUP, SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

struct KeyCase {
    const char* key;
    int status;
    const char* says;
};

// The keys that stop, typed on the terminal the program runs on: q, and
// Ctrl-C, which the terminal turns into SIGINT. Meanwhile Ctrl-Z suspends
// nothing: a sender suspended would leave the machine to run dry with the
// tool down.
TEST_F(Send, KeysStopSafelyAndGiveTheTerminalBack) {
    const KeyCase cases[] = {
        {"q", 1, "penwold: stopping: q pressed\n"},
        {"\x03", KilledBy(SIGINT), "penwold: stopping: SIGINT\n"},
    };
    UncrossedDrawing(300);
    std::vector<std::string> program = Program("plotter");
    for (const KeyCase& c : cases) {
        GrblDouble& grbl = StartDouble({.speed = BRISK});
        LiveRun run = StartOnTerminal(grbl);
        ASSERT_TRUE(WaitForGrbl(grbl, Working));
        termios during{};
        tcgetattr(terminal.side, &during);
        EXPECT_EQ(during.c_cc[VSUSP], _POSIX_VDISABLE) << "Ctrl-Z would suspend the sender";
        EXPECT_TRUE(during.c_lflag & ISIG) << "Ctrl-C would not stop it";
        ASSERT_EQ(write(terminal.input, c.key, 1), 1);
        RunResult ended = Finished(run);
        StopGrblDouble(grbl);
        EXPECT_EQ(ended.status, c.status) << ended.err;
        EXPECT_TRUE(Has(ended.err, c.says)) << ended.err;
        ExpectSafeStop(grbl.record, program, ended.err);
        EXPECT_TRUE(TerminalGivenBack()) << c.says;
    }
}

TEST_F(Send, ASignalGivesTheTerminalBackToo) {
    GrblDouble& grbl = StartDouble({.speed = BRISK});
    Drawing(300);
    LiveRun run = StartOnTerminal(grbl);
    ASSERT_TRUE(WaitForGrbl(grbl, LinesOver(30)));
    kill(run.pid, SIGTERM);
    EXPECT_EQ(Finished(run).status, KilledBy(SIGTERM));
    EXPECT_TRUE(TerminalGivenBack());
}

TEST_F(Send, SpaceHoldsAndResumes) {
    GrblDouble& grbl = StartDouble({.speed = BRISK});
    Drawing(15);
    std::vector<std::string> program = Program("plotter");
    LiveRun run = StartOnTerminal(grbl);
    ASSERT_TRUE(WaitForGrbl(grbl, LinesOver(20)));
    ASSERT_EQ(write(terminal.input, " ", 1), 1);
    // A feed hold slows the machine down first (Hold:1); it stands once it says Hold:0.
    ASSERT_TRUE(WaitForGrbl(grbl, [](const GrblDoubleRecord& r) { return !r.realtime.empty() && r.state == "Hold:0"; }));
    GrblDoubleRecord held = GrblRecord(grbl);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(GrblRecord(grbl).position, held.position) << "the machine moved while held";
    ASSERT_EQ(write(terminal.input, " ", 1), 1);
    RunResult ended = Finished(run);
    StopGrblDouble(grbl);
    EXPECT_EQ(ended.status, 0) << ended.err;
    ASSERT_EQ(grbl.record.realtime.size(), 2u);
    EXPECT_EQ(grbl.record.realtime[0].command, '!');
    EXPECT_EQ(grbl.record.realtime[1].command, '~');
    EXPECT_EQ(grbl.record.realtime[1].state, "Hold:0");
    EXPECT_EQ(std::vector<std::string>(grbl.record.lines.begin() + 1, grbl.record.lines.end()), program);
    size_t said = ended.err.find("penwold: held: space resumes, q stops\n");
    EXPECT_NE(said, std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find("penwold: resumed\n", said), std::string::npos) << ended.err;
    EXPECT_TRUE(TerminalGivenBack());
}

// The progress is drawn over in place, and Ctrl-S cannot pause it: output
// that waits would hold the stream.
TEST_F(Send, ATerminalGetsOneProgressLineDrawnInPlace) {
    GrblDouble& grbl = StartDouble({.speed = 50});
    Drawing(10);
    LiveRun run = StartOnTerminal(grbl, true);
    std::string shown = ReadUntil(terminal.input, "penwold: sending ");
    ASSERT_EQ(write(terminal.input, "\x13", 1), 1);
    shown += ReadUntil(terminal.input, "; the controller is Idle");
    EXPECT_EQ(Finish(run), 0);
    EXPECT_TRUE(Has(shown, "\rpenwold: line ")) << shown;
    EXPECT_TRUE(Has(shown, " left, Run\x1b[K")) << shown;
    EXPECT_TRUE(Has(shown, "\r\x1b[Kpenwold: GRBL: [MSG:Pgm End]")) << shown;
    EXPECT_TRUE(Has(shown, "; the controller is Idle")) << "the output stopped at Ctrl-S: " << shown;
    std::set<std::string> left;  // the time left, as the reports bring it down
    for (size_t at = shown.find(", about "); at != std::string::npos; at = shown.find(", about ", at + 1)) {
        size_t clock = at + 8, end = shown.find(' ', clock);
        if (end != std::string::npos && shown.compare(end, 5, " left") == 0) left.insert(shown.substr(clock, end - clock));
    }
    EXPECT_GE(left.size(), 3u) << shown;
}

// Progress nobody reads any more is no reason to leave the machine mid-
// program: a closed standard error ends nothing.
TEST_F(Send, AClosedStandardErrorDoesNotStopTheStream) {
    GrblDouble& grbl = StartDouble();
    Drawing(100);
    std::vector<std::string> program = Program("plotter");
    RunOptions options = SendOptions(grbl);
    options.before_exec = [] {
        signal(SIGPIPE, SIG_DFL);
        int closed[2];
        if (pipe(closed) != 0) _exit(127);
        close(closed[0]);
        dup2(closed[1], 2);
    };
    LiveRun run = StartPenwold(dir, options);
    EXPECT_EQ(Finish(run), 0);
    StopGrblDouble(grbl);
    EXPECT_EQ(std::vector<std::string>(grbl.record.lines.begin() + 1, grbl.record.lines.end()), program);
}

TEST_F(Send, ALaserIsRefusedWhileLaserModeIsOff) {
    GrblDouble& grbl = StartDouble();  // $32=0
    Drawing(10);
    RunResult run = SendAll(grbl, "laser");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "penwold: refused: laser mode is off ($32=0): the laser would fire on every travel; "
                             "turn it on with $32=1\n"))
        << run.err;
    EXPECT_EQ(grbl.record.lines, std::vector<std::string>{"$$"});
    EXPECT_FALSE(grbl.record.tool_was_on);
}

TEST_F(Send, CheckModeReportsEveryErrorAndMovesNothing) {
    for (int error_at : {0, 3}) {
        GrblDouble& grbl = StartDouble({.error_at = error_at});
        Drawing(50);
        std::vector<std::string> program = Program("router");
        RunResult run = SendAll(grbl, "router", {"--check"});
        std::vector<std::string> expected = {"$$", "$C"};
        expected.insert(expected.end(), program.begin(), program.end());
        expected.push_back("$C");
        EXPECT_EQ(grbl.record.lines, expected) << "every line, also after an error";
        EXPECT_EQ(grbl.record.position, (std::array<double, 3>{0, 0, 0}));
        EXPECT_FALSE(grbl.record.tool_was_on);
        EXPECT_TRUE(Has(run.err, "penwold: checking " + std::to_string(program.size()) + " lines in check mode\n"))
            << run.err;
        EXPECT_TRUE(Has(run.err, "penwold: GRBL: [MSG:Enabled]\n")) << run.err;
        EXPECT_TRUE(Has(run.err, "penwold: GRBL: [MSG:Disabled]\n")) << run.err;
        std::string lines = std::to_string(program.size()) + " lines";
        if (error_at == 0) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(run.err.ends_with("penwold: checked " + lines + ": no errors\n")) << run.err;
        } else {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(Has(run.err, "penwold: error:20 at line 3 of " + std::to_string(program.size()) + " (" +
                                         program[2] + "): an unsupported or invalid G-code command\n"))
                << run.err;
            EXPECT_TRUE(run.err.ends_with("penwold: checked " + lines + ": 1 error\n")) << run.err;
        }
    }
}

TEST_F(Send, AControllerInAlarmIsNotSentTo) {
    GrblDouble& grbl = StartDouble({.start_in_alarm = true});
    Drawing(5);
    RunResult run = SendAll(grbl, "plotter");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "penwold: the controller is in alarm: home it ($H) or unlock it ($X), then send again\n"))
        << run.err;
    EXPECT_TRUE(grbl.record.lines.empty());
}

TEST_F(Send, ThePortIsHeldAloneAndGivenBackAsItWas) {
    GrblDouble& grbl = StartDouble({.speed = SLOW});
    Drawing(100);
    // Modes of another use of the port: 9600 baud, two stop bits, XON/XOFF.
    termios other{};
    tcgetattr(grbl.slave, &other);
    other.c_cflag |= CSTOPB;
    other.c_iflag |= IXON;
    cfsetispeed(&other, B9600);
    cfsetospeed(&other, B9600);
    tcsetattr(grbl.slave, TCSANOW, &other);
    tcgetattr(grbl.slave, &other);
    LiveRun first = StartPenwold(dir, SendOptions(grbl));
    ASSERT_TRUE(WaitForGrbl(grbl, LinesOver(5)));
    RunResult second = SendWith(grbl, "plotter");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "penwold: " + grbl.path + ": in use by another program\n");
    termios during{};
    tcgetattr(grbl.slave, &during);
    EXPECT_EQ(cfgetospeed(&during), B115200);
    EXPECT_EQ(during.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(during.c_iflag & IXON, 0u);
    kill(first.pid, SIGTERM);
    RunResult first_ended = Finished(first);
    EXPECT_EQ(first_ended.status, KilledBy(SIGTERM)) << first_ended.err;
    termios after{};
    tcgetattr(grbl.slave, &after);
    EXPECT_TRUE(SameModes(other, after)) << "the port's modes were not given back";
    EXPECT_EQ(cfgetospeed(&after), B9600);
}

TEST_F(Send, APortThatCannotBeHadIsSaid) {
    Drawing(3);
    WriteWhole(dir / "plain", "");
    for (const auto& [port, says] : {std::pair<std::string, std::string>{"missing", "No such file or directory"},
                                     {"plain", "not a serial port (Inappropriate ioctl for device)"}}) {
        RunResult run = RunWith({"-m", "plotter", "--send", port, "drawing.gcode"}, "");
        EXPECT_EQ(run.status, 1) << port;
        EXPECT_EQ(run.err, "penwold: " + port + ": " + says + "\n");
    }
}

// Another program that opens the port as root, whom the exclusive hold does
// not keep out, may set its modes so that reads return at once with
// nothing: that is not a port gone, and the stream goes on in its own modes.
TEST_F(Send, APortWhoseModesAnotherProgramChangesGoesOnInItsOwn) {
    GrblDouble& grbl = StartDouble({.speed = BRISK});
    Drawing(30);
    std::vector<std::string> program = Program("plotter");
    LiveRun run = StartPenwold(dir, SendOptions(grbl));
    ASSERT_TRUE(WaitForGrbl(grbl, LinesOver(10)));
    termios modes{};
    tcgetattr(grbl.slave, &modes);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    tcsetattr(grbl.slave, TCSANOW, &modes);
    RunResult ended = Finished(run);
    StopGrblDouble(grbl);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(Has(ended.err, "penwold: warning: another program changed the modes of " + grbl.path +
                                   "; they are set again"))
        << ended.err;
    EXPECT_EQ(std::vector<std::string>(grbl.record.lines.begin() + 1, grbl.record.lines.end()), program);
}

// A port that another program holds exclusively, as a terminal program may:
// said so, where a user meets it (root passes any such hold).
TEST_F(Send, APortHeldByAnotherProgramIsSaidSo) {
    GrblDouble& grbl = StartDouble();
    Drawing(3);
    HandToNobody(dir);
    ASSERT_EQ(fchmod(grbl.slave, 0666), 0);
    ASSERT_EQ(ioctl(grbl.slave, TIOCEXCL), 0);
    RunOptions options = SendOptions(grbl);
    options.unprivileged = true;
    std::string home = dir.string();
    options.before_exec = [home] { setenv("HOME", home.c_str(), 1); };  // a home of its own, with no profiles
    RunResult run = RunPenwold("", dir, options);
    ioctl(grbl.slave, TIOCNXCL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "penwold: " + grbl.path + ": is open in another program (Device or resource busy)\n");
}

// Sending to the program's own terminal, as `--send $(tty)` does: the
// terminal's modes come back as they were, not as the keys had them. A lock
// that another program on a terminal of its own holds on its /dev/tty does
// not make this one look in use.
TEST_F(Send, ATerminalThatIsAlsoThePortIsGivenBackAsItWas) {
    Child other = Launch(PENWOLD_BINARY, {.terminal = true, .set_up = [] {
                                              int tty = open("/dev/tty", O_RDWR);
                                              if (tty < 0 || flock(tty, LOCK_EX) != 0) _exit(127);
                                          }});
    ASSERT_GT(other.pid, 0);
    bool locked = Has(ReadUntil(other.input, "Number of Points: "), "Number of Points: ");
    Drawing(3);
    RunOptions options;
    options.args = {"-m", "plotter", "--send", "/dev/tty", "drawing.gcode"};
    LiveRun run = StartOnTerminal(options, false);
    // The port's raw modes take the terminal's signals away: it is open.
    bool opened = WaitUntil(std::chrono::seconds(10), [&] {
        termios now{};
        return tcgetattr(terminal.side, &now) == 0 && !(now.c_lflag & ISIG);
    });
    kill(run.pid, SIGTERM);
    RunResult ended = Finished(run);
    kill(other.pid, SIGKILL);
    waitpid(other.pid, nullptr, 0);
    close(other.input);
    EXPECT_TRUE(locked) << "the other program did not start";
    EXPECT_TRUE(opened) << ended.err;
    EXPECT_EQ(ended.status, KilledBy(SIGTERM));
    EXPECT_TRUE(TerminalGivenBack());
}

// The port "sim" is a simulated controller inside the program, set up for
// the profile: a rehearsal without a machine, in real time. (The router
// only checks: its spindle takes three seconds to spin up.)
TEST_F(Send, ARehearsalSendsToTheSimulatedController) {
    WriteWhole(dir / "drawing.gcode", GcodeText(std::vector<Point>{{0, 47, 1}}));  // at the work's origin
    const std::pair<std::string, bool> cases[] = {{"plotter", false}, {"laser", false}, {"plotter", true}, {"router", true}};
    for (const auto& [machine, check] : cases) {
        std::string lines = std::to_string(Program(machine).size()) + " lines";
        std::vector<std::string> args = {"-m", machine, "--send", "sim", "drawing.gcode"};
        if (check) args.insert(args.begin() + 4, "--check");
        RunResult run = RunWith(args, "");
        EXPECT_EQ(run.status, 0) << machine << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("penwold: sim: Grbl 1.1h ['$' for help]\n")) << run.err;
        std::string ending = check ? "checked " + lines + ": no errors" : "sent " + lines + " in 0:00; the controller is Idle";
        EXPECT_TRUE(run.err.ends_with("penwold: " + ending + "\n")) << machine << ": " << run.err;
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"drawing.gcode"}));
}

}  // namespace
