// Machine profiles: the program a profile writes in G-code or OpenSBP and
// reads back, and the moves it makes.
//
// One walk through the table (Steps) says where the tool travels, works,
// goes to work and stops; the writer and the path both follow it, so the
// preview shows what the file does. A program is read back by finding the
// points in it and then writing them again: the reading holds only when
// that gives the very lines read.
#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "drawing/gcodelexer.h"
#include "drawing/machine.h"

namespace {

// --- The two languages ---

// How a language writes the lines that every profile's program has.
struct Syntax {
    std::string_view travel;   // a move that travels, before its X: "G0 X", "J2,"
    std::string_view work;     // a move that works: "G1 X", "M2,"
    std::string_view between;  // between X and Y: " Y", ","
    std::string_view raise;    // up to the travel height, before it: "G0 Z", "JZ,"
    std::string_view plunge;   // down to the work height: "G1 Z", "MZ,"
    std::string_view dwell;    // a wait, before its seconds: "G4 P", "PAUSE "
};

constexpr Syntax GCODE_SYNTAX = {"G0 X", "G1 X", " Y", "G0 Z", "G1 Z", "G4 P"};
constexpr Syntax OPENSBP_SYNTAX = {"J2,", "M2,", ",", "JZ,", "MZ,", "PAUSE "};

const Syntax& SyntaxOf(Format format) {
    switch (format) {
    case GCODE: return GCODE_SYNTAX;
    case OPENSBP: return OPENSBP_SYNTAX;
    }
    return GCODE_SYNTAX;
}

// The lines of an OpenSBP program that check the controller's units before
// anything moves, and the message the check jumps to after the program's
// end. %(25) is the controller's unit system: 0 inches, 1 millimetres.
constexpr std::string_view UNIT_LABEL = "UNIT_ERROR";

std::string UnitCheck(const Machine& machine) {
    return "IF %(25)=" + std::string(machine.units == "in" ? "1" : "0") + " THEN GOTO " + std::string(UNIT_LABEL);
}

// PAUSE shows the comment line before it and waits for the operator.
std::vector<std::string> UnitMessage(const Machine& machine) {
    std::string units = machine.units == "in" ? "inches" : "millimetres";
    return {std::string(UNIT_LABEL) + ":", "'Stopped: the file is in " + units + ". Switch units and run it again",
            "PAUSE", "END"};
}

// Where a cell lies on the machine.
double MachineX(const Machine& machine, int32_t x) { return machine.origin[0] + x * machine.cell; }
double MachineY(const Machine& machine, int32_t y) {
    return machine.origin[1] + (machine.flip_y ? GRID_ROWS - 1 - y : y) * machine.cell;
}

std::vector<std::string> WithDwell(const Machine& machine, const std::vector<std::string>& lines) {
    std::vector<std::string> with = lines;
    if (!lines.empty() && machine.dwell > 0)
        with.push_back(std::string(SyntaxOf(machine.format).dwell) + MachineNumber(machine.dwell));
    return with;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// The units, absolute positions and the speeds, as the language sets them.
std::vector<std::string> SetUpLines(const Machine& machine) {
    switch (machine.format) {
    case GCODE: return {machine.units == "in" ? "G20" : "G21", "G90"};
    case OPENSBP: {
        std::string speeds = "MS," + WrittenFeed(machine, machine.work_feed);
        if (machine.work_z) speeds += "," + WrittenFeed(machine, machine.plunge_feed.value());
        std::vector<std::string> lines = {UnitCheck(machine), "SA", speeds};
        if (machine.travel_feed) lines.push_back("JS," + WrittenFeed(machine, *machine.travel_feed));
        return lines;
    }
    }
    return {};
}

// " F<feed>" when the machine's feed rate is another, so that the first
// feed move of a G-code program always sets one (GRBL has none before);
// nothing when it is set, and nothing in OpenSBP, whose speeds come first.
std::string FeedChange(const Machine& machine, std::optional<double>& feed, double wanted) {
    switch (machine.format) {
    case GCODE:
        if (feed == wanted) return "";
        feed = wanted;
        return " F" + MachineNumber(wanted);
    case OPENSBP: return "";
    }
    return "";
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

// --- Writing ---

// The line that travels (or works) to p.
std::string MoveLine(const Machine& machine, bool works, const Point& p) {
    const Syntax& syntax = SyntaxOf(machine.format);
    return std::string(works ? syntax.work : syntax.travel) + MachineNumber(MachineX(machine, p.x)) +
           std::string(syntax.between) + MachineNumber(MachineY(machine, p.y));
}

// The lines that stop the tool: up to the travel height, then the tool off.
std::vector<std::string> StopLines(const Machine& machine) {
    std::vector<std::string> lines;
    if (machine.travel_z)
        lines.push_back(std::string(SyntaxOf(machine.format).raise) + MachineNumber(*machine.travel_z));
    Append(lines, WithDwell(machine, machine.tool_off));
    return lines;
}

// The lines that set the tool to work, the plunge without its feed: the tool
// on, then down to the work height.
std::vector<std::string> ToWorkLines(const Machine& machine) {
    std::vector<std::string> lines = WithDwell(machine, machine.tool_on);
    if (machine.work_z)
        lines.push_back(std::string(SyntaxOf(machine.format).plunge) + MachineNumber(*machine.work_z));
    return lines;
}

// Everything before the first point, and everything after the travel home.
std::vector<std::string> HeadLines(const Machine& machine) {
    std::vector<std::string> lines = {MachineTagLine(machine.format, machine.name)};
    Append(lines, SetUpLines(machine));
    Append(lines, StopLines(machine));
    Append(lines, machine.start);
    return lines;
}

std::vector<std::string> TailLines(const Machine& machine) {
    std::vector<std::string> lines = machine.end;
    lines.push_back(machine.program_end);
    switch (machine.format) {
    case GCODE: break;
    case OPENSBP: Append(lines, UnitMessage(machine)); break;
    }
    return lines;
}

// The lines that take the tool to cell at the travel height, stopped: the
// set-up, the tool raised and off as between points, and the travel.
std::vector<std::string> GoLines(const Machine& machine, const Point& cell) {
    std::vector<std::string> lines = SetUpLines(machine);
    Append(lines, StopLines(machine));
    lines.push_back(MoveLine(machine, false, cell));
    return lines;
}

// The lines of a program, each with its line end.
std::string Text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    return text;
}

// --- Reading back ---

// Whether line is want, or want with a feed after it.
bool LineMatches(std::string_view line, std::string_view want) {
    return line == want || (line.starts_with(want) && line.substr(want.size()).starts_with(" F"));
}

// Whether lines from at on begin with want; an empty want never matches.
bool SequenceAt(const std::vector<NumberedLine>& lines, size_t at, const std::vector<std::string>& want) {
    if (want.empty() || at + want.size() > lines.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (!LineMatches(lines[at + i].text, want[i])) return false;
    return true;
}

// The cell whose position the number written is, along an axis whose cell
// 0 lies at start; nothing when it lies between cells.
std::optional<int64_t> CellOf(double written, double start, double cell) {
    double steps = std::round((written - start) / cell);
    if (!(std::fabs(steps) < 1e9)) return std::nullopt;
    if (MachineNumber(start + steps * cell) != MachineNumber(written)) return std::nullopt;
    return static_cast<int64_t>(steps);
}

// The point a move line goes to, or what was expected instead. Whether the
// move may work there, the comparison with the program written again tells.
std::variant<Point, std::string> ReadMoveLine(const Machine& machine, std::string_view line) {
    const Syntax& syntax = SyntaxOf(machine.format);
    const std::string example = Quoted(MoveLine(machine, false, {10, 20, 0}));
    bool works = line.starts_with(syntax.work);
    if (!works && !line.starts_with(syntax.travel)) return "a move such as " + example;
    line.remove_prefix((works ? syntax.work : syntax.travel).size());
    std::optional<double> x = TakeGcodeNumber(line);
    if (!x || !line.starts_with(syntax.between)) return "a move such as " + example;
    line.remove_prefix(syntax.between.size());
    std::optional<double> y = TakeGcodeNumber(line);
    if (!y) return "a move such as " + example;
    if (!CellOf(*x, machine.origin[0], machine.cell) || !CellOf(*y, machine.origin[1], machine.cell))
        return "a position on a cell of the grid, such as " + example;
    std::optional<Point> cell = MachineCell(machine, *x, *y);
    if (!cell)
        return "a point on the grid (X " + MachineNumber(MachineX(machine, 0)) + " to " +
               MachineNumber(MachineX(machine, GRID_COLUMNS - 1)) + ", Y " +
               MachineNumber(std::min(MachineY(machine, 0), MachineY(machine, GRID_ROWS - 1))) + " to " +
               MachineNumber(std::max(MachineY(machine, 0), MachineY(machine, GRID_ROWS - 1))) + ")";
    return *cell;
}

// The points of a program, read from its lines after the head: each point's
// move, then maybe the tool set to work, then maybe stopped; up to the
// travel home that the end follows. Only a reading that writes these lines
// again holds, which the caller checks.
std::variant<std::vector<Point>, Refusal> ReadPoints(const Machine& machine, const std::vector<NumberedLine>& lines,
                                                     size_t at) {
    std::vector<std::string> foot = TailLines(machine);
    foot.insert(foot.begin(), MoveLine(machine, false, MachineHome(machine)));
    const std::vector<std::string> to_work = ToWorkLines(machine);
    const std::vector<std::string> stop = StopLines(machine);
    std::vector<Point> points;
    bool working = false;
    while (at < lines.size() && !SequenceAt(lines, at, foot)) {
        std::variant<Point, std::string> move = ReadMoveLine(machine, lines[at].text);
        if (!points.empty() && lines[at - 1].text == foot[0] && std::holds_alternative<std::string>(move)) {
            // The travel home came, and an end other than the profile's: the
            // comparison after names the line.
            points.pop_back();
            break;
        }
        if (const std::string* expected = std::get_if<std::string>(&move)) return Refusal{lines[at].number, *expected};
        if (points.size() == MAXPOINTS)
            return Refusal{lines[at].number, "at most " + std::to_string(MAXPOINTS) + " points"};
        Point p = std::get<Point>(move);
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
        points.push_back(p);
    }
    return points;
}

// The points of a program read from its lines, with untagged the written
// lines at its start that the file leaves out (the tag line, or none): the
// head as the profile writes it, the points, and the whole written again
// from them as the very lines read.
ParsedDrawing ReadProgramLines(const Machine& machine, const std::vector<NumberedLine>& lines, size_t lines_in_all,
                               size_t untagged) {
    auto number = [&](size_t at) { return at < lines.size() ? lines[at].number : lines_in_all + 1; };

    const std::vector<std::string> head = HeadLines(machine);
    size_t at = 0;
    for (; at + untagged < head.size() && at < lines.size(); ++at)
        if (lines[at].text != head[at + untagged]) return Refusal{lines[at].number, Quoted(head[at + untagged])};
    std::variant<std::vector<Point>, Refusal> read = ReadPoints(machine, lines, at);
    if (const Refusal* refusal = std::get_if<Refusal>(&read)) return *refusal;
    Drawing drawing{machine.format, std::get<std::vector<Point>>(std::move(read))};

    // The reading holds only if writing those points gives these lines again.
    const std::string written = MachineProgram(machine, drawing.points);
    size_t written_in_all = 0;
    const std::vector<NumberedLine> again = FilledLines(written, written_in_all);
    for (size_t i = 0; i + untagged < again.size(); ++i)
        if (i >= lines.size() || lines[i].text != again[i + untagged].text)
            return Refusal{number(i), Quoted(again[i + untagged].text)};
    if (lines.size() + untagged > again.size())
        return Refusal{lines[again.size() - untagged].number, "the end of the file"};
    return drawing;
}

// value as a plain decimal with at most decimals places, without zeros at
// its end, no exponent and no "-0".
std::string PlainNumber(double value, int decimals) {
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string number = error == std::errc() ? std::string(buffer, end) : "0";
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number == "-0" ? "0" : number;
}

}  // namespace

Point MachineHome(const Machine& machine) { return {0, machine.flip_y ? GRID_ROWS - 1 : 0, 1}; }

std::optional<Point> MachineCell(const Machine& machine, double x, double y) {
    double column = std::round((x - machine.origin[0]) / machine.cell);
    double row = std::round((y - machine.origin[1]) / machine.cell);
    if (machine.flip_y) row = GRID_ROWS - 1 - row;
    // Compared before the conversion, which a position far off (or not a
    // number) would overflow.
    if (!(column >= 0 && column < GRID_COLUMNS && row >= 0 && row < GRID_ROWS)) return std::nullopt;
    return Point{static_cast<int32_t>(column), static_cast<int32_t>(row), 0};
}

std::string MachineNumber(double value) { return PlainNumber(value, 4); }

std::string WrittenFeed(const Machine& machine, double per_minute) {
    switch (machine.format) {
    case GCODE: return MachineNumber(per_minute);
    case OPENSBP: {
        // As few decimals as keep the feed the controller makes of the
        // speed within a ten-thousandth of the feed, from 4 on.
        const double per_second = per_minute / 60;
        for (int decimals = 4;; ++decimals) {
            std::string written = PlainNumber(per_second, decimals);
            std::string_view number = written;
            double speed = TakeGcodeNumber(number).value_or(0);
            bool close = std::fabs(speed * 60 - per_minute) <= FEED_ACCURACY * per_minute;
            if (close || decimals == OPENSBP_SPEED_DECIMALS) return written;
        }
    }
    }
    return "";
}

std::string MachineProgram(const Machine& machine, std::span<const Point> table) {
    std::vector<std::string> lines = HeadLines(machine);
    std::optional<double> feed;  // the feed rate the machine has, once set
    for (const Step& step : Steps(machine, table)) {
        switch (step.kind) {
        case TRAVEL_TO: lines.push_back(MoveLine(machine, false, step.at)); break;
        case WORK_TO:
            lines.push_back(MoveLine(machine, true, step.at) + FeedChange(machine, feed, machine.work_feed));
            break;
        case TOOL_TO_WORK: {
            std::vector<std::string> to_work = ToWorkLines(machine);
            if (machine.work_z) to_work.back() += FeedChange(machine, feed, machine.plunge_feed.value());
            Append(lines, to_work);
            break;
        }
        case TOOL_STOPS: Append(lines, StopLines(machine)); break;
        }
    }
    Append(lines, TailLines(machine));
    return Text(lines);
}

std::array<double, 2> MachinePosition(const Machine& machine, const Point& cell) {
    return {MachineX(machine, cell.x), MachineY(machine, cell.y)};
}

std::string GoProgram(const Machine& machine, const Point& cell) { return Text(GoLines(machine, cell)); }

std::string FrameProgram(const Machine& machine, std::span<const Point> table) {
    assert(!table.empty());
    auto [left, right] = std::ranges::minmax(table, {}, &Point::x);
    auto [top, bottom] = std::ranges::minmax(table, {}, &Point::y);
    // Round the frame from its corner at the bottom left of the screen, and
    // back to it; an edge of no length is left out.
    const Point corners[] = {{left.x, bottom.y, 1}, {right.x, bottom.y, 1}, {right.x, top.y, 1},
                             {left.x, top.y, 1},    {left.x, bottom.y, 1}};
    std::vector<std::string> lines = GoLines(machine, corners[0]);
    Append(lines, WithDwell(machine, machine.frame_on));
    std::optional<double> feed;
    for (size_t i = 1; i < std::size(corners); ++i)
        if (corners[i].x != corners[i - 1].x || corners[i].y != corners[i - 1].y)
            lines.push_back(MoveLine(machine, true, corners[i]) + FeedChange(machine, feed, JogFeed(machine)));
    if (!machine.frame_on.empty()) Append(lines, WithDwell(machine, machine.tool_off));
    return Text(lines);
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

ParsedDrawing ParseMachineProgram(const Machine& machine, std::string_view text) {
    size_t lines_in_all = 0;
    std::vector<NumberedLine> lines = FilledLines(text, lines_in_all);
    // The tag line names the machine: a program for another is refused with
    // its name, and one without the line is read without it. One that names
    // this machine reads as the line written now, so that a file from before
    // a byte of the name was shown otherwise opens too.
    const std::string tag_line = MachineTagLine(machine.format, machine.name);
    const std::string ours = TaggedMachine(tag_line)->name;
    std::optional<MachineTag> named = lines.empty() ? std::nullopt : TaggedMachine(lines.front().text);
    if (named && named->name != ours)
        return Refusal{lines.front().number, "a program for the machine " + ours +
                                                 ": this file was written for the machine " + named->name +
                                                 "; open it with --machine " + named->name};
    if (named && named->format == machine.format) lines.front().text = tag_line;
    ParsedDrawing read = ReadProgramLines(machine, lines, lines_in_all, named ? 0 : 1);
    if (Refusal* refusal = std::get_if<Refusal>(&read); refusal && !named) *refusal = {refusal->line, "", true};
    return read;
}
