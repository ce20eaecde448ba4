// Sending a drawing to a GRBL controller from the command line: the wait
// that drives the sender, the keys q and space when standard input is a
// terminal, the ending signals, and the progress on standard error.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "front/send/send.h"
#include "front/session/session.h"
#include "quern/quernconsole.h"

namespace {

// Standard input as the keys q and space while sending: a terminal read
// key by key without echo; Ctrl-C still sends SIGINT. Ctrl-Z and Ctrl-S
// are keys that do nothing: a program suspended, or held by its paused
// output, would leave the controller to run dry with the tool down.
struct Keys {
    bool raw = false;      // the terminal's modes were changed
    bool reading = false;  // keys are read: until the input ends
    termios before{};      // the terminal's modes, given back at the end
};

void TakeTerminalKeys(Keys& keys) {
    if (!isatty(0) || tcgetattr(0, &keys.before) != 0) return;
    termios raw = keys.before;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    keys.raw = keys.reading = tcsetattr(0, TCSANOW, &raw) == 0;
}

void GiveTerminalKeysBack(Keys& keys) {
    if (keys.raw) tcsetattr(0, TCSANOW, &keys.before);
}

// What standard error shows: on a terminal one progress line, drawn over
// in place; else a line for each event, never a redraw.
struct Progress {
    bool redraw = isatty(2);
    std::string shown;        // the progress line on the terminal now
    GrblTime drawn{};         // when it was drawn
    std::string state;        // the controller's state last written out
    size_t tenths = 0;        // tenths of the program last written out
};

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

void WriteErrors(const std::string& text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}

// Shows the news, then the progress where it changed; all in one write.
void ShowProgress(Connection& link, Progress& progress, GrblTime now) {
    std::string out;
    for (const ConnectionNews& news : link.news) {
        if (progress.redraw && !progress.shown.empty()) out += "\r\x1b[K";
        progress.shown.clear();
        out += PenwoldSays("", news.text) + "\n";
    }
    link.news.clear();
    if (Streaming(link) && !ConnectionOver(link)) {
        std::string line = PenwoldSays("", ProgressText(link, now));
        const ProgramSend& send = link.send;
        size_t tenths = send.program.empty() ? 10 : send.stream.acknowledged * 10 / send.program.size();
        if (progress.redraw) {
            if (line != progress.shown && (progress.shown.empty() || now - progress.drawn >= REDRAW_EVERY)) {
                out += "\r" + line + "\x1b[K";
                progress.shown = line;
                progress.drawn = now;
            }
        } else if (ControllerState(link) != progress.state || tenths != progress.tenths) {
            out += line + "\n";
        }
        progress.state = ControllerState(link);
        progress.tenths = tenths;
    }
    WriteErrors(out);
}

// Reads the keys typed: q stops, space holds and resumes. The end of the
// input (a terminal that went away) stops too, as nobody can stop it then.
void ReadKeys(Connection& link, Keys& keys, GrblTime now) {
    do {
        int key = ReadChar();
        if (key == EOF) {
            keys.reading = false;
            if (!EndingSignal()) StopSend(link, "the terminal went away", now);
            return;
        }
        if (key == 'q') StopSend(link, "q pressed", now);
        if (key == ' ') HoldOrResume(link);
    } while (console_input.next < console_input.end);
}

}  // namespace

int RunSend(const Machine& machine, const Drawing& drawing, const std::string& port, bool check) {
    return RunSendProgram(machine, MachineProgram(machine, drawing.points), port, check);
}

int RunSendProgram(const Machine& machine, std::string program, const std::string& port, bool check) {
    // A signal from here on stops the stream safely before the program ends
    // by it. Progress that nobody reads any more (a closed pipe) is no reason
    // to leave the machine mid-program.
    CatchEndingSignals();
    signal(SIGPIPE, SIG_IGN);
    Keys keys;
    TakeTerminalKeys(keys);
    Progress progress;
    PortLink link = OpenPortLink(machine, port, GrblClock::now());
    Connection& connection = link.connection;
    QueueProgram(connection, std::move(program), check);
    connection.attended = keys.reading;  // space can resume a hold only from a terminal
    bool signalled = false;
    for (;;) {
        GrblTime now = GrblClock::now();
        if (EndingSignal() && !signalled) {
            signalled = true;
            StopSend(connection, EndingSignalName(), now);
        }
        ShowProgress(connection, progress, now);
        if (ConnectionOver(connection)) break;
        // The wake pipe stays readable once a signal came: it is left out of
        // the waits of the stop that follows.
        pollfd others[2] = {{keys.reading && !connection.stopping ? 0 : -1, POLLIN, 0},
                            {signalled ? -1 : console_wake.fd, POLLIN, 0}};
        WaitOnPort(link, others, 60'000, nullptr);
        if (others[0].revents) ReadKeys(connection, keys, GrblClock::now());
    }
    if (progress.redraw && !progress.shown.empty()) WriteErrors("\n");
    // The port first: where it is the terminal itself, its modes of before
    // are the keys' modes, and the terminal's own come back last.
    ClosePortLink(link);
    GiveTerminalKeysBack(keys);
    StopIfSignalled();
    return connection.failed ? EXIT_FAILED : EXIT_DONE;
}
