// The simulated controller's $ commands, as GRBL's system.c and settings.c
// have them: the settings, check mode, unlocking, homing with the time its
// moves take, sleep, the build info, the startup lines and the restores.
#include <algorithm>
#include <cmath>

#include "grbl/simparts.h"

namespace {

// GRBL 1.1h's defaults (defaults.h, the generic machine).
const GrblSettings FIRMWARE_DEFAULTS = {
    {0, 10},   {1, 25},    {2, 0},     {3, 0},     {4, 0},     {5, 0},     {6, 0},     {10, 1},    {11, 0.010},
    {12, 0.002}, {13, 0},  {20, 0},    {21, 0},    {22, 0},    {23, 0},    {24, 25},   {25, 500},  {26, 250},
    {27, 1},   {30, 1000}, {31, 0},    {32, 0},    {100, 250}, {101, 250}, {102, 250}, {110, 500}, {111, 500},
    {112, 500}, {120, 10}, {121, 10},  {122, 10},  {130, 200}, {131, 200}, {132, 200},
};

// In steps per second. StoreSetting multiplies it by 60, as the rate settings are per minute.
constexpr double MAX_STEP_RATE_HZ = 30000;
// The homing search goes at most 1.5 times the travel; the locate five pull-offs.
constexpr double HOMING_SEARCH_SCALAR = 1.5;

// The settings that hold a whole number, and those that are a flag.
bool WholeSetting(int number) {
    return number <= 10 || number == 13 || (number >= 20 && number <= 23) || number == 26 || number == 32;
}
bool FlagSetting(int number) { return (number >= 4 && number <= 6) || number == 13 || (number >= 20 && number <= 22) || number == 32; }

// Returns 0 when stored or an error status, in which case no setting has changed. An accepted
// value goes through ApplySettings, so the simulation follows it at once.
int StoreSetting(SimController& sim, int number, double value) {
    if (value < 0) return STATUS_NEGATIVE_VALUE;
    GrblSettings& s = sim.settings;
    if (number >= 100) {
        // The last digit is the axis and the tens are the kind: 121 is axis 1, kind 2, the Y
        // acceleration. Numbers such as 103 or 140 belong to no axis or kind and are refused.
        int axis = (number - 100) % 10, kind = (number - 100) / 10;
        if (axis > 2 || kind > 3) return STATUS_INVALID_STATEMENT;
        // Steps per mm times mm per minute must not exceed 1,800,000. At 250 steps per mm, 7200 is
        // the highest rate accepted. Both settings are checked against each other, so neither can
        // be raised past the limit.
        if (kind == 0 && value * s.at(110 + axis) > MAX_STEP_RATE_HZ * 60) return STATUS_MAX_STEP_RATE_EXCEEDED;
        if (kind == 1 && value * s.at(100 + axis) > MAX_STEP_RATE_HZ * 60) return STATUS_MAX_STEP_RATE_EXCEEDED;
        s[number] = value;
        ApplySettings(sim);
        return 0;
    }
    if (!FIRMWARE_DEFAULTS.contains(number)) return STATUS_INVALID_STATEMENT;
    // Cut to a whole number and then to one byte, so 260 becomes 4 and 256 becomes 0. The cap
    // comes first because converting a double too large for an int is undefined.
    auto whole = static_cast<double>(static_cast<uint8_t>(static_cast<int>(std::min(std::trunc(value), 1e6))));
    // Tested on the byte, not on what was typed: 257 becomes 1 and is refused too.
    if (number == 0 && whole < 3) return STATUS_SETTING_STEP_PULSE_MIN;
    // Looks at the stored $22, so homing has to be switched on before soft limits can be.
    if (number == 20 && whole != 0 && s.at(22) == 0) return STATUS_SOFT_LIMIT_ERROR;
    // Flags are stored as 0 or 1, whole settings as the byte, and the rest with their fraction, as
    // $11=0.010 needs.
    s[number] = FlagSetting(number) ? (whole != 0 ? 1 : 0) : WholeSetting(number) ? whole : value;
    if (number == 22 && whole == 0) s[20] = 0;       // soft limits need homing
    if (number == 13) sim.report_wco_counter = 0;    // the offset in the next report, in the new units
    ApplySettings(sim);
    return 0;
}

// "$N=value" and "$Nn=line": a setting, or a startup line run and stored.
int StoreLine(SimController& sim, std::string_view line, bool startup) {
    // The number starts right after the $, or after the N of a startup line.
    size_t at = startup ? 2 : 1;
    float parameter = 0;
    if (!ReadGrblFloat(line, at, parameter)) return STATUS_BAD_NUMBER_FORMAT;
    // The size test has to come first, as the line may end after the number. The increment leaves
    // at on the first character of the value.
    if (at >= line.size() || line[at++] != '=') return STATUS_INVALID_STATEMENT;
    if (startup) {
        std::string_view block = line.substr(at);
        // A line that fails returns its error here, before the stored one is replaced.
        if (int status = ExecuteGcode(sim, block, false)) return status;  // run to show it is valid
        auto index = static_cast<size_t>(std::trunc(parameter));
        if (index < sim.startup_lines.size()) sim.startup_lines[index] = std::string(block);
        return 0;
    }
    float value = 0;
    if (!ReadGrblFloat(line, at, value)) return STATUS_BAD_NUMBER_FORMAT;
    // Text left over after the value is refused, and the setting number must fit in a byte.
    if (at != line.size() || parameter > 255) return STATUS_INVALID_STATEMENT;
    return StoreSetting(sim, static_cast<int>(parameter), value);
}

// $RST=$, $RST=# and $RST=*: the defaults back, the offsets cleared, or both and more.
int Restore(SimController& sim, std::string_view line) {
    if (line.size() != 6 || line.substr(2, 3) != "ST=") return STATUS_INVALID_STATEMENT;
    char what = line[5];
    if (what != '$' && what != '#' && what != '*') return STATUS_INVALID_STATEMENT;
    if (what != '#') {
        // These are the firmware's generic values, without the machine's own ones that
        // DefaultSettings lays over them.
        sim.settings = FIRMWARE_DEFAULTS;
        ApplySettings(sim);
    }
    if (what != '$') sim.stored = {};
    if (what == '*') {
        sim.startup_lines = {};
        sim.build_info.clear();
    }
    Say(sim, "[MSG:Restoring defaults]");
    // The new values take full effect through a reset. As the dispatcher lets this command through
    // only in idle or alarm, a machine at rest gets no abort alarm from it.
    ResetAtOnce(sim);
    return 0;
}

// The seconds to cover mm from rest at acceleration up to speed, stopping dead at the end.
double SecondsToSwitch(double mm, double speed, double acceleration) {
    if (mm <= 0) return 0;
    // The distance needed to reach full speed. At 10 mm/s and 10 mm/s² it is 5 mm: a 25 mm way
    // takes 1 s to speed up and 2 s for the other 20 mm, while 2.5 mm never reaches full speed and
    // takes about 0.71 s.
    double accelerating = speed * speed / (2 * acceleration);
    if (mm <= accelerating) return std::sqrt(2 * mm / acceleration);
    return speed / acceleration + (mm - accelerating) / speed;
}

// One homing cycle over the axes of mask: seek, pull off, locate slowly,
// pull off again; false when a switch lies beyond the search.
bool PlanHomingCycle(SimController& sim, int mask) {
    const GrblSettings& s = sim.settings;
    // Rates are turned from mm/min into mm/s, and the debounce from milliseconds into seconds.
    double seek = s.at(25) / 60, feed = s.at(24) / 60, pulloff = s.at(27), debounce = s.at(26) / 1000;
    // The longest travel among the chosen axes sets the search for the whole cycle: with 200 mm it
    // is 300.
    double search = 0;
    for (size_t axis = 0; axis < 3; ++axis)
        if (mask & (1 << axis)) search = std::max(search, HOMING_SEARCH_SCALAR * s.at(130 + static_cast<int>(axis)));
    double approach = 0, pull = 0, locate = 0;
    for (size_t axis = 0; axis < 3; ++axis) {
        if (!(mask & (1 << axis))) continue;
        double a = sim.limits.acceleration[axis];
        bool towards_negative = HomesNegative(sim, axis);
        double switch_at = LimitSwitchAt(sim, axis);
        // Measured towards the switch, so a position already beyond it gives a negative distance,
        // which SecondsToSwitch counts as no time.
        double to_switch = towards_negative ? sim.position[axis] - switch_at : switch_at - sim.position[axis];
        if (to_switch > search) {
            // Only the fruitless seek is queued, lasting the full search distance. FinishHoming
            // reads homing_failure once it is over and raises the alarm.
            sim.homing_phases.push_back(SecondsToSwitch(search, seek, a));
            sim.homing_failure = ALARM_HOMING_APPROACH;  // no switch within the search
            return false;
        }
        // The axes move together, so the slowest one decides how long each phase lasts.
        approach = std::max(approach, SecondsToSwitch(to_switch, seek, a));
        pull = std::max(pull, BlockSeconds(0, 0, seek, a, pulloff));
        locate = std::max(locate, SecondsToSwitch(pulloff, feed, a));
        // Homing ends one pull-off away from the switch: with the switch at 0, homing towards
        // positive, and $27=1, the axis stands at -1.
        sim.homed_position[axis] = towards_negative ? switch_at + pulloff : switch_at - pulloff;
    }
    for (double seconds : {approach, pull, locate, pull}) sim.homing_phases.push_back(seconds + debounce);
    return true;
}

}  // namespace

GrblSettings DefaultSettings(const GrblSettings& own) {
    GrblSettings settings = FIRMWARE_DEFAULTS;
    for (const auto& [number, value] : own) settings[number] = value;
    return settings;
}

// Returns 0 for ok or an error status. Commands that work in more states are handled first; those
// after the state test further down need idle or alarm.
int ExecuteSystemLine(SimController& sim, std::string_view line) {
    if (line.size() == 1) {
        Say(sim, "[HLP:$$ $# $G $I $N $x=val $Nx=line $J=line $SLP $C $X $H ~ ! ? ctrl-x]");
        return 0;
    }
    SimMachineState state = sim.state;
    char command = line[1];
    if (command == 'J') {
        // A jog may be queued behind another, so this is accepted while jogging as well as in
        // idle.
        if (state != SIM_IDLE && state != SIM_JOG) return STATUS_IDLE_ERROR;
        if (line.size() < 3 || line[2] != '=') return STATUS_INVALID_STATEMENT;
        return ExecuteGcode(sim, line.substr(3), true);
    }
    if (command == '$' || command == 'G' || command == 'C' || command == 'X') {
        if (line.size() > 2) return STATUS_INVALID_STATEMENT;
        if (command == '$') {
            if (state == SIM_CYCLE || state == SIM_HOLD) return STATUS_IDLE_ERROR;
            Say(sim, SettingsText(sim));
        } else if (command == 'G') {
            Say(sim, ParserModesText(sim));
        } else if (command == 'C') {
            if (state == SIM_CHECK) {
                // Check mode counts as not moving in ResetAtOnce, so this reset raises no alarm.
                ResetAtOnce(sim);  // leaving check mode starts afresh
                Say(sim, "[MSG:Disabled]");
            } else {
                if (state != SIM_IDLE) return STATUS_IDLE_ERROR;
                sim.state = SIM_CHECK;
                Say(sim, "[MSG:Enabled]");
            }
        } else if (state == SIM_ALARM) {
            Say(sim, "[MSG:Caution: Unlocked]");
            sim.state = SIM_IDLE;
        }
        return 0;
    }
    if (state != SIM_IDLE && state != SIM_ALARM) return STATUS_IDLE_ERROR;
    switch (command) {
    case '#':
        if (line.size() > 2) return STATUS_INVALID_STATEMENT;
        Say(sim, ParametersText(sim));
        return 0;
    case 'H':
        if (sim.settings.at(22) == 0) return STATUS_SETTING_DISABLED;
        if (line.size() > 2) return STATUS_INVALID_STATEMENT;
        // The state changes now, so reports say Home at once, while the homing itself waits its
        // turn as a step.
        sim.state = SIM_HOMING;
        sim.steps.push_back({.kind = STEP_HOME});
        return 0;
    case 'S':
        if (line != "$SLP") return STATUS_INVALID_STATEMENT;
        // Just raises the flag: HoldCommands enters the sleep state in the next real-time pass. It
        // works from an alarm too.
        sim.pending.sleep = true;
        return 0;
    case 'I':
        if (line.size() == 2) {
            Say(sim, BuildInfoText(sim));
            return 0;
        }
        if (line[2] != '=') return STATUS_INVALID_STATEMENT;
        sim.build_info = std::string(line.substr(3));
        return 0;
    case 'R': return Restore(sim, line);
    case 'N':
        if (line.size() == 2) {
            Say(sim, StartupLinesText(sim));
            return 0;
        }
        // Storing a startup line also runs it, which an alarm must not allow, though listing the
        // lines is fine.
        if (state != SIM_IDLE) return STATUS_IDLE_ERROR;
        return StoreLine(sim, line, true);
    default: return StoreLine(sim, line, false);
    }
}

void RunStartupLines(SimController& sim) {
    // ExecuteGcode adds its steps to sim.steps, so the existing queue is set aside. The result is
    // the first line's steps and its answer, then the second's, and last whatever was waiting
    // before.
    std::deque<SimStep> after = std::move(sim.steps);
    std::deque<SimStep> queued;
    for (const std::string& line : sim.startup_lines) {
        if (line.empty()) continue;
        // Also empties a queue that was moved from, whose contents are unspecified.
        sim.steps.clear();
        // A failing line is answered with its error number and doesn't stop the next one from
        // running.
        int status = ExecuteGcode(sim, line, false);
        for (SimStep& step : sim.steps) queued.push_back(std::move(step));
        queued.push_back({.kind = STEP_SAY, .text = ">" + line + ":" + (status ? "error:" + std::to_string(status) : "ok")});
    }
    sim.steps = std::move(queued);
    for (SimStep& step : after) sim.steps.push_back(std::move(step));
}

// Works out how long homing will take and where it will end; the position itself isn't changed
// until FinishHoming.
void StartHoming(SimController& sim) {
    sim.homing_phases.clear();
    sim.homing_failure = 0;
    sim.homed_position = sim.position;
    // Z goes first so the tool is raised before X and Y travel. If it finds no switch, the second
    // cycle isn't planned.
    if (PlanHomingCycle(sim, 1 << 2)) PlanHomingCycle(sim, (1 << 0) | (1 << 1));  // Z first, then X and Y
    sim.wait = MAIN_HOMING;
}

void FinishHoming(SimController& sim) {
    // Set before an alarm can be raised, so BeginAlarm saves this wait, not MAIN_HOMING, as the
    // one to return to.
    sim.wait = MAIN_READY;
    if (sim.homing_failure) {
        // Must be set before ResetAtOnce, which would otherwise fill in ALARM_HOMING_RESET while
        // the state is still homing.
        sim.pending.alarm = sim.homing_failure;
        ResetAtOnce(sim);
        sim.steps.clear();
        return;
    }
    sim.position = sim.homed_position;
    FlushMotion(sim);
    ReportStatusIfAsked(sim);  // asked during homing: the homing loop answers only now
    // Comes after the report, which thus still says Home, and before the startup lines, which run
    // from idle.
    sim.state = SIM_IDLE;
    RunStartupLines(sim);
}
