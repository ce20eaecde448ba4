// frontends.h - the parts of the program that talk to a person: the line
// console (frames and dialogs on standard output, keys from standard input)
// and the command line that chooses what to run.
#ifndef FRONTENDS_H
#define FRONTENDS_H

#include <span>

// Composes one frame of the line console on the grid and prints it.
void Render();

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

// The program: reads the command line, then opens, previews or edits. Gives
// the exit status: 0, 1 on a failure, 2 on a wrong command line.
int RunCommandLine(std::span<char* const> args);

#endif
