// sender.h - sending a program to a GRBL controller on a serial port, step by
// step, so that any front end can drive it from its own wait: the serial
// port, and a plain record of the stream with the functions that move it on
// when the port is readable or writable, when a poll or a deadline is due,
// and when the person holds, resumes or stops it. Nothing here prints: what
// happens gathers in the record's news, and each front end shows it its way.
//
//     SendRun run = NewSendRun(SendSettingsFor(machine), MachineProgram(machine, points), false);
//     StartSend(run, "/dev/ttyUSB0", SendClock::now());
//     while (!SendOver(run)) {
//         pollfd port = SendPortPoll(run);
//         poll(&port, 1, SendWaitMs(run, SendClock::now()));
//         SendWhenPolled(run, port.revents, SendClock::now());
//         SendWhenDue(run, SendClock::now());
//         ...show and clear run.news, ProgressText(run, now)...
//     }
//     EndSend(run);   // the port gets its modes back; run.status is 0 or 1
#ifndef SENDER_H
#define SENDER_H

#include <poll.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grbl/grbl.h"

using SendClock = std::chrono::steady_clock;
using SendTime = SendClock::time_point;

// A serial port held open, and the modes it had before.
struct SerialPort {
    int fd = -1;
    std::string path;
    termios before{};
};

// Opens path as a serial port for a controller: raw, 8 data bits, no parity,
// one stop bit, at baud, without flow control, and held exclusively (no other
// program can open it meanwhile). Nothing when it is open; else why not, to
// follow the port's name in a message.
std::optional<std::string> OpenSerialPort(SerialPort& port, const std::string& path, int baud);

// Gives the port back with the modes it had, and closes it.
void CloseSerialPort(SerialPort& port);

// Where a stream stands.
enum SendPhase {
    SEND_WELCOME,    // waiting for the controller's welcome line, with a soft reset once none came
    SEND_STATE,      // asked for a status report: the controller must be idle
    SEND_SETTINGS,   // asked for its settings ($$)
    SEND_CHECK_ON,   // asked for check mode ($C)
    SEND_STREAM,     // streaming the program
    SEND_FINISH,     // every line acknowledged: waiting for the controller to be idle
    SEND_CHECK_OFF,  // asked to leave check mode, which resets the controller
    SEND_HOLDING,    // stopping: a feed hold sent, waiting for the motion to stop
    SEND_RESETTING,  // stopping: a soft reset sent, waiting for the welcome line
    SEND_DONE,
};

// Something to tell the person; a problem makes the exit status 1.
struct SendNews {
    bool problem;
    std::string text;  // one line, safe to show: the controller's words are in caret notation
};

// One program streaming to one controller.
struct SendRun {
    SendSettings settings;
    bool check = false;              // in GRBL's check mode: parsed, never moved
    std::string program_text;        // the G-code to send
    SerialPort port;
    std::string port_name;           // as messages show it
    SendPhase phase = SEND_WELCOME;
    bool reset_sent = false;         // a soft reset was sent for want of a welcome
    std::string outgoing;            // bytes for the port that it has not taken yet
    std::string incoming;            // bytes from the port, not yet a whole line
    GrblSettings grbl;               // the controller's settings
    std::optional<GrblStatus> last_status;
    std::optional<Axes> offset;      // the work coordinate offset last reported
    std::vector<ProgramLine> program;
    GrblStream stream;
    size_t running = 0;              // the program line running, from the status reports
    Axes tool{};                     // where the tool stands, mm in work coordinates
    double seconds_left = 0;         // estimated from the moves not yet run
    bool held = false;               // the person held the motion (space)
    bool resuming = false;           // a resume went out that no report has shown taken yet
    bool stopping = false;           // no more lines go out
    bool alarmed = false;            // an alarm stopped the machine
    size_t errors = 0;               // error:N answers
    int status = 0;                  // the exit status so far
    SendTime started{};              // when the program began to stream
    SendTime heard{};                // when the controller last said anything
    SendTime next_poll{};            // when the next status report is asked for
    std::optional<SendTime> deadline;  // when the phase gives up waiting
    std::vector<SendNews> news;      // what happened since the front end last looked
};

// A run that sends program_text, in check mode when check is set.
SendRun NewSendRun(const SendSettings& settings, std::string program_text, bool check);

// Opens the port at path and starts waiting for the welcome line. False, with
// the reason in the news, when the port cannot be had.
bool StartSend(SendRun& run, const std::string& path, SendTime now);

// The port's entry in a front end's poll: for reading always, and for
// writing while bytes wait for the port to take them.
pollfd SendPortPoll(const SendRun& run);

// Moves the stream on by what the poll said of the port (its revents): hands
// it more bytes where it takes them, and acts on every whole line it holds
// (acknowledgements send more lines, status reports move the tool, errors
// and alarms stop the stream), or on its hang-up.
void SendWhenPolled(SendRun& run, short revents, SendTime now);

// Asks for a status report when one is due, and gives up a wait whose
// deadline passed.
void SendWhenDue(SendRun& run, SendTime now);

// Milliseconds until SendWhenDue has something to do.
int SendWaitMs(const SendRun& run, SendTime now);

// Space: a feed hold (!), or the resume (~) after one, while the program runs.
void HoldOrResume(SendRun& run);

// Stops the stream safely, saying why: a feed hold, the motion waited out,
// then a soft reset, which empties the controller's buffers and turns the
// spindle or laser off with the position kept.
void StopSend(SendRun& run, const std::string& why, SendTime now);

// Whether the stream has ended, well or not.
inline bool SendOver(const SendRun& run) { return run.phase == SEND_DONE; }

// Gives the port back as it was.
void EndSend(SendRun& run);

// Whether the program has begun to stream, so that there is progress to show.
inline bool SendStreaming(const SendRun& run) { return run.started != SendTime{}; }

// "line 17 of 42 (40%), 0:12 elapsed, about 0:18 left, Run".
std::string ProgressText(const SendRun& run, SendTime now);

// The state the last status report gave ("Run", "Hold"), empty before one.
std::string ControllerState(const SendRun& run);

#endif
