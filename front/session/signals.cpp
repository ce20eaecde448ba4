// The signals that end a session unasked (a closed terminal or connection,
// kill, Ctrl-C, Ctrl-\): the points not yet exported are saved first.
//
// The handler only records the signal and wakes a waiting read through
// quern's wake pipe (console_wake); the key loop then calls EndBySignal,
// outside the handler, where saving a file is safe. System calls are not restarted, so a
// signal also interrupts an export that waits, such as for a FIFO nobody
// reads; an export that writes a file finishes or fails as usual and never
// leaves its temporary file behind. The signals are caught only while an
// editor runs: before, nothing can be lost, and their usual action is right.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "editor/editor.h"
#include "front/session/session.h"
#include "quern/quernconsole.h"

namespace {

constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// A shell gives a program that a signal ended this exit status plus the
// signal's number.
constexpr int KILLED_BY_SIGNAL = 128;

volatile sig_atomic_t ending_signal = 0;  // the first ending signal that came, 0 before

void OnEndingSignal(int signo) {
    if (ending_signal == 0) ending_signal = signo;
    WakeConsole();  // a waiting read or write gives up
}

}  // namespace

void RescueUnexported() {
    if (UnexportedPoints() == 0) return;
    // The save's own writes must not give up, even when an ending signal
    // comes while they run, as a hang-up's SIGHUP does after a terminal
    // seen gone.
    HearConsoleWake();
    std::variant<std::string, FileFailure> saved = RescueTable(".");
    const char* home = std::getenv("HOME");
    if (std::holds_alternative<FileFailure>(saved) && home && *home) saved = RescueTable(home);
    std::string points = PointCount(numpoints);
    if (const FileFailure* failed = std::get_if<FileFailure>(&saved))
        Report(PenwoldSays("", "could not save " + points, failed->err));
    else
        Report(PenwoldSays("", points + " saved to " + std::get<std::string>(saved)));
}

void CatchEndingSignals() {
    if (!MakeConsoleWake()) return;  // no pipe: the signals keep their default action
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting system call gives up
    for (int signo : ENDING_SIGNALS) {
        struct sigaction before {};
        sigaction(signo, nullptr, &before);
        if (before.sa_handler == SIG_IGN) continue;  // as under nohup: the caller chose to ignore it
        sigaction(signo, &action, nullptr);
    }
}

int EndingSignal() { return ending_signal; }

std::string EndingSignalName() {
    const char* name = sigabbrev_np(EndingSignal());
    return name ? std::string("SIG") + name : "a signal";
}

void EndBySignal(int signo) {
    // What the console has still to print is dropped (console_wake is awake,
    // so the flush gives up at once): output that nobody takes, such as a
    // pipe nobody reads, must not hold the save.
    FlushOutput();
    RescueUnexported();
    signal(signo, SIG_DFL);
    raise(signo);
    _exit(KILLED_BY_SIGNAL + signo);  // only when the default action did not end the program
}

void StopIfSignalled() {
    if (int signo = EndingSignal()) EndBySignal(signo);
}
