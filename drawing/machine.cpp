// Machine profiles: the built-ins, their TOML text, the G-code a profile
// writes and reads back, and the moves it makes.
//
// One walk through the table (Steps) says where the tool travels, works, goes
// to work and stops; the G-code writer and the path both follow it, so the
// preview shows what the file does.
#include "drawing/machine.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

const Machine BUILT_IN[] = {
    {"plotter",
     "A GRBL pen plotter with a servo pen: M3 S1000 puts the pen down, M5\n"
     "lifts it, with a short wait for the servo. 2.5 mm a cell: the grid\n"
     "takes 242.5 x 117.5 mm, on A4 paper with room to spare.",
     "mm", 2.5, {0, 0}, true, std::nullopt, std::nullopt, 1000, 3000,
     {"M3 S1000"}, {"M5"}, 0.15, {}, {}, "M2"},
    {"laser",
     "A GRBL 1.1 diode laser in laser mode ($32=1): M4 fires at power\n"
     "S1000 (of $30=1000) only while a G1 moves, G0 travels dark, M5\n"
     "turns it off. 2 mm a cell: the grid takes 194 x 94 mm.",
     "mm", 2, {0, 0}, true, std::nullopt, std::nullopt, 1000, 1000,
     {"M4 S1000"}, {"M5"}, 0, {}, {}, "M2"},
    {"router",
     "A CNC router or mill (LinuxCNC or GRBL), Z 0 at the top of the work:\n"
     "the spindle starts, travels 5 mm up, plunges 1 mm into the work\n"
     "slowly and cuts at the work feed. 3 mm a cell: the grid takes\n"
     "291 x 141 mm, within a 3018 machine's 300 x 180.",
     "mm", 3, {0, 0}, true, 5, -1, 100, 400,
     {}, {}, 0, {"M3 S10000", "G4 P3"}, {"M5"}, "M2"},
};

// --- Numbers ---

// A number as TOML holds it: the shortest plain decimal that reads back as
// the same value.
std::string TomlNumber(double value) {
    if (value == 0) return "0";
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(buffer, end) : "0";
}

// --- TOML text ---

// A TOML basic string holding line.
std::string TomlString(std::string_view line) {
    std::string quoted = "\"";
    for (char c : line) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string TomlLines(const std::vector<std::string>& lines) {
    std::string list = "[";
    for (size_t i = 0; i < lines.size(); ++i) list += (i ? ", " : "") + TomlString(lines[i]);
    return list + "]";
}

// One setting with its comment above it.
std::string Setting(std::string_view comment, std::string_view key, std::string_view value) {
    return "# " + std::string(comment) + "\n" + std::string(key) + " = " + std::string(value) + "\n";
}

// An optional height: the setting, or a commented-out example.
std::string Height(std::string_view comment, std::string_view key, std::optional<double> value, double example) {
    if (value) return Setting(comment, key, TomlNumber(*value));
    return "# " + std::string(comment) + "\n# " + std::string(key) + " = " + TomlNumber(example) +
           "   (left out: Z stays where it is)\n";
}

// --- The walk ---

enum StepKind { TRAVEL_TO, WORK_TO, TOOL_TO_WORK, TOOL_STOPS };

struct Step {
    StepKind kind;
    Point at;
};

// What the machine does, in order: it travels to each point, or works to a
// point placed with the pen flag 0 from one placed so before it; the tool
// goes to work at a point placed with 0 and stops there before a move that
// does not work; after the last point it travels home.
std::vector<Step> Steps(const Machine& machine, std::span<const Point> table) {
    std::vector<Step> steps;
    bool working = false;
    for (size_t i = 0; i < table.size(); ++i) {
        const Point& p = table[i];
        steps.push_back({working ? WORK_TO : TRAVEL_TO, p});
        if (!working && !AtHighZ(p)) {
            steps.push_back({TOOL_TO_WORK, p});
            working = true;
        }
        bool next_works = i + 1 < table.size() && !AtHighZ(table[i + 1]);
        if (working && !next_works) {
            steps.push_back({TOOL_STOPS, p});
            working = false;
        }
    }
    steps.push_back({TRAVEL_TO, MachineHome(machine)});
    return steps;
}

// --- Writing G-code ---

// Where a cell lies on the machine.
double MachineX(const Machine& machine, int32_t x) { return machine.origin[0] + x * machine.cell; }
double MachineY(const Machine& machine, int32_t y) {
    return machine.origin[1] + (machine.flip_y ? GRID_ROWS - 1 - y : y) * machine.cell;
}

std::string UnitsLine(const Machine& machine) { return machine.units == "in" ? "G20" : "G21"; }
constexpr std::string_view ABSOLUTE = "G90";

std::string Position(const Machine& machine, const Point& p) {
    return " X" + GcodeNumber(MachineX(machine, p.x)) + " Y" + GcodeNumber(MachineY(machine, p.y));
}

std::vector<std::string> WithDwell(const Machine& machine, const std::vector<std::string>& lines) {
    std::vector<std::string> with = lines;
    if (!lines.empty() && machine.dwell > 0) with.push_back("G4 P" + GcodeNumber(machine.dwell));
    return with;
}

// The lines that stop the tool: up to the travel height, then the tool off.
std::vector<std::string> StopLines(const Machine& machine) {
    std::vector<std::string> lines;
    if (machine.travel_z) lines.push_back("G0 Z" + GcodeNumber(*machine.travel_z));
    for (const std::string& line : WithDwell(machine, machine.tool_off)) lines.push_back(line);
    return lines;
}

// The lines that set the tool to work, the plunge without its feed: the tool
// on, then down to the work height.
std::vector<std::string> ToWorkLines(const Machine& machine) {
    std::vector<std::string> lines = WithDwell(machine, machine.tool_on);
    if (machine.work_z) lines.push_back("G1 Z" + GcodeNumber(*machine.work_z));
    return lines;
}

// Everything before the first point, and everything after the travel home.
std::vector<std::string> HeadLines(const Machine& machine) {
    std::vector<std::string> lines = {UnitsLine(machine), std::string(ABSOLUTE)};
    for (const std::string& line : StopLines(machine)) lines.push_back(line);
    for (const std::string& line : machine.start) lines.push_back(line);
    return lines;
}

std::vector<std::string> TailLines(const Machine& machine) {
    std::vector<std::string> lines = machine.end;
    lines.push_back(machine.program_end);
    return lines;
}

// " F<feed>" when the machine's feed rate is another, so that the first
// feed move always sets one (GRBL has none before); nothing when it is set.
std::string FeedChange(std::optional<double>& feed, double wanted) {
    if (feed == wanted) return "";
    feed = wanted;
    return " F" + GcodeNumber(wanted);
}

void AppendLines(std::string& text, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) text += line + '\n';
}

// --- Reading G-code back ---

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The lines of text, each without the blanks and carriage return that end
// it; a final line feed ends the last line rather than starting one.
std::vector<std::string_view> TextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t stop = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, stop - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        lines.push_back(line);
        pos = stop + 1;
    }
    return lines;
}

// Whether line is want, or want with a feed after it.
bool LineMatches(std::string_view line, std::string_view want) {
    return line == want || (line.starts_with(want) && line.substr(want.size()).starts_with(" F"));
}

// Whether lines from at on begin with want; an empty want never matches.
bool SequenceAt(const std::vector<std::string_view>& lines, size_t at, const std::vector<std::string>& want) {
    if (want.empty() || at + want.size() > lines.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (!LineMatches(lines[at + i], want[i])) return false;
    return true;
}

// Reads a number such as "-12.5" at the front of text.
std::optional<double> TakeDecimal(std::string_view& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

// The cell whose position the number written is, along an axis whose cell
// 0 lies at start; nothing when it lies between cells.
std::optional<int64_t> CellOf(double written, double start, double cell) {
    double steps = std::round((written - start) / cell);
    if (!(std::fabs(steps) < 1e9)) return std::nullopt;
    if (GcodeNumber(start + steps * cell) != GcodeNumber(written)) return std::nullopt;
    return static_cast<int64_t>(steps);
}

// A move line's point and whether it works (G1) or travels (G0), or what
// was expected instead.
struct MoveLine {
    Point at;
    bool works;
};

std::variant<MoveLine, std::string> ReadMoveLine(const Machine& machine, std::string_view line) {
    const std::string example = Quoted("G0" + Position(machine, {10, 20, 0}));
    bool works = line.starts_with("G1 X");
    if (!works && !line.starts_with("G0 X")) return "a move such as " + example;
    line.remove_prefix(4);
    std::optional<double> x = TakeDecimal(line);
    if (!x || !line.starts_with(" Y")) return "a move such as " + example;
    line.remove_prefix(2);
    std::optional<double> y = TakeDecimal(line);
    if (!y) return "a move such as " + example;
    std::optional<int64_t> column = CellOf(*x, machine.origin[0], machine.cell);
    std::optional<int64_t> row = CellOf(*y, machine.origin[1], machine.cell);
    if (!column || !row) return "a position on a cell of the grid, such as " + example;
    if (machine.flip_y) *row = GRID_ROWS - 1 - *row;
    if (!OnGrid(*column, *row))
        return "a point on the grid (X " + GcodeNumber(MachineX(machine, 0)) + " to " +
               GcodeNumber(MachineX(machine, GRID_COLUMNS - 1)) + ", Y " +
               GcodeNumber(std::min(MachineY(machine, 0), MachineY(machine, GRID_ROWS - 1))) + " to " +
               GcodeNumber(std::max(MachineY(machine, 0), MachineY(machine, GRID_ROWS - 1))) + ")";
    return MoveLine{{static_cast<int32_t>(*column), static_cast<int32_t>(*row), 0}, works};
}

}  // namespace

std::span<const Machine> BuiltInMachines() { return BUILT_IN; }

Point MachineHome(const Machine& machine) { return {0, machine.flip_y ? GRID_ROWS - 1 : 0, 1}; }

const Machine* BuiltInMachine(std::string_view name) {
    for (const Machine& machine : BUILT_IN)
        if (machine.name == name) return &machine;
    return nullptr;
}

std::string BuiltInNames() {
    std::string names;
    for (const Machine& machine : BUILT_IN) names += (names.empty() ? "" : ", ") + machine.name;
    return names;
}

std::string GcodeNumber(double value) {
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    std::string number = error == std::errc() ? std::string(buffer, end) : "0";
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
    return number == "-0" ? "0" : number;
}

std::string MachineText(const Machine& m) {
    std::string text;
    size_t pos = 0;
    while (pos < m.about.size()) {
        size_t stop = std::min(m.about.find('\n', pos), m.about.size());
        text += "# " + m.about.substr(pos, stop - pos) + "\n";
        pos = stop + 1;
    }
    text += "# Save as ~/.config/penwold/NAME.toml, edit, and run: penwold -m NAME\n\n";
    text += Setting("\"mm\" (G21) or \"in\" (G20): the unit of every length and feed below", "units",
                    TomlString(m.units));
    text += Setting("units from one grid cell to the next", "cell", TomlNumber(m.cell));
    text += Setting("[x, y]: where column 0 and the bottom row (row 0 unflipped) land", "origin",
                    "[" + TomlNumber(m.origin[0]) + ", " + TomlNumber(m.origin[1]) + "]");
    text += Setting("true: the bottom row at the origin's Y, row 0 farthest (Y up)", "flip_y",
                    m.flip_y ? "true" : "false");
    text += Height("the height the tool travels at, with travel_z", "travel_z", m.travel_z, 5);
    text += Height("the height the tool works at, below travel_z", "work_z", m.work_z, -1);
    text += Setting("units per minute down to work_z", "plunge_feed", TomlNumber(m.plunge_feed));
    text += Setting("units per minute while the tool works (G1)", "work_feed", TomlNumber(m.work_feed));
    text += Setting("lines that set the tool to work: pen down, laser on", "tool_on", TomlLines(m.tool_on));
    text += Setting("lines that stop the tool: pen up, laser off", "tool_off", TomlLines(m.tool_off));
    text += Setting("seconds to wait after tool_on and after tool_off (G4 P)", "dwell", TomlNumber(m.dwell));
    text += Setting("lines after the units line and the tool raised or off", "start", TomlLines(m.start));
    text += Setting("lines after the travel home", "end", TomlLines(m.end));
    text += Setting("the program's last line", "program_end", TomlString(m.program_end));
    return text;
}

std::string MachineGcode(const Machine& machine, std::span<const Point> table) {
    std::string text;
    std::optional<double> feed;  // the feed rate the machine has, once set
    AppendLines(text, HeadLines(machine));
    for (const Step& step : Steps(machine, table)) {
        switch (step.kind) {
        case TRAVEL_TO: text += "G0" + Position(machine, step.at) + "\n"; break;
        case WORK_TO:
            text += "G1" + Position(machine, step.at) + FeedChange(feed, machine.work_feed) + "\n";
            break;
        case TOOL_TO_WORK: {
            std::vector<std::string> lines = ToWorkLines(machine);
            if (machine.work_z) lines.back() += FeedChange(feed, machine.plunge_feed);
            AppendLines(text, lines);
            break;
        }
        case TOOL_STOPS: AppendLines(text, StopLines(machine)); break;
        }
    }
    AppendLines(text, TailLines(machine));
    return text;
}

bool LooksLikeMachineGcode(const Machine& machine, std::string_view text) {
    std::vector<std::string_view> lines = TextLines(text.substr(0, 64));
    return lines.size() >= 2 && lines[0] == UnitsLine(machine) && lines[1] == ABSOLUTE;
}

ParsedDrawing ParseMachineGcode(const Machine& machine, std::string_view text) {
    const std::vector<std::string_view> lines = TextLines(text);
    const std::vector<std::string> head = HeadLines(machine);
    std::vector<std::string> foot = TailLines(machine);
    foot.insert(foot.begin(), "G0" + Position(machine, MachineHome(machine)));
    const std::vector<std::string> to_work = ToWorkLines(machine);
    const std::vector<std::string> stop = StopLines(machine);
    Drawing drawing{GCODE, {}};
    size_t at = 0;
    for (; at < head.size() && at < lines.size(); ++at)
        if (lines[at] != head[at]) return Refusal{at + 1, Quoted(head[at])};
    // Each point: its move, then maybe the tool set to work, then maybe
    // stopped; up to the travel home that the end follows.
    bool working = false;
    while (at < lines.size() && !SequenceAt(lines, at, foot)) {
        std::variant<MoveLine, std::string> move = ReadMoveLine(machine, lines[at]);
        if (!drawing.points.empty() && lines[at - 1] == foot[0] && std::holds_alternative<std::string>(move)) {
            // The travel home came, and an end other than the profile's: the
            // comparison below names the line.
            drawing.points.pop_back();
            break;
        }
        if (const std::string* expected = std::get_if<std::string>(&move)) return Refusal{at + 1, *expected};
        if (drawing.points.size() == MAXPOINTS)
            return Refusal{at + 1, "at most " + std::to_string(MAXPOINTS) + " points"};
        Point p = std::get<MoveLine>(move).at;
        if (std::get<MoveLine>(move).works && !working) return Refusal{at + 1, Quoted("G0" + Position(machine, p))};
        ++at;
        if (!working && SequenceAt(lines, at, to_work)) {
            working = true;
            at += to_work.size();
        }
        p.down = working ? 0 : 1;
        if (working && SequenceAt(lines, at, stop)) {
            working = false;
            at += stop.size();
        }
        drawing.points.push_back(p);
    }
    // The reading holds only if writing those points gives this text again.
    const std::string written = MachineGcode(machine, drawing.points);
    const std::vector<std::string_view> again = TextLines(written);
    for (size_t i = 0; i < again.size(); ++i)
        if (i >= lines.size() || lines[i] != again[i]) return Refusal{i + 1, Quoted(again[i])};
    if (lines.size() > again.size()) return Refusal{again.size() + 1, "the end of the file"};
    return drawing;
}

std::vector<PathMove> MachinePathMoves(const Machine& machine, std::span<const Point> table) {
    std::vector<PathMove> moves;
    Point from = MachineHome(machine);
    for (const Step& step : Steps(machine, table)) {
        switch (step.kind) {
        case TRAVEL_TO: moves.push_back({from, step.at, TRAVEL}); break;
        case WORK_TO: moves.push_back({from, step.at, WORK}); break;
        case TOOL_TO_WORK: moves.push_back({step.at, step.at, DESCENT}); break;
        case TOOL_STOPS: moves.push_back({step.at, step.at, RISE}); break;
        }
        from = step.at;
    }
    return moves;
}
