// screenlayout.h - where the screen mode puts things on a terminal of a
// given size: the view of the grid that follows the cursor, the banner and
// the status line chosen for a width, the rows a message takes, and the pages
// of the key list. Arithmetic on the size given and the editor's state only:
// nothing here draws or needs a terminal.
//
//     View view = ViewFor(80, 24, 1, last.left, last.top, SCROLL_MARGIN);
//     std::string banner = BannerFor(80, view.whole);
//     std::string status = StatusFor(80, view);
//     KeyListPage page = KeyListFor(view.rows, 0);
#ifndef SCREENLAYOUT_H
#define SCREENLAYOUT_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Cells kept between the cursor and the view's edge where the grid goes on,
// as editors keep a few lines of context.
inline constexpr int SCROLL_MARGIN = 8;

// The most rows a message takes below a view that scrolls.
inline constexpr int MESSAGE_ROWS = 2;

// Where the grid shows: the grid cell at the view's top left corner (-1 is
// the grid's edge), and the view's size and first screen row.
struct View {
    bool whole;  // the whole grid shows, laid out as on a 98 x 51 terminal
    int left;
    int top;
    int columns;
    int rows;
    int screen_top;
};

// Whether a terminal of columns by rows is too small for the editor.
bool TooSmall(int columns, int rows);

// What the screen says on a terminal of columns by rows that is too small.
std::string TooSmallText(int columns, int rows);

// The view's first cell on an axis of cells grid cells shown in size screen
// cells, moved from first as little as keeps the cursor at c margin cells
// from the view's edges where the grid goes on. The view stays on the grid
// and its two edges, at -1 and at cells.
int Follow(int first, int c, int cells, int size, int margin);

// The view on a terminal of columns by rows with message_rows rows below it
// for the message. The whole grid shows where it fits; else the view moves
// from where it stood (left, top) as little as keeps the cursor margin cells
// from its edges.
View ViewFor(int columns, int rows, int message_rows, int left, int top, int margin);

// The banner for a terminal columns wide: the keys of the key table that fit,
// those ranked first kept longest; over the whole grid, the keys that
// banner names.
std::string BannerFor(int columns, bool whole);

// The status line for the view on a terminal columns wide: the line mode's,
// then the columns and rows in view while the view scrolls, then the machine
// profile's name, each as far as fits; shorter words only where the line
// mode's status does not fit alone. While connected to the machine, its
// parts (most important first) stand in place of the profile's name, before
// the columns and rows in view, each as far as fits, after the shorter
// words where the line mode's leave no room for them all.
std::string StatusFor(int columns, const View& view, const std::vector<std::string>& machine = {});

// The screen columns that text takes: one for each character of its UTF-8.
int Columns(std::string_view text);

// The bytes of text's first characters that fill at most columns.
size_t BytesInColumns(std::string_view text, int columns);

// Rows a message of text takes below the view on a terminal of columns by
// rows, at least one; a prompt takes one.
int MessageRows(int columns, int rows, std::string_view text, bool prompt);

// Text cut into rows of columns, as many as it needs up to rows.
std::vector<std::string_view> MessageLines(std::string_view text, int columns, int rows);

// What shows of a prompt being edited on a row columns wide, whose start
// scrolls out of view to keep its end in it, and the column of its end.
std::pair<std::string_view, int> PromptShown(std::string_view text, int columns);

// One page of the key list over a view rows high: a heading and the keys
// that fit, each line as wide as the widest, so that no grid cell shows
// through; and how many pages the list takes.
struct KeyListPage {
    std::vector<std::string> lines;
    int pages;
};
KeyListPage KeyListFor(int rows, int page);

// One page of a list of lines over a view rows high, as the key list shows:
// a heading that names it ("Keys", "$$"), and its lines.
KeyListPage ListFor(std::string_view name, const std::vector<std::string>& lines, int rows, int page);

#endif
