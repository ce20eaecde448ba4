// Sending the drawing from the screen mode, end to end: the program on a
// pseudo-terminal read back cell by cell through libvterm, the controller as
// the double of harness/grbldouble.h on a pseudo-terminal of its own.
#include <algorithm>
#include <set>

#include "drawing/machine.h"
#include "tests/screen_sending.h"

namespace {

// The question the send key asks.
std::string Question(int points, const std::string& machine, const std::string& port) {
    return "Send " + std::to_string(points) + " points to machine '" + machine + "' on " + port +
           "? y sends, then space holds and q stops (any other key cancels)";
}

class ScreenSending : public ScreenAndGrbl {
protected:
    // The screen mode on drawing.gcode under the plotter's profile, sending to grbl.
    void StartWith(const GrblDouble& grbl) {
        Start({"--screen", "-m", "plotter", "--port", grbl.path, "drawing.gcode"});
    }

    // Presses the send key and says yes to the question.
    void SendDrawing(const GrblDouble& grbl, int points) {
        Type(run, "s");
        ASSERT_TRUE(MessageIs(Question(points, "plotter", grbl.path))) << Message();
        Type(run, "y");
    }
};

// Whether cell lies at most one cell from a cell of the plotter's path
// through table: a position on a move is as near to its own cell as to the
// line drawn for the move.
bool NearThePath(const std::vector<Point>& table, const Point& cell) {
    for (const PathMove& move : MachinePathMoves(*BuiltInMachine("plotter"), table))
        for (const Point& on : CellsOnMove(move.from, move.to))
            if (std::abs(on.x - cell.x) <= 1 && std::abs(on.y - cell.y) <= 1) return true;
    return false;
}

TEST_F(ScreenSending, TheWholeDrawingArrivesWhileTheToolMovesOverTheGrid) {
    GrblDouble& grbl = StartDouble({.speed = SLOW});
    Drawing(20);
    std::vector<std::string> program = Program("plotter");
    StartWith(grbl);
    std::vector<std::string> before = DrawingShown();
    ASSERT_FALSE(ToolMark());
    SendDrawing(grbl, 20);
    std::set<std::pair<int, int>> seen;
    bool coloured = true;
    bool progress = false;  // the message line showed how far the send got
    const std::string of_all = " of " + std::to_string(program.size()) + " (";
    ASSERT_TRUE(WaitFor(run, [&] {
        progress = progress || (Message().starts_with("line ") && Has(Message(), of_all));
        if (std::optional<Point> tool = ToolMark()) {
            seen.insert({tool->x, tool->y});
            coloured = coloured && !InDefaultColour(run, tool->y + 2, tool->x);
        }
        return Has(Message(), "; the controller is Idle");
    })) << Message();
    StopGrblDouble(grbl);
    EXPECT_TRUE(Message().starts_with("sent " + std::to_string(program.size()) + " lines in ")) << Message();
    std::vector<std::string> expected = {"$$"};
    expected.insert(expected.end(), program.begin(), program.end());
    EXPECT_EQ(grbl.record.lines, expected);
    EXPECT_FALSE(grbl.record.overflowed);
    EXPECT_TRUE(progress) << "no progress was shown";
    EXPECT_GE(seen.size(), 2u) << "the tool's mark did not move";
    for (const auto& [x, y] : seen) EXPECT_TRUE(NearThePath(RandomTable(20), {x, y, 0})) << x << "," << y;
    EXPECT_TRUE(coloured) << "the tool's mark has no colour of its own";
    EXPECT_FALSE(ToolMark()) << "the mark stayed after the send";
    EXPECT_EQ(DrawingShown(), before);
    Type(run, "q");  // nothing was changed: no question
    EXPECT_EQ(Finish(run), 0);
}

// q and Ctrl-D stop the machine as the line front end does, and the failed
// send rings the bell; keys that would edit the drawing only ring the bell
// meanwhile, the cursor keys still move the cursor, and the editor goes on
// after.
TEST_F(ScreenSending, AQuitKeyStopsSafelyAndNothingEditsTheDrawing) {
    const std::pair<std::string, std::string> cases[] = {{"q", "q pressed"}, {"\x04", "Ctrl-D pressed"}};
    UncrossedDrawing(900);  // long enough at a brisk pace for every key typed meanwhile
    std::vector<std::string> program = Program("plotter");
    for (const auto& [key, pressed] : cases) {
        GrblDouble& grbl = StartDouble({.speed = BRISK});
        StartWith(grbl);
        std::vector<std::string> before = DrawingShown();
        SendDrawing(grbl, 900);
        ASSERT_TRUE(WaitForGrbl(grbl, Working));
        int bells = run.bells;
        Type(run, "xup.yws");  // delete, undo, pen, step, export, write, send
        ASSERT_TRUE(WaitFor(run, [&] { return run.bells >= bells + 7; })) << run.bells - bells;
        Type(run, "e");
        EXPECT_TRUE(WaitFor(run, [&] { return Has(Row(run, 1), " X: 10 Y: 5 "); })) << pressed << ": " << Row(run, 1);
        Type(run, "a");
        EXPECT_TRUE(WaitFor(run, [&] { return Has(Row(run, 1), " X: 5 Y: 5 "); })) << pressed << ": " << Row(run, 1);
        EXPECT_EQ(run.bells, bells + 7) << pressed << ": a cursor key rang the bell";
        Type(run, key);
        ASSERT_TRUE(MessageHas("; the controller was reset, the tool is off")) << pressed << ": " << Message();
        EXPECT_TRUE(WaitFor(run, [&] { return run.bells > bells + 7; })) << pressed << ": no bell for the failed send";
        StopGrblDouble(grbl);
        EXPECT_TRUE(Message().starts_with("stopping: " + pressed + " | ")) << Message();
        ExpectSafeStop(grbl.record, program, Message(), " | ", "");
        EXPECT_EQ(DrawingShown(), before) << pressed;
        Type(run, "e");  // the editor goes on
        ASSERT_TRUE(WaitFor(run, [&] { return Has(Row(run, 1), " X: 10 Y: 5 "); })) << Row(run, 1);
        Type(run, "q");
        EXPECT_EQ(Finish(run), 1) << pressed << ": a send that stopped fails the exit status";
        Stop(run);
        run = ScreenRun{};
    }
}

// An ending signal stops the machine safely first; then the session ends as
// a signal ends it: the points not in a file saved, and death by the signal.
TEST_F(ScreenSending, ASignalStopsTheMachineThenSavesAndEndsByIt) {
    GrblDouble& grbl = StartDouble({.speed = BRISK});
    Drawing(300);
    StartWith(grbl);
    Type(run, " ");  // a point at the cursor, not yet in a file
    ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 1).starts_with("Number of Points: 301 "); }));
    std::vector<Point> table = RandomTable(300);
    table.push_back({5, 5, 0});
    std::vector<std::string> program = OwnLines(MachineProgram(*BuiltInMachine("plotter"), table));
    SendDrawing(grbl, 301);
    ASSERT_TRUE(WaitForGrbl(grbl, Working));
    kill(run.pid, SIGTERM);
    EXPECT_EQ(Finish(run), KilledBy(SIGTERM));
    StopGrblDouble(grbl);
    ExpectSafeStop(grbl.record, program, std::nullopt);
    EXPECT_EQ(Row(run, 0), "penwold: 301 points saved to penwold.save.gcode");
    EXPECT_EQ(Lines(ReadWhole(dir / "penwold.save.gcode")).size(), 304u);  // the points, G20 and the ways out and home
}

// A terminal that goes away without a hang-up signal stops the machine too.
TEST_F(ScreenSending, ATerminalThatGoesAwayStopsTheMachine) {
    GrblDouble& grbl = StartDouble({.speed = BRISK});
    Drawing(300);
    std::vector<std::string> program = Program("plotter");
    Start({"--screen", "-m", "plotter", "--port", grbl.path, "drawing.gcode"}, [] { signal(SIGHUP, SIG_IGN); });
    SendDrawing(grbl, 300);
    ASSERT_TRUE(WaitForGrbl(grbl, Working));
    close(run.terminal);
    run.terminal = -1;
    run.status = WaitForExit(run.pid, [] { usleep(10'000); });
    EXPECT_EQ(run.status, 1);
    StopGrblDouble(grbl);
    ExpectSafeStop(grbl.record, program, std::nullopt);
    EXPECT_EQ(Files(), std::vector<std::string>{"drawing.gcode"}) << "nothing was edited: nothing to save";
}

// Space holds and resumes; a resize and Ctrl-L redraw meanwhile, and the
// machine stays held through them. The resume comes while the feed hold
// still slows the machine down, which GRBL does not take: it goes again
// once the machine stands.
TEST_F(ScreenSending, SpaceHoldsAndResumesThroughAResizeAndARedraw) {
    GrblDouble& grbl = StartDouble({.speed = BRISK, .hold_time = std::chrono::milliseconds(300)});
    Drawing(15);
    std::vector<std::string> program = Program("plotter");
    StartWith(grbl);
    SendDrawing(grbl, 15);
    ASSERT_TRUE(WaitForGrbl(grbl, [](const GrblDoubleRecord& r) { return r.lines.size() > 20 && r.state == "Run"; }));
    Type(run, " ");
    ASSERT_TRUE(MessageHas(" | held: space resumes, q stops")) << Message();
    Resize(run, 24, 80);
    ASSERT_TRUE(WaitFor(run, [&] { return Has(Row(run, 1), "  cols "); })) << Row(run, 1);
    Resize(run, ROWS, COLUMNS);
    ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 1).ends_with("MACHINE: plotter"); })) << Row(run, 1);
    std::string garble = "\x1b[8;1Hgarbled";
    vterm_input_write(run.vt.get(), garble.data(), garble.size());
    Type(run, "\x0c");
    ASSERT_TRUE(WaitFor(run, [&] { return !Row(run, 7).starts_with("garbled"); })) << Row(run, 7);
    ASSERT_EQ(GrblRecord(grbl).realtime.size(), 1u) << "the machine was not held throughout";
    Type(run, " ");
    ASSERT_TRUE(MessageHas(" | resumed")) << Message();
    ASSERT_TRUE(MessageHas("; the controller is Idle")) << Message();
    StopGrblDouble(grbl);
    const std::vector<GrblDoubleEvent>& realtime = grbl.record.realtime;
    ASSERT_GE(realtime.size(), 2u);
    EXPECT_EQ(realtime.front().command, '!');
    for (size_t i = 1; i < realtime.size(); ++i) EXPECT_EQ(realtime[i].command, '~') << i;
    EXPECT_EQ(realtime.back().state, "Hold:0");
    EXPECT_EQ(std::vector<std::string>(grbl.record.lines.begin() + 1, grbl.record.lines.end()), program);
}

// Ctrl-Z would leave the machine to run dry with the tool down: while
// sending it is refused and said, and the send goes on to its end.
TEST_F(ScreenSending, CtrlZIsRefusedWhileSending) {
    GrblDouble& grbl = StartDouble({.speed = BRISK});
    Drawing(20);
    StartWith(grbl);
    SendDrawing(grbl, 20);
    ASSERT_TRUE(WaitForGrbl(grbl, [](const GrblDoubleRecord& r) { return r.lines.size() > 20; }));
    Type(run, "\x1a");  // Ctrl-Z, which the terminal turns into SIGTSTP
    ASSERT_TRUE(MessageHas("Ctrl-Z does not suspend while sending")) << Message();
    // The refusal is said once: news after it shows, and stays.
    Type(run, " ");
    ASSERT_TRUE(MessageHas(" | held: space resumes, q stops")) << Message();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
         std::chrono::steady_clock::now() < until;)
        Pump(run, 50);
    EXPECT_TRUE(Has(Message(), " | held: space resumes, q stops")) << Message();
    Type(run, " ");
    ASSERT_TRUE(MessageHas("; the controller is Idle")) << Message();
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// The question can be declined, and a send that cannot be is refused on the
// message line, with the bell: without a profile, with a profile in
// OpenSBP, and without a port. The profile's own port serves without --port.
TEST_F(ScreenSending, TheQuestionCanBeDeclinedAndWhatCannotBeSentIsSaid) {
    GrblDouble& grbl = StartDouble();
    WriteWhole(dir / "drawing.gcode", TWO_POINTS_GCODE);
    bool profiles = MACHINE_FILES;
    if (profiles) WriteWhole(dir / "pen.toml", RunWith({"--print-machine", "plotter"}, "").out +
                                                  "port = \"" + grbl.path + "\"\n");
    const struct {
        std::vector<std::string> args;
        std::string keys;
        std::string asks;  // the question, or nothing
        std::string says;
        bool bell;
    } cases[] = {
        {{"-m", "plotter", "--port", grbl.path}, "sn", Question(2, "plotter", grbl.path), "Nothing was sent", false},
        {{"-m", "./pen.toml"}, "s\x1b", Question(2, "./pen.toml", grbl.path), "Nothing was sent", false},
        // --port goes before the profile's own port.
        {{"-m", "./pen.toml", "--port", "elsewhere"}, "sn", Question(2, "./pen.toml", "elsewhere"), "Nothing was sent",
         false},
        {{}, "s", "", "Sending needs a machine profile: start penwold with -m NAME (and --port PORT)", true},
        {{"-m", "shopbot", "--port", grbl.path}, "s", "",
         "Sending streams G-code to a GRBL controller, and machine 'shopbot' writes OpenSBP", true},
        {{"-m", "plotter"}, "s", "",
         "No port to send to: start penwold with --port PORT, or give the profile a port setting", true},
    };
    for (const auto& c : cases) {
        if (std::ranges::count(c.args, "./pen.toml") > 0 && !profiles) continue;
        std::vector<std::string> args = {"--screen"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("drawing.gcode");
        Start(args);
        int bells = run.bells;
        Type(run, c.keys.substr(0, 1));
        if (!c.asks.empty()) {
            ASSERT_TRUE(MessageIs(c.asks)) << Message();
            Type(run, c.keys.substr(1));
        }
        EXPECT_TRUE(MessageIs(c.says)) << Message();
        EXPECT_EQ(run.bells > bells, c.bell) << c.says;
        Type(run, "q");
        EXPECT_EQ(Finish(run), 0) << c.says;
        Stop(run);
        run = ScreenRun{};
    }
    GrblDoubleRecord record = GrblRecord(grbl);
    EXPECT_TRUE(record.lines.empty());
    EXPECT_EQ(record.status_requests, 0u) << "the port was talked to";
}

}  // namespace
