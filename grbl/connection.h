// connection.h - the conversation with a GRBL 1.1 controller, as code that
// does no I/O: what the port delivered and the time go in; the bytes to write,
// the time of the next wake-up and the news come out. One driver in front/
// does the reading, writing and waiting for every front end, and the tests
// hold whole conversations with it on a clock of their own.
//
//     Connection link = NewConnection(SendSettingsFor(machine), "/dev/ttyUSB0", now);
//     QueueProgram(link, MachineProgram(machine, points), false);  // --send: it ends with the program
//     while (!ConnectionOver(link)) {
//         ...write link.outgoing to the port, erase what it took...
//         ...wait for the port until ConnectionWakeAt(link)...
//         ConnectionHeard(link, bytes_read, now);   // or ConnectionLost(link, errno)
//         ConnectionDue(link, now);
//         ...show and clear link.news, ProgressText(link, now)...
//     }
//
// A connection that stays (link.stay, as the screen keeps one) is ready once
// the controller's state and settings are in, and then takes one thing at a
// time: a program (StartProgram), a line of the person's own (SendLine, $H
// and $X among them), or jogs (Jog, CancelJog); StopMachine stops whatever
// moves the machine.
//
// The conversation: the welcome line (a soft reset when none comes), the
// controller's state and settings ($$), the checks of a program against
// them, check mode ($C) where asked, the program streamed by counting the
// characters of the controller's receive buffer, status reports five times a
// second, hold and resume, and the safe stop: a feed hold, the motion waited
// out, a soft reset. Nothing here prints: what happens gathers in news.
// linkprogram.cpp holds what a program's stream does, linkcommands.cpp the
// person's own lines and jogs.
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
    LINK_STATE,      // asked for a status report
    LINK_SETTINGS,   // asked for its settings ($$)
    LINK_READY,      // a connection that stays: nothing asked of the controller but its reports
    LINK_COMMAND,    // a line of the person's own sent, waiting for its answer
    LINK_JOG,        // jogging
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
    bool check_mode_asked = false;   // $C went out: only a reset leaves check mode now
    std::string text;                // the G-code to send
    std::vector<ProgramLine> program;
    GrblStream stream;
    size_t running = 0;              // the program line running, from the status reports
    double seconds_left = 0;         // estimated from the moves not yet run
    bool held = false;               // the motion is held: by the person (space), or by the controller unasked
    bool resuming = false;           // a resume went out that no report has shown taken yet
    bool alarmed = false;            // an alarm stopped the machine
    bool silent = false;             // the controller stopped answering: the stop is made blind
    size_t errors = 0;               // error:N answers
    std::optional<GrblTime> started; // when the program began to stream
    std::optional<GrblTime> standing_since;      // the machine stood with lines unanswered, since then
    std::optional<GrblTime> held_unasked_since;  // the controller held the machine unasked, since then
};

// Jogging: GRBL's $J= lines, a step at a time.
struct JogSteps {
    size_t unanswered = 0;   // jog lines not yet answered
    Axes pending{};          // the move of the line not yet answered, mm
    Axes target{};           // where the jogs sent take the tool, mm in work coordinates
    bool cancelled = false;  // a jog cancel went out: no more jogs
};

// One conversation with one controller.
struct Connection {
    SendSettings settings;
    std::string port_name;           // as messages show it: in caret notation
    std::string port_users;          // other programs that have the port open, as the driver found them
    bool stay = false;               // the conversation goes on once what was asked is done
    bool connected = false;          // it was ready once: it said so
    bool attended = true;            // someone can resume a hold the controller made unasked
    ConnectionPhase phase = LINK_WELCOME;
    bool reset_sent = false;         // a soft reset was sent for want of a welcome
    std::string outgoing;            // bytes for the port that it has not taken yet
    std::string incoming;            // bytes from the port, not yet a whole line
    GrblSettings grbl;               // the controller's settings
    std::optional<GrblStatus> last_status;
    std::optional<Axes> offset;      // the work coordinate offset last reported
    Axes tool{};                     // where the tool stands, mm in work coordinates
    ProgramSend send;
    std::string command;             // the person's line waiting for its answer
    JogSteps jog;
    bool stopping = false;           // a stop is under way: no more lines go out, and the machine is stopped
    bool failed = false;             // something asked for did not come about
    GrblTime heard{};                // when the controller last said anything
    GrblTime asked{};                // when a status report was last asked for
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

// Says text as a warning: what the driver found wrong with the port, or a
// check of the conversation's own.
void ConnectionWarn(Connection& link, const std::string& text);

// Asks for a status report when one is due, and gives up a wait whose
// deadline passed.
void ConnectionDue(Connection& link, GrblTime now);

// When ConnectionDue has something to do next.
GrblTime ConnectionWakeAt(const Connection& link);

// Whether a connection that stays takes something new: a program, a line, a jog.
inline bool ConnectionReady(const Connection& link) { return link.phase == LINK_READY; }

// Streams a program over a connection that is ready; false, saying why,
// when it is not or the controller is in alarm.
bool StartProgram(Connection& link, std::string program_text, bool check, GrblTime now);

// Whose line SendLine sends: the person's own, whose changes to the units
// or distance mode of later lines are warned about, or one of Penwold's,
// which names the units it is in (the line that pins the drawing).
enum LineFrom { PERSONS_LINE, PENWOLDS_LINE };

// Sends one line of the person's own ($H, $X, $$, G0 Z5, ...) over a
// connection that is ready; its answer and what the controller says with
// it come as news. False, saying why, when it cannot go.
bool SendLine(Connection& link, std::string_view line, GrblTime now, LineFrom from = PERSONS_LINE);

// Moves the tool by delta (mm, in work coordinates) at feed (mm a minute)
// with GRBL's jogging, from a connection that is ready or jogging. False,
// saying why where that is news, when the jog is not made: jogs are kept no
// more than a step or two ahead of the tool, so that the machine stops soon
// after the keys do.
bool Jog(Connection& link, const Axes& delta, double feed, GrblTime now);

// Ends the jogging at once: GRBL's jog cancel, which stops the machine and
// throws away the jogs not yet made.
void CancelJog(Connection& link, GrblTime now);

// Stops whatever moves the machine, saying why: a jog by its cancel, a
// program by the safe stop, homing or a line of the person's own that
// moves by a feed hold and a soft reset.
void StopMachine(Connection& link, const std::string& why, GrblTime now);

// Whether nothing moves the machine: a connection ready with the machine at
// rest, or one that has ended.
bool MachineAtRest(const Connection& link);

// Space: a feed hold (!), or the resume (~) after one, while the program runs.
void HoldOrResume(Connection& link);

// Stops the program's stream safely, saying why: a feed hold, the motion
// waited out, then a soft reset, which empties the controller's buffers and
// turns the spindle or laser off with the position kept.
void StopSend(Connection& link, const std::string& why, GrblTime now);

// Whether the conversation has ended, well or not; nothing more goes to the port then.
inline bool ConnectionOver(const Connection& link) { return link.phase == LINK_OVER; }

// Whether a program has begun to stream, so that there is progress to show.
inline bool Streaming(const Connection& link) { return link.send.started.has_value(); }

// "line 17 of 42 (40%), 0:12 elapsed, about 0:18 left, Run".
std::string ProgressText(const Connection& link, GrblTime now);

// The state the last status report gave ("Run", "Hold"), empty before one.
std::string ControllerState(const Connection& link);

#endif
