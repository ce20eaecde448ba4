// Sending a drawing to a GRBL controller from the command line: the wait
// that drives the sender, the keys q and space when standard input is a
// terminal, the ending signals, and the progress on standard error.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "front/send/send.h"
#include "front/session/session.h"
#include "front/send/sender.h"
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

void TakeKeys(Keys& keys) {
    if (!isatty(0) || tcgetattr(0, &keys.before) != 0) return;
    termios raw = keys.before;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    keys.raw = keys.reading = tcsetattr(0, TCSANOW, &raw) == 0;
}

void GiveKeysBack(Keys& keys) {
    if (keys.raw) tcsetattr(0, TCSANOW, &keys.before);
}

// What standard error shows: on a terminal one progress line, drawn over
// in place; else a line for each event, never a redraw.
struct Progress {
    bool redraw = isatty(2);
    std::string shown;        // the progress line on the terminal now
    SendTime drawn{};         // when it was drawn
    std::string state;        // the controller's state last written out
    size_t tenths = 0;        // tenths of the program last written out
};

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

void Write(const std::string& text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}

// Shows the news, then the progress where it changed; all in one write.
void Show(SendRun& run, Progress& progress, SendTime now) {
    std::string out;
    for (const SendNews& news : run.news) {
        if (progress.redraw && !progress.shown.empty()) out += "\r\x1b[K";
        progress.shown.clear();
        out += PenwoldSays("", news.text) + "\n";
    }
    run.news.clear();
    if (SendStreaming(run) && !SendOver(run)) {
        std::string line = PenwoldSays("", ProgressText(run, now));
        size_t tenths = run.program.empty() ? 10 : run.stream.acknowledged * 10 / run.program.size();
        if (progress.redraw) {
            if (line != progress.shown && (progress.shown.empty() || now - progress.drawn >= REDRAW_EVERY)) {
                out += "\r" + line + "\x1b[K";
                progress.shown = line;
                progress.drawn = now;
            }
        } else if (ControllerState(run) != progress.state || tenths != progress.tenths) {
            out += line + "\n";
        }
        progress.state = ControllerState(run);
        progress.tenths = tenths;
    }
    Write(out);
}

// Reads the keys typed: q stops, space holds and resumes. The end of the
// input (a terminal that went away) stops too, as nobody can stop it then.
void ReadKeys(SendRun& run, Keys& keys, SendTime now) {
    do {
        int key = ReadChar();
        if (key == EOF) {
            keys.reading = false;
            if (!EndingSignal()) StopSend(run, "the terminal went away", now);
            return;
        }
        if (key == 'q') StopSend(run, "q pressed", now);
        if (key == ' ') HoldOrResume(run);
    } while (console_input.next < console_input.end);
}

}  // namespace

int RunSend(const Machine& machine, const Drawing& drawing, const std::string& port, bool check) {
    SendRun run = NewSendRun(SendSettingsFor(machine), MachineProgram(machine, drawing.points), check);
    // A signal from here on stops the stream safely before the program ends
    // by it. Progress that nobody reads any more (a closed pipe) is no reason
    // to leave the machine mid-program.
    CatchEndingSignals();
    signal(SIGPIPE, SIG_IGN);
    Keys keys;
    TakeKeys(keys);
    Progress progress;
    StartSend(run, port, SendClock::now());
    bool signalled = false;
    for (;;) {
        SendTime now = SendClock::now();
        if (EndingSignal() && !signalled) {
            signalled = true;
            StopSend(run, EndingSignalName(), now);
        }
        Show(run, progress, now);
        if (SendOver(run)) break;
        // The wake pipe stays readable once a signal came: it is left out of
        // the waits of the stop that follows.
        pollfd fds[3] = {SendPortPoll(run),
                         {keys.reading && !run.stopping ? 0 : -1, POLLIN, 0},
                         {signalled ? -1 : console_wake.fd, POLLIN, 0}};
        poll(fds, 3, SendWaitMs(run, now));
        now = SendClock::now();
        SendWhenPolled(run, fds[0].revents, now);
        if (fds[1].revents) ReadKeys(run, keys, now);
        SendWhenDue(run, now);
    }
    if (progress.redraw && !progress.shown.empty()) Write("\n");
    GiveKeysBack(keys);
    EndSend(run);
    StopIfSignalled();
    return run.status;
}
