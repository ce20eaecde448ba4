// The conversation with a GRBL controller: the lines it sends taken one by
// one, the welcome, its state and settings, alarms and messages, the status
// reports asked for, the waits that give up, and the stops. No I/O: bytes
// and the time come in, bytes and news go out.
#include "grbl/connection.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "grbl/linksteps.h"
#include "quern/querntext.h"

namespace {

// A board that resets as its port opens takes a second or two to start.
constexpr auto WELCOME_WAIT = 2s;
// GRBL answers a status request within tens of milliseconds, also while it
// moves or dwells: one that says nothing this long is gone.
constexpr auto SILENCE_LIMIT = 5s;
// The longest line kept from a device that never ends one.
constexpr size_t LONGEST_LINE = 1024;

// What the controller was asked for in a phase that waits for one answer.
std::string Asked(ConnectionPhase phase) {
    switch (phase) {
    case LINK_SETTINGS: return "give its settings ($$)";
    case LINK_CHECK_ON: return "enter check mode ($C)";
    case LINK_CHECK_OFF: return "leave check mode ($C)";
    case LINK_WELCOME:
    case LINK_STATE:
    case LINK_READY:
    case LINK_COMMAND:
    case LINK_JOG:
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_HOLDING:
    case LINK_RESETTING:
    case LINK_OVER: break;
    }
    return "give a status report";
}

// Asks for the controller's state, to begin with or after a reset.
void AskState(Connection& link, GrblTime now) {
    link.grbl.clear();
    link.offset.reset();
    SendRealTime(link, STATUS_REQUEST);
    link.asked = now;
    link.next_poll = now + POLL_EVERY;
    EnterPhase(link, LINK_STATE, now + REPLY_WAIT);
}

// Whether the conversation goes on after what was asked: a connection that
// stays forgets the program, line or jogs it was busy with; any other ends.
bool GoesOn(Connection& link) {
    if (!link.stay) {
        link.phase = LINK_OVER;
        return false;
    }
    link.send = ProgramSend{};
    link.command.clear();
    link.jog = JogSteps{};
    link.stopping = false;
    return true;
}

// The controller's settings are in: the program queued goes; else a
// connection that stays is ready, and any other is done.
void SettingsRead(Connection& link, GrblTime now) {
    if (link.send.queued) return CheckAndStart(link, now);
    // Once: after a reset the connection is ready again as it was, which the
    // news of the reset and the controller's state say.
    std::string state = ControllerState(link);
    if (!std::exchange(link.connected, true))
        Say(link, state == "Alarm" ? "connected; the controller is in alarm: home it ($H) or unlock it ($X)"
                                   : "connected; the controller is " + CaretNotation(state));
    Done(link, now);
}

void OnWelcome(Connection& link, std::string_view line, GrblTime now) {
    switch (link.phase) {
    case LINK_WELCOME:
        Say(link, link.port_name + ": " + CaretNotation(line));
        [[fallthrough]];
    case LINK_STATE:
    case LINK_SETTINGS:
    case LINK_CHECK_ON:
        // Before the program: a board that came up late after a reset of
        // ours says it twice. Start again from its state.
        AskState(link, now);
        break;
    case LINK_CHECK_OFF: OnCheckModeLeft(link, now); break;
    case LINK_RESETTING: StopDone(link, true, now); break;
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_HOLDING:
        Fail(link, "the controller reset itself at " + LineOf(link, link.send.running) + "; the program stopped");
        AfterReset(link, now);
        break;
    case LINK_READY:
    case LINK_COMMAND:
    case LINK_JOG:
        Fail(link, "the controller reset itself");
        AfterReset(link, now);
        break;
    case LINK_OVER: break;
    }
}

void OnStatus(Connection& link, std::string_view line, GrblTime now) {
    std::optional<GrblStatus> status = ReadGrblStatus(line);
    link.last_status = status;
    if (status->offset) link.offset = status->offset;
    link.tool = WorkPosition(*status, link.offset, link.grbl);
    OnProgramStatus(link, *status, now);
    const std::string& state = status->state;
    switch (link.phase) {
    case LINK_STATE:
        if (link.stay || state == "Idle") {
            Queue(link, "$$\n");
            EnterPhase(link, LINK_SETTINGS, now + REPLY_WAIT);
        } else if (state == "Alarm") {
            End(link, "the controller is in alarm: home it ($H) or unlock it ($X), then send again");
        } else {
            End(link, "the controller is not idle (" + CaretNotation(state) + "): nothing was sent");
        }
        break;
    case LINK_JOG: OnJogStatus(link, *status, now); break;
    case LINK_HOLDING:
        if (HoldComplete(*status)) Reset(link, now);
        break;
    case LINK_WELCOME:
    case LINK_SETTINGS:
    case LINK_READY:
    case LINK_COMMAND:
    case LINK_CHECK_ON:
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_CHECK_OFF:
    case LINK_RESETTING:
    case LINK_OVER: break;
    }
}

// An ok or error:N: it answers the line that waits longest for an answer.
void OnAnswer(Connection& link, const GrblReply& reply, GrblTime now) {
    std::string error = reply.kind == GRBL_ERROR
                            ? "error:" + std::to_string(reply.code) + ": " + GrblErrorMeaning(reply.code)
                            : "";
    switch (link.phase) {
    case LINK_SETTINGS:
        if (error.empty()) return SettingsRead(link, now);
        Fail(link, "the controller did not " + Asked(link.phase) + ": " + error);
        return Done(link, now);  // a connection that stays goes on without the settings; any other ends
    case LINK_CHECK_ON:
        if (!error.empty()) return End(link, "the controller did not " + Asked(link.phase) + ": " + error);
        return StartStream(link, now);
    case LINK_CHECK_OFF:
        if (!error.empty()) return End(link, "the controller did not " + Asked(link.phase) + ": " + error);
        return;  // leaving check mode: its reset and welcome line follow
    case LINK_COMMAND: return OnCommandAnswer(link, reply, now);
    case LINK_JOG: return OnJogAnswer(link, reply);
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_HOLDING:
    case LINK_RESETTING: return OnProgramAnswer(link, reply, now);
    case LINK_WELCOME:
    case LINK_STATE:
    case LINK_READY:
    case LINK_OVER: return;
    }
}

void OnAlarm(Connection& link, int code, GrblTime now) {
    ProgramSend& send = link.send;
    size_t taken = send.stream.acknowledged;
    std::string where = !Streaming(link) || send.alarmed ? ""
                        : taken == 0                    ? " before the first line was taken"
                                                        : " after " + LineOf(link, taken - 1) + " was taken";
    Fail(link, "ALARM:" + std::to_string(code) + where + ": " + GrblAlarmMeaning(code));
    send.alarmed = true;
    if (link.phase == LINK_RESETTING) return;  // the reset is already on its way
    // The alarm has stopped the machine; a reset makes sure the spindle or
    // laser is off too.
    link.stopping = true;
    link.outgoing.clear();
    Reset(link, now);
}

void OnLine(Connection& link, std::string_view line, GrblTime now) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    link.heard = now;
    GrblReply reply = ReadGrblReply(line);
    switch (reply.kind) {
    case GRBL_WELCOME: OnWelcome(link, line, now); break;
    case GRBL_STATUS: OnStatus(link, line, now); break;
    case GRBL_OK:
    case GRBL_ERROR: OnAnswer(link, reply, now); break;
    case GRBL_ALARM: OnAlarm(link, reply.code, now); break;
    case GRBL_SETTING:
        if (link.phase == LINK_SETTINGS) {
            link.grbl.insert(*ReadGrblSetting(line));
            break;
        }
        if (link.phase == LINK_COMMAND) {  // $$ asked by the person, or a setting of theirs
            std::pair<int, double> setting = *ReadGrblSetting(line);
            link.grbl[setting.first] = setting.second;
        }
        [[fallthrough]];
    case GRBL_MESSAGE:
        if (!line.empty() && link.phase != LINK_WELCOME) Say(link, "GRBL: " + CaretNotation(line));
        // After a limit's alarm GRBL throws away a reset that came while it
        // said so, and waits for one that comes after this line.
        if (line == "[MSG:Reset to continue]" && link.phase == LINK_RESETTING) Reset(link, now);
        break;
    }
}

// Whether status reports are asked for in phase.
bool Polling(ConnectionPhase phase) {
    switch (phase) {
    case LINK_STATE:
    case LINK_READY:
    case LINK_COMMAND:
    case LINK_JOG:
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_HOLDING: return true;
    case LINK_WELCOME:
    case LINK_SETTINGS:
    case LINK_CHECK_ON:
    case LINK_CHECK_OFF:
    case LINK_RESETTING:
    case LINK_OVER: return false;
    }
    return false;
}

// Whether the controller must answer every status request: not before it
// has said who it is, while a stop waits for what it can, or while it homes,
// when GRBL serves no report until the homing cycle is done.
bool SilenceCounts(const Connection& link) {
    return link.phase != LINK_WELCOME && !link.stopping && !link.send.silent && !Homing(link);
}

// A wait gave up: what that means in each phase.
void DeadlinePassed(Connection& link, GrblTime now) {
    link.deadline.reset();
    switch (link.phase) {
    case LINK_WELCOME:
        if (!link.reset_sent) {  // a board that does not reset as its port opens: a soft reset starts it over
            link.reset_sent = true;
            SendRealTime(link, SOFT_RESET);
            link.deadline = now + REPLY_WAIT;
            return;
        }
        return End(link, "no GRBL controller answered on " + link.port_name +
                             " (no welcome line, also after a soft reset; " +
                             (link.port_users.empty() ? "is another program using the port?"
                                                      : "the port is open in " + link.port_users + " too") +
                             ")");
    case LINK_STATE:
    case LINK_SETTINGS:
    case LINK_CHECK_ON:
    case LINK_CHECK_OFF: return End(link, "the controller did not " + Asked(link.phase));
    case LINK_COMMAND:
        Fail(link, CaretNotation(link.command) + ": the controller did not finish it");
        return HoldThenReset(link, now);
    case LINK_HOLDING:
        if (!link.send.silent)
            Say(link, "the machine did not stop within " + std::to_string(STOP_WAIT.count()) + " s of the feed hold");
        return Reset(link, now);
    case LINK_RESETTING: return StopDone(link, false, now);
    case LINK_READY:
    case LINK_JOG:
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_OVER: return;
    }
}

}  // namespace

void Say(Connection& link, std::string text) { link.news.push_back({false, std::move(text)}); }

void Fail(Connection& link, std::string text) {
    link.news.push_back({true, std::move(text)});
    link.failed = true;
}

void End(Connection& link, std::string problem) {
    Fail(link, std::move(problem));
    link.phase = LINK_OVER;
}

void Done(Connection& link, GrblTime now) {
    if (!GoesOn(link)) return;
    EnterPhase(link, LINK_READY, std::nullopt);
    link.next_poll = std::min(link.next_poll, now + POLL_EVERY);
}

void AfterReset(Connection& link, GrblTime now) {
    if (GoesOn(link)) AskState(link, now);
}

void Reset(Connection& link, GrblTime now) {
    SendRealTime(link, SOFT_RESET);
    EnterPhase(link, LINK_RESETTING, now + REPLY_WAIT);
}

void HoldThenReset(Connection& link, GrblTime now) {
    link.stopping = true;
    link.outgoing.clear();  // lines not yet written stay unwritten; the reset empties the buffer of any part of one
    SendRealTime(link, FEED_HOLD);
    EnterPhase(link, LINK_HOLDING, now + STOP_WAIT);
    link.next_poll = now;
}

Connection NewConnection(const SendSettings& settings, std::string_view port_name, GrblTime now) {
    Connection link;
    link.settings = settings;
    link.port_name = CaretNotation(port_name);
    link.heard = now;
    EnterPhase(link, LINK_WELCOME, now + WELCOME_WAIT);
    return link;
}

Connection RefusedConnection(const SendSettings& settings, std::string_view port_name, std::string_view why) {
    Connection link;
    link.settings = settings;
    link.port_name = CaretNotation(port_name);
    End(link, link.port_name + ": " + std::string(why));
    return link;
}

void ConnectionHeard(Connection& link, std::string_view bytes, GrblTime now) {
    if (ConnectionOver(link)) return;
    link.incoming += bytes;
    size_t start = 0;
    for (size_t end; !ConnectionOver(link) && (end = link.incoming.find('\n', start)) != std::string::npos;
         start = end + 1)
        OnLine(link, std::string_view(link.incoming).substr(start, end - start), now);
    link.incoming.erase(0, std::min(start, link.incoming.size()));
    if (link.incoming.size() > LONGEST_LINE) {
        OnLine(link, link.incoming, now);
        link.incoming.clear();
    }
}

void ConnectionLost(Connection& link, int err) {
    if (ConnectionOver(link)) return;
    std::string where = Streaming(link) ? " at " + LineOf(link, link.send.running) : "";
    link.outgoing.clear();
    End(link, link.port_name + " went away" + where + " (" + std::strerror(err) + ")");
}

void ConnectionWarn(Connection& link, const std::string& text) { Say(link, "warning: " + text); }

void ConnectionDue(Connection& link, GrblTime now) {
    if (ConnectionOver(link)) return;
    if (SilenceCounts(link) && now - link.heard > SILENCE_LIMIT) {
        if (ProgramPhase(link.phase) && link.send.stream.sent > 0 && !link.send.check) return StopBlind(link, now);
        return End(link, "the controller stopped answering on " + link.port_name);
    }
    ProgramDue(link, now);
    if (link.deadline && now >= *link.deadline) DeadlinePassed(link, now);
    if (Polling(link.phase) && now >= link.next_poll) {
        SendRealTime(link, STATUS_REQUEST);
        link.asked = now;
        link.next_poll = now + (link.phase == LINK_HOLDING ? POLL_WHILE_STOPPING : POLL_EVERY);
    }
}

GrblTime ConnectionWakeAt(const Connection& link) {
    GrblTime due = SilenceCounts(link) ? link.heard + SILENCE_LIMIT : GrblTime::max();
    if (link.deadline) due = std::min(due, *link.deadline);
    if (std::optional<GrblTime> program = ProgramWakeAt(link)) due = std::min(due, *program);
    if (Polling(link.phase)) due = std::min(due, link.next_poll);
    return due;
}

void StopMachine(Connection& link, const std::string& why, GrblTime now) {
    if (ConnectionOver(link) || link.stopping) return;
    if (ProgramPhase(link.phase)) return StopSend(link, why, now);
    if (link.phase == LINK_JOG) return CancelJog(link, now);
    if (Homing(link)) {  // GRBL takes no feed hold while it homes
        Fail(link, "stopping: " + why);
        link.stopping = true;
        return Reset(link, now);
    }
    std::string state = ControllerState(link);
    if (state == "Run" || state == "Jog" || state == "Hold" || link.phase == LINK_COMMAND) {
        Fail(link, "stopping: " + why);
        HoldThenReset(link, now);
    }
}

bool MachineAtRest(const Connection& link) {
    if (ConnectionOver(link)) return true;
    std::string state = ControllerState(link);
    return link.phase == LINK_READY && (state == "Idle" || state == "Alarm" || state == "Check");
}

std::string ControllerState(const Connection& link) { return link.last_status ? link.last_status->state : ""; }
