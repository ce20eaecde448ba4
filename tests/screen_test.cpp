// The screen mode through a pseudo-terminal, read back cell by cell through
// a real terminal emulator.
#include "tests/run_screen.h"
#include "tests/texts.h"

#include <sys/stat.h>

namespace {

const std::string BANNER_LINE =
    "Penwold | move a e , o arrows | pen p | point space | undo u | path v | export y | keys ? | quit q";
constexpr char CTRL_D[] = "\x04";
constexpr char ESC[] = "\x1b";

// What the message line says while the path shows.
const std::string PATH_LEGEND = "Path: * works at the low Z, . travels at the high Z, v goes down, ^ goes up";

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
    // Types keys, then waits until the message line reads text.
    bool KeysSay(std::string_view keys, const std::string& text) {
        Type(run, keys);
        return MessageIs(text);
    }
    // Types keys, then waits until the status line reads as the line mode's would.
    bool KeysLeave(std::string_view keys, int points, int x, int y, int step, int down) {
        Type(run, keys);
        return StatusIs(points, x, y, step, down);
    }
    char Grid(int x, int y) { return CellAt(run, y + 2, x); }
    // The question before a quit that would lose n points.
    static std::string Question(int n) {
        return std::to_string(n) + (n == 1 ? " point" : " points") +
               " not yet exported would be lost: q again quits, any other key goes on";
    }
    // The last row of the screen, where a view that scrolls has its message.
    std::string LastRow() {
        int rows = 0, columns = 0;
        vterm_get_size(run.vt.get(), &rows, &columns);
        return Row(run, rows - 1);
    }
    bool LastRowIs(const std::string& text) {
        return WaitFor(run, [&] { return LastRow() == text; });
    }
    // Waits until the status line holds text anywhere.
    bool StatusHas(const std::string& text) {
        return WaitFor(run, [&] { return Row(run, 1).find(text) != std::string::npos; });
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
    EXPECT_TRUE(KeysLeave("eee", 0, 20, 5, 5, 0)) << Row(run, 1);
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
    EXPECT_TRUE(KeysLeave(std::string(30, 'e'), 0, 90, 5, 5, 0));  // stops at column 90, as in the line mode
    PressKey(run, VTERM_KEY_RIGHT);
    EXPECT_TRUE(KeysLeave(",p", 0, 90, 5, 5, 1));  // 5 - 5 is not above 1; the pen shows that the keys were read
    EXPECT_EQ(Grid(90, 5), '&');
}

TEST_F(Screen, PlacesPointsWithThePenFlagAndTakesThemBack) {
    Start();
    ASSERT_TRUE(KeysLeave(" e p e", 3, 15, 5, 5, 1));  // U at (5, 5); U, then D over it, at (10, 5)
    EXPECT_EQ(Grid(5, 5), 'U');
    EXPECT_EQ(Grid(10, 5), 'D');
    ASSERT_TRUE(KeysLeave("u", 2, 15, 5, 5, 1));  // the cell shows what was under it again
    EXPECT_EQ(Grid(10, 5), 'U');
    ASSERT_TRUE(KeysLeave("uu", 0, 15, 5, 5, 1));
    EXPECT_EQ(Grid(10, 5), ' ');
    EXPECT_EQ(Grid(5, 5), ' ');
    EXPECT_TRUE(KeysSay("u", "Nothing to undo"));
}

TEST_F(Screen, TheStepPromptEditsAcceptsAndCancels) {
    Start();
    ASSERT_TRUE(KeysSay(".12x", "New stepsize: 12x"));
    PressKey(run, VTERM_KEY_BACKSPACE);
    ASSERT_TRUE(MessageIs("New stepsize: 12"));
    ASSERT_TRUE(KeysLeave("\r", 0, 5, 5, 12, 0));
    EXPECT_TRUE(MessageIs(""));
    ASSERT_TRUE(KeysSay(".7", "New stepsize: 7"));
    ASSERT_TRUE(KeysSay(ESC, ""));  // cancels
    EXPECT_TRUE(StatusIs(0, 5, 5, 12, 0));
    for (const char* text : {"abc", "2147483648", "1.5", ""}) {
        Type(run, "." + std::string(text) + "\r");
        EXPECT_TRUE(MessageIs("Not a whole number from -2147483648 to 2147483647: \"" + std::string(text) +
                              "\"; the step stays 12"))
            << text;
    }
    ASSERT_TRUE(KeysLeave(". -2147483648\r", 0, 5, 5, INT32_MIN, 0));
    EXPECT_TRUE(KeysLeave(".+7\r", 0, 5, 5, 7, 0));  // a plus sign is taken
}

TEST_F(Screen, ExportsTheSameBytesAsTheLineMode) {
    Start();
    ASSERT_TRUE(KeysLeave(std::string(TWO_POINTS), 2, 15, 20, 5, 1));
    ASSERT_TRUE(KeysSay("y", "Export as 1. RAW GCODE or 2. OPENSBP? Press 1 or 2 (Esc cancels)"));
    ASSERT_TRUE(KeysSay("1", "File name (Esc cancels): "));
    ASSERT_TRUE(KeysSay("two points.gcode\r", "2 points written to two points.gcode"));
    EXPECT_EQ(ReadWhole(dir / "two points.gcode"), TWO_POINTS_GCODE);
    ASSERT_TRUE(KeysSay("y2two.sbp\r", "2 points written to two.sbp"));
    EXPECT_EQ(ReadWhole(dir / "two.sbp"), TWO_POINTS_OPENSBP);
    ASSERT_TRUE(KeysSay("y", "Export as 1. RAW GCODE or 2. OPENSBP? Press 1 or 2 (Esc cancels)"));
    ASSERT_TRUE(KeysSay(ESC, ""));
    // A control byte rings the bell and is not taken.
    ASSERT_TRUE(KeysSay("y1a\x01" "b", "File name (Esc cancels): ab"));
    EXPECT_TRUE(KeysSay(ESC, ""));
    Type(run, "q");  // every point is in a file: no question
    EXPECT_EQ(Finish(run), 0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"two points.gcode", "two.sbp"}));
}

TEST_F(Screen, AFailedExportIsSaidAndFailsTheExitStatus) {
    Start();
    ASSERT_TRUE(KeysSay(" y1missing/\x01.gcode\r", "Error opening file: No such file or directory"));
    ASSERT_TRUE(KeysSay("q", Question(1)));
    Type(run, "q");
    EXPECT_EQ(Finish(run), 1);
}

TEST_F(Screen, AQuitThatWouldLosePointsAsksFirst) {
    Start();
    ASSERT_TRUE(KeysSay("  q", Question(2)));
    ASSERT_TRUE(KeysLeave("e", 2, 10, 5, 5, 0));  // goes on, and is applied
    EXPECT_TRUE(MessageIs(""));
    ASSERT_TRUE(KeysSay(CTRL_D, Question(2)));
    Type(run, CTRL_D);
    EXPECT_EQ(Finish(run), 0);
}

// A point placed after an export and an undo is a point no file holds.
TEST_F(Screen, APointPlacedAfterAnUndoOfAnExportedOneIsAskedAbout) {
    Start();
    ASSERT_TRUE(KeysSay("  y1two.gcode\r", "2 points written to two.gcode"));
    EXPECT_TRUE(KeysSay("ue q", Question(1)));
}

// Below the smallest size the terminal is told its size, and keys other than
// quitting do nothing unseen: each is refused with the bell until the
// terminal is large enough.
TEST_F(Screen, ATinyTerminalIsToldItsSizeAndRefusesKeysUntilItIsLargeEnough) {
    Start({}, 9, 40);
    ASSERT_TRUE(Shows(0, "This terminal is 40 columns by 9 rows; p"));
    EXPECT_EQ(Row(run, 1), "enwold --screen needs 60 by 10.");
    EXPECT_EQ(Row(run, 2), "Make it larger, or press q to quit.");
    Type(run, "e .7\r");
    EXPECT_TRUE(WaitFor(run, [&] { return run.bells == 5; })) << run.bells;
    Resize(run, 51, 98);
    ASSERT_TRUE(StatusIs(0, 5, 5, 5, 0));
    EXPECT_EQ(run.bells, 5);
    EXPECT_EQ(Row(run, 0), BANNER_LINE);
    EXPECT_EQ(Row(run, 50), "");
    Resize(run, 10, 59);
    EXPECT_TRUE(Shows(0, "This terminal is 59 columns by 10 rows;"));
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

TEST_F(Screen, ThePathViewShowsEachKindOfMoveBeneathThePoints) {
    Start();
    // (10, 20) at the low Z, then (15, 20) at the high Z: the tool works from
    // the origin to the first, rises on the way to the second, and comes down
    // on the way home.
    ASSERT_TRUE(KeysSay(std::string(TWO_POINTS) + "v", PATH_LEGEND));
    EXPECT_EQ(Grid(5, 10), '*');  // halfway from the origin to (10, 20)
    EXPECT_EQ(Grid(12, 20), '^');
    EXPECT_EQ(Grid(7, 10), 'v');  // halfway from (15, 20) home
    EXPECT_EQ(Grid(10, 20), 'U');
    EXPECT_EQ(Grid(15, 20), '&');
    EXPECT_EQ(CountOnGrid('.'), 0);
    ASSERT_TRUE(KeysLeave(",,, ", 3, 15, 5, 5, 1));  // a second point at the high Z: travel between the two
    EXPECT_EQ(Grid(15, 12), '.');
    ASSERT_TRUE(KeysSay("v", ""));
    for (char c : {'*', '.', 'v', '^'}) EXPECT_EQ(CountOnGrid(c), 0) << c;
    EXPECT_EQ(Grid(10, 20), 'U');
}

// The path shown follows every change to the table: a delete, its undo and
// its redo.
TEST_F(Screen, ThePathViewFollowsADeleteItsUndoAndItsRedo) {
    Start();
    ASSERT_TRUE(KeysSay(std::string(TWO_POINTS) + "v", PATH_LEGEND));  // the cursor stays on the second point, (15, 20)
    EXPECT_EQ(Grid(12, 20), '^');  // on the way from (10, 20) up to (15, 20)
    ASSERT_TRUE(KeysSay("x", "Deleted point 2"));
    EXPECT_EQ(Grid(12, 20), ' ');
    EXPECT_EQ(Grid(5, 10), '*');  // from the origin to (10, 20), and back home over it
    ASSERT_TRUE(KeysSay("u", "Put back point 2"));
    EXPECT_EQ(Grid(12, 20), '^');
    ASSERT_TRUE(KeysSay("\x12", "Deleted point 2"));  // Ctrl-R
    EXPECT_EQ(Grid(12, 20), ' ');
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
    ASSERT_TRUE(KeysLeave(" e ", 2, 10, 5, 5, 0));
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

// Ctrl-S would pause the terminal's output, where a write waits beyond a
// signal's reach: the screen mode takes it as a key, goes on drawing, and a
// signal then saves and ends the session.
TEST_F(Screen, CtrlSPausesNothingSoASignalAlwaysSaves) {
    Start();
    ASSERT_TRUE(KeysLeave(" \x13" "e", 1, 10, 5, 5, 0));  // Ctrl-S, then a move
    kill(run.pid, SIGTERM);
    EXPECT_EQ(Finish(run), KilledBy(SIGTERM));
    EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"), "G20\nG0 X0 Y0 Z0\nG0 X 5 Y 5 Z 0\nG0 X0 Y0 Z0\n");
}

// A terminal that goes away without a hang-up signal (here one that the
// program was started with ignored) ends the session too, and nothing is lost.
TEST_F(Screen, ATerminalThatGoesAwaySavesThePoints) {
    StartOnScreen(run, dir, {"--screen"}, 51, 98, SHELL_TEXT, [] { signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(Shows(1, "Number of Points: "));
    ASSERT_TRUE(KeysLeave(" ", 1, 5, 5, 5, 0));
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

// A cursor move sends only what changed, in one write, whether the whole
// grid shows or a view of it that the move does not scroll.
TEST_F(Screen, AMoveSendsOneSmallWrite) {
    for (auto [rows, columns] : {std::pair{51, 98}, std::pair{24, 80}}) {
        ScreenRun one;
        StartOnScreen(one, dir, {"--screen"}, rows, columns);
        ASSERT_TRUE(WaitFor(one, [&] { return Row(one, 1).starts_with("Number of Points: 0 X: 5 Y: 5 "); }));
        long writes_before = WritesSoFar(one.pid);
        size_t bytes_before = one.received;
        const int moves = 36;
        for (int i = 0; i < moves; ++i) {
            int x = 5 + 5 * (i % 18 < 9 ? i % 18 + 1 : 17 - i % 18);
            Type(one, i % 18 < 9 ? "e" : "a");
            std::string at = "Number of Points: 0 X: " + std::to_string(x) + " Y: 5 ";
            ASSERT_TRUE(WaitFor(one, [&] { return Row(one, 1).starts_with(at); })) << i;
        }
        EXPECT_EQ(WritesSoFar(one.pid) - writes_before, moves) << columns;
        EXPECT_LE(one.received - bytes_before, 32u * moves) << columns;
        Stop(one);
    }
}

// On a terminal smaller than the grid, the view follows the cursor to every
// far corner, with the grid's edge drawn beyond it, and the status says which
// columns and rows show, matching where the cursor stands.
TEST_F(Screen, TheViewFollowsTheCursorToEachFarCornerOfAnOrdinaryTerminal) {
    Start({}, 24, 80);
    ASSERT_TRUE(StatusHas("X: 5 Y: 5 "));
    EXPECT_EQ(Row(run, 0), "Penwold | move a e , o | point space | undo u | export y | keys ? | quit q");
    Type(run, ".1\r");
    ASSERT_TRUE(StatusHas("STEPSIZE: 1 "));
    const struct {
        std::string keys;
        int x, y;
        std::string range;  // the columns and rows the status says show
        VTermPos corner;    // where the grid's edges meet beyond the cursor
    } corners[] = {
        {std::string(3, 'a') + std::string(3, ','), 2, 2, "cols 0-78 rows 0-19", {2, 0}},
        {std::string(94, 'e'), 96, 2, "cols 19-97 rows 0-19", {2, 79}},
        {std::string(44, 'o'), 96, 46, "cols 19-97 rows 28-47", {22, 79}},
        {std::string(94, 'a'), 2, 46, "cols 0-78 rows 28-47", {22, 0}},
    };
    for (const auto& c : corners) {
        Type(run, c.keys);
        std::string at = "X: " + std::to_string(c.x) + " Y: " + std::to_string(c.y) + " ";
        ASSERT_TRUE(StatusHas(at)) << Row(run, 1);
        EXPECT_TRUE(StatusHas("  " + c.range)) << Row(run, 1);
        VTermPos cursor = Find(run, '&');
        ASSERT_GE(cursor.row, 2) << at;
        EXPECT_LE(cursor.row, 22) << at;
        EXPECT_EQ(CellAt(run, c.corner.row, c.corner.col), '+') << at;
        // The cursor stands where the range says its cell shows.
        int first_column = std::stoi(c.range.substr(5));
        int first_row = std::stoi(c.range.substr(c.range.find("rows ") + 5));
        int edge_column = first_column == 0 ? 1 : 0, edge_row = first_row == 0 ? 1 : 0;
        EXPECT_EQ(cursor.col, c.x - first_column + edge_column) << at;
        EXPECT_EQ(cursor.row, 2 + c.y - first_row + edge_row) << at;
    }
}

// A prompt takes no keys while the terminal is too small to show them.
TEST_F(Screen, APromptTakesNoKeysUnseen) {
    Start();
    ASSERT_TRUE(KeysSay(".", "New stepsize: "));
    Resize(run, 9, 40);
    ASSERT_TRUE(Shows(0, "This terminal is 40 columns by 9 rows;"));
    Type(run, "7");
    Resize(run, 51, 98);
    ASSERT_TRUE(MessageIs("New stepsize: "));
    EXPECT_TRUE(KeysLeave("3\r", 0, 5, 5, 3, 0));
}

// At the smallest size the status line is the line mode's, which fits: the
// columns and rows in view give way first, and show again where they fit.
TEST_F(Screen, TheSmallestTerminalKeepsTheFullStatus) {
    Start({}, 10, 60);
    ASSERT_TRUE(StatusIs(0, 5, 5, 5, 0)) << Row(run, 1);
    EXPECT_EQ(Row(run, 0), "Penwold | keys ? | quit q");
    EXPECT_EQ(Find(run, '&').row, 5);  // 7 rows of the grid, 3 kept on each side of the cursor
    ASSERT_TRUE(KeysLeave("o", 0, 5, 10, 5, 0)) << Row(run, 1);
    EXPECT_EQ(Find(run, '&').row, 5);
    std::string status = Status(0, 5, 10, 5, 0);
    status.pop_back();
    Resize(run, 10, 71);
    EXPECT_TRUE(WaitFor(run, [&] { return Row(run, 1) == status + "  cols 0-69 rows 7-13"; })) << Row(run, 1);
}

// At the smallest size the key list shows a page at a time, each key on one
// of its pages as it shows whole on a large terminal; any key shows the next
// page and, after the last, closes the list without acting.
TEST_F(Screen, TheKeyListTurnsItsPagesAtTheSmallestSize) {
    Start();
    Type(run, "?");
    ASSERT_TRUE(Shows(2, "Keys (any key closes this list):"));
    std::vector<std::string> whole;
    for (int row = 3; !Row(run, row).empty() && Row(run, row).starts_with("  "); ++row) whole.push_back(Row(run, row));
    ASSERT_EQ(whole.size(), 29u);
    Type(run, "e");  // closes the list, and does nothing else
    ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 2).empty(); }));
    Resize(run, 10, 60);
    ASSERT_TRUE(StatusIs(0, 5, 5, 5, 0));
    Type(run, "?");
    std::vector<std::string> paged;
    for (int page = 1; page <= 5; ++page) {
        std::string heading = "Keys, page " + std::to_string(page) + " of 5 " +
                              (page < 5 ? "(any key shows more):" : "(any key closes this list):");
        ASSERT_TRUE(Shows(2, heading)) << Row(run, 2);
        for (int row = 3; row < 9 && Row(run, row).starts_with("  "); ++row) paged.push_back(Row(run, row));
        Type(run, "e");
    }
    EXPECT_EQ(paged, whole);
    ASSERT_TRUE(WaitFor(run, [&] { return !Row(run, 2).starts_with("Keys"); }));
    EXPECT_TRUE(StatusIs(0, 5, 5, 5, 0));  // the keys that turned the pages did nothing else
}

// q quits from the size message wherever it shows: in the export dialog,
// the step's prompt and over the key list too, asking first when points
// would be lost.
TEST_F(Screen, QQuitsFromTheSizeMessageInEveryPrompt) {
    const struct {
        std::string prompt;  // the keys that open it
        int row;             // where it shows
        std::string asks;    // what it says there first
    } prompts[] = {{"y", 50, "Export as"}, {"y1", 50, "File name"}, {".", 50, "New stepsize:"}, {"?", 2, "Keys"}};
    for (const auto& [prompt, row, asks] : prompts) {
        for (bool placed : {false, true}) {
            ScreenRun one;
            StartOnScreen(one, dir, {"--screen"}, 51, 98);
            Type(one, std::string(placed ? " " : "") + prompt);
            ASSERT_TRUE(WaitFor(one, [&] { return Row(one, row).starts_with(asks); })) << prompt;
            Resize(one, 9, 40);
            ASSERT_TRUE(WaitFor(one, [&] { return Row(one, 2) == "Make it larger, or press q to quit."; })) << prompt;
            Type(one, "q");
            if (placed) {
                // The question, below the size message, takes two rows of 40.
                ASSERT_TRUE(WaitFor(one, [&] { return Row(one, 4) == "q again quits, any other key goes on"; }))
                    << prompt << ": " << Row(one, 3);
                EXPECT_EQ(Row(one, 3), "1 point not yet exported would be lost:");
                Type(one, "q");
            }
            EXPECT_EQ(Finish(one), 0) << prompt << " " << placed;
            Stop(one);
        }
    }
}

TEST_F(Screen, AResizeKeepsTheCursorInViewBothWays) {
    Start({}, 24, 80);
    Type(run, std::string(17, 'e') + std::string(7, 'o'));  // (90, 40)
    ASSERT_TRUE(StatusHas("X: 90 Y: 40 "));
    Resize(run, 60, 120);  // the whole grid, laid out as on a large terminal
    ASSERT_TRUE(StatusIs(0, 90, 40, 5, 0));
    EXPECT_EQ(Row(run, 0), BANNER_LINE);
    EXPECT_EQ(Grid(90, 40), '&');
    EXPECT_EQ(CellAt(run, 2, 98), '|');  // the grid's right edge
    Resize(run, 24, 80);
    ASSERT_TRUE(StatusHas("  cols"));
    VTermPos cursor = Find(run, '&');
    EXPECT_GE(cursor.row, 2);
    EXPECT_LE(cursor.row, 21);
    EXPECT_TRUE(StatusHas("X: 90 Y: 40 "));
}

// Points and the path are painted where the terminal has colour, and not
// with NO_COLOR set; the letters are the same either way.
TEST_F(Screen, ColourPaintsPointsAndPathUnlessNoColourIsSet) {
    for (bool no_colour : {false, true}) {
        ScreenRun one;
        StartOnScreen(one, dir, {"--screen"}, 51, 98, "", [no_colour] {
            if (no_colour) setenv("NO_COLOR", "1", 1);
        });
        Type(one, std::string(TWO_POINTS) + "v");
        ASSERT_TRUE(WaitFor(one, [&] { return Row(one, 50).starts_with("Path:"); }));
        EXPECT_EQ(CellAt(one, 22, 10), 'U');
        EXPECT_EQ(CellAt(one, 12, 5), '*');
        EXPECT_EQ(InDefaultColour(one, 22, 10), no_colour) << no_colour;
        EXPECT_EQ(InDefaultColour(one, 12, 5), no_colour) << no_colour;
        Stop(one);
    }
}

TEST_F(Screen, HelpShowsTheKeysUntilTheNextKey) {
    Start();
    for (const char* open : {"?", "\x1bOP"}) {  // ? and F1
        Type(run, open);
        ASSERT_TRUE(Shows(2, "Keys (any key closes this list):")) << open;
        EXPECT_EQ(Row(run, 3), "  a Left    cursor left by the step");
        EXPECT_EQ(Row(run, 12), "  Ctrl-R    redoes what u undid");
        Type(run, "e");  // closes the list, and does nothing else
        ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 2).empty(); }));
        EXPECT_TRUE(StatusIs(0, 5, 5, 5, 0));
    }
}

// Undo and redo take back and make again places and deletes alike; a new
// change clears what redo would make.
TEST_F(Screen, UndoAndRedoCoverPlacesAndDeletes) {
    Start();
    ASSERT_TRUE(KeysLeave(" e ", 2, 10, 5, 5, 0));  // points 1 and 2
    Type(run, "a");
    ASSERT_TRUE(KeysSay("x", "Deleted point 1"));
    EXPECT_TRUE(StatusIs(1, 5, 5, 5, 0));
    EXPECT_EQ(Grid(5, 5), '&');
    ASSERT_TRUE(KeysSay("u", "Put back point 1"));
    EXPECT_TRUE(StatusIs(2, 5, 5, 5, 0));
    ASSERT_TRUE(KeysLeave("u", 1, 5, 5, 5, 0));  // the second place
    EXPECT_EQ(Grid(10, 5), ' ');
    ASSERT_TRUE(KeysLeave("\x12", 2, 5, 5, 5, 0));  // Ctrl-R
    EXPECT_EQ(Grid(10, 5), 'U');
    ASSERT_TRUE(KeysSay("\x12", "Deleted point 1"));
    EXPECT_TRUE(StatusIs(1, 5, 5, 5, 0));
    ASSERT_TRUE(KeysLeave("uu", 1, 5, 5, 5, 0));
    ASSERT_TRUE(KeysLeave("o ", 2, 5, 10, 5, 0));  // a new change: redo has nothing left
    EXPECT_TRUE(KeysSay("\x12", "Nothing to redo"));
    EXPECT_TRUE(KeysSay("uuuu", "Nothing to undo"));
    EXPECT_TRUE(StatusIs(0, 5, 10, 5, 0));
}

// x deletes the latest point in the cursor's cell wherever it stands in the
// order; the path closes over the gap and undo puts it back in its place.
TEST_F(Screen, DeletingAPointInTheMiddleOfThePathExportsTheRest) {
    Start();
    ASSERT_TRUE(KeysLeave(" e p ", 3, 10, 5, 5, 1));  // (5, 5) and (10, 5) at the low Z, then (10, 5) at the high Z
    ASSERT_TRUE(KeysLeave("e ", 4, 15, 5, 5, 1));  // a fourth point at (15, 5)
    ASSERT_TRUE(KeysSay("ax", "Deleted point 3"));
    ASSERT_TRUE(KeysLeave("a", 3, 5, 5, 5, 1));  // the cell shows the earlier point in it again
    EXPECT_EQ(Grid(10, 5), 'U');
    ASSERT_TRUE(KeysSay("y1three.gcode\r", "3 points written to three.gcode"));
    EXPECT_EQ(ReadWhole(dir / "three.gcode"),
              "G20\nG0 X0 Y0 Z0\nG0 X 5 Y 5 Z 0\nG0 X 10 Y 5 Z 0\nG0 X 15 Y 5 Z 5\nG0 X0 Y0 Z0\n");
    ASSERT_TRUE(KeysSay("u", "Put back point 3"));
    EXPECT_EQ(Grid(10, 5), 'D');
    ASSERT_TRUE(KeysSay("y1\r", "4 points written to three.gcode"));  // the name offered is the last one written
    EXPECT_EQ(ReadWhole(dir / "three.gcode"), "G20\nG0 X0 Y0 Z0\nG0 X 5 Y 5 Z 0\nG0 X 10 Y 5 Z 0\n"
                                              "G0 X 10 Y 5 Z 5\nG0 X 15 Y 5 Z 5\nG0 X0 Y0 Z0\n");
    ASSERT_TRUE(KeysSay("x", "Deleted point 1"));  // deleting counts as a change the quit question asks about
    ASSERT_TRUE(KeysSay("q", Question(3)));
    ASSERT_TRUE(KeysSay("u", "Put back point 1"));  // goes on, and undoes: the table is as the file holds it
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// Undoing a delete puts the point back before the points after it; deleting
// the last point after an export is a change the quit question asks about.
TEST_F(Screen, UndoingADeletePutsThePointBackInItsPlace) {
    Start();
    ASSERT_TRUE(KeysLeave(" e e ", 3, 15, 5, 5, 0));  // (5, 5), (10, 5), (15, 5)
    ASSERT_TRUE(KeysSay("ax", "Deleted point 2"));
    ASSERT_TRUE(KeysLeave("ee ", 3, 20, 5, 5, 0));  // (20, 5), then taken back
    ASSERT_TRUE(KeysSay("uu", "Put back point 2"));
    ASSERT_TRUE(KeysSay("y1three.gcode\r", "3 points written to three.gcode"));
    EXPECT_EQ(ReadWhole(dir / "three.gcode"),
              "G20\nG0 X0 Y0 Z0\nG0 X 5 Y 5 Z 0\nG0 X 10 Y 5 Z 0\nG0 X 15 Y 5 Z 0\nG0 X0 Y0 Z0\n");
    ASSERT_TRUE(KeysSay("ax", "Deleted point 3"));
    EXPECT_TRUE(KeysSay("q", Question(2)));
}

// An undo shows the latest earlier point in its cell, not the earliest.
TEST_F(Screen, UndoShowsTheLatestEarlierPointInTheCell) {
    Start();
    ASSERT_TRUE(KeysLeave(" p  p ", 4, 5, 5, 5, 0));  // U, D, D, U in one cell
    ASSERT_TRUE(KeysLeave("e", 4, 10, 5, 5, 0));
    EXPECT_EQ(Grid(5, 5), 'U');
    ASSERT_TRUE(KeysLeave("u", 3, 10, 5, 5, 0));
    EXPECT_EQ(Grid(5, 5), 'D');
}

// The path view draws every cell of a move, its last one included.
TEST_F(Screen, ThePathViewDrawsTheLastCellOfEachMove) {
    Start();
    ASSERT_TRUE(KeysLeave(".1\reeep eee", 1, 11, 5, 1, 1));  // (8, 5) at the high Z, the cursor on to (11, 5)
    ASSERT_TRUE(KeysSay("x", "No point here to delete"));
    ASSERT_TRUE(KeysLeave("aaax", 0, 8, 5, 1, 1));
    ASSERT_TRUE(KeysLeave("up,,, v", 2, 8, 2, 1, 0));  // the point back, and (8, 2) at the low Z
    ASSERT_TRUE(KeysLeave("aaaaaa", 2, 2, 2, 1, 0));
    // Home, the last cell of the way back, is drawn as that move's, over
    // the rise that starts there.
    EXPECT_EQ(Grid(0, 0), '*');
    EXPECT_EQ(Grid(8, 3), 'v');  // on the way down from (8, 5) to (8, 2)
    ASSERT_TRUE(MessageIs(PATH_LEGEND));
    EXPECT_TRUE(KeysSay("x", "No point here to delete"));  // a message takes the line from the legend
}

TEST_F(Screen, AClickMovesTheCursorAndTheWheelScrollsTheView) {
    Start();
    Click(run, 12, 30);  // grid cell (30, 10), off the step's lattice
    ASSERT_TRUE(StatusIs(0, 30, 10, 5, 0));
    EXPECT_EQ(Grid(30, 10), '&');
    Click(run, 0, 30);  // the banner: not a grid cell
    ASSERT_TRUE(KeysLeave("p", 0, 30, 10, 5, 1));
    Resize(run, 24, 80);
    ASSERT_TRUE(StatusHas("cols 0-78 rows 0-19"));
    Click(run, 10, 10, 5);  // the wheel down, three rows a turn
    ASSERT_TRUE(StatusHas("rows 2-22"));
    Click(run, 10, 10, 5);
    Click(run, 10, 10, 5);
    ASSERT_TRUE(StatusHas("rows 8-28"));
    Click(run, 10, 10, 5);  // only as far as keeps the cursor in view
    ASSERT_TRUE(StatusHas("rows 10-30"));
    EXPECT_EQ(Find(run, '&').row, 2);
    Click(run, 10, 10, 4);
    ASSERT_TRUE(StatusHas("rows 7-27"));
    EXPECT_TRUE(StatusHas("X: 30 Y: 10 "));
}

// w writes the opened file back in its own format, byte for byte when
// nothing changed, without asking; with no file yet it asks as y does.
TEST_F(Screen, WriteBackWritesTheOpenedFileInItsFormat) {
    WriteWhole(dir / "two.sbp", TWO_POINTS_OPENSBP);
    WriteWhole(dir / "letter.gcode", ReadWhole(EXAMPLES / "letter-l.gcode"));
    for (const std::string name : {"two.sbp", "letter.gcode"}) {
        std::string before = ReadWhole(dir / name);
        fs::remove(dir / name);
        WriteWhole(dir / name, before);
        ScreenRun one;
        StartOnScreen(one, dir, {"--screen", name}, 51, 98);
        Type(one, "w");
        ASSERT_TRUE(WaitFor(one, [&] { return Row(one, 50).ends_with("written to " + name); })) << name;
        EXPECT_EQ(ReadWhole(dir / name), before);
        Stop(one);
    }
    Start();
    ASSERT_TRUE(KeysSay(" w", "Export as 1. RAW GCODE or 2. OPENSBP? Press 1 or 2 (Esc cancels)"));
    ASSERT_TRUE(KeysSay("2one.sbp\r", "1 point written to one.sbp"));
    ASSERT_TRUE(KeysSay("e w", "2 points written to one.sbp"));
    EXPECT_TRUE(ReadWhole(dir / "one.sbp").starts_with(SBP_HEADER));
}

// The export dialog offers the last name: Enter takes it, typing replaces it,
// Backspace edits it. With no name, it writes nothing.
TEST_F(Screen, TheExportDialogOffersTheLastName) {
    Start();
    ASSERT_TRUE(KeysSay(" y1\r", "No file name: nothing was written"));
    EXPECT_TRUE(Files().empty());
    ASSERT_TRUE(KeysSay("y1", "File name (Esc cancels): "));
    ASSERT_TRUE(KeysSay("first.gcode\r", "1 point written to first.gcode"));
    ASSERT_TRUE(KeysSay("y1", "File name (Esc cancels): first.gcode"));
    ASSERT_TRUE(KeysSay("second.gcode\r", "1 point written to second.gcode"));
    ASSERT_TRUE(KeysSay("y1", "File name (Esc cancels): second.gcode"));
    PressKey(run, VTERM_KEY_BACKSPACE);
    ASSERT_TRUE(KeysSay("\r", "1 point written to second.gcod"));
    EXPECT_EQ(Files(), (std::vector<std::string>{"first.gcode", "second.gcod", "second.gcode"}));
}

// Backspace takes back a whole character of a UTF-8 name, and the
// terminal's cursor stands after the last character, counted in columns.
TEST_F(Screen, BackspaceTakesBackAWholeCharacterOfAName) {
    StartOnScreen(run, dir, {"--screen"}, 51, 98, "", [] { setenv("LC_ALL", "C.UTF-8", 1); });
    ASSERT_TRUE(Shows(1, "Number of Points: "));
    Type(run, " y1caf\xc3\xa9");
    ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 50) == "File name (Esc cancels): caf\xe9"; })) << Row(run, 50);
    EXPECT_EQ(CursorAt(run).col, 29);
    EXPECT_EQ(CursorAt(run).row, 50);
    PressKey(run, VTERM_KEY_BACKSPACE);
    ASSERT_TRUE(KeysSay("e.gcode\r", "1 point written to cafe.gcode"));
    EXPECT_EQ(Files(), std::vector<std::string>{"cafe.gcode"});
}

// A terminal that ncurses cannot drive, or does not know, refuses the
// screen mode with status 2 and says why; a type it does not know, such as
// a newer emulator's own, with the ways out.
TEST_F(Screen, ATerminalThatCannotBeDrivenRefusesTheScreenMode) {
    const std::string refused = "penwold: the screen mode cannot be had on this terminal: ncurses ";
    const struct {
        const char* type;
        std::string said;
    } terminals[] = {
        {"dumb", refused + "cannot move the cursor on the terminal type dumb"},
        {"no-such-terminal", refused + "does not know the terminal type no-such-terminal: start it with "
                                       "TERM=xterm-256color, or install Debian's ncurses-term for more terminal types"},
    };
    for (const auto& [type, said] : terminals) {
        ScreenRun one;
        StartOnScreen(one, dir, {"--screen"}, 51, 250, "", [type] { setenv("TERM", type, 1); });
        EXPECT_EQ(Finish(one), 2) << type;
        EXPECT_EQ(Row(one, 0), said);
        Stop(one);
    }
}

// The banner names the key list at every width: over the whole grid, on a
// wider terminal, and above a view that scrolls.
TEST_F(Screen, TheBannerNamesTheKeyListAtEveryWidth) {
    for (int rows : {51, 24})
        for (int columns : {80, 98, 100, 200}) {
            ScreenRun one;
            StartOnScreen(one, dir, {"--screen"}, rows, columns);
            ASSERT_TRUE(WaitFor(one, [&] { return Row(one, 1).starts_with("Number of Points: 0"); }));
            EXPECT_NE(Row(one, 0).find(" | keys ? | "), std::string::npos) << columns << "x" << rows << ": "
                                                                          << Row(one, 0);
            Stop(one);
        }
}

// In a prompt F1 shows the key list over the grid, and so does ? where no
// text is typed; the next key closes it and the prompt goes on as it was.
TEST_F(Screen, PromptsShowTheKeyListAndGoOn) {
    Start();
    const std::string F1 = "\x1bOP";
    const struct {
        std::string keys;  // open a prompt, then the key list
        std::string asks;  // what the message line says meanwhile
    } prompts[] = {
        {".4" + F1, "New stepsize: 4"},
        {"y?", "Export as 1. RAW GCODE or 2. OPENSBP? Press 1 or 2 (Esc cancels)"},
        {"y" + F1, "Export as 1. RAW GCODE or 2. OPENSBP? Press 1 or 2 (Esc cancels)"},
    };
    for (const auto& [keys, asks] : prompts) {
        Type(run, keys);
        ASSERT_TRUE(Shows(2, "Keys (any key closes this list):")) << keys;
        EXPECT_TRUE(MessageIs(asks)) << keys;
        Type(run, "e");  // closes the list, and is no answer
        ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 2).empty(); })) << keys;
        EXPECT_TRUE(MessageIs(asks)) << keys;
        Type(run, ESC);
        ASSERT_TRUE(MessageIs("")) << keys;
    }
    // A ? typed into a file name is a letter of the name.
    ASSERT_TRUE(KeysSay("y1?", "File name (Esc cancels): ?"));
    EXPECT_EQ(Row(run, 2), "");
    Type(run, ESC);
    EXPECT_TRUE(StatusIs(0, 5, 5, 5, 0));
}

// A resize or Ctrl-L during the quit question keeps the question.
TEST_F(Screen, TheQuitQuestionOutlivesAResizeAndARedraw) {
    Start();
    ASSERT_TRUE(KeysSay(" q", Question(1)));
    Resize(run, 24, 80);
    ASSERT_TRUE(LastRowIs(Question(1)));
    Type(run, "\x0c");  // Ctrl-L
    Resize(run, 51, 98);
    ASSERT_TRUE(StatusIs(1, 5, 5, 5, 0));
    EXPECT_TRUE(MessageIs(Question(1)));
    Type(run, "q");
    EXPECT_EQ(Finish(run), 0);
}

// Ctrl-L paints the whole screen again, in the grid and in a prompt alike.
TEST_F(Screen, CtrlLRepaintsAGarbledScreen) {
    Start();
    ASSERT_TRUE(KeysLeave(" ", 1, 5, 5, 5, 0));
    for (const char* keys : {"", ".4"}) {
        Type(run, keys);
        if (*keys) {
            ASSERT_TRUE(MessageIs("New stepsize: 4"));
        }
        std::string garble = "\x1b[8;1Hgarbled\x1b[1;1Hxx";  // as a stray write from elsewhere
        vterm_input_write(run.vt.get(), garble.data(), garble.size());
        ASSERT_EQ(Row(run, 7), "garbled");
        Type(run, "\x0c");
        EXPECT_TRUE(WaitFor(run, [&] { return Row(run, 7) == "     &"; })) << keys;
        EXPECT_EQ(Row(run, 0), BANNER_LINE);
    }
    EXPECT_TRUE(KeysLeave("\r", 1, 5, 5, 4, 0));
}

// The bytes of an escape sequence ncurses does not know (an Alt key, a mouse
// report of another kind) neither end a prompt nor act as keys.
TEST_F(Screen, UnknownEscapeSequencesNeitherCancelNorAct) {
    Start();
    ASSERT_TRUE(KeysSay(".12", "New stepsize: 12"));
    Type(run, "\x1b[1;3D");  // Alt-Left
    Type(run, "\x1bx");      // Alt-x
    ASSERT_TRUE(KeysLeave("3\r", 0, 5, 5, 123, 0));
    Type(run, "\x1b[M !!");   // an old-style mouse report: its bytes hold a space
    Type(run, "\x1b[1;5C");  // Ctrl-Right
    ASSERT_TRUE(KeysLeave("p", 0, 5, 5, 123, 1));
    EXPECT_EQ(CountOnGrid('U') + CountOnGrid('D'), 0);
    ASSERT_TRUE(KeysSay("y1", "File name (Esc cancels): "));
    Click(run, 20, 20);  // a mouse click in a prompt
    EXPECT_TRUE(KeysSay("a\r", "0 points written to a"));
}

// A lone Esc is Esc after a short wait, not after ncurses' default second:
// a key typed a little later is a key of its own.
TEST_F(Screen, ALoneEscCancelsAtOnce) {
    Start();
    ASSERT_TRUE(KeysSay(".7", "New stepsize: 7"));
    Type(run, ESC);
    usleep(200'000);  // twice the wait for the rest of a sequence
    EXPECT_TRUE(KeysLeave("e", 0, 10, 5, 5, 0));
    EXPECT_TRUE(MessageIs(""));
}

// A name longer than the terminal is wide scrolls, its end in view; the
// message line uses the terminal's whole width.
TEST_F(Screen, LongTextsUseTheWholeWidth) {
    Start({}, 53, 120);
    std::string name = std::string(100, 'n') + "END";
    Type(run, " y1" + name);
    ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 50).ends_with("nEND"); })) << Row(run, 50);
    std::string prompt = "File name (Esc cancels): " + name;
    EXPECT_EQ(Row(run, 50), prompt.substr(prompt.size() - 119));  // the prompt's start scrolled out
    EXPECT_EQ(CursorAt(run).col, 119);
    Type(run, "\r");
    ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 50).starts_with("1 point written to nnn"); }));
    EXPECT_EQ(Row(run, 50).size(), 120u);  // beyond column 97, and on below
    EXPECT_EQ(Row(run, 51), "ND");
}

// While an export waits, here for a FIFO nobody reads, the name shows.
TEST_F(Screen, TheNameShowsWhileAnExportWaits) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    Start();
    EXPECT_TRUE(KeysSay(" y1fifo\r", "Writing fifo..."));
    kill(run.pid, SIGTERM);
    EXPECT_EQ(Finish(run), KilledBy(SIGTERM));
}

}  // namespace
