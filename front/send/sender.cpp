// Sending a program to a GRBL controller, step by step: the welcome line,
// the controller's state and settings, the checks, the character-counting
// stream with its status reports, and the safe stop.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "front/session/session.h"
#include "front/send/sender.h"
#include "quern/querntext.h"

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
// The longest line kept from a device that never ends one.
constexpr size_t LONGEST_LINE = 1024;

constexpr char STATUS_REQUEST = '?';
constexpr char FEED_HOLD = '!';
constexpr char RESUME = '~';
constexpr char SOFT_RESET = 0x18;

void Say(SendRun& run, std::string text) { run.news.push_back({false, std::move(text)}); }

void Fail(SendRun& run, std::string text) {
    run.news.push_back({true, std::move(text)});
    run.status = EXIT_FAILED;
}

// Ends the stream with a problem.
void End(SendRun& run, std::string problem) {
    Fail(run, std::move(problem));
    run.phase = SEND_DONE;
}

// What the controller was asked for in a phase that waits for one answer.
std::string Asked(SendPhase phase) {
    switch (phase) {
    case SEND_SETTINGS: return "give its settings ($$)";
    case SEND_CHECK_ON: return "enter check mode ($C)";
    case SEND_CHECK_OFF: return "leave check mode ($C)";
    default: return "give a status report";
    }
}

// "line 17 of 42", counting from 1.
std::string LineOf(const SendRun& run, size_t index) {
    size_t total = run.program.size();
    return "line " + std::to_string(std::min(index + 1, total)) + " of " + std::to_string(total);
}

// The line with its text, for a report: "line 17 of 42 (G1 X10 Y20)".
std::string LineWithText(const SendRun& run, size_t index) {
    if (index >= run.program.size()) return LineOf(run, index);
    return LineOf(run, index) + " (" + CaretNotation(run.program[index].text) + ")";
}

// Hands the port what it takes now; the rest waits for it to be writable.
void Flush(SendRun& run);

// Lines wait until all that came from the port has been read, and then go
// out together: one write, where one a line would answer each ok.
void Write(SendRun& run, std::string_view bytes) { run.outgoing += bytes; }

// A real-time command goes ahead of anything waiting: GRBL picks it out
// wherever it comes, even in the middle of a line.
void WriteRealTime(SendRun& run, char command) {
    run.outgoing.insert(run.outgoing.begin(), command);
    Flush(run);
}

void PortGone(SendRun& run, int err) {
    std::string where = SendStreaming(run) ? " at " + LineOf(run, run.running) : "";
    run.outgoing.clear();
    End(run, run.port_name + " went away" + where + " (" + std::strerror(err) + ")");
}

void Flush(SendRun& run) {
    while (!run.outgoing.empty() && run.port.fd >= 0 && run.phase != SEND_DONE) {
        ssize_t wrote = write(run.port.fd, run.outgoing.data(), run.outgoing.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (wrote <= 0) return PortGone(run, wrote < 0 ? errno : EIO);
        run.outgoing.erase(0, static_cast<size_t>(wrote));
    }
}

// Moves to phase, which gives up waiting at until, or never.
void Wait(SendRun& run, SendPhase phase, std::optional<SendTime> until) {
    run.phase = phase;
    run.deadline = until;
}

// The program lines that fit in the controller's receive buffer go out;
// once every line is acknowledged, check mode is left, or the controller is
// waited on until it is idle.
void SendLines(SendRun& run, SendTime now) {
    if (run.phase != SEND_STREAM || run.stopping) return;
    Write(run, TakeLinesThatFit(run.stream));
    if (!StreamDone(run.stream)) return;
    if (run.check) {
        Write(run, "$C\n");
        Wait(run, SEND_CHECK_OFF, now + REPLY_WAIT);
    } else {
        Wait(run, SEND_FINISH, std::nullopt);
    }
}

void StartStream(SendRun& run, SendTime now) {
    Wait(run, SEND_STREAM, std::nullopt);
    run.started = now;
    run.next_poll = now;
    run.last_status.reset();  // the state shown is the state while streaming
    run.seconds_left = SecondsLeft(run.program, 0, run.tool);
    std::string lines = std::to_string(run.program.size()) + " lines";
    if (run.check)
        Say(run, "checking " + lines + " in check mode");
    else
        Say(run, "sending " + lines + ", about " + ClockText(run.seconds_left));
    SendLines(run, now);
}

// The settings are in: the program is read against them and checked.
void CheckAndStart(SendRun& run, SendTime now) {
    run.tool = WorkPosition(*run.last_status, run.offset, run.grbl);  // now that $13 says the units
    run.program = ReadProgram(run.program_text, run.grbl, run.tool);
    run.stream = NewStream(run.program, run.settings.receive_buffer);
    SendCheck check = CheckProgram(run.program, run.grbl, *run.last_status, run.offset, run.settings);
    for (const std::string& warning : check.warnings) Say(run, "warning: " + warning);
    for (const std::string& refusal : check.refusals) Fail(run, "refused: " + refusal);
    if (!check.refusals.empty() && !run.check) {
        run.phase = SEND_DONE;  // nothing was sent: nothing moves
        return;
    }
    if (run.check) {
        Write(run, "$C\n");
        Wait(run, SEND_CHECK_ON, now + REPLY_WAIT);
    } else {
        StartStream(run, now);
    }
}

// Sends the soft reset that ends a stop, and waits for its welcome line.
void Reset(SendRun& run, SendTime now) {
    WriteRealTime(run, SOFT_RESET);
    Wait(run, SEND_RESETTING, now + REPLY_WAIT);
}

void BeginStop(SendRun& run, SendTime now) {
    if (run.stopping) return;
    run.stopping = true;
    run.resuming = false;
    if (run.stream.sent == 0 && !run.check) {
        run.phase = SEND_DONE;  // no program line went out: nothing moves
        return;
    }
    // Lines not yet written stay unwritten; the reset empties the buffer of
    // any part of one that went out.
    run.outgoing.clear();
    if (run.check) return Reset(run, now);  // nothing moves in check mode
    WriteRealTime(run, FEED_HOLD);
    Wait(run, SEND_HOLDING, now + STOP_WAIT);
    run.next_poll = now;
}

// The reset that ended a stop is confirmed, or never came. A stop of our
// own knows the line it stopped at from the status report that said the
// machine stood; after an alarm no report may say.
void StopDone(SendRun& run, bool confirmed) {
    std::string where = run.alarmed ? "stopped" : "stopped at " + LineWithText(run, run.running);
    Say(run, where + (confirmed ? "; the controller was reset, the tool is off"
                                : "; the controller did not confirm the reset"));
    run.phase = SEND_DONE;
}

void OnWelcome(SendRun& run, std::string_view line, SendTime now) {
    switch (run.phase) {
    case SEND_WELCOME:
        Say(run, run.port_name + ": " + CaretNotation(line));
        [[fallthrough]];
    case SEND_STATE:
    case SEND_SETTINGS:
    case SEND_CHECK_ON:
        // Before the program: a board that came up late after a reset of
        // ours says it twice. Start again from its state.
        run.grbl.clear();
        run.offset.reset();
        WriteRealTime(run, STATUS_REQUEST);
        run.next_poll = now + POLL_EVERY;
        Wait(run, SEND_STATE, now + REPLY_WAIT);
        break;
    case SEND_CHECK_OFF:
        if (run.errors == 0)
            Say(run, "checked " + std::to_string(run.program.size()) + " lines: no errors");
        else
            Fail(run, "checked " + std::to_string(run.program.size()) + " lines: " + std::to_string(run.errors) +
                          (run.errors == 1 ? " error" : " errors"));
        run.phase = SEND_DONE;
        break;
    case SEND_RESETTING: StopDone(run, true); break;
    case SEND_STREAM:
    case SEND_FINISH:
    case SEND_HOLDING:
        End(run, "the controller reset itself at " + LineOf(run, run.running) + "; the program stopped");
        break;
    case SEND_DONE: break;
    }
}

void OnStatus(SendRun& run, std::string_view line, SendTime now) {
    std::optional<GrblStatus> status = ReadGrblStatus(line);
    run.last_status = status;
    if (status->offset) run.offset = status->offset;
    run.tool = WorkPosition(*status, run.offset, run.grbl);
    if (SendStreaming(run)) {
        run.running = RunningLine(run.program, run.running, run.stream.acknowledged, run.tool);
        run.seconds_left = SecondsLeft(run.program, run.running, run.tool);
    }
    const std::string& state = status->state;
    // GRBL takes a resume only once a feed hold has brought the machine to a
    // stand: one that came while it slowed down goes again.
    if (run.resuming && state != "Hold") run.resuming = false;
    if (run.resuming && HoldComplete(*status)) WriteRealTime(run, RESUME);
    switch (run.phase) {
    case SEND_STATE:
        if (state == "Idle") {
            Write(run, "$$\n");
            Wait(run, SEND_SETTINGS, now + REPLY_WAIT);
        } else if (state == "Alarm") {
            End(run, "the controller is in alarm: home it ($H) or unlock it ($X), then send again");
        } else {
            End(run, "the controller is not idle (" + CaretNotation(state) + "): nothing was sent");
        }
        break;
    case SEND_FINISH:
        if (state == "Idle") {
            Say(run, "sent " + std::to_string(run.program.size()) + " lines in " +
                         ClockText(std::chrono::duration<double>(now - run.started).count()) +
                         "; the controller is Idle");
            run.phase = SEND_DONE;
        }
        break;
    case SEND_HOLDING:
        if (HoldComplete(*status)) Reset(run, now);
        break;
    default: break;
    }
}

void OnAnswer(SendRun& run, const GrblReply& reply, SendTime now) {
    std::string error = reply.kind == GRBL_ERROR
                            ? "error:" + std::to_string(reply.code) + ": " + GrblErrorMeaning(reply.code)
                            : "";
    switch (run.phase) {
    case SEND_SETTINGS:
    case SEND_CHECK_ON:
    case SEND_CHECK_OFF:
        if (!error.empty()) return End(run, "the controller did not " + Asked(run.phase) + ": " + error);
        if (run.phase == SEND_SETTINGS)
            CheckAndStart(run, now);
        else if (run.phase == SEND_CHECK_ON)
            StartStream(run, now);
        return;  // leaving check mode: its reset and welcome line follow
    case SEND_STREAM:
    case SEND_FINISH:
    case SEND_HOLDING:
    case SEND_RESETTING: break;
    default: return;
    }
    std::optional<size_t> line = Acknowledge(run.stream);
    if (!line) return;  // an answer to no line of the program
    if (!error.empty() && !run.alarmed) {  // after an alarm, every line left is refused: error:9
        ++run.errors;
        Fail(run, "error:" + std::to_string(reply.code) + " at " + LineWithText(run, *line) + ": " +
                      GrblErrorMeaning(reply.code));
        if (!run.check && run.phase == SEND_STREAM) BeginStop(run, now);
    }
    SendLines(run, now);
}

void OnAlarm(SendRun& run, int code, SendTime now) {
    size_t taken = run.stream.acknowledged;
    std::string where = !SendStreaming(run) || run.alarmed ? ""
                        : taken == 0                      ? " before the first line was taken"
                                                          : " after " + LineOf(run, taken - 1) + " was taken";
    Fail(run, "ALARM:" + std::to_string(code) + where + ": " + GrblAlarmMeaning(code));
    run.alarmed = true;
    if (run.phase == SEND_RESETTING) return;  // the reset is already on its way
    // The alarm has stopped the machine; a reset makes sure the spindle or
    // laser is off too.
    run.stopping = true;
    run.outgoing.clear();
    Reset(run, now);
}

void OnLine(SendRun& run, std::string_view line, SendTime now) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    run.heard = now;
    GrblReply reply = ReadGrblReply(line);
    switch (reply.kind) {
    case GRBL_WELCOME: OnWelcome(run, line, now); break;
    case GRBL_STATUS: OnStatus(run, line, now); break;
    case GRBL_OK:
    case GRBL_ERROR: OnAnswer(run, reply, now); break;
    case GRBL_ALARM: OnAlarm(run, reply.code, now); break;
    case GRBL_SETTING:
        if (run.phase == SEND_SETTINGS) {
            run.grbl.insert(*ReadGrblSetting(line));
            break;
        }
        [[fallthrough]];
    case GRBL_MESSAGE:
        if (!line.empty() && run.phase != SEND_WELCOME) Say(run, "GRBL: " + CaretNotation(line));
        break;
    }
}

bool Polling(SendPhase phase) {
    return phase == SEND_STATE || phase == SEND_STREAM || phase == SEND_FINISH || phase == SEND_HOLDING;
}

// A wait gave up: what that means in each phase.
void DeadlinePassed(SendRun& run, SendTime now) {
    run.deadline.reset();
    switch (run.phase) {
    case SEND_WELCOME:
        if (!run.reset_sent) {  // a board that does not reset as its port opens: a soft reset starts it over
            run.reset_sent = true;
            WriteRealTime(run, SOFT_RESET);
            run.deadline = now + REPLY_WAIT;
            return;
        }
        return End(run, "no GRBL controller answered on " + run.port_name +
                            " (no welcome line, also after a soft reset)");
    case SEND_STATE:
    case SEND_SETTINGS:
    case SEND_CHECK_ON:
    case SEND_CHECK_OFF: return End(run, "the controller did not " + Asked(run.phase));
    case SEND_HOLDING:
        Say(run, "the machine did not stop within " + std::to_string(STOP_WAIT.count()) + " s of the feed hold");
        return Reset(run, now);
    case SEND_RESETTING: return StopDone(run, false);
    default: return;
    }
}

// Reads what the port holds and acts on every whole line; hung_up: the wait
// saw the port hang up.
void WhenReadable(SendRun& run, SendTime now, bool hung_up) {
    char buffer[4096];
    for (;;) {
        if (run.phase == SEND_DONE || run.port.fd < 0) return;
        ssize_t got = read(run.port.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (hung_up) PortGone(run, EIO);
            return;
        }
        if (got <= 0) return PortGone(run, got < 0 ? errno : EIO);
        run.incoming.append(buffer, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t end; (end = run.incoming.find('\n', start)) != std::string::npos; start = end + 1)
            OnLine(run, std::string_view(run.incoming).substr(start, end - start), now);
        run.incoming.erase(0, start);
        if (run.incoming.size() > LONGEST_LINE) {
            OnLine(run, run.incoming, now);
            run.incoming.clear();
        }
        Flush(run);
    }
}

}  // namespace

SendRun NewSendRun(const SendSettings& settings, std::string program_text, bool check) {
    SendRun run;
    run.settings = settings;
    run.program_text = std::move(program_text);
    run.check = check;
    return run;
}

bool StartSend(SendRun& run, const std::string& path, SendTime now) {
    run.port_name = CaretNotation(path);
    if (std::optional<std::string> why = OpenSerialPort(run.port, path, run.settings.baud)) {
        End(run, run.port_name + ": " + *why);
        return false;
    }
    run.heard = now;
    Wait(run, SEND_WELCOME, now + WELCOME_WAIT);
    return true;
}

pollfd SendPortPoll(const SendRun& run) {
    bool wants_to_write = !run.outgoing.empty() && run.port.fd >= 0;
    return {run.port.fd, static_cast<short>(POLLIN | (wants_to_write ? POLLOUT : 0)), 0};
}

void SendWhenPolled(SendRun& run, short revents, SendTime now) {
    if (revents & POLLOUT) Flush(run);
    if (revents & (POLLIN | POLLHUP | POLLERR)) WhenReadable(run, now, (revents & (POLLHUP | POLLERR)) != 0);
}

void SendWhenDue(SendRun& run, SendTime now) {
    if (run.phase == SEND_DONE) return;
    if (run.phase != SEND_WELCOME && now - run.heard > SILENCE_LIMIT)
        return End(run, "the controller stopped answering on " + run.port_name);
    if (run.deadline && now >= *run.deadline) DeadlinePassed(run, now);
    if (Polling(run.phase) && now >= run.next_poll) {
        WriteRealTime(run, STATUS_REQUEST);
        run.next_poll = now + (run.phase == SEND_HOLDING ? POLL_WHILE_STOPPING : POLL_EVERY);
    }
    Flush(run);
}

int SendWaitMs(const SendRun& run, SendTime now) {
    if (run.phase == SEND_DONE) return 0;
    SendTime due = run.heard + SILENCE_LIMIT;
    if (run.deadline) due = std::min(due, *run.deadline);
    if (Polling(run.phase)) due = std::min(due, run.next_poll);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
}

void HoldOrResume(SendRun& run) {
    if ((run.phase != SEND_STREAM && run.phase != SEND_FINISH) || run.check) return;
    run.held = !run.held;
    run.resuming = !run.held;
    WriteRealTime(run, run.held ? FEED_HOLD : RESUME);
    Say(run, run.held ? "held: space resumes, q stops" : "resumed");
}

void StopSend(SendRun& run, const std::string& why, SendTime now) {
    if (run.phase == SEND_DONE || run.stopping) return;
    Fail(run, "stopping: " + why);
    BeginStop(run, now);
}

void EndSend(SendRun& run) {
    Flush(run);
    CloseSerialPort(run.port);
}

std::string ControllerState(const SendRun& run) { return run.last_status ? run.last_status->state : ""; }

std::string ProgressText(const SendRun& run, SendTime now) {
    size_t total = run.program.size();
    size_t done = run.stream.acknowledged;
    size_t percent = total == 0 ? 100 : done * 100 / total;
    double elapsed = std::chrono::duration<double>(now - run.started).count();
    std::string text = "line " + std::to_string(done) + " of " + std::to_string(total) + " (" +
                       std::to_string(percent) + "%), " + ClockText(elapsed) + " elapsed";
    if (!run.check) text += ", about " + ClockText(run.seconds_left) + " left";
    std::string state = ControllerState(run);
    if (!state.empty()) text += ", " + CaretNotation(state);
    return text;
}
