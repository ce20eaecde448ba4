// The conversation with a GRBL controller, step by step: the welcome line,
// the controller's state and settings, the checks, the character-counting
// stream with its status reports, and the safe stop. No I/O: bytes and the
// time come in, bytes and news go out.
#include "grbl/connection.h"

#include <algorithm>
#include <cstring>

#include "quern/quernconsole.h"

using namespace std::chrono_literals;

namespace {

// GRBL's interface notes advise asking for status reports at most five
// times a second; while stopping, twice as often, to reset soon after the
// motion stops.
constexpr auto POLL_EVERY = 200ms;
constexpr auto POLL_WHILE_STOPPING = 100ms;
// A board that resets as its port opens takes a second or two to start.
constexpr auto WELCOME_WAIT = 2s;
// The answer to $$ or $C, or the welcome line after a soft reset.
constexpr auto REPLY_WAIT = 3s;
// GRBL answers a status request within tens of milliseconds, also while it
// moves or dwells: one that says nothing this long is gone.
constexpr auto SILENCE_LIMIT = 5s;
// The longest a feed hold may take to bring the machine to a stop before it
// is reset all the same.
constexpr auto STOP_WAIT = 15s;
// The longest GRBL takes to answer a line once the machine stands (beyond a
// dwell's own time): the line may still be on its way through the serial
// line and the receive buffer.
constexpr auto ANSWER_WAIT = 1s;
// How long a hold the controller made unasked waits for a person who is not
// there before the stream is stopped.
constexpr auto UNATTENDED_HOLD_LIMIT = 30s;
// How long a feed hold is given to stop the machine before the reset, when
// no report can say that it stands.
constexpr auto BLIND_HOLD_WAIT = 2s;
// The longest line kept from a device that never ends one.
constexpr size_t LONGEST_LINE = 1024;

constexpr char STATUS_REQUEST = '?';
constexpr char FEED_HOLD = '!';
constexpr char RESUME = '~';
constexpr char SOFT_RESET = 0x18;

void Say(Connection& link, std::string text) { link.news.push_back({false, std::move(text)}); }

void Fail(Connection& link, std::string text) {
    link.news.push_back({true, std::move(text)});
    link.failed = true;
}

// Ends the conversation with a problem.
void End(Connection& link, std::string problem) {
    Fail(link, std::move(problem));
    link.phase = LINK_OVER;
}

// What the controller was asked for in a phase that waits for one answer.
std::string Asked(ConnectionPhase phase) {
    switch (phase) {
    case LINK_SETTINGS: return "give its settings ($$)";
    case LINK_CHECK_ON: return "enter check mode ($C)";
    case LINK_CHECK_OFF: return "leave check mode ($C)";
    case LINK_WELCOME:
    case LINK_STATE:
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_HOLDING:
    case LINK_RESETTING:
    case LINK_OVER: break;
    }
    return "give a status report";
}

// "line 17 of 42", counting from 1.
std::string LineOf(const Connection& link, size_t index) {
    size_t total = link.send.program.size();
    return "line " + std::to_string(std::min(index + 1, total)) + " of " + std::to_string(total);
}

// The line with its text, for a report: "line 17 of 42 (G1 X10 Y20)".
std::string LineWithText(const Connection& link, size_t index) {
    const std::vector<ProgramLine>& program = link.send.program;
    if (index >= program.size()) return LineOf(link, index);
    return LineOf(link, index) + " (" + CaretNotation(program[index].text) + ")";
}

// Lines wait until all that came from the port has been taken in, and then
// go out together: one write, where one a line would answer each ok.
void Queue(Connection& link, std::string_view bytes) { link.outgoing += bytes; }

// A real-time command goes ahead of anything waiting: GRBL picks it out
// wherever it comes, even in the middle of a line.
void SendRealTime(Connection& link, char command) { link.outgoing.insert(link.outgoing.begin(), command); }

// Moves to phase, which gives up waiting at until, or never.
void EnterPhase(Connection& link, ConnectionPhase phase, std::optional<GrblTime> until) {
    link.phase = phase;
    link.deadline = until;
}

// The program lines that fit in the controller's receive buffer go out;
// once every line is acknowledged, check mode is left, or the controller is
// waited on until it is idle.
void SendLines(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    if (link.phase != LINK_STREAM || send.stopping) return;
    Queue(link, TakeLinesThatFit(send.stream));
    if (!StreamDone(send.stream)) return;
    if (send.check) {
        Queue(link, "$C\n");
        EnterPhase(link, LINK_CHECK_OFF, now + REPLY_WAIT);
    } else {
        EnterPhase(link, LINK_FINISH, std::nullopt);
    }
}

void StartStream(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    EnterPhase(link, LINK_STREAM, std::nullopt);
    send.started = now;
    link.next_poll = now;
    link.last_status.reset();  // the state shown is the state while streaming
    send.seconds_left = SecondsLeft(send.program, 0, link.tool);
    std::string lines = std::to_string(send.program.size()) + " lines";
    if (send.check)
        Say(link, "checking " + lines + " in check mode");
    else
        Say(link, "sending " + lines + ", about " + ClockText(send.seconds_left));
    SendLines(link, now);
}

// The settings are in: the program is read against them and checked.
void CheckAndStart(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    link.tool = WorkPosition(*link.last_status, link.offset, link.grbl);  // now that $13 says the units
    send.program = ReadProgram(send.text, link.grbl, link.tool);
    send.stream = NewStream(send.program, link.settings.receive_buffer);
    SendCheck check = CheckProgram(send.program, link.grbl, *link.last_status, link.offset, link.settings);
    for (const std::string& warning : check.warnings) Say(link, "warning: " + warning);
    for (const std::string& refusal : check.refusals) Fail(link, "refused: " + refusal);
    if (!check.refusals.empty() && !send.check) {
        link.phase = LINK_OVER;  // nothing was sent: nothing moves
        return;
    }
    if (send.check) {
        Queue(link, "$C\n");
        send.check_mode_asked = true;
        EnterPhase(link, LINK_CHECK_ON, now + REPLY_WAIT);
    } else {
        StartStream(link, now);
    }
}

// Sends the soft reset that ends a stop, and waits for its welcome line.
void Reset(Connection& link, GrblTime now) {
    SendRealTime(link, SOFT_RESET);
    EnterPhase(link, LINK_RESETTING, now + REPLY_WAIT);
}

void BeginStop(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    if (send.stopping) return;
    send.stopping = true;
    send.resuming = false;
    if (send.stream.sent == 0 && !send.check_mode_asked) {
        link.phase = LINK_OVER;  // no program line went out: nothing moves
        return;
    }
    // Lines not yet written stay unwritten; the reset empties the buffer of
    // any part of one that went out.
    link.outgoing.clear();
    if (send.check) return Reset(link, now);  // nothing moves in check mode
    SendRealTime(link, FEED_HOLD);
    EnterPhase(link, LINK_HOLDING, now + STOP_WAIT);
    link.next_poll = now;
}

// The controller stopped answering while lines ran: a feed hold, and the
// reset once the hold has had time to stop the machine, in case only its
// answers are lost.
void StopBlind(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    Fail(link, "the controller stopped answering on " + link.port_name + " at " + LineWithText(link, send.running));
    send.silent = true;
    send.stopping = true;
    send.resuming = false;
    link.outgoing.clear();
    SendRealTime(link, FEED_HOLD);
    EnterPhase(link, LINK_HOLDING, now + BLIND_HOLD_WAIT);
}

// The reset that ended a stop is confirmed, or never came. A stop of our
// own knows the line it stopped at from the status report that said the
// machine stood; after an alarm no report may say.
void StopDone(Connection& link, bool confirmed) {
    std::string where = link.send.alarmed ? "stopped" : "stopped at " + LineWithText(link, link.send.running);
    Say(link, where + (confirmed ? "; the controller was reset, the tool is off"
                                 : "; the controller did not confirm the reset"));
    link.phase = LINK_OVER;
}

// The controller's settings are in: the program queued goes, else the
// conversation is done.
void SettingsRead(Connection& link, GrblTime now) {
    if (link.send.queued) return CheckAndStart(link, now);
    link.phase = LINK_OVER;
}

void OnWelcome(Connection& link, std::string_view line, GrblTime now) {
    ProgramSend& send = link.send;
    switch (link.phase) {
    case LINK_WELCOME:
        Say(link, link.port_name + ": " + CaretNotation(line));
        [[fallthrough]];
    case LINK_STATE:
    case LINK_SETTINGS:
    case LINK_CHECK_ON:
        // Before the program: a board that came up late after a reset of
        // ours says it twice. Start again from its state.
        link.grbl.clear();
        link.offset.reset();
        SendRealTime(link, STATUS_REQUEST);
        link.next_poll = now + POLL_EVERY;
        EnterPhase(link, LINK_STATE, now + REPLY_WAIT);
        break;
    case LINK_CHECK_OFF:
        if (send.errors == 0)
            Say(link, "checked " + std::to_string(send.program.size()) + " lines: no errors");
        else
            Fail(link, "checked " + std::to_string(send.program.size()) + " lines: " + std::to_string(send.errors) +
                           (send.errors == 1 ? " error" : " errors"));
        link.phase = LINK_OVER;
        break;
    case LINK_RESETTING: StopDone(link, true); break;
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_HOLDING:
        End(link, "the controller reset itself at " + LineOf(link, send.running) + "; the program stopped");
        break;
    case LINK_OVER: break;
    }
}

// Whether a state is one of a machine that stands with nothing left to do.
bool Standing(std::string_view state) { return state == "Idle" || state == "Check"; }

// A machine that stands with lines counted unanswered has lost an answer,
// once the oldest of them has had time to be answered; a dwell takes its own.
void WatchForLostAnswers(Connection& link, std::string_view state, GrblTime now) {
    ProgramSend& send = link.send;
    bool unanswered = send.stream.acknowledged < send.stream.sent;
    if (!unanswered || !Standing(state)) send.standing_since.reset();
    else if (!send.standing_since) send.standing_since = now;
}

// When an answer must have come by, for a machine that stands.
std::optional<GrblTime> AnswerDue(const Connection& link) {
    const ProgramSend& send = link.send;
    if (!send.standing_since || send.stream.acknowledged >= send.program.size()) return std::nullopt;
    const ProgramLine& oldest = send.program[send.stream.acknowledged];
    auto dwell = std::chrono::duration_cast<GrblClock::duration>(
        std::chrono::duration<double>(oldest.length == 0 ? oldest.seconds : 0));
    return *send.standing_since + ANSWER_WAIT + dwell;
}

// A hold that nobody here asked for, such as a button on the machine or its
// safety door, is said at once; space then resumes it.
void WatchForUnaskedHolds(Connection& link, const GrblStatus& status, GrblTime now) {
    ProgramSend& send = link.send;
    bool holding = status.state == "Hold" || status.state == "Door";
    if (!holding) {
        if (send.held_unasked_since) send.held = false;  // resumed at the machine, or by space
        send.held_unasked_since.reset();
        return;
    }
    if (send.held || send.resuming || send.stopping || send.check) return;
    send.held = true;
    send.held_unasked_since = now;
    std::string shown = status.state + (status.substate >= 0 ? ":" + std::to_string(status.substate) : "");
    Say(link, "the controller holds the machine unasked (" + CaretNotation(shown) + "): space resumes, q stops");
}

void OnStatus(Connection& link, std::string_view line, GrblTime now) {
    ProgramSend& send = link.send;
    std::optional<GrblStatus> status = ReadGrblStatus(line);
    link.last_status = status;
    if (status->offset) link.offset = status->offset;
    link.tool = WorkPosition(*status, link.offset, link.grbl);
    if (Streaming(link)) {
        send.running = RunningLine(send.program, send.running, send.stream.acknowledged, link.tool);
        send.seconds_left = SecondsLeft(send.program, send.running, link.tool);
    }
    const std::string& state = status->state;
    // GRBL takes a resume only once a feed hold has brought the machine to a
    // stand: one that came while it slowed down goes again.
    if (send.resuming && state != "Hold") send.resuming = false;
    if (send.resuming && HoldComplete(*status)) SendRealTime(link, RESUME);
    if (link.phase == LINK_STREAM || link.phase == LINK_FINISH) {
        WatchForLostAnswers(link, state, now);
        WatchForUnaskedHolds(link, *status, now);
    }
    switch (link.phase) {
    case LINK_STATE:
        if (state == "Idle") {
            Queue(link, "$$\n");
            EnterPhase(link, LINK_SETTINGS, now + REPLY_WAIT);
        } else if (state == "Alarm") {
            End(link, "the controller is in alarm: home it ($H) or unlock it ($X), then send again");
        } else {
            End(link, "the controller is not idle (" + CaretNotation(state) + "): nothing was sent");
        }
        break;
    case LINK_FINISH:
        if (state == "Idle") {
            Say(link, "sent " + std::to_string(send.program.size()) + " lines in " +
                          ClockText(std::chrono::duration<double>(now - send.started).count()) +
                          "; the controller is Idle");
            link.phase = LINK_OVER;
        }
        break;
    case LINK_HOLDING:
        if (HoldComplete(*status)) Reset(link, now);
        break;
    case LINK_WELCOME:
    case LINK_SETTINGS:
    case LINK_CHECK_ON:
    case LINK_STREAM:
    case LINK_CHECK_OFF:
    case LINK_RESETTING:
    case LINK_OVER: break;
    }
}

// An ok or error:N: it answers the oldest line that waits for an answer.
void OnAnswer(Connection& link, const GrblReply& reply, GrblTime now) {
    ProgramSend& send = link.send;
    std::string error = reply.kind == GRBL_ERROR
                            ? "error:" + std::to_string(reply.code) + ": " + GrblErrorMeaning(reply.code)
                            : "";
    switch (link.phase) {
    case LINK_SETTINGS:
    case LINK_CHECK_ON:
    case LINK_CHECK_OFF:
        if (!error.empty()) return End(link, "the controller did not " + Asked(link.phase) + ": " + error);
        if (link.phase == LINK_SETTINGS)
            SettingsRead(link, now);
        else if (link.phase == LINK_CHECK_ON)
            StartStream(link, now);
        return;  // leaving check mode: its reset and welcome line follow
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_HOLDING:
    case LINK_RESETTING: break;
    case LINK_WELCOME:
    case LINK_STATE:
    case LINK_OVER: return;
    }
    std::optional<size_t> line = Acknowledge(send.stream);
    if (!line) {
        // An answer to no line: one line's answer counted for another's
        // before it, and lines went out that the buffer had no room for.
        if (link.phase == LINK_STREAM || link.phase == LINK_FINISH) {
            Fail(link, "the controller answered more lines than were sent, after " +
                           LineOf(link, send.stream.sent == 0 ? 0 : send.stream.sent - 1));
            BeginStop(link, now);
        }
        return;
    }
    send.standing_since.reset();
    if (!error.empty() && !send.alarmed) {  // after an alarm, every line left is refused: error:9
        ++send.errors;
        Fail(link, "error:" + std::to_string(reply.code) + " at " + LineWithText(link, *line) + ": " +
                       GrblErrorMeaning(reply.code));
        if (!send.check && link.phase == LINK_STREAM) BeginStop(link, now);
    }
    SendLines(link, now);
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
    send.stopping = true;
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
    case LINK_HOLDING:
        if (!link.send.silent)
            Say(link, "the machine did not stop within " + std::to_string(STOP_WAIT.count()) + " s of the feed hold");
        return Reset(link, now);
    case LINK_RESETTING: return StopDone(link, false);
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_OVER: return;
    }
}

}  // namespace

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

void QueueProgram(Connection& link, std::string program_text, bool check) {
    link.send = ProgramSend{};
    link.send.queued = true;
    link.send.text = std::move(program_text);
    link.send.check = check;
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
    ProgramSend& send = link.send;
    if (link.phase != LINK_WELCOME && !send.stopping && now - link.heard > SILENCE_LIMIT) {
        if (send.stream.sent > 0 && !send.check) return StopBlind(link, now);
        return End(link, "the controller stopped answering on " + link.port_name);
    }
    if (std::optional<GrblTime> due = AnswerDue(link); due && now >= *due && !send.stopping) {
        Fail(link, "an answer was lost: the controller stands " + CaretNotation(ControllerState(link)) + " and " +
                       LineWithText(link, send.stream.acknowledged) + " was never answered");
        BeginStop(link, now);
    }
    if (send.held_unasked_since && !send.attended && now - *send.held_unasked_since >= UNATTENDED_HOLD_LIMIT &&
        !send.stopping) {
        Fail(link, "stopping: the controller held the machine unasked, and nobody is here to resume it");
        BeginStop(link, now);
    }
    if (link.deadline && now >= *link.deadline) DeadlinePassed(link, now);
    if (Polling(link.phase) && now >= link.next_poll) {
        SendRealTime(link, STATUS_REQUEST);
        link.next_poll = now + (link.phase == LINK_HOLDING ? POLL_WHILE_STOPPING : POLL_EVERY);
    }
}

GrblTime ConnectionWakeAt(const Connection& link) {
    const ProgramSend& send = link.send;
    GrblTime due = send.stopping ? GrblTime::max() : link.heard + SILENCE_LIMIT;
    if (link.deadline) due = std::min(due, *link.deadline);
    if (std::optional<GrblTime> answer = AnswerDue(link); answer && !send.stopping) due = std::min(due, *answer);
    if (send.held_unasked_since && !send.attended && !send.stopping)
        due = std::min(due, *send.held_unasked_since + UNATTENDED_HOLD_LIMIT);
    if (Polling(link.phase)) due = std::min(due, link.next_poll);
    return due;
}

void HoldOrResume(Connection& link) {
    ProgramSend& send = link.send;
    if ((link.phase != LINK_STREAM && link.phase != LINK_FINISH) || send.check) return;
    send.held = !send.held;
    send.resuming = !send.held;
    SendRealTime(link, send.held ? FEED_HOLD : RESUME);
    Say(link, send.held ? "held: space resumes, q stops" : "resumed");
}

void StopSend(Connection& link, const std::string& why, GrblTime now) {
    if (ConnectionOver(link) || link.send.stopping) return;
    Fail(link, "stopping: " + why);
    BeginStop(link, now);
}

std::string ControllerState(const Connection& link) { return link.last_status ? link.last_status->state : ""; }

std::string ProgressText(const Connection& link, GrblTime now) {
    const ProgramSend& send = link.send;
    size_t total = send.program.size();
    size_t done = send.stream.acknowledged;
    size_t percent = total == 0 ? 100 : done * 100 / total;
    double elapsed = std::chrono::duration<double>(now - send.started).count();
    std::string text = "line " + std::to_string(done) + " of " + std::to_string(total) + " (" +
                       std::to_string(percent) + "%), " + ClockText(elapsed) + " elapsed";
    if (!send.check) text += ", about " + ClockText(send.seconds_left) + " left";
    std::string state = ControllerState(link);
    if (!state.empty()) text += ", " + CaretNotation(state);
    return text;
}
