// The machine at the keyboard: a connection to the GRBL controller that
// stays open between keys. While it is open the key wait waits for the port
// and the signals beside the terminal; status reports move the tool's mark
// (and the cursor with it in jog mode) and the status line, and news goes to
// the message line. The machine is stopped before the connection closes,
// and before the session ends however it ends.
#include <curses.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "front/screen/screen.h"
#include "grbl/readying.h"
#include "quern/querntext.h"

namespace {

using namespace std::chrono_literals;

ScreenMachine& machine = screen_state.machine;

// The longest a stop waits for the machine to rest: the feed hold's own
// limit and the reset after it.
constexpr auto STOP_LIMIT = 20s;
// The problems the message line keeps since the last key, the latest last.
constexpr size_t PROBLEMS_KEPT = 4;

Connection& Link() { return machine.link->connection; }

// Whether nothing moves the machine: it rests, or the conversation still
// asks how the controller stands, and nothing was asked of it yet.
bool NothingMoves(const Connection& link) {
    if (MachineAtRest(link)) return true;
    std::string state = ControllerState(link);
    bool asking = link.phase == LINK_WELCOME || link.phase == LINK_STATE || link.phase == LINK_SETTINGS;
    return asking && !link.stopping && state != "Run" && state != "Jog" && state != "Hold";
}

// Puts news on the message line, after the problems since the last key.
void Put(const ConnectionNews& news) {
    if (screen_state.message != machine.said) machine.told.clear();  // a key, or other words, came since
    std::erase_if(machine.told, [](const ConnectionNews& told) { return !told.problem; });
    if (machine.told.size() >= PROBLEMS_KEPT) machine.told.erase(machine.told.begin());
    machine.told.push_back(news);
    screen_state.message = machine.said = NewsMessage(machine.told);
}

// Tells news, a problem with the bell; while a question waits for its
// answer, the message line says it once the question is answered.
void Tell(const ConnectionNews& news, bool in_question) {
    if (news.problem) beep();
    if (in_question)
        machine.pending.push_back(news);
    else
        Put(news);
}

// Closes the connection, which has ended or is to end.
void Close() {
    ClosePortLink(*machine.link);
    machine.link.reset();
    machine.jog_mode = false;
    machine.task_line.clear();
    screen_state.tool.reset();
}

// Shows the tool where the last report put it, and in jog mode the cursor
// on the cell the tool moved to.
void FollowTool() {
    const Connection& link = Link();
    std::optional<Point> tool = link.last_status ? ToolCell(*session_machine, link.tool) : std::nullopt;
    if (machine.jog_mode && tool && tool != screen_state.tool) PutCursor(tool->x, tool->y);
    screen_state.tool = tool;
}

// Takes in what the conversation said: news to the message line, or to the
// line that waits for its answer, and how that went once it came; where the
// tool stands; and the end of a connection that ended.
void TakeMachineNews(bool in_question) {
    Connection& link = Link();
    for (const ConnectionNews& news : link.news) {
        if (!machine.task_line.empty())
            machine.task_news.push_back(news);
        else
            Tell(news, in_question);
    }
    link.news.clear();
    if (!machine.task_line.empty() && (ConnectionReady(link) || ConnectionOver(link))) {
        ConnectionNews ending = TaskEnding();
        machine.task_line.clear();
        machine.task_news.clear();
        Tell(ending, in_question);
    }
    FollowTool();
    if (ConnectionOver(link)) Close();
}

// What the frame shows of the machine's status line, to tell when it changed.
std::string StatusShown() {
    std::string shown;
    for (const std::string& part : MachineStatusLine()) shown += part + "|";
    return shown;
}

// What else the frame shows that the machine changes: the tool's cell, the
// cursor that follows it, and the message line.
std::string NewsShown() {
    std::string shown;
    if (screen_state.tool) shown += std::to_string(screen_state.tool->x) + "," + std::to_string(screen_state.tool->y);
    return shown + "|" + std::to_string(X) + "," + std::to_string(Y) + "|" + screen_state.message;
}

// Shows the frame again where what the machine did changed it: news, the
// tool's cell and the cursor at once, the numbers of the status line no
// more than ten times a second (or at once once the connection has ended:
// no wait on the port brings the change later). Gives the milliseconds
// until a change held back is due.
int ShowChanges(GrblTime now) {
    std::string status = StatusShown(), news = NewsShown();
    if ((status == machine.shown && news == machine.news_shown) || screen_state.input_gone) return NOTHING_DUE;
    int due_ms = RedrawDueMs(machine.drawn, now);
    if (news == machine.news_shown && Connected() && due_ms > 0) return due_ms;
    ShowFrame(screen_state.prompt_shown);
    machine.shown = status;
    machine.news_shown = news;
    machine.drawn = now;
    return NOTHING_DUE;
}

// Waits until nothing moves the machine, at most the stop's limit, showing
// what the conversation says meanwhile.
void WaitUntilAtRest() {
    GrblTime until = GrblClock::now() + STOP_LIMIT;
    while (Connected() && !NothingMoves(Link()) && GrblClock::now() < until) {
        int redraw_ms = ShowChanges(GrblClock::now());
        WaitOnPort(*machine.link, {}, std::min(redraw_ms, 100), nullptr);
        TakeMachineNews(false);
    }
    if (Connected()) ShowChanges(GrblClock::now());
}

void Connect() {
    std::optional<std::string> port = MachinePort(true);
    if (!port) return;
    std::string last_line = machine.last_line;
    machine = ScreenMachine{};
    machine.last_line = last_line;
    machine.link = OpenPortLink(*session_machine, *port, GrblClock::now());
    Link().stay = true;
    StartTelling("Connecting to " + CaretNotation(*port) + "...");
    TakeMachineNews(false);  // a port that cannot be had says so at once
}

}  // namespace

bool Connected() { return machine.link.has_value(); }

void ConnectOrDisconnect() {
    if (!Connected()) return Connect();
    std::string port = Link().port_name;
    Disconnect("c pressed");
    Tell({false, "disconnected from " + port}, false);
}

void WaitForKeyOrMachine() {
    bool in_question = !screen_state.waiting_at_editor;
    if (!in_question) {
        for (const ConnectionNews& news : std::exchange(machine.pending, {})) Put(news);
    }
    TakeMachineNews(in_question);
    int redraw_ms = ShowChanges(GrblClock::now());
    if (!Connected()) return;
    WaitOnPortAndTerminal(*machine.link, std::min(redraw_ms, 60'000), true);
    TakeMachineNews(in_question);
    ShowChanges(GrblClock::now());
}

std::vector<std::string> MachineStatusLine() {
    if (!Connected()) return {};
    std::vector<std::string> parts = MachineStatus(Link(), *session_machine);
    if (machine.jog_mode) parts.insert(parts.begin() + 1, "JOG");
    return parts;
}

void TellNews(const ConnectionNews& news) { Tell(news, false); }

void StartTelling(const std::string& text) {
    machine.told = {{false, text}};
    screen_state.message = machine.said = text;
}

void StopTheMachine(const std::string& why) {
    if (!Connected() || NothingMoves(Link())) return;
    StopMachine(Link(), why, GrblClock::now());
    WaitUntilAtRest();
}

void Disconnect(const std::string& why) {
    if (!Connected()) return;
    StopTheMachine(why);
    // A spindle or laser that a line of the person's own switched on is
    // never left on.
    if (Connected() && machine.tool_may_be_on && ConnectionReady(Link()) &&
        SendLine(Link(), "M5", GrblClock::now(), PENWOLDS_LINE))
        WaitUntilAtRest();
    if (Connected()) Close();
}
