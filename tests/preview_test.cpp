// The path preview in-process: each picture read by a real XML parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "drawing/drawing.h"
#include "tests/scratch.h"
#include "tests/texts.h"
#include "tests/xml.h"

namespace {

using namespace std::string_literals;

// Each test reads the pictures it checks once, then asks about the last one.
class Preview : public testing::Test {
protected:
    std::unique_ptr<XmlPicture> picture;

    // Reads svg as the picture to check and tells whether it is well-formed XML.
    bool WellFormed(const std::string& svg) {
        picture = std::make_unique<XmlPicture>(svg);
        return picture->well_formed;
    }

    std::string XPath(const std::string& expression) { return picture->Value(expression); }
    int Number(const std::string& expression) { return picture->Number(expression); }

    int Moves() { return Number("count(//*[local-name()='line'][contains(@class,'move')])"); }
    int PointMarks() { return Number("count(//*[@class='point'])"); }

    // The classes of the moves in order, one word each: "low", "high",
    // "descent" or "rise".
    std::vector<std::string> MoveKinds() {
        std::vector<std::string> kinds;
        for (const std::string& value : picture->Values("//*[local-name()='line'][contains(@class,'move')]/@class"))
            kinds.push_back(value.starts_with("move ") ? value.substr(5) : value);
        return kinds;
    }

    // An attribute of move i (counted from 1) as a number.
    int MoveAt(int i, const std::string& attribute) {
        return Number("string((//*[local-name()='line'][contains(@class,'move')])[" + std::to_string(i) + "]/@" +
                      attribute + ")");
    }
};

Drawing AcceptedDrawing(Format format, std::vector<Point> points) { return {format, std::move(points)}; }

TEST_F(Preview, EmptyDrawingIsAStandaloneSvgWithOneMoveFromTheOriginToItself) {
    std::string svg = SvgText(AcceptedDrawing(GCODE, {}), "empty.gcode");
    EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << svg.substr(0, 60);
    ASSERT_TRUE(WellFormed(svg));
    EXPECT_EQ(XPath("name(/*)"), "svg");
    EXPECT_EQ(XPath("namespace-uri(/*)"), "http://www.w3.org/2000/svg");
    EXPECT_EQ(Number("count(/*[@width][@height][@viewBox])"), 1);
    EXPECT_EQ(Moves(), 1);
    EXPECT_EQ(PointMarks(), 0);
    EXPECT_EQ(MoveAt(1, "x1"), MoveAt(1, "x2"));
    EXPECT_EQ(MoveAt(1, "y1"), MoveAt(1, "y2"));
    EXPECT_EQ(XPath("string(/*/*[local-name()='title'])"), "empty.gcode: 0 points");
    // The legend shows a sample of each of the three strokes and what it means.
    for (const char* stroke : {"solid", "dashed", "dotted"})
        EXPECT_EQ(Number("count(//*[local-name()='line'][@class='" + std::string(stroke) +
                         "'][following-sibling::*[1][starts-with(., '" + stroke + " = ')]])"),
                  1)
            << stroke;
}

TEST_F(Preview, ShowsEveryExampleWithOneMovePerPointAndTheReturn) {
    const std::tuple<std::string, int, std::vector<std::string>> cases[] = {
        {"square.gcode", 5, {"rise", "descent", "low", "low", "low", "low"}},
        {"square.sbp", 5, {"high", "high", "low", "low", "low", "low"}},
        {"letter-l.gcode", 3, {"rise", "descent", "low", "low"}},
        {"letter-l.sbp", 3, {"high", "high", "low", "low"}},
    };
    for (const auto& [name, count, kinds] : cases) {
        ParsedDrawing parsed = ParseDrawing(ReadWhole(EXAMPLES / name));
        ASSERT_TRUE(std::holds_alternative<Drawing>(parsed)) << name;
        const Drawing& drawing = std::get<Drawing>(parsed);
        ASSERT_TRUE(WellFormed(SvgText(drawing, name))) << name;
        EXPECT_EQ(Moves(), count + 1) << name;
        EXPECT_EQ(PointMarks(), count) << name;
        EXPECT_EQ(MoveKinds(), kinds) << name;
        std::string title = name + ": " + std::to_string(count) + " points";
        EXPECT_EQ(XPath("string(/*/*[local-name()='title'])"), title);
        EXPECT_EQ(Number("count(//*[local-name()='text'][.='" + title + "'])"), 1) << "a visible heading";
    }
}

TEST_F(Preview, DrawsEachMoveByTheZItTravelsAt) {
    // In G-code a move runs from the Z of the point before (Z 0 at the
    // origin) to its own point's Z: low for pen 0, high for pen 1, and the
    // return (the home line) to Z 0; a move between the two goes down or up
    // on the way. In OpenSBP a jog keeps the Z of the point before it: the
    // first high, the return at the last point's Z.
    const std::tuple<Format, std::vector<int>, std::vector<std::string>> cases[] = {
        {GCODE, {}, {"low"}},
        {OPENSBP, {}, {"high"}},
        {GCODE, {0, 1, 1, 0}, {"low", "rise", "high", "descent", "low"}},
        {GCODE, {0, 1}, {"low", "rise", "descent"}},
        {GCODE, {1, 1}, {"rise", "high", "descent"}},
        {OPENSBP, {0, 1}, {"high", "low", "high"}},
        {OPENSBP, {1, 0}, {"high", "high", "low"}},
        {OPENSBP, {1, 1, 0, 1}, {"high", "high", "high", "low", "high"}},
    };
    for (const auto& [format, downs, kinds] : cases) {
        std::vector<Point> points;
        for (int down : downs) points.push_back({static_cast<int32_t>(points.size() * 7), 3, down});
        ASSERT_TRUE(WellFormed(SvgText(AcceptedDrawing(format, points), "x")));
        EXPECT_EQ(MoveKinds(), kinds) << (format == GCODE ? "G-code" : "OpenSBP") << " " << testing::PrintToString(downs);
    }
}

TEST_F(Preview, MovesRunFromTheOriginThroughThePointMarksAndBack) {
    const std::vector<Point> points = {{10, 20, 0}, {97, 47, 1}, {0, 0, 0}, {97, 0, 1}, {0, 47, 0}};
    ASSERT_TRUE(WellFormed(SvgText(AcceptedDrawing(OPENSBP, points), "path.sbp")));
    int n = static_cast<int>(points.size());
    ASSERT_EQ(Moves(), n + 1);
    // Each move starts where the one before ended, the first and the last at the origin.
    EXPECT_EQ(MoveAt(1, "x1"), MoveAt(n + 1, "x2"));
    EXPECT_EQ(MoveAt(1, "y1"), MoveAt(n + 1, "y2"));
    for (int i = 2; i <= n + 1; ++i) {
        EXPECT_EQ(MoveAt(i, "x1"), MoveAt(i - 1, "x2")) << i;
        EXPECT_EQ(MoveAt(i, "y1"), MoveAt(i - 1, "y2")) << i;
    }
    // Move i ends at the mark of point i, which is labelled with its letter and number.
    for (int i = 1; i <= n; ++i) {
        std::string mark = "(//*[@class='point'])[" + std::to_string(i) + "]";
        EXPECT_EQ(MoveAt(i, "x2"), Number("string(" + mark + "/*[local-name()='circle']/@cx)")) << i;
        EXPECT_EQ(MoveAt(i, "y2"), Number("string(" + mark + "/*[local-name()='circle']/@cy)")) << i;
        std::string label = (points[i - 1].down ? "D" : "U") + std::to_string(i);
        EXPECT_EQ(XPath("normalize-space(" + mark + ")"), label);
    }
    // The origin cell is at the top left, (97, 47) at the bottom right; (0, 0)
    // and (10, 20) are ten cells across and twenty down.
    EXPECT_EQ(MoveAt(3, "x2"), MoveAt(1, "x1"));
    EXPECT_EQ(MoveAt(3, "y2"), MoveAt(1, "y1"));
    EXPECT_EQ((MoveAt(2, "x2") - MoveAt(3, "x2")) * 10, (MoveAt(1, "x2") - MoveAt(3, "x2")) * 97);
    EXPECT_EQ((MoveAt(2, "y2") - MoveAt(3, "y2")) * 20, (MoveAt(1, "y2") - MoveAt(3, "y2")) * 47);
    EXPECT_GT(MoveAt(1, "x2"), MoveAt(3, "x2"));
    EXPECT_GT(MoveAt(1, "y2"), MoveAt(3, "y2"));
    EXPECT_EQ(MoveAt(4, "y2"), MoveAt(3, "y2"));
    EXPECT_EQ(MoveAt(5, "x2"), MoveAt(3, "x2"));
    // The grid area holds every cell centre.
    std::string area = "//*[local-name()='rect'][@class='area']";
    int left = Number("string(" + area + "/@x)"), top = Number("string(" + area + "/@y)");
    int right = left + Number("string(" + area + "/@width)"), bottom = top + Number("string(" + area + "/@height)");
    EXPECT_LT(left, MoveAt(3, "x2"));
    EXPECT_LT(top, MoveAt(3, "y2"));
    EXPECT_GT(right, MoveAt(2, "x2"));
    EXPECT_GT(bottom, MoveAt(2, "y2"));
}

TEST_F(Preview, HeadingCountsOnePointInTheSingular) {
    ASSERT_TRUE(WellFormed(SvgText(AcceptedDrawing(GCODE, {{1, 2, 1}}), "one")));
    EXPECT_EQ(XPath("string(/*/*[local-name()='title'])"), "one: 1 point");
    EXPECT_EQ(Number("count(//*[local-name()='text'][.='one: 1 point'])"), 1);
}

TEST_F(Preview, LabelsOfPointsInOneCellStandApartOnTheGrid) {
    for (int32_t row : {20, 0}) {  // row 0 has no room above it
        ASSERT_TRUE(WellFormed(SvgText(AcceptedDrawing(GCODE, {{5, row, 0}, {5, row, 1}, {5, row, 0}}), "x")));
        std::vector<int> heights;
        for (int i = 1; i <= 3; ++i)
            heights.push_back(Number("string((//*[@class='point']/*[local-name()='text'])[" + std::to_string(i) +
                                     "]/@y)"));
        std::sort(heights.begin(), heights.end());
        EXPECT_EQ(std::adjacent_find(heights.begin(), heights.end()), heights.end()) << "row " << row;
        EXPECT_GE(heights.front(), Number("string(//*[@class='area']/@y)")) << "row " << row;
    }
}

TEST_F(Preview, AnyNameStaysWellFormedAndReadable) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(a<b&c"d'e>f.gcode)", R"(a<b&c"d'e>f.gcode)"},
        {"]]> &amp; <!-- <![CDATA[", "]]> &amp; <!-- <![CDATA["},
        {"tab\tlf\ncr\rnul\0esc\x1b del\x7f"s, "tab?lf?cr?nul?esc? del?"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xef\xbf\xbd \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xef\xbf\xbd \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf"},
        {"lone \x80 and \xbf", "lone ? and ?"},
        {"bad lead \xff\xfe\xf8\x88\x80\x80\x80", "bad lead ???????"},
        {"five-byte lead \xfc\x80\x80\x80", "five-byte lead ????"},  // not U+100000
        {"cut \xe2\x82", "cut ??"},
        {"cut \xf0\x9d\x84", "cut ???"},
        {"overlong \xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf", "overlong ?? ?? ??? ????"},
        {"surrogate \xed\xa0\x80 \xed\xbf\xbf", "surrogate ??? ???"},
        {"not characters \xef\xbf\xbe \xef\xbf\xbf", "not characters ??? ???"},
        {"beyond \xf4\x90\x80\x80", "beyond ????"},
        {"", ""},
    };
    for (const auto& [name, shown] : cases) {
        ASSERT_TRUE(WellFormed(SvgText(AcceptedDrawing(GCODE, {{1, 2, 0}, {3, 4, 1}}), name))) << name;
        EXPECT_EQ(XPath("string(/*/*[local-name()='title'])"), shown + ": 2 points") << name;
        EXPECT_EQ(Number("count(//*[local-name()='text'][.=string(/*/*[local-name()='title'])])"), 1) << name;
        EXPECT_EQ(Moves(), 3) << name;
        EXPECT_EQ(PointMarks(), 2) << name;
    }
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    EXPECT_TRUE(WellFormed(SvgText(AcceptedDrawing(OPENSBP, {}), every_byte + every_byte)));
}

TEST_F(Preview, ShowsAFullTable) {
    std::vector<Point> table = RandomTable(MAXPOINTS);
    ASSERT_TRUE(WellFormed(SvgText(AcceptedDrawing(GCODE, table), "full.gcode")));
    EXPECT_EQ(Moves(), 4097);
    EXPECT_EQ(PointMarks(), 4096);
    EXPECT_EQ(Number("count(//*[@class='point'][normalize-space(.)='U4096' or normalize-space(.)='D4096'])"), 1);
}

}  // namespace
