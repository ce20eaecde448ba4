// connection.h - the conversation with a GRBL 1.1 controller, as code that
// does no I/O: what the port delivered and the time go in; the bytes to write,
// the time of the next wake-up and the news come out. One driver in front/
// does the reading, writing and waiting for every front end, and the tests
// hold whole conversations with it on a clock of their own.
//
//     Connection link = NewConnection(SendSettingsFor(machine), "/dev/ttyUSB0", now);
//     QueueProgram(link, MachineProgram(machine, points), false);
//     while (!ConnectionOver(link)) {
//         ...write link.outgoing to the port, erase what it took...
//         ...wait for the port until ConnectionWakeAt(link)...
//         ConnectionHeard(link, bytes_read, now);   // or ConnectionLost(link, errno)
//         ConnectionDue(link, now);
//         ...show and clear link.news, ProgressText(link, now)...
//     }
//
// The conversation: the welcome line (a soft reset when none comes), the
// controller's state and settings ($$), the checks of the program against
// them, check mode ($C) where asked, the program streamed by counting the
// characters of the controller's receive buffer, status reports five times a
// second, hold and resume, and the safe stop: a feed hold, the motion waited
// out, a soft reset. Nothing here prints: what happens gathers in news.
#ifndef CONNECTION_H
#define CONNECTION_H

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grbl/grbl.h"

// Where the conversation stands.
enum ConnectionPhase {
    LINK_WELCOME,    // waiting for the controller's welcome line, with a soft reset once none came
    LINK_STATE,      // asked for a status report: the controller must be idle
    LINK_SETTINGS,   // asked for its settings ($$)
    LINK_CHECK_ON,   // asked for check mode ($C)
    LINK_STREAM,     // streaming the program
    LINK_FINISH,     // every line acknowledged: waiting for the controller to be idle
    LINK_CHECK_OFF,  // asked to leave check mode, which resets the controller
    LINK_HOLDING,    // stopping: a feed hold sent, waiting for the motion to stop
    LINK_RESETTING,  // stopping: a soft reset sent, waiting for the welcome line
    LINK_OVER,       // the conversation has ended, well or not
};

// Something to tell the person; a problem means that what was asked for
// did not come about.
struct ConnectionNews {
    bool problem;
    std::string text;  // one line, safe to show: the controller's words are in caret notation
};

// A program on its way to the controller.
struct ProgramSend {
    bool queued = false;             // a program is to stream once the controller is ready
    bool check = false;              // in GRBL's check mode: parsed, never moved
    std::string text;                // the G-code to send
    std::vector<ProgramLine> program;
    GrblStream stream;
    size_t running = 0;              // the program line running, from the status reports
    double seconds_left = 0;         // estimated from the moves not yet run
    bool held = false;               // the person held the motion (space)
    bool resuming = false;           // a resume went out that no report has shown taken yet
    bool stopping = false;           // no more lines go out
    bool alarmed = false;            // an alarm stopped the machine
    size_t errors = 0;               // error:N answers
    GrblTime started{};              // when the program began to stream
};

// One conversation with one controller.
struct Connection {
    SendSettings settings;
    std::string port_name;           // as messages show it: in caret notation
    ConnectionPhase phase = LINK_WELCOME;
    bool reset_sent = false;         // a soft reset was sent for want of a welcome
    std::string outgoing;            // bytes for the port that it has not taken yet
    std::string incoming;            // bytes from the port, not yet a whole line
    GrblSettings grbl;               // the controller's settings
    std::optional<GrblStatus> last_status;
    std::optional<Axes> offset;      // the work coordinate offset last reported
    Axes tool{};                     // where the tool stands, mm in work coordinates
    ProgramSend send;
    bool failed = false;             // something asked for did not come about
    GrblTime heard{};                // when the controller last said anything
    GrblTime next_poll{};            // when the next status report is asked for
    std::optional<GrblTime> deadline;  // when the phase gives up waiting
    std::vector<ConnectionNews> news;  // what happened since the front end last looked
};

// A conversation with the controller on the port named port_name, which the
// driver has just opened: it waits for the welcome line.
Connection NewConnection(const SendSettings& settings, std::string_view port_name, GrblTime now);

// A conversation that never began: the port could not be had, for the reason why.
Connection RefusedConnection(const SendSettings& settings, std::string_view port_name, std::string_view why);

// Streams program_text once the controller is ready, in check mode when check is set.
void QueueProgram(Connection& link, std::string program_text, bool check);

// Takes what the port delivered: acts on every whole line (answers send more
// lines, status reports move the tool, errors and alarms stop the stream).
void ConnectionHeard(Connection& link, std::string_view bytes, GrblTime now);

// The port went away, with the system's reason err.
void ConnectionLost(Connection& link, int err);

// Asks for a status report when one is due, and gives up a wait whose
// deadline passed.
void ConnectionDue(Connection& link, GrblTime now);

// When ConnectionDue has something to do next.
GrblTime ConnectionWakeAt(const Connection& link);

// Space: a feed hold (!), or the resume (~) after one, while the program runs.
void HoldOrResume(Connection& link);

// Stops the stream safely, saying why: a feed hold, the motion waited out,
// then a soft reset, which empties the controller's buffers and turns the
// spindle or laser off with the position kept.
void StopSend(Connection& link, const std::string& why, GrblTime now);

// Whether the conversation has ended, well or not; nothing more goes to the port then.
inline bool ConnectionOver(const Connection& link) { return link.phase == LINK_OVER; }

// Whether the program has begun to stream, so that there is progress to show.
inline bool Streaming(const Connection& link) { return link.send.started != GrblTime{}; }

// "line 17 of 42 (40%), 0:12 elapsed, about 0:18 left, Run".
std::string ProgressText(const Connection& link, GrblTime now);

// The state the last status report gave ("Run", "Hold"), empty before one.
std::string ControllerState(const Connection& link);

#endif
