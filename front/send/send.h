// send.h - sending a drawing to a GRBL controller from the command line,
// without the editor.
//
//     return RunSend(*session_machine, drawing, "/dev/ttyUSB0", false);
#ifndef SEND_H
#define SEND_H

#include <string>

#include "drawing/drawing.h"
#include "drawing/machine.h"

// Sends the drawing as the machine's G-code to a GRBL controller on port,
// in its check mode when check is set, showing the progress on standard
// error; q and space stop and hold it when standard input is a terminal.
// Gives the exit status: 0 when every line was acknowledged and the
// controller is idle, 1 on an error, an alarm, a port that went away, a
// refusal or a stop; an ending signal stops it safely, then ends the
// program by that signal.
int RunSend(const Machine& machine, const Drawing& drawing, const std::string& port, bool check);

#endif
