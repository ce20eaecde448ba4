// console.h - the line console: frames and dialogs on standard output, keys
// from standard input, read one character at a time as a script pipes them.
//
//     if (!WaitForRoom()) return SessionFailure();  // a terminal too small: the person quit
//     return RunEditor();                           // until q or the end of input; what failed
#ifndef CONSOLE_H
#define CONSOLE_H

#include <optional>

#include "front/session/session.h"

// Composes one frame of the line console on the grid and prints it.
void Render();

// The export dialog of the line console: asks for a format and a file name
// and exports the table. (The screen's is CompileOnScreen.)
void Compile();

// The line console: renders, reads and applies keys until the quit key or the
// end of input, and scrolls the console clear. On a terminal, a quit that
// would lose points not yet exported asks first. Gives what failed (see
// EndSession).
std::optional<Failure> RunEditor();

// On a terminal smaller than a frame and what an export prints below it, says
// so and waits for a line: Enter starts, a line that starts with q or the end
// of the input quits (false).
bool WaitForRoom();

#endif
