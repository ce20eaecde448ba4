// Readying a machine at the keyboard, in-process: the programs that take
// the tool to a cell and trace the drawing's frame, as each profile writes
// them.
#include <gtest/gtest.h>

#include "drawing/machine.h"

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

}  // namespace
