// The screen mode through a pseudo-terminal, read back cell by cell through
// a real terminal emulator.
#include "tests/run_screen.h"
#include "tests/texts.h"

namespace {

const std::string BANNER_LINE =
    "Penwold | move a e , o arrows | step . | pen p | point space | undo u | path v | export y | quit q";
constexpr char CTRL_D[] = "\x04";
constexpr char ESC[] = "\x1b";

// What the shell showed before the program started.
const std::string SHELL_TEXT = "shell$ penwold --screen\r\n";

class Screen : public ScratchTest {
protected:
    ScreenRun run;

    // Starts the screen mode with args after --screen and waits for its first frame.
    void Start(const std::vector<std::string>& args = {}, int rows = 51, int columns = 98) {
        std::vector<std::string> all = {"--screen"};
        all.insert(all.end(), args.begin(), args.end());
        StartOnScreen(run, dir, all, rows, columns, SHELL_TEXT);
        if (rows >= 51 && columns >= 98) {
            ASSERT_TRUE(Shows(1, "Number of Points: ")) << Row(run, 0);
        }
    }
    void TearDown() override { Stop(run); }

    // Waits until row holds text at its start.
    bool Shows(int row, const std::string& text) {
        return WaitFor(run, [&] { return Row(run, row).starts_with(text); });
    }
    // Waits until the status line reads as the line mode's would.
    bool StatusIs(int points, int x, int y, int step, int down) {
        std::string status = Status(points, x, y, step, down);
        status.pop_back();
        return WaitFor(run, [&] { return Row(run, 1) == status; });
    }
    // Waits until the message line reads text (blanks at its end are not seen).
    bool MessageIs(std::string text) {
        text.erase(text.find_last_not_of(' ') + 1);
        return WaitFor(run, [&] { return Row(run, 50) == text; });
    }
    char Grid(int x, int y) { return CellAt(run, y + 2, x); }
    // The question before a quit that would lose n points.
    static std::string Question(int n) {
        return std::to_string(n) + (n == 1 ? " point" : " points") +
               " not yet exported would be lost: q again quits, any other key goes on";
    }
    // How often c stands on the grid.
    int CountOnGrid(char c) {
        int n = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 98; ++x) n += Grid(x, y) == c;
        return n;
    }
};

TEST_F(Screen, ShowsTheBannerTheStatusTheGridAndAnEmptyMessageLine) {
    Start();
    EXPECT_EQ(Row(run, 0), BANNER_LINE);
    EXPECT_TRUE(StatusIs(0, 5, 5, 5, 0));
    for (int y = 0; y < 48; ++y) EXPECT_EQ(Row(run, y + 2), y == 5 ? "     &" : "") << "grid row " << y;
    EXPECT_EQ(Row(run, 50), "");
}

// Keys typed before the first frame are not lost.
TEST_F(Screen, KeysTypedAheadAreApplied) {
    StartOnScreen(run, dir, {"--screen"}, 51, 98, SHELL_TEXT);
    Type(run, "eee");
    EXPECT_TRUE(StatusIs(0, 20, 5, 5, 0)) << Row(run, 1);
}

TEST_F(Screen, MovesByLetterAndArrowWithTheLineModesBounds) {
    Start();
    const std::pair<std::function<void()>, std::pair<int, int>> moves[] = {
        {[&] { Type(run, "e"); }, {10, 5}},
        {[&] { PressKey(run, VTERM_KEY_RIGHT); }, {15, 5}},
        {[&] { Type(run, "o"); }, {15, 10}},
        {[&] { PressKey(run, VTERM_KEY_DOWN); }, {15, 15}},
        {[&] { Type(run, "a"); }, {10, 15}},
        {[&] { PressKey(run, VTERM_KEY_LEFT); }, {5, 15}},
        {[&] { Type(run, ","); }, {5, 10}},
        {[&] { PressKey(run, VTERM_KEY_UP); }, {5, 5}},
    };
    for (const auto& [move, at] : moves) {
        move();
        ASSERT_TRUE(StatusIs(0, at.first, at.second, 5, 0)) << at.first << "," << at.second;
        EXPECT_EQ(Grid(at.first, at.second), '&');
    }
    Type(run, std::string(30, 'e'));  // stops at column 90, as in the line mode
    EXPECT_TRUE(StatusIs(0, 90, 5, 5, 0));
    PressKey(run, VTERM_KEY_RIGHT);
    Type(run, ",p");  // 5 - 5 is not above 1; the pen shows that the keys were read
    EXPECT_TRUE(StatusIs(0, 90, 5, 5, 1));
    EXPECT_EQ(Grid(90, 5), '&');
}

TEST_F(Screen, PlacesPointsWithThePenFlagAndTakesThemBack) {
    Start();
    Type(run, " e p e");  // U at (5, 5); U, then D over it, at (10, 5)
    ASSERT_TRUE(StatusIs(3, 15, 5, 5, 1));
    EXPECT_EQ(Grid(5, 5), 'U');
    EXPECT_EQ(Grid(10, 5), 'D');
    Type(run, "u");  // the cell shows what was under it again
    ASSERT_TRUE(StatusIs(2, 15, 5, 5, 1));
    EXPECT_EQ(Grid(10, 5), 'U');
    Type(run, "uu");
    ASSERT_TRUE(StatusIs(0, 15, 5, 5, 1));
    EXPECT_EQ(Grid(10, 5), ' ');
    EXPECT_EQ(Grid(5, 5), ' ');
    Type(run, "u");
    EXPECT_TRUE(MessageIs("Nothing to undo"));
}

TEST_F(Screen, TheStepPromptEditsAcceptsAndCancels) {
    Start();
    Type(run, ".12x");
    ASSERT_TRUE(MessageIs("New stepsize: 12x"));
    PressKey(run, VTERM_KEY_BACKSPACE);
    ASSERT_TRUE(MessageIs("New stepsize: 12"));
    Type(run, "\r");
    ASSERT_TRUE(StatusIs(0, 5, 5, 12, 0));
    EXPECT_TRUE(MessageIs(""));
    Type(run, ".7");
    ASSERT_TRUE(MessageIs("New stepsize: 7"));
    Type(run, ESC);  // cancels
    ASSERT_TRUE(MessageIs(""));
    EXPECT_TRUE(StatusIs(0, 5, 5, 12, 0));
    for (const char* text : {"abc", "2147483648", "1.5", ""}) {
        Type(run, "." + std::string(text) + "\r");
        EXPECT_TRUE(MessageIs("Not a whole number from -2147483648 to 2147483647: \"" + std::string(text) +
                              "\"; the step stays 12"))
            << text;
    }
    Type(run, ". -2147483648\r");
    EXPECT_TRUE(StatusIs(0, 5, 5, INT32_MIN, 0));
}

TEST_F(Screen, ExportsTheSameBytesAsTheLineMode) {
    Start();
    Type(run, std::string(TWO_POINTS));
    ASSERT_TRUE(StatusIs(2, 15, 20, 5, 1));
    Type(run, "y");
    ASSERT_TRUE(MessageIs("Export as 1. RAW GCODE or 2. OPENSBP? Press 1 or 2 (Esc cancels)"));
    Type(run, "1");
    ASSERT_TRUE(MessageIs("File name (Esc cancels): "));
    Type(run, "two points.gcode\r");
    ASSERT_TRUE(MessageIs("2 points written to two points.gcode"));
    EXPECT_EQ(ReadWhole(dir / "two points.gcode"), TWO_POINTS_GCODE);
    Type(run, "y2two.sbp\r");
    ASSERT_TRUE(MessageIs("2 points written to two.sbp"));
    EXPECT_EQ(ReadWhole(dir / "two.sbp"), TWO_POINTS_OPENSBP);
    Type(run, "y");
    ASSERT_TRUE(MessageIs("Export as 1. RAW GCODE or 2. OPENSBP? Press 1 or 2 (Esc cancels)"));
    Type(run, ESC);
    ASSERT_TRUE(MessageIs(""));
    Type(run, "y1a\x01" "b");  // a control byte rings the bell and is not taken
    ASSERT_TRUE(MessageIs("File name (Esc cancels): ab"));
    Type(run, ESC);
    EXPECT_TRUE(MessageIs(""));
    Type(run, "q");  // every point is in a file: no question
    EXPECT_EQ(Finish(run), 0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"two points.gcode", "two.sbp"}));
}

TEST_F(Screen, AFailedExportIsSaidAndFailsTheExitStatus) {
    Start();
    Type(run, " y1missing/\x01.gcode\r");
    ASSERT_TRUE(MessageIs("Error opening file: No such file or directory"));
    Type(run, "q");
    ASSERT_TRUE(MessageIs(Question(1)));
    Type(run, "q");
    EXPECT_EQ(Finish(run), 1);
}

TEST_F(Screen, AQuitThatWouldLosePointsAsksFirst) {
    Start();
    Type(run, "  q");
    ASSERT_TRUE(MessageIs(Question(2)));
    Type(run, "e");  // goes on, and is applied
    ASSERT_TRUE(StatusIs(2, 10, 5, 5, 0));
    EXPECT_TRUE(MessageIs(""));
    Type(run, CTRL_D);
    ASSERT_TRUE(MessageIs(Question(2)));
    Type(run, CTRL_D);
    EXPECT_EQ(Finish(run), 0);
}

// A point placed after an export and an undo is a point no file holds.
TEST_F(Screen, APointPlacedAfterAnUndoOfAnExportedOneIsAskedAbout) {
    Start();
    Type(run, "  y1two.gcode\r");
    ASSERT_TRUE(MessageIs("2 points written to two.gcode"));
    Type(run, "ue q");
    EXPECT_TRUE(MessageIs(Question(1)));
}

// Below the smallest size the terminal is told its size, and keys other than
// quitting do nothing unseen until it is large enough.
TEST_F(Screen, ATinyTerminalIsToldItsSizeAndKeysWaitUntilItIsLargeEnough) {
    Start({}, 9, 39);
    ASSERT_TRUE(Shows(0, "This terminal is 39 columns by 9 rows;"));
    EXPECT_EQ(Row(run, 1), "penwold --screen needs 40 by 10.");
    EXPECT_EQ(Row(run, 2), "Make it larger, or press q to quit.");
    Type(run, "e .7\r");
    Resize(run, 51, 98);
    ASSERT_TRUE(StatusIs(0, 5, 5, 5, 0));
    EXPECT_EQ(Row(run, 0), BANNER_LINE);
    EXPECT_EQ(Row(run, 50), "");
    Resize(run, 10, 39);
    EXPECT_TRUE(Shows(0, "This terminal is 39 columns by 10 rows;"));
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

TEST_F(Screen, ThePathViewShowsEachKindOfMoveBeneathThePoints) {
    Start();
    // (10, 20) at the low Z, then (15, 20) at the high Z: the tool works from
    // the origin to the first, rises on the way to the second, and comes down
    // on the way home.
    Type(run, std::string(TWO_POINTS) + "v");
    ASSERT_TRUE(MessageIs("Path: * works at the low Z, . travels at the high Z, v goes down, ^ goes up"));
    EXPECT_EQ(Grid(5, 10), '*');  // halfway from the origin to (10, 20)
    EXPECT_EQ(Grid(12, 20), '^');
    EXPECT_EQ(Grid(7, 10), 'v');  // halfway from (15, 20) home
    EXPECT_EQ(Grid(10, 20), 'U');
    EXPECT_EQ(Grid(15, 20), '&');
    EXPECT_EQ(CountOnGrid('.'), 0);
    Type(run, ",,, ");  // a second point at the high Z: travel between the two
    ASSERT_TRUE(StatusIs(3, 15, 5, 5, 1));
    EXPECT_EQ(Grid(15, 12), '.');
    Type(run, "v");
    ASSERT_TRUE(MessageIs(""));
    for (char c : {'*', '.', 'v', '^'}) EXPECT_EQ(CountOnGrid(c), 0) << c;
    EXPECT_EQ(Grid(10, 20), 'U');
}

// Every way of leaving gives the terminal back as it was: its modes, and the
// screen the shell had.
TEST_F(Screen, LeavingRestoresTheTerminalExactly) {
    const std::pair<std::string, std::function<void(ScreenRun&)>> ways[] = {
        {"q", [](ScreenRun& run) { Type(run, "q"); }},
        {"Ctrl-D", [](ScreenRun& run) { Type(run, CTRL_D); }},
        {"SIGTERM", [](ScreenRun& run) { kill(run.pid, SIGTERM); }},
        {"SIGHUP", [](ScreenRun& run) { kill(run.pid, SIGHUP); }},
    };
    for (const auto& [how, leave] : ways) {
        ScreenRun one;
        StartOnScreen(one, dir, {"--screen"}, 51, 98, SHELL_TEXT);
        ASSERT_TRUE(WaitFor(one, [&] { return Row(one, 1).starts_with("Number of Points: 0"); })) << how;
        ASSERT_NE(Row(one, 0), "shell$ penwold --screen");
        leave(one);
        Finish(one);
        termios after{};
        ASSERT_EQ(tcgetattr(one.side, &after), 0);
        EXPECT_TRUE(SameModes(one.before, after)) << how;
        EXPECT_EQ(Row(one, 0), "shell$ penwold --screen") << how;
        EXPECT_EQ(Row(one, 1), "") << how;
        Stop(one);
    }
}

// A signal saves what would be lost, on the terminal given back as it was.
TEST_F(Screen, ASignalSavesThePointsAndGivesTheTerminalBack) {
    Start();
    Type(run, " e ");
    ASSERT_TRUE(StatusIs(2, 10, 5, 5, 0));
    Type(run, "\x03");  // Ctrl-C
    EXPECT_EQ(Finish(run), KilledBy(SIGINT));
    termios after{};
    ASSERT_EQ(tcgetattr(run.side, &after), 0);
    EXPECT_TRUE(SameModes(run.before, after));
    EXPECT_EQ(Row(run, 0), "shell$ penwold --screen");
    EXPECT_EQ(Row(run, 1), "penwold: 2 points saved to penwold.save.gcode");
    EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"),
              "G20\nG0 X0 Y0 Z0\nG0 X 5 Y 5 Z 0\nG0 X 10 Y 5 Z 0\nG0 X0 Y0 Z0\n");
}

// A terminal that goes away without a hang-up signal (here one that the
// program was started with ignored) ends the session too, and nothing is lost.
TEST_F(Screen, ATerminalThatGoesAwaySavesThePoints) {
    StartOnScreen(run, dir, {"--screen"}, 51, 98, SHELL_TEXT, [] { signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(Shows(1, "Number of Points: "));
    Type(run, " ");
    ASSERT_TRUE(StatusIs(1, 5, 5, 5, 0));
    close(run.terminal);
    run.terminal = -1;
    EXPECT_EQ(WaitForExit(run.pid, [] { usleep(10'000); }), 1);
    run.status = 1;
    EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"), "G20\nG0 X0 Y0 Z0\nG0 X 5 Y 5 Z 0\nG0 X0 Y0 Z0\n");
}

// The line mode at a terminal ends by the signal at once: it does not take
// the woken read for a quit and ask about the points first.
TEST_F(Screen, TheLineModeAtATerminalEndsByASignalWithoutAsking) {
    StartOnScreen(run, dir, {}, 87, 98);
    Type(run, " \n");
    ASSERT_TRUE(WaitFor(run, [&] {
        for (int row = 0; row < 87; ++row)
            if (Row(run, row).starts_with("Number of Points: 1 ")) return true;
        return false;
    }));
    kill(run.pid, SIGTERM);
    EXPECT_EQ(Finish(run), KilledBy(SIGTERM));
    for (int row = 0; row < 87; ++row) EXPECT_EQ(Row(run, row).find("would be lost"), std::string::npos) << row;
    EXPECT_TRUE(fs::exists(dir / "penwold.save.gcode"));
}

// A cursor move sends only what changed, in one write.
TEST_F(Screen, AMoveSendsOneSmallWrite) {
    Start();
    long writes_before = WritesSoFar(run.pid);
    size_t bytes_before = run.received;
    const int moves = 36;
    for (int i = 0; i < moves; ++i) {
        int x = 5 + 5 * (i % 18 < 9 ? i % 18 + 1 : 17 - i % 18);
        Type(run, i % 18 < 9 ? "e" : "a");
        ASSERT_TRUE(StatusIs(0, x, 5, 5, 0)) << i;
    }
    EXPECT_EQ(WritesSoFar(run.pid) - writes_before, moves);
    EXPECT_LE(run.received - bytes_before, 32u * moves);
}

}  // namespace
