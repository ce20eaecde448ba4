// grbldouble.h - a GRBL 1.1 controller on a pseudo-terminal, for the tests and
// the benchmarks: it answers as GRBL's interface documentation describes,
// on a thread of the calling process, and records what it was sent.
//
// The double runs as a thread beside the test rather than as a process of
// its own, so that the test reads what it recorded (every line, every real-
// time command and the state it came in) directly, and a fault such as an
// overflowing receive buffer fails the test the moment it happens. The
// program under test is a process of its own either way.
//
//     GrblDouble grbl;
//     GrblDoubleOptions options;
//     options.error_at = 7;                       // line 7 is answered error:20
//     options.on_fault = [](const std::string& what) { ADD_FAILURE() << what; };
//     StartGrblDouble(grbl, options);
//     ... run penwold --send grbl.path ...
//     StopGrblDouble(grbl);
//     grbl.record.lines;                          // every line it was sent, in order
//
// What it does, as documented: the welcome line "Grbl 1.1h ['$' for help]"
// at start (a board that resets as its port opens) and after each soft
// reset; "ok" or "error:N" for each line, in order; a serial receive buffer
// of 128 bytes, which holds 127; a planner of 16 moves, lines with a
// spindle change, a dwell or a program end waiting until it is empty; real-
// time commands (?, !, ~, Ctrl-X) picked out of the stream and never put in
// the buffer; status reports <State|MPos:x,y,z|FS:feed,speed> (WPos with
// $10=0), with WCO in the first report after a reset; a feed hold that
// decelerates (Hold:1) and then stands (Hold:0) until resumed; a soft reset
// that empties the buffers, turns the spindle off and, when it comes while
// moving, leaves ALARM:3; check mode ($C) with [MSG:Enabled] and
// [MSG:Disabled] and a reset on leaving it; $$ settings; soft limits
// ($20=1) that raise ALARM:2 for a move beyond the travel in GRBL's negative
// machine space; [MSG:Pgm End] at M2.
#ifndef HARNESS_GRBLDOUBLE_H
#define HARNESS_GRBLDOUBLE_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

// How the double behaves.
struct GrblDoubleOptions {
    bool welcome_at_start = true;     // false: silent until a soft reset, as a board that does not reset on open
    bool grbl = true;                 // false: a device that answers, but not as GRBL does
    double speed = 0;                 // moves and dwells run at this many times their real speed; 0: at once
    std::chrono::milliseconds reply_delay{0};  // each line's answer comes this long after the line
    int error_at = 0;                 // the G-code line (from 1) answered error:error_code
    int error_code = 20;
    int alarm_at = 0;                 // the G-code line at which ALARM:alarm_code is raised
    int alarm_code = 1;
    int hang_up_at = 0;               // the G-code line at which the port hangs up
    bool start_in_alarm = false;      // as after power-up with homing enabled
    std::array<double, 3> start{};    // the machine position at start, mm
    std::array<double, 3> offset{};   // the work coordinate offset (WCO), mm
    std::chrono::milliseconds hold_time{40};  // a feed hold's deceleration
    std::map<int, double> settings{};  // settings that differ from the defaults below
    bool keep_times = false;          // record when each line came and each answer went
    std::function<void(const std::string&)> on_fault{};  // told of a sender's fault, such as an overflow
};

// A real-time command the double was sent (all but ?), and how it found the machine.
struct GrblDoubleEvent {
    char command;
    std::string state;    // as a status report would have said it then: "Run", "Hold:0"
    bool tool_on;         // the spindle or laser was on
    size_t lines;         // lines taken from the receive buffer before it
    size_t received;      // bytes of lines received before it
    int running;          // the G-code line whose move or dwell ran then, 0 for none
};

// What the double was sent and how it stands.
struct GrblDoubleRecord {
    std::vector<std::string> lines;          // every line, $ commands too, in order
    std::vector<GrblDoubleEvent> realtime;   // every real-time command but ?
    size_t received = 0;                     // bytes of lines received, the receive buffer's overflow too
    size_t status_requests = 0;
    size_t most_buffered = 0;                // the fullest the receive buffer was
    bool overflowed = false;
    bool tool_on = false;                    // the spindle or laser now
    bool tool_was_on = false;                // it was on at some time
    bool hung_up = false;
    std::array<double, 3> position{};        // machine position now
    std::string state;                       // as a status report would say it now
    std::vector<double> line_times;          // seconds from the start to each G-code line (keep_times)
    std::vector<double> answer_times;        // to each answer to one (keep_times)
    std::vector<double> request_times;       // to each status request (keep_times)
};

// A double running on a pseudo-terminal whose other side, path, a sender opens.
struct GrblDouble {
    GrblDoubleOptions options;
    int master = -1;
    int slave = -1;        // held open, so that what is written before the sender opens waits for it
    std::string path;
    std::thread thread;
    std::atomic<bool> quit{false};
    std::mutex mutex;      // guards record
    GrblDoubleRecord record;
};

inline constexpr size_t GRBL_RX_BYTES = 127;   // a 128-byte ring buffer holds one byte fewer
inline constexpr size_t GRBL_PLANNER_MOVES = 16;
inline constexpr char GRBL_WELCOME[] = "Grbl 1.1h ['$' for help]";

// The double's controller state, seen only by its thread.
struct GrblDoubleMachine {
    struct Move {
        std::array<double, 3> target;  // machine position, mm
        double rate;                   // mm per minute
        int line;
    };
    // A line parsed and waiting to be carried out: a move waits for room in
    // the planner; a spindle change, dwell or program end for it to empty.
    struct Command {
        bool move = false;
        Move planned{};
        std::optional<bool> spindle;
        double dwell = 0;
        bool program_end = false;
        int line = 0;
    };
    std::string rx;
    std::deque<Move> planner;
    std::optional<Command> waiting;
    std::array<double, 3> position{};
    bool alarm = false;
    bool check = false;
    bool hold = false;
    std::chrono::steady_clock::time_point hold_since{};
    bool spindle = false;
    double spindle_speed = 0;
    std::optional<std::chrono::steady_clock::time_point> dwell_until;
    int dwell_line = 0;
    int last_line = 0;
    // The parser's modes.
    double scale = 1;
    bool rapid = true;
    bool relative = false;
    double feed = 0;  // mm per minute; 0 before one is set
    double speed_word = 0;
    bool offset_due = true;  // the next status report gives WCO
    std::optional<std::chrono::steady_clock::time_point> answer_at;  // a delayed answer
    std::string answer;
    int gcode_lines = 0;
    std::string out;  // bytes for the sender not yet written
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_step;
};

inline double GrblSettingOf(const GrblDouble& grbl, int number) {
    static const std::map<int, double> DEFAULTS = {
        {0, 10},    {1, 25},    {2, 0},     {3, 0},     {4, 0},     {5, 0},     {6, 0},     {10, 1},
        {11, 0.01}, {12, 0.002}, {13, 0},   {20, 0},    {21, 0},    {22, 0},    {23, 0},    {24, 25},
        {25, 500},  {26, 250},  {27, 1},    {30, 1000}, {31, 0},    {32, 0},    {100, 250}, {101, 250},
        {102, 250}, {110, 3000}, {111, 3000}, {112, 1000}, {120, 200}, {121, 200}, {122, 100}, {130, 300},
        {131, 180}, {132, 45},
    };
    auto own = grbl.options.settings.find(number);
    if (own != grbl.options.settings.end()) return own->second;
    auto found = DEFAULTS.find(number);
    return found == DEFAULTS.end() ? 0 : found->second;
}

inline std::string GrblNumber(double value, int decimals = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline double GrblSeconds(const GrblDoubleMachine& m) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m.started).count();
}

inline bool GrblMoving(const GrblDoubleMachine& m) { return !m.planner.empty() || m.dwell_until.has_value(); }

inline bool GrblHoldDone(const GrblDouble& grbl, const GrblDoubleMachine& m) {
    return std::chrono::steady_clock::now() - m.hold_since >= grbl.options.hold_time;
}

inline std::string GrblState(const GrblDouble& grbl, const GrblDoubleMachine& m) {
    if (m.alarm) return "Alarm";
    if (m.hold) return GrblHoldDone(grbl, m) ? "Hold:0" : "Hold:1";
    if (m.check) return "Check";
    return GrblMoving(m) ? "Run" : "Idle";
}

inline int GrblRunning(const GrblDoubleMachine& m) {
    if (!m.planner.empty()) return m.planner.front().line;
    if (m.dwell_until) return m.dwell_line;
    return 0;
}

inline void GrblFault(GrblDouble& grbl, const std::string& what) {
    if (grbl.options.on_fault) grbl.options.on_fault(what);
}

inline void GrblSetSpindle(GrblDouble& grbl, GrblDoubleMachine& m, bool on) {
    m.spindle = on;
    std::lock_guard lock(grbl.mutex);
    grbl.record.tool_on = on;
    if (on) grbl.record.tool_was_on = true;
}

// An answer to a line, now or after the reply delay.
inline void GrblAnswer(GrblDouble& grbl, GrblDoubleMachine& m, const std::string& text) {
    if (grbl.options.reply_delay.count() > 0) {
        m.answer = text;
        m.answer_at = std::chrono::steady_clock::now() + grbl.options.reply_delay;
        return;
    }
    m.out += text + "\r\n";
    if (grbl.options.keep_times) {
        std::lock_guard lock(grbl.mutex);
        grbl.record.answer_times.push_back(GrblSeconds(m));
    }
}

inline void GrblRaiseAlarm(GrblDouble& grbl, GrblDoubleMachine& m, int code) {
    m.alarm = true;
    m.planner.clear();
    m.waiting.reset();
    m.dwell_until.reset();
    m.hold = false;
    GrblSetSpindle(grbl, m, false);
    m.out += "ALARM:" + std::to_string(code) + "\r\n";
    if (code == 1 || code == 2) m.out += "[MSG:Reset to continue]\r\n";
}

inline void GrblWelcome(GrblDouble& grbl, GrblDoubleMachine& m) {
    if (!grbl.options.grbl) {
        m.out += "hello\r\n";
        return;
    }
    m.out += std::string("\r\n") + GRBL_WELCOME + "\r\n";
    if (m.alarm) m.out += "[MSG:'$H'|'$X' to unlock]\r\n";
}

inline void GrblSoftReset(GrblDouble& grbl, GrblDoubleMachine& m) {
    bool in_motion = !m.alarm && !m.check && GrblMoving(m) && !(m.hold && GrblHoldDone(grbl, m));
    m.rx.clear();
    m.planner.clear();
    m.waiting.reset();
    m.dwell_until.reset();
    m.answer_at.reset();
    m.hold = false;
    m.check = false;
    m.scale = 1;
    m.rapid = true;
    m.relative = false;
    m.feed = 0;
    m.offset_due = true;
    GrblSetSpindle(grbl, m, false);
    if (in_motion) m.out += "ALARM:3\r\n";
    m.alarm = m.alarm || in_motion;
    GrblWelcome(grbl, m);
}

// The settings, as $$ prints them.
inline std::string GrblSettingsText(const GrblDouble& grbl) {
    static const int NUMBERS[] = {0,  1,  2,  3,  4,  5,  6,  10, 11,  12,  13,  20,  21,  22,  23,  24,  25,
                                  26, 27, 30, 31, 32, 100, 101, 102, 110, 111, 112, 120, 121, 122, 130, 131, 132};
    std::string text;
    for (int number : NUMBERS) {
        double value = GrblSettingOf(grbl, number);
        bool whole = value == std::floor(value) && number < 100 && number != 11 && number != 12 && number != 24 &&
                     number != 25 && number != 27;
        text += "$" + std::to_string(number) + "=" + (whole ? GrblNumber(value, 0) : GrblNumber(value)) + "\r\n";
    }
    return text;
}

// A G-code line read: the command it makes, or the error number it gets.
inline std::variant<GrblDoubleMachine::Command, int> GrblParse(GrblDouble& grbl, GrblDoubleMachine& m,
                                                                 const std::string& line) {
    GrblDoubleMachine::Command command;
    command.line = m.gcode_lines;
    std::string packed;
    bool comment = false;
    for (char c : line) {
        if (c == ';' && !comment) break;
        if (c == '(') comment = true;
        else if (c == ')') comment = false;
        else if (!comment && c != ' ' && c != '\t') packed += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::map<char, double> words;
    std::vector<int> gcodes, mcodes;
    for (size_t i = 0; i < packed.size();) {
        char letter = packed[i++];
        if (letter < 'A' || letter > 'Z') return 1;
        // A decimal number: a sign, digits, a point; never an exponent or hex.
        size_t start = i;
        bool negative = i < packed.size() && packed[i] == '-';
        if (i < packed.size() && (packed[i] == '-' || packed[i] == '+')) ++i;
        double value = 0;
        auto [end, error] = std::from_chars(packed.data() + i, packed.data() + packed.size(), value,
                                            std::chars_format::fixed);
        if (error != std::errc() || end == packed.data() + i || (i > start && !std::isdigit(packed[i]) && packed[i] != '.'))
            return 2;
        i = static_cast<size_t>(end - packed.data());
        if (negative) value = -value;
        if (letter == 'G') gcodes.push_back(static_cast<int>(std::lround(value * 10)));
        else if (letter == 'M') mcodes.push_back(static_cast<int>(value));
        else if (!words.emplace(letter, value).second) return 25;
    }
    for (const auto& [letter, value] : words)
        if (std::string("FSXYZP").find(letter) == std::string::npos) return 20;
    bool dwell = false;
    for (int g : gcodes) {
        if (g == 0) m.rapid = true;
        else if (g == 10) m.rapid = false;
        else if (g == 40) dwell = true;
        else if (g == 200) m.scale = 25.4;
        else if (g == 210) m.scale = 1;
        else if (g == 900) m.relative = false;
        else if (g == 910) m.relative = true;
        else return 20;
    }
    for (int code : mcodes) {
        if (code == 3 || code == 4) command.spindle = true;
        else if (code == 5) command.spindle = false;
        else if (code == 2 || code == 30) command.program_end = true;
        else return 20;
    }
    if (words.count('F')) {
        if (words['F'] < 0) return 4;
        m.feed = words['F'] * m.scale;
    }
    if (words.count('S')) m.speed_word = words['S'];
    if (dwell) {
        if (!words.count('P')) return 28;
        command.dwell = words['P'];
        return command;
    }
    bool axes = words.count('X') || words.count('Y') || words.count('Z');
    if (!axes) return command;
    if (!m.rapid && m.feed <= 0) return 22;
    std::array<double, 3> target = m.position;  // the end of the last move parsed
    if (!m.planner.empty()) target = m.planner.back().target;
    if (m.waiting && m.waiting->move) target = m.waiting->planned.target;
    for (size_t axis = 0; axis < 3; ++axis) {
        auto word = words.find(static_cast<char>('X' + axis));
        if (word == words.end()) continue;
        double mm = word->second * m.scale;
        target[axis] = m.relative ? target[axis] + mm : mm + grbl.options.offset[axis];
    }
    double rate = m.rapid ? GrblSettingOf(grbl, 110) : m.feed;
    command.move = true;
    command.planned = {target, rate, command.line};
    return command;
}

// Carries out the command waiting, when the planner lets it; gives whether it did.
inline bool GrblCarryOut(GrblDouble& grbl, GrblDoubleMachine& m) {
    GrblDoubleMachine::Command& c = *m.waiting;
    if (c.move) {
        if (m.planner.size() >= GRBL_PLANNER_MOVES) return false;
        if (GrblSettingOf(grbl, 20) != 0 && !m.check)
            for (size_t axis = 0; axis < 3; ++axis) {
                double travel = GrblSettingOf(grbl, 130 + static_cast<int>(axis));
                if (c.planned.target[axis] < -travel - 1e-9 || c.planned.target[axis] > 1e-9) {
                    GrblRaiseAlarm(grbl, m, 2);
                    return true;
                }
            }
        if (!m.check) m.planner.push_back(c.planned);
    } else if (!m.check && (c.spindle || c.dwell > 0 || c.program_end)) {
        if (!m.planner.empty() || m.dwell_until || m.hold) return false;  // these wait for the motion to end
        if (c.spindle) {
            GrblSetSpindle(grbl, m, *c.spindle);
            m.spindle_speed = *c.spindle ? m.speed_word : 0;
        }
        if (c.dwell > 0) {
            double seconds = grbl.options.speed > 0 ? c.dwell / grbl.options.speed : 0;
            m.dwell_until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                   std::chrono::duration<double>(seconds));
            m.dwell_line = c.line;
            return true;  // answered when the dwell ends
        }
        if (c.program_end) {
            GrblSetSpindle(grbl, m, false);
            m.out += "[MSG:Pgm End]\r\n";
        }
    }
    m.waiting.reset();
    GrblAnswer(grbl, m, "ok");
    return true;
}

// One line out of the receive buffer.
inline void GrblTakeLine(GrblDouble& grbl, GrblDoubleMachine& m, const std::string& line) {
    {
        std::lock_guard lock(grbl.mutex);
        grbl.record.lines.push_back(line);
    }
    if (line.empty()) return GrblAnswer(grbl, m, "ok");
    if (line[0] == '$') {
        if (line == "$$") {
            if (GrblMoving(m) || m.hold) return GrblAnswer(grbl, m, "error:8");
            m.out += GrblSettingsText(grbl);
            return GrblAnswer(grbl, m, "ok");
        }
        if (line == "$C") {
            if (GrblMoving(m) || m.hold || m.alarm) return GrblAnswer(grbl, m, "error:8");
            m.check = !m.check;
            m.out += m.check ? "[MSG:Enabled]\r\nok\r\n" : "[MSG:Disabled]\r\nok\r\n";
            if (!m.check) GrblSoftReset(grbl, m);  // leaving check mode resets
            return;
        }
        if (line == "$X") {
            m.alarm = false;
            m.out += "[MSG:Caution: Unlocked]\r\n";
            return GrblAnswer(grbl, m, "ok");
        }
        return GrblAnswer(grbl, m, "error:3");
    }
    int number = ++m.gcode_lines;
    if (grbl.options.keep_times) {
        std::lock_guard lock(grbl.mutex);
        grbl.record.line_times.push_back(GrblSeconds(m));
    }
    if (number == grbl.options.hang_up_at) {
        std::lock_guard lock(grbl.mutex);
        grbl.record.hung_up = true;
        close(grbl.master);
        close(grbl.slave);
        grbl.master = grbl.slave = -1;
        return;
    }
    if (m.alarm) return GrblAnswer(grbl, m, "error:9");
    if (number == grbl.options.error_at) return GrblAnswer(grbl, m, "error:" + std::to_string(grbl.options.error_code));
    if (number == grbl.options.alarm_at) return GrblRaiseAlarm(grbl, m, grbl.options.alarm_code);
    std::variant<GrblDoubleMachine::Command, int> parsed = GrblParse(grbl, m, line);
    if (const int* error = std::get_if<int>(&parsed)) return GrblAnswer(grbl, m, "error:" + std::to_string(*error));
    m.waiting = std::get<GrblDoubleMachine::Command>(parsed);
    GrblCarryOut(grbl, m);
}

inline void GrblStatusReport(GrblDouble& grbl, GrblDoubleMachine& m) {
    bool work = GrblSettingOf(grbl, 10) == 0;
    std::string report = "<" + GrblState(grbl, m) + (work ? "|WPos:" : "|MPos:");
    for (size_t axis = 0; axis < 3; ++axis)
        report += (axis ? "," : "") + GrblNumber(m.position[axis] - (work ? grbl.options.offset[axis] : 0));
    double feed = !m.planner.empty() && !m.hold ? m.planner.front().rate : 0;
    report += "|FS:" + GrblNumber(feed, 0) + "," + GrblNumber(m.spindle ? m.spindle_speed : 0, 0);
    if (m.offset_due) {
        report += "|WCO:" + GrblNumber(grbl.options.offset[0]) + "," + GrblNumber(grbl.options.offset[1]) + "," +
                  GrblNumber(grbl.options.offset[2]);
        m.offset_due = false;
    }
    m.out += report + ">\r\n";
}

inline void GrblRealTime(GrblDouble& grbl, GrblDoubleMachine& m, char command) {
    if (command == '?') {
        std::lock_guard lock(grbl.mutex);
        ++grbl.record.status_requests;
        if (grbl.options.keep_times) grbl.record.request_times.push_back(GrblSeconds(m));
    } else {
        std::lock_guard lock(grbl.mutex);
        grbl.record.realtime.push_back(
            {command, GrblState(grbl, m), m.spindle, grbl.record.lines.size(), grbl.record.received, GrblRunning(m)});
    }
    if (!grbl.options.grbl) return;
    switch (command) {
    case '?': GrblStatusReport(grbl, m); break;
    case '!':
        if (!m.hold && !m.alarm && !m.check) {
            m.hold = true;
            m.hold_since = GrblMoving(m) ? std::chrono::steady_clock::now()
                                         : std::chrono::steady_clock::now() - grbl.options.hold_time;
        }
        break;
    case '~':
        if (m.hold && GrblHoldDone(grbl, m)) m.hold = false;
        break;
    case 0x18: GrblSoftReset(grbl, m); break;
    }
}

// Runs the moves and the dwell for the time since the last step.
inline void GrblMove(GrblDouble& grbl, GrblDoubleMachine& m) {
    auto now = std::chrono::steady_clock::now();
    double minutes = std::chrono::duration<double>(now - m.last_step).count() / 60 * grbl.options.speed;
    m.last_step = now;
    if (m.hold || m.alarm) return;
    if (m.dwell_until && now >= *m.dwell_until) {
        m.dwell_until.reset();
        m.waiting.reset();
        GrblAnswer(grbl, m, "ok");
    }
    while (!m.planner.empty()) {
        GrblDoubleMachine::Move& move = m.planner.front();
        double left = std::hypot(move.target[0] - m.position[0], move.target[1] - m.position[1],
                                 move.target[2] - m.position[2]);
        double reach = grbl.options.speed > 0 ? minutes * move.rate : left;
        if (reach >= left) {
            m.position = move.target;
            minutes -= grbl.options.speed > 0 && move.rate > 0 ? left / move.rate : 0;
            m.planner.pop_front();
            continue;
        }
        for (size_t axis = 0; axis < 3; ++axis)
            m.position[axis] += (move.target[axis] - m.position[axis]) * reach / left;
        break;
    }
    std::lock_guard lock(grbl.mutex);
    grbl.record.position = m.position;
    grbl.record.state = GrblState(grbl, m);
}

// Moves on, answers, and takes lines out of the receive buffer while the
// planner lets it.
inline void GrblStep(GrblDouble& grbl, GrblDoubleMachine& m) {
    GrblMove(grbl, m);
    if (m.answer_at && std::chrono::steady_clock::now() >= *m.answer_at) {
        m.answer_at.reset();
        m.out += m.answer + "\r\n";
    }
    if (m.waiting && !m.answer_at) GrblCarryOut(grbl, m);
    while (!m.waiting && !m.answer_at && grbl.master >= 0) {
        size_t end = m.rx.find_first_of("\r\n");
        if (end == std::string::npos) break;
        std::string line = m.rx.substr(0, end);
        m.rx.erase(0, end + 1);
        GrblTakeLine(grbl, m, line);
    }
}

inline void GrblDoubleLoop(GrblDouble* grbl_ptr) {
    GrblDouble& grbl = *grbl_ptr;
    GrblDoubleMachine m;
    m.started = m.last_step = std::chrono::steady_clock::now();
    m.position = grbl.options.start;
    m.alarm = grbl.options.start_in_alarm;
    if (grbl.options.welcome_at_start || !grbl.options.grbl) GrblWelcome(grbl, m);
    while (!grbl.quit && grbl.master >= 0) {
        if (!m.out.empty()) {
            ssize_t wrote = write(grbl.master, m.out.data(), m.out.size());
            if (wrote > 0) m.out.erase(0, static_cast<size_t>(wrote));
        }
        pollfd p{grbl.master, POLLIN, 0};
        poll(&p, 1, 1);
        char buffer[4096];
        ssize_t got = (p.revents & POLLIN) ? read(grbl.master, buffer, sizeof buffer) : 0;
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '?' || c == '!' || c == '~' || c == 0x18) {
                GrblRealTime(grbl, m, c);
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80) continue;  // overrides: not modelled
            if (!grbl.options.grbl) {
                if (c == '\n') m.out += "unknown command\r\n";
                continue;
            }
            {
                std::lock_guard lock(grbl.mutex);
                ++grbl.record.received;
            }
            if (m.rx.size() >= GRBL_RX_BYTES) {
                std::lock_guard lock(grbl.mutex);
                if (!grbl.record.overflowed)
                    GrblFault(grbl, "the sender overflowed the receive buffer: " + std::to_string(GRBL_RX_BYTES) +
                                        " bytes held, another came");
                grbl.record.overflowed = true;
                continue;  // GRBL drops what does not fit
            }
            m.rx += c;
            std::lock_guard lock(grbl.mutex);
            grbl.record.most_buffered = std::max(grbl.record.most_buffered, m.rx.size());
        }
        // Instant moves end at once, so a line that waits for them goes on
        // at once too, as long as lines keep coming out of the buffer.
        size_t left;
        do {
            left = m.rx.size();
            GrblStep(grbl, m);
        } while (grbl.options.speed == 0 && m.rx.size() < left && grbl.master >= 0);
    }
}

// Opens the pseudo-terminal, raw as a serial line is, and starts the double.
// False when no pseudo-terminal could be had.
inline bool StartGrblDouble(GrblDouble& grbl, const GrblDoubleOptions& options) {
    grbl.options = options;
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    if (openpty(&grbl.master, &grbl.slave, nullptr, &raw, nullptr) != 0) return false;
    // Neither side may leak into the program under test: the port must hang
    // up when the double closes it.
    fcntl(grbl.master, F_SETFD, FD_CLOEXEC);
    fcntl(grbl.slave, F_SETFD, FD_CLOEXEC);
    fcntl(grbl.master, F_SETFL, O_NONBLOCK);
    char name[128];
    if (ttyname_r(grbl.slave, name, sizeof name) != 0) return false;
    grbl.path = name;
    grbl.thread = std::thread(GrblDoubleLoop, &grbl);
    return true;
}

// Stops the double and closes its side; the record stays to be read.
inline void StopGrblDouble(GrblDouble& grbl) {
    grbl.quit = true;
    if (grbl.thread.joinable()) grbl.thread.join();
    if (grbl.master >= 0) close(grbl.master);
    if (grbl.slave >= 0) close(grbl.slave);
    grbl.master = grbl.slave = -1;
}

// A copy of the record as it stands.
inline GrblDoubleRecord GrblRecord(GrblDouble& grbl) {
    std::lock_guard lock(grbl.mutex);
    return grbl.record;
}

// Waits until holds() is true of the record, or the limit passes; gives whether it came.
inline bool WaitForGrbl(GrblDouble& grbl, const std::function<bool(const GrblDoubleRecord&)>& holds,
                        std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds(GrblRecord(grbl))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

#endif
