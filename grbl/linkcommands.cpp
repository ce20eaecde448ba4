// The person's own lines to the controller ($H, $X, $$, G10 L20, a line
// typed), and jogging a step at a time with GRBL's $J= lines and its jog
// cancel, over a connection that stays.
#include <algorithm>
#include <cmath>

#include "drawing/gcodelexer.h"
#include "drawing/machine.h"
#include "grbl/linksteps.h"
#include "quern/querntext.h"

namespace {

// Homing serves no status report until it is done, and on a large machine
// at a slow search speed it takes minutes; GRBL raises an alarm itself when
// a switch is not found.
constexpr auto HOMING_WAIT = 5min;
// Jogs are sent no further ahead of the tool than this many of the step
// asked for, and one at a time, so that the machine stops soon after the
// keys do and a jog cancel finds no jog waiting in the receive buffer.
constexpr double STEPS_AHEAD = 2;
// The longest line of the person's own: what fits GRBL's receive buffer.
constexpr size_t LONGEST_COMMAND = 80;

// Whether text is a line GRBL takes whole: printable ASCII, without the
// bytes it takes as real-time commands wherever they come.
std::optional<std::string> LineProblem(std::string_view line) {
    if (line.empty()) return "an empty line";
    if (line.size() > LONGEST_COMMAND)
        return "longer than " + std::to_string(LONGEST_COMMAND) + " characters";
    for (char c : line) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) return "it holds a control byte or one outside ASCII";
        if (IsGrblRealTime(c)) return "'" + std::string(1, c) + "' is a real-time command to GRBL wherever it comes";
    }
    return std::nullopt;
}

// What a line would change for the lines after it: its units or its distance mode.
std::optional<std::string> LaterLinesChange(std::string_view line) {
    GcodeLine read = ReadGcodeLine(line);
    if (!read.words) return std::nullopt;
    for (const GcodeWord& word : *read.words) {
        if (word.letter != 'G') continue;
        if (word.value == 20) return "G20 sets inches for the lines after it";
        if (word.value == 21) return "G21 sets millimetres for the lines after it";
        if (word.value == 91) return "G91 makes the moves after it relative";
        if (word.value == 90) return "G90 makes the moves after it absolute";
    }
    return std::nullopt;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// "$J=G91 G21 X2.5 Y-2.5 F3000" for a move by delta (mm) at feed (mm a minute).
std::string JogLine(const Axes& delta, double feed) {
    std::string line = "$J=G91 G21";
    for (size_t axis = 0; axis < 3; ++axis)
        if (delta[axis] != 0) line += " " + std::string(1, "XYZ"[axis]) + MachineNumber(delta[axis]);
    return line + " F" + MachineNumber(feed);
}

double Length(const Axes& a) { return std::hypot(a[0], a[1], a[2]); }

Axes Between(const Axes& from, const Axes& to) { return {to[0] - from[0], to[1] - from[1], to[2] - from[2]}; }

}  // namespace

bool Homing(const Connection& link) { return link.phase == LINK_COMMAND && Upper(link.command) == "$H"; }

bool SendLine(Connection& link, std::string_view line, GrblTime now, LineFrom from) {
    if (std::optional<std::string> problem = LineProblem(line)) {
        Fail(link, "not sent: " + *problem);
        return false;
    }
    if (!ConnectionReady(link)) {
        Fail(link, "not sent: the controller is busy");
        return false;
    }
    if (std::optional<std::string> change = LaterLinesChange(line); change && from == PERSONS_LINE)
        ConnectionWarn(link, *change + ", until a program of Penwold's sets its own");
    link.command = std::string(line);
    Queue(link, link.command + "\n");
    EnterPhase(link, LINK_COMMAND, Homing(link) ? std::optional(now + HOMING_WAIT) : std::nullopt);
    return true;
}

void OnCommandAnswer(Connection& link, const GrblReply& reply, GrblTime now) {
    std::string line = CaretNotation(link.command);
    if (reply.kind == GRBL_ERROR)
        Fail(link, line + ": error:" + std::to_string(reply.code) + ": " + GrblErrorMeaning(reply.code));
    else
        Say(link, line + ": ok");
    Done(link, now);
    AskSoon(link, now);  // how the controller stands now that the line is done
}

bool Jog(Connection& link, const Axes& delta, double feed, GrblTime now) {
    JogSteps& jog = link.jog;
    if (link.phase == LINK_READY) {
        std::string state = ControllerState(link);
        if (state == "Alarm") {
            Fail(link, "not moved: the controller is in alarm: home it ($H) or unlock it ($X) first");
            return false;
        }
        if (state != "Idle" && state != "Jog") {
            Fail(link, "not moved: the controller is " + CaretNotation(state));
            return false;
        }
        jog = JogSteps{};
        jog.target = link.tool;
        EnterPhase(link, LINK_JOG, std::nullopt);
        link.next_poll = std::min(link.next_poll, now);
    }
    if (link.phase != LINK_JOG || jog.cancelled || jog.unanswered > 0) return false;
    if (Length(Between(link.tool, jog.target)) > STEPS_AHEAD * Length(delta)) return false;
    jog.unanswered = 1;
    jog.pending = delta;
    for (size_t axis = 0; axis < 3; ++axis) jog.target[axis] += delta[axis];
    Queue(link, JogLine(delta, feed) + "\n");
    return true;
}

void CancelJog(Connection& link, GrblTime now) {
    if (link.phase != LINK_JOG || link.jog.cancelled) return;
    link.jog.cancelled = true;
    SendRealTime(link, JOG_CANCEL);
    AskSoon(link, now);  // whether the machine stands
}

void OnJogAnswer(Connection& link, const GrblReply& reply) {
    JogSteps& jog = link.jog;
    if (jog.unanswered == 0) return;
    jog.unanswered = 0;
    // A jog that was still in the receive buffer when the cancel came
    // starts now: it is cancelled too.
    if (jog.cancelled && reply.kind == GRBL_OK) SendRealTime(link, JOG_CANCEL);
    if (reply.kind != GRBL_ERROR) return;
    for (size_t axis = 0; axis < 3; ++axis) jog.target[axis] -= jog.pending[axis];
    if (reply.code == 15)
        Fail(link, "not moved: the jog would leave the machine's travel (soft limits, $20=1)");
    else
        Fail(link, "not moved: error:" + std::to_string(reply.code) + ": " + GrblErrorMeaning(reply.code));
}

void OnJogStatus(Connection& link, const GrblStatus& status, GrblTime now) {
    if (link.jog.unanswered == 0 && status.state == "Idle") Done(link, now);
}
