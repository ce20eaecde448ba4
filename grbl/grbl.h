// grbl.h - what a GRBL 1.1 controller says and what a program will take: the
// controller's replies and push messages read, the meaning of its error and
// alarm numbers, its settings, the checks a program must pass before it is
// sent, the time a program will take, and the count of bytes its receive
// buffer holds while a program streams.
//
//     GrblReply reply = ReadGrblReply("error:20");         // {GRBL_ERROR, 20}
//     std::string_view why = GrblErrorMeaning(20);
//     std::optional<GrblStatus> s = ReadGrblStatus("<Idle|MPos:0.000,0.000,0.000|FS:0,0>");
//     std::vector<ProgramLine> program = ReadProgram(gcode, settings, start);
//     GrblStream stream = NewStream(program, 128);
//     std::string bytes = TakeLinesThatFit(stream);        // write these to the port
//     std::optional<size_t> line = Acknowledge(stream);    // at each ok or error:N
//
// grbl.cpp reads what the controller says and counts the stream's bytes;
// grblprogram.cpp reads a program as the controller runs it and checks it.
// Pure code: nothing here sees a port, the console or a file.
#ifndef GRBL_H
#define GRBL_H

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/machine.h"

// The clock a conversation with a controller runs on; a test's may be a fake.
using GrblClock = std::chrono::steady_clock;
using GrblTime = GrblClock::time_point;

inline constexpr double MM_PER_INCH = 25.4;

// GRBL dwells in steps of 50 ms, as many as the seconds need, counted in
// float as the firmware counts them (G4 P0.15: 3 steps).
inline constexpr double GRBL_DWELL_STEP = 0.05;
int GrblDwellSteps(double seconds);

// What sending a program to a GRBL controller needs to know of the machine.
struct SendSettings {
    int baud = 115200;             // the serial line's speed
    size_t receive_buffer = 128;   // bytes of the controller's serial receive buffer
    std::string port;              // the serial device, empty when none is set
    bool laser = false;            // the tool is a laser, which needs laser mode ($32=1)
};

// The send settings of a machine profile.
SendSettings SendSettingsFor(const Machine& machine);

// The kinds of line a GRBL controller sends.
enum GrblReplyKind {
    GRBL_OK,       // "ok": a line was taken
    GRBL_ERROR,    // "error:N": a line was refused and dropped
    GRBL_ALARM,    // "ALARM:N": the controller stopped and is locked
    GRBL_WELCOME,  // "Grbl 1.1h ['$' for help]": it has just started or reset
    GRBL_STATUS,   // "<Idle|MPos:...>": a status report
    GRBL_SETTING,  // "$130=200.000": one setting, in answer to $$
    GRBL_MESSAGE,  // "[MSG:...]", "[GC:...]", ">G54:ok" and any other line: shown, never counted
};

struct GrblReply {
    GrblReplyKind kind;
    int code = 0;  // the error's or alarm's number
};

// What a line the controller sent is, without its line end.
GrblReply ReadGrblReply(std::string_view line);

// A value for each axis: X, Y and Z.
using Axes = std::array<double, 3>;

// A status report.
struct GrblStatus {
    std::string state;             // "Idle", "Run", "Hold", "Alarm", "Check", ...
    int substate = -1;             // "Hold:0" gives 0; -1 when none is given
    Axes position{};               // in the report's units
    bool machine = true;           // position is the machine position (MPos), else the work position (WPos)
    std::optional<Axes> offset;    // the work coordinate offset (WCO), when the report holds it
};

// The status report that line holds, or nothing when it holds none.
std::optional<GrblStatus> ReadGrblStatus(std::string_view line);

// Whether a feed hold has brought the machine to a stand: Hold:0, a safety
// door's hold done (Door:0, Door:1), or an alarm, which stops it anyway.
// A feed hold turns Idle into Hold too, so a report of Idle was made before
// the hold came.
bool HoldComplete(const GrblStatus& status);

// What an error or alarm number means, as GRBL 1.1 documents it; a text
// saying the number is unknown otherwise.
std::string GrblErrorMeaning(int code);
std::string GrblAlarmMeaning(int code);

// The settings a controller printed for $$, by number.
using GrblSettings = std::map<int, double>;

// The setting a "$N=value" line gives, or nothing.
std::optional<std::pair<int, double>> ReadGrblSetting(std::string_view line);

// One line of a program, with what running it does.
struct ProgramLine {
    std::string text;   // without its line end
    double seconds;     // the time it is estimated to take
    Axes start;         // where the tool stands before it, in mm, in work coordinates
    Axes end;           // and after it
    double length;      // mm it moves; 0 for a line that does not move
    std::array<bool, 3> placed{};  // the axes this line or one before it moved to a place of the program's own
};

// The lines of a G-code program and the time each takes as a GRBL 1.1
// controller with these settings runs it, the tool starting at start (mm):
// its moves (G0 at the rapid rates $110 to $112, G1 at its feed, neither
// faster than an axis may go) at the axes' accelerations ($120 to $122),
// slowing at each corner as far as the junction deviation ($11) asks, with
// the planner's look-ahead over the 15 moves its buffer holds (motionplan.h);
// a stop where a line waits for the motion to end (a spindle, coolant or
// offset change, a dwell, a program end); dwells in GRBL's 50 ms steps; and
// its units (G20, G21). Where the settings give no acceleration, a move is
// at its speed at once.
std::vector<ProgramLine> ReadProgram(std::string_view program, const GrblSettings& settings, const Axes& start);

// The work position in mm that a status report gives, with the offset last
// reported where the report gives the machine position; $13=1 reports inches.
Axes WorkPosition(const GrblStatus& status, const std::optional<Axes>& offset, const GrblSettings& settings);

// The line running now, from a status report with the tool at `at`: the
// first line from `from` on whose move passes through `at` short of its end.
// Only acknowledged lines run; a line that does not move is done once it is
// acknowledged. When the tool stands at the end of the last move
// acknowledged, the line after it; where `at` lies on no move, `from`.
size_t RunningLine(const std::vector<ProgramLine>& program, size_t from, size_t acknowledged, const Axes& at);

// The seconds left from the line running, the tool at `at`.
double SecondsLeft(const std::vector<ProgramLine>& program, size_t running, const Axes& at);

// The grid cell nearest to where the tool stands (mm in work coordinates, as
// WorkPosition gives it) under the profile that wrote the program; nothing
// where it stands off the grid.
std::optional<Point> ToolCell(const Machine& machine, const Axes& tool);

// What the checks before sending found: problems that refuse the program,
// and those that are only warned about.
struct SendCheck {
    std::vector<std::string> refusals;
    std::vector<std::string> warnings;
};

// Checks a program against the controller's settings before anything moves:
// whether it stays within the machine's travel ($130 to $132), a refusal
// where homing ($22) or soft limits ($20) make the travel known, else a
// warning; whether a laser meets laser mode off ($32=0), where it would fire
// on every travel; and whether every line fits the receive buffer.
// status is the controller's report before sending, offset the work
// coordinate offset last reported (without it only the drawing's size is
// checked against the travel, not where it lies).
SendCheck CheckProgram(const std::vector<ProgramLine>& program, const GrblSettings& settings, const GrblStatus& status,
                       const std::optional<Axes>& offset, const SendSettings& send);

// The character-counting bookkeeping of a program streaming to a controller:
// lines are sent while the bytes not yet acknowledged fit the receive
// buffer, and each ok or error:N acknowledges the oldest line sent.
struct GrblStream {
    std::vector<std::string> lines;  // without their line ends
    size_t capacity = 0;             // the bytes the receive buffer holds
    size_t sent = 0;                 // lines sent
    size_t acknowledged = 0;         // lines acknowledged
    size_t buffered = 0;             // bytes sent and not yet acknowledged
};

// A stream of the program's lines to a controller whose receive buffer is
// receive_buffer bytes: it holds one byte fewer, as GRBL's ring buffer does.
GrblStream NewStream(const std::vector<ProgramLine>& program, size_t receive_buffer);

// The next lines, each with its line end, that fit in the receive buffer
// now, counted as sent; empty when none fits or none is left.
std::string TakeLinesThatFit(GrblStream& stream);

// Counts an ok or error:N: the index of the line it acknowledges, or nothing
// when no line was waiting for one.
std::optional<size_t> Acknowledge(GrblStream& stream);

// Whether every line has been acknowledged.
inline bool StreamDone(const GrblStream& stream) { return stream.acknowledged == stream.lines.size(); }

// Seconds as a clock shows them: "0:07", "12:34", "1:02:03".
std::string ClockText(double seconds);

#endif
