// send.h - talking to a GRBL controller: sending a drawing from the command
// line, and the one driver that runs a conversation on its serial port for
// every front end, reading, writing and waiting beside the front end's own
// descriptors.
//
//     return RunSend(*session_machine, drawing, "/dev/ttyUSB0", false);
//     return RunSendProgram(*session_machine, FrameProgram(*session_machine, drawing.points), port, false);
//
//     PortLink link = OpenPortLink(machine, port, GrblClock::now());
//     QueueProgram(link.connection, program, false);
//     while (!ConnectionOver(link.connection)) {
//         pollfd keys[1] = {{0, POLLIN, 0}};
//         WaitOnPort(link, keys, 100, nullptr);   // then keys[0].revents says whether a key came
//         ...show and clear link.connection.news...
//     }
//     ClosePortLink(link);
#ifndef SEND_H
#define SEND_H

#include <poll.h>
#include <signal.h>

#include <span>
#include <string>

#include "drawing/drawing.h"
#include "drawing/machine.h"
#include "front/send/serialport.h"
#include "grbl/connection.h"
#include "grbl/simulator.h"

// Sends the drawing as the machine's G-code to a GRBL controller on port,
// in its check mode when check is set, showing the progress on standard
// error; q and space stop and hold it when standard input is a terminal.
// Gives the exit status: 0 when every line was acknowledged and the
// controller is idle, 1 on an error, an alarm, a port that went away, a
// refusal or a stop; an ending signal stops it safely, then ends the
// program by that signal.
int RunSend(const Machine& machine, const Drawing& drawing, const std::string& port, bool check);

// Sends program, the machine's G-code, as RunSend sends a drawing's: the
// frame of --frame.
int RunSendProgram(const Machine& machine, std::string program, const std::string& port, bool check);

// A conversation with a controller on the serial port it runs on, or with
// the simulated controller of a rehearsal.
struct PortLink {
    SerialPort port;
    std::optional<SimController> sim;  // the port "sim": a controller inside the program
    Connection connection;
    bool modes_changed = false;  // another program changed the port's modes once
};

// Opens the serial port at path at the profile's baud and begins the
// conversation; a port that cannot be had ends it at once, saying why. The
// port "sim" is a simulated controller set up for the profile.
PortLink OpenPortLink(const Machine& machine, const std::string& path, GrblTime now);

// Waits for the port, the front end's own descriptors (others, whose revents
// it sets) or the conversation's next wake-up, at most max_wait_ms, with
// mask as the signal mask meanwhile where one is given; then hands the port
// the bytes it takes and the conversation what came and the time.
void WaitOnPort(PortLink& link, std::span<pollfd> others, int max_wait_ms, const sigset_t* mask);

// Hands the port what it still takes, and gives it back as it was.
void ClosePortLink(PortLink& link);

#endif
