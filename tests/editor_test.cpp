// The editor end to end: frames, keys, cursor bounds, step entry and points.
#include <algorithm>
#include <sstream>

#include "front/console/console.h"
#include "quern/quernconsole.h"
#include "tests/run_penwold.h"

namespace {

using EditorTest = ScratchTest;

// The first frame, then the final clear, however the session ends.
TEST_F(EditorTest, QuitOrEndOfInputClearsAndExitsZero) {
    const std::string first = Frame(0, 5, 5, 5, 0);
    // The frame itself: 83 lines, the cursor at column 5 of row 5.
    ASSERT_EQ(std::count(first.begin(), first.end(), '\n'), 83);
    ASSERT_EQ(first.substr(first.size() - 43 * 99, 99), std::string(5, ' ') + "&" + std::string(92, ' ') + "\n");
    for (const char* keys : {"q", "", "qe"}) {  // keys after the quit key are not read
        RunResult run = Run(keys);
        EXPECT_EQ(run.out, first + CLEAR) << keys;
        EXPECT_EQ(run.err, "") << keys;
        EXPECT_EQ(run.status, 0) << keys;
        EXPECT_EQ(Files(), std::vector<std::string>{}) << keys;
    }
}

TEST_F(EditorTest, EveryKeyOfALineGetsAFrameAndTheNewlineOneMore) {
    RunResult run = Run("eee\n");
    EXPECT_EQ(run.out, Frame(0, 5, 5, 5, 0) + Frame(0, 10, 5, 5, 0) + Frame(0, 15, 5, 5, 0) +
                           Frame(0, 20, 5, 5, 0) + Frame(0, 20, 5, 5, 0) + CLEAR);
}

// Keys typed, and the state they leave: the last status line and how many
// frames were printed.
struct KeysCase {
    std::string keys;
    std::string status;
    size_t frames;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << testing::PrintToString(c.keys); }

class KeysTyped : public ScratchTest, public testing::WithParamInterface<KeysCase> {};

TEST_P(KeysTyped, LeaveTheCursorAndTheStepAsTheyShould) {
    const KeysCase& c = GetParam();
    RunResult run = Run(c.keys);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(StatusLines(run.out).size(), c.frames);
    EXPECT_EQ(LastStatus(run.out), c.status);
    if (c.keys.starts_with('.')) {
        EXPECT_TRUE(run.out.starts_with(Frame(0, 5, 5, 5, 0) + "New stepsize:\n"));  // right after the frame of "."
    }
}

std::string Repeat(size_t n, const std::string& keys) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += keys;
    return out;
}

// The cursor stops inside the grid: a frame for each key and each line end.
INSTANTIATE_TEST_SUITE_P(
    Moves, KeysTyped,
    testing::Values(
        KeysCase{"a,", Status(0, 5, 5, 5, 0), 3},                            // 5 - 5 = 0 is not above 1
        KeysCase{"eo", Status(0, 10, 10, 5, 0), 3},                          //
        KeysCase{Repeat(30, "eo"), Status(0, 90, 40, 5, 0), 61},             // step 5 stops short of the far edges
        KeysCase{".1\n" + Repeat(120, "eo"), Status(0, 96, 46, 1, 0), 243},  // step 1 reaches 96 and 46
        KeysCase{".1\n" + Repeat(10, "a,"), Status(0, 2, 2, 1, 0), 23},      // ... and 2, never 1 or 0
        KeysCase{".3\na,", Status(0, 2, 2, 3, 0), 5},                        // 5 - 3 = 2 is allowed
        KeysCase{".4\na,", Status(0, 5, 5, 4, 0), 5},                        // 5 - 4 = 1 is not
        KeysCase{".6\na,", Status(0, 5, 5, 6, 0), 5},                        // larger than the coordinate
        KeysCase{".60\neo", Status(0, 5, 5, 60, 0), 5},                      // 5 + 120 is past both limits
        KeysCase{".0\neoa,", Status(0, 5, 5, 0, 0), 7},                      //
        KeysCase{".-1\neoa,", Status(0, 5, 5, -1, 0), 7},                    // negative steps never move
        KeysCase{".-2147483648\neoa,", Status(0, 5, 5, INT32_MIN, 0), 7},    //
        KeysCase{".2147483647\neoa,", Status(0, 5, 5, INT32_MAX, 0), 7},     // no overflow in the tests
        KeysCase{"EAO", Status(0, 5, 5, 5, 0), 4},                           // upper case does nothing
        KeysCase{"\x04" "e", Status(0, 10, 5, 5, 0), 3},  // Ctrl-D in a script is a key that does nothing
        KeysCase{".20\neeee", Status(0, 65, 5, 20, 0), 7},                   // 45 + 40 < 98, 65 + 40 is not
        KeysCase{".9\noooo", Status(0, 5, 32, 9, 0), 7}));                   // 32 + 18 = 50 is past 48

// A step entry sets the step, or leaves it as it was; what follows the
// number on its line is read as keys.
INSTANTIATE_TEST_SUITE_P(
    Steps, KeysTyped,
    testing::Values(
        KeysCase{".7\n", Status(0, 5, 5, 7, 0), 3},
        KeysCase{". \n\n  12\n", Status(0, 5, 5, 12, 0), 3},            // white space skipped
        KeysCase{".7e\n", Status(0, 12, 5, 7, 0), 4},                   // the rest is keys
        KeysCase{".xe\n", Status(0, 10, 5, 5, 0), 5},                   // not a number
        KeysCase{".+e\n", Status(0, 10, 5, 5, 0), 4},                   // the sign is consumed
        KeysCase{".-\n", Status(0, 5, 5, 5, 0), 3},                     //
        KeysCase{".99999999999e\n", Status(0, 10, 5, 5, 0), 4},         // out of range
        KeysCase{".2147483648\n", Status(0, 5, 5, 5, 0), 3},            //
        KeysCase{".2147483647\n", Status(0, 5, 5, 2147483647, 0), 3},   // the largest
        KeysCase{".-2147483648\n", Status(0, 5, 5, INT32_MIN, 0), 3},   // the smallest
        KeysCase{".-4\n", Status(0, 5, 5, -4, 0), 3},                   // shown as entered
        KeysCase{".", Status(0, 5, 5, 5, 0), 2}));                      // end of input

TEST_F(EditorTest, PointsShowTheirPenAndTheCursorIsOnTop) {
    // U at (5, 5), then D at (10, 5) twice, the cursor back on the U.
    RunResult run = Run(" pe  a");
    EXPECT_EQ(LastFrame(run.out), Frame(Status(3, 5, 5, 5, 1), {{10, 5, 'D'}, {5, 5, '&'}}));
}

TEST_F(EditorTest, ALaterPointOverwritesAnEarlierOneInItsCell) {
    // U at (5, 5), D at (10, 5), then U at (10, 5) over it; the cursor back at (5, 5).
    RunResult run = Run(" pe p a");
    EXPECT_EQ(LastFrame(run.out), Frame(Status(3, 5, 5, 5, 0), {{10, 5, 'U'}, {5, 5, '&'}}));
}

TEST_F(EditorTest, TheFullTableRefusesMorePointsWithTheBell) {
    RunResult run = Run(std::string(4096 + 2, ' ') + "e");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\a'), 2);
    EXPECT_EQ(LastFrame(run.out), Frame(Status(4096, 10, 5, 5, 0), {{5, 5, 'U'}, {10, 5, '&'}}));
}

// The state holds its start values from the start, so a frame drawn before
// anything else ran is the first frame. The check runs in a fresh process.
TEST(EditorStateDeathTest, ARenderBeforeAnythingElseIsTheFirstFrame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            Render();
            FlushOutput();
            bool first = testing::internal::GetCapturedStdout() == Frame(0, 5, 5, 5, 0);
            std::_Exit(first ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Keys that are already there let frames gather in the output buffer: the
// console is written when a read would wait, not once per frame or per line.
TEST_F(EditorTest, QueuedKeysLeaveInFewWrites) {
    RunResult run = Run("eeeeee");  // seven frames, about 35 KB
    ASSERT_EQ(StatusLines(run.out).size(), 7u);
    // The first frame before the first read, the other six before the read
    // that meets the end of input, and the final clear.
    EXPECT_EQ(run.writes, 3);
}

// No write of the console is larger than a pipe holds, so that its reader
// takes each one whole and no write waits halfway for it.
TEST_F(EditorTest, NoWriteIsLargerThanAPipeHolds) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace to see the writes";
    RunOptions options;
    options.wrapper = {"strace", "-qq", "-e", "trace=write", "-e", "signal=none", "-o", (dir / "trace").string()};
    RunResult run = Run(std::string(40, 'e'), options);  // 41 frames, about 200 KB
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(StatusLines(run.out).size(), 41u);
    std::istringstream trace(ReadWhole(dir / "trace"));
    size_t writes = 0, largest = 0;
    for (std::string line; std::getline(trace, line);) {
        // write(3, "..."..., 4913) = 4913: the size asked for stands before ") = ".
        size_t result = line.rfind(") = ");
        size_t size = line.rfind(", ", result);
        if (!line.starts_with("write(") || result == std::string::npos || size == std::string::npos) continue;
        ++writes;
        largest = std::max<size_t>(largest, std::stoul(line.substr(size + 2, result - size - 2)));
    }
    EXPECT_GE(writes, 4u);
    EXPECT_LE(largest, 65536u);
}

TEST(EditorPipes, EachFrameAndPromptArrivesBeforeTheNextRead) {
    ScratchFolder scratch;
    LiveRun run = StartPenwold(scratch.path);
    ASSERT_GT(run.pid, 0);
    // The program is waiting for its first key: the whole first frame must be out.
    std::string first = Frame(0, 5, 5, 5, 0);
    EXPECT_EQ(ReadUntil(run.from, first), first);
    Send(run, "e\n");
    std::string after_e = Frame(0, 10, 5, 5, 0) + Frame(0, 10, 5, 5, 0);
    EXPECT_EQ(ReadUntil(run.from, after_e), after_e);
    Send(run, ".\n");
    EXPECT_EQ(ReadUntil(run.from, "New stepsize:\n"), "New stepsize:\n");
    Send(run, "3\n");
    std::string after_step = Frame(0, 10, 5, 3, 0) + Frame(0, 10, 5, 3, 0);
    EXPECT_EQ(ReadUntil(run.from, after_step), after_step);
    Send(run, "q\n");
    EXPECT_EQ(ReadUntil(run.from, CLEAR), CLEAR);
    EXPECT_EQ(Finish(run), 0);
}

}  // namespace
