// The G-code lexer in-process: lines and numbers read as GRBL 1.1 reads
// them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "drawing/gcodelexer.h"
#include "drawing/machine.h"

namespace {

// The words of a line as one text, "G1 X10 Y-2.5", or "unread".
std::string WordsText(const GcodeLine& line) {
    if (!line.words) return "unread";
    std::string text;
    for (const GcodeWord& word : *line.words)
        text += (text.empty() ? "" : " ") + std::string(1, word.letter) + MachineNumber(word.value);
    return text;
}

struct LineCase {
    std::string line;
    std::string kept;
    bool comment_open;
    std::string words;
};

TEST(GcodeLexer, ReadsALineAsGrblDoes) {
    const LineCase cases[] = {
        {"G1 X10 Y-2.5", "G1X10Y-2.5", false, "G1 X10 Y-2.5"},
        {"", "", false, ""},
        {" \t ", "", false, ""},
        // Blanks anywhere, in numbers too; either case.
        {"g0 x 1 0\ty - 2 . 5", "g0x10y-2.5", false, "G0 X10 Y-2.5"},
        // Comments in parentheses end at their own ')'; a ';' or '(' in one is comment.
        {"(pen;down) G0 X5", "G0X5", false, "G0 X5"},
        {"G0 (a) X1 (b (c) Y2", "G0X1Y2", false, "G0 X1 Y2"},
        {"M3 S1000 ; (on", "M3S1000", false, "M3 S1000"},
        {"; all comment G0 X5", "", false, ""},
        // A comment left open runs to the end of the line.
        {"M5 (up", "M5", true, "M5"},
        {"G0 X5 (a) (b", "G0X5", true, "G0 X5"},
        // Numbers as GRBL's read_float takes them.
        {"G1 X.5 Y5. Z+2 F0100", "G1X.5Y5.Z+2F0100", false, "G1 X0.5 Y5 Z2 F100"},
        {"G38.2 Z-10", "G38.2Z-10", false, "G38.2 Z-10"},
        {"X1e3", "X1e3", false, "X1 E3"},  // no exponent: E is a word of its own
        // What is not all words is not read.
        {"X", "X", false, "unread"},
        {"X-", "X-", false, "unread"},
        {"X.", "X.", false, "unread"},
        {"X1.2.3", "X1.2.3", false, "unread"},
        {"10 X5", "10X5", false, "unread"},
        {"G0 X5)", "G0X5)", false, "unread"},
        {"$H", "$H", false, "unread"},
        {"$J=G91 Z10 F100", "$J=G91Z10F100", false, "unread"},
        {"/G0 X5", "/G0X5", false, "unread"},
        {"G0 X5\r", "G0X5\r", false, "unread"},
        {"G0 X5 !", "G0X5!", false, "unread"},
        {"G0 X0x10", "G0X0x10", false, "G0 X0 X10"},  // no hex: x is a word
        {"G0 Xinf", "G0Xinf", false, "unread"},
        {"G0 X" + std::string(400, '9'), "G0X" + std::string(400, '9'), false, "unread"},
    };
    for (const LineCase& c : cases) {
        GcodeLine line = ReadGcodeLine(c.line);
        EXPECT_EQ(line.kept, c.kept) << c.line;
        EXPECT_EQ(line.comment_open, c.comment_open) << c.line;
        EXPECT_EQ(WordsText(line), c.words) << c.line;
    }
}

struct NumberCase {
    std::string text;
    std::optional<double> value;
    std::string rest;  // what is left of text
};

TEST(GcodeLexer, ReadsNumbersAsReadFloatDoes) {
    const NumberCase cases[] = {
        {"5", 5, ""},           {"-12.5,3", -12.5, ",3"}, {".5", 0.5, ""},   {"5.", 5, ""},
        {"+2", 2, ""},          {"-.25X", -0.25, "X"},    {"007", 7, ""},    {"-0", -0.0, ""},
        {"1e3", 1, "e3"},       {"1.2.3", 1.2, ".3"},     {"0x1A", 0, "x1A"}, {"", std::nullopt, ""},
        {".", std::nullopt, "."}, {"-", std::nullopt, "-"}, {"+-1", std::nullopt, "+-1"},
        {"inf", std::nullopt, "inf"}, {"nan", std::nullopt, "nan"}, {" 5", std::nullopt, " 5"},
        {"e5", std::nullopt, "e5"},
    };
    for (const NumberCase& c : cases) {
        std::string_view text = c.text;
        EXPECT_EQ(TakeGcodeNumber(text), c.value) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

}  // namespace
