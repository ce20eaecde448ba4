// screen.h - what the screen mode's files share: the screen's state, beside
// the editor's, in one record, and what each file offers the others. Only the
// screen mode's files include it: screen.cpp runs the session,
// screenframe.cpp composes what the terminal shows, screeninput.cpp reads
// keys and follows job control, screenprompts.cpp asks on the message line,
// screenkeys.cpp applies a key, screensend.cpp sends the drawing to a
// machine, screenmachine.cpp keeps a connection to it open between keys and
// screenmachinekeys.cpp holds what the machine's keys do.
#ifndef SCREEN_H
#define SCREEN_H

#include <signal.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drawing/drawing.h"
#include "editor/editor.h"
#include "front/screen/screenmode.h"
#include "front/send/send.h"
#include "front/session/keys.h"
#include "front/session/session.h"
#include "front/screen/screenlayout.h"

// The machine at the keyboard: the connection that stays open between keys,
// and what the screen keeps of it.
struct ScreenMachine {
    std::optional<PortLink> link;           // the connection, while there is one
    bool jog_mode = false;                  // the cursor keys jog the tool, and the cursor follows it
    bool tool_may_be_on = false;            // a line of the person's own switched the tool since a program ran
    std::string task_line;                  // a line that waits for its answer ($H, the pin, the person's), or empty
    std::string task_done;                  // what the message line says once it is answered well; empty for
                                            // the person's own line, whose answers show
    std::vector<ConnectionNews> task_news;  // what came with its answer
    std::vector<ConnectionNews> told;       // what the message line tells since the last key
    std::vector<ConnectionNews> pending;    // news that came while a question waited for its answer
    std::string said;                       // the message line as the machine last set it
    std::string shown;                      // what the frame's status line showed of the machine when last drawn
    std::string news_shown;                 // and what it showed of the tool, the cursor and the message
    GrblTime drawn{};                       // when that was
    std::string last_line;                  // the person's last line to the controller, offered again
};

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
    std::optional<Point> tool;            // the cell the tool stands on, while connected or sending
    bool send_failed = false;             // a send ended without every line taken: the exit status is 1
    bool quit_asked = false;              // a quit key came in a prompt while the terminal was too small
    std::string port;                     // the port the send key sends to, from --port; empty: the profile's
    bool waiting_at_editor = false;       // a key is waited for at the editor, not in a question or prompt
    bool prompt_shown = false;            // the frame last shown had the terminal's cursor in a prompt
    std::string list_name;                // the list over the grid, when it is not the key list: the line it answers
    std::vector<std::string> list;        // and its lines
    ScreenMachine machine;
    sigset_t waiting_mask;                // the signal mask while a key is waited for: SIGWINCH and SIGTSTP come only then
    volatile sig_atomic_t suspend_asked = 0;  // Ctrl-Z (SIGTSTP) came
};

inline ScreenState screen_state;

// The milliseconds a wait takes when no redraw is due.
inline constexpr int NOTHING_DUE = INT_MAX;

// Keys beyond those of ncurses.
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

// screenprompts.cpp, for the machine's line: edits a line of text after
// prompt on the message line, starting from offered (the first key typed
// replaces it), at most longest bytes; nothing at Esc.
std::optional<std::string> AskLine(const std::string& prompt, size_t longest, const std::string& offered = "");

// screensend.cpp: sends the drawing under the session's profile to the GRBL
// controller on the port of --port or the profile, after asking, with the
// tool's mark on the grid and the progress on the message line; over the
// connection that is open, when there is one. The drawing stays as it was.
void SendOnScreen();
// The port of --port or the profile for sending (or connecting); nothing,
// after saying why, when there is none or the profile cannot send.
std::optional<std::string> MachinePort(bool connecting);
// Follows a program streaming over link until it ends (a connection that
// stays, once it stops streaming): space holds and resumes, q, Ctrl-D and
// Esc stop, the cursor keys move the cursor, an ending signal or the
// terminal going away stops it, with the progress on the message line and
// the tool's mark on the grid; opening is what the message line says before
// the first news. Gives everything it said.
std::vector<ConnectionNews> FollowProgram(PortLink& link, const std::string& opening = "");
// The milliseconds until what the machine does may be drawn again, when the
// frame was last drawn for it at drawn: ten times a second at most; 0 when
// it may now.
int RedrawDueMs(GrblTime drawn, GrblTime now);
// Waits, at most wait_ms, for link's port, a key or the terminal going away,
// or (where wake is set) a signal: with the screen's waiting mask, so that a
// resize or Ctrl-Z that comes meanwhile ends the wait. Then moves the
// conversation on, and notes a terminal that went away.
void WaitOnPortAndTerminal(PortLink& link, int wait_ms, bool wake);
// What went wrong among news, then the latest of it, as the message line
// says how something ended.
std::string NewsMessage(const std::vector<ConnectionNews>& said);

// screenmachine.cpp: the machine at the keyboard, over a connection that
// stays open between keys.
bool Connected();
// Connects to the controller on the port of --port or the profile; or, when
// connected, stops the machine and disconnects.
void ConnectOrDisconnect();
// Waits, as NextKey does, for a key, the port or a signal, while connected;
// takes in what the controller said, and shows the frame again where that
// changed it, at most ten times a second.
void WaitForKeyOrMachine();
// The machine's parts of the status line; none while not connected.
std::vector<std::string> MachineStatusLine();
// Tells news on the message line, after what went wrong since the last
// key; a problem rings the bell.
void TellNews(const ConnectionNews& news);
// Puts text on the message line, as the first of what the machine tells
// until the next key.
void StartTelling(const std::string& text);
// Stops whatever moves the machine, saying why, and waits until it rests
// (at most a while).
void StopTheMachine(const std::string& why);
// Stops the machine, turns off a tool that a line of the person's own may
// have left on, and closes the connection.
void Disconnect(const std::string& why);

// screenmachinekeys.cpp: what the machine's keys do.
// Takes a key before the editor does: a stop key stops the machine, a quit
// key stops it before the quit goes on, and in jog mode the cursor keys jog
// and space places a point where the tool stands. Whether it took the key.
bool MachineTakes(int key);
void ToggleJogMode();
void JogZ(int up);
void Home();
void Unlock();
void GoToCursor();
void PinDrawing();
void ZeroZ();
void FrameDrawing();
void TypeLine();
// What the message line says once the line that waited was answered: what
// went wrong, or what it did; a line of the person's own with several
// answers shows them in a list over the grid.
ConnectionNews TaskEnding();

#endif
