// What the machine's keys do in the screen mode, over the connection that
// screenmachine.cpp keeps open: jog mode and its jogs, homing and unlocking,
// going to the cursor's cell, pinning the drawing to the work, work Z zero,
// the frame, and a line of the person's own; and the stop and quit keys,
// which stop the machine first.
#include <curses.h>

#include <algorithm>
#include <string>
#include <vector>

#include "front/screen/screen.h"
#include "grbl/readying.h"
#include "quern/querntext.h"

namespace {

ScreenMachine& machine = screen_state.machine;

// The longest line of the person's own, as the controller takes one.
constexpr size_t LONGEST_LINE = 80;

Connection& Link() { return machine.link->connection; }

// "10,20": the cell the cursor is on.
std::string CursorCell() { return std::to_string(X) + "," + std::to_string(Y); }

// Whether the connection takes what is to be done now; else says why.
bool ReadyFor(const std::string& doing) {
    if (!Connected()) {
        Complain(doing + " needs the machine: c connects to it first");
        return false;
    }
    if (!ConnectionReady(Link())) {
        Complain(doing + " waits until the machine is done: it is busy, and Esc stops it");
        return false;
    }
    return true;
}

// Sends a line that waits for its answer; done is what the message line
// says once it is answered well (empty for the person's own line).
void SendAndWait(const std::string& line, LineFrom from, const std::string& doing, const std::string& done) {
    if (!SendLine(Link(), line, GrblClock::now(), from)) return;  // the conversation says why
    machine.task_line = line;
    machine.task_done = done;
    machine.task_news.clear();
    StartTelling(doing + " (" + CaretNotation(line) + ")...");
}

// Streams one of the machine's own programs over the connection, following
// it as a send; gives whether it ended well, after saying how it did not.
bool RunProgram(const std::string& program) {
    StartProgram(Link(), program, false, GrblClock::now());
    std::vector<ConnectionNews> said = FollowProgram(*machine.link);
    if (std::ranges::none_of(said, &ConnectionNews::problem)) return true;
    Complain(NewsMessage(said));
    return false;
}

// Whether a jog can go now: the step is one that jogs, and the machine
// takes a jog; else says why.
bool CanJog() {
    if (step <= 0 || step > GRID_COLUMNS) {
        Complain("Jogs go by the step: set a step from 1 to " + std::to_string(GRID_COLUMNS) + " with .");
        return false;
    }
    if (!ConnectionReady(Link()) && Link().phase != LINK_JOG) {
        Complain("Not moved: the machine is busy, and Esc stops it");
        return false;
    }
    return true;
}

// Jogs the tool by the step in the cursor key's direction.
void JogCells(int columns, int rows) {
    if (CanJog())
        Jog(Link(), JogStep(*session_machine, columns, rows, step), JogFeedMm(*session_machine), GrblClock::now());
}

// Places a point at the cell where the tool stands.
void PlaceAtTool() {
    if (!screen_state.tool) {
        Complain("The tool stands off the grid: no point placed");
        return;
    }
    PutCursor(screen_state.tool->x, screen_state.tool->y);
    ApplyKey(' ');
}

}  // namespace

bool MachineTakes(int key) {
    if (!Connected()) return false;
    std::optional<KeyAction> action = ScreenAction(key);
    if (action == STOP_MACHINE) {
        StopTheMachine("Esc pressed");
        return true;
    }
    if (action == QUIT) {
        StopTheMachine(key == 'q' ? "q pressed" : "Ctrl-D pressed");
        return false;  // then the quit goes on as ever
    }
    if (!machine.jog_mode || !action || TerminalTooSmall()) return false;
    switch (*action) {
    case MOVE_LEFT: JogCells(-1, 0); return true;
    case MOVE_RIGHT: JogCells(1, 0); return true;
    case MOVE_UP: JogCells(0, -1); return true;
    case MOVE_DOWN: JogCells(0, 1); return true;
    case PLACE: PlaceAtTool(); return true;
    default: return false;
    }
}

void ToggleJogMode() {
    if (machine.jog_mode) {
        if (Connected() && Link().phase == LINK_JOG) CancelJog(Link(), GrblClock::now());
        machine.jog_mode = false;
        screen_state.message = "Jog mode off: the cursor keys move the cursor";
        return;
    }
    if (!ReadyFor("Jog mode")) return;
    machine.jog_mode = true;
    if (screen_state.tool) PutCursor(screen_state.tool->x, screen_state.tool->y);
    screen_state.message = "Jog mode: the cursor keys move the tool by the step, + and - move Z by a tenth of it, "
                           "space places a point where the tool stands, Esc stops, j ends it";
}

void JogZ(int up) {
    if (!machine.jog_mode) {
        Complain("+ and - jog Z in jog mode: j turns it on");
        return;
    }
    if (CanJog()) Jog(Link(), ZJogStep(*session_machine, up, step), JogFeedMm(*session_machine), GrblClock::now());
}

void Home() {
    if (!ReadyFor("Homing")) return;
    auto homing = Link().grbl.find(22);
    if (homing == Link().grbl.end() || homing->second == 0) {
        Complain("Homing is off on this controller ($22=0): l unlocks it without homing, or $22=1 turns it on");
        return;
    }
    if (!AskYesNo("Home the machine ($H)? It moves to its limit switches. y homes, then Esc stops "
                  "(any other key cancels)")) {
        screen_state.message = "Not homed";
        return;
    }
    if (ReadyFor("Homing")) SendAndWait("$H", PENWOLDS_LINE, "Homing", "Homed: the machine knows where it stands");
}

void Unlock() {
    if (!ReadyFor("Unlocking")) return;
    SendAndWait("$X", PENWOLDS_LINE, "Unlocking",
                "Unlocked without homing: the machine does not know where it stands, so mind its limits");
}

void GoToCursor() {
    if (!ReadyFor("Going")) return;
    std::string cell = CursorCell();
    if (RunProgram(GoProgram(*session_machine, {X, Y, 0})))
        screen_state.message = "The tool went to cell " + cell + ", at the travel height and stopped";
}

void PinDrawing() {
    if (!ReadyFor("Pinning")) return;
    if (ControllerState(Link()) != "Idle") {
        Complain("Pinning takes where the tool stands: it waits until the machine is Idle");
        return;
    }
    Point cell{X, Y, 0};
    std::string named = CursorCell();
    if (!AskYesNo("Pin the drawing so that cell " + named + " is where the tool stands now (G10 L20)? y pins "
                  "(any other key cancels)")) {
        screen_state.message = "Not pinned";
        return;
    }
    if (ReadyFor("Pinning"))
        SendAndWait(PinLine(*session_machine, cell), PENWOLDS_LINE, "Pinning",
                    "Pinned: cell " + named + " is where the tool stands, for the sends and the frame from now on");
}

void ZeroZ() {
    if (!ReadyFor("Setting Z zero")) return;
    SendAndWait(std::string(Z_ZERO_LINE), PENWOLDS_LINE, "Setting Z zero", "Work Z zero is at the tool's tip");
}

void FrameDrawing() {
    if (numpoints == 0) {
        Complain("Nothing to frame: place points first");
        return;
    }
    if (!ReadyFor("Framing")) return;
    if (RunProgram(FrameProgram(*session_machine, Table())))
        screen_state.message = "Framed the drawing, and back at its corner";
}

void TypeLine() {
    if (!ReadyFor("A line to the controller")) return;
    std::optional<std::string> line =
        AskLine("Line to the controller (Esc cancels): ", LONGEST_LINE, machine.last_line);
    if (!line || line->empty()) return;
    machine.last_line = *line;
    if (!ReadyFor("A line to the controller")) return;
    machine.tool_may_be_on = machine.tool_may_be_on || SwitchesTool(*line, *session_machine);
    SendAndWait(*line, PERSONS_LINE, "Sent", "");
}

ConnectionNews TaskEnding() {
    const std::vector<ConnectionNews>& news = machine.task_news;
    bool failed = std::ranges::any_of(news, &ConnectionNews::problem);
    if (!machine.task_done.empty()) return {failed, failed ? NewsMessage(news) : machine.task_done};
    // The person's own line: its answers on the message line, or in a list
    // over the grid when the controller said several lines with it.
    std::vector<std::string> answers;
    for (const ConnectionNews& said : news)
        if (said.text.starts_with("GRBL: ")) answers.push_back("  " + said.text.substr(6));
    if (answers.size() <= 1) {
        std::string text;
        for (const ConnectionNews& said : news) text += (text.empty() ? "" : " | ") + said.text;
        return {failed, text};
    }
    screen_state.list_name = CaretNotation(machine.task_line);
    screen_state.list = answers;
    screen_state.key_list_page = 0;
    return {failed, NewsMessage(news) + " (its " + std::to_string(answers.size()) + " answers show above)"};
}
