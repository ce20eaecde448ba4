// What a GRBL 1.1 controller says and what a program will take.
#include "drawing/grbl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "quern/quernfile.h"

namespace {

// --- Numbers and words ---

// The number at the front of text, as G-code and GRBL's replies write it
// ("-12.5", "3", ".5"), which is taken off text.
std::optional<double> TakeNumber(std::string_view& text) {
    bool plus = !text.empty() && text.front() == '+';
    std::string_view digits = plus ? text.substr(1) : text;
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

// The whole of text as a number.
std::optional<double> WholeNumber(std::string_view text) {
    std::optional<double> value = TakeNumber(text);
    return value && text.empty() ? value : std::nullopt;
}

// A whole number after prefix ("error:" in "error:20").
std::optional<int> CodeAfter(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    std::string_view digits = line.substr(prefix.size());
    int code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return code;
}

// Up to three numbers separated by commas: "1.000,-2.500,0.000" (a fourth,
// for an A axis, is left out).
std::optional<Axes> ReadAxes(std::string_view text) {
    Axes axes{};
    for (size_t i = 0; i < 3; ++i) {
        std::optional<double> value = TakeNumber(text);
        if (!value) return std::nullopt;
        axes[i] = *value;
        if (i < 2 && !text.starts_with(',')) return std::nullopt;
        if (i < 2) text.remove_prefix(1);
    }
    return text.empty() || text.starts_with(',') ? std::optional<Axes>(axes) : std::nullopt;
}

// The words of a G-code line, letters in upper case; comments in
// parentheses and after ';', and blanks, left out. Nothing when a word has
// no number.
struct Word {
    char letter;
    double value;
};

std::optional<std::vector<Word>> GcodeWords(std::string_view line) {
    std::string packed;
    bool in_comment = false;
    for (char c : line) {
        if (c == ';' && !in_comment) break;
        if (c == '(') in_comment = true;
        else if (c == ')') in_comment = false;
        else if (!in_comment && c != ' ' && c != '\t' && c != '\r') packed += c;
    }
    std::vector<Word> words;
    std::string_view rest = packed;
    while (!rest.empty()) {
        char letter = rest.front();
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        rest.remove_prefix(1);
        std::optional<double> value = TakeNumber(rest);
        if (letter < 'A' || letter > 'Z' || !value) return std::nullopt;
        words.push_back({letter, *value});
    }
    return words;
}

constexpr double MM_PER_INCH = 25.4;

// The rate an axis may move at, mm per minute ($110 to $112); a cautious
// guess where the controller did not say.
double AxisRate(const GrblSettings& settings, size_t axis) {
    auto found = settings.find(110 + static_cast<int>(axis));
    return found != settings.end() && found->second > 0 ? found->second : 500;
}

double Setting(const GrblSettings& settings, int number, double otherwise) {
    auto found = settings.find(number);
    return found == settings.end() ? otherwise : found->second;
}

// The minutes a move by delta (mm) takes: no axis faster than its rate,
// and a feed move no faster than its feed (mm per minute; 0 for a rapid).
double MoveMinutes(const GrblSettings& settings, const Axes& delta, double feed) {
    double length = std::hypot(delta[0], delta[1], delta[2]);
    double minutes = feed > 0 ? length / feed : 0;
    for (size_t axis = 0; axis < 3; ++axis)
        minutes = std::max(minutes, std::fabs(delta[axis]) / AxisRate(settings, axis));
    return minutes;
}

// The tool's state as a program's lines change it.
struct Modal {
    double scale = 1;    // mm per program unit: 1 (G21) or 25.4 (G20)
    bool rapid = true;   // G0, else G1
    bool relative = false;  // G91
    double feed = 0;     // program units per minute
    Axes at{};           // mm
    std::array<bool, 3> placed{};  // the axes moved to a place of the program's own
};

// What one line does to the modal state; gives the seconds it takes.
double RunLine(Modal& modal, const GrblSettings& settings, const std::vector<Word>& words) {
    std::optional<double> dwell;
    bool dwells = false;
    Axes target = modal.at;
    bool moves = false;
    for (const Word& word : words)
        if (word.letter == 'G' && word.value == 20) modal.scale = MM_PER_INCH;
        else if (word.letter == 'G' && word.value == 21) modal.scale = 1;
    for (const Word& word : words) {
        switch (word.letter) {
        case 'G':
            if (word.value == 0) modal.rapid = true;
            if (word.value == 1) modal.rapid = false;
            if (word.value == 4) dwells = true;
            if (word.value == 90) modal.relative = false;
            if (word.value == 91) modal.relative = true;
            break;
        case 'F': modal.feed = word.value; break;
        case 'P': dwell = word.value; break;
        case 'X':
        case 'Y':
        case 'Z': {
            size_t axis = static_cast<size_t>(word.letter - 'X');
            double mm = word.value * modal.scale;
            target[axis] = modal.relative ? modal.at[axis] + mm : mm;
            modal.placed[axis] = modal.placed[axis] || !modal.relative;
            moves = true;
            break;
        }
        default: break;
        }
    }
    if (dwells) return dwell.value_or(0);
    if (!moves) return 0;
    Axes delta{};
    for (size_t axis = 0; axis < 3; ++axis) delta[axis] = target[axis] - modal.at[axis];
    modal.at = target;
    return 60 * MoveMinutes(settings, delta, modal.rapid ? 0 : modal.feed * modal.scale);
}

double Distance(const Axes& a, const Axes& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// How far from a point on a move, in mm, a reported position may lie and
// still be at it: reports give three decimals, and a machine of 80 steps
// per mm stands up to a step away from the straight line.
constexpr double REACHED = 0.05;

// Whether at lies on the straight move of line.
bool OnMove(const ProgramLine& line, const Axes& at) {
    double along = 0;
    for (size_t axis = 0; axis < 3; ++axis)
        along += (at[axis] - line.start[axis]) * (line.end[axis] - line.start[axis]);
    double t = std::clamp(along / (line.length * line.length), 0.0, 1.0);
    Axes nearest{};
    for (size_t axis = 0; axis < 3; ++axis)
        nearest[axis] = line.start[axis] + t * (line.end[axis] - line.start[axis]);
    return Distance(nearest, at) <= REACHED;
}

// --- The meanings of the numbers ---

struct Meaning {
    int code;
    const char* text;
};

constexpr Meaning ERRORS[] = {
    {1, "a G-code word has no letter"},
    {2, "a number is missing or badly written"},
    {3, "the $ command is not known"},
    {4, "a value that must be positive is negative"},
    {5, "homing is not enabled in the settings"},
    {6, "the step pulse must take at least 3 microseconds"},
    {7, "the settings could not be read and were restored to their defaults"},
    {8, "this $ command needs the controller idle"},
    {9, "G-code is locked out during an alarm or a jog"},
    {10, "soft limits need homing enabled"},
    {11, "the line is longer than the controller takes"},
    {12, "the setting would step faster than the controller can"},
    {13, "the safety door is open"},
    {14, "the build info or startup line is too long to store"},
    {15, "a jog would leave the machine's travel"},
    {16, "a jog has no '=' or holds G-code a jog may not"},
    {17, "laser mode needs a PWM output"},
    {20, "an unsupported or invalid G-code command"},
    {21, "two G-code commands of one modal group in one line"},
    {22, "no feed rate has been set"},
    {23, "a G-code command needs a whole number"},
    {24, "two G-code commands in one line both need the axis words"},
    {25, "a G-code word is repeated in the line"},
    {26, "a G-code command needs axis words and the line has none"},
    {27, "the line number is out of range (1 to 9,999,999)"},
    {28, "a G-code command is missing a P or L value"},
    {29, "G59.1, G59.2 and G59.3 are not supported"},
    {30, "G53 needs the G0 or G1 motion mode"},
    {31, "axis words that no command in the line uses"},
    {32, "a G2 or G3 arc without an axis word in its plane"},
    {33, "a motion command has an invalid target"},
    {34, "an arc's radius gives no arc"},
    {35, "a G2 or G3 arc without an offset word in its plane"},
    {36, "value words that no command in the line uses"},
    {37, "G43.1 applies only to the tool length axis"},
    {38, "the tool number is too large"},
};

constexpr Meaning ALARMS[] = {
    {1, "a hard limit switch was hit: the position is likely lost, home the machine again"},
    {2, "a move would leave the machine's travel (soft limit); the position is kept"},
    {3, "reset while moving: the position is likely lost, home the machine again"},
    {4, "probe fail: the probe was not as expected before the probe cycle"},
    {5, "probe fail: the probe touched nothing within the programmed travel"},
    {6, "homing fail: the homing cycle was reset"},
    {7, "homing fail: the safety door was opened while homing"},
    {8, "homing fail: pulling off did not clear the limit switch"},
    {9, "homing fail: no limit switch within the search distance"},
    {10, "homing fail: the second switch of a dual axis did not trigger"},
};

std::string MeaningOf(std::span<const Meaning> table, int code, std::string_view kind) {
    for (const Meaning& meaning : table)
        if (meaning.code == code) return meaning.text;
    return "an " + std::string(kind) + " that GRBL 1.1 does not document";
}

// --- The checks ---

std::string Millimetres(double value) { return MachineNumber(value) + " mm"; }

constexpr char AXIS_NAMES[] = "XYZ";

// Where an axis may go in machine coordinates, from where it stands: GRBL's
// machine space runs from -travel to 0 after homing (0 to travel in builds
// that home to a positive space); nothing when the position fits neither.
std::optional<std::pair<double, double>> TravelRange(double machine, double travel) {
    if (machine >= -travel - REACHED && machine <= REACHED) return std::pair(-travel, 0.0);
    if (machine >= -REACHED && machine <= travel + REACHED) return std::pair(0.0, travel);
    return std::nullopt;
}

// Whether the program's positions on one axis, from low to high (work
// coordinates, mm), fit its travel; what is wrong otherwise.
std::optional<std::string> TravelProblem(size_t axis, double low, double high, double travel,
                                         std::optional<double> offset, double machine_now) {
    std::string setting = "($" + std::to_string(130 + axis) + "=" + MachineNumber(travel) + ")";
    std::string name(1, AXIS_NAMES[axis]);
    if (high - low > travel + REACHED)
        return "the drawing spans " + Millimetres(high - low) + " in " + name + ", more than the machine's travel of " +
               Millimetres(travel) + " " + setting;
    if (!offset) return std::nullopt;
    std::optional<std::pair<double, double>> range = TravelRange(machine_now, travel);
    if (!range) return std::nullopt;
    double from = low + *offset, to = high + *offset;
    if (from >= range->first - REACHED && to <= range->second + REACHED) return std::nullopt;
    return "the drawing reaches " + name + " " + MachineNumber(from) + " to " + MachineNumber(to) +
           " mm in machine coordinates, beyond the machine's travel from " + MachineNumber(range->first) + " to " +
           MachineNumber(range->second) + " mm " + setting;
}

}  // namespace

SendSettings SendSettingsFor(const Machine& machine) {
    return {.baud = machine.baud,
            .receive_buffer = static_cast<size_t>(machine.receive_buffer),
            .port = machine.port,
            .laser = machine.laser};
}

std::optional<Point> ToolCell(const Machine& machine, const Axes& tool) {
    double mm_per_unit = machine.units == "in" ? MM_PER_INCH : 1;
    return MachineCell(machine, tool[0] / mm_per_unit, tool[1] / mm_per_unit);
}

GrblReply ReadGrblReply(std::string_view line) {
    if (line == "ok") return {GRBL_OK};
    if (std::optional<int> code = CodeAfter(line, "error:")) return {GRBL_ERROR, *code};
    if (std::optional<int> code = CodeAfter(line, "ALARM:")) return {GRBL_ALARM, *code};
    if (line.starts_with("Grbl ") && line.ends_with("['$' for help]")) return {GRBL_WELCOME};
    if (ReadGrblStatus(line)) return {GRBL_STATUS};
    if (ReadGrblSetting(line)) return {GRBL_SETTING};
    return {GRBL_MESSAGE};
}

std::optional<GrblStatus> ReadGrblStatus(std::string_view line) {
    if (!line.starts_with('<') || !line.ends_with('>')) return std::nullopt;
    line = line.substr(1, line.size() - 2);
    GrblStatus status;
    bool positioned = false;
    for (size_t field = 0; !line.empty() || field == 0; ++field) {
        size_t bar = std::min(line.find('|'), line.size());
        std::string_view text = line.substr(0, bar);
        line.remove_prefix(std::min(bar + 1, line.size()));
        if (field == 0) {
            size_t colon = text.find(':');
            status.state = std::string(text.substr(0, colon));
            if (colon != std::string_view::npos) {
                std::optional<double> sub = WholeNumber(text.substr(colon + 1));
                if (!sub) return std::nullopt;
                status.substate = static_cast<int>(*sub);
            }
            if (status.state.empty()) return std::nullopt;
        } else if (text.starts_with("MPos:") || text.starts_with("WPos:")) {
            std::optional<Axes> at = ReadAxes(text.substr(5));
            if (!at) return std::nullopt;
            status.position = *at;
            status.machine = text.starts_with("MPos:");
            positioned = true;
        } else if (text.starts_with("WCO:")) {
            status.offset = ReadAxes(text.substr(4));
            if (!status.offset) return std::nullopt;
        }
    }
    if (!positioned) return std::nullopt;
    return status;
}

bool HoldComplete(const GrblStatus& status) {
    return (status.state == "Hold" && status.substate == 0) ||
           (status.state == "Door" && (status.substate == 0 || status.substate == 1)) || status.state == "Alarm";
}

std::string GrblErrorMeaning(int code) { return MeaningOf(ERRORS, code, "error"); }
std::string GrblAlarmMeaning(int code) { return MeaningOf(ALARMS, code, "alarm"); }

std::optional<std::pair<int, double>> ReadGrblSetting(std::string_view line) {
    if (!line.starts_with('$')) return std::nullopt;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view digits = line.substr(1, equals - 1);
    int number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 0) return std::nullopt;
    std::optional<double> value = WholeNumber(line.substr(equals + 1));
    if (!value) return std::nullopt;
    return std::pair(number, *value);
}

std::vector<ProgramLine> ReadProgram(std::string_view program, const GrblSettings& settings, const Axes& start) {
    std::vector<ProgramLine> lines;
    Modal modal;
    modal.at = start;
    size_t pos = 0;
    while (pos < program.size()) {
        std::string_view text = TakeLine(program, pos);
        if (text.ends_with('\r')) text.remove_suffix(1);
        Axes from = modal.at;
        std::optional<std::vector<Word>> words = GcodeWords(text);
        double seconds = words ? RunLine(modal, settings, *words) : 0;
        lines.push_back({std::string(text), seconds, from, modal.at, Distance(from, modal.at), modal.placed});
    }
    return lines;
}

Axes WorkPosition(const GrblStatus& status, const std::optional<Axes>& offset, const GrblSettings& settings) {
    double scale = Setting(settings, 13, 0) != 0 ? MM_PER_INCH : 1;
    Axes at{};
    for (size_t axis = 0; axis < 3; ++axis) {
        double shift = status.machine && offset ? (*offset)[axis] : 0;
        at[axis] = (status.position[axis] - shift) * scale;
    }
    return at;
}

size_t RunningLine(const std::vector<ProgramLine>& program, size_t from, size_t acknowledged, const Axes& at) {
    size_t last = std::min(acknowledged, program.size());
    std::optional<size_t> last_move;
    for (size_t line = from; line < last; ++line) {
        const ProgramLine& p = program[line];
        if (p.length == 0) continue;
        last_move = line;
        if (Distance(p.end, at) > REACHED && OnMove(p, at)) return line;
    }
    if (!last_move || Distance(program[*last_move].end, at) <= REACHED) return std::max(from, last);
    return from;
}

double SecondsLeft(const std::vector<ProgramLine>& program, size_t running, const Axes& at) {
    double left = 0;
    for (size_t line = running; line < program.size(); ++line) {
        const ProgramLine& p = program[line];
        if (line == running && p.length > 0)
            left += p.seconds * std::min(1.0, Distance(p.end, at) / p.length);
        else
            left += p.seconds;
    }
    return left;
}

SendCheck CheckProgram(const std::vector<ProgramLine>& program, const GrblSettings& settings, const GrblStatus& status,
                       const std::optional<Axes>& offset, const SendSettings& send) {
    SendCheck check;
    double scale = Setting(settings, 13, 0) != 0 ? MM_PER_INCH : 1;
    bool travel_known = Setting(settings, 22, 0) != 0 || Setting(settings, 20, 0) != 0;
    for (size_t axis = 0; axis < 3; ++axis) {
        auto travel = settings.find(130 + static_cast<int>(axis));
        if (travel == settings.end() || travel->second <= 0) continue;
        // Where the program sends the tool; where it stands before is
        // within the travel, as the machine is there.
        double low = INFINITY, high = -INFINITY;
        for (const ProgramLine& line : program) {
            if (!line.placed[axis]) continue;
            low = std::min(low, line.end[axis]);
            high = std::max(high, line.end[axis]);
        }
        if (low > high) continue;
        std::optional<double> shift;
        if (offset) shift = (*offset)[axis] * scale;
        double machine_now = status.position[axis] * scale + (status.machine ? 0 : shift.value_or(0));
        std::optional<std::string> problem =
            TravelProblem(axis, low, high, travel->second, travel_known ? shift : std::nullopt, machine_now);
        if (problem) (travel_known ? check.refusals : check.warnings).push_back(*problem);
    }
    if (send.laser) {
        auto mode = settings.find(32);
        if (mode == settings.end())
            check.refusals.push_back("the controller has no laser mode ($32): the laser would fire on every travel");
        else if (mode->second == 0)
            check.refusals.push_back("laser mode is off ($32=0): the laser would fire on every travel; "
                                     "turn it on with $32=1");
    }
    for (size_t line = 0; line < program.size(); ++line)
        if (program[line].text.size() + 1 > send.receive_buffer - 1)
            check.refusals.push_back("line " + std::to_string(line + 1) + " is longer than the controller's receive buffer of " +
                                     std::to_string(send.receive_buffer) + " bytes");
    return check;
}

GrblStream NewStream(const std::vector<ProgramLine>& program, size_t receive_buffer) {
    GrblStream stream;
    for (const ProgramLine& line : program) stream.lines.push_back(line.text);
    stream.capacity = receive_buffer > 0 ? receive_buffer - 1 : 0;
    return stream;
}

std::string TakeLinesThatFit(GrblStream& stream) {
    std::string bytes;
    while (stream.sent < stream.lines.size()) {
        size_t size = stream.lines[stream.sent].size() + 1;
        if (stream.buffered + size > stream.capacity) break;
        bytes += stream.lines[stream.sent];
        bytes += '\n';
        stream.buffered += size;
        ++stream.sent;
    }
    return bytes;
}

std::optional<size_t> Acknowledge(GrblStream& stream) {
    if (stream.acknowledged == stream.sent) return std::nullopt;
    stream.buffered -= stream.lines[stream.acknowledged].size() + 1;
    return stream.acknowledged++;
}

std::string ClockText(double seconds) {
    auto whole = static_cast<int64_t>(std::llround(std::max(0.0, std::min(seconds, 1e9))));
    std::string minutes = std::to_string(whole / 60 % 60);
    std::string secs = std::to_string(whole % 60);
    if (secs.size() < 2) secs = "0" + secs;
    if (whole < 3600) return std::to_string(whole / 60) + ":" + secs;
    if (minutes.size() < 2) minutes = "0" + minutes;
    return std::to_string(whole / 3600) + ":" + minutes + ":" + secs;
}
