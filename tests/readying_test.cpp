// Readying a machine at the keyboard, in-process: the programs that take
// the tool to a cell and trace the drawing's frame, as each profile writes
// them; the jogs, lines and status of the screen's machine keys; and the
// conversation each key holds with the controller, on a clock of the
// test's own.
#include "drawing/machine.h"
#include "grbl/readying.h"
#include "tests/conversation.h"

namespace {

const Machine& BuiltIn(std::string_view name) { return *BuiltInMachine(name); }

// The laser, tracing its frame at low power.
Machine LaserFramingAtLowPower() {
    Machine laser = BuiltIn("laser");
    laser.frame_on = {"M4 S10"};
    laser.jog_feed = 2500;
    return laser;
}

struct ProgramCase {
    std::string what;
    Machine machine;
    std::string program;
};

// The travel to a cell: the units, absolute positions, the tool raised and
// off as between points, then the move.
TEST(GoProgram, TravelsToTheCellWithTheToolStopped) {
    const ProgramCase cases[] = {
        {"a plotter lifts its pen", BuiltIn("plotter"), "G21\nG90\nM5\nG4 P0.15\nG0 X25 Y67.5\n"},
        {"a router rises to its travel height", BuiltIn("router"), "G21\nG90\nG0 Z5\nG0 X30 Y81\n"},
        {"a laser goes dark", BuiltIn("laser"), "G21\nG90\nM5\nG0 X20 Y54\n"},
    };
    for (const ProgramCase& c : cases) EXPECT_EQ(GoProgram(c.machine, {10, 20, 0}), c.program) << c.what;
}

// The frame of points at (10, 20), (15, 20) and (12, 30): from its bottom
// left corner round and back, at the jog feed.
TEST(FrameProgram, TracesTheBoxAroundThePointsAndComesBack) {
    const std::vector<Point> table = {{10, 20, 0}, {15, 20, 1}, {12, 30, 0}};
    const ProgramCase cases[] = {
        {"a plotter, pen up, at its work feed", BuiltIn("plotter"),
         "G21\nG90\nM5\nG4 P0.15\nG0 X25 Y42.5\n"
         "G1 X37.5 Y42.5 F3000\nG1 X37.5 Y67.5\nG1 X25 Y67.5\nG1 X25 Y42.5\n"},
        {"a router at its travel height", BuiltIn("router"),
         "G21\nG90\nG0 Z5\nG0 X30 Y51\nG1 X45 Y51 F400\nG1 X45 Y81\nG1 X30 Y81\nG1 X30 Y51\n"},
        {"a laser at low power, and off after", LaserFramingAtLowPower(),
         "G21\nG90\nM5\nG0 X20 Y34\nM4 S10\nG1 X30 Y34 F2500\nG1 X30 Y54\nG1 X20 Y54\nG1 X20 Y34\nM5\n"},
    };
    for (const ProgramCase& c : cases) EXPECT_EQ(FrameProgram(c.machine, table), c.program) << c.what;
}

// A frame with no width or no height is a line traced there and back; one
// of a single point is a travel to it.
TEST(FrameProgram, OfALineOrAPointLeavesOutTheEdgesOfNoLength) {
    const Machine& plotter = BuiltIn("plotter");
    const std::string head = "G21\nG90\nM5\nG4 P0.15\n";
    EXPECT_EQ(FrameProgram(plotter, std::vector<Point>{{10, 20, 0}, {15, 20, 0}}),
              head + "G0 X25 Y67.5\nG1 X37.5 Y67.5 F3000\nG1 X25 Y67.5\n");
    EXPECT_EQ(FrameProgram(plotter, std::vector<Point>{{10, 20, 0}, {10, 30, 0}}),
              head + "G0 X25 Y42.5\nG1 X25 Y67.5 F3000\nG1 X25 Y42.5\n");
    EXPECT_EQ(FrameProgram(plotter, std::vector<Point>{{10, 20, 0}, {10, 20, 1}}), head + "G0 X25 Y67.5\n");
}

// Where a cell lies on the machine, and back to the cell.
TEST(MachinePosition, IsWhereTheProgramPutsTheCell) {
    for (const Machine& machine : BuiltInMachines())
        for (const Point& cell : {Point{0, 0, 0}, Point{10, 20, 0}, Point{97, 47, 0}}) {
            std::array<double, 2> at = MachinePosition(machine, cell);
            EXPECT_EQ(MachineCell(machine, at[0], at[1]), cell) << machine.name;
        }
    EXPECT_EQ(MachinePosition(BuiltIn("plotter"), {10, 20, 0}), (std::array<double, 2>{25, 67.5}));
}

// An inch profile of the plotter's: 0.1 in a cell, Y growing down the screen.
Machine InchPlotter() {
    Machine inches = BuiltIn("plotter");
    inches.units = "in";
    inches.cell = 0.1;
    inches.flip_y = false;
    inches.work_feed = 100;
    return inches;
}

struct JogCase {
    std::string what;
    Machine machine;
    Axes step;
    std::string line;  // as the controller gets it
};

// A cursor key jogs the step's cells through the profile's cell, in mm, Y
// growing as the profile has it; + and - jog Z by a tenth of that.
TEST(JogStep, IsTheStepsCellsInMillimetresAtTheJogFeed) {
    const Machine& plotter = BuiltIn("plotter");
    const JogCase cases[] = {
        {"right", plotter, JogStep(plotter, 1, 0, 5), "$J=G91 G21 X12.5 F3000"},
        {"left", plotter, JogStep(plotter, -1, 0, 5), "$J=G91 G21 X-12.5 F3000"},
        {"down the screen, Y up the machine", plotter, JogStep(plotter, 0, 1, 2), "$J=G91 G21 Y-5 F3000"},
        {"up the screen", plotter, JogStep(plotter, 0, -1, 2), "$J=G91 G21 Y5 F3000"},
        {"Z up", plotter, ZJogStep(plotter, 1, 5), "$J=G91 G21 Z1.25 F3000"},
        {"Z down", plotter, ZJogStep(plotter, -1, 1), "$J=G91 G21 Z-0.25 F3000"},
        {"inches, Y down the screen", InchPlotter(), JogStep(InchPlotter(), 0, 1, 5), "$J=G91 G21 Y12.7 F2540"},
        {"the profile's own jog feed", LaserFramingAtLowPower(), JogStep(LaserFramingAtLowPower(), 1, 0, 1),
         "$J=G91 G21 X2 F2500"},
    };
    for (const JogCase& c : cases) {
        Connection link = Connected();
        auto jog = [&](Connection& l, GrblTime now) { EXPECT_TRUE(Jog(l, c.step, JogFeedMm(c.machine), now)); };
        Converse(link, {{20, "", c.line + "\n?", {}, jog}});
    }
}

// Pinning names its units, which the person is not warned of: the
// drawing's program sets its own anyway.
TEST(PinLine, SetsTheWorkOffsetSoThatTheCellIsWhereTheToolStands) {
    EXPECT_EQ(PinLine(BuiltIn("plotter"), {10, 20, 0}), "G21 G10 L20 P0 X25 Y67.5");
    EXPECT_EQ(PinLine(InchPlotter(), {10, 20, 0}), "G20 G10 L20 P0 X1 Y2");
    Connection link = Connected();
    const std::string pin = PinLine(BuiltIn("plotter"), {10, 20, 0});
    Converse(link, {
        {20, "", pin + "\n", {}, [&](Connection& l, GrblTime now) { SendLine(l, pin, now, PENWOLDS_LINE); }},
        {25, "ok\r\n", "", {pin + ": ok"}},
        {205, Report("Idle", -75, -52.5, 0, "|WCO:-100.000,-120.000,0.000"), "?", {}},
    });
    EXPECT_EQ(MachineStatus(link, BuiltIn("plotter")),
              (std::vector<std::string>{"GRBL Idle", "@25,67.5,0", "WCO -100,-120,0"}));
    Converse(link, {{220, "", "G10 L20 P0 Z0\n", {},
                     [](Connection& l, GrblTime now) { SendLine(l, Z_ZERO_LINE, now, PENWOLDS_LINE); }}});
}

struct StatusCase {
    std::string what;
    Machine machine;
    std::string settings;        // what $$ says besides the test's own
    std::vector<Step> more;      // what the controller says after it
    std::vector<std::string> shown;
};

// The status line's machine part, in the profile's units whatever units
// the controller reports in.
TEST(MachineStatus, SaysTheStateWhereTheToolStandsAndTheOffsetInTheProfilesUnits) {
    const StatusCase cases[] = {
        {"in mm", BuiltIn("plotter"), "", {{205, Report("Jog", 12.5, -2.5, 1), "?", {}}},
         {"GRBL Jog", "@12.5,-2.5,1"}},
        {"in inches", InchPlotter(), "", {{205, Report("Idle", 25.4, 12.7, 0, "|WCO:12.700,0.000,0.000"), "?", {}}},
         {"GRBL Idle", "@0.5,0.5,0", "WCO 0.5,0,0"}},
        {"reported in inches ($13=1)", BuiltIn("plotter"), "$13=1\r\n",
         {{205, Report("Alarm", 1, 2, 0, "|WCO:1.000,0.000,0.000"), "?", {}}},
         {"GRBL Alarm", "@0,50.8,0", "WCO 25.4,0,0"}},
    };
    for (const StatusCase& c : cases) {
        Connection link = NewConnection({}, PORT, START);
        link.stay = true;
        EXPECT_EQ(MachineStatus(link, c.machine), std::vector<std::string>{"GRBL connecting"}) << c.what;
        Converse(link, Opening() + std::vector<Step>{{10, c.settings + Settings(), "", {"connected; ..."}}} + c.more);
        EXPECT_EQ(MachineStatus(link, c.machine), c.shown) << c.what;
    }
}

// Go and the frame are programs over the open connection: the checks of a
// send apply, and the connection is ready again after.
TEST(ReadyingPrograms, GoAndTheFrameStreamWithTheChecksOfASend) {
    const Machine& plotter = BuiltIn("plotter");
    const std::vector<Point> table = {{10, 20, 0}, {15, 30, 0}};
    const std::string frame = FrameProgram(plotter, table);
    Connection link = Connected();
    Converse(link, {
        {20, "", frame + "?", {"sending 9 lines, about ..."},
         [&](Connection& l, GrblTime now) { EXPECT_TRUE(StartProgram(l, frame, false, now)); }},
        {30, Oks(9), "", {}},
        {220, Report("Idle", 25, 67.5), "?", {"sent 9 lines in 0:00; the controller is Idle"}},
    });
    EXPECT_TRUE(ConnectionReady(link));
    // On a homed machine of 200 mm, a cell 250 mm out is refused, and nothing moves.
    Connection homed = NewConnection({}, PORT, START);
    homed.stay = true;
    Converse(homed, Opening() + std::vector<Step>{
        {10, "$22=1\r\n$130=200.000\r\n" + Settings(), "", {"connected; the controller is Idle"}},
        {205, Report("Idle", -1, -1, -1, "|WCO:-101.000,-101.000,-1.000"), "?", {}},
        {220, "", "", {"! refused: the drawing reaches X 141.5 to 141.5 mm in machine coordinates, beyond ..."},
         [&](Connection& l, GrblTime now) { StartProgram(l, GoProgram(plotter, {97, 20, 0}), false, now); }},
    });
    EXPECT_TRUE(ConnectionReady(homed));
    // A machine in alarm takes neither.
    Connection alarmed = NewConnection({}, PORT, START);
    alarmed.stay = true;
    Converse(alarmed, {{0, WELCOME, "?", {"/dev/ttyUSB0: ..."}},
                       {5, Report("Alarm"), "$$\n", {}},
                       {10, Settings(), "", {"connected; the controller is in alarm: ..."}},
                       {20, "", "", {"! the controller is in alarm: home it ($H) or unlock it ($X) first"},
                        [&](Connection& l, GrblTime now) { StartProgram(l, frame, false, now); }}});
}

}  // namespace
