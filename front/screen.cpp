// The screen mode: the point editor on the whole terminal, drawn with ncurses.
//
// Row 0 names the keys, row 1 is the status line that the line console
// prints, rows 2 to 49 the grid (cell (x, y) at column x of row y + 2) and row
// 50 a message line for prompts, results and errors. Keys act at once. The
// frame is composed whole for every key; ncurses keeps what the terminal
// shows and sends only the cells that changed, in one write.
#include <curses.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "editor/editor.h"
#include "front/frontends.h"
#include "quern/quernconsole.h"

namespace {

constexpr int GRID_TOP = 2;                       // the screen row of grid row 0
constexpr int MESSAGE_ROW = GRID_TOP + GRID_ROWS;  // the last row
constexpr char BANNER[] =
    "Penwold | move a e , o arrows | step . | pen p | point space | undo u | path v | export y | quit q";
static_assert(sizeof BANNER - 1 <= GRID_COLUMNS);

constexpr int CTRL_D = 4;
constexpr int CTRL_L = 12;
constexpr int ESC = 27;

// How long a lone Esc waits for the rest of an arrow key's sequence, in ms.
constexpr int ESC_WAIT = 100;

constexpr char PATH_LEGEND[] = "Path: * works at the low Z, . travels at the high Z, v goes down, ^ goes up";

// The screen's own state, beside the editor's.
bool path_shown = false;    // the path view is on
Layer path = BlankLayer();  // the path's characters, traced again when the table changes
std::string message;        // what the message line says until the next key
bool input_gone = false;    // the terminal went away without a signal
sigset_t waiting_mask;      // the signal mask while waiting for a key: SIGWINCH comes only then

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
// G-code program runs it; a later move draws over an earlier one.
void TracePath() {
    path = BlankLayer();
    for (const PathMove& move : SessionPath())
        for (const Point& cell : CellsOnMove(move.from, move.to)) path[cell.y][cell.x] = PathChar(move.kind);
}

void TableChanged() {
    if (path_shown) TracePath();
}

bool TooSmall() { return COLS < GRID_COLUMNS || LINES < SCREEN_ROWS; }

// What the message line shows: the message, else the path's legend while the
// path is shown.
std::string MessageLine() { return !message.empty() || !path_shown ? message : PATH_LEGEND; }

// Composes the whole frame: the banner, the status, the grid with the path
// beneath the points and the cursor on top, and the message line.
void ComposeFrame() {
    mvaddstr(0, 0, BANNER);
    mvaddstr(1, 0, (StatusLine() + MachineTag()).c_str());
    for (int y = 0; y < GRID_ROWS; ++y) {
        char row[GRID_COLUMNS];
        for (int x = 0; x < GRID_COLUMNS; ++x) {
            char c = plotted[y][x];
            if (c == ' ' && path_shown) c = path[y][x];
            row[x] = x == X && y == Y ? '&' : c;
        }
        mvaddnstr(GRID_TOP + y, 0, row, GRID_COLUMNS);
    }
    mvaddnstr(MESSAGE_ROW, 0, MessageLine().c_str(), GRID_COLUMNS - 1);
}

// Says how large the terminal is and must be, and the message below.
void ComposeTooSmall() {
    std::string size = "This terminal is " + std::to_string(COLS) + " columns by " + std::to_string(LINES) +
                       " rows; penwold --screen needs " + std::to_string(GRID_COLUMNS) + " by " +
                       std::to_string(SCREEN_ROWS) + ". Make it larger, or press q to quit.";
    mvaddstr(0, 0, size.c_str());
    addstr("\n");
    addstr(message.c_str());
}

// Shows the frame, or the size message on a small terminal. With a column,
// the terminal's cursor stands there on the message line, as in a prompt.
void Show(std::optional<int> column = std::nullopt) {
    erase();
    if (TooSmall())
        ComposeTooSmall();
    else
        ComposeFrame();
    curs_set(column ? 1 : 0);
    leaveok(stdscr, !column);
    if (column) move(TooSmall() ? getcury(stdscr) : MESSAGE_ROW, std::min(*column, COLS - 1));
    refresh();
}

// Waits for the terminal's input or for a signal, such as a resize, which
// is blocked but while waiting so that none is missed. Notes a terminal that
// went away.
void WaitForKey() {
    if (WaitForInput(&waiting_mask) != INPUT_READY) return;
    pollfd input{0, POLLIN, 0};
    input_gone = poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The next key, or nothing when an ending signal came or the terminal went away.
std::optional<int> NextKey() {
    for (;;) {
        if (EndingSignal() || input_gone) return std::nullopt;
        int key = getch();
        if (key != ERR) return key;
        WaitForKey();
    }
}

void Complain(const std::string& what) {
    beep();
    message = what;
}

bool IsEnter(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }
bool IsBackspace(int key) { return key == KEY_BACKSPACE || key == 127 || key == 8; }

// Edits a line of text after prompt on the message line: a printable key
// adds, Backspace takes back, Enter gives the text, Esc (or an ending
// signal) gives nothing. The text is shown with its control bytes in caret
// notation.
std::optional<std::string> AskLine(const std::string& prompt, size_t longest) {
    std::string text;
    for (;;) {
        message = prompt + CaretNotation(text);
        Show(static_cast<int>(message.size()));
        std::optional<int> key = NextKey();
        if (!key || *key == ESC) break;
        if (IsEnter(*key)) {
            message.clear();
            return text;
        }
        if (IsBackspace(*key) && !text.empty())
            text.pop_back();
        else if (*key >= ' ' && *key < 256 && *key != 127 && text.size() < longest)
            text += static_cast<char>(*key);
        else if (*key != KEY_RESIZE)
            beep();
    }
    message.clear();
    return std::nullopt;
}

// A whole number in the 32-bit range, with an optional sign and blanks
// around it, or nothing.
std::optional<int32_t> WholeNumber(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.size() > 1 && text[0] == '+' && std::isdigit(static_cast<unsigned char>(text[1]))) text.remove_prefix(1);
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "New stepsize:" on the message line; a text that is not a whole number in
// the 32-bit range leaves the step and says so.
void AskStep() {
    std::optional<std::string> entered = AskLine("New stepsize: ", 40);
    if (!entered) return;
    if (std::optional<int32_t> cells = WholeNumber(*entered))
        SetStep(*cells);
    else
        Complain("Not a whole number from -2147483648 to 2147483647: \"" + CaretNotation(*entered) +
                 "\"; the step stays " + std::to_string(step));
}

// The format for an export: one key, 1 or 2; Esc cancels.
std::optional<Format> AskFormat() {
    for (;;) {
        message = "Export as 1. RAW GCODE or 2. OPENSBP? Press 1 or 2 (Esc cancels)";
        Show();
        std::optional<int> key = NextKey();
        if (!key || *key == ESC) break;
        if (std::optional<Format> format = MenuFormat(*key - '0')) return format;
        if (*key != KEY_RESIZE) beep();
    }
    message.clear();
    return std::nullopt;
}

// Asks for a format and a file name (which may hold blanks) and exports the
// table, through the same safe export as the line console.
void ExportDialog() {
    std::optional<Format> format = AskFormat();
    if (!format) return;
    std::optional<std::string> name = AskLine("File name (Esc cancels): ", MAXNAME + 1);
    if (!name) return;
    if (name->empty()) {
        Complain("No file name: nothing was written");
        return;
    }
    message = "Writing " + CaretNotation(*name) + "...";
    Show();  // the name stands there while an open or a write waits
    if (std::optional<FileFailure> failed = ExportTable(*format, *name)) {
        Complain(ErrorText(failed->what, failed->err));
        return;
    }
    message = PointCount(numpoints) + " written to " + CaretNotation(*name);
}

bool IsQuitKey(int key) { return key == 'q' || key == CTRL_D; }

bool ApplyKey(int key);

// Whether a quit key ends the session: at once when no point would be lost,
// else when the answer to the question is a quit key too. Any other answer
// is applied as a key.
bool Quits() {
    uint32_t unsaved = UnexportedPoints();
    if (unsaved == 0) return true;
    message = QuitQuestion(unsaved);
    Show();
    std::optional<int> answer = NextKey();
    message.clear();
    if (!answer) return false;  // the key loop ends the program by the signal
    return IsQuitKey(*answer) || !ApplyKey(*answer);
}

// Applies one key. False when the session ends.
bool ApplyKey(int key) {
    switch (key) {
    case 'a': case KEY_LEFT: MoveCursor(LEFT); break;
    case 'e': case KEY_RIGHT: MoveCursor(RIGHT); break;
    case ',': case KEY_UP: MoveCursor(UP); break;
    case 'o': case KEY_DOWN: MoveCursor(DOWN); break;
    case 'p': TogglePen(); break;
    case ' ':
        if (PlacePoint())
            TableChanged();
        else
            Complain("The table is full: it holds " + std::to_string(MAXPOINTS) + " points");
        break;
    case 'u':
        if (UndoPoint())
            TableChanged();
        else
            Complain("No point to take back");
        break;
    case 'v':
        path_shown = !path_shown;
        TableChanged();
        break;
    case '.': AskStep(); break;
    case 'y': ExportDialog(); break;
    case CTRL_L: clearok(curscr, TRUE); break;
    case 'q': case CTRL_D: return !Quits();
    default: break;  // every other key, a resize included, only redraws
    }
    return true;
}

}  // namespace

int RunScreen() {
    setlocale(LC_CTYPE, "");  // so that a name in UTF-8 shows as the letters it spells
    SCREEN* terminal = newterm(nullptr, stdout, stdin);
    if (!terminal) {
        const char* name = std::getenv("TERM");
        Report("penwold: cannot drive the terminal of type " + CaretNotation(name ? name : "(none)"));
        return 1;
    }
    cbreak();  // keys at once; Ctrl-C, Ctrl-Z and Ctrl-\ stay signals
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);  // getch never waits: NextKey waits, so that a signal can wake it
    set_escdelay(ESC_WAIT);
    // ncurses flushes after every cursor movement until it has once come back
    // from endwin, and sends the keypad's mode at the first read of a key.
    endwin();  // and back at the first refresh: from then on one write each
    int early = getch();  // sends the keypad's mode before the first frame
    if (early != ERR) ungetch(early);
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_BLOCK, &winch, &waiting_mask);
    for (;;) {
        Show();
        std::optional<int> key = NextKey();
        if (!key) break;
        message.clear();
        // On a terminal too small for the frame, only quitting acts.
        if (TooSmall() && !IsQuitKey(*key)) continue;
        if (!ApplyKey(*key) || EndingSignal()) break;
    }
    endwin();  // the terminal's modes and screen as they were
    delscreen(terminal);
    sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
    StopIfSignalled();
    if (input_gone) {
        RescueUnexported();
        return 1;
    }
    return SessionStatus();
}
