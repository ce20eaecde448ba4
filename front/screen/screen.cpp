// The screen mode: the point editor on the whole terminal, drawn with ncurses.
//
// On a terminal of at least 98 x 51, row 0 names the keys, row 1 is the
// status line that the line console prints, rows 2 to 49 the grid (cell
// (x, y) at column x of row y + 2) and row 50 a message line for prompts,
// results and errors. On a smaller terminal the grid shows through a view
// that follows the cursor, with the grid's edges drawn where they are in
// view and the status saying which columns and rows show. Keys act at once.
//
// This file runs a session: it takes the terminal, reads keys until one
// quits, and gives the terminal back. What the session shows is composed in
// screenframe.cpp, keys are read in screeninput.cpp, the prompts are in
// screenprompts.cpp and what a key does in screenkeys.cpp.
#include <curses.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "front/screen/screen.h"
#include "quern/quernconsole.h"

namespace {

// How long a lone Esc waits for the rest of an arrow key's sequence, in ms.
constexpr int ESC_WAIT = 100;

// Whether ncurses can draw the editor on the terminal that TERM names: it
// must know it and be able to move the cursor there.
bool Drivable() {
    const char* address = tigetstr("cup");
    return address != nullptr && address != reinterpret_cast<char*>(-1);
}

// Takes a key at the editor, outside a prompt: a quit key asks first when
// points would be lost, and the answer, when it is another key, is taken as
// one. On a terminal too small to show the editor only a quit key acts, and
// others are refused. False when the session ends.
bool ActOnKey(int key) {
    if (ScreenAction(key) == QUIT) {
        std::optional<int> other = AnswerToQuit(true, AskToQuit);
        return other && ActOnKey(*other);
    }
    if (TerminalTooSmall()) {
        RefuseUnseen(key);
        return true;
    }
    ApplyKey(key);
    // A quit key that ended a prompt on a terminal too small quits now.
    return !std::exchange(screen_state.quit_asked, false) || ActOnKey('q');
}

}  // namespace

std::optional<Failure> RunScreen(const std::string& port) {
    screen_state.port = port;
    setlocale(LC_CTYPE, "");  // so that a name in UTF-8 shows as the letters it spells
    bool took_suspend = TakeJobControl();
    SCREEN* terminal = newterm(nullptr, stdout, stdin);
    const char* type = std::getenv("TERM");
    std::string named = type && *type ? type : "(none)";
    if (!terminal || !Drivable()) {
        if (terminal) {
            endwin();
            delscreen(terminal);
        }
        GiveBackJobControl(took_suspend);
        // A terminal type that ncurses does not know is most often a newer
        // emulator's own: one it knows, or the descriptions of many more, serve.
        std::string why = terminal ? "ncurses cannot move the cursor on the terminal type " + named
                                   : "ncurses does not know the terminal type " + named +
                                         ": start it with TERM=xterm-256color, or install Debian's ncurses-term "
                                         "for more terminal types";
        return Failed(EXIT_REFUSED, "", "the screen mode cannot be had on this terminal: " + why);
    }
    cbreak();  // keys at once; Ctrl-C, Ctrl-Z and Ctrl-\ stay signals
    noecho();
    TakeFlowControlKeys();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);  // getch never waits: NextKey waits, so that a signal can wake it
    set_escdelay(ESC_WAIT);
    mouseinterval(0);  // a click at once, not after waiting for a double click
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
    StartColour();
    // ncurses flushes after every cursor movement until it has once come back
    // from endwin, and sends the keypad's mode at the first read of a key.
    endwin();  // and back at the first refresh: from then on one write each
    int early = getch();  // sends the keypad's mode before the first frame
    if (early != ERR) ungetch(early);
    for (;;) {
        ShowFrame();
        screen_state.waiting_at_editor = true;
        std::optional<int> key = NextKey();
        screen_state.waiting_at_editor = false;
        if (!key) break;
        screen_state.message.clear();
        if (KeyListTakes(*key) || MachineTakes(*key)) continue;
        if (!ActOnKey(*key) || EndingSignal()) break;
    }
    // The machine stops before the session ends, however it ends.
    Disconnect(EndingSignal() ? EndingSignalName() : screen_state.input_gone ? "the terminal went away" : "quitting");
    if (!isendwin()) endwin();  // the terminal's modes and screen as they were
    delscreen(terminal);
    GiveBackJobControl(took_suspend);
    std::optional<Failure> failure = EndSession(screen_state.input_gone);
    if (!failure && screen_state.send_failed) failure = Failure{EXIT_FAILED, ""};  // the send said why
    return failure;
}
