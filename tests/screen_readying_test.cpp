// Readying the machine from the screen mode, end to end: the program on a
// pseudo-terminal read back through libvterm, connected to the controller
// double on a pseudo-terminal of its own, homed or unlocked, jogged with the
// cursor following the tool, sent to the cursor's cell, pinned to the work,
// framing the drawing, placing points where the tool stands, taking a line
// of the person's own, and stopped however the session ends.
#include <algorithm>

#include "drawing/machine.h"
#include "front/session/session.h"
#include "tests/screen_sending.h"

namespace {

const std::string CONNECTED = "connected; the controller is Idle";
constexpr char JOG_CANCEL = static_cast<char>(0x85);  // GRBL's real-time jog cancel

class ScreenReadying : public ScreenAndGrbl {
protected:
    GrblDouble* grbl = nullptr;

    // Starts a double and the screen mode under the plotter's profile with
    // it as the port, and connects; the message line says connected.
    void Connect(GrblDoubleOptions options = {}, const std::vector<std::string>& more = {},
                 const std::string& connected = CONNECTED, const std::function<void()>& before_exec = nullptr) {
        grbl = &StartDouble(options);
        std::vector<std::string> args = {"--screen", "-m", "plotter", "--port", grbl->path};
        args.insert(args.end(), more.begin(), more.end());
        Start(args, before_exec);
        Type(run, "c");
        ASSERT_TRUE(MessageIs(connected)) << Message();
    }

    bool StatusHas(const std::string& part) {
        return WaitFor(run, [&] { return Has(Row(run, 1), part); });
    }

    // Waits until the status line, in its long words or its short ones, has
    // the cursor at (x, y).
    bool CursorAt(int x, int y) {
        return WaitFor(run, [&] {
            std::string status = Row(run, 1);
            return Has(status, " X: " + std::to_string(x) + " Y: " + std::to_string(y) + " ") ||
                   Has(status, " X " + std::to_string(x) + " Y " + std::to_string(y) + " ");
        });
    }

    // Types keys and waits until the message line says text.
    bool TypeAndSee(const std::string& keys, const std::string& text) {
        Type(run, keys);
        return MessageIs(text);
    }

    // The lines the controller got after the settings asked at connecting.
    std::vector<std::string> LinesSent() {
        std::vector<std::string> lines = GrblRecord(*grbl).lines;
        if (lines.empty() || lines.front() != "$$") {
            ADD_FAILURE() << "the settings were not asked first";
            return lines;
        }
        return std::vector<std::string>(lines.begin() + 1, lines.end());
    }

    // Waits until the double holds the machine in state.
    bool DoubleIn(const std::string& state) {
        return WaitForGrbl(*grbl, [&](const GrblDoubleRecord& r) { return r.state == state; });
    }
};

// A machine whose tool stands at the work position (12.5, 105, 0) mm, the
// plotter's cell (5, 5), where the cursor starts.
GrblDoubleOptions AtTheCursor(GrblDoubleOptions options = {}) {
    options.start = {-100, -100, 0};
    options.offset = {-112.5, -205, 0};
    return options;
}

const std::string IN_ALARM = "connected; the controller is in alarm: home it ($H) or unlock it ($X)";

// The README's worked example, and every key on the way: a controller with
// homing on boots in alarm, where a jog is refused with the reason; homing
// asks first; the pin makes the cursor's cell the tool's and the status line
// shows the offset; in jog mode the cursor keys jog the tool by the step and
// the cursor follows it, space places a point where the tool stands and +
// jogs Z; g goes to the cursor's cell and f traces the frame; : sends a line
// of one's own, its answers in a list where there are several; Ctrl-Z is
// refused while connected, and disconnecting turns off a tool that a line
// of one's own turned on.
TEST_F(ScreenReadying, ReadiesTheMachineAsTheWorkedExampleDoes) {
    WriteWhole(dir / "drawing.gcode", TWO_POINTS_GCODE);  // (10, 20) and (15, 20)
    Connect(AtTheCursor({.start_in_alarm = true, .settings = {{22, 1}}}), {"drawing.gcode"}, IN_ALARM);
    EXPECT_TRUE(StatusHas("  GRBL Alarm  @12.5,105,0  WCO -112.5,-205,0")) << Row(run, 1);
    EXPECT_EQ(ToolMark(), (Point{5, 5, 0}));
    int bells = run.bells;
    EXPECT_TRUE(TypeAndSee("je", "not moved: the controller is in alarm: home it ($H) or unlock it ($X) first"))
        << Message();
    EXPECT_GT(run.bells, bells);
    ASSERT_TRUE(TypeAndSee("jh", "Home the machine ($H)? It moves to its limit switches. y homes, then Esc stops "
                                 "(any other key cancels)"))
        << Message();
    ASSERT_TRUE(TypeAndSee("y", "Homed: the machine knows where it stands")) << Message();
    ASSERT_TRUE(StatusHas("  GRBL Idle  ")) << Row(run, 1);
    ASSERT_TRUE(TypeAndSee("z", "Pin the drawing so that cell 5,5 is where the tool stands now (G10 L20)? y pins "
                                "(any other key cancels)"))
        << Message();
    ASSERT_TRUE(TypeAndSee("y", "Pinned: cell 5,5 is where the tool stands, for the sends and the frame from now on"))
        << Message();
    ASSERT_TRUE(TypeAndSee("Z", "Work Z zero is at the tool's tip")) << Message();
    ASSERT_TRUE(StatusHas("  @12.5,105,0  WCO ")) << Row(run, 1);
    EXPECT_EQ(ToolMark(), (Point{5, 5, 0}));
    ASSERT_TRUE(TypeAndSee("j", "Jog mode: the cursor keys move the tool by the step, + and - move Z by a tenth of "
                                "it, space places a point where the tool stands, Esc stops, j ends it"))
        << Message();
    Type(run, "e");
    ASSERT_TRUE(StatusHas("  @25,105,0")) << Row(run, 1);
    ASSERT_TRUE(CursorAt(10, 5)) << Row(run, 1);
    Type(run, " +");
    ASSERT_TRUE(StatusHas("Number of Points: 3 ")) << Row(run, 1);
    ASSERT_TRUE(StatusHas("  @25,105,1.25")) << Row(run, 1);  // the firmware makes it whole steps: 1.252
    ASSERT_TRUE(TypeAndSee("jo", "")) << Message();  // jog mode off, and the cursor alone moves
    ASSERT_TRUE(CursorAt(10, 10)) << Row(run, 1);
    ASSERT_TRUE(TypeAndSee("g", "The tool went to cell 10,10, at the travel height and stopped")) << Message();
    ASSERT_TRUE(TypeAndSee("f", "Framed the drawing, and back at its corner")) << Message();
    EXPECT_EQ(ToolMark(), (Point{10, 20, 0})) << "the corner of the box of (10, 20), (15, 20) and (10, 5)";
    // Lines of one's own.
    ASSERT_TRUE(TypeAndSee(":", "Line to the controller (Esc cancels):")) << Message();
    ASSERT_TRUE(TypeAndSee("$$\n", "$$: ok (its 34 answers show above)")) << Message();
    EXPECT_EQ(Row(run, 2).substr(0, 30), "$$ (any key closes this list):");
    EXPECT_EQ(Row(run, 3), "  $0=10");
    Type(run, "e");  // closes the list, and does no more
    ASSERT_TRUE(WaitFor(run, [&] { return !Row(run, 2).starts_with("$$"); })) << Row(run, 2);
    EXPECT_TRUE(CursorAt(10, 10)) << Row(run, 1);
    ASSERT_TRUE(TypeAndSee(":", "Line to the controller (Esc cancels): $$")) << Message();  // offered again
    EXPECT_TRUE(TypeAndSee("G91\n", "warning: G91 makes the moves after it relative, until a program of Penwold's "
                                    "sets its own | G91: ok"))
        << Message();
    bells = run.bells;
    EXPECT_TRUE(TypeAndSee(":G0 X1 (stop!)\n", "not sent: '!' is a real-time command to GRBL wherever it comes"))
        << Message();
    EXPECT_GT(run.bells, bells);
    ASSERT_TRUE(TypeAndSee(":M3 S1000\n", "M3 S1000: ok")) << Message();
    EXPECT_TRUE(GrblRecord(*grbl).tool_on);
    EXPECT_TRUE(TypeAndSee("\x1a", "Ctrl-Z does not suspend while connected to the machine: c disconnects first"))
        << Message();
    EXPECT_TRUE(TypeAndSee("c", "disconnected from " + grbl->path)) << Message();
    EXPECT_TRUE(Row(run, 1).ends_with("  MACHINE: plotter")) << Row(run, 1);
    EXPECT_FALSE(ToolMark());
    GrblDoubleRecord record = GrblRecord(*grbl);
    EXPECT_FALSE(record.tool_on) << "the spindle was left on";
    const Machine& plotter = *BuiltInMachine("plotter");
    std::vector<std::string> expected = {"$H", "G21 G10 L20 P0 X12.5 Y105", "G10 L20 P0 Z0", "$J=G91 G21 X12.5 F3000",
                                         "$J=G91 G21 Z1.25 F3000"};
    for (const std::string& line : OwnLines(GoProgram(plotter, {10, 10, 0}))) expected.push_back(line);
    for (const std::string& line : OwnLines(FrameProgram(plotter, std::vector<Point>{{10, 20, 0}, {15, 20, 1}, {10, 5, 0}}))) expected.push_back(line);
    for (const std::string line : {"$$", "G91", "M3 S1000", "M5"}) expected.push_back(line);
    EXPECT_EQ(LinesSent(), expected);
    Type(run, "qq");  // the point placed is not in a file
    EXPECT_EQ(Finish(run), 0);
}

// Whatever moves the machine stops first: a send over the open connection
// by q as any send, the connection staying and being ready again no news;
// a jog by Esc at once (GRBL's jog cancel); and a jog by q before the quit
// asks what a quit asks.
TEST_F(ScreenReadying, StopsWhateverMovesTheMachine) {
    // One long line drawn across the paper, a quarter of a second at twenty times the speed.
    WriteWhole(dir / "drawing.gcode", GcodeText(std::vector<Point>{{0, 0, 0}, {97, 0, 0}}));
    std::vector<std::string> program = Program("plotter");
    Connect({.speed = 20}, {"drawing.gcode"});
    Type(run, "s");
    ASSERT_TRUE(MessageHas("Send 2 points")) << Message();
    Type(run, "y");
    ASSERT_TRUE(WaitForGrbl(*grbl, [](const GrblDoubleRecord& r) { return r.tool_on && r.position[0] > 20; }));
    Type(run, "q");
    ASSERT_TRUE(MessageHas("; the controller was reset, the tool is off")) << Message();
    EXPECT_TRUE(StatusHas("  GRBL Idle  ")) << Row(run, 1);
    // The safe stop of a send, but that the connection asks for the
    // settings again once the reset is done.
    GrblDoubleRecord record = GrblRecord(*grbl);
    std::optional<GrblDoubleEvent> hold = First(record, '!');
    std::optional<GrblDoubleEvent> reset = First(record, 0x18);
    ASSERT_TRUE(hold && reset);
    ASSERT_GT(reset->running, 0);
    EXPECT_EQ(hold->state, "Run");
    EXPECT_EQ(reset->state, "Hold:0") << "the reset came before the motion stood";
    EXPECT_EQ(record.received - hold->received, std::string("$$\n").size()) << "lines went out after the feed hold";
    EXPECT_FALSE(record.tool_on);
    EXPECT_TRUE(Message().starts_with("stopping: q pressed | " + StoppedAt(program, reset->running))) << Message();
    EXPECT_TRUE(Message().ends_with("; the controller was reset, the tool is off")) << "ready again is no news";
    // Jogs of the whole grid's width: the cancel stops them short.
    Type(run, " .97\nj");  // and a point not yet in a file
    ASSERT_TRUE(StatusHas("  JOG  ")) << Row(run, 1);
    size_t events = record.realtime.size();
    for (const std::string key : {"\x1b", "q"}) {
        double from = GrblRecord(*grbl).position[0];
        Type(run, "e");
        auto jogging = [&](const GrblDoubleRecord& r) { return r.state == "Jog" && r.position[0] > from; };
        ASSERT_TRUE(WaitForGrbl(*grbl, jogging)) << key;
        Type(run, key);
        if (key == "q") {
            ASSERT_TRUE(MessageIs(QuitQuestion(1))) << Message();
        }
        ASSERT_TRUE(DoubleIn("Idle")) << key;
        record = GrblRecord(*grbl);
        ASSERT_EQ(record.realtime.size(), ++events) << key << ": the question came before the stop";
        EXPECT_EQ(record.realtime.back().command, JOG_CANCEL) << key;
        EXPECT_EQ(record.realtime.back().state, "Jog") << key;
        EXPECT_LT(record.position[0], from + 240) << key << ": the jog ran to its end";
    }
    Type(run, "q");
    EXPECT_EQ(Finish(run), 1) << "a send that stopped fails the exit status";
}

// An ending signal, or a terminal gone, while the tool jogs: the jog is
// cancelled first, then the session ends as it does, the points saved.
TEST_F(ScreenReadying, ASignalOrATerminalGoneWhileJoggingStopsTheMachineFirst) {
    for (bool signal : {true, false}) {
        // Without a hang-up signal, the terminal gone is seen as such.
        Connect({.speed = 20}, {}, CONNECTED, [signal] {
            if (!signal) ::signal(SIGHUP, SIG_IGN);
        });
        Type(run, " .97\nj");  // a point not yet in a file, and jogs of the grid's width
        ASSERT_TRUE(StatusHas("  JOG  ")) << Row(run, 1);
        Type(run, "e");
        ASSERT_TRUE(DoubleIn("Jog"));
        if (signal) {
            kill(run.pid, SIGTERM);
            EXPECT_EQ(Finish(run), KilledBy(SIGTERM));
            EXPECT_EQ(Row(run, 0), "penwold: 1 point saved to penwold.save.gcode");
        } else {
            close(run.terminal);
            run.terminal = -1;
            run.status = WaitForExit(run.pid, [] { usleep(10'000); });
            EXPECT_EQ(run.status, 1);
        }
        GrblDoubleRecord record = GrblRecord(*grbl);
        ASSERT_EQ(record.realtime.size(), 1u) << signal;
        EXPECT_EQ(record.realtime[0].command, JOG_CANCEL);
        EXPECT_EQ(record.realtime[0].state, "Jog");
        EXPECT_LT(record.position[0], 240) << "the jog ran to its end";
        fs::remove(dir / "penwold.save.gcode");
        Stop(run);
        run = ScreenRun{};
    }
}

// What cannot be done is said, with the bell: homing where it is off, and
// every machine key once the port went away, which is said too; without a
// profile that sends, and without a port.
TEST_F(ScreenReadying, SaysWhatCannotBeDone) {
    Connect({.hang_up_at = 1, .start_in_alarm = true}, {}, IN_ALARM);
    int bells = run.bells;
    EXPECT_TRUE(TypeAndSee("h", "Homing is off on this controller ($22=0): l unlocks it without homing, or $22=1 "
                                "turns it on"))
        << Message();
    EXPECT_GT(run.bells, bells);
    EXPECT_TRUE(TypeAndSee("l", "Unlocked without homing: the machine does not know where it stands, so mind its "
                                "limits"))
        << Message();
    EXPECT_TRUE(StatusHas("  GRBL Idle  ")) << Row(run, 1);
    Type(run, ":G4 P0\n");
    ASSERT_TRUE(MessageHas(grbl->path + " went away (")) << Message();
    EXPECT_TRUE(WaitFor(run, [&] { return Row(run, 1).ends_with("  MACHINE: plotter"); })) << Row(run, 1);
    EXPECT_EQ(LinesSent(), (std::vector<std::string>{"$X", "G4 P0"}));
    const std::pair<std::string, std::string> keys[] = {
        {"j", "Jog mode needs the machine: c connects to it first"},
        {"h", "Homing needs the machine: c connects to it first"},
        {"l", "Unlocking needs the machine: c connects to it first"},
        {"g", "Going needs the machine: c connects to it first"},
        {"z", "Pinning needs the machine: c connects to it first"},
        {"Z", "Setting Z zero needs the machine: c connects to it first"},
        {"f", "Nothing to frame: place points first"},
        {" f", "Framing needs the machine: c connects to it first"},
        {":", "A line to the controller needs the machine: c connects to it first"},
        {"+", "+ and - jog Z in jog mode: j turns it on"},
    };
    for (const auto& [typed, says] : keys) {
        bells = run.bells;
        EXPECT_TRUE(TypeAndSee(typed, says)) << typed << ": " << Message();
        EXPECT_GT(run.bells, bells) << typed;
    }
    Type(run, "qq");
    EXPECT_EQ(Finish(run), 0);
    const std::pair<std::vector<std::string>, std::string> profiles[] = {
        {{}, "Connecting needs a machine profile: start penwold with -m NAME (and --port PORT)"},
        {{"-m", "shopbot"}, "Connecting streams G-code to a GRBL controller, and machine 'shopbot' writes OpenSBP"},
        {{"-m", "plotter"}, "No port to connect to: start penwold with --port PORT, or give the profile a port setting"},
    };
    for (const auto& [args, says] : profiles) {
        Stop(run);
        run = ScreenRun{};
        std::vector<std::string> started = {"--screen"};
        started.insert(started.end(), args.begin(), args.end());
        Start(started);
        EXPECT_TRUE(TypeAndSee("c", says)) << Message();
        Type(run, "q");
        EXPECT_EQ(Finish(run), 0);
    }
}

// The port "sim" is the simulated controller of a rehearsal: the screen
// connects to it as to a machine.
TEST_F(ScreenReadying, RehearsesOnTheSimulatedController) {
    Start({"--screen", "-m", "plotter", "--port", "sim"});
    ASSERT_TRUE(TypeAndSee("c", CONNECTED)) << Message();
    ASSERT_TRUE(StatusHas("  GRBL Idle  @0,0,0")) << Row(run, 1);
    EXPECT_EQ(ToolMark(), (Point{0, 47, 0}));
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

}  // namespace
