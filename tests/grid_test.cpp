// The character grid in-process: cells, printing and the bounds assertions.
#include <gtest/gtest.h>

#include <string>

#include "quern/querntermgrx.h"

namespace {

// What Splash prints, captured.
std::string Printed() {
    FlushOutput();  // what came before, such as a ClrScr's blank lines
    testing::internal::CaptureStdout();
    Splash();
    FlushOutput();
    return testing::internal::GetCapturedStdout();
}

// Row y of the grid as Splash printed it, without its newline.
std::string Row(const std::string& printed, int y) { return printed.substr(1 + y * 99, 98); }

TEST(Grid, ClrScrPrintsThirtyTwoBlankLinesAndBlanksTheGrid) {
    DrawFill('x');
    FlushOutput();
    testing::internal::CaptureStdout();
    ClrScr();
    FlushOutput();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(32, '\n'));
    std::string rows;
    for (int y = 0; y < RESY; ++y) rows += std::string(RESX, ' ') + "\n";
    EXPECT_EQ(Printed(), "\n" + rows);
}

TEST(Grid, CornersLandWhereSplashPrintsThem) {
    ClrScr();
    DrawChar(0, 0, 'a');
    DrawChar(97, 47, 'z');
    std::string printed = Printed();
    ASSERT_EQ(printed.size(), 1u + 48u * 99u);
    EXPECT_EQ(printed[1], 'a');
    EXPECT_EQ(printed[printed.size() - 2], 'z');  // 98th character of the 49th line
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 49);
}

TEST(Grid, StringsRunRightwardsAndMayEndAtTheEdge) {
    ClrScr();
    DrawString(1, 2, "abc");
    DrawString(95, 3, "xyz");
    DrawString(98, 4, "");  // sets nothing
    std::string printed = Printed();
    EXPECT_EQ(Row(printed, 2), " abc" + std::string(94, ' '));
    EXPECT_EQ(Row(printed, 3), std::string(95, ' ') + "xyz");
    EXPECT_EQ(Row(printed, 4), std::string(98, ' '));
}

TEST(Grid, SquaresFillTheirBlock) {
    ClrScr();
    DrawSquare(1, 1, 3, '#');
    DrawSquare(10, 10, 1, '1');
    DrawSquare(20, 20, 0, '0');
    DrawSquare(95, 45, 3, '@');  // touches the bottom-right corner
    std::string printed = Printed();
    for (int y = 1; y <= 3; ++y) EXPECT_EQ(Row(printed, y), " ###" + std::string(94, ' '));
    EXPECT_EQ(Row(printed, 10), std::string(10, ' ') + "1" + std::string(87, ' '));
    EXPECT_EQ(Row(printed, 20), std::string(98, ' '));
    EXPECT_EQ(Row(printed, 47), std::string(95, ' ') + "@@@");
}

// Drawing off the grid stops the process with the assertion's report.
TEST(GridDeathTest, DrawingOffTheGridIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(DrawChar(98, 0, 'x'), "querntermgrx.h.*x < RESX");
    EXPECT_DEATH(DrawChar(0, 48, 'x'), "querntermgrx.h.*y < RESY");
    EXPECT_DEATH(DrawChar(-1, 0, 'x'), "0 <= x");
    EXPECT_DEATH(DrawChar(0, -1, 'x'), "0 <= y");
    EXPECT_DEATH(DrawString(96, 0, "abc"), "x \\+ std::ssize\\(str\\) <= RESX");
    EXPECT_DEATH(DrawString(-1, 0, "a"), "0 <= x");
    EXPECT_DEATH(DrawString(0, 48, "a"), "y < RESY");
    EXPECT_DEATH(DrawSquare(96, 0, 3, 'x'), "length <= RESX - x");
    EXPECT_DEATH(DrawSquare(0, 46, 3, 'x'), "length <= RESY - y");
    EXPECT_DEATH(DrawSquare(0, 0, 2147483647, 'x'), "length <= RESX - x");
    EXPECT_DEATH(DrawSquare(98, 0, 0, 'x'), "x < RESX");
    EXPECT_DEATH(DrawSquare(0, -1, 1, 'x'), "0 <= y");
}

}  // namespace
