// The simulated controller's side of the serial line and its clock: bytes
// in with the real-time commands picked out of them as they come, the
// receive ring, what it says, the start after power-up or a reset, and the
// time that runs the firmware's main program, its motion and its waits.
#include <algorithm>
#include <limits>

#include "grbl/simparts.h"

namespace {

constexpr unsigned char CMD_RESET = 0x18, CMD_SAFETY_DOOR = 0x84, CMD_JOG_CANCEL = 0x85;
constexpr char WELCOME[] = "Grbl 1.1h ['$' for help]";

GrblClock::duration MachineToReal(double machine_seconds, double speed) {
    return std::chrono::duration_cast<GrblClock::duration>(std::chrono::duration<double>(machine_seconds / speed));
}

// GRBL's receive interrupt: a real-time command sets its flag at once, an
// extended byte that is none is dropped, any other goes into the ring while
// it has room.
void PickOff(SimController& sim, unsigned char c) {
    SimPending& p = sim.pending;
    bool realtime = true;
    switch (c) {
    case CMD_RESET:
        p.sender_reset = true;
        ResetAtOnce(sim);
        break;
    case '?': p.status = true; break;
    case '~': p.cycle_start = true; break;
    case '!': p.feed_hold = true; break;
    case CMD_SAFETY_DOOR: p.safety_door = true; break;
    case CMD_JOG_CANCEL:
        if (sim.state == SIM_JOG) p.motion_cancel = true;
        break;
    case 0x90: p.feed |= OVERRIDE_RESET; break;
    case 0x91: p.feed |= OVERRIDE_COARSE_PLUS; break;
    case 0x92: p.feed |= OVERRIDE_COARSE_MINUS; break;
    case 0x93: p.feed |= OVERRIDE_FINE_PLUS; break;
    case 0x94: p.feed |= OVERRIDE_FINE_MINUS; break;
    case 0x95: p.rapid |= RAPID_RESET; break;
    case 0x96: p.rapid |= RAPID_MEDIUM; break;
    case 0x97: p.rapid |= RAPID_LOW; break;
    case 0x99: p.spindle |= OVERRIDE_RESET; break;
    case 0x9A: p.spindle |= OVERRIDE_COARSE_PLUS; break;
    case 0x9B: p.spindle |= OVERRIDE_COARSE_MINUS; break;
    case 0x9C: p.spindle |= OVERRIDE_FINE_PLUS; break;
    case 0x9D: p.spindle |= OVERRIDE_FINE_MINUS; break;
    case 0x9E: p.spindle_stop = true; break;
    case 0xA0: p.flood_toggle = true; break;
    case 0xA1:
        if (sim.options.enable_m7) p.mist_toggle = true;
        break;
    default: realtime = false;
    }
    if (realtime) return;
    if (c > 0x7F) return;  // extended ASCII that is no command is thrown away
    ++sim.log.received;
    if (sim.ring.size() >= sim.options.rx_bytes) {
        ++sim.log.overflowed;
        return;
    }
    sim.ring += static_cast<char>(c);
    sim.log.most_buffered = std::max(sim.log.most_buffered, sim.ring.size());
}

// What the log keeps of a real-time command, as the machine stood when it came.
void LogEvent(SimController& sim, unsigned char c) {
    if (c == '?') {
        ++sim.log.status_requests;
        return;
    }
    bool known = c == CMD_RESET || c == '~' || c == '!' || (c >= 0x84 && c <= 0xA1);
    if (!known) return;
    sim.log.realtime.push_back({static_cast<char>(c), SimState(sim), SimToolOn(sim), sim.log.lines.size(),
                                sim.log.received, SimRunningLine(sim)});
}

}  // namespace

void Say(SimController& sim, std::string_view text) {
    if (sim.hung_up) return;
    sim.output += text;
    sim.output += "\r\n";
}

// What main() does at power-up and after every reset: everything but the
// position, the settings and an alarm or sleep starts afresh.
void StartAfresh(SimController& sim) {
    SimMachineState prior = sim.state;
    sim.suspend = 0;
    sim.pending = {};
    sim.soft_limit = false;
    sim.executing_hold = false;
    sim.overrides = {};
    sim.report_wco_counter = sim.report_ovr_counter = 0;
    sim.spindle_stop_ovr = 0;
    sim.ring.clear();
    sim.line.clear();
    sim.raw_line.clear();
    sim.in_parentheses = sim.in_semicolon = sim.line_overflow = false;
    sim.steps.clear();
    sim.wait = sim.resume_wait = MAIN_READY;
    sim.wait_until.reset();
    sim.critical_alarm = false;
    sim.dwell_steps = 0;
    sim.dwell_step_left = 0;
    sim.dwell_check = false;
    sim.homing_phases.clear();
    sim.restoring = false;
    sim.restore_left = 0;
    sim.laser_hold_checked = false;
    sim.probing = false;
    SetSpindle(sim, 5, 0);
    sim.coolant = 0;
    FlushMotion(sim);
    ResetParser(sim);
    sim.answered_since_reset = false;
    Say(sim, "");
    Say(sim, WELCOME);
    if (prior == SIM_ALARM || prior == SIM_SLEEP) {
        Say(sim, "[MSG:'$H'|'$X' to unlock]");
        sim.state = SIM_ALARM;
    } else {
        sim.state = SIM_IDLE;
        RunStartupLines(sim);
    }
}

SimController NewSimController(const SimOptions& options, GrblTime now) {
    SimController sim;
    sim.options = options;
    sim.settings = DefaultSettings(options.settings);
    ApplySettings(sim);
    sim.stored[0] = options.work_offset;
    sim.random.seed(options.seed);
    sim.now = now;
    sim.position = options.start;
    bool homing_lock = sim.settings.at(22) != 0 && !options.start_homed;
    sim.state = options.start_in_alarm || homing_lock ? SIM_ALARM : SIM_IDLE;
    StartAfresh(sim);
    if (!options.welcome_at_start) sim.output.clear();  // it greeted before anyone listened
    return sim;
}

void SimReceive(SimController& sim, std::string_view bytes, GrblTime now) {
    SimRun(sim, now);
    if (sim.hung_up) return;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        LogEvent(sim, byte);
        PickOff(sim, byte);
    }
    SimRun(sim, now);  // at once what takes no time, all of it at speed 0
}

void SimRun(SimController& sim, GrblTime now) {
    now = std::max(now, sim.now);
    double speed = sim.options.speed;
    for (long turn = 0; turn < ENOUGH_TURNS; ++turn) {
        Process(sim);
        if (sim.hung_up) return;
        GrblTime target = now;
        if (sim.wait_until && *sim.wait_until > sim.now) target = std::min(target, *sim.wait_until);
        if (MachineBusy(sim)) {
            if (speed <= 0) {
                AdvanceMachine(sim, std::numeric_limits<double>::infinity());
                continue;
            }
            double budget = std::chrono::duration<double>(target - sim.now).count() * speed;
            double used = AdvanceMachine(sim, budget);
            if (used < budget) {
                sim.now = std::min(target, sim.now + MachineToReal(used, speed));
                continue;
            }
        }
        bool done = target == now;
        sim.now = target;
        if (done) {
            Process(sim);
            return;
        }
    }
}

std::string SimTakeOutput(SimController& sim) {
    std::string taken;
    if (!sim.options.split_output || sim.output.size() <= 1) {
        taken.swap(sim.output);
        return taken;
    }
    std::uniform_int_distribution<size_t> size(1, sim.output.size());
    size_t n = size(sim.random);
    taken = sim.output.substr(0, n);
    sim.output.erase(0, n);
    return taken;
}

std::optional<GrblTime> SimNextChange(const SimController& sim) {
    if (sim.hung_up) return std::nullopt;
    std::optional<GrblTime> next = sim.wait_until;
    if (sim.options.speed > 0) {
        if (std::optional<double> machine = MachineEventIn(sim)) {
            GrblTime at = sim.now + MachineToReal(*machine, sim.options.speed);
            next = next ? std::min(*next, at) : at;
        }
    }
    return next;
}

