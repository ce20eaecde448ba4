// make run as a newcomer types it: on a terminal it starts the screen mode,
// which fits an ordinary 80 by 24 terminal; with keys piped in, the line
// mode, frame for frame as the program prints it. Each run is the source
// folder's own make run against the program under test: CMAKE=: leaves out
// configuring and building, which the tests' build has done already.
#include "tests/run_screen.h"

namespace {

// The command that runs make run; the program under test follows it, and
// its folder is the build folder.
const std::vector<std::string> MAKE_RUN = {
    "sh", "-c", "exec make -s -C \"$1\" run BUILD=\"$(dirname \"$2\")\" CMAKE=:", "make-run", PENWOLD_SOURCE_DIR};

// A make run of its own, not a part of any make that runs the tests.
void LeaveOuterMake() {
    for (const char* name : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL"}) unsetenv(name);
}

using MakeRun = ScratchTest;

TEST_F(MakeRun, StartsTheScreenModeOnAnOrdinaryTerminal) {
    ScreenRun run;
    StartOnScreen(run, dir, {}, 24, 80, "", LeaveOuterMake, MAKE_RUN);
    EXPECT_TRUE(WaitFor(run, [&] { return Row(run, 1).starts_with("Number of Points: 0 X: 5 Y: 5"); })) << Row(run, 0);
    EXPECT_TRUE(Row(run, 0).starts_with("Penwold | move a e , o")) << Row(run, 0);
    EXPECT_NE(Row(run, 0).find("keys ?"), std::string::npos) << Row(run, 0);
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
    Stop(run);
}

// The keys export nothing: make run's editor runs in the source folder.
TEST_F(MakeRun, RunsTheLineModeForPipedKeys) {
    const std::string keys = "eooo pe \n.3\naa,\nq\n";
    RunResult direct = Run(keys);
    ASSERT_EQ(direct.status, 0);
    ASSERT_EQ(LastStatus(direct.out), Status(2, 9, 17, 3, 1));
    RunOptions options;
    options.wrapper = MAKE_RUN;
    options.before_exec = LeaveOuterMake;
    RunResult made = Run(keys, options);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, direct.out);
    EXPECT_EQ(made.err, "");
}

}  // namespace
