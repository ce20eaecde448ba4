// The export command: the file texts in-process, the dialog end to end.
#include "editor/penwold.h"
#include "tests/export_texts.h"
#include "tests/run_penwold.h"

namespace {

size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(FileText, EmptyTable) {
    EXPECT_EQ(GcodeText({}), "G20\nG0 X0 Y0 Z0\nG0 X0 Y0 Z0\n");
    EXPECT_EQ(OpenSbpText({}), std::string(OPENSBP_HEADER) + std::string(OPENSBP_FOOTER));
}

TEST(FileText, OneLineOrTwoPerPointInTableOrder) {
    const Point table[] = {{97, 47, 1}, {2, 3, 0}, {2, 3, 0}, {0, 0, 1}};
    EXPECT_EQ(GcodeText(table),
              "G20\nG0 X0 Y0 Z0\nG0 X 97 Y 47 Z 5\nG0 X 2 Y 3 Z 0\nG0 X 2 Y 3 Z 0\nG0 X 0 Y 0 Z 5\n"
              "G0 X0 Y0 Z0\n");
    EXPECT_EQ(OpenSbpText(table), std::string(OPENSBP_HEADER) +
                                      "J2 97 47\nJZ,&ZUP\nJ2 2 3\nMZ -0,0625\nJ2 2 3\nMZ -0,0625\n"
                                      "J2 0 0\nJZ,&ZUP\n" +
                                      std::string(OPENSBP_FOOTER));
}

TEST(FileText, OpenSbpHasTwelvePlusTwoNPlusFiveLinesTheLastUnended) {
    std::vector<Point> table;
    for (int n = 0; n <= 5; ++n) {
        std::string text = OpenSbpText(table);
        EXPECT_EQ(Lines(text) + 1, 12 + 2 * table.size() + 5);  // + 1: the unended last line
        EXPECT_TRUE(text.ends_with("\nPAUSE"));
        table.push_back({n, n, n % 2});
    }
}

using ExportTest = ScratchTest;

TEST_F(ExportTest, TwoPointsAsGcode) {
    RunResult run = Run(std::string(TWO_POINTS) + "y1\nout.gcode\n");
    EXPECT_EQ(ReadWhole(dir / "out.gcode"), TWO_POINTS_GCODE);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // The dialog follows the frame of "y"; the next frame follows at once.
    std::string after_y = Frame(Status(2, 15, 20, 5, 1), {{10, 20, 'U'}, {15, 20, '&'}});
    EXPECT_NE(run.out.find(after_y + std::string(DIALOG) +
                           "Compiling out.gcode...\nFinished compiling instructions\n" + after_y +
                           CLEAR),
              std::string::npos);
}

TEST_F(ExportTest, TwoPointsAsOpenSbp) {
    RunResult run = Run(std::string(TWO_POINTS) + "y2\nout.sbp\n");
    EXPECT_EQ(ReadWhole(dir / "out.sbp"), TWO_POINTS_OPENSBP);
    EXPECT_NE(run.out.find("Compiling out.sbp...\nFinished compiling instructions\n" + CLEAR),
              std::string::npos);
}

TEST_F(ExportTest, EmptyTableInBothFormats) {
    Run("y1 a\ny2 b\n");
    EXPECT_EQ(ReadWhole(dir / "a"), "G20\nG0 X0 Y0 Z0\nG0 X0 Y0 Z0\n");
    EXPECT_EQ(ReadWhole(dir / "b"), std::string(OPENSBP_HEADER) + std::string(OPENSBP_FOOTER));
}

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
    EXPECT_EQ(Lines(gcode), 4096u + 3u);
    EXPECT_EQ(Lines(opensbp) + 1, 12u + 2u * 4096u + 5u);
    EXPECT_EQ(gcode, GcodeText(table));
    EXPECT_EQ(opensbp, OpenSbpText(table));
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

struct ErrorCase {
    std::string name;
    std::string report;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << testing::PrintToString(c.report); }

class ExportError : public ScratchTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ExportError, IsReportedAndTheEditorGoesOn) {
    const ErrorCase& c = GetParam();
    RunResult run = Run(std::string(TWO_POINTS) + "y1 " + c.name + "\ne");
    EXPECT_EQ(run.err, c.report);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Finished compiling instructions\n" + CLEAR + std::string(BANNER)), std::string::npos);
    EXPECT_EQ(LastStatus(run.out), Status(2, 20, 20, 5, 1));
    EXPECT_EQ(Files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExportError,
    testing::Values(ErrorCase{"missing/out.gcode", "Error opening file: No such file or directory\n"},
                    ErrorCase{"/dev/full", "Error writing to file: No space left on device\n"},
                    ErrorCase{std::string(5000, 'n'), "Error opening file: File name too long\n"},
                    ErrorCase{std::string("a\0b", 3), "Error opening file: Invalid argument\n"}));

}  // namespace
