// The simulated controller executing a checked G-code line, as the second
// half of GRBL's gcode.c does: the parser's state takes the block, and what
// the line does is queued as steps in the firmware's order of execution,
// arcs as the short moves of motion_control.c.
#include <cmath>

#include "grbl/simgcode.h"

namespace {

void Queue(SimController& sim, SimStep step) { sim.steps.push_back(std::move(step)); }

void QueueMove(SimController& sim, const Axes& target, double rate, bool rapid, double rpm) {
    Queue(sim, {.kind = STEP_MOTION, .target = target, .rate = rate, .rapid = rapid, .value = rpm, .line = sim.gcode_lines});
}

// The feed of a move in mm/s: inverse time gives the minutes the move takes.
double MoveRate(const SimParser& state, const Axes& target, double f) {
    if (!state.inverse_time) return f / 60;
    double mm = std::hypot(target[0] - state.position[0], target[1] - state.position[1], target[2] - state.position[2]);
    return f * mm / 60;
}

// mc_arc: the arc as the short straight moves that stay within $12 of it.
void QueueArc(SimController& sim, const GcodeBlock& b, double rpm) {
    const SimParser& state = sim.parser;
    auto [axis_0, axis_1, axis_linear] = PlaneAxes(b.modal.plane);
    Axes position = state.position;
    double center_0 = position[axis_0] + b.ijk[axis_0], center_1 = position[axis_1] + b.ijk[axis_1];
    double r_0 = -b.ijk[axis_0], r_1 = -b.ijk[axis_1];
    double rt_0 = b.xyz[axis_0] - center_0, rt_1 = b.xyz[axis_1] - center_1;
    double angular = std::atan2(r_0 * rt_1 - r_1 * rt_0, r_0 * rt_0 + r_1 * rt_1);
    if (b.modal.motion == MOTION_CW_ARC) {
        if (angular >= -5e-7) angular -= 2 * M_PI;
    } else if (angular <= 5e-7) {
        angular += 2 * M_PI;
    }
    double tolerance = sim.settings.at(12);
    double chord = std::sqrt(tolerance * (2 * b.r - tolerance));
    double count = chord > 0 ? std::floor(std::fabs(0.5 * angular * b.r) / chord) : 0;
    auto segments = static_cast<int>(std::min(count, 65535.0));
    double rate = state.inverse_time ? b.f * std::max(segments, 1) / 60 : b.f / 60;
    for (int i = 1; i < segments; ++i) {
        double theta = angular * i / segments;
        Axes at = position;
        at[axis_0] = center_0 + r_0 * std::cos(theta) - r_1 * std::sin(theta);
        at[axis_1] = center_1 + r_0 * std::sin(theta) + r_1 * std::cos(theta);
        at[axis_linear] = position[axis_linear] + (b.xyz[axis_linear] - position[axis_linear]) * i / segments;
        QueueMove(sim, at, rate, false, rpm);
    }
    QueueMove(sim, b.xyz, rate, false, rpm);
}

// A change of the work coordinate offset: reported at once, after the motion.
void OffsetChanged(SimController& sim) {
    Queue(sim, {.kind = STEP_SYNC});
    sim.report_wco_counter = 0;
}

}  // namespace

int ExecuteJog(SimController& sim, GcodeBlock& b) {
    int allowed = GROUP_DISTANCE | GROUP_UNITS | GROUP_NON_MODAL;
    if (b.commands & ~allowed) return STATUS_INVALID_JOG_COMMAND;
    if (b.non_modal != NON_MODAL_ABSOLUTE && b.non_modal != NON_MODAL_NONE) return STATUS_INVALID_JOG_COMMAND;
    if (BeyondSoftLimits(sim, b.xyz)) return STATUS_TRAVEL_EXCEEDED;
    Queue(sim, {.kind = STEP_MOTION, .target = b.xyz, .rate = b.f / 60, .no_feed_override = true,
                .value = sim.parser.spindle_speed, .mode = 1});
    Queue(sim, {.kind = STEP_JOG_START});
    sim.parser.position = b.xyz;
    return 0;
}

// Step 4 of gc_execute_line: the parser's state takes the block, and what the line does is queued.
void ExecuteBlock(SimController& sim, GcodeBlock& b) {
    SimParser& state = sim.parser;
    bool laser = sim.settings.at(32) != 0;
    int motion = b.modal.motion;
    bool feed_motion = motion == MOTION_LINEAR || motion == MOTION_CW_ARC || motion == MOTION_CCW_ARC;
    bool laser_off = laser && !feed_motion;                 // a laser fires only while it feeds
    bool laser_motion = laser && b.axis_words && b.axis_command == AXIS_MOTION;
    bool force_sync = false;
    if (laser && !laser_motion && state.spindle == 3) {
        bool was_feeding = state.motion == MOTION_LINEAR || state.motion == MOTION_CW_ARC || state.motion == MOTION_CCW_ARC;
        force_sync = was_feeding == laser_off;
    }
    state.inverse_time = b.modal.inverse_time;
    state.feed = b.f;
    if (state.spindle_speed != b.s || force_sync) {
        if (state.spindle != 5 && !laser_motion) {
            Queue(sim, {.kind = STEP_SYNC});
            Queue(sim, {.kind = STEP_SPINDLE, .value = laser_off ? 0 : b.s, .mode = state.spindle});
        }
        state.spindle_speed = b.s;
    }
    double rpm = laser_off ? 0 : state.spindle_speed;
    state.tool = b.t;
    if (state.spindle != b.modal.spindle) {
        Queue(sim, {.kind = STEP_SYNC});
        Queue(sim, {.kind = STEP_SPINDLE, .value = rpm, .mode = b.modal.spindle});
        state.spindle = b.modal.spindle;
    }
    if (state.coolant != b.modal.coolant) {
        Queue(sim, {.kind = STEP_SYNC});
        Queue(sim, {.kind = STEP_COOLANT, .mode = b.modal.coolant});
        state.coolant = b.modal.coolant;
    }
    if (b.non_modal == NON_MODAL_DWELL) {
        Queue(sim, {.kind = STEP_SYNC});
        Queue(sim, {.kind = STEP_DWELL, .value = b.p, .line = sim.gcode_lines});
    }
    state.plane = b.modal.plane;
    state.inches = b.modal.inches;
    if (b.axis_command == AXIS_TOOL_LENGTH) {
        double offset = b.tool_length == 2 ? 0 : b.xyz[2];
        if (state.tool_length_offset != offset) {
            state.tool_length_offset = offset;
            OffsetChanged(sim);
        }
    }
    if (state.coord_select != b.modal.coord_select) {
        state.coord_select = b.modal.coord_select;
        state.coord_system = b.modal.coord_system;
        OffsetChanged(sim);
    }
    state.incremental = b.modal.incremental;
    switch (b.non_modal) {
    case NON_MODAL_SET_COORDINATES: {
        Queue(sim, {.kind = STEP_SYNC});  // an EEPROM write waits for the motion
        auto index = static_cast<size_t>(b.p);
        sim.stored[index] = b.ijk;
        if (static_cast<size_t>(state.coord_select) == index) {
            state.coord_system = b.ijk;
            OffsetChanged(sim);
        }
        break;
    }
    case NON_MODAL_HOME_0:
    case NON_MODAL_HOME_1:
        if (b.axis_command) QueueMove(sim, b.xyz, 0, true, rpm);
        QueueMove(sim, b.ijk, 0, true, rpm);
        state.position = b.ijk;
        break;
    case NON_MODAL_SET_HOME_0:
    case NON_MODAL_SET_HOME_1:
        Queue(sim, {.kind = STEP_SYNC});
        sim.stored[b.non_modal == NON_MODAL_SET_HOME_0 ? 6 : 7] = state.position;
        break;
    case NON_MODAL_SET_OFFSET:
        state.coord_offset = b.xyz;
        OffsetChanged(sim);
        break;
    case NON_MODAL_RESET_OFFSET:
        state.coord_offset = {};
        OffsetChanged(sim);
        break;
    default: break;
    }
    state.motion = motion;
    if (motion != MOTION_NONE && b.axis_command == AXIS_MOTION) {
        if (motion == MOTION_LINEAR) QueueMove(sim, b.xyz, MoveRate(state, b.xyz, b.f), false, rpm);
        else if (motion == MOTION_SEEK) QueueMove(sim, b.xyz, 0, true, rpm);
        else if (motion == MOTION_CW_ARC || motion == MOTION_CCW_ARC) QueueArc(sim, b, rpm);
        if (motion < 380) {
            state.position = b.xyz;
        } else {
            int flags = (motion == 384 || motion == 385 ? PROBE_AWAY : 0) | (motion == 383 || motion == 385 ? PROBE_NO_ERROR : 0);
            Queue(sim, {.kind = STEP_SYNC});
            Queue(sim, {.kind = STEP_PROBE, .target = b.xyz, .rate = MoveRate(state, b.xyz, b.f), .no_feed_override = true,
                        .value = rpm, .mode = flags, .line = sim.gcode_lines});
        }
    }
    if (b.program_flow) {
        Queue(sim, {.kind = STEP_SYNC});
        Queue(sim, {.kind = b.program_flow == 1 ? STEP_PAUSE : STEP_PROGRAM_END});
    }
}

void ResetParser(SimController& sim) {
    sim.parser = {};
    sim.parser.coord_system = sim.stored[0];
    sim.parser.position = SimPosition(sim);
}

bool BeyondSoftLimits(const SimController& sim, const Axes& target) {
    if (sim.settings.at(20) == 0) return false;
    for (size_t axis = 0; axis < 3; ++axis) {
        double travel = sim.settings.at(130 + static_cast<int>(axis));
        if (target[axis] > 1e-6 || target[axis] < -travel - 1e-6) return true;
    }
    return false;
}

void ProgramEnd(SimController& sim) {
    SimParser& state = sim.parser;
    state.motion = MOTION_LINEAR;
    state.plane = 0;
    state.incremental = false;
    state.inverse_time = false;
    state.coord_select = 0;
    state.spindle = 5;
    state.coolant = 0;
    sim.overrides = {};
    if (sim.state != SIM_CHECK) {
        state.coord_system = sim.stored[0];
        sim.report_wco_counter = 0;
        SetSpindle(sim, 5, 0);
        sim.coolant = 0;
    }
    Say(sim, "[MSG:Pgm End]");
}
