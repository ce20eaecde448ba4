// The simulated controller's main program, as GRBL's protocol.c runs it: a
// line read out of the receive ring as the firmware filters it, executed
// step by step where the firmware would wait (for room in the planner, for
// the motion to end, for a dwell), answered with the options' faults; and
// everything the firmware does at one instant.
#include <cmath>

#include "grbl/simparts.h"

namespace {

// A line holds 79 characters, as the firmware's 80-byte line buffer.
constexpr size_t LINE_CHARACTERS = 79;

// --- Answers ---

void SayAnswer(SimController& sim, int status, SimAnswerFault fault) {
    std::string text = status == 0 ? "ok" : "error:" + std::to_string(status);
    sim.answered_since_reset = true;
    ++sim.log.answers;
    switch (fault) {
    case ANSWER_INTACT: Say(sim, text); break;
    case ANSWER_LOST: break;
    case ANSWER_GARBLED:
        text[0] = static_cast<char>(text[0] ^ 1);  // one bit flipped on the line: "ok" reads "nk"
        Say(sim, text);
        break;
    case ANSWER_DOUBLED:
        Say(sim, text);
        Say(sim, text);
        break;
    }
}

GrblClock::duration AnswerDelay(const SimController& sim) {
    return sim.options.reply_delay + (sim.answered_since_reset ? GrblClock::duration{} : sim.options.first_answer_delay);
}

// --- Executing a line's steps ---

void StartDwell(SimController& sim, const SimStep& step) {
    sim.dwell_steps = GrblDwellSteps(step.value);
    sim.dwell_step_left = 0;
    sim.dwell_check = true;
    sim.dwell_line = step.line;
    sim.wait = MAIN_DWELLING;
}

// Runs the steps of the line under way until one has to wait; gives whether
// anything was done.
bool RunSteps(SimController& sim) {
    bool progressed = false;
    while (!sim.steps.empty()) {
        SimStep& step = sim.steps.front();
        bool check = sim.state == SIM_CHECK;
        switch (step.kind) {
        case STEP_SYNC:
            if (!sim.blocks.empty() || sim.state == SIM_CYCLE) {
                progressed = progressed || sim.wait != MAIN_SYNCING;
                sim.wait = MAIN_SYNCING;
                return progressed;
            }
            break;
        case STEP_MOTION:
            if (step.mode == 0 && BeyondSoftLimits(sim, step.target)) {
                SoftLimitHit(sim);
                return true;
            }
            if (check) break;
            if (PlannerFull(sim)) {
                progressed = progressed || sim.wait != MAIN_PLANNING;
                sim.wait = MAIN_PLANNING;
                return progressed;
            }
            PlanMove(sim, step);
            break;
        case STEP_SPINDLE:
            if (!check) SetSpindle(sim, step.mode, step.value);
            break;
        case STEP_COOLANT:
            if (!check) {
                sim.coolant = step.mode;
                sim.report_ovr_counter = 0;
            }
            break;
        case STEP_DWELL:
            if (check) break;
            StartDwell(sim, step);
            sim.steps.pop_front();
            return true;
        case STEP_JOG_START:
            if (sim.state == SIM_IDLE && !sim.blocks.empty()) {
                sim.state = SIM_JOG;
                sim.running = true;
            }
            break;
        case STEP_PROBE:
            if (check) break;
            if (StartProbe(sim, step)) sim.wait = MAIN_PROBING;
            sim.steps.pop_front();
            return true;  // the probe runs, or its alarm comes before the answer
        case STEP_PAUSE:
            if (!check) sim.pending.feed_hold = true;
            sim.steps.pop_front();
            return true;
        case STEP_PROGRAM_END: ProgramEnd(sim); break;
        case STEP_HOME:
            sim.steps.pop_front();
            StartHoming(sim);
            return true;
        case STEP_SAY: Say(sim, step.text); break;
        case STEP_ANSWER:
            if (!step.held && AnswerDelay(sim) > GrblClock::duration{}) {
                step.held = true;
                sim.wait_until = sim.now + AnswerDelay(sim);
                sim.wait = MAIN_ANSWERING;
                return true;
            }
            SayAnswer(sim, step.status, step.fault);
            break;
        }
        sim.steps.pop_front();
        progressed = true;
    }
    sim.wait = MAIN_READY;
    return progressed;
}

void QueueAnswer(SimController& sim, int status, SimAnswerFault fault) {
    if (status != 0) sim.steps.clear();
    sim.steps.push_back({.kind = STEP_ANSWER, .status = status, .fault = fault});
    RunSteps(sim);
}

// The faults the options give the nth G-code line's answer.
SimAnswerFault FaultOf(const SimOptions& options, int n) {
    if (n == options.lose_answer_at) return ANSWER_LOST;
    if (n == options.garble_answer_at) return ANSWER_GARBLED;
    if (n == options.double_answer_at) return ANSWER_DOUBLED;
    return ANSWER_INTACT;
}

// An alarm the options raise as a line is taken: a hard limit hit (1), a
// soft limit (2), or any other alarm.
void RaiseInjectedAlarm(SimController& sim, int code) {
    if (code == ALARM_SOFT_LIMIT) return SoftLimitHit(sim);
    ResetAtOnce(sim);
    sim.pending.alarm = code;
}

// protocol_main_loop at a line's end: the line is executed and answered.
void ExecuteLine(SimController& sim) {
    std::string raw = std::move(sim.raw_line), text = std::move(sim.line);
    bool overflow = sim.line_overflow;
    sim.raw_line.clear();
    sim.line.clear();
    sim.in_parentheses = sim.in_semicolon = sim.line_overflow = false;
    sim.log.lines.push_back(raw);
    SimAnswerFault fault = ANSWER_INTACT;
    sim.executing_line = 0;
    // G-code lines count for the options' faults as they came: comment lines too.
    if (!raw.empty() && !text.starts_with('$')) {
        int n = sim.executing_line = ++sim.gcode_lines;
        if (n == sim.options.hang_up_at) {
            sim.hung_up = true;
            sim.wait = MAIN_HUNG_UP;
            return;
        }
        fault = FaultOf(sim.options, n);
        if (n == sim.options.error_at) return QueueAnswer(sim, sim.options.error_code, fault);
        if (n == sim.options.alarm_at) return RaiseInjectedAlarm(sim, sim.options.alarm_code);
    }
    int status = 0;
    if (overflow) status = STATUS_OVERFLOW;
    else if (text.empty()) status = 0;
    else if (text[0] == '$') status = ExecuteSystemLine(sim, text);
    else if (sim.state == SIM_ALARM || sim.state == SIM_JOG) status = STATUS_SYSTEM_GC_LOCK;
    else status = ExecuteGcode(sim, text, false);
    QueueAnswer(sim, status, fault);
}

// protocol_main_loop's filter: blanks, control characters and '/' dropped,
// comments in parentheses or after ';' skipped, lower case raised, and a
// line longer than the buffer marked as such.
void Filter(SimController& sim, char c) {
    if (sim.in_parentheses || sim.in_semicolon || sim.line_overflow) {
        if (c == ')' && sim.in_parentheses) sim.in_parentheses = false;
        return;
    }
    if (static_cast<unsigned char>(c) <= ' ' || c == '/') return;
    if (c == '(') sim.in_parentheses = true;
    else if (c == ';') sim.in_semicolon = true;
    else if (sim.line.size() >= LINE_CHARACTERS) sim.line_overflow = true;
    else sim.line += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Reads the ring up to a line's end and executes the line; gives whether one came.
bool ReadLine(SimController& sim) {
    size_t used = 0;
    bool ended = false;
    while (used < sim.ring.size() && !ended) {
        char c = sim.ring[used++];
        if (c == '\n' || c == '\r') ended = true;
        else {
            sim.raw_line += c;
            Filter(sim, c);
        }
    }
    sim.ring.erase(0, used);
    if (ended) ExecuteLine(sim);
    return ended;
}

bool StepMain(SimController& sim) {
    switch (sim.wait) {
    case MAIN_ALARM_PAUSE:
        if (sim.now < *sim.wait_until) return false;
        EndAlarmPause(sim);
        return true;
    case MAIN_ANSWERING:
        if (sim.now < *sim.wait_until) return false;
        sim.wait_until.reset();
        sim.wait = MAIN_READY;
        RunSteps(sim);
        return true;
    case MAIN_HUNG_UP:
    case MAIN_CRITICAL:
    case MAIN_SLEEPING: return false;
    default: break;
    }
    if (sim.suspend != 0) return false;  // a hold that stands blocks the main program
    switch (sim.wait) {
    case MAIN_DWELLING:
        if (sim.dwell_steps > 0 || sim.dwell_step_left > 0) return false;
        sim.wait = MAIN_READY;
        RunSteps(sim);
        return true;
    case MAIN_HOMING:
        if (!sim.homing_phases.empty()) return false;
        FinishHoming(sim);
        return true;
    case MAIN_PROBING:
        if (sim.state != SIM_IDLE) return false;
        FinishProbe(sim);
        sim.wait = MAIN_READY;  // an alarm of the probe's comes before its report and answer
        return true;
    case MAIN_SOFT_LIMIT:
        if (sim.state != SIM_IDLE) return false;
        ResetAtOnce(sim);
        sim.pending.alarm = ALARM_SOFT_LIMIT;
        sim.wait = MAIN_READY;
        return true;
    case MAIN_PLANNING:
    case MAIN_SYNCING: return RunSteps(sim);
    default: break;
    }
    if (!sim.steps.empty()) return RunSteps(sim);
    return ReadLine(sim);
}

// Whether looking at the real-time commands raised one of the firmware's own.
bool RaisedWhileLooking(const SimPending& p) { return p.cycle_start || p.cycle_stop || p.alarm || p.reset; }

// Whether the firmware would start the cycle now: moves wait in the planner
// while nothing more is to be read, or while a line waits for them.
bool WantsCycleStart(const SimController& sim) {
    bool waiting = sim.wait == MAIN_READY || sim.wait == MAIN_PLANNING || sim.wait == MAIN_SYNCING;
    return waiting && sim.state == SIM_IDLE && !sim.blocks.empty() && sim.suspend == 0;
}

}  // namespace

void Process(SimController& sim) {
    for (long turn = 0; turn < ENOUGH_TURNS && !sim.hung_up; ++turn) {
        bool looked = LooksAtRealtime(sim);
        if (looked) {
            ExecuteRealtime(sim);
            sim.dwell_check = false;
        }
        if (StepMain(sim)) continue;
        if (looked && RaisedWhileLooking(sim.pending) && LooksAtRealtime(sim)) continue;
        if (!WantsCycleStart(sim)) return;
        sim.pending.cycle_start = true;
    }
}

