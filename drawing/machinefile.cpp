// Reading a machine profile's TOML text into its record, with toml++.
//
// Every setting is checked where it stands, so that a refusal names the line
// and column of the value at fault: an unknown setting (a typo must not be
// ignored), a wrong type, a value out of range, a G-code line too long or
// holding a control byte. A build without toml++ keeps the built-ins and
// refuses every profile text.
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "drawing/machine.h"

#ifdef PENWOLD_TOML

// toml++ 3.3 checks some of its own assumptions with assert(), and a few of
// those fail on malformed input (such as "[(") that the code right after
// handles as a parse error; an assertion would end the program over a typo.
// Here a failed check is noted instead, and the text is refused.
namespace {
bool toml_check_failed = false;
}  // namespace
#define TOML_ASSERT(expr) static_cast<void>((expr) || (toml_check_failed = true))
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

const bool MACHINE_FILES = true;

namespace {

using Problem = std::optional<MachineRefusal>;

MachineRefusal At(const toml::source_region& where, std::string what) {
    return {where.begin.line, where.begin.column, std::move(what)};
}

std::string Named(std::string_view key) { return "'" + std::string(key) + "'"; }

std::optional<double> NumberIn(const toml::node& node) {
    if (const toml::value<double>* real = node.as_floating_point()) return real->get();
    if (const toml::value<int64_t>* whole = node.as_integer()) return static_cast<double>(whole->get());
    return std::nullopt;
}

// A number from low (or just above it, when low itself is not allowed) to high.
struct Range {
    double low;
    bool low_allowed;
    double high;
    std::string_view says;  // "from 0.001 to 10000"
};

constexpr Range CELL_RANGE{0.001, true, 10000, "a number from 0.001 to 10000"};
constexpr Range PLACE_RANGE{-100000, true, 100000, "a number from -100000 to 100000"};
constexpr Range FEED_RANGE{0, false, 100000, "a number above 0, at most 100000"};
constexpr Range DWELL_RANGE{0, true, 3600, "a number of seconds from 0 to 3600"};

Problem ReadNumber(const toml::node& node, std::string_view key, const Range& range, double& into) {
    std::optional<double> number = NumberIn(node);
    bool fits = number && (range.low_allowed ? *number >= range.low : *number > range.low) && *number <= range.high;
    if (!fits) return At(node.source(), Named(key) + " must be " + std::string(range.says));
    into = *number;
    return std::nullopt;
}

// Whether a G-code line names the X or Y axis outside its comments.
bool MovesXy(std::string_view line) {
    bool in_comment = false;
    for (char c : line) {
        if (c == ';') return false;
        if (c == '(' || c == ')') in_comment = c == '(';
        if (!in_comment && (c == 'X' || c == 'x' || c == 'Y' || c == 'y')) return true;
    }
    return false;
}

// The settings whose lines may move in X and Y: only the start lines, read
// back as they stand. Elsewhere a move could pass for a point's.
bool MayMoveXy(std::string_view key) { return key == "start"; }

// What is wrong with a G-code line of the setting key, or nothing.
std::optional<std::string> LineProblem(std::string_view key, std::string_view line) {
    if (line.size() > MAX_GCODE_LINE)
        return "is longer than " + std::to_string(MAX_GCODE_LINE) + " characters";
    for (unsigned char c : line)
        if (c < 0x20 || c >= 0x7F) return "holds a control byte or one outside ASCII";
    if (line.empty()) return "is empty";
    if (line.back() == ' ') return "ends with a blank";
    if (!MayMoveXy(key) && MovesXy(line)) return "moves in X or Y, which only the points do";
    return std::nullopt;
}

Problem ReadLine(const toml::node& node, std::string_view key, std::string& into) {
    const toml::value<std::string>* text = node.as_string();
    if (!text) return At(node.source(), Named(key) + " must be a G-code line in quotes");
    if (std::optional<std::string> problem = LineProblem(key, text->get()))
        return At(node.source(), "a line of " + Named(key) + " " + *problem);
    into = text->get();
    return std::nullopt;
}

// G-code lines: a list of lines in quotes, or one line alone ("" for none).
Problem ReadLines(const toml::node& node, std::string_view key, std::vector<std::string>& into) {
    into.clear();
    if (const toml::value<std::string>* text = node.as_string(); text && text->get().empty()) return std::nullopt;
    if (node.is_string()) return ReadLine(node, key, into.emplace_back());
    const toml::array* list = node.as_array();
    if (!list) return At(node.source(), Named(key) + " must be a list of G-code lines, such as [\"M5\"]");
    for (const toml::node& element : *list)
        if (Problem problem = ReadLine(element, key, into.emplace_back())) return problem;
    return std::nullopt;
}

Problem ReadUnits(const toml::node& node, std::string& into) {
    const toml::value<std::string>* text = node.as_string();
    if (!text || (text->get() != "mm" && text->get() != "in"))
        return At(node.source(), "'units' must be \"mm\" or \"in\"");
    into = text->get();
    return std::nullopt;
}

Problem ReadOrigin(const toml::node& node, std::array<double, 2>& into) {
    const toml::array* pair = node.as_array();
    const std::string says = "'origin' must be [x, y], two numbers from -100000 to 100000";
    if (!pair || pair->size() != 2) return At(node.source(), says);
    for (size_t i = 0; i < 2; ++i)
        if (ReadNumber(*pair->get(i), "origin", PLACE_RANGE, into[i])) return At(pair->get(i)->source(), says);
    return std::nullopt;
}

// Reads the setting key, one of SETTINGS, from node into the machine.
Problem ReadSetting(std::string_view key, const toml::node& node, Machine& m) {
    if (key == "units") return ReadUnits(node, m.units);
    if (key == "cell") return ReadNumber(node, key, CELL_RANGE, m.cell);
    if (key == "origin") return ReadOrigin(node, m.origin);
    if (key == "flip_y") {
        const toml::value<bool>* flag = node.as_boolean();
        if (!flag) return At(node.source(), "'flip_y' must be true or false");
        m.flip_y = flag->get();
        return std::nullopt;
    }
    if (key == "travel_z") return ReadNumber(node, key, PLACE_RANGE, m.travel_z.emplace());
    if (key == "work_z") return ReadNumber(node, key, PLACE_RANGE, m.work_z.emplace());
    if (key == "plunge_feed") return ReadNumber(node, key, FEED_RANGE, m.plunge_feed);
    if (key == "work_feed") return ReadNumber(node, key, FEED_RANGE, m.work_feed);
    if (key == "tool_on") return ReadLines(node, key, m.tool_on);
    if (key == "tool_off") return ReadLines(node, key, m.tool_off);
    if (key == "dwell") return ReadNumber(node, key, DWELL_RANGE, m.dwell);
    if (key == "start") return ReadLines(node, key, m.start);
    if (key == "end") return ReadLines(node, key, m.end);
    if (key == "program_end") return ReadLine(node, key, m.program_end);
    return std::nullopt;
}

// Every setting; all but the heights must be given.
constexpr std::string_view SETTINGS[] = {
    "units",     "cell",    "origin",   "flip_y", "travel_z", "work_z", "plunge_feed",
    "work_feed", "tool_on", "tool_off", "dwell",  "start",    "end",    "program_end",
};

bool Optional(std::string_view key) { return key == "travel_z" || key == "work_z"; }

// What the settings cannot mean together: heights given alone or upside
// down, and a tool that never goes to work.
Problem CrossProblem(const Machine& m, const std::map<std::string, toml::source_region>& where) {
    if (m.travel_z.has_value() != m.work_z.has_value())
        return At(where.at(m.travel_z ? "travel_z" : "work_z"),
                  "'travel_z' and 'work_z' go together: give both or neither");
    if (m.travel_z && *m.travel_z <= *m.work_z) return At(where.at("travel_z"), "'travel_z' must be above 'work_z'");
    if (m.tool_on.empty() && !m.work_z)
        return At(where.at("tool_on"), "the tool never goes to work: give 'tool_on' a line, or give 'work_z'");
    return std::nullopt;
}

// The first byte in text that is a control byte other than a tab or a line
// end, or one outside ASCII: no profile needs one, and toml++ 3.3 stops on
// an assertion at some control bytes and meets undefined behaviour at some
// characters beyond ASCII.
Problem ByteOutsideAscii(std::string_view text) {
    size_t line = 1, column = 1;
    for (unsigned char c : text) {
        if (c == '\n') {
            ++line;
            column = 1;
            continue;
        }
        if ((c < 0x20 && c != '\t' && c != '\r') || c >= 0x7F)
            return MachineRefusal{line, column, "a control byte or one outside ASCII"};
        ++column;
    }
    return std::nullopt;
}

}  // namespace

ParsedMachine ParseMachineText(std::string_view text, std::string_view name) {
    if (Problem problem = ByteOutsideAscii(text)) return *problem;
    toml_check_failed = false;
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return At(error.source(), std::string(error.description()));
    }
    if (toml_check_failed) return MachineRefusal{1, 1, "not TOML that can be read"};
    Machine machine;
    machine.name = name;
    std::map<std::string, toml::source_region> where;
    for (const auto& [key, node] : parsed.table()) {
        if (std::find(std::begin(SETTINGS), std::end(SETTINGS), key.str()) == std::end(SETTINGS))
            return At(key.source(), "unknown setting '" + std::string(key.str()) + "'");
        if (Problem problem = ReadSetting(key.str(), node, machine)) return *problem;
        where[std::string(key.str())] = node.source();
    }
    for (std::string_view key : SETTINGS)
        if (!Optional(key) && !where.contains(std::string(key)))
            return MachineRefusal{1, 1, "missing setting '" + std::string(key) + "'"};
    if (Problem problem = CrossProblem(machine, where)) return *problem;
    return machine;
}

#else

const bool MACHINE_FILES = false;

ParsedMachine ParseMachineText(std::string_view, std::string_view) {
    return MachineRefusal{0, 0, "this build reads no machine files: toml++ was missing when it was built"};
}

#endif
