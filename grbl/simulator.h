// simulator.h - a GRBL 1.1h controller as pure code, for a rehearsal without
// a machine and as the tests' controller double: bytes and the time go in,
// the controller's bytes come out. Nothing here reads, writes, waits or
// looks at a clock; the caller's clock may be a fake one.
//
//     SimController sim = NewSimController(options, now);
//     SimReceive(sim, "G1 X10 F600\n?", now);        // what the sender wrote
//     SimRun(sim, later);                             // motion, dwells, late answers up to later
//     std::string said = SimTakeOutput(sim);          // "ok\r\n<Run|MPos:...>\r\n", maybe in pieces
//     std::optional<GrblTime> wake = SimNextChange(sim);  // when SimRun has something to do next
//     SimState(sim);                                  // "Run", "Hold:1", as a status report says it
//
// It answers as the firmware does: the welcome line, the 128-byte receive
// ring, "ok" or "error:N" for each line in order, the planner of 15 blocks
// with lines waiting for room, real-time commands picked out of the stream
// wherever they come, the G-code GRBL takes with its error numbers, the $
// commands, status reports with WCO and Ov only now and then, motion at the
// settings' rates and accelerations with GRBL's look-ahead, feed holds that
// decelerate, dwells in 50 ms steps (reported Idle, as GRBL 1.1 does), soft
// and hard limits, the alarms and the reset they wait for, homing, jogging,
// check mode, sleep and the safety door. The awkward parts of real
// hardware come as options. simprotocol.cpp holds the serial line and the
// clock, simmain.cpp the firmware's main program, simrealtime.cpp the
// real-time commands, alarms and resets, simreports.cpp what it prints,
// simgcode.cpp and simexecute.cpp the G-code interpreter, simsystem.cpp the
// $ commands and homing, simmotion.cpp the motion in time; motionplan.h the
// planner's arithmetic, which the time estimate shares.
//
// The bytes of one SimReceive arrive together, before the firmware reads
// any of them: a sender with more bytes outstanding than the ring holds
// overflows it, as it overflows a controller whose planner is full.
#ifndef SIMULATOR_H
#define SIMULATOR_H

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "grbl/grbl.h"
#include "grbl/motionplan.h"

// Where the simulator departs from the firmware on purpose, each off unless
// asked for: what tests written against a simpler double still lean on.
struct SimDepartures {
    bool run_while_dwelling = false;      // report Run during G4, where GRBL 1.1 reports Idle
    bool keep_reset_after_alarm = false;  // take a reset that came in the 500 ms after ALARM:1 or 2, which GRBL drops
    double hold_seconds = 0;              // a feed hold stops in this long (machine time), not at the acceleration
};

// The machine and the hardware between it and the sender.
struct SimOptions {
    GrblSettings settings{};            // settings that differ from GRBL 1.1h's defaults
    Axes start{};                       // the machine position at start, mm
    Axes work_offset{};                 // the G54 offset stored, mm
    bool welcome_at_start = true;       // greets at once, as a board that resets when its port opens
    bool start_in_alarm = false;        // starts in alarm whatever $22 says
    bool start_homed = false;           // was homed before: starts idle with its position known, also with $22=1
    size_t rx_bytes = 128;              // bytes the serial receive ring holds
    double speed = 1;                   // machine time runs this many times as fast as real time; 0: at once
    bool enable_m7 = false;             // built with mist coolant (M7)
    bool limit_switches = false;        // a switch at the homing end of each axis (hard limits with $21=1)
    std::optional<double> probe_z{};    // the machine Z at which a probe touches; none: it never does
    // The awkward parts of real hardware.
    uint32_t seed = 1;                  // for the pieces
    bool split_output = false;          // what the controller says comes in pieces, as a USB adapter passes it on
    GrblClock::duration reply_delay{};  // every answer comes this long after its line, which holds up the next
    GrblClock::duration first_answer_delay{};  // the first answer after a start or reset comes this late
    int error_at = 0;                   // the Nth G-code line (from 1) is answered error:error_code
    int error_code = 20;
    int alarm_at = 0;                   // the Nth G-code line raises ALARM:alarm_code as it is taken
    int alarm_code = 1;
    int lose_answer_at = 0;             // the Nth G-code line's answer never comes
    int garble_answer_at = 0;           // the Nth G-code line's answer comes garbled
    int double_answer_at = 0;           // the Nth G-code line's answer comes twice
    int hang_up_at = 0;                 // the port hangs up as the Nth G-code line is taken
    SimDepartures departures{};
};

// The firmware's machine states (sys.state).
enum SimMachineState { SIM_IDLE, SIM_ALARM, SIM_CHECK, SIM_HOMING, SIM_CYCLE, SIM_HOLD, SIM_JOG, SIM_DOOR, SIM_SLEEP };

// What the firmware's main program is busy with.
enum SimMainWait {
    MAIN_READY,        // reads the next line
    MAIN_PLANNING,     // a move waits for room in the planner
    MAIN_SYNCING,      // waits for the planner to empty (M3, M5, G4, M2, G92, ...)
    MAIN_DWELLING,     // G4
    MAIN_ANSWERING,    // an answer held back by a reply delay
    MAIN_ALARM_PAUSE,  // the 500 ms after an ALARM line
    MAIN_CRITICAL,     // after ALARM:1 or 2: nothing but a reset
    MAIN_SOFT_LIMIT,   // a soft limit: the feed hold before ALARM:2
    MAIN_HOMING,       // $H
    MAIN_SLEEPING,     // $SLP: nothing but a reset
    MAIN_PROBING,      // G38.x: the probing move runs
    MAIN_HUNG_UP,      // the port hung up
};

// What the line being executed still has to do, in the firmware's order.
enum SimStepKind {
    STEP_SYNC, STEP_SPINDLE, STEP_COOLANT, STEP_DWELL, STEP_MOTION, STEP_JOG_START, STEP_PROBE, STEP_PAUSE,
    STEP_PROGRAM_END, STEP_HOME, STEP_SAY, STEP_ANSWER,
};

// What an answer suffers on its way, by the options.
enum SimAnswerFault { ANSWER_INTACT, ANSWER_LOST, ANSWER_GARBLED, ANSWER_DOUBLED };

struct SimStep {
    SimStepKind kind = STEP_SYNC;
    Axes target{};            // STEP_MOTION, STEP_PROBE: machine position, mm
    double rate = 0;          // mm/s
    bool rapid = false;
    bool no_feed_override = false;
    double value = 0;         // STEP_SPINDLE: rpm; STEP_DWELL: seconds
    int mode = 0;             // STEP_SPINDLE: 3, 4 or 5; STEP_COOLANT: the coolant bits; STEP_PROBE: PROBE_ bits;
                              // STEP_MOTION: 1 for a jog
    int line = 0;             // the program line
    int status = 0;           // STEP_ANSWER: 0 for ok, else the error number
    std::string text{};       // STEP_SAY: a line to say then
    SimAnswerFault fault = ANSWER_INTACT;  // STEP_ANSWER
    bool held = false;        // STEP_ANSWER: its delay has begun
};

// The G-code parser's state (gc_state).
struct SimParser {
    int motion = 0;            // 0, 1, 2, 3, 80, or 382 to 385 for G38.2 to G38.5
    int plane = 0;             // 0 G17, 1 G18, 2 G19
    bool inches = false;       // G20
    bool incremental = false;  // G91
    bool inverse_time = false; // G93
    int coord_select = 0;      // 0 for G54 to 5 for G59
    int spindle = 5;           // 3, 4 or 5
    int coolant = 0;           // COOLANT_FLOOD and COOLANT_MIST bits
    double feed = 0;           // mm/min
    double spindle_speed = 0;  // rpm
    int tool = 0;
    Axes position{};           // machine position the program has reached, mm
    Axes coord_system{};       // the active G54-G59 offset
    Axes coord_offset{};       // G92
    double tool_length_offset = 0;
};

inline constexpr int PROBE_AWAY = 1, PROBE_NO_ERROR = 2;
inline constexpr int COOLANT_FLOOD = 1;
inline constexpr int COOLANT_MIST = 2;

// The real-time commands that came and wait for the main program's next
// look, as the firmware's flags: the same command twice before a look counts once.
struct SimPending {
    bool reset = false, status = false, cycle_start = false, feed_hold = false, motion_cancel = false,
         safety_door = false, sleep = false, cycle_stop = false;
    int alarm = 0;
    bool sender_reset = false;  // a reset the sender sent, beside one the firmware set itself
    int feed = 0;      // OVERRIDE_ bits
    int rapid = 0;     // RAPID_ bits
    int spindle = 0;   // OVERRIDE_ bits
    bool spindle_stop = false, flood_toggle = false, mist_toggle = false;
};

inline constexpr int OVERRIDE_RESET = 1, OVERRIDE_COARSE_PLUS = 2, OVERRIDE_COARSE_MINUS = 4, OVERRIDE_FINE_PLUS = 8,
                     OVERRIDE_FINE_MINUS = 16;
inline constexpr int RAPID_RESET = 1, RAPID_MEDIUM = 2, RAPID_LOW = 4;

// The firmware's suspend flags (sys.suspend).
inline constexpr int SUSPEND_HOLD_COMPLETE = 1;
inline constexpr int SUSPEND_RESTART_RETRACT = 2;
inline constexpr int SUSPEND_RETRACT_COMPLETE = 4;
inline constexpr int SUSPEND_INITIATE_RESTORE = 8;
inline constexpr int SUSPEND_RESTORE_COMPLETE = 16;
inline constexpr int SUSPEND_SAFETY_DOOR_AJAR = 32;
inline constexpr int SUSPEND_MOTION_CANCEL = 64;
inline constexpr int SUSPEND_JOG_CANCEL = 128;

// The spindle stop override's bits (sys.spindle_stop_ovr).
inline constexpr int SPINDLE_STOP_ENABLED = 1, SPINDLE_STOP_INITIATE = 2, SPINDLE_STOP_RESTORE = 4,
                     SPINDLE_STOP_RESTORE_CYCLE = 8;

// A real-time command as it came, and how it found the machine.
struct SimEvent {
    char command;
    std::string state;   // as a status report would have said it then
    bool tool_on;        // the spindle or laser was on
    size_t lines;        // lines the firmware had taken before it
    size_t received;     // bytes of lines received before it
    int running;         // the G-code line whose move or dwell ran then, 0 for none
};

// What the controller was sent and did, for the tests.
struct SimLog {
    std::vector<std::string> lines;  // every line taken, $ commands too, as it came
    std::vector<SimEvent> realtime;  // every real-time command but ?
    size_t received = 0;             // bytes of lines received, those lost to a full ring too
    size_t overflowed = 0;           // bytes lost to a full ring
    size_t most_buffered = 0;        // the fullest the ring was
    size_t status_requests = 0;
    size_t answers = 0;              // ok and error:N lines said
    bool tool_was_on = false;
};

// The whole controller.
struct SimController {
    SimOptions options;
    GrblSettings settings;            // all of them, as $$ prints them
    std::array<Axes, 8> stored{};     // G54-G59, G28, G30 in machine coordinates
    std::array<std::string, 2> startup_lines;  // $N0, $N1
    std::string build_info;           // $I=
    // Time.
    GrblTime now{};                   // the last time seen
    // Serial.
    std::string ring;                 // bytes received, not yet read by the main program
    std::string line;                 // the line being read, as the firmware keeps it
    std::string raw_line;             // and as it came
    bool in_parentheses = false, in_semicolon = false, line_overflow = false;
    std::string output;               // bytes for the sender
    std::mt19937 random;
    bool hung_up = false;
    // The firmware.
    SimMachineState state = SIM_IDLE;
    int suspend = 0;
    SimPending pending;
    bool soft_limit = false;
    bool executing_hold = false;      // sys.step_control's hold: the motion decelerates to a stop
    SimMainWait wait = MAIN_READY;
    SimMainWait resume_wait = MAIN_READY;  // what the main program went back to after an alarm's pause
    std::deque<SimStep> steps;        // what the line being executed still has to do
    std::optional<GrblTime> wait_until;  // when MAIN_ANSWERING or MAIN_ALARM_PAUSE ends
    bool critical_alarm = false;      // the alarm of the pause waits for a reset
    bool answered_since_reset = false;
    int dwell_steps = 0;              // the dwell's 50 ms steps still to begin
    double dwell_step_left = 0;       // machine seconds left of the step under way
    bool dwell_check = false;         // a step begins: the firmware looks at the real-time commands
    int dwell_line = 0;
    bool restoring = false;           // the spindle and coolant come back after a door or a spindle stop
    double restore_left = 0;          // machine seconds of their spin-up still to go
    bool laser_hold_checked = false;  // a laser's hold has switched it off
    std::deque<double> homing_phases; // machine seconds of each homing move still to go
    Axes homed_position{};            // where homing leaves the machine
    int homing_failure = 0;           // the alarm homing ends in, 0 for none
    int spindle = 5;                  // the spindle as switched: 3, 4 or 5
    double spindle_rpm = 0;           // as status reports give it
    int spindle_stop_ovr = 0;         // SPINDLE_STOP_ bits: the spindle stopped during a hold
    int coolant = 0;
    Overrides overrides;
    int report_wco_counter = 0, report_ovr_counter = 0;
    SimParser parser;
    int gcode_lines = 0;              // G-code lines taken, for the faults of the options
    int executing_line = 0;           // the G-code line whose steps run, 0 for none
    // Motion.
    MachineLimits limits;
    PlannerState planner;
    std::deque<PlanBlock> blocks;     // the planner buffer, the running block first
    size_t planned = 0;
    Axes planner_position{};          // machine position after the last block planned
    Axes position{};                  // machine position now, mm
    double speed = 0;                 // mm/s now
    bool running = false;             // the steppers run the oldest block
    double hold_deceleration = 0;     // mm/s² of the hold under way, with the departure's hold_seconds
    bool probing = false;             // a probing move watches the probe
    bool probe_away = false;          // G38.4, G38.5: it watches for the probe to let go
    bool probe_no_error = false;      // G38.3, G38.5: no alarm when it never touches
    Axes probe_position{};            // where the last probe touched
    bool probe_succeeded = false;
    SimLog log;
};

// A controller just powered up (or reset by its port opening) at now.
SimController NewSimController(const SimOptions& options, GrblTime now);

// Bytes from the sender, arriving at now: real-time commands are picked out
// at once, the rest goes into the receive ring, or is lost when it is full.
void SimReceive(SimController& sim, std::string_view bytes, GrblTime now);

// Runs the controller up to now: the main program, the motion, the dwells,
// the answers held back.
void SimRun(SimController& sim, GrblTime now);

// What the controller has said since the last call: all of it, or with
// split_output a first piece of it.
std::string SimTakeOutput(SimController& sim);

// Whether the controller has said something not yet taken.
inline bool SimHasOutput(const SimController& sim) { return !sim.output.empty(); }

// When SimRun next has something to do without more bytes, or nothing when
// the controller only waits for the sender.
std::optional<GrblTime> SimNextChange(const SimController& sim);

// The state as a status report gives it: "Idle", "Run", "Hold:0", "Door:1", ...
std::string SimState(const SimController& sim);

// Whether the spindle or laser is switched on.
inline bool SimToolOn(const SimController& sim) { return sim.spindle != 5; }

// The G-code line whose move or dwell runs now, or that waits for the
// motion to end; 0 for none.
int SimRunningLine(const SimController& sim);

// The machine position as the steppers stand, mm.
Axes SimPosition(const SimController& sim);

#endif
