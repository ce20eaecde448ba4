// screen.h - what the screen mode's files share: the screen's state, beside
// the editor's, in one record, and what each file offers the others. Only the
// screen mode's files include it: screen.cpp runs the session,
// screenframe.cpp composes what the terminal shows, screeninput.cpp reads
// keys and follows job control, screenprompts.cpp asks on the message line,
// screenkeys.cpp applies a key, and screensend.cpp sends the drawing to a
// machine.
#ifndef SCREEN_H
#define SCREEN_H

#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "drawing/drawing.h"
#include "editor/editor.h"
#include "front/screen/screenmode.h"
#include "front/session/keys.h"
#include "front/session/session.h"
#include "front/screen/screenlayout.h"

// The screen's own state, beside the editor's.
struct ScreenState {
    bool path_shown = false;              // the path view is on
    Layer path = BlankLayer();            // the path's characters, as last traced
    std::optional<uint64_t> path_traced;  // the editor's change count when the path was traced
    std::string message;                  // what the message line says until the next key
    std::optional<int> key_list_page;     // the page of the key list that shows over the grid until the next key
    int key_list_pages = 1;               // how many pages the key list took when it last showed
    bool colour = false;                  // cells are painted
    bool wheeled = false;                 // the wheel scrolled the view last: keep the cursor in it, no margin
    int view_left = -1;                   // the view's top left grid cell, kept from frame to frame
    int view_top = -1;
    std::optional<std::pair<int, int>> grid_cursor;  // where the cursor's cell shows, when it does
    bool input_gone = false;              // the terminal went away without a signal
    std::optional<Point> tool;            // the cell the tool stands on while the drawing is sent
    bool send_failed = false;             // a send ended without every line taken: the exit status is 1
    bool quit_asked = false;
    std::string port;                     // the port the send key sends to, from --port; empty: the profile's              // a quit key came in a prompt while the terminal was too small
    sigset_t waiting_mask;                // the signal mask while a key is waited for: SIGWINCH and SIGTSTP come only then
    volatile sig_atomic_t suspend_asked = 0;  // Ctrl-Z (SIGTSTP) came
};

inline ScreenState screen_state;

// Keys beyond those of ncurses.
inline constexpr int ESC = 27;
inline constexpr int UNKNOWN_SEQUENCE = -2;  // an escape sequence ncurses does not know, read whole and dropped

// screenframe.cpp: shows the frame, or the size message on a terminal too
// small; with prompt set, the terminal's cursor stands at the end of the
// message, as in a prompt.
void ShowFrame(bool prompt = false);
// The view as the frame shows it now.
View FrameView();
// Whether the terminal is too small for the editor.
bool TerminalTooSmall();
// Paints the cells when the terminal has colour and NO_COLOR is not set.
void StartColour();

// screeninput.cpp: the next key, or nothing when an ending signal came or
// the terminal went away.
std::optional<int> NextKey();
// The next key typed, or nothing when none has come: it never waits.
std::optional<int> ReadyKey();
// Whether key only redraws, in the grid and in prompts alike: a resize,
// Ctrl-L (which also repaints the whole terminal), a mouse report, an unknown
// escape sequence.
bool OnlyRedraws(int key);
// Rings the bell for a key that the terminal is too small to show acting;
// keys that only redraw pass silently.
void RefuseUnseen(int key);
bool IsEnter(int key);
bool IsBackspace(int key);
// Takes SIGWINCH and SIGTSTP, so that a resize and Ctrl-Z come only while a
// key is waited for, and Ctrl-Z from ncurses where job control is on; gives
// whether it took Ctrl-Z. GiveBackJobControl undoes it.
bool TakeJobControl();
void GiveBackJobControl(bool took_suspend);
// Takes Ctrl-S and Ctrl-Q as keys rather than the terminal's flow control.
void TakeFlowControlKeys();

// screenprompts.cpp: the prompts on the message line and what it says.
void AskStep();
void CompileOnScreen();
void WriteBack();
std::optional<int> AskToQuit(const std::string& question);
// Asks a question on the message line: whether its answer is y.
bool AskYesNo(const std::string& question);
// Says a failure on the message line, with the bell.
void Complain(const std::string& what);

// screenkeys.cpp: what key does in the screen mode, its own keys (arrows,
// F1) as the table's; nothing for a key without a binding.
std::optional<KeyAction> ScreenAction(int key);
// Applies one key other than a quit key.
void ApplyKey(int key);
// Shows the key list over the grid, from its first page, until the next key.
void ShowKeyList();
// Whether the key list, showing over the grid, takes key: the key turns to
// the next page, or closes the list after the last, and does no more. A
// resize keeps the list, and a terminal too small to show it takes no key.
bool KeyListTakes(int key);

// screensend.cpp: sends the drawing under the session's profile to the GRBL
// controller on the port of --port or the profile, after asking, with the
// tool's mark on the grid and the progress on the message line; the drawing
// stays as it was.
void SendOnScreen();

#endif
