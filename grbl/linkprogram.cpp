// A program streamed over the conversation with a controller: the checks
// against its settings, check mode, the character-counting stream, the line
// running and the time left, hold and resume, and the safe stop; and the
// answers that never come or come once too often.
#include <algorithm>

#include "grbl/linksteps.h"
#include "quern/querntext.h"

std::string LineOf(const Connection& link, size_t index) {
    size_t total = link.send.program.size();
    return "line " + std::to_string(std::min(index + 1, total)) + " of " + std::to_string(total);
}

namespace {

// The line with its text, for a report: "line 17 of 42 (G1 X10 Y20)".
std::string LineWithText(const Connection& link, size_t index) {
    const std::vector<ProgramLine>& program = link.send.program;
    if (index >= program.size()) return LineOf(link, index);
    return LineOf(link, index) + " (" + CaretNotation(program[index].text) + ")";
}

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

// The program lines that fit in the controller's receive buffer go out;
// once every line is acknowledged, check mode is left, or the controller is
// waited on until it is idle.
void SendLines(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    if (link.phase != LINK_STREAM || link.stopping) return;
    Queue(link, TakeLinesThatFit(send.stream));
    if (!StreamDone(send.stream)) return;
    if (send.check) {
        Queue(link, "$C\n");
        EnterPhase(link, LINK_CHECK_OFF, now + REPLY_WAIT);
    } else {
        EnterPhase(link, LINK_FINISH, std::nullopt);
        AskSoon(link, now);  // whether the machine stands
    }
}

// Stops the program: no line goes out any more, and the machine is stopped.
void BeginStop(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    if (link.stopping) return;
    send.resuming = false;
    if (send.stream.sent == 0 && !send.check_mode_asked) {
        link.stopping = true;
        return Done(link, now);  // no program line went out: nothing moves
    }
    if (send.check) {  // nothing moves in check mode
        link.stopping = true;
        link.outgoing.clear();
        return Reset(link, now);
    }
    HoldThenReset(link, now);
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

// When an answer must have come by, for a machine that stands; nothing
// while a stop is under way, which waits for the machine on its own.
std::optional<GrblTime> AnswerDue(const Connection& link) {
    const ProgramSend& send = link.send;
    if (!send.standing_since || link.stopping || send.stream.acknowledged >= send.program.size()) return std::nullopt;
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
    if (send.held || send.resuming || link.stopping || send.check) return;
    send.held = true;
    send.held_unasked_since = now;
    std::string shown = status.state + (status.substate >= 0 ? ":" + std::to_string(status.substate) : "");
    Say(link, "the controller holds the machine unasked (" + CaretNotation(shown) + "): space resumes, q stops");
}

// When a hold nobody here asked for, with nobody to resume it, has waited long enough.
std::optional<GrblTime> UnattendedHoldDue(const Connection& link) {
    if (!link.send.held_unasked_since || link.attended || link.stopping) return std::nullopt;
    return *link.send.held_unasked_since + UNATTENDED_HOLD_LIMIT;
}

}  // namespace

bool ProgramPhase(ConnectionPhase phase) {
    switch (phase) {
    case LINK_CHECK_ON:
    case LINK_STREAM:
    case LINK_FINISH:
    case LINK_CHECK_OFF: return true;
    case LINK_WELCOME:
    case LINK_STATE:
    case LINK_SETTINGS:
    case LINK_READY:
    case LINK_COMMAND:
    case LINK_JOG:
    case LINK_HOLDING:
    case LINK_RESETTING:
    case LINK_OVER: return false;
    }
    return false;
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

void CheckAndStart(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    link.tool = WorkPosition(*link.last_status, link.offset, link.grbl);  // now that $13 says the units
    send.program = ReadProgram(send.text, link.grbl, link.tool);
    send.stream = NewStream(send.program, link.settings.receive_buffer);
    SendCheck check = CheckProgram(send.program, link.grbl, *link.last_status, link.offset, link.settings);
    for (const std::string& warning : check.warnings) ConnectionWarn(link, warning);
    for (const std::string& refusal : check.refusals) Fail(link, "refused: " + refusal);
    if (!check.refusals.empty() && !send.check) return Done(link, now);  // nothing was sent: nothing moves
    if (send.check) {
        Queue(link, "$C\n");
        send.check_mode_asked = true;
        EnterPhase(link, LINK_CHECK_ON, now + REPLY_WAIT);
    } else {
        StartStream(link, now);
    }
}

void OnProgramAnswer(Connection& link, const GrblReply& reply, GrblTime now) {
    ProgramSend& send = link.send;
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
    if (reply.kind == GRBL_ERROR && !send.alarmed) {  // after an alarm, every line left is refused: error:9
        ++send.errors;
        Fail(link, "error:" + std::to_string(reply.code) + " at " + LineWithText(link, *line) + ": " +
                       GrblErrorMeaning(reply.code));
        if (!send.check && link.phase == LINK_STREAM) BeginStop(link, now);
    }
    SendLines(link, now);
}

void OnProgramStatus(Connection& link, const GrblStatus& status, GrblTime now) {
    ProgramSend& send = link.send;
    if (Streaming(link)) {
        send.running = RunningLine(send.program, send.running, send.stream.acknowledged, link.tool);
        send.seconds_left = SecondsLeft(send.program, send.running, link.tool);
    }
    const std::string& state = status.state;
    // GRBL takes a resume only once a feed hold has brought the machine to a
    // stand: one that came while it slowed down goes again.
    if (send.resuming && state != "Hold") send.resuming = false;
    if (send.resuming && HoldComplete(status)) SendRealTime(link, RESUME);
    if (link.phase != LINK_STREAM && link.phase != LINK_FINISH) return;
    WatchForLostAnswers(link, state, now);
    WatchForUnaskedHolds(link, status, now);
    if (link.phase == LINK_FINISH && state == "Idle") {
        Say(link, "sent " + std::to_string(send.program.size()) + " lines in " +
                      ClockText(std::chrono::duration<double>(now - *send.started).count()) +
                      "; the controller is Idle");
        Done(link, now);
    }
}

void OnCheckModeLeft(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    if (send.errors == 0)
        Say(link, "checked " + std::to_string(send.program.size()) + " lines: no errors");
    else
        Fail(link, "checked " + std::to_string(send.program.size()) + " lines: " + std::to_string(send.errors) +
                       (send.errors == 1 ? " error" : " errors"));
    AfterReset(link, now);
}

// A stop of our own knows the line it stopped at from the status report
// that said the machine stood; after an alarm, or a stop with no program,
// nothing may say.
void StopDone(Connection& link, bool confirmed, GrblTime now) {
    const ProgramSend& send = link.send;
    std::string where = send.alarmed || send.program.empty() ? "stopped"
                                                             : "stopped at " + LineWithText(link, send.running);
    Say(link, where + (confirmed ? "; the controller was reset, the tool is off"
                                 : "; the controller did not confirm the reset"));
    AfterReset(link, now);
}

void StopBlind(Connection& link, GrblTime now) {
    ProgramSend& send = link.send;
    Fail(link, "the controller stopped answering on " + link.port_name + " at " + LineWithText(link, send.running));
    send.silent = true;
    send.resuming = false;
    link.stopping = true;
    link.outgoing.clear();
    SendRealTime(link, FEED_HOLD);
    EnterPhase(link, LINK_HOLDING, now + BLIND_HOLD_WAIT);
}

void ProgramDue(Connection& link, GrblTime now) {
    if (std::optional<GrblTime> due = AnswerDue(link); due && now >= *due) {
        // Answers come in the order of the lines, so which one was lost no
        // count can tell: only how many, and how far the lines went.
        const GrblStream& stream = link.send.stream;
        size_t unanswered = stream.sent - stream.acknowledged;
        Fail(link, "an answer was lost: the controller stands " + CaretNotation(ControllerState(link)) + " with " +
                       std::to_string(unanswered) + (unanswered == 1 ? " line" : " lines") + " up to " +
                       LineWithText(link, stream.sent - 1) + " unanswered");
        BeginStop(link, now);
    }
    if (std::optional<GrblTime> due = UnattendedHoldDue(link); due && now >= *due) {
        Fail(link, "stopping: the controller held the machine unasked, and nobody is here to resume it");
        BeginStop(link, now);
    }
}

std::optional<GrblTime> ProgramWakeAt(const Connection& link) {
    std::optional<GrblTime> due = AnswerDue(link);
    if (std::optional<GrblTime> hold = UnattendedHoldDue(link)) due = due ? std::min(*due, *hold) : *hold;
    return due;
}

void QueueProgram(Connection& link, std::string program_text, bool check) {
    link.send = ProgramSend{};
    link.send.queued = true;
    link.send.text = std::move(program_text);
    link.send.check = check;
}

bool StartProgram(Connection& link, std::string program_text, bool check, GrblTime now) {
    if (!ConnectionReady(link)) {
        Fail(link, "the controller is busy: nothing was sent");
        return false;
    }
    if (ControllerState(link) == "Alarm") {
        Fail(link, "the controller is in alarm: home it ($H) or unlock it ($X) first");
        return false;
    }
    QueueProgram(link, std::move(program_text), check);
    CheckAndStart(link, now);
    return true;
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
    if (ConnectionOver(link) || link.stopping) return;
    Fail(link, "stopping: " + why);
    if (!ProgramPhase(link.phase) && link.send.queued && link.send.stream.sent == 0) {
        link.stopping = true;
        return Done(link, now);  // before the program began: nothing moves
    }
    BeginStop(link, now);
}

std::string ProgressText(const Connection& link, GrblTime now) {
    const ProgramSend& send = link.send;
    size_t total = send.program.size();
    size_t done = send.stream.acknowledged;
    size_t percent = total == 0 ? 100 : done * 100 / total;
    double elapsed = send.started ? std::chrono::duration<double>(now - *send.started).count() : 0;
    std::string text = "line " + std::to_string(done) + " of " + std::to_string(total) + " (" +
                       std::to_string(percent) + "%), " + ClockText(elapsed) + " elapsed";
    if (!send.check) text += ", about " + ClockText(send.seconds_left) + " left";
    std::string state = ControllerState(link);
    if (!state.empty()) text += ", " + CaretNotation(state);
    return text;
}
