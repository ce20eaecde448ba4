// frontends.h - the parts of the program that talk to a person: the line
// console (frames and dialogs on standard output, keys from standard input),
// the screen mode (the whole terminal, through ncurses), the save when a
// signal ends a session, and the command line that chooses what to run.
#ifndef FRONTENDS_H
#define FRONTENDS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "drawing/drawing.h"
#include "drawing/machine.h"

// Whether this build has the screen mode, and the rows it needs: a banner,
// the status line, the grid and a message line.
#ifdef PENWOLD_SCREEN
inline constexpr bool SCREEN_MODE = true;
#else
inline constexpr bool SCREEN_MODE = false;
#endif
inline constexpr int SCREEN_ROWS = 1 + 1 + GRID_ROWS + 1;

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

// What a quit that would lose points not yet exported asks, without a line end.
std::string QuitQuestion(uint32_t unexported);

// The export dialog: asks for a format and a file name and exports the table.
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

// Delivers what the console still holds and reports what went wrong in the
// session. Gives the exit status: 0, or 1 when an export failed, the input
// could not be read or the console could not be written.
int SessionStatus();

// Catches the signals that end a session unasked (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM), but for those that the program was started with ignored. The
// handler records the signal and wakes a waiting read; the front end then
// calls StopIfSignalled.
void CatchEndingSignals();

// The ending signal that came, or 0.
int EndingSignal();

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

// The screen mode: a full-screen editor on the terminal, which standard input
// and output must both be. Gives the exit status as RunEditor does.
int RunScreen();

// The program: reads the command line, then opens, previews or edits. Gives
// the exit status: 0, 1 on a failure, 2 on a wrong command line.
int RunCommandLine(std::span<char* const> args);

#endif
