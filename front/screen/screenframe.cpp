// What the screen mode shows, composed whole for every key: the banner, the
// status line, the grid with the path beneath the points, the cursor and,
// while connected or sending, the tool on top, the key list over it, and the
// message line; or, on a terminal too small, its size. ncurses keeps what the
// terminal shows and sends only the cells that changed, in one write.
#include <curses.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "front/screen/screen.h"

namespace {

// Where the tool stands, while connected or sending.
constexpr char TOOL_MARK = '@';

constexpr char PATH_LEGEND[] = "Path: * works at the low Z, . travels at the high Z, v goes down, ^ goes up";

// Colour pairs, where the terminal has colour and NO_COLOR is not set.
enum Paint { PLAIN, UP_POINT, DOWN_POINT, WORK_PATH, TRAVEL_PATH, DESCENT_PATH, RISE_PATH, TOOL };

// The character that draws a move of the kind on the grid, so that the kinds
// can be told apart without colour.
char PathChar(MoveKind kind) {
    switch (kind) {
    case WORK: return '*';
    case TRAVEL: return '.';
    case DESCENT: return 'v';
    case RISE: return '^';
    }
    return '?';
}

// Traces the path from the origin through every point and back home, as a
// G-code program runs it, when the table has changed since it was last
// traced; a later move draws over an earlier one.
void TracePath() {
    ScreenState& state = screen_state;
    if (state.path_traced == editor.changes) return;
    state.path = BlankLayer();
    for (const PathMove& move : SessionPath())
        for (const Point& cell : CellsOnMove(move.from, move.to)) state.path[cell.y][cell.x] = PathChar(move.kind);
    state.path_traced = editor.changes;
}

// What the message line shows: the message, else the path's legend while the
// path is shown.
std::string MessageLine() {
    return !screen_state.message.empty() || !screen_state.path_shown ? screen_state.message : PATH_LEGEND;
}

// The view on this terminal with message_rows rows for the message; a view
// that scrolls follows the cursor from where it stood, and shows the edges
// first when it scrolls again after the whole grid showed.
View CurrentView(int message_rows) {
    ScreenState& state = screen_state;
    View view = ViewFor(COLS, LINES, message_rows, state.view_left, state.view_top,
                        state.wheeled ? 0 : SCROLL_MARGIN);
    state.view_left = view.whole ? -1 : view.left;
    state.view_top = view.whole ? -1 : view.top;
    return view;
}

// How a cell looks: its letter, and where there is colour its paint and
// other attributes.
struct Look {
    char letter;
    Paint paint = PLAIN;
    attr_t attributes = A_NORMAL;
};

// The look of grid cell (x, y): the tool on top, then the cursor, then a
// point, then the path; the grid's edges around the grid, and blanks beyond
// them. The tool shows in reverse, so that it stands out from the points it
// passes over.
Look CellLook(int x, int y) {
    if (!OnGrid(x, y)) {
        bool on_column_edge = (x == -1 || x == GRID_COLUMNS) && y >= -1 && y <= GRID_ROWS;
        bool on_row_edge = (y == -1 || y == GRID_ROWS) && x >= -1 && x <= GRID_COLUMNS;
        if (on_column_edge && on_row_edge) return {'+'};
        if (on_column_edge) return {'|'};
        if (on_row_edge) return {'-'};
        return {' '};
    }
    if (screen_state.tool == Point{x, y, 0}) return {TOOL_MARK, TOOL, A_BOLD | A_REVERSE};
    if (x == X && y == Y) return {'&'};
    char c = plotted[y][x];
    if (c != ' ') return {c, c == 'U' ? UP_POINT : DOWN_POINT, A_BOLD};
    if (!screen_state.path_shown) return {' '};
    switch (c = screen_state.path[y][x]) {
    case '*': return {c, WORK_PATH};
    case '.': return {c, TRAVEL_PATH};
    case 'v': return {c, DESCENT_PATH};
    case '^': return {c, RISE_PATH};
    default: return {c};
    }
}

// Draws the view's rows of the grid, and notes where the cursor's cell is
// so that the terminal's cursor can stand on it.
void ComposeGrid(const View& view) {
    ScreenState& state = screen_state;
    if (state.path_shown) TracePath();
    for (int row = 0; row < view.rows; ++row) {
        move(view.screen_top + row, 0);
        int y = view.top + row;
        for (int column = 0; column < view.columns; ++column) {
            int x = view.left + column;
            if (view.whole && x > GRID_COLUMNS) break;  // nothing beyond the grid's right edge
            if (x == X && y == Y && state.colour) state.grid_cursor = {view.screen_top + row, column};
            Look look = CellLook(x, y);
            chtype cell = static_cast<unsigned char>(look.letter);
            if (state.colour) cell |= COLOR_PAIR(look.paint) | look.attributes;
            addch(cell);
        }
    }
}

// The page of the key list, or of the list of answers, that shows over the grid.
void ComposeKeyList(const View& view) {
    const ScreenState& state = screen_state;
    KeyListPage page = state.list_name.empty() ? KeyListFor(view.rows, *state.key_list_page)
                                               : ListFor(state.list_name, state.list, view.rows, *state.key_list_page);
    screen_state.key_list_pages = page.pages;
    for (int row = 0; row < view.rows && row < std::ssize(page.lines); ++row)
        mvaddnstr(view.screen_top + row, 0, page.lines[row].c_str(), COLS);
}

// Composes the whole frame. While a prompt is edited its line scrolls to
// keep the end in view; gives the screen row and column of its end.
std::pair<int, int> ComposeFrame(bool prompt) {
    std::string text = MessageLine();
    int rows = MessageRows(COLS, LINES, text, prompt);
    View view = CurrentView(rows);
    mvaddnstr(SCREEN_BANNER_ROW, 0, BannerFor(COLS, view.whole).c_str(), COLS);
    mvaddnstr(SCREEN_STATUS_ROW, 0, StatusFor(COLS, view, MachineStatusLine()).c_str(), COLS);
    ComposeGrid(view);
    if (screen_state.key_list_page) ComposeKeyList(view);
    int row = view.screen_top + view.rows;
    auto [shown, end] = prompt ? PromptShown(text, COLS) : std::pair<std::string_view, int>{text, 0};
    std::vector<std::string_view> lines = MessageLines(shown, COLS, rows);
    for (int i = 0; i < std::ssize(lines); ++i)
        mvaddnstr(row + i, 0, std::string(lines[i]).c_str(), static_cast<int>(lines[i].size()));
    return {row, end};
}

}  // namespace

View FrameView() { return CurrentView(MessageRows(COLS, LINES, MessageLine(), false)); }

bool TerminalTooSmall() { return TooSmall(COLS, LINES); }

void ShowFrame(bool prompt) {
    ScreenState& state = screen_state;
    state.prompt_shown = prompt;
    erase();
    state.grid_cursor.reset();
    std::pair<int, int> end{getcury(stdscr), getcurx(stdscr)};
    if (TerminalTooSmall()) {
        mvaddstr(0, 0, TooSmallText(COLS, LINES).c_str());
        addstr(state.message.c_str());
    } else {
        end = ComposeFrame(prompt);
    }
    curs_set(prompt || state.grid_cursor ? 1 : 0);
    leaveok(stdscr, !prompt && !state.grid_cursor);
    if (prompt && !TerminalTooSmall()) move(end.first, end.second);
    if (!prompt && state.grid_cursor) move(state.grid_cursor->first, state.grid_cursor->second);
    refresh();
}

void StartColour() {
    const char* no_colour = std::getenv("NO_COLOR");
    if ((no_colour && *no_colour) || !has_colors() || start_color() != OK) return;
    use_default_colors();  // the terminal's own background, light or dark
    init_pair(UP_POINT, COLOR_GREEN, -1);
    init_pair(DOWN_POINT, COLOR_MAGENTA, -1);
    init_pair(WORK_PATH, COLOR_RED, -1);
    init_pair(TRAVEL_PATH, COLOR_BLUE, -1);
    init_pair(DESCENT_PATH, COLOR_CYAN, -1);
    init_pair(RISE_PATH, COLOR_MAGENTA, -1);
    init_pair(TOOL, COLOR_YELLOW, -1);
    screen_state.colour = true;
}
