// Sending the drawing to a GRBL controller from the screen mode: the question
// first, then one wait at a time over the terminal, the port and the wake
// pipe, while the tool's mark moves over the grid and the message line shows
// the progress, until the stream ends; over the connection that the machine
// keys keep open, when there is one, which the machine's own programs (go,
// the frame) stream over too. Nothing here changes the drawing.
#include <curses.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "front/screen/screen.h"
#include "front/send/send.h"
#include "quern/quernconsole.h"
#include "quern/querntext.h"

namespace {

// What the machine does is drawn again at most this often: the progress,
// the status line's numbers. News, keys and a tool that moves to another
// cell show at once.
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

// Whether a key's action only moves the cursor, which changes no point.
bool MovesTheCursor(std::optional<KeyAction> action) {
    return action == MOVE_LEFT || action == MOVE_RIGHT || action == MOVE_UP || action == MOVE_DOWN;
}

// A program as the screen follows it: the stream, everything it said, and
// what the terminal shows of it.
struct ScreenSend {
    PortLink& link;
    std::vector<ConnectionNews> said{};  // every piece of news, for the ending
    std::string latest{};         // the news the message line shows
    bool signalled = false;       // an ending signal came and stops the stream
    bool terminal_gone = false;   // the terminal went away and stops the stream
    bool heard_position = false;  // a status report has said where the tool stands
    bool redraw = true;           // something shows that must show at once
    std::string shown{};          // the message line as last drawn
    GrblTime drawn{};             // when it was drawn
};

// Takes the keys typed: space holds and resumes, a quit key or Esc stops,
// the cursor keys and the mouse move the cursor and the view (on a terminal
// large enough to show it), Ctrl-L and a resize redraw. Every other key
// rings the bell: nothing edits the drawing while the machine runs it.
void TakeKeysWhileSending(ScreenSend& send, GrblTime now) {
    while (std::optional<int> key = ReadyKey()) {
        send.redraw = true;
        std::optional<KeyAction> action = ScreenAction(*key);
        if (*key == ' ') {
            HoldOrResume(send.link.connection);
        } else if (action == QUIT || action == STOP_MACHINE) {
            StopSend(send.link.connection, *key == 'q' ? "q pressed" : *key == ESC ? "Esc pressed" : "Ctrl-D pressed",
                     now);
        } else if (*key == KEY_MOUSE || MovesTheCursor(action)) {
            if (TerminalTooSmall()) RefuseUnseen(*key);
            else ApplyKey(*key);
        } else if (!OnlyRedraws(*key)) {
            beep();
        }
    }
}

// An ending signal or a terminal gone stops the stream safely; Ctrl-Z is
// refused, as a program stopped would leave the machine to run out of lines
// with the tool down.
void FollowSignals(ScreenSend& send, GrblTime now) {
    if (EndingSignal() && !send.signalled) {
        send.signalled = true;
        StopSend(send.link.connection, EndingSignalName(), now);
    }
    if (screen_state.input_gone && !send.terminal_gone) {
        send.terminal_gone = true;
        StopSend(send.link.connection, "the terminal went away", now);
    }
    if (screen_state.suspend_asked) {
        screen_state.suspend_asked = 0;
        send.latest = "Ctrl-Z does not suspend while sending: the machine would be left with the tool down; q stops";
        send.redraw = true;
    }
}

// Takes in what the stream said and where the tool stands now.
void TakeNews(ScreenSend& send) {
    Connection& connection = send.link.connection;
    for (ConnectionNews& news : connection.news) {
        send.latest = news.text;
        send.said.push_back(std::move(news));
        send.redraw = true;
    }
    connection.news.clear();
    send.heard_position = send.heard_position || connection.last_status.has_value();
    std::optional<Point> tool = send.heard_position ? ToolCell(*session_machine, connection.tool) : std::nullopt;
    if (tool != screen_state.tool) send.redraw = true;
    screen_state.tool = tool;
}

// The message line while the drawing is sent: the progress once the program
// streams, and the latest news.
std::string SendingMessage(const ScreenSend& send, GrblTime now) {
    const Connection& connection = send.link.connection;
    std::string progress = Streaming(connection) ? ProgressText(connection, now) : "";
    if (progress.empty() || send.latest.empty()) return progress + send.latest;
    return progress + " | " + send.latest;
}

// Draws the frame when something must show at once, or the progress changed
// and was last drawn a while ago. Gives the milliseconds until a change
// waiting to be drawn is due.
int Draw(ScreenSend& send, GrblTime now) {
    std::string message = SendingMessage(send, now);
    if (screen_state.input_gone || (!send.redraw && message == send.shown)) return NOTHING_DUE;
    if (int due_ms = RedrawDueMs(send.drawn, now); !send.redraw && due_ms > 0) return due_ms;
    screen_state.message = message;
    ShowFrame();
    send.shown = message;
    send.drawn = now;
    send.redraw = false;
    return NOTHING_DUE;
}

// Whether the program has ended: the conversation, or a connection that
// stays has stopped streaming and stopping.
bool ProgramEnded(const Connection& connection) {
    return ConnectionOver(connection) || (connection.stay && !Streaming(connection) && !connection.stopping);
}

}  // namespace

std::optional<std::string> MachinePort(bool connecting) {
    std::string doing = connecting ? "Connecting" : "Sending";
    if (!session_machine) {
        Complain(doing + " needs a machine profile: start penwold with -m NAME (and --port PORT)");
        return std::nullopt;
    }
    if (session_machine->format != GCODE) {
        Complain(doing + " streams G-code to a GRBL controller, and machine '" + CaretNotation(session_machine->name) +
                 "' writes OpenSBP");
        return std::nullopt;
    }
    std::string port = screen_state.port.empty() ? session_machine->port : screen_state.port;
    if (port.empty()) {
        Complain(std::string("No port to ") + (connecting ? "connect" : "send") +
                 " to: start penwold with --port PORT, or give the profile a port setting");
        return std::nullopt;
    }
    return port;
}

int RedrawDueMs(GrblTime drawn, GrblTime now) {
    if (now - drawn >= REDRAW_EVERY) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(drawn + REDRAW_EVERY - now).count());
}

void WaitOnPortAndTerminal(PortLink& link, int wait_ms, bool wake) {
    pollfd others[2] = {{screen_state.input_gone ? -1 : 0, POLLIN, 0}, {wake ? console_wake.fd : -1, POLLIN, 0}};
    WaitOnPort(link, others, wait_ms, &screen_state.waiting_mask);
    if (others[0].revents & (POLLHUP | POLLERR | POLLNVAL)) screen_state.input_gone = true;
}

std::string NewsMessage(const std::vector<ConnectionNews>& said) {
    std::string text;
    for (size_t i = 0; i < said.size(); ++i)
        if (said[i].problem || i + 1 == said.size()) text += (text.empty() ? "" : " | ") + said[i].text;
    return text;
}

std::vector<ConnectionNews> FollowProgram(PortLink& link, const std::string& opening) {
    ScreenSend send{link};
    send.latest = opening;
    for (;;) {
        GrblTime now = GrblClock::now();
        if (!screen_state.input_gone) TakeKeysWhileSending(send, now);
        FollowSignals(send, now);
        TakeNews(send);
        if (ProgramEnded(link.connection)) break;
        int redraw_ms = Draw(send, now);
        // The wake pipe stays readable once a signal came: it is left out of
        // the waits of the stop that follows.
        WaitOnPortAndTerminal(link, redraw_ms, !send.signalled);
    }
    return send.said;
}

void SendOnScreen() {
    std::optional<std::string> port = MachinePort(false);
    if (!port) return;
    if (!AskYesNo("Send " + PointCount(numpoints) + " to machine '" + CaretNotation(session_machine->name) + "' on " +
                  CaretNotation(*port) + "? y sends, then space holds and q stops (any other key cancels)")) {
        screen_state.message = "Nothing was sent";
        return;
    }
    std::string program = MachineProgram(*session_machine, Table());
    std::vector<ConnectionNews> said;
    if (Connected()) {
        PortLink& open = *screen_state.machine.link;
        StartProgram(open.connection, program, false, GrblClock::now());
        said = FollowProgram(open);
    } else {
        PortLink link = OpenPortLink(*session_machine, *port, GrblClock::now());
        QueueProgram(link.connection, program, false);
        said = FollowProgram(link, "Connecting to " + CaretNotation(*port) + "...");
        ClosePortLink(link);
        screen_state.tool.reset();
    }
    if (std::ranges::none_of(said, &ConnectionNews::problem)) {
        screen_state.message = NewsMessage(said);
    } else {
        screen_state.send_failed = true;
        Complain(NewsMessage(said));
    }
}
