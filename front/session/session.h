// session.h - what every front end shares about a session, and the command
// line that starts one: the status line, the export menu, the quit question,
// the machine profile a person names, the one way a problem is said and the
// exit status it leads to, and the signals that end a session unasked.
//
//     int status = RunCommandLine(args);            // the program
//     return Failed(EXIT_REFUSED, path, "unknown setting 'cel'");  // a Failure
//     return EndWith(SessionFailure());             // says what failed; the exit status
//     CatchEndingSignals(); ... StopIfSignalled();  // saves the points, then ends by the signal
#ifndef SESSION_H
#define SESSION_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "drawing/drawing.h"
#include "drawing/machine.h"

// The status line of a frame, without its line end.
std::string StatusLine();

// What the screen shows after the status line under a machine profile,
// "  MACHINE: plotter"; empty without one.
std::string MachineOnStatus();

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

// Why a run of the program ends other than as asked: the exit status it
// ends with, and what standard error says of it, its lines without the last
// line end; nothing to say where it was said when it happened (a failed
// export, a terminal gone). Every way a run fails is one of these, and
// EndWith is the one way it ends with it.
struct [[nodiscard]] Failure {
    ExitCode code;
    std::string said;
};

// A failure or a refusal as the program says it (PenwoldSays).
Failure Failed(ExitCode code, std::string_view subject, std::string_view what, int err = 0);

// Ends a run: says failure, if there is one, after what the console shows,
// and gives the exit status: the failure's, or EXIT_DONE without one.
int EndWith(const std::optional<Failure>& failure);

// Delivers what the console still holds, and gives what went wrong in the
// session that the exit status must show: an export that failed, input that
// could not be read ("Error reading input: ...") or a console that could not
// be written ("Error writing output: ..."); nothing when all went well.
std::optional<Failure> SessionFailure();

// Ends a session, once its front end has given the console back: by the
// ending signal that came, if one came; else, when the terminal went away,
// after saving the points that would be lost, as a failure; else with
// SessionFailure's.
std::optional<Failure> EndSession(bool terminal_gone);

// The machine profile called name: the person's own file of that name
// ($XDG_CONFIG_HOME/penwold/NAME.toml, by default ~/.config/penwold/), else
// the built-in, or the file at name when it holds a '/'; or the refusal
// when there is none or it is refused.
std::variant<Machine, Failure> FindMachine(const std::string& name);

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
// where on standard error. Its writes go on even once an ending signal has
// come.
void RescueUnexported();

// Saves the table as G-code when points would be lost, says where on
// standard error, and ends the program by signo, as its default action
// does, so that the caller sees the signal. A front end restores the
// terminal first.
[[noreturn]] void EndBySignal(int signo);

// Ends the program by the ending signal that came, if one came.
void StopIfSignalled();

// The program: reads the command line, then opens, previews, converts,
// sends or edits. Gives the exit status: 0, 1 on a failure, 2 on a wrong
// command line.
int RunCommandLine(std::span<char* const> args);

#endif
