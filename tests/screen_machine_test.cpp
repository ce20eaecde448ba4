// The screen mode under a machine profile: the status line names it, and the
// path view shows the moves the profile writes.
#include "tests/run_screen.h"
#include "tests/texts.h"

namespace {

class ScreenMachine : public ScratchTest {
protected:
    ScreenRun run;
    void TearDown() override { Stop(run); }
};

TEST_F(ScreenMachine, NamesTheProfileAndTracesItsMoves) {
    StartOnScreen(run, dir, {"--screen", "-m", "plotter"});
    ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 1).ends_with("  MACHINE: plotter"); })) << Row(run, 1);
    EXPECT_TRUE(Row(run, 1).starts_with("Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0"));
    // (10, 20) at the low Z, then (15, 20) at the high Z, shown with the path:
    // the plotter travels from the origin at the bottom left, puts the pen
    // down and up at the first point, travels to the second and home.
    Type(run, std::string(TWO_POINTS) + "v");
    ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 50).starts_with("Path:"); })) << Row(run, 50);
    auto grid = [&](int x, int y) { return CellAt(run, y + 2, x); };
    EXPECT_EQ(grid(0, 47), '.');   // the origin
    EXPECT_EQ(grid(5, 33), '.');   // halfway from the origin to (10, 20)
    EXPECT_EQ(grid(12, 20), '.');  // the pen is up on the way to (15, 20)
    EXPECT_EQ(grid(0, 0), ' ');    // the default form's origin is not visited
    EXPECT_EQ(grid(10, 20), 'U');
    Type(run, "qq");
    EXPECT_EQ(Finish(run), 0);
}

// On an ordinary terminal, where the grid scrolls, the status line still
// names the profile after the columns and rows in view, where it fits.
TEST_F(ScreenMachine, NamesTheProfileOnAnOrdinaryTerminalToo) {
    StartOnScreen(run, dir, {"--screen", "-m", "plotter"}, 24, 120);
    EXPECT_TRUE(WaitFor(run, [&] { return Row(run, 1).ends_with("rows 0-19  MACHINE: plotter"); })) << Row(run, 1);
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

}  // namespace
