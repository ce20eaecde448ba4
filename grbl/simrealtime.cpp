// The simulated controller's real-time side, as GRBL's protocol.c and
// motion_control.c have it: alarms and the reset they wait for, the soft
// reset, feed holds, cancels, the safety door and sleep, cycle start and
// stop, the overrides, and what the suspended firmware does meanwhile.
#include <algorithm>

#include "grbl/simparts.h"

namespace {

// The firmware's report_alarm_message waits this long after an ALARM line.
constexpr auto ALARM_PAUSE = std::chrono::milliseconds(500);

// Saves the wait in force in resume_wait, so EndAlarmPause can put it back once the pause is over.
// A hard or soft limit sets critical_alarm, which makes EndAlarmPause go to MAIN_CRITICAL instead.
// LooksAtRealtime is false during the pause, so a reset raised together with the alarm has to wait
// until it ends.
void BeginAlarm(SimController& sim, int code) {
    sim.state = SIM_ALARM;
    Say(sim, "ALARM:" + std::to_string(code));
    sim.pending.alarm = 0;
    sim.critical_alarm = code == ALARM_HARD_LIMIT || code == ALARM_SOFT_LIMIT;
    sim.resume_wait = sim.wait;
    sim.wait = MAIN_ALARM_PAUSE;
    sim.wait_until = sim.now + ALARM_PAUSE;
}

// Turns the pending hold, cancel, door and sleep flags into a machine state and suspend bits. In
// an alarm or in check mode the first three are dropped without effect, while sleep is still
// taken.
void HoldCommands(SimController& sim) {
    SimPending& p = sim.pending;
    if (sim.state != SIM_ALARM && sim.state != SIM_CHECK) {
        if (sim.state == SIM_CYCLE || sim.state == SIM_JOG) {
            // A motion or jog cancel is slowing down already, so a second hold must not be started
            // on top of it.
            if (!(sim.suspend & (SUSPEND_MOTION_CANCEL | SUSPEND_JOG_CANCEL))) {
                HoldMotion(sim);
                // A hold that reaches a jog cancels it instead: CycleStop then flushes the motion
                // rather than keeping it for a resume. With sleep asked as well, the bit stays
                // off.
                if (sim.state == SIM_JOG && !p.sleep) sim.suspend |= SUSPEND_JOG_CANCEL;
            }
        }
        // From idle nothing has to slow down, so the hold is complete at once and WhileSuspended
        // can act in this same pass. The plain assignment also wipes bits left from before.
        if (sim.state == SIM_IDLE) sim.suspend = SUSPEND_HOLD_COMPLETE;
        if (p.motion_cancel && sim.state != SIM_JOG) sim.suspend |= SUSPEND_MOTION_CANCEL;
        // Door and sleep outrank a hold, so they keep their state. A jog keeps SIM_JOG until
        // CycleStop ends it.
        if (p.feed_hold && sim.state != SIM_DOOR && sim.state != SIM_JOG && sim.state != SIM_SLEEP) sim.state = SIM_HOLD;
        if (p.safety_door) {
            Say(sim, "[MSG:Check Door]");
            // While a jog is being cancelled the state is left alone. The ajar bit set below tells
            // CycleStop to enter SIM_DOOR once the jog has stopped.
            if (!(sim.suspend & SUSPEND_JOG_CANCEL)) {
                // The door opened again during the restore. Clearing the retract bit makes
                // WhileSuspended switch everything off once more, and clearing restoring makes the
                // next BeginRestore count its full time from the start.
                if (sim.state == SIM_DOOR && (sim.suspend & SUSPEND_INITIATE_RESTORE)) {
                    sim.suspend &= ~(SUSPEND_RETRACT_COMPLETE | SUSPEND_INITIATE_RESTORE | SUSPEND_RESTORE_COMPLETE);
                    sim.suspend |= SUSPEND_RESTART_RETRACT;
                    sim.restoring = false;
                }
                if (sim.state != SIM_SLEEP) sim.state = SIM_DOOR;
            }
            sim.suspend |= SUSPEND_SAFETY_DOOR_AJAR;
        }
    }
    if (p.sleep) {
        // An alarm has no motion left to stop, so both steps are marked done and WhileSuspended
        // goes straight to its sleeping branch.
        if (sim.state == SIM_ALARM) sim.suspend |= SUSPEND_RETRACT_COMPLETE | SUSPEND_HOLD_COMPLETE;
        sim.state = SIM_SLEEP;
    }
    // Cleared even when the state made them do nothing, so a hold asked for in an alarm doesn't
    // take effect after the unlock.
    p.motion_cancel = p.feed_hold = p.safety_door = p.sleep = false;
}

// Leaving the door state takes two cycle starts. The first, after the retract, sets
// SUSPEND_INITIATE_RESTORE and returns below because the state is still SIM_DOOR. WhileSuspended
// then restores the spindle and coolant and raises the second itself, which finds
// SUSPEND_RESTORE_COMPLETE, makes the state idle and falls through to resume.
void CycleStart(SimController& sim) {
    if (sim.state == SIM_DOOR && !(sim.suspend & SUSPEND_SAFETY_DOOR_AJAR)) {
        if (sim.suspend & SUSPEND_RESTORE_COMPLETE) sim.state = SIM_IDLE;
        else if (sim.suspend & SUSPEND_RETRACT_COMPLETE) sim.suspend |= SUSPEND_INITIATE_RESTORE;
    }
    if (sim.state != SIM_IDLE && !(sim.state == SIM_HOLD && (sim.suspend & SUSPEND_HOLD_COMPLETE))) return;
    // The spindle was stopped during the hold and must be up to speed before motion resumes.
    // WhileSuspended restores it, zeroes spindle_stop_ovr and raises cycle_start again, so the
    // next call gets past this test.
    if (sim.state == SIM_HOLD && sim.spindle_stop_ovr) {
        sim.spindle_stop_ovr |= SPINDLE_STOP_RESTORE_CYCLE;
        return;
    }
    sim.executing_hold = false;
    // Worked out before suspend is zeroed, as it needs the cancel bit. After a motion cancel, or
    // with no blocks queued, the machine goes to idle instead of running.
    bool go = !sim.blocks.empty() && !(sim.suspend & SUSPEND_MOTION_CANCEL);
    sim.suspend = 0;
    sim.laser_hold_checked = false;
    sim.state = go ? SIM_CYCLE : SIM_IDLE;
    sim.running = go;
}

// Ends a motion in one of two ways. A hold, door or sleep keeps the queued blocks for a later
// cycle start and marks the hold complete, which WhileSuspended waits for. A soft limit, a jog
// cancel or an ordinary end goes on to idle, or to the door state if the door was opened
// meanwhile.
void CycleStop(SimController& sim) {
    bool held = sim.state == SIM_HOLD || sim.state == SIM_DOOR || sim.state == SIM_SLEEP;
    if (held && !sim.soft_limit && !(sim.suspend & SUSPEND_JOG_CANCEL)) {
        ReplanFromNow(sim);
        if (sim.executing_hold) sim.suspend |= SUSPEND_HOLD_COMPLETE;
        sim.executing_hold = false;
        return;
    }
    if (sim.suspend & SUSPEND_JOG_CANCEL) {
        sim.executing_hold = false;
        FlushMotion(sim);
    }
    if (sim.suspend & SUSPEND_SAFETY_DOOR_AJAR) {
        // The jog is over but the door still has to be dealt with: dropping the cancel bit and
        // marking the hold complete lets WhileSuspended start its retract.
        sim.suspend &= ~SUSPEND_JOG_CANCEL;
        sim.suspend |= SUSPEND_HOLD_COMPLETE;
        sim.state = SIM_DOOR;
    } else {
        sim.suspend = 0;
        sim.state = SIM_IDLE;
    }
}

// An override's new value from its command bits, within 10% to 200%.
int Overridden(int value, int bits) {
    // The bits are applied in this order, so a reset and a coarse plus taken together give 110
    // whatever the value was. From 195 a coarse plus makes 205, which the clamp brings down to
    // 200.
    if (bits & OVERRIDE_RESET) value = 100;
    if (bits & OVERRIDE_COARSE_PLUS) value += 10;
    if (bits & OVERRIDE_COARSE_MINUS) value -= 10;
    if (bits & OVERRIDE_FINE_PLUS) value += 1;
    if (bits & OVERRIDE_FINE_MINUS) value -= 1;
    return std::clamp(value, 10, 200);
}

void OverrideCommands(SimController& sim) {
    SimPending& p = sim.pending;
    int feed = Overridden(sim.overrides.feed, p.feed);
    int rapid = sim.overrides.rapid;
    // The tests run from the highest value to the lowest, so when several bits are set the lowest
    // one wins.
    if (p.rapid & RAPID_RESET) rapid = 100;
    if (p.rapid & RAPID_MEDIUM) rapid = 50;
    if (p.rapid & RAPID_LOW) rapid = 25;
    // Queued blocks were planned with the old overrides, so a change has to renew their entry
    // limits first and then replan. An unchanged value skips this work.
    if (feed != sim.overrides.feed || rapid != sim.overrides.rapid) {
        sim.overrides.feed = feed;
        sim.overrides.rapid = rapid;
        // At zero the next status report carries Ov, or the one after it if WCO is due first.
        sim.report_ovr_counter = 0;
        UpdateEntryLimits(sim.blocks, sim.overrides, sim.planner);
        ReplanFromNow(sim);
    }
    int spindle = Overridden(sim.overrides.spindle, p.spindle);
    if (spindle != sim.overrides.spindle) {
        sim.overrides.spindle = spindle;
        sim.report_ovr_counter = 0;
        // Passes the programmed speed, because SetSpindle applies the override itself. Passing
        // spindle_rpm would apply it twice.
        if (SimToolOn(sim)) SetSpindle(sim, sim.spindle, sim.parser.spindle_speed);
    }
    // The first press asks for a stop. A later one asks for the spindle back, but only once
    // WhileSuspended has marked the stop as enabled; a press before that changes nothing.
    if (p.spindle_stop && sim.state == SIM_HOLD) {
        if (!sim.spindle_stop_ovr) sim.spindle_stop_ovr = SPINDLE_STOP_INITIATE;
        else if (sim.spindle_stop_ovr & SPINDLE_STOP_ENABLED) sim.spindle_stop_ovr |= SPINDLE_STOP_RESTORE;
    }
    if ((p.flood_toggle || p.mist_toggle) &&
        (sim.state == SIM_IDLE || sim.state == SIM_CYCLE || sim.state == SIM_HOLD)) {
        // Toggles the parser's mode and copies it to the output, so $G and a later restore agree
        // with what is running.
        if (p.flood_toggle) sim.parser.coolant ^= COOLANT_FLOOD;
        if (p.mist_toggle) sim.parser.coolant ^= COOLANT_MIST;
        sim.coolant = sim.parser.coolant;
        sim.report_ovr_counter = 0;
    }
    p.feed = p.rapid = p.spindle = 0;
    p.spindle_stop = p.flood_toggle = p.mist_toggle = false;
}

// Brings the spindle and coolant back, taking their spin-up's time.
void BeginRestore(SimController& sim, bool with_coolant) {
    sim.restoring = true;
    // Sums the delays in seconds, and WhileSuspended waits until they have run down to zero.
    // Coolant and a spindle together take 5, a spindle alone 4, and a laser without coolant 0, so
    // that one finishes in the same pass.
    sim.restore_left = 0;
    if (with_coolant && sim.parser.coolant) {
        sim.coolant = sim.parser.coolant;
        sim.restore_left += 1.0;  // SAFETY_DOOR_COOLANT_DELAY
    }
    if (sim.parser.spindle != 5) {
        SetSpindle(sim, sim.parser.spindle, sim.parser.spindle_speed);
        if (sim.settings.at(32) == 0) sim.restore_left += 4.0;  // SAFETY_DOOR_SPINDLE_DELAY; a laser needs none
    }
}

// What protocol_exec_rt_suspend does while a hold stands: the safety door
// switches everything off and back on, sleep sleeps, and a feed hold
// stops the spindle when asked (a laser's always).
void WhileSuspended(SimController& sim) {
    // Until CycleStop or HoldCommands marks the hold complete the machine may still be slowing
    // down, and nothing may be switched off.
    if (!(sim.suspend & SUSPEND_HOLD_COMPLETE)) return;
    if (sim.state == SIM_DOOR || sim.state == SIM_SLEEP) {
        // Done once per retract, as the bit then stays set. Only the outputs go off: the parser
        // keeps its spindle mode, speed and coolant, from which BeginRestore brings them back.
        if (!(sim.suspend & SUSPEND_RETRACT_COMPLETE)) {
            sim.spindle_stop_ovr = 0;
            SetSpindle(sim, 5, 0);
            sim.coolant = 0;
            sim.suspend &= ~SUSPEND_RESTART_RETRACT;
            sim.suspend |= SUSPEND_RETRACT_COMPLETE;
            return;
        }
        if (sim.state == SIM_SLEEP) {
            // MAIN_SLEEPING marks that the steps below were done, so the message is said once.
            if (sim.wait == MAIN_SLEEPING) return;
            Say(sim, "[MSG:Sleeping]");
            SetSpindle(sim, 5, 0);
            sim.coolant = 0;
            KillMotion(sim);
            sim.wait = MAIN_SLEEPING;
            return;
        }
        sim.suspend &= ~SUSPEND_SAFETY_DOOR_AJAR;  // no door switch: the door counts as closed again
        if (!(sim.suspend & SUSPEND_INITIATE_RESTORE)) return;
        if (!sim.restoring) BeginRestore(sim, true);
        if (sim.restore_left > 0) return;
        sim.restoring = false;
        if (!(sim.suspend & SUSPEND_RESTART_RETRACT)) {
            sim.suspend |= SUSPEND_RESTORE_COMPLETE;
            // Raises the second cycle start that CycleStart needs to leave the door state, so the
            // operator gives just one.
            sim.pending.cycle_start = true;
        }
        return;
    }
    if (sim.state != SIM_HOLD) return;
    // laser_hold_checked limits the automatic stop to once per hold. Without it, a laser switched
    // back on by the override during the hold would be stopped again in the next pass.
    if (sim.settings.at(32) != 0 && !sim.laser_hold_checked) {  // DISABLE_LASER_DURING_HOLD
        sim.laser_hold_checked = true;
        if (!sim.spindle_stop_ovr) sim.spindle_stop_ovr = SPINDLE_STOP_INITIATE;
    }
    if (sim.spindle_stop_ovr & SPINDLE_STOP_INITIATE) {
        bool on = sim.parser.spindle != 5;
        if (on) SetSpindle(sim, 5, 0);
        // With the spindle already off the request is dropped, so CycleStart doesn't wait for a
        // restore that has nothing to bring back.
        sim.spindle_stop_ovr = on ? SPINDLE_STOP_ENABLED : 0;
    } else if (sim.spindle_stop_ovr & (SPINDLE_STOP_RESTORE | SPINDLE_STOP_RESTORE_CYCLE)) {
        // restoring stays true while restore_left runs down, which keeps the message and the
        // spin-up from starting over in each pass.
        if (!sim.restoring && sim.parser.spindle != 5) {
            Say(sim, "[MSG:Restoring spindle]");
            BeginRestore(sim, false);
        }
        if (sim.restore_left > 0) return;
        sim.restoring = false;
        if (sim.spindle_stop_ovr & SPINDLE_STOP_RESTORE_CYCLE) sim.pending.cycle_start = true;
        sim.spindle_stop_ovr = 0;
    }
}

}  // namespace

// After the alarm's pause: a hard or soft limit says so and drops every
// reset that came before, then waits for a new one.
void EndAlarmPause(SimController& sim) {
    sim.wait_until.reset();
    if (!sim.critical_alarm) {
        sim.wait = sim.resume_wait;
        return;
    }
    Say(sim, "[MSG:Reset to continue]");
    // sender_reset tells a reset sent by the sender from one raised through ResetAtOnce alone,
    // which doesn't set it. Only the former can outlive the pause, and only with this departure
    // switched on.
    sim.pending.reset = sim.options.departures.keep_reset_after_alarm && sim.pending.sender_reset;
    sim.wait = MAIN_CRITICAL;
}

// protocol_exec_rt_system and the suspend's work: alarms, the reset, status
// reports, holds, cycle start and stop, overrides.
void ExecuteRealtime(SimController& sim) {
    SimPending& p = sim.pending;
    // The alarm goes before the reset because ResetAtOnce can leave both pending: the ALARM line
    // has to come out before StartAfresh runs. Each returns, so the other commands wait for a
    // later pass.
    if (p.alarm) return BeginAlarm(sim, p.alarm);
    if (p.reset) return StartAfresh(sim);
    // Reported before the commands below are carried out, so the report shows the state they
    // found.
    ReportStatusIfAsked(sim);
    // Read before HoldCommands clears the flags. A cycle start that arrives together with a hold,
    // cancel or door is dropped, so the hold wins; sleep alone doesn't drop it.
    bool holding = p.feed_hold || p.motion_cancel || p.safety_door;
    if (holding || p.sleep) HoldCommands(sim);
    if (p.cycle_start) {
        p.cycle_start = false;
        if (!holding) CycleStart(sim);
    }
    if (p.cycle_stop) {
        p.cycle_stop = false;
        CycleStop(sim);
    }
    if (p.feed || p.rapid || p.spindle || p.spindle_stop || p.flood_toggle || p.mist_toggle) OverrideCommands(sim);
    // Comes last so that a hold completed above is acted on in the same pass. A cycle_start it
    // raises is taken in the next one.
    WhileSuspended(sim);
}

void ReportStatusIfAsked(SimController& sim) {
    if (!sim.pending.status) return;
    sim.pending.status = false;
    Say(sim, StatusReport(sim));
}

// Whether the firmware looks at the real-time commands now.
bool LooksAtRealtime(const SimController& sim) {
    switch (sim.wait) {
    case MAIN_ALARM_PAUSE:
    case MAIN_ANSWERING:
    case MAIN_HUNG_UP: return false;
    case MAIN_CRITICAL: return sim.pending.reset;
    case MAIN_HOMING: return sim.pending.reset || sim.pending.alarm;  // the homing loop looks for nothing else
    case MAIN_DWELLING: return sim.dwell_check || sim.suspend != 0;  // held, it looks all the time
    case MAIN_READY:
    case MAIN_PLANNING:
    case MAIN_SYNCING:
    case MAIN_SOFT_LIMIT:
    case MAIN_SLEEPING:
    case MAIN_PROBING: return true;
    }
    return true;
}

// The part of a reset that can't wait: outputs off and motion killed. The rest is left to
// StartAfresh when ExecuteRealtime sees the flag. A second reset returns early, so it can't
// replace the alarm set by the first.
void ResetAtOnce(SimController& sim) {
    if (sim.pending.reset) return;
    sim.pending.reset = true;
    SetSpindle(sim, 5, 0);
    sim.coolant = 0;
    bool moving = sim.state == SIM_CYCLE || sim.state == SIM_HOMING || sim.state == SIM_JOG || sim.executing_hold;
    if (!moving) return;
    // Stopping a moving machine dead raises an alarm. During homing an alarm that is already
    // pending is kept, as when FinishHoming has just set the reason for its failure.
    if (sim.state != SIM_HOMING) sim.pending.alarm = ALARM_ABORT_CYCLE;
    else if (!sim.pending.alarm) sim.pending.alarm = ALARM_HOMING_RESET;
    KillMotion(sim);
}

// In a cycle the machine first slows down through a feed hold and waits in MAIN_SOFT_LIMIT. In
// other states the reset and alarm come at once.
void SoftLimitHit(SimController& sim) {
    sim.soft_limit = true;
    sim.steps.clear();
    if (sim.state == SIM_CYCLE) {
        sim.pending.feed_hold = true;
        sim.wait = MAIN_SOFT_LIMIT;
        return;
    }
    ResetAtOnce(sim);
    // Set after ResetAtOnce, which may have put ALARM_ABORT_CYCLE there. The soft limit's code has
    // to win, since BeginAlarm treats it as critical.
    sim.pending.alarm = ALARM_SOFT_LIMIT;
}

void SetSpindle(SimController& sim, int mode, double rpm) {
    sim.spindle = mode;
    // The accessories are printed with Ov, so a change of spindle brings that field forward.
    sim.report_ovr_counter = 0;
    if (mode == 5) {
        sim.spindle_rpm = 0;
        return;
    }
    sim.log.tool_was_on = true;
    double speed = rpm * 0.01 * sim.overrides.spindle;
    double most = sim.settings.at(30), least = sim.settings.at(31);
    // With $30=1000 and $31=100, a programmed 800 at 150% makes 1200 and is cut to 1000, while 50
    // is raised to 100. Zero stays zero, so S0 doesn't turn at the minimum speed.
    if (speed >= most) speed = most;
    else if (speed <= least) speed = speed == 0 ? 0 : least;
    sim.spindle_rpm = speed;
}

