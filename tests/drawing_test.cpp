// Reading drawing files back, and the path preview, in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "drawing/drawing.h"
#include "tests/scratch.h"
#include "tests/texts.h"

static void PrintTo(const Point& p, std::ostream* os) { *os << "{" << p.x << ", " << p.y << ", " << p.down << "}"; }

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// What a refusal says was expected, as the caller prints it after "expected ".
const std::string FIRST_LINE = R"("G20" or "'OpenSBP file written by Penwold")";
const std::string HOME_LINE = R"(the home line "G0 X0 Y0 Z0")";
const std::string GCODE_POINT = R"(a point line such as "G0 X 10 Y 20 Z 0")";
const std::string GCODE_POINT_OR_HOME = R"(a point line such as "G0 X 10 Y 20 Z 0" or the home line "G0 X0 Y0 Z0")";
const std::string GCODE_Z = R"("Z 0" (pen 0) or "Z 5" (pen 1))";
const std::string ON_GRID = "a point on the grid (X 0 to 97, Y 0 to 47)";
const std::string AT_MOST = "at most 4096 points";
const std::string JOG_OR_END = R"(a point line such as "J2 10 20" or "J2,0,0")";
const std::string PEN_LINE = R"("MZ -0,0625" or "JZ,&ZUP")";
const std::string END_OF_FILE = R"(the end of the file after "PAUSE")";

const std::string HOME = "G0 X0 Y0 Z0\n";

// A G-code file around the given point lines.
std::string Gcode(const std::string& body) { return "G20\n" + HOME + body + HOME; }

// An OpenSBP file around the given jog and pen lines.
std::string OpenSbp(const std::string& body) { return SBP_HEADER + body + SBP_FOOTER; }

// Rewrites every line of text with edit, keeping the line ends as they were.
std::string EachLine(const std::string& text, const std::function<std::string(const std::string&)>& edit) {
    std::string result;
    for (const std::string& line : OwnLines(text)) result += edit(line) + "\n";
    if (!text.ends_with('\n') && !result.empty()) result.pop_back();
    return result;
}

// The drawing that text reads as; a test failure when it is refused.
Drawing Accepted(std::string_view text) {
    ParsedDrawing parsed = ParseDrawing(text);
    if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
        ADD_FAILURE() << "refused at line " << refusal->line << ": " << refusal->expected;
        return {GCODE, {}};
    }
    return std::get<Drawing>(parsed);
}

// ---- The writers ----

size_t LineEnds(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(Writers, EmptyTable) {
    EXPECT_EQ(GcodeText({}), "G20\nG0 X0 Y0 Z0\nG0 X0 Y0 Z0\n");
    EXPECT_EQ(OpenSbpText({}), SBP_HEADER + SBP_FOOTER);
}

TEST(Writers, OneLineOrTwoPerPointInTableOrder) {
    const Point table[] = {{97, 47, 1}, {2, 3, 0}, {2, 3, 0}, {0, 0, 1}};
    EXPECT_EQ(GcodeText(table),
              "G20\nG0 X0 Y0 Z0\nG0 X 97 Y 47 Z 5\nG0 X 2 Y 3 Z 0\nG0 X 2 Y 3 Z 0\nG0 X 0 Y 0 Z 5\n"
              "G0 X0 Y0 Z0\n");
    EXPECT_EQ(OpenSbpText(table), SBP_HEADER +
                                      "J2 97 47\nJZ,&ZUP\nJ2 2 3\nMZ -0,0625\nJ2 2 3\nMZ -0,0625\n"
                                      "J2 0 0\nJZ,&ZUP\n" +
                                      SBP_FOOTER);
    EXPECT_EQ(DrawingText(GCODE, table), GcodeText(table));
    EXPECT_EQ(DrawingText(OPENSBP, table), OpenSbpText(table));
}

TEST(Writers, OpenSbpHasTwelvePlusTwoNPlusFiveLinesTheLastUnended) {
    std::vector<Point> table;
    for (int n = 0; n <= 5; ++n) {
        std::string text = OpenSbpText(table);
        EXPECT_EQ(LineEnds(text) + 1, 12 + 2 * table.size() + 5);  // + 1: the unended last line
        EXPECT_TRUE(text.ends_with("\nPAUSE"));
        table.push_back({n, n, n % 2});
    }
}

// ---- Accepted texts ----

struct AcceptedCase {
    std::string what;
    std::string text;
    Format format;
    std::vector<Point> points;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.what; }

class ParseDrawingAccepts : public testing::TestWithParam<AcceptedCase> {};

TEST_P(ParseDrawingAccepts, WithTheFormatAndThePointsInFileOrder) {
    const AcceptedCase& c = GetParam();
    Drawing drawing = Accepted(c.text);
    EXPECT_EQ(drawing.format, c.format);
    EXPECT_EQ(drawing.points, c.points);
}

const std::vector<Point> TWO = {{10, 20, 0}, {15, 20, 1}};
const std::string TWO_GCODE = Gcode("G0 X 10 Y 20 Z 0\nG0 X 15 Y 20 Z 5\n");
const std::string TWO_OPENSBP = OpenSbp("J2 10 20\nMZ -0,0625\nJ2 15 20\nJZ,&ZUP\n");

INSTANTIATE_TEST_SUITE_P(
    HandEdits, ParseDrawingAccepts,
    testing::Values(
        AcceptedCase{"gcode as written", TWO_GCODE, GCODE, TWO},
        AcceptedCase{"gcode without blanks or final LF",
                     "G20\nG0X0Y0Z0\nG0X10Y20Z0\nG0X15Y20Z5\nG0X0Y0Z0", GCODE, TWO},
        AcceptedCase{"gcode with blanks anywhere",
                     " G 2 0\t\n\tG0 X0 Y0 Z0\nG0X10 Y 20Z0\n G0 X 1 5 Y\t20 Z 5 \nG0  X 0  Y0  Z 0  \n", GCODE,
                     TWO},
        AcceptedCase{"gcode with CRLF", "G20\r\nG0 X0 Y0 Z0\r\nG0 X 10 Y 20 Z 0\r\nG0 X 15 Y 20 Z 5\r\nG0 X0 Y0 Z0\r\n",
                     GCODE, TWO},
        AcceptedCase{"gcode with blank lines everywhere",
                     "\n \r\nG20\n\n\t\nG0 X0 Y0 Z0\n\r\nG0 X 10 Y 20 Z 0\n\nG0 X 15 Y 20 Z 5\n \t \nG0 X0 Y0 Z0\n\n\n",
                     GCODE, TWO},
        AcceptedCase{"gcode with leading zeros", Gcode("G0 X 010 Y 0020 Z 00\nG0 X 15 Y 20 Z 05\n"), GCODE, TWO},
        AcceptedCase{"gcode grid corners and a point (0, 0, 0) in the middle",
                     Gcode("G0 X 97 Y 47 Z 5\nG0 X 0 Y 0 Z 0\nG0 X 97 Y 0 Z 0\nG0 X 0 Y 47 Z 5\nG0 X 0 Y 0 Z 5\n"),
                     GCODE, {{97, 47, 1}, {0, 0, 0}, {97, 0, 0}, {0, 47, 1}, {0, 0, 1}}},
        AcceptedCase{"gcode with home lines spelled as points",
                     "G20\nG0 X 0 Y 0 Z 0\nG0 X 0 Y 0 Z 0\nG0 X 00 Y 0 Z 0\n", GCODE, {{0, 0, 0}}},
        AcceptedCase{"gcode with no points", "G20\nG0 X0 Y0 Z0\nG0 X0 Y0 Z0\n", GCODE, {}},
        AcceptedCase{"gcode with point lines reordered, deleted and added",
                     Gcode("G0 X 40 Y 30 Z 0\nG0 X 20 Y 10 Z 5\nG0 X 1 Y 2 Z 5\nG0 X 20 Y 10 Z 0\n"), GCODE,
                     {{40, 30, 0}, {20, 10, 1}, {1, 2, 1}, {20, 10, 0}}},
        AcceptedCase{"opensbp as written", TWO_OPENSBP, OPENSBP, TWO},
        AcceptedCase{"opensbp with CRLF and trailing blanks",
                     EachLine(TWO_OPENSBP, [](const std::string& line) { return line + " \t\r"; }), OPENSBP, TWO},
        AcceptedCase{"opensbp indented, with runs of blanks in the jogs",
                     EachLine(OpenSbp("J2   10\t20\n  MZ -0,0625\nJ2\t15 \t 20\nJZ,&ZUP\n"),
                              [](const std::string& line) { return "\t " + line; }),
                     OPENSBP, TWO},
        AcceptedCase{"opensbp without blank lines and with a final LF",
                     "'OpenSBP file written by Penwold\n'Penwold, written by Caswin Dorrel\n"
                     "'No responsibilty is taken for any damages to any equipment\n'Starting\nSO, 1,1\nPause 2\n"
                     "SA,\n&ZUP = 0.25\nMH\n'Bulk of instructions\nJ2 10 20\nMZ -0,0625\nJ2 15 20\nJZ,&ZUP\n"
                     "J2,0,0\nSO, 1,0\n'All done. Wait for user.\nPAUSE\n",
                     OPENSBP, TWO},
        AcceptedCase{"opensbp with blank lines after PAUSE", TWO_OPENSBP + "\n\n \t\r\n", OPENSBP, TWO},
        AcceptedCase{"opensbp with blank lines between jog and pen", OpenSbp("J2 10 20\n\n\nMZ -0,0625\n\nJ2 15 20\nJZ,&ZUP\n\n"),
                     OPENSBP, TWO},
        AcceptedCase{"opensbp with no points", OpenSbp(""), OPENSBP, {}},
        AcceptedCase{"gcode after a byte-order mark", "\xEF\xBB\xBF" + TWO_GCODE, GCODE, TWO},
        AcceptedCase{"gcode with comments",
                     "(drawn by hand)\n; in inches\nG20 (inches)\nG0 X0 Y0 Z0 ; home\n(the L)\n"
                     "G0 (to) X 10 Y 20 Z 0\n ; between\nG0 X 15 Y 20 Z 5;up\nG0 X0 Y0 Z0\n(end)\n",
                     GCODE, TWO},
        AcceptedCase{"gcode with a ; and a ( inside parentheses",
                     Gcode("G0 X 10 (pen; down (low) Y 20 Z 0\nG0 X 15 Y 20 Z 5\n"), GCODE, TWO},
        AcceptedCase{"gcode with G00", "G20\nG00 X0 Y0 Z0\nG00 X 10 Y 20 Z 0\nG000 X 15 Y 20 Z 5\nG00 X0 Y0 Z0\n",
                     GCODE, TWO},
        AcceptedCase{"gcode closed by M2", TWO_GCODE + "M2\n", GCODE, TWO},
        AcceptedCase{"gcode closed by M30 and a comment", TWO_GCODE + "\nM30 (rewind)\n(done)\n", GCODE, TWO},
        AcceptedCase{"gcode closed by M02", TWO_GCODE + "M02", GCODE, TWO},
        AcceptedCase{"opensbp after a byte-order mark", "\xEF\xBB\xBF" + TWO_OPENSBP, OPENSBP, TWO},
        AcceptedCase{"opensbp with comment lines between the points",
                     OpenSbp("'first\nJ2 10 20\n  'pen up\nMZ -0,0625\n'second\n\nJ2 15 20\nJZ,&ZUP\n'last\n"),
                     OPENSBP, TWO},
        AcceptedCase{"opensbp jogs with commas", OpenSbp("J2,10,20\nMZ -0,0625\nJ2, 15 ,20\nJZ,&ZUP\n"), OPENSBP, TWO},
        AcceptedCase{"opensbp with a point at the origin written as the footer's jog",
                     OpenSbp("J2,0,0\n'origin\nMZ -0,0625\nJ2,0,0\nJZ,&ZUP\n"), OPENSBP, {{0, 0, 0}, {0, 0, 1}}},
        AcceptedCase{"opensbp grid corners and a jog to 0 0",
                     OpenSbp("J2 97 47\nJZ,&ZUP\nJ2 0 0\nMZ -0,0625\nJ2 097 0\nMZ -0,0625\nJ2 0 47\nJZ,&ZUP\n"),
                     OPENSBP, {{97, 47, 1}, {0, 0, 0}, {97, 0, 0}, {0, 47, 1}}}));

TEST(ParseDrawing, ReadsTheExamples) {
    const std::vector<Point> square = {{20, 10, 1}, {40, 10, 0}, {40, 30, 0}, {20, 30, 0}, {20, 10, 0}};
    const std::vector<Point> letter_l = {{50, 10, 1}, {50, 30, 0}, {60, 30, 0}};
    const std::tuple<std::string, Format, std::vector<Point>> cases[] = {
        {"square.gcode", GCODE, square},
        {"square.sbp", OPENSBP, square},
        {"letter-l.gcode", GCODE, letter_l},
        {"letter-l.sbp", OPENSBP, letter_l},
    };
    for (const auto& [name, format, points] : cases) {
        std::string text = ReadWhole(EXAMPLES / name);
        ASSERT_FALSE(text.empty()) << name;
        Drawing drawing = Accepted(text);
        EXPECT_EQ(drawing.format, format) << name;
        EXPECT_EQ(drawing.points, points) << name;
    }
}

// ---- Refused texts ----

struct RefusedCase {
    std::string what;
    std::string text;
    size_t line;
    std::string expected;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class ParseDrawingRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(ParseDrawingRefuses, NamingTheLineAndWhatWasExpected) {
    const RefusedCase& c = GetParam();
    ParsedDrawing parsed = ParseDrawing(c.text);
    ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << "accepted";
    EXPECT_EQ(std::get<Refusal>(parsed).line, c.line);
    EXPECT_EQ(std::get<Refusal>(parsed).expected, c.expected);
}

// 4097 points in each format: the last point line is refused.
std::vector<Point> OneTooMany() { return RandomTable(MAXPOINTS + 1); }

INSTANTIATE_TEST_SUITE_P(
    Gcode, ParseDrawingRefuses,
    testing::Values(
        RefusedCase{"empty text", "", 1, FIRST_LINE},
        RefusedCase{"blank text", "\n \n\t\r\n", 4, FIRST_LINE},
        RefusedCase{"blank text without final LF", "\n  ", 3, FIRST_LINE},
        RefusedCase{"wrong first line", "G21\n" + HOME + HOME, 1, FIRST_LINE},
        RefusedCase{"first line in lower case", "g20\n" + HOME + HOME, 1, FIRST_LINE},
        RefusedCase{"wrong first line after blank lines", "\n\r\n" + HOME + HOME, 3, FIRST_LINE},
        RefusedCase{"only G20", "G20\n", 2, HOME_LINE},
        RefusedCase{"only G20 without final LF", "G20", 2, HOME_LINE},
        RefusedCase{"only G20 and blank lines", "G20\n\n  \n", 4, HOME_LINE},
        RefusedCase{"bad home line", "G20\nG0 X 1 Y 0 Z 0\n" + HOME, 2, HOME_LINE},
        RefusedCase{"home line with Z 5", "G20\n\nG0 X0 Y0 Z5\n" + HOME, 3, HOME_LINE},
        RefusedCase{"only one home line", "G20\n" + HOME, 3, HOME_LINE},
        RefusedCase{"other G code", Gcode("G1 X 10 Y 20 Z 0\n"), 3, GCODE_POINT},
        RefusedCase{"words after Z", Gcode("G0 X 10 Y 20 Z 0 F100\n"), 3, GCODE_POINT},
        RefusedCase{"no Z", Gcode("G0 X 1 Y 1 Z 0\nG0 X 10 Y 20\n"), 4, GCODE_POINT},
        RefusedCase{"no X number", Gcode("G0 X Y 20 Z 0\n"), 3, GCODE_POINT},
        RefusedCase{"Y before X", Gcode("G0 Y 20 X 10 Z 0\n"), 3, GCODE_POINT},
        RefusedCase{"decimal point", Gcode("G0 X 10.5 Y 20 Z 0\n"), 3, GCODE_POINT},
        RefusedCase{"a CR inside the line", Gcode("G0 X 10\r Y 20 Z 0\n"), 3, GCODE_POINT},
        RefusedCase{"Z 1", Gcode("G0 X 10 Y 20 Z 1\n"), 3, GCODE_Z},
        RefusedCase{"Z 50", Gcode("G0 X 10 Y 20 Z 50\n"), 3, GCODE_Z},
        RefusedCase{"Z -5", Gcode("G0 X 10 Y 20 Z -5\n"), 3, GCODE_Z},
        RefusedCase{"X 98", Gcode("G0 X 97 Y 47 Z 0\nG0 X 98 Y 0 Z 0\n"), 4, ON_GRID},
        RefusedCase{"Y 48", Gcode("G0 X 97 Y 47 Z 0\nG0 X 0 Y 48 Z 0\n"), 4, ON_GRID},
        RefusedCase{"X -1", Gcode("G0 X -1 Y 0 Z 0\n"), 3, ON_GRID},
        RefusedCase{"Y -10", Gcode("G0 X 1 Y -10 Z 5\n"), 3, ON_GRID},
        RefusedCase{"X far beyond 64 bits", Gcode("G0 X " + std::string(40, '9') + " Y 0 Z 0\n"), 3, ON_GRID},
        RefusedCase{"Y that wraps to 10 in 32 bits", Gcode("G0 X 1 Y 4294967306 Z 0\n"), 3, ON_GRID},
        RefusedCase{"Y that wraps to 10 in 64 bits", Gcode("G0 X 1 Y 18446744073709551626 Z 0\n"), 3, ON_GRID},
        RefusedCase{"Z that wraps to 5 in 32 bits", Gcode("G0 X 1 Y 1 Z 4294967301\n"), 3, GCODE_Z},
        RefusedCase{"4097 points", GcodeText(OneTooMany()), 4099, AT_MOST},
        RefusedCase{"closing home line lost", "G20\n" + HOME + "G0 X 10 Y 20 Z 0\n", 4, HOME_LINE},
        RefusedCase{"closing home line lost, blank lines after",
                    "G20\n" + HOME + "G0 X 10 Y 20 Z 0\n\n \n", 6, HOME_LINE},
        RefusedCase{"closing home line lost, a point at the origin with Z 5 last",
                    "G20\n" + HOME + "G0 X 0 Y 0 Z 5", 4, HOME_LINE},
        RefusedCase{"home line in the middle, a point last",
                    "G20\n" + HOME + HOME + "G0 X 1 Y 1 Z 0\n", 5, HOME_LINE},
        RefusedCase{"truncated to G", "G20\n" + HOME + "G0 X 10 Y 20 Z 0\nG", 4, GCODE_POINT_OR_HOME},
        RefusedCase{"truncated inside the home line", "G20\n" + HOME + "G0 X 10 Y 20 Z 0\nG0 X0 Y0", 4,
                    GCODE_POINT_OR_HOME},
        RefusedCase{"truncated inside the opening home line", "G20\nG0 X0 Y", 2, HOME_LINE},
        RefusedCase{"last line off the grid", "G20\n" + HOME + "G0 X 1 Y 1 Z 0\nG0 X 98 Y 1 Z 0\n", 4, ON_GRID},
        RefusedCase{"last line with a bad Z", "G20\n" + HOME + "G0 X 1 Y 1 Z 0\nG0 X 9 Y 1 Z 2\n", 4, GCODE_Z},
        RefusedCase{"a line after the closing home line", TWO_GCODE + "M5\n", 6, GCODE_POINT_OR_HOME},
        RefusedCase{"a comment left open", Gcode("G0 X 10 Y 20 Z 0 (pen up\n"), 3, GCODE_POINT},
        RefusedCase{"G01", Gcode("G01 X 10 Y 20 Z 0\n"), 3, GCODE_POINT},
        RefusedCase{"a program end in the middle", Gcode("G0 X 1 Y 1 Z 0\nM30\nG0 X 2 Y 2 Z 0\n"), 4, GCODE_POINT},
        RefusedCase{"a program end without the home line", "G20\n" + HOME + "G0 X 1 Y 1 Z 0\nM30\n", 4, HOME_LINE},
        RefusedCase{"a line after the program end", TWO_GCODE + "M30\nM30\n", 6, GCODE_POINT},
        RefusedCase{"M3 as a program end", TWO_GCODE + "M3\n", 6, GCODE_POINT_OR_HOME}));

INSTANTIATE_TEST_SUITE_P(
    OpenSbp, ParseDrawingRefuses,
    testing::Values(
        RefusedCase{"wrong first comment", "'OpenSBP file written by somebody\n", 1, FIRST_LINE},
        RefusedCase{"wrong author line",
                    "'OpenSBP file written by Penwold\n'Penwold, written by someone else\n", 2,
                    R"("'Penwold, written by Caswin Dorrel")"},
        RefusedCase{"corrected spelling",
                    "'OpenSBP file written by Penwold\n'Penwold, written by Caswin Dorrel\n"
                    "'No responsibility is taken for any damages to any equipment\n",
                    3, R"("'No responsibilty is taken for any damages to any equipment")"},
        RefusedCase{"header line left out", "'OpenSBP file written by Penwold\n'Penwold, written by Caswin Dorrel\n"
                    "'No responsibilty is taken for any damages to any equipment\n\n'Starting\nSO, 1,1\nSA,\n",
                    7, R"("Pause 2")"},
        RefusedCase{"header line with changed blanks",
                    "'OpenSBP file written by Penwold\n'Penwold, written by Caswin Dorrel\n"
                    "'No responsibilty is taken for any damages to any equipment\n\n'Starting\nSO,1,1\n",
                    6, R"("SO, 1,1")"},
        RefusedCase{"header cut short", "'OpenSBP file written by Penwold\n'Penwold, written by Caswin Dorrel\n", 3,
                    R"("'No responsibilty is taken for any damages to any equipment")"},
        RefusedCase{"header without its last line", SBP_HEADER.substr(0, SBP_HEADER.rfind("'Bulk")), 12,
                    R"("'Bulk of instructions")"},
        RefusedCase{"jog with two commas in a row", OpenSbp("J2,,10,20\nMZ -0,0625\n"), 13, JOG_OR_END},
        RefusedCase{"a comment in the footer", TWO_OPENSBP.substr(0, TWO_OPENSBP.size() - 5) + "'x\nPAUSE", 21,
                    R"("PAUSE")"},
        RefusedCase{"jog with one number", OpenSbp("J2 10\nMZ -0,0625\n"), 13, JOG_OR_END},
        RefusedCase{"jog without a blank after J2", OpenSbp("J210 20\nMZ -0,0625\n"), 13, JOG_OR_END},
        RefusedCase{"jog with a third number", OpenSbp("J2 1 2 3\nMZ -0,0625\n"), 13, JOG_OR_END},
        RefusedCase{"another command", OpenSbp("J2 1 2\nMZ -0,0625\nJ3 10 20\nMZ -0,0625\n"), 15, JOG_OR_END},
        RefusedCase{"jog to X 98", OpenSbp("J2 98 0\nMZ -0,0625\n"), 13, ON_GRID},
        RefusedCase{"jog to Y 48", OpenSbp("J2 0 48\nMZ -0,0625\n"), 13, ON_GRID},
        RefusedCase{"jog to X -1", OpenSbp("J2 -1 0\nMZ -0,0625\n"), 13, ON_GRID},
        RefusedCase{"jog to Y -1", OpenSbp("J2 5 -1\nJZ,&ZUP\n"), 13, ON_GRID},
        RefusedCase{"jog far beyond 64 bits", OpenSbp("J2 5 " + std::string(30, '7') + "\nJZ,&ZUP\n"), 13, ON_GRID},
        RefusedCase{"4097 points", OpenSbpText(OneTooMany()), 12 + 2 * 4096 + 1, AT_MOST},
        RefusedCase{"bad Z line", OpenSbp("J2 10 20\nMZ -0.0625\n"), 14, PEN_LINE},
        RefusedCase{"two jogs in a row", OpenSbp("J2 10 20\n\nJ2 15 20\nJZ,&ZUP\n"), 15, PEN_LINE},
        RefusedCase{"ends after a jog", SBP_HEADER + "J2 10 20\n", 14, PEN_LINE},
        RefusedCase{"footer missing", SBP_HEADER + "J2 10 20\nMZ -0,0625\n", 15, JOG_OR_END},
        RefusedCase{"footer missing, no points", SBP_HEADER, 13, JOG_OR_END},
        RefusedCase{"footer cut after J2,0,0", SBP_HEADER + "J2,0,0\n", 14, R"("SO, 1,0")"},
        RefusedCase{"footer line wrong", SBP_HEADER + "J2,0,0\nSO, 1,1\n", 14, R"("SO, 1,0")"},
        RefusedCase{"PAUSE missing", SBP_HEADER + "J2,0,0\nSO, 1,0\n'All done. Wait for user.", 16,
                    R"("PAUSE")"},
        RefusedCase{"text after PAUSE", TWO_OPENSBP + "\n\nJ2 1 1\n", 23, END_OF_FILE},
        RefusedCase{"PAUSE twice", TWO_OPENSBP + "\nPAUSE", 22, END_OF_FILE}));

// ---- Round trips ----

// Ways a person or another system may pass a written file on, all of which
// keep its points.
const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> RETYPINGS = {
    {"as written", [](const std::string& text) { return text; }},
    {"CRLF", [](const std::string& text) { return EachLine(text, [](const std::string& l) { return l + "\r"; }); }},
    {"trailing blanks",
     [](const std::string& text) { return EachLine(text, [](const std::string& l) { return l + " \t "; }); }},
    {"blank lines inserted",
     [](const std::string& text) { return EachLine(text, [](const std::string& l) { return "\n \r\n" + l; }); }},
    {"final LF removed or added",
     [](const std::string& text) { return text.ends_with('\n') ? text.substr(0, text.size() - 1) : text + "\n"; }},
};

TEST(ParseDrawing, ReadsBackWhatTheExportWrites) {
    for (size_t n : {0, 1, 2, 3, 4, 5, 17, 300, 4095, 4096}) {
        std::vector<Point> table = RandomTable(n);
        for (const auto& [how, retype] : RETYPINGS) {
            for (Format format : {GCODE, OPENSBP}) {
                Drawing drawing = Accepted(retype(DrawingText(format, table)));
                EXPECT_EQ(drawing.format, format);
                ASSERT_EQ(drawing.points, table) << n << " points, " << how << ", format " << format;
            }
        }
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(ParseDrawing, ReadsPointLinesReorderedDeletedAndAddedByHand) {
    const std::vector<Point> table = RandomTable(12);
    // G-code: points 0 to 11 are lines 2 to 13.
    std::vector<std::string> gcode = OwnLines(GcodeText(table));
    std::swap(gcode[2], gcode[9]);
    gcode.erase(gcode.begin() + 5);
    gcode.insert(gcode.begin() + 11, "G0 X 33 Y 44 Z 5");
    std::vector<Point> edited = table;
    std::swap(edited[0], edited[7]);
    edited.erase(edited.begin() + 3);
    edited.insert(edited.begin() + 9, {33, 44, 1});
    EXPECT_EQ(Accepted(Joined(gcode)).points, edited);
    // OpenSBP: point i is lines 12 + 2i and 13 + 2i, counted from 0.
    std::vector<std::string> opensbp = OwnLines(OpenSbpText(table));
    std::swap_ranges(opensbp.begin() + 12, opensbp.begin() + 14, opensbp.begin() + 26);
    opensbp.erase(opensbp.begin() + 18, opensbp.begin() + 20);
    opensbp.insert(opensbp.begin() + 30, {"J2 33 44", "JZ,&ZUP"});
    EXPECT_EQ(Accepted(Joined(opensbp)).points, edited);
}

TEST(ParseDrawing, ReadsAFullTableAmongHalfAMillionLines) {
    // A full table with 60 blank lines before every line. Reading it line by
    // line takes milliseconds; rescanning the text for every line would run
    // into the test's time limit.
    std::vector<Point> table = RandomTable(MAXPOINTS);
    const std::string padding(60, '\n');
    for (const std::string& text : {GcodeText(table), OpenSbpText(table)}) {
        std::string padded = EachLine(text, [&](const std::string& line) { return padding + line; });
        EXPECT_EQ(Accepted(padded).points, table);
    }
}

// Each comment of a line ends at its own closing parenthesis, however many
// the line holds. A reader that sought a later comment's end from the
// line's start would go back to an earlier one and never end, so the read
// runs in a child with a time limit.
TEST(ReaderDeathTest, EachCommentOfALineEndsAtItsOwnParenthesis) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(10);
            ParsedDrawing parsed = ParseDrawing(Gcode("G0 (a) X 10 (b) Y 20 (c) Z 0\nG0 X 15 Y 20 Z 5 (d)(e) ; (f\n"));
            const Drawing* drawing = std::get_if<Drawing>(&parsed);
            std::_Exit(drawing && drawing->points == TWO ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
