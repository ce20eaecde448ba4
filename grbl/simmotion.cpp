// The simulated controller's motion in time, as GRBL's stepper.c follows its
// planner: the oldest block runs from the speed the machine has, accelerates
// towards its nominal speed, cruises and slows to the next block's entry
// speed; a feed hold or cancel decelerates to a stop across blocks; dwells,
// homing moves and a spindle's spin-up take their machine time; a probe or
// a limit switch stops the motion where it is hit.
#include <algorithm>
#include <cmath>
#include <limits>

#include "grbl/simparts.h"

namespace {

// Infinity sorts above any real time or distance, so std::min drops it, and MachineEventIn can
// pass it as a time budget without end.
constexpr double NEVER = std::numeric_limits<double>::infinity();
constexpr double CLOSE = 1e-9;  // mm, or mm/s: less than any step

// The floor keeps a setting of 0 from making OnSteps divide by zero.
double StepsPerMm(const SimController& sim, size_t axis) {
    return std::max(sim.settings.at(100 + static_cast<int>(axis)), 1e-6);
}

// A position on the steps the motors can stand on.
Axes OnSteps(const SimController& sim, const Axes& mm) {
    Axes steps{};
    for (size_t axis = 0; axis < 3; ++axis) {
        double per_mm = StepsPerMm(sim, axis);
        // At 250 steps per mm, 1.0013 mm is 250.325 steps, which rounds to 250 and gives back
        // 1.000 mm.
        steps[axis] = static_cast<double>(std::lround(mm[axis] * per_mm)) / per_mm;
    }
    return steps;
}

// The seconds to cover distance from speed at acceleration, or NEVER when
// a deceleration stops short of it.
double TimeToCover(double speed, double acceleration, double distance) {
    if (distance <= 0) return 0;
    if (acceleration == 0) return speed > 0 ? distance / speed : NEVER;
    // This is the squared speed at the far end. From 10 mm/s at -50 mm/s², 1 mm gives 100 - 100 =
    // 0 and takes 0.2 s; 2 mm gives -100, so the stop comes first.
    double discriminant = speed * speed + 2 * acceleration * distance;
    if (discriminant < 0) return NEVER;
    return (std::sqrt(discriminant) - speed) / acceleration;
}

// One stretch of a block at constant acceleration.
struct Phase {
    double acceleration;  // mm/s², negative to slow down
    double distance;      // mm it lasts at most
};

// The stretch the running block is in at speed with left mm to go.
Phase PhaseAt(const SimController& sim, double speed, double left) {
    const PlanBlock& block = sim.blocks.front();
    double a = block.acceleration;
    // A hold ignores the nominal and exit speeds. If the block ends before the stop, the remaining
    // speed carries into the next block and the slowing goes on there.
    if (sim.executing_hold) {
        double slowing = sim.hold_deceleration > 0 ? sim.hold_deceleration : a;
        return {-slowing, std::min(left, speed * speed / (2 * slowing))};
    }
    double nominal = NominalSpeed(block, sim.overrides);
    double exit = std::min(ExitSpeed(sim.blocks, 0), nominal);
    // The mm needed to brake to the exit speed: from 20 mm/s to 0 at 100 mm/s² it is 400 / 200 = 2
    // mm. It is negative when the speed is below the exit speed.
    double to_exit = (speed * speed - exit * exit) / (2 * a);
    // Braking has to be tested before cruising or accelerating, or the block would reach its end
    // too fast for the next one.
    if (to_exit >= left - CLOSE) return {-a, left};
    if (speed > nominal + CLOSE) return {-a, (speed * speed - nominal * nominal) / (2 * a)};  // an override slowed it
    // The peak is where speeding up and braking together use exactly what is left. From rest to
    // rest over 4 mm at 100 mm/s², the square is 800 / 2 = 400, so the block peaks at 20 mm/s
    // after 2 mm; a lower nominal speed caps it.
    double peak_sqr = std::min(nominal * nominal, (2 * a * left + speed * speed + exit * exit) / 2);
    if (speed * speed < peak_sqr - CLOSE) return {a, (peak_sqr - speed * speed) / (2 * a)};
    return {0, left - to_exit};
}

// The mm along the running block to where a probe or limit switch is hit, or NEVER.
double DistanceToTrip(const SimController& sim) {
    const PlanBlock& block = sim.blocks.front();
    double trip = NEVER;
    if (sim.probing && sim.options.probe_z && block.unit[2] != 0) {
        double along = (*sim.options.probe_z - sim.position[2]) / block.unit[2];
        // An ordinary probe trips on the way down, one probing away on the way up.
        bool toward = block.unit[2] < 0 ? !sim.probe_away : sim.probe_away;
        if (toward && along >= 0) trip = along;
    }
    if (sim.options.limit_switches && sim.settings.at(21) != 0) {
        for (size_t axis = 0; axis < 3; ++axis) {
            double unit = block.unit[axis];
            // Only an axis moving towards its own switch can hit it; skipping a unit of 0 also
            // avoids the division below.
            if (unit == 0 || (unit > 0) == HomesNegative(sim, axis)) continue;
            double along = (LimitSwitchAt(sim, axis) - sim.position[axis]) / unit;
            if (along >= 0) trip = std::min(trip, along);
        }
    }
    return trip;
}

// How the running block goes on for up to seconds.
enum WalkEnd { WALK_ON, WALK_BLOCK_DONE, WALK_STOPPED, WALK_TRIPPED };
// What a walk would do: the time used, the mm covered, the speed at its end and why it ended.
struct Walk {
    double seconds = 0;
    double covered = 0;
    double speed = 0;
    WalkEnd end = WALK_ON;
};

// Steps through the block phase by phase until the time is used up or something ends it. It
// changes nothing in sim, so MachineEventIn can look ahead with the same arithmetic that
// AdvanceMotion applies.
Walk WalkBlock(const SimController& sim, double seconds) {
    Walk walk;
    walk.speed = sim.speed;
    double left = sim.blocks.front().millimeters;
    double trip = DistanceToTrip(sim);
    // The limit on turns ends the walk even if rounding keeps producing tiny phases.
    for (int turn = 0; turn < 64 && walk.seconds < seconds; ++turn) {
        if (left <= CLOSE) {
            walk.end = WALK_BLOCK_DONE;
            return walk;
        }
        if (walk.covered >= trip - CLOSE) {
            walk.end = WALK_TRIPPED;
            return walk;
        }
        if (sim.executing_hold && walk.speed <= CLOSE) {
            walk.speed = 0;
            walk.end = WALK_STOPPED;
            return walk;
        }
        Phase phase = PhaseAt(sim, walk.speed, left);
        // The stretch is cut at the trip point, so the motion can't run past a switch or probe
        // within one phase.
        double distance = std::min({phase.distance, left, trip - walk.covered});
        double needed = TimeToCover(walk.speed, phase.acceleration, distance);
        if (needed == NEVER) {  // it stops short: only by a rounding
            if (phase.acceleration >= 0) break;
            needed = walk.speed / -phase.acceleration;
            distance = walk.speed * walk.speed / (-2 * phase.acceleration);
        }
        double t = std::min(needed, seconds - walk.seconds);
        // A phase that runs to its end takes its exact distance, so no rounding remainder is left
        // to walk again.
        double gone = t == needed ? distance : walk.speed * t + phase.acceleration * t * t / 2;
        gone = std::clamp(gone, 0.0, distance);
        // The speed follows from the distance, not the time, and is floored at 0 because rounding
        // can make the square slightly negative.
        double speed_sqr = walk.speed * walk.speed + 2 * phase.acceleration * gone;
        walk.speed = std::sqrt(std::max(0.0, speed_sqr));
        walk.covered += gone;
        left -= gone;
        walk.seconds += t;
    }
    // The time can run out exactly where the block ends, trips or stops; the loop then exits
    // before its own checks, so they are repeated here.
    if (left <= CLOSE) walk.end = WALK_BLOCK_DONE;
    else if (walk.covered >= trip - CLOSE) walk.end = WALK_TRIPPED;
    else if (sim.executing_hold && walk.speed <= CLOSE) walk.end = WALK_STOPPED;
    return walk;
}

// Shortens the block by what was covered, so the next walk starts from the remainder.
void Move(SimController& sim, double mm) {
    PlanBlock& block = sim.blocks.front();
    for (size_t axis = 0; axis < 3; ++axis) sim.position[axis] += block.unit[axis] * mm;
    block.millimeters -= mm;
}

// Taking the target itself removes the rounding that Move gathered. With more blocks queued, the
// speed and the running flag stay as they are and motion flows on.
void FinishBlock(SimController& sim) {
    sim.position = sim.blocks.front().target;
    DiscardOldest(sim.blocks, sim.planned);
    if (!sim.blocks.empty()) return;
    sim.running = false;
    sim.speed = 0;
    sim.pending.cycle_stop = true;
}

void Trip(SimController& sim) {
    if (sim.probing) {
        // With probing cleared, DistanceToTrip no longer sees the probe, so the motion can slow
        // down beyond the touch, and FinishProbe knows that contact was made.
        sim.probing = false;
        sim.probe_position = SimPosition(sim);
        sim.probe_succeeded = true;
        sim.pending.motion_cancel = true;
        return;
    }
    ResetAtOnce(sim);  // a hard limit: the machine stops dead
    // Set after ResetAtOnce, so that this alarm replaces the one a reset in motion raises.
    sim.pending.alarm = ALARM_HARD_LIMIT;
}

// Handles one block at most per call. The position and speed are stored before the end is handled,
// because Trip records the position and FinishBlock may set the speed to 0.
double AdvanceMotion(SimController& sim, double seconds) {
    Walk walk = WalkBlock(sim, seconds);
    Move(sim, walk.covered);
    sim.speed = walk.speed;
    switch (walk.end) {
    case WALK_ON: break;
    case WALK_BLOCK_DONE: FinishBlock(sim); break;
    case WALK_STOPPED:
        sim.running = false;
        sim.pending.cycle_stop = true;
        break;
    case WALK_TRIPPED: Trip(sim); break;
    }
    return walk.seconds;
}

bool AnyPending(const SimPending& p) {
    return p.reset || p.status || p.cycle_start || p.feed_hold || p.motion_cancel || p.safety_door || p.sleep ||
           p.alarm || p.feed || p.rapid || p.spindle || p.spindle_stop || p.flood_toggle || p.mist_toggle;
}

// A suspend freezes the dwell: its remaining steps are kept but don't count down.
bool Dwelling(const SimController& sim) {
    return sim.wait == MAIN_DWELLING && sim.suspend == 0 && (sim.dwell_steps > 0 || sim.dwell_step_left > 0);
}

// The dwell's 50 ms steps; the firmware looks at real-time commands as each begins.
double AdvanceDwell(SimController& sim, double seconds) {
    // dwell_steps counts the steps not yet begun, dwell_step_left the rest of the current one.
    // Three 50 ms steps given 0.12 s end with no steps to begin and 0.03 s left.
    double used = 0;
    while (used < seconds) {
        if (sim.dwell_step_left <= 0) {
            if (sim.dwell_steps == 0) return used;
            --sim.dwell_steps;
            sim.dwell_step_left = GRBL_DWELL_STEP;
            sim.dwell_check = true;
            // The new step has begun but used no time yet, so the main program can act on the
            // command first.
            if (AnyPending(sim.pending)) return used;
        }
        double t = std::min(sim.dwell_step_left, seconds - used);
        sim.dwell_step_left -= t;
        used += t;
        if (sim.dwell_step_left <= 0 && sim.dwell_steps == 0) return used;
    }
    return used;
}

// Counts down one of the machine's waits (homing, a spin-up): the seconds used.
double CountDown(double& left, double seconds) {
    double t = std::min(left, seconds);
    left -= t;
    return t;
}

}  // namespace

void ApplySettings(SimController& sim) {
    for (size_t axis = 0; axis < 3; ++axis) {
        int offset = static_cast<int>(axis);
        // The setting is in mm/min and the planner works in mm/s: 600 becomes 10.
        sim.limits.max_rate[axis] = std::max(sim.settings.at(110 + offset), 1.0) / 60;
        sim.limits.acceleration[axis] = std::max(sim.settings.at(120 + offset), 1e-3);  // a setting of 0 would never move
    }
    sim.limits.junction_deviation = sim.settings.at(11);
}

bool PlannerFull(const SimController& sim) { return sim.blocks.size() >= PLANNER_BLOCKS; }

void PlanMove(SimController& sim, const SimStep& step) {
    // Both ends of the move lie on whole steps, so rounding doesn't add up over many short moves.
    Axes target = OnSteps(sim, step.target);
    Axes delta{};
    for (size_t axis = 0; axis < 3; ++axis) delta[axis] = target[axis] - sim.planner_position[axis];
    PlanBlock kind{.programmed_rate = step.rate,
                   .rapid = step.rapid,
                   .no_feed_override = step.no_feed_override,
                   .target = target,
                   .line = step.line,
                   .spindle_rpm = step.value};
    // The running block's length is already only what remains, so its entry speed has to be the
    // present speed for the new plan to fit.
    if (sim.running && !sim.blocks.empty()) sim.blocks.front().entry_speed_sqr = sim.speed * sim.speed;
    std::optional<PlanBlock> block = NewPlanBlock(kind, delta, sim.blocks.empty(), sim.limits, sim.planner, sim.overrides);
    if (!block) return;
    AppendBlock(sim.blocks, sim.planned, *block);
    sim.planner_position = target;
}

void HoldMotion(SimController& sim) {
    if (!sim.blocks.empty()) sim.blocks.front().entry_speed_sqr = sim.speed * sim.speed;
    sim.executing_hold = true;
    double seconds = sim.options.departures.hold_seconds;
    // Stopping from 10 mm/s in 0.5 s takes 20 mm/s². The floor keeps the value above 0, which
    // PhaseAt reads as "use the block's own acceleration".
    sim.hold_deceleration = seconds > 0 ? std::max(sim.speed / seconds, 1e-6) : 0;
}

void ReplanFromNow(SimController& sim) {
    if (sim.blocks.empty()) return;
    sim.blocks.front().entry_speed_sqr = sim.speed * sim.speed;
    sim.planned = 0;
    Replan(sim.blocks, sim.planned);
}

// The position is put on whole steps before it is copied, so that planner, parser and machine
// agree and the next move's length is right.
void FlushMotion(SimController& sim) {
    sim.blocks.clear();
    sim.planned = 0;
    sim.planner = {};
    KillMotion(sim);
    sim.position = OnSteps(sim, sim.position);
    sim.planner_position = sim.position;
    sim.parser.position = sim.position;
}

// The queued blocks stay; FlushMotion is what drops them.
void KillMotion(SimController& sim) {
    sim.running = false;
    sim.speed = 0;
}

// These conditions must match those in AdvanceMachine. If this said busy where that found nothing
// to run, SimRun at speed 0 would keep turning without progress.
bool MachineBusy(const SimController& sim) {
    if (sim.wait == MAIN_HOMING && !sim.homing_phases.empty()) return true;
    if (sim.restoring && sim.restore_left > 0) return true;
    if (Dwelling(sim)) return true;
    return sim.running && !sim.blocks.empty();
}

// Only one activity runs per call, the first that applies. An idle machine reports all the seconds
// as used, which lets the clock move on.
double AdvanceMachine(SimController& sim, double seconds) {
    if (sim.wait == MAIN_HOMING && !sim.homing_phases.empty()) {
        double used = CountDown(sim.homing_phases.front(), seconds);
        if (sim.homing_phases.front() <= 0) sim.homing_phases.pop_front();
        return used;
    }
    if (sim.restoring && sim.restore_left > 0) return CountDown(sim.restore_left, seconds);
    if (Dwelling(sim)) return AdvanceDwell(sim, seconds);
    if (sim.running && !sim.blocks.empty()) return AdvanceMotion(sim, seconds);
    return seconds;
}

std::optional<double> MachineEventIn(const SimController& sim) {
    if (sim.wait == MAIN_HOMING && !sim.homing_phases.empty()) return sim.homing_phases.front();
    if (sim.restoring && sim.restore_left > 0) return sim.restore_left;
    if (Dwelling(sim)) {
        // With a command pending, AdvanceDwell stops as the next step begins, so only the current
        // step counts.
        if (AnyPending(sim.pending)) return sim.dwell_step_left;
        return sim.dwell_step_left + GRBL_DWELL_STEP * sim.dwell_steps;
    }
    if (!sim.running || sim.blocks.empty()) return std::nullopt;
    // Without a time limit, the walk ends where the block finishes, trips or comes to a stop.
    Walk walk = WalkBlock(sim, NEVER);
    return walk.seconds;
}

// One bit per axis, X lowest: a setting of 3 homes X and Y towards negative and Z towards
// positive.
bool HomesNegative(const SimController& sim, size_t axis) { return static_cast<int>(sim.settings.at(23)) & (1 << axis); }

double LimitSwitchAt(const SimController& sim, size_t axis) {
    return HomesNegative(sim, axis) ? -sim.settings.at(130 + static_cast<int>(axis)) : 0;
}

bool LimitPressed(const SimController& sim, size_t axis) {
    if (!sim.options.limit_switches) return false;
    double switch_at = LimitSwitchAt(sim, axis);
    return HomesNegative(sim, axis) ? sim.position[axis] <= switch_at + CLOSE : sim.position[axis] >= switch_at - CLOSE;
}

bool ProbeTouching(const SimController& sim) {
    return sim.options.probe_z && sim.position[2] <= *sim.options.probe_z + CLOSE;
}

bool StartProbe(SimController& sim, const SimStep& step) {
    sim.probe_away = step.mode & PROBE_AWAY;
    sim.probe_succeeded = false;
    // Probing towards needs an open probe at the start, probing away needs a touching one;
    // otherwise no move is planned.
    bool triggered = ProbeTouching(sim) != sim.probe_away;
    if (triggered) {
        sim.pending.alarm = ALARM_PROBE_INITIAL;
        return false;
    }
    PlanMove(sim, step);
    sim.probing = true;
    sim.probe_no_error = step.mode & PROBE_NO_ERROR;
    sim.pending.cycle_start = true;
    return true;
}

void FinishProbe(SimController& sim) {
    // Trip clears this flag on contact, so finding it still set means the move ran out.
    if (sim.probing) {  // it never touched
        sim.probing = false;
        if (sim.probe_no_error) sim.probe_position = SimPosition(sim);
        else sim.pending.alarm = ALARM_PROBE_CONTACT;
    }
    FlushMotion(sim);
    // Put at the front so that the result is said before any step already queued.
    sim.steps.push_front({.kind = STEP_SAY, .text = ProbeText(sim)});
}

int SimRunningLine(const SimController& sim) {
    if (!sim.blocks.empty()) return sim.blocks.front().line;
    if (sim.wait == MAIN_DWELLING) return sim.dwell_line;
    return sim.steps.empty() ? 0 : sim.executing_line;
}

// Rounds only the reported value; the position itself keeps its fraction of a step while a block
// runs.
Axes SimPosition(const SimController& sim) { return OnSteps(sim, sim.position); }
