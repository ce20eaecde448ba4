// screenmode.h - the screen mode, the editor on the whole terminal through
// ncurses, as the rest of the program starts it; and the sizes it lays the
// editor out in.
//
//     if (SCREEN_MODE && OnTerminal()) return RunScreen(port);   // what failed, if anything
#ifndef SCREENMODE_H
#define SCREENMODE_H

#include <optional>
#include <string>

#include "drawing/drawing.h"
#include "front/session/session.h"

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

// The screen mode: a full-screen editor on the terminal, which standard input
// and output must both be; port is the serial port that the send key sends
// to (from --port), empty for the one the machine profile names. Gives what
// failed as RunEditor does, also a send that did not end with every line
// taken, and the refusal of a terminal that ncurses cannot drive.
std::optional<Failure> RunScreen(const std::string& port);

#endif
