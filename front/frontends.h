// frontends.h - the parts of the program that talk to a person: the line
// console (frames and dialogs on standard output, keys from standard input),
// the screen mode (the whole terminal, through ncurses), the save when a
// signal ends a session, and the command line that chooses what to run.
#ifndef FRONTENDS_H
#define FRONTENDS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drawing/drawing.h"
#include "drawing/machine.h"

// Whether this build has the screen mode.
#ifdef PENWOLD_SCREEN
inline constexpr bool SCREEN_MODE = true;
#else
inline constexpr bool SCREEN_MODE = false;
#endif

// The screen mode's rows when the whole grid shows: the banner, the status
// line, the grid, and a message line below it.
inline constexpr int SCREEN_BANNER_ROW = 0;
inline constexpr int SCREEN_STATUS_ROW = SCREEN_BANNER_ROW + 1;
inline constexpr int SCREEN_GRID_TOP = SCREEN_STATUS_ROW + 1;
inline constexpr int SCREEN_MESSAGE_ROW = SCREEN_GRID_TOP + GRID_ROWS;
inline constexpr int SCREEN_ROWS = SCREEN_MESSAGE_ROW + 1;

// The smallest terminal the screen mode shows the editor on, through a view
// of the grid that scrolls; below it, it says how large it must be.
inline constexpr int SCREEN_MIN_COLUMNS = 60;
inline constexpr int SCREEN_MIN_ROWS = 10;

// What a key does.
enum KeyAction {
    MOVE_LEFT, MOVE_RIGHT, MOVE_UP, MOVE_DOWN, ASK_STEP, TOGGLE_PEN, PLACE, DELETE_POINT,
    UNDO, REDO, SHOW_PATH, EXPORT, WRITE_BACK, SEND_DRAWING, SHOW_HELP, REDRAW, QUIT,
};

inline constexpr int CTRL_D = 4;
inline constexpr int CTRL_L = 12;
inline constexpr int CTRL_R = 18;

// One key and what it does, in both front ends or in the screen mode only.
// The screen's key list shows the bindings that have names; its banner names
// those that have a banner text, as far as the terminal's width allows.
struct KeyBinding {
    int key;
    KeyAction action;
    bool screen_only = false;
    const char* names = nullptr;  // the key as the key list names it, with the screen's other keys for it
    const char* does = nullptr;
    const char* banner = nullptr;  // the key as the banner names it, "undo u"; nothing for a key it leaves out
    // Which keys a banner keeps as the terminal narrows: those of rank 1 are
    // kept longest, and those of rank 0 even alone, without the program's name.
    int rank = 0;
    const char* fuller = nullptr;  // a longer banner text, once the keys of the next rank fit too
    bool over_grid = false;        // named on the banner over the whole grid
};

// The keys of both front ends. Every other key does nothing.
inline constexpr KeyBinding KEY_BINDINGS[] = {
    {.key = 'a', .action = MOVE_LEFT, .names = "a Left", .does = "cursor left by the step",
     .banner = "move a e , o", .rank = 2, .fuller = "move a e , o arrows", .over_grid = true},
    {.key = 'e', .action = MOVE_RIGHT, .names = "e Right", .does = "cursor right by the step"},
    {.key = ',', .action = MOVE_UP, .names = ", Up", .does = "cursor up by the step"},
    {.key = 'o', .action = MOVE_DOWN, .names = "o Down", .does = "cursor down by the step"},
    {.key = '.', .action = ASK_STEP, .names = ".", .does = "asks for a new step", .banner = "step .", .rank = 4,
     .over_grid = true},
    {.key = 'p', .action = TOGGLE_PEN, .names = "p", .does = "flips the pen flag", .banner = "pen p", .rank = 4,
     .over_grid = true},
    {.key = ' ', .action = PLACE, .names = "space", .does = "places a point", .banner = "point space", .rank = 2,
     .over_grid = true},
    {.key = 'x', .action = DELETE_POINT, .screen_only = true, .names = "x",
     .does = "deletes the latest point in the cursor's cell", .banner = "delete x", .rank = 4},
    {.key = 'u', .action = UNDO, .screen_only = true, .names = "u", .does = "undoes the last change to the points",
     .banner = "undo u", .rank = 2, .over_grid = true},
    {.key = CTRL_R, .action = REDO, .screen_only = true, .names = "Ctrl-R", .does = "redoes what u undid",
     .banner = "redo Ctrl-R", .rank = 4},
    {.key = 'v', .action = SHOW_PATH, .screen_only = true, .names = "v", .does = "shows or hides the path",
     .banner = "path v", .rank = 4, .over_grid = true},
    {.key = 'y', .action = EXPORT, .names = "y", .does = "exports: format, then file name", .banner = "export y",
     .rank = 2, .over_grid = true},
    {.key = 'w', .action = WRITE_BACK, .screen_only = true, .names = "w",
     .does = "writes back to the file opened or last written", .banner = "write w", .rank = 3},
    {.key = 's', .action = SEND_DRAWING, .screen_only = true, .names = "s",
     .does = "sends the drawing to the GRBL controller", .banner = "send s", .rank = 5},
    {.key = '?', .action = SHOW_HELP, .screen_only = true, .names = "? F1", .does = "shows these keys",
     .banner = "keys ?", .rank = 0},
    {.key = CTRL_L, .action = REDRAW, .screen_only = true, .names = "Ctrl-L", .does = "redraws the screen"},
    {.key = 'q', .action = QUIT, .names = "q Ctrl-D", .does = "quits", .banner = "quit q", .rank = 1,
     .over_grid = true},
    {.key = CTRL_D, .action = QUIT, .screen_only = true},
};

// What key does in the line console, or in the screen mode when screen is
// set; nothing for a key without a binding.
std::optional<KeyAction> BoundAction(int key, bool screen);

// Composes one frame of the line console on the grid and prints it.
void Render();

// The status line of a frame, without its line end.
std::string StatusLine();

// What the screen shows after the status line under a machine profile,
// "  MACHINE: plotter"; empty without one.
std::string MachineTag();

// The machine profile called name: the person's own file of that name
// ($XDG_CONFIG_HOME/penwold/NAME.toml, by default ~/.config/penwold/), else
// the built-in, or the file at name when it holds a '/'. Nothing, after
// saying why on standard error, when there is none or it is refused.
std::optional<Machine> FindMachine(const std::string& name);

// The format the export menu's choice names: 1 raw G-code, 2 OpenSBP;
// nothing for any other choice.
std::optional<Format> MenuFormat(std::optional<int32_t> choice);

// The export menu's entries, "1. RAW GCODE" and on, with between them
// between; and their numbers, "1 or 2".
std::string MenuEntries(std::string_view between);
std::string MenuNumbers();

// What a quit that would lose points not yet exported asks, without a line end.
std::string QuitQuestion(uint32_t unexported);

// What to do at a quit key, the same in both front ends: nothing when the
// session ends. When points would be lost, ask shows the question and gives
// the answer, a key, or nothing when the input ended or a signal came; a quit
// key or nothing ends the session, and any other answer is given back, to be
// applied as a key.
std::optional<int> AnswerToQuit(bool screen, const std::function<std::optional<int>(const std::string&)>& ask);

// The export dialog of the line console: asks for a format and a file name
// and exports the table. (The screen's is CompileOnScreen.)
void Compile();

// The line console: renders, reads and applies keys until the quit key or the
// end of input, and scrolls the console clear. On a terminal, a quit that
// would lose points not yet exported asks first. Gives the exit status (see
// SessionStatus).
int RunEditor();

// On a terminal smaller than a frame and what an export prints below it, says
// so and waits for a line: Enter starts, a line that starts with q or the end
// of the input quits (false).
bool WaitForRoom();

// How a run of the program ends: its exit status.
enum ExitCode {
    EXIT_DONE = 0,     // everything asked for was done
    EXIT_FAILED = 1,   // something failed on the way: an export, a file, the console, a send
    EXIT_REFUSED = 2,  // nothing was begun: a wrong command line, no such machine, no screen mode here
};

// A line as the program says it on standard error, without its line end:
// "penwold: ", then the subject (a file, a machine, a port) and what about
// it, each where there is one, then the system's reason for err where there
// is one, with a colon and a blank between them. Every part goes through
// CaretNotation, so that text from outside can never drive the terminal.
std::string PenwoldSays(std::string_view subject, std::string_view what, int err = 0);

// Says a failure or a refusal so, after what the console shows, and gives
// the exit status it ends the program with.
int Failed(ExitCode code, std::string_view subject, std::string_view what, int err = 0);

// Delivers what the console still holds and reports what went wrong in the
// session. Gives the exit status: EXIT_DONE, or EXIT_FAILED when an export
// failed, the input could not be read or the console could not be written.
int SessionStatus();

// Ends a session, once its front end has given the console back: by the
// ending signal that came, if one came; else, when the terminal went away,
// after saving the points that would be lost, with status 1; else with
// SessionStatus's.
int EndSession(bool terminal_gone);

// Catches the signals that end a session unasked (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM), but for those that the program was started with ignored. The
// handler records the signal and wakes a waiting read; the front end then
// calls StopIfSignalled.
void CatchEndingSignals();

// The ending signal that came, or 0.
int EndingSignal();

// Its name, "SIGTERM".
std::string EndingSignalName();

// Writes the table to a rescue file in the current folder, or in $HOME where
// the current folder takes no new file, when points would be lost, and says
// where on standard error.
void RescueUnexported();

// Saves the table as G-code when points would be lost, says where on
// standard error, and ends the program by signo, as its default action
// does, so that the caller sees the signal. A front end restores the
// terminal first.
[[noreturn]] void EndBySignal(int signo);

// Ends the program by the ending signal that came, if one came.
void StopIfSignalled();

// The serial port that the screen's send key sends to, from --port; empty:
// the one the machine profile names.
inline std::string screen_port;

// The screen mode: a full-screen editor on the terminal, which standard input
// and output must both be. Gives the exit status as RunEditor does, and 1
// after a send that did not end with every line taken.
int RunScreen();

// Sends the drawing as the machine's G-code to a GRBL controller on port,
// in its check mode when check is set, showing the progress on standard
// error; q and space stop and hold it when standard input is a terminal.
// Gives the exit status: 0 when every line was acknowledged and the
// controller is idle, 1 on an error, an alarm, a port that went away, a
// refusal or a stop; an ending signal stops it safely, then ends the
// program by that signal.
int RunSend(const Machine& machine, const Drawing& drawing, const std::string& port, bool check);

// The program: reads the command line, then opens, previews or edits. Gives
// the exit status: 0, 1 on a failure, 2 on a wrong command line.
int RunCommandLine(std::span<char* const> args);

#endif
