// Tracing a drawing's frame from the command line (--frame), end to end:
// the program as a child process, the controller as the double of
// harness/grbldouble.h on a pseudo-terminal, as a send is tested.
#include <algorithm>

#include "drawing/machine.h"
#include "tests/sending.h"

namespace {

class FrameSend : public SendTest {
protected:
    // The frame the plotter, or another profile, traces for drawing.gcode.
    std::vector<std::string> FrameOf(const std::vector<Point>& table, const Machine& machine) {
        return OwnLines(FrameProgram(machine, table));
    }

    RunResult FrameWith(GrblDouble& grbl, const std::string& machine = "plotter") {
        RunResult run = RunWith({"-m", machine, "--frame", grbl.path, "drawing.gcode"}, "");
        StopGrblDouble(grbl);
        return run;
    }
};

// The frame goes out as a send does, and the tool ends at its corner.
TEST_F(FrameSend, TracesTheBoxAroundThePointsAndComesBack) {
    GrblDouble& grbl = StartDouble();
    Drawing(40);
    const Machine& plotter = *BuiltInMachine("plotter");
    const std::vector<Point> table = RandomTable(40);
    std::vector<std::string> frame = FrameOf(table, plotter);
    RunResult run = FrameWith(grbl);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = {"$$"};
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(grbl.record.lines, expected);
    EXPECT_FALSE(grbl.record.tool_was_on) << "the pen stayed up";
    EXPECT_TRUE(Has(run.err, "penwold: sent " + std::to_string(frame.size()) + " lines in ")) << run.err;
    Point corner = {std::ranges::min(table, {}, &Point::x).x, std::ranges::max(table, {}, &Point::y).y, 0};
    std::array<double, 2> at = MachinePosition(plotter, corner);
    EXPECT_EQ(grbl.record.position, (std::array<double, 3>{at[0], at[1], 0})) << "not back at the frame's corner";
    EXPECT_EQ(run.out, "");
}

// A laser's frame at the low power of its frame_on lines, off after.
TEST_F(FrameSend, ALaserTracesItAtLowPowerAndIsOffAfter) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    std::string profile = RunWith({"--print-machine", "laser"}, "").out + "frame_on = [\"M4 S10\"]\n";
    WriteWhole(dir / "dim.toml", profile);
    GrblDouble& grbl = StartDouble({.settings = {{32, 1}}});
    Drawing(10);
    RunResult run = FrameWith(grbl, "./dim.toml");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::ranges::count(grbl.record.lines, "M4 S10") == 1) << "the laser lit for the frame";
    EXPECT_TRUE(grbl.record.tool_was_on);
    EXPECT_FALSE(grbl.record.tool_on) << "the laser was left on";
}

// The checks of a send apply: a frame beyond the travel of a homed machine
// is refused, and a drawing of no points has no frame.
TEST_F(FrameSend, IsRefusedWhereASendWouldBeOrWhereThereIsNone) {
    GrblDouble& grbl = StartDouble({.settings = {{22, 1}, {130, 20}}});
    Drawing(40);
    RunResult run = FrameWith(grbl);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "penwold: refused: the drawing spans ")) << run.err;
    EXPECT_EQ(grbl.record.lines, std::vector<std::string>{"$$"}) << "nothing moved";
    GrblDouble& idle = StartDouble();
    WriteWhole(dir / "drawing.gcode", GcodeText({}));
    run = FrameWith(idle);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "penwold: drawing.gcode: nothing to frame: the drawing has no points\n");
    EXPECT_EQ(idle.record.status_requests, 0u) << "the port was talked to";
}

// An ending signal stops the frame safely, as it stops a send.
TEST_F(FrameSend, ASignalStopsItSafely) {
    GrblDouble& grbl = StartDouble({.speed = SLOW});
    Drawing(300);
    std::vector<std::string> frame = FrameOf(RandomTable(300), *BuiltInMachine("plotter"));
    RunOptions options;
    options.args = {"-m", "plotter", "--frame", grbl.path, "drawing.gcode"};
    LiveRun run = StartPenwold(dir, options);
    ASSERT_TRUE(WaitForGrbl(grbl, [](const GrblDoubleRecord& r) { return r.lines.size() > 6 && r.state == "Run"; }));
    kill(run.pid, SIGTERM);
    RunResult ended = Finished(run);
    StopGrblDouble(grbl);
    EXPECT_EQ(ended.status, KilledBy(SIGTERM));
    ExpectSafeStop(grbl.record, frame, ended.err);
}

// The port "sim" frames on the simulated controller of a rehearsal, in real
// time: the frame of a point at the work's origin, where the rehearsal's
// tool stands (rehearsal_readying_test.cpp traces a whole frame on it).
TEST_F(FrameSend, ARehearsalFramesOnTheSimulatedController) {
    const std::vector<Point> table = {{0, 47, 0}};
    WriteWhole(dir / "drawing.gcode", GcodeText(table));
    std::string lines = std::to_string(FrameOf(table, *BuiltInMachine("plotter")).size()) + " lines";
    RunResult run = RunWith({"-m", "plotter", "--frame", "sim", "drawing.gcode"}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with("penwold: sim: Grbl 1.1h ['$' for help]\n")) << run.err;
    EXPECT_TRUE(Has(run.err, "penwold: sent " + lines + " in ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("; the controller is Idle\n")) << run.err;
}

}  // namespace
