// simparts.h - what the simulator's files offer one another; callers use
// simulator.h. Each function works on the one SimController record.
//
//     Say(sim, "[MSG:Pgm End]");                 // a line out, with its "\r\n"
//     int status = ExecuteGcode(sim, "G1X10F600", false);   // 0, or GRBL's error number
//     double used = AdvanceMachine(sim, 0.25);   // machine seconds up to the next event
#ifndef SIMPARTS_H
#define SIMPARTS_H

#include <string>
#include <string_view>

#include "grbl/simulator.h"

// GRBL's status codes, as "error:N" gives them.
enum {
    STATUS_EXPECTED_COMMAND_LETTER = 1, STATUS_BAD_NUMBER_FORMAT = 2, STATUS_INVALID_STATEMENT = 3,
    STATUS_NEGATIVE_VALUE = 4, STATUS_SETTING_DISABLED = 5, STATUS_SETTING_STEP_PULSE_MIN = 6, STATUS_IDLE_ERROR = 8,
    STATUS_SYSTEM_GC_LOCK = 9, STATUS_SOFT_LIMIT_ERROR = 10, STATUS_OVERFLOW = 11, STATUS_MAX_STEP_RATE_EXCEEDED = 12,
    STATUS_TRAVEL_EXCEEDED = 15, STATUS_INVALID_JOG_COMMAND = 16, STATUS_GCODE_UNSUPPORTED_COMMAND = 20,
    STATUS_GCODE_MODAL_GROUP_VIOLATION = 21, STATUS_GCODE_UNDEFINED_FEED_RATE = 22,
    STATUS_GCODE_COMMAND_VALUE_NOT_INTEGER = 23, STATUS_GCODE_AXIS_COMMAND_CONFLICT = 24,
    STATUS_GCODE_WORD_REPEATED = 25, STATUS_GCODE_NO_AXIS_WORDS = 26, STATUS_GCODE_INVALID_LINE_NUMBER = 27,
    STATUS_GCODE_VALUE_WORD_MISSING = 28, STATUS_GCODE_UNSUPPORTED_COORD_SYS = 29,
    STATUS_GCODE_G53_INVALID_MOTION_MODE = 30, STATUS_GCODE_AXIS_WORDS_EXIST = 31,
    STATUS_GCODE_NO_AXIS_WORDS_IN_PLANE = 32, STATUS_GCODE_INVALID_TARGET = 33, STATUS_GCODE_ARC_RADIUS_ERROR = 34,
    STATUS_GCODE_NO_OFFSETS_IN_PLANE = 35, STATUS_GCODE_UNUSED_WORDS = 36, STATUS_GCODE_G43_DYNAMIC_AXIS_ERROR = 37,
    STATUS_GCODE_MAX_VALUE_EXCEEDED = 38,
};

// GRBL's alarm codes, as "ALARM:N" gives them.
enum {
    ALARM_HARD_LIMIT = 1, ALARM_SOFT_LIMIT = 2, ALARM_ABORT_CYCLE = 3, ALARM_PROBE_INITIAL = 4, ALARM_PROBE_CONTACT = 5,
    ALARM_HOMING_RESET = 6, ALARM_HOMING_APPROACH = 9,
};

// A guard against a loop that makes no progress, far beyond any real run.
inline constexpr long ENOUGH_TURNS = 10'000'000;

// --- simprotocol.cpp: the serial line and the clock ---

// A line from the controller, with GRBL's line end.
void Say(SimController& sim, std::string_view text);

// What main() does at power-up and after every reset: the welcome line, and
// everything but the position, the settings and an alarm starts afresh.
void StartAfresh(SimController& sim);

// --- simmain.cpp: the firmware's main program ---

// Everything the firmware does at this instant: the real-time commands it
// looks at, the lines it reads and executes, the cycle it starts.
void Process(SimController& sim);

// --- simrealtime.cpp: the real-time commands, alarms and resets ---

// protocol_exec_rt_system and the suspend's work: alarms, the reset, status
// reports, holds, cycle start and stop, overrides.
void ExecuteRealtime(SimController& sim);

// The status report a '?' asked for since the last one, if any.
void ReportStatusIfAsked(SimController& sim);

// Whether the firmware looks at the real-time commands now.
bool LooksAtRealtime(const SimController& sim);

// After an alarm's pause: a hard or soft limit says so, drops every reset
// that came meanwhile and waits for a new one; another alarm goes on.
void EndAlarmPause(SimController& sim);

// GRBL's mc_reset: a reset is due; spindle and coolant stop at once, and a
// machine in motion stops dead with ALARM:3 (ALARM:6 while homing).
void ResetAtOnce(SimController& sim);

// A soft limit: a feed hold first when the machine runs, then ALARM:2.
void SoftLimitHit(SimController& sim);

// Switches the spindle: mode 3, 4 or 5 at rpm.
void SetSpindle(SimController& sim, int mode, double rpm);

// --- simreports.cpp: what the controller prints ---

// A value as GRBL's printFloat writes it: "12.500", "-0.000", "3000".
std::string FloatText(double value, int decimals);
std::string StatusReport(SimController& sim);   // counts down WCO and Ov
std::string SettingsText(const SimController& sim);       // $$
std::string ParametersText(const SimController& sim);     // $#
std::string ProbeText(const SimController& sim);          // [PRB:...]
std::string ParserModesText(const SimController& sim);    // $G
std::string BuildInfoText(const SimController& sim);      // $I
std::string StartupLinesText(const SimController& sim);   // $N

// --- simgcode.cpp: the G-code interpreter ---

// Parses one line as the firmware has it (upper case, no blanks or
// comments; a jog without its "$J="), updates the parser state and queues
// what executing it does in sim.steps: 0, or GRBL's error number with
// nothing queued.
int ExecuteGcode(SimController& sim, std::string_view line, bool jog);

// GRBL's read_float: the number at text[at] on, moving at past it.
bool ReadGrblFloat(std::string_view text, size_t& at, float& value);

// The parser's state as after a reset: G0 G54 G17 G21 G90 G94 M5 M9.
void ResetParser(SimController& sim);

// Whether soft limits are on ($20=1) and a machine target lies beyond their travel.
bool BeyondSoftLimits(const SimController& sim, const Axes& target);

// M2 and M30 once the motion ended: the modes GRBL resets, the spindle and
// coolant off, "[MSG:Pgm End]".
void ProgramEnd(SimController& sim);

// --- simsystem.cpp: the $ commands, the settings and homing ---

// GRBL 1.1h's settings as the firmware's defaults have them, with the options' own.
GrblSettings DefaultSettings(const GrblSettings& own);

// Executes a $ line: 0, or GRBL's error number; may queue steps or start homing.
int ExecuteSystemLine(SimController& sim, std::string_view line);

// Runs the startup lines $N0 and $N1, as after a reset or homing.
void RunStartupLines(SimController& sim);

// $H: the homing cycle's moves start, or its failure.
void StartHoming(SimController& sim);

// Homing is done: the position is known, the state idle, or the alarm of its failure.
void FinishHoming(SimController& sim);

// --- simmotion.cpp: the planner buffer and the motion in time ---

// The motion limits from the settings, after a setting changed.
void ApplySettings(SimController& sim);

// Whether the planner has no room for another block.
bool PlannerFull(const SimController& sim);

// Plans a move to step.target; a move of no length plans nothing.
void PlanMove(SimController& sim, const SimStep& step);

// The running block decelerates to a stop (a feed hold, a cancel).
void HoldMotion(SimController& sim);

// Replans from the speed the machine has now, after a stop or an override.
void ReplanFromNow(SimController& sim);

// Empties the planner and puts the parser and planner where the machine stands.
void FlushMotion(SimController& sim);

// Stops the steppers dead, where they stand.
void KillMotion(SimController& sim);

// Whether anything runs in machine time now: motion, a dwell, homing, a spin-up.
bool MachineBusy(const SimController& sim);

// Runs machine time for up to seconds; gives the seconds used, fewer when
// something the main program must see happened first.
double AdvanceMachine(SimController& sim, double seconds);

// Machine seconds until AdvanceMachine next stops short, or nothing.
std::optional<double> MachineEventIn(const SimController& sim);

// G38.x: the probing move starts, giving true, or the probe is already
// triggered and ALARM:4 is due.
bool StartProbe(SimController& sim, const SimStep& step);

// The probing move ended: where the probe touched, or ALARM:5.
void FinishProbe(SimController& sim);

// Whether the axis homes towards its negative end ($23), and where its
// limit switch stands: at that end of the travel ($130-$132), or at 0.
bool HomesNegative(const SimController& sim, size_t axis);
double LimitSwitchAt(const SimController& sim, size_t axis);

// Whether a limit switch is pressed on axis, and whether the probe touches.
bool LimitPressed(const SimController& sim, size_t axis);
bool ProbeTouching(const SimController& sim);

#endif
