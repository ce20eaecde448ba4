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

// A machine in the work position (x, y, 0) mm, its machine position and its
// work offset, for the plotter's cell (5, 5) at (12.5, 105).
GrblDoubleOptions AtTheCursor(GrblDoubleOptions options = {}) {
    options.start = {-100, -100, 0};
    options.offset = {-112.5, -205, 0};
    return options;
}

// A controller with homing on boots in alarm: the status line says so with
// the tool's work position, a jog is refused with the reason, and homing
// asks first, then leaves the machine at its switches, known.
TEST_F(ScreenReadying, ConnectsInAlarmAndHomes) {
    Connect({.speed = 25, .start_in_alarm = true, .start = {-50, -60, -1}, .settings = {{22, 1}}}, {},
            "connected; the controller is in alarm: home it ($H) or unlock it ($X)");
    EXPECT_TRUE(Row(run, 1).ends_with("  GRBL Alarm  @-50,-60,-1  WCO 0,0,0")) << Row(run, 1);
    EXPECT_FALSE(ToolMark()) << "the tool stands off the grid";
    int bells = run.bells;
    Type(run, "j");
    ASSERT_TRUE(StatusHas("  JOG  ")) << Row(run, 1);
    EXPECT_TRUE(TypeAndSee("e", "not moved: the controller is in alarm: home it ($H) or unlock it ($X) first"))
        << Message();
    EXPECT_GT(run.bells, bells);
    ASSERT_TRUE(TypeAndSee("jh", "Home the machine ($H)? It moves to its limit switches. y homes, then Esc stops "
                                 "(any other key cancels)"))
        << Message();
    EXPECT_TRUE(TypeAndSee("n", "Not homed")) << Message();
    Type(run, "h");
    ASSERT_TRUE(MessageHas("Home the machine ($H)?")) << Message();
    ASSERT_TRUE(TypeAndSee("y", "Homed: the machine knows where it stands")) << Message();
    EXPECT_TRUE(WaitFor(run, [&] { return Row(run, 1).ends_with("  GRBL Idle  @-1,-1,-1  WCO 0,0,0"); }))
        << Row(run, 1);
    EXPECT_EQ(ToolMark(), (Point{0, 47, 0})) << "the tool at the origin's cell";
    EXPECT_EQ(LinesSent(), std::vector<std::string>{"$H"});
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// Where homing is off, h says so; l unlocks, saying the position is unknown.
TEST_F(ScreenReadying, UnlocksWhereHomingIsOff) {
    Connect({.start_in_alarm = true}, {}, "connected; the controller is in alarm: home it ($H) or unlock it ($X)");
    int bells = run.bells;
    EXPECT_TRUE(TypeAndSee("h", "Homing is off on this controller ($22=0): l unlocks it without homing, or $22=1 "
                                "turns it on"))
        << Message();
    EXPECT_GT(run.bells, bells);
    EXPECT_TRUE(TypeAndSee("l", "Unlocked without homing: the machine does not know where it stands, so mind its "
                                "limits"))
        << Message();
    EXPECT_TRUE(StatusHas("  GRBL Idle  ")) << Row(run, 1);
    EXPECT_EQ(LinesSent(), std::vector<std::string>{"$X"});
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// In jog mode the cursor keys move the tool by the step and the cursor
// follows it; space places a point where the tool stands, + and - move Z;
// out of jog mode the cursor keys move the cursor alone.
TEST_F(ScreenReadying, JogsWithTheCursorFollowingAndPlacesWhereTheToolStands) {
    Connect(AtTheCursor({.speed = 25}));
    ASSERT_TRUE(StatusHas("  @12.5,105,0  ")) << Row(run, 1);
    EXPECT_EQ(ToolMark(), (Point{5, 5, 0}));
    Type(run, "j");
    ASSERT_TRUE(MessageHas("Jog mode: the cursor keys move the tool by the step")) << Message();
    Type(run, "e");
    ASSERT_TRUE(CursorAt(10, 5)) << Row(run, 1);
    ASSERT_TRUE(StatusHas("  @25,105,0  ")) << Row(run, 1);
    Type(run, "o");
    ASSERT_TRUE(StatusHas("  @25,92.5,0  ")) << Row(run, 1);
    ASSERT_TRUE(CursorAt(10, 10)) << Row(run, 1);
    Type(run, " ");
    ASSERT_TRUE(StatusHas("Number of Points: 1 ")) << Row(run, 1);
    Type(run, "+");  // 1.25 mm, which the firmware makes 1.252, a whole number of its steps
    ASSERT_TRUE(StatusHas("  @25,92.5,1.25")) << Row(run, 1);
    Type(run, "a");
    ASSERT_TRUE(StatusHas("  @12.5,92.5,1.25")) << Row(run, 1);
    EXPECT_EQ(CellAt(run, 10 + 2, 10), 'U') << "the point where the tool stood";
    ASSERT_TRUE(TypeAndSee("j", "Jog mode off: the cursor keys move the cursor")) << Message();
    Type(run, "e");
    ASSERT_TRUE(CursorAt(10, 10)) << Row(run, 1);
    EXPECT_EQ(LinesSent(), (std::vector<std::string>{"$J=G91 G21 X12.5 F3000", "$J=G91 G21 Y-12.5 F3000",
                                                     "$J=G91 G21 Z1.25 F3000", "$J=G91 G21 X-12.5 F3000"}));
    Type(run, "qq");
    EXPECT_EQ(Finish(run), 0);
}

// A jog in flight is cancelled at once (0x85) by Esc, and by q before the
// session ends.
TEST_F(ScreenReadying, EscAndQStopAJogAtOnce) {
    Connect(AtTheCursor({.speed = 1}));
    Type(run, ".20\nj");
    ASSERT_TRUE(StatusHas("  JOG  ")) << Row(run, 1);
    for (const std::string key : {"\x1b", "q"}) {
        double from = GrblRecord(*grbl).position[0];
        Type(run, "e");  // 50 mm, a second at the jog feed
        ASSERT_TRUE(DoubleIn("Jog")) << key;
        Type(run, key);
        ASSERT_TRUE(DoubleIn("Idle")) << key;
        GrblDoubleRecord record = GrblRecord(*grbl);
        ASSERT_FALSE(record.realtime.empty()) << key;
        EXPECT_EQ(record.realtime.back().command, JOG_CANCEL) << key;
        EXPECT_EQ(record.realtime.back().state, "Jog") << key;
        EXPECT_LT(record.position[0], from + 49) << key << ": the jog ran to its end";
    }
    EXPECT_EQ(Finish(run), 0);
    for (const GrblDoubleEvent& event : GrblRecord(*grbl).realtime)
        EXPECT_EQ(event.command, JOG_CANCEL) << "nothing but the jog's cancel";
}

// A quit that asks first, as points would be lost, stops the machine
// before it asks.
TEST_F(ScreenReadying, AQuitThatAsksStopsTheMachineBeforeTheQuestion) {
    Connect(AtTheCursor({.speed = 1}));
    Type(run, ".20\nj ");
    ASSERT_TRUE(StatusHas("Number of Points: 1 ")) << Row(run, 1);
    Type(run, "e");
    ASSERT_TRUE(DoubleIn("Jog"));
    Type(run, "q");
    ASSERT_TRUE(MessageIs(QuitQuestion(1))) << Message();
    GrblDoubleRecord record = GrblRecord(*grbl);
    ASSERT_EQ(record.realtime.size(), 1u) << "the question came before the stop";
    EXPECT_EQ(record.realtime[0].command, JOG_CANCEL);
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// An ending signal, or a terminal gone, while the tool jogs: the jog is
// cancelled first, then the session ends as it does, the points saved.
TEST_F(ScreenReadying, ASignalOrATerminalGoneWhileJoggingStopsTheMachineFirst) {
    for (bool signal : {true, false}) {
        // Without a hang-up signal, the terminal gone is seen as such.
        Connect(AtTheCursor({.speed = 1}), {}, CONNECTED, [signal] {
            if (!signal) ::signal(SIGHUP, SIG_IGN);
        });
        Type(run, ".20\nj ");  // and a point where the tool stands
        ASSERT_TRUE(StatusHas("Number of Points: 1 ")) << Row(run, 1);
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
        fs::remove(dir / "penwold.save.gcode");
        fs::remove(dir / "penwold.save.1.gcode");
        Stop(run);
        run = ScreenRun{};
    }
}

// g takes the tool to the cursor's cell, stopped, and f traces the
// drawing's frame; both as programs of the profile, the tool's mark moving.
TEST_F(ScreenReadying, GoesToTheCursorAndFramesTheDrawing) {
    WriteWhole(dir / "drawing.gcode", TWO_POINTS_GCODE);
    Connect({.speed = 25}, {"drawing.gcode"});
    const Machine& plotter = *BuiltInMachine("plotter");
    ASSERT_TRUE(TypeAndSee("g", "The tool went to cell 5,5, at the travel height and stopped")) << Message();
    EXPECT_EQ(ToolMark(), (Point{5, 5, 0}));
    ASSERT_TRUE(TypeAndSee("f", "Framed the drawing, and back at its corner")) << Message();
    EXPECT_EQ(ToolMark(), (Point{10, 20, 0}));
    std::vector<std::string> expected = OwnLines(GoProgram(plotter, {5, 5, 0}));
    for (const std::string& line : OwnLines(FrameProgram(plotter, std::vector<Point>{{10, 20, 0}, {15, 20, 1}})))
        expected.push_back(line);
    EXPECT_EQ(LinesSent(), expected);
    EXPECT_TRUE(StatusHas("  GRBL Idle  ")) << "the connection stays";
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// z asks, then sets the work offset so that the cursor's cell is where the
// tool stands; the status line shows the offset. Z sets work Z zero.
TEST_F(ScreenReadying, PinsTheCursorsCellWhereTheToolStands) {
    Connect({.start = {-100, -50, -3}});
    const std::string asks = "Pin the drawing so that cell 5,5 is where the tool stands now (G10 L20)? y pins "
                             "(any other key cancels)";
    ASSERT_TRUE(TypeAndSee("z", asks)) << Message();
    ASSERT_TRUE(TypeAndSee("x", "Not pinned")) << Message();
    ASSERT_TRUE(TypeAndSee("z", asks)) << Message();
    ASSERT_TRUE(TypeAndSee("y", "Pinned: cell 5,5 is where the tool stands, for the sends and the frame from now on"))
        << Message();
    ASSERT_TRUE(StatusHas("  @12.5,105,-3  WCO -112.5,-155,0")) << Row(run, 1);
    EXPECT_EQ(ToolMark(), (Point{5, 5, 0}));
    ASSERT_TRUE(TypeAndSee("Z", "Work Z zero is at the tool's tip")) << Message();
    ASSERT_TRUE(StatusHas("  @12.5,105,0  WCO -112.5,-155,-3")) << Row(run, 1);
    EXPECT_EQ(LinesSent(), (std::vector<std::string>{"G21 G10 L20 P0 X12.5 Y105", "G10 L20 P0 Z0"}));
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// : sends a line of the person's own: several answers show in a list over
// the grid until the next key, one on the message line, with a warning for
// a line that changes what later lines mean; a line GRBL would take apart is
// refused, and a tool it turned on is turned off at disconnecting.
TEST_F(ScreenReadying, SendsALineOfThePersonsOwnAndShowsItsAnswers) {
    Connect();
    ASSERT_TRUE(TypeAndSee(":", "Line to the controller (Esc cancels):")) << Message();
    ASSERT_TRUE(TypeAndSee("$$\n", "$$: ok (its 34 answers show above)")) << Message();
    EXPECT_EQ(Row(run, 2).substr(0, 30), "$$ (any key closes this list):");
    EXPECT_EQ(Row(run, 3), "  $0=10");
    Type(run, "e");  // closes the list, and does no more
    ASSERT_TRUE(WaitFor(run, [&] { return !Row(run, 2).starts_with("$$"); })) << Row(run, 2);
    EXPECT_TRUE(CursorAt(5, 5)) << Row(run, 1);
    ASSERT_TRUE(TypeAndSee(":", "Line to the controller (Esc cancels): $$")) << Message();  // offered again
    EXPECT_TRUE(TypeAndSee("G91\n", "warning: G91 makes the moves after it relative, until a program of Penwold's "
                                    "sets its own | G91: ok"))
        << Message();
    int bells = run.bells;
    EXPECT_TRUE(TypeAndSee(":G0 X1 (stop!)\n", "not sent: '!' is a real-time command to GRBL wherever it comes"))
        << Message();
    EXPECT_GT(run.bells, bells);
    // A spindle or laser that a line of the person's own turned on is off
    // once the connection closes.
    ASSERT_TRUE(TypeAndSee(":M3 S1000\n", "M3 S1000: ok")) << Message();
    EXPECT_TRUE(GrblRecord(*grbl).tool_on);
    EXPECT_TRUE(TypeAndSee("c", "disconnected from " + grbl->path)) << Message();
    EXPECT_FALSE(GrblRecord(*grbl).tool_on);
    EXPECT_EQ(LinesSent(), (std::vector<std::string>{"$$", "G91", "M3 S1000", "M5"}));
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// s sends over the connection that is open, which stays open after; Ctrl-Z
// is refused while connected; c disconnects.
TEST_F(ScreenReadying, SendsOverTheOpenConnectionAndDisconnects) {
    Drawing(10);
    std::vector<std::string> program = Program("plotter");
    Connect({}, {"drawing.gcode"});
    Type(run, "s");
    ASSERT_TRUE(MessageHas("Send 10 points to machine 'plotter' on " + grbl->path + "?")) << Message();
    Type(run, "y");
    ASSERT_TRUE(MessageHas("sent " + std::to_string(program.size()) + " lines in ")) << Message();
    EXPECT_EQ(LinesSent(), program) << "the settings were asked once, at connecting";
    EXPECT_TRUE(StatusHas("  GRBL Idle  ")) << Row(run, 1);
    EXPECT_TRUE(TypeAndSee("\x1a", "Ctrl-Z does not suspend while connected to the machine: c disconnects first"))
        << Message();
    EXPECT_TRUE(TypeAndSee("c", "disconnected from " + grbl->path)) << Message();
    EXPECT_TRUE(Row(run, 1).ends_with("  MACHINE: plotter")) << Row(run, 1);
    EXPECT_FALSE(ToolMark());
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// A stop of a send over the open connection is the safe stop of any send,
// said as it ended, and the connection stays, ready again.
TEST_F(ScreenReadying, AStoppedSendOverTheOpenConnectionStaysConnected) {
    // One long line drawn across the paper, half a second at ten times the speed.
    WriteWhole(dir / "drawing.gcode", GcodeText(std::vector<Point>{{0, 0, 0}, {97, 0, 0}}));
    std::vector<std::string> program = Program("plotter");
    Connect({.speed = 10}, {"drawing.gcode"});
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
    Type(run, "q");
    EXPECT_EQ(Finish(run), 1) << "a send that stopped fails the exit status";
}

// A port that goes away is said, and the session goes on without it.
TEST_F(ScreenReadying, APortThatGoesAwayIsSaidAndTheSessionGoesOn) {
    Connect({.hang_up_at = 1});
    Type(run, ":G4 P0\n");
    ASSERT_TRUE(MessageHas(grbl->path + " went away (")) << Message();
    EXPECT_TRUE(WaitFor(run, [&] { return Row(run, 1).ends_with("  MACHINE: plotter"); })) << Row(run, 1);
    EXPECT_TRUE(TypeAndSee("j", "Jog mode needs the machine: c connects to it first")) << Message();
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// What cannot be done is said, with the bell: without a profile that
// sends, without a port, and without a connection.
TEST_F(ScreenReadying, SaysWhatCannotBeDoneWithoutAProfileOrAConnection) {
    const std::pair<std::vector<std::string>, std::string> profiles[] = {
        {{}, "Connecting needs a machine profile: start penwold with -m NAME (and --port PORT)"},
        {{"-m", "shopbot"}, "Connecting streams G-code to a GRBL controller, and machine 'shopbot' writes OpenSBP"},
    };
    for (const auto& [args, says] : profiles) {
        std::vector<std::string> started = {"--screen"};
        started.insert(started.end(), args.begin(), args.end());
        Start(started);
        EXPECT_TRUE(TypeAndSee("c", says)) << Message();
        Type(run, "q");
        EXPECT_EQ(Finish(run), 0);
        Stop(run);
        run = ScreenRun{};
    }
    const std::pair<std::string, std::string> keys[] = {
        {"c", "No port to connect to: start penwold with --port PORT, or give the profile a port setting"},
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
    Start({"--screen", "-m", "plotter"});
    for (const auto& [typed, says] : keys) {
        int bells = run.bells;
        EXPECT_TRUE(TypeAndSee(typed, says)) << typed << ": " << Message();
        EXPECT_GT(run.bells, bells) << typed;
    }
    Type(run, "qq");
    EXPECT_EQ(Finish(run), 0);
}

}  // namespace
