// A program as GRBL will run it: what each line does to the tool and how
// long it takes, the line running at a reported position, the time left,
// where the tool stands on the grid, and the checks a program must pass
// before it is sent (the machine's travel, laser mode, the line lengths).
#include <algorithm>
#include <cmath>

#include "drawing/gcodelexer.h"
#include "grbl/grbl.h"
#include "grbl/motionplan.h"
#include "quern/quernfile.h"

namespace {

// --- Lines and moves ---


double Setting(const GrblSettings& settings, int number, double otherwise) {
    auto found = settings.find(number);
    return found == settings.end() ? otherwise : found->second;
}

// The tool's state as a program's lines change it.
struct Modal {
    double scale = 1;    // mm per program unit: 1 (G21) or 25.4 (G20)
    bool rapid = true;   // G0, else G1
    bool relative = false;  // G91
    double feed = 0;     // program units per minute
    int spindle = 5;     // M3, M4 or M5
    int coolant = 0;     // M7 and M8 as bits, 0 for M9
    double speed = 0;    // S
    bool laser = false;  // the controller's laser mode ($32=1)
    Axes at{};           // mm
    std::array<bool, 3> placed{};  // the axes moved to a place of the program's own
};

// What one line does to the machine, for the time it takes.
struct LineEffect {
    bool moves = false;
    Axes delta{};        // mm
    bool rapid = true;
    double feed = 0;     // mm per minute
    bool waits = false;  // GRBL lets the motion before it end first
    double dwell = 0;    // seconds
};

// Whether a G-code changes the work offset or writes the controller's
// memory, which GRBL does only once the motion has ended.
bool WaitsForTheMotion(double g) {
    return g == 10 || g == 28.1 || g == 30.1 || g == 43.1 || g == 49 || g == 92 || g == 92.1 || (g >= 54 && g <= 59);
}

// What one line does to the modal state and the machine.
LineEffect RunLine(Modal& modal, const std::vector<GcodeWord>& words) {
    LineEffect effect;
    std::optional<double> dwell, speed;
    bool dwells = false;
    int spindle = modal.spindle, coolant = modal.coolant;
    Axes target = modal.at;
    for (const GcodeWord& word : words)
        if (word.letter == 'G' && word.value == 20) modal.scale = MM_PER_INCH;
        else if (word.letter == 'G' && word.value == 21) modal.scale = 1;
    for (const GcodeWord& word : words) {
        switch (word.letter) {
        case 'G':
            if (word.value == 0) modal.rapid = true;
            if (word.value == 1) modal.rapid = false;
            if (word.value == 4) dwells = true;
            if (word.value == 90) modal.relative = false;
            if (word.value == 91) modal.relative = true;
            effect.waits = effect.waits || WaitsForTheMotion(word.value);
            break;
        case 'M':
            if (word.value == 3 || word.value == 4 || word.value == 5) spindle = static_cast<int>(word.value);
            if (word.value == 7) coolant |= 1;
            if (word.value == 8) coolant |= 2;
            if (word.value == 9) coolant = 0;
            effect.waits = effect.waits || word.value == 0 || word.value == 2 || word.value == 30;
            break;
        case 'F': modal.feed = word.value; break;
        case 'P': dwell = word.value; break;
        case 'S': speed = word.value; break;
        case 'X':
        case 'Y':
        case 'Z': {
            size_t axis = static_cast<size_t>(word.letter - 'X');
            double mm = word.value * modal.scale;
            target[axis] = modal.relative ? modal.at[axis] + mm : mm;
            modal.placed[axis] = modal.placed[axis] || !modal.relative;
            effect.moves = true;
            break;
        }
        default: break;
        }
    }
    // A new spindle speed waits for the motion where the spindle runs, but
    // for a laser's that comes with a move of its own.
    bool new_speed = speed && *speed != modal.speed && modal.spindle != 5 && !(modal.laser && effect.moves);
    effect.waits = effect.waits || dwells || spindle != modal.spindle || coolant != modal.coolant || new_speed;
    modal.spindle = spindle;
    modal.coolant = coolant;
    if (speed) modal.speed = *speed;
    if (dwells) effect.dwell = GrblDwellSteps(dwell.value_or(0)) * GRBL_DWELL_STEP;
    if (!effect.moves) return effect;
    for (size_t axis = 0; axis < 3; ++axis) effect.delta[axis] = target[axis] - modal.at[axis];
    effect.rapid = modal.rapid;
    effect.feed = modal.feed * modal.scale;
    modal.at = target;
    return effect;
}

// The seconds of a run of moves between two waits, as the planner's
// look-ahead plans them, given to their lines.
void TimeTheRun(std::vector<ProgramLine>& lines, std::vector<PlanBlock>& run, std::vector<size_t>& run_lines) {
    std::vector<double> seconds = StreamedSeconds(run, PLANNER_BLOCKS);
    for (size_t i = 0; i < run.size(); ++i) lines[run_lines[i]].seconds = seconds[i];
    run.clear();
    run_lines.clear();
}

// The seconds each line takes: every move planned as GRBL's planner plans
// it, each run of moves from rest to rest between the lines that wait for
// the motion to end.
void TimeTheLines(std::vector<ProgramLine>& lines, const std::vector<LineEffect>& effects, const GrblSettings& settings) {
    MachineLimits limits = LimitsFromSettings(settings);
    PlannerState planner;
    std::vector<PlanBlock> run;
    std::vector<size_t> run_lines;
    for (size_t line = 0; line < lines.size(); ++line) {
        const LineEffect& effect = effects[line];
        if (effect.waits) TimeTheRun(lines, run, run_lines);
        lines[line].seconds = effect.dwell;
        if (!effect.moves) continue;
        PlanBlock kind{.programmed_rate = effect.feed / 60, .rapid = effect.rapid};
        std::optional<PlanBlock> block = NewPlanBlock(kind, effect.delta, run.empty(), limits, planner, {});
        if (!block) continue;
        run.push_back(*block);
        run_lines.push_back(line);
    }
    TimeTheRun(lines, run, run_lines);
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

std::optional<Point> ToolCell(const Machine& machine, const Axes& tool) {
    double mm_per_unit = MillimetresPerUnit(machine);
    return MachineCell(machine, tool[0] / mm_per_unit, tool[1] / mm_per_unit);
}

std::vector<ProgramLine> ReadProgram(std::string_view program, const GrblSettings& settings, const Axes& start) {
    std::vector<ProgramLine> lines;
    std::vector<LineEffect> effects;
    Modal modal;
    modal.at = start;
    modal.laser = Setting(settings, 32, 0) != 0;
    size_t pos = 0;
    while (pos < program.size()) {
        std::string_view text = TakeLine(program, pos);
        if (text.ends_with('\r')) text.remove_suffix(1);
        Axes from = modal.at;
        std::optional<std::vector<GcodeWord>> words = ReadGcodeLine(text).words;
        effects.push_back(words ? RunLine(modal, *words) : LineEffect{});
        lines.push_back({std::string(text), 0, from, modal.at, Distance(from, modal.at), modal.placed});
    }
    TimeTheLines(lines, effects, settings);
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
