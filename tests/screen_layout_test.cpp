// The screen mode's layout in-process, for tables of terminal sizes: the
// view that follows the cursor, the banner and the status line chosen for a
// width, the rows a message takes and the pages of the key list.
#include <gtest/gtest.h>

#include "drawing/machine.h"
#include "editor/editor.h"
#include "front/screen/screenlayout.h"

namespace {

const std::string WHOLE_BANNER =
    "Penwold | move a e , o arrows | pen p | point space | undo u | path v | export y | keys ? | quit q";
const std::string EVERY_KEY_BANNER =
    "Penwold | move a e , o arrows | step . | pen p | point space | delete x | undo u | redo Ctrl-R | path v | "
    "export y | write w | send s | connect c | jog j | home h | unlock l | go g | pin z | frame f | line : | "
    "keys ? | quit q";
const std::string SENDING_KEYS_BANNER =
    "Penwold | move a e , o arrows | step . | pen p | point space | delete x | undo u | redo Ctrl-R | path v | "
    "export y | write w | send s | connect c | jog j | keys ? | quit q";
const std::string EDITING_KEYS_BANNER =
    "Penwold | move a e , o arrows | step . | pen p | point space | delete x | undo u | redo Ctrl-R | path v | "
    "export y | write w | keys ? | quit q";
const std::string WIDE_BANNER =
    "Penwold | move a e , o arrows | point space | undo u | export y | write w | keys ? | quit q";
const std::string ORDINARY_BANNER = "Penwold | move a e , o | point space | undo u | export y | keys ? | quit q";
const std::string NARROW_BANNER = "Penwold | keys ? | quit q";

struct ViewCase {
    int columns, rows, message_rows;
    int x, y;            // the cursor
    int left, top;       // where the view stood
    int margin;
    View view;
};

void PrintTo(const ViewCase& c, std::ostream* os) {
    *os << c.columns << "x" << c.rows << " less " << c.message_rows << " cursor " << c.x << "," << c.y << " from "
        << c.left << "," << c.top << " margin " << c.margin;
}

class ViewLayout : public testing::TestWithParam<ViewCase> {};

TEST_P(ViewLayout, FollowsTheCursorWithinTheGridAndItsEdges) {
    const ViewCase& c = GetParam();
    ResetEditor();
    PutCursor(c.x, c.y);
    View view = ViewFor(c.columns, c.rows, c.message_rows, c.left, c.top, c.margin);
    EXPECT_EQ(view.whole, c.view.whole);
    EXPECT_EQ(view.left, c.view.left);
    EXPECT_EQ(view.top, c.view.top);
    EXPECT_EQ(view.columns, c.view.columns);
    EXPECT_EQ(view.rows, c.view.rows);
    EXPECT_EQ(view.screen_top, 2);
    // The cursor's cell is always in view, and the view never leaves the grid's edges.
    EXPECT_GE(c.x, view.left);
    EXPECT_LT(c.x, view.left + view.columns);
    EXPECT_GE(c.y, view.top);
    EXPECT_LT(c.y, view.top + view.rows);
    if (!view.whole) {
        EXPECT_GE(view.left, -1);
        EXPECT_LE(view.left + view.columns, GRID_COLUMNS + 1);
        EXPECT_GE(view.top, -1);
        EXPECT_LE(view.top + view.rows, GRID_ROWS + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ViewLayout,
    testing::Values(
        ViewCase{98, 51, 1, 5, 5, -1, -1, 8, {true, 0, 0, 98, 48, 2}},     // the whole grid
        ViewCase{120, 60, 3, 96, 46, -1, -1, 8, {true, 0, 0, 120, 48, 2}},  // and room to spare
        ViewCase{97, 51, 1, 5, 5, -1, -1, 8, {false, -1, 0, 97, 48, 2}},    // a column short
        ViewCase{98, 50, 1, 5, 5, -1, -1, 8, {false, 0, -1, 98, 47, 2}},    // a row short
        ViewCase{80, 24, 1, 5, 5, -1, -1, 8, {false, -1, -1, 80, 21, 2}},   // the top left corner
        ViewCase{80, 24, 1, 96, 46, -1, -1, 8, {false, 19, 28, 80, 21, 2}}, // the far corner, edges in view
        ViewCase{80, 24, 2, 96, 46, -1, -1, 8, {false, 19, 29, 80, 20, 2}}, // a message of two rows
        ViewCase{80, 24, 1, 30, 15, 5, 5, 8, {false, 5, 5, 80, 21, 2}},     // a move within the margin stays
        ViewCase{80, 24, 1, 30, 20, 5, 5, 8, {false, 5, 8, 80, 21, 2}},     // and beyond it scrolls
        ViewCase{80, 24, 1, 30, 25, 15, 20, 0, {false, 15, 20, 80, 21, 2}}, // the wheel's view keeps no margin
        ViewCase{60, 10, 1, 5, 5, -1, -1, 8, {false, -1, 2, 60, 7, 2}},     // the smallest: 3 rows of margin
        ViewCase{60, 10, 2, 5, 10, -1, 2, 8, {false, -1, 7, 60, 6, 2}}));

struct BannerCase {
    int columns;
    bool whole;
    std::string banner;
};

void PrintTo(const BannerCase& c, std::ostream* os) { *os << c.columns << (c.whole ? " whole" : ""); }

class BannerLayout : public testing::TestWithParam<BannerCase> {};

TEST_P(BannerLayout, KeepsTheKeysRankedFirstAsTheTerminalNarrows) {
    EXPECT_EQ(BannerFor(GetParam().columns, GetParam().whole), GetParam().banner);
}

INSTANTIATE_TEST_SUITE_P(Widths, BannerLayout,
                         testing::Values(BannerCase{98, true, WHOLE_BANNER}, BannerCase{250, true, WHOLE_BANNER},
                                         BannerCase{250, false, EVERY_KEY_BANNER},
                                         BannerCase{225, false, EVERY_KEY_BANNER},
                                         BannerCase{224, false, SENDING_KEYS_BANNER},
                                         BannerCase{171, false, SENDING_KEYS_BANNER},
                                         BannerCase{170, false, EDITING_KEYS_BANNER},
                                         BannerCase{142, false, EDITING_KEYS_BANNER},
                                         BannerCase{141, false, WIDE_BANNER}, BannerCase{91, false, WIDE_BANNER},
                                         BannerCase{90, false, ORDINARY_BANNER},
                                         BannerCase{74, false, ORDINARY_BANNER},
                                         BannerCase{73, false, NARROW_BANNER}, BannerCase{60, false, NARROW_BANNER},
                                         BannerCase{24, false, "keys ?"}));

// Every banner fits its width from the smallest terminal up, and names the
// key list, over the whole grid too.
TEST(BannerLayout, FitsEveryWidthAndNamesTheKeyList) {
    EXPECT_LE(Columns(WHOLE_BANNER), 98);
    for (int columns = 60; columns <= 250; ++columns)
        for (bool whole : {false, true}) {
            if (whole && columns < 98) continue;  // the whole grid needs 98 columns
            std::string banner = BannerFor(columns, whole);
            EXPECT_LE(Columns(banner), columns) << columns;
            EXPECT_NE(banner.find("keys ?"), std::string::npos) << columns << (whole ? " whole" : "");
        }
}

// What the status line shows of a machine connected, in jog mode.
const std::vector<std::string> CONNECTED = {"GRBL Idle", "JOG", "@12.5,67.5,0", "WCO -100.25,-120.5,-10"};

struct StatusCase {
    int columns;
    int rows;
    int32_t step;
    const char* machine;  // a built-in profile, or nothing
    std::string status;
    uint32_t points = 0;  // in the table, all at the cursor
    std::vector<std::string> connected = {};  // the machine's parts, while connected
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.columns << "x" << c.rows << " step " << c.step << " " << c.points << " points "
        << (c.machine ? c.machine : "") << (c.connected.empty() ? "" : " connected");
}

class StatusLayout : public testing::TestWithParam<StatusCase> {};

// The line mode's status wherever it fits; the columns and rows in view
// where they fit after it, then the profile's name.
TEST_P(StatusLayout, ShowsAsMuchAsFits) {
    const StatusCase& c = GetParam();
    ResetEditor();
    for (uint32_t i = 0; i < c.points; ++i) PlacePoint();
    SetStep(c.step);
    UseMachine(c.machine ? std::optional(*BuiltInMachine(c.machine)) : std::nullopt);
    View view = ViewFor(c.columns, c.rows, 1, -1, -1, SCROLL_MARGIN);
    EXPECT_EQ(StatusFor(c.columns, view, c.connected), c.status);
    UseMachine(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StatusLayout,
    testing::Values(
        StatusCase{98, 51, 5, nullptr, "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0"},
        StatusCase{98, 51, 5, "plotter", "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0  MACHINE: plotter"},
        StatusCase{80, 24, 5, nullptr, "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0  cols 0-78 rows 0-19"},
        StatusCase{120, 24, 5, "plotter",
                   "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0  cols 0-97 rows 0-19  MACHINE: plotter"},
        StatusCase{80, 24, 5, "plotter", "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0  cols 0-78 rows 0-19"},
        StatusCase{70, 24, 5, nullptr, "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0  cols 0-68 rows 0-19"},
        StatusCase{69, 24, 5, nullptr, "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0"},  // the range gives way
        StatusCase{69, 24, 5, "plotter", "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0"},  // and the name with it
        StatusCase{60, 10, 5, nullptr, "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0"},
        StatusCase{60, 10, INT32_MIN, nullptr, "Number of Points: 0 X: 5 Y: 5 STEPSIZE: -2147483648 DWN?: 0"},
        // Shorter words only where the line mode's status does not fit.
        StatusCase{60, 10, INT32_MIN, nullptr, "Points 1000 X 5 Y 5 step -2147483648 pen 0", 1000},
        StatusCase{61, 10, INT32_MIN, nullptr, "Points 1000 X 5 Y 5 step -2147483648 pen 0", 1000},
        StatusCase{62, 10, INT32_MIN, nullptr, "Number of Points: 1000 X: 5 Y: 5 STEPSIZE: -2147483648 DWN?: 0", 1000},
        // While connected the machine's parts stand in place of the profile's
        // name, before the columns and rows in view, as far as they fit,
        // after the shorter words where the line mode's leave too little room.
        StatusCase{98, 51, 5, "plotter",
                   "Points 0 X 5 Y 5 step 5 pen 0  GRBL Idle  JOG  @12.5,67.5,0  WCO -100.25,-120.5,-10", 0, CONNECTED},
        StatusCase{80, 24, 5, "plotter", "Points 0 X 5 Y 5 step 5 pen 0  GRBL Idle  JOG  @12.5,67.5,0", 0, CONNECTED},
        StatusCase{130, 24, 5, "plotter",
                   "Number of Points: 0 X: 5 Y: 5 STEPSIZE: 5 DWN?: 0  GRBL Idle  JOG  @12.5,67.5,0  "
                   "WCO -100.25,-120.5,-10  cols 0-97 rows 0-19",
                   0, CONNECTED}));

struct MessageCase {
    int columns, rows;
    size_t length;  // of the message
    bool prompt;
    int message_rows;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.columns << "x" << c.rows << " " << c.length << (c.prompt ? " prompt" : "");
}

class MessageLayout : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageLayout, TakesTheRowsItNeedsUpToALimit) {
    const MessageCase& c = GetParam();
    std::string text(c.length, 'm');
    int rows = MessageRows(c.columns, c.rows, text, c.prompt);
    EXPECT_EQ(rows, c.message_rows);
    std::vector<std::string_view> lines = MessageLines(text, c.columns, rows);
    ASSERT_EQ(lines.size(), std::min<size_t>(rows, (c.length + c.columns - 1) / c.columns));
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), static_cast<size_t>(c.columns));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MessageLayout,
                         testing::Values(MessageCase{98, 51, 0, false, 1}, MessageCase{98, 51, 98, false, 1},
                                         MessageCase{98, 51, 99, false, 1},      // the whole grid's one row below
                                         MessageCase{120, 53, 150, false, 2},     // the rows below the grid
                                         MessageCase{120, 53, 500, false, 3},
                                         MessageCase{80, 24, 200, false, 2},      // a view that scrolls: two
                                         MessageCase{80, 24, 200, true, 1},       // a prompt: one
                                         MessageCase{60, 10, 61, false, 2}));

// A prompt's start scrolls out of view to keep its end in view, counted in
// characters, not bytes.
TEST(MessageLayout, APromptKeepsItsEndInView) {
    EXPECT_EQ(PromptShown("New stepsize: 12", 80), (std::pair<std::string_view, int>{"New stepsize: 12", 16}));
    std::string name = "File name (Esc cancels): " + std::string(100, 'n') + "END";
    auto [shown, end] = PromptShown(name, 120);
    EXPECT_EQ(shown, std::string_view(name).substr(name.size() - 119));
    EXPECT_EQ(end, 119);
    EXPECT_EQ(PromptShown("caf\xc3\xa9", 3), (std::pair<std::string_view, int>{"f\xc3\xa9", 2}));
    EXPECT_EQ(MessageLines("caf\xc3\xa9!", 2, 3),
              (std::vector<std::string_view>{"ca", "f\xc3\xa9", "!"}));
}

// The key list shows whole where it fits, and in pages where it does not:
// every key named once, every line of a page as wide, and none wider than
// the smallest terminal.
TEST(KeyListLayout, ShowsEveryKeyInPagesOfTheViewsHeight) {
    KeyListPage whole = KeyListFor(48, 0);
    EXPECT_EQ(whole.pages, 1);
    ASSERT_EQ(whole.lines.size(), 30u);
    EXPECT_EQ(whole.lines[0].substr(0, 33), "Keys (any key closes this list): ");
    EXPECT_EQ(whole.lines[1], "  a Left    cursor left by the step" + std::string(24, ' '));
    for (auto [rows, pages] : {std::pair{30, 1}, std::pair{29, 2}, std::pair{7, 5}, std::pair{6, 6}}) {
        std::string named;
        for (int page = 0; page < pages; ++page) {
            KeyListPage shown = KeyListFor(rows, page);
            EXPECT_EQ(shown.pages, pages) << rows;
            EXPECT_LE(std::ssize(shown.lines), rows) << rows;
            std::string heading = pages == 1 ? "Keys (any key closes this list):"
                                  : "Keys, page " + std::to_string(page + 1) + " of " + std::to_string(pages) +
                                        (page + 1 < pages ? " (any key shows more):" : " (any key closes this list):");
            EXPECT_EQ(shown.lines[0].substr(0, heading.size()), heading) << rows << " " << page;
            for (size_t i = 0; i < shown.lines.size(); ++i) {
                EXPECT_EQ(shown.lines[i].size(), whole.lines[0].size()) << rows << " " << page << " " << i;
                EXPECT_LE(shown.lines[i].size(), 60u);
                if (i > 0) named += shown.lines[i] + "\n";
            }
        }
        std::string every;
        for (size_t i = 1; i < whole.lines.size(); ++i) every += whole.lines[i] + "\n";
        EXPECT_EQ(named, every) << rows;
    }
}

}  // namespace
