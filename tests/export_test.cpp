// The export dialog end to end: the files it writes and what it prints.
#include "drawing/drawing.h"
#include "tests/run_penwold.h"
#include "tests/texts.h"

namespace {

size_t LineFeeds(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

struct FileCase {
    std::string keys;      // before "y"
    std::string answers;   // after "y": the choice and the name
    std::string name;
    std::string file;      // what it must hold
    std::string frame;     // the frame of "y", which the next frame repeats
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << testing::PrintToString(c.keys + "y" + c.answers); }

class ExportFile : public ScratchTest, public testing::WithParamInterface<FileCase> {};

// The dialog follows the frame of "y", writes the file, and the next frame
// follows at once.
TEST_P(ExportFile, IsWrittenAndTheEditorGoesOn) {
    const FileCase& c = GetParam();
    RunResult run = Run(c.keys + "y" + c.answers);
    EXPECT_EQ(ReadWhole(dir / c.name), c.file);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with(c.frame + std::string(DIALOG) + "Compiling " + c.name +
                                  "...\nFinished compiling instructions\n" + c.frame + CLEAR));
}

const std::string TWO_POINTS_FRAME = Frame(Status(2, 15, 20, 5, 1), {{10, 20, 'U'}, {15, 20, '&'}});
const std::string FIRST_FRAME = Frame(0, 5, 5, 5, 0);

INSTANTIATE_TEST_SUITE_P(
    Tables, ExportFile,
    testing::Values(
        FileCase{std::string(TWO_POINTS), "1\nout.gcode\n", "out.gcode", std::string(TWO_POINTS_GCODE), TWO_POINTS_FRAME},
        FileCase{std::string(TWO_POINTS), "2\nout.sbp\n", "out.sbp", TWO_POINTS_OPENSBP, TWO_POINTS_FRAME},
        FileCase{"", "1 a\n", "a", "G20\nG0 X0 Y0 Z0\nG0 X0 Y0 Z0\n", FIRST_FRAME},
        FileCase{"", "2 b\n", "b", SBP_HEADER + SBP_FOOTER, FIRST_FRAME}));

using ExportTest = ScratchTest;

TEST_F(ExportTest, ExportsOfTheSameTableAreIdenticalAndLaterPointsAreAdded) {
    Run(std::string(TWO_POINTS) + "y1 first\ny1 second\n y1 third\n");
    EXPECT_EQ(ReadWhole(dir / "first"), TWO_POINTS_GCODE);
    EXPECT_EQ(ReadWhole(dir / "second"), TWO_POINTS_GCODE);
    std::string third(TWO_POINTS_GCODE);
    third.insert(third.size() - 12, "G0 X 15 Y 20 Z 5\n");
    EXPECT_EQ(ReadWhole(dir / "third"), third);
}

// Keys that take the cursor from (x, y) to (to_x, to_y) with step 5.
std::string KeysTo(int x, int y, int to_x, int to_y) {
    std::string keys;
    keys += std::string(std::max(0, to_x - x) / 5, 'e') + std::string(std::max(0, x - to_x) / 5, 'a');
    keys += std::string(std::max(0, to_y - y) / 5, 'o') + std::string(std::max(0, y - to_y) / 5, ',');
    return keys;
}

TEST_F(ExportTest, AFullTableExportsEveryPoint) {
    // 4096 points over every cell the cursor reaches, the pen flipping every seventh point.
    std::string keys;
    std::vector<Point> table;
    Point at{5, 5, 0};
    for (int i = 0; i < 4096; ++i) {
        Point next{5 + 5 * (i % 18), 5 + 5 * (i / 18 % 8), at.down};
        if (i % 7 == 6) keys += 'p', next.down = !next.down;
        keys += KeysTo(at.x, at.y, next.x, next.y) + " ";
        table.push_back(next);
        at = next;
    }
    RunResult run = Run(keys + " y1 full.gcode\ny2 full.sbp\n");
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(LastStatus(run.out), Status(4096, at.x, at.y, 5, at.down));
    std::string gcode = ReadWhole(dir / "full.gcode");
    std::string opensbp = ReadWhole(dir / "full.sbp");
    EXPECT_EQ(LineFeeds(gcode), 4096u + 3u);
    EXPECT_EQ(LineFeeds(opensbp) + 1, 12u + 2u * 4096u + 5u);  // the last line has no line feed
    // Each point's lines, written out here apart from the code under test.
    std::string gcode_points, opensbp_points;
    for (const Point& p : table) {
        std::string x = std::to_string(p.x), y = std::to_string(p.y);
        gcode_points += "G0 X " + x + " Y " + y + (p.down ? " Z 5\n" : " Z 0\n");
        opensbp_points += "J2 " + x + " " + y + (p.down ? "\nJZ,&ZUP\n" : "\nMZ -0,0625\n");
    }
    EXPECT_EQ(gcode, "G20\nG0 X0 Y0 Z0\n" + gcode_points + "G0 X0 Y0 Z0\n");
    EXPECT_EQ(opensbp, SBP_HEADER + opensbp_points + SBP_FOOTER);
}

struct DialogCase {
    std::string keys;     // typed after "y"
    std::string console;  // printed between the frame of "y" and the next frame
    std::vector<std::string> files;
    std::string status;   // the last status line
    size_t frames;        // how many frames the run printed
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << testing::PrintToString(c.keys); }

class Dialog : public ScratchTest, public testing::WithParamInterface<DialogCase> {};

TEST_P(Dialog, ReadsTheChoiceAndTheNameAsTyped) {
    const DialogCase& c = GetParam();
    RunResult run = Run("y" + c.keys);
    ASSERT_EQ(run.status, 0);
    std::string first = Frame(0, 5, 5, 5, 0);
    ASSERT_TRUE(run.out.starts_with(first));
    EXPECT_EQ(run.out.substr(first.size(), c.console.size()), c.console);
    EXPECT_EQ(run.out.find(BANNER, first.size()), first.size() + c.console.size() + CLEAR.size());
    EXPECT_EQ(Files(), c.files);
    EXPECT_EQ(LastStatus(run.out), c.status);
    EXPECT_EQ(StatusLines(run.out).size(), c.frames);
}

const std::string INVALID = "WARNING:Invalid compiliation format\n\aFinished compiling instructions\n";

INSTANTIATE_TEST_SUITE_P(
    Keys, Dialog,
    testing::Values(
        DialogCase{"1 name\n", std::string(DIALOG) + "Compiling name...\nFinished compiling instructions\n",
                   {"name"}, Status(0, 5, 5, 5, 0), 2},
        DialogCase{"1abc\n", std::string(DIALOG) + "Compiling abc...\nFinished compiling instructions\n",
                   {"abc"}, Status(0, 5, 5, 5, 0), 2},
        DialogCase{"1\n\n\n  name\n", std::string(DIALOG) + "Compiling name...\nFinished compiling instructions\n",
                   {"name"}, Status(0, 5, 5, 5, 0), 2},
        // An invalid choice takes the line end with the warning, then one more character.
        DialogCase{"+abc\nxe\n", std::string(DIALOG) + "Compiling abc...\n" + INVALID, {}, Status(0, 10, 5, 5, 0), 4},
        DialogCase{"3 n\nee\n", std::string(DIALOG) + "Compiling n...\n" + INVALID, {}, Status(0, 10, 5, 5, 0), 4},
        DialogCase{"3 name\n\n", std::string(DIALOG) + "Compiling name...\n" + INVALID, {}, Status(0, 5, 5, 5, 0), 2},
        DialogCase{"0 name\n\n", std::string(DIALOG) + "Compiling name...\n" + INVALID, {}, Status(0, 5, 5, 5, 0), 2},
        DialogCase{"-1 name\n\n", std::string(DIALOG) + "Compiling name...\n" + INVALID, {}, Status(0, 5, 5, 5, 0), 2},
        DialogCase{"4294967297 name\n\n", std::string(DIALOG) + "Compiling name...\n" + INVALID, {},
                   Status(0, 5, 5, 5, 0), 2},
        DialogCase{"4294967298 name\n\n", std::string(DIALOG) + "Compiling name...\n" + INVALID, {},
                   Status(0, 5, 5, 5, 0), 2},
        // End of input before the choice or the name: nothing is opened or announced.
        DialogCase{"", "Select your format\n1. RAW GCODE\n2. OPENSBP\n", {}, Status(0, 5, 5, 5, 0), 2},
        DialogCase{"+", "Select your format\n1. RAW GCODE\n2. OPENSBP\n", {}, Status(0, 5, 5, 5, 0), 2},
        DialogCase{"1\n \n", std::string(DIALOG), {}, Status(0, 5, 5, 5, 0), 2},
        DialogCase{"x", std::string(DIALOG) + "Compiling x...\n" + INVALID, {}, Status(0, 5, 5, 5, 0), 2}));

}  // namespace
