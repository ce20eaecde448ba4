// Reading a machine profile's TOML text into its record, with toml++.
//
// The reader walks the list of settings (ProfileSettings) that the printer
// walks too. Every setting is checked where it stands, so that a refusal
// names the line and column of the value at fault: an unknown setting (a
// typo must not be ignored), a wrong type, a value out of range, a line too
// long or holding a control byte; then what the settings cannot mean
// together, such as travels that would drag the tool. A build without
// toml++ keeps the built-ins and refuses every profile text.
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "drawing/gcodelexer.h"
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

// --- The text before toml++ reads it ---

// Where a TOML text is, read byte by byte: outside strings and comments, in
// a comment, or in one of the four kinds of string.
enum TomlPlace { PLAIN, COMMENT, BASIC, LITERAL, BASIC_LINES, LITERAL_LINES };

// How many bytes at text's front a byte in place takes along, and the place
// after them: a comment or a string that starts there, one that ends there
// (a multi-line string's closing quotes may follow up to two quotes of its
// own), or an escaped byte, which ends nothing.
size_t Step(std::string_view text, TomlPlace& place) {
    char c = text[0];
    auto run_of = [&](char quote) { return std::min<size_t>(text.find_first_not_of(quote), text.size()); };
    switch (place) {
    case PLAIN:
        if (c == '#') place = COMMENT;
        if (c == '"') place = text.starts_with("\"\"\"") ? BASIC_LINES : BASIC;
        if (c == '\'') place = text.starts_with("'''") ? LITERAL_LINES : LITERAL;
        return place == BASIC_LINES || place == LITERAL_LINES ? 3 : 1;
    case COMMENT: break;
    case BASIC:
    case BASIC_LINES:
        if (c == '\\') return text.size() > 1 && text[1] > ' ' && text[1] < 0x7F ? 2 : 1;
        if (c == '"' && place == BASIC) place = PLAIN;
        if (c == '"' && place == BASIC_LINES && run_of('"') >= 3) {
            place = PLAIN;
            return std::min<size_t>(run_of('"'), 5);
        }
        break;
    case LITERAL:
    case LITERAL_LINES:
        if (c == '\'' && place == LITERAL) place = PLAIN;
        if (c == '\'' && place == LITERAL_LINES && run_of('\'') >= 3) {
            place = PLAIN;
            return std::min<size_t>(run_of('\''), 5);
        }
        break;
    }
    if (c == '\n' && place != BASIC_LINES && place != LITERAL_LINES) place = PLAIN;
    return 1;
}

// The text as toml++ is given it, or why it is refused: a control byte other
// than a tab or a line end, bytes that are not UTF-8, or a character beyond
// ASCII outside a comment, where no setting needs one. A comment may hold
// any UTF-8 text, which reaches toml++ as '?' bytes: toml++ 3.3 stops on an
// assertion at some control bytes and meets undefined behaviour at some
// characters beyond ASCII.
std::variant<std::string, MachineRefusal> TomlReady(std::string_view text) {
    std::string ready(text);
    TomlPlace place = PLAIN;
    size_t line = 1, column = 1;
    for (size_t at = 0; at < text.size();) {
        auto c = static_cast<unsigned char>(text[at]);
        size_t length = 0;
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            return MachineRefusal{line, column, "a control byte or one outside ASCII"};
        if (c >= 0x80) {
            length = Utf8CharLength(text.substr(at));
            if (length == 0) return MachineRefusal{line, column, "a byte that is not UTF-8"};
            if (place != COMMENT) return MachineRefusal{line, column, "a character beyond ASCII outside a comment"};
            ready.replace(at, length, length, '?');
            column += 1;
        } else {
            length = Step(text.substr(at), place);
            column += length;
        }
        if (c == '\n') {
            ++line;
            column = 1;
        }
        at += length;
    }
    return ready;
}

// --- One setting ---

std::optional<double> NumberIn(const toml::node& node) {
    if (const toml::value<double>* real = node.as_floating_point()) return real->get();
    if (const toml::value<int64_t>* whole = node.as_integer()) return static_cast<double>(whole->get());
    return std::nullopt;
}

Problem ReadNumber(const toml::node& node, std::string_view key, const Range& range, double& into) {
    std::optional<double> number = NumberIn(node);
    bool fits = number && (range.low_allowed ? *number >= range.low : *number > range.low) && *number <= range.high;
    if (!fits) return At(node.source(), Named(key) + " must be " + std::string(range.says));
    into = *number;
    return std::nullopt;
}

// A line of a profile's own language that stops its tool, for the messages.
std::string_view ExampleLine(Format format) {
    switch (format) {
    case GCODE: return "M5";
    case OPENSBP: return "SO,1,0";
    }
    return "";
}

// What is wrong with the text of a line, or nothing; what the line does is
// judged once every setting is read (JudgeLines).
std::optional<std::string> LineTextProblem(std::string_view line) {
    if (line.size() > MAX_PROGRAM_LINE)
        return "is longer than " + std::to_string(MAX_PROGRAM_LINE) + " characters";
    for (unsigned char c : line)
        if (c < 0x20 || c >= 0x7F) return "holds a control byte or one outside ASCII";
    if (line.empty()) return "is empty";
    if (line.back() == ' ') return "ends with a blank";
    return std::nullopt;
}

// "a G-code", "an OpenSBP".
std::string ALanguage(Format format) {
    std::string_view language = FormatOf(format).language;
    return (std::string_view("AEIOU").find(language.front()) == std::string_view::npos ? "a " : "an ") +
           std::string(language);
}

Problem ReadLine(const toml::node& node, const ProfileSetting& s, Format format, std::string& into) {
    const toml::value<std::string>* text = node.as_string();
    if (!text) return At(node.source(), Named(s.key) + " must be " + ALanguage(format) + " line in quotes");
    if (std::optional<std::string> problem = LineTextProblem(text->get()))
        return At(node.source(), "a line of " + Named(s.key) + " " + *problem);
    into = text->get();
    return std::nullopt;
}

// Lines: a list of lines in quotes, or one line alone ("" for none).
Problem ReadLines(const toml::node& node, const ProfileSetting& s, Format format, std::vector<std::string>& into) {
    into.clear();
    if (const toml::value<std::string>* text = node.as_string(); text && text->get().empty()) return std::nullopt;
    if (node.is_string()) return ReadLine(node, s, format, into.emplace_back());
    const toml::array* list = node.as_array();
    if (!list)
        return At(node.source(), Named(s.key) + " must be a list of " + std::string(FormatOf(format).language) +
                                     " lines, such as [\"" + std::string(ExampleLine(format)) + "\"]");
    for (const toml::node& element : *list)
        if (Problem problem = ReadLine(element, s, format, into.emplace_back())) return problem;
    return std::nullopt;
}

// One of the given names in quotes, or nothing.
std::optional<std::string_view> NameIn(const toml::node& node, std::span<const std::string_view> names) {
    const toml::value<std::string>* text = node.as_string();
    if (!text) return std::nullopt;
    auto found = std::find(names.begin(), names.end(), text->get());
    return found == names.end() ? std::nullopt : std::optional(*found);
}

// "\"a\" or \"b\"", and with more names "\"a\", \"b\" or \"c\"".
std::string Choices(std::span<const std::string_view> names) {
    std::string said;
    for (size_t i = 0; i < names.size(); ++i)
        said += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + Quoted(names[i]);
    return said;
}

constexpr std::string_view UNITS[] = {"mm", "in"};

Problem ReadFormat(const toml::node& node, const ProfileSetting& s, Format& into) {
    std::vector<std::string_view> names;
    for (const FormatRow& row : FORMATS) names.push_back(row.profile_name);
    std::optional<std::string_view> name = NameIn(node, names);
    if (!name) return At(node.source(), Named(s.key) + " must be " + Choices(names));
    for (const FormatRow& row : FORMATS)
        if (row.profile_name == *name) into = row.format;
    return std::nullopt;
}

Problem ReadPlace(const toml::node& node, const ProfileSetting& s, std::array<double, 2>& into) {
    const toml::array* pair = node.as_array();
    const std::string says = Named(s.key) + " must be [x, y], two numbers from -100000 to 100000";
    if (!pair || pair->size() != 2) return At(node.source(), says);
    for (size_t i = 0; i < 2; ++i)
        if (ReadNumber(*pair->get(i), s.key, PLACE_RANGE, into[i])) return At(pair->get(i)->source(), says);
    return std::nullopt;
}

// A whole number in the setting's range, and one of its choices when it has any.
Problem ReadWholeNumber(const toml::node& node, const ProfileSetting& s, int& into) {
    const toml::value<int64_t>* whole = node.as_integer();
    bool fits = whole && whole->get() >= s.range.low && whole->get() <= s.range.high &&
                (s.choices.empty() || std::ranges::count(s.choices, whole->get()) > 0);
    if (!fits) return At(node.source(), Named(s.key) + " must be " + std::string(s.range.says));
    into = static_cast<int>(whole->get());
    return std::nullopt;
}

// The longest text such as a path, as long as the longest path Linux takes.
constexpr size_t MAX_TEXT = 4096;

// What is wrong with a text such as a path, or nothing: it must be
// printable ASCII, not empty, at most MAX_TEXT bytes.
std::optional<std::string> TextProblem(std::string_view text) {
    if (text.empty()) return "is empty";
    if (text.size() > MAX_TEXT) return "is longer than " + std::to_string(MAX_TEXT) + " bytes";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return "holds a control byte";
        if (c > 0x7F) return "holds a character beyond ASCII";
    }
    return std::nullopt;
}

Problem ReadText(const toml::node& node, const ProfileSetting& s, std::string& into) {
    const toml::value<std::string>* text = node.as_string();
    if (!text) return At(node.source(), Named(s.key) + " must be a text in quotes, such as " + std::string(s.example));
    if (std::optional<std::string> problem = TextProblem(text->get()))
        return At(node.source(), Named(s.key) + " " + *problem + ": give one such as " + std::string(s.example) +
                                     ", or leave it out");
    into = text->get();
    return std::nullopt;
}

// Reads the setting s from node into the machine, whose format is known.
Problem ReadSetting(const ProfileSetting& s, const toml::node& node, Machine& m) {
    switch (s.kind) {
    case FORMAT_NAME: return ReadFormat(node, s, m.*s.format);
    case UNITS_NAME:
        if (std::optional<std::string_view> units = NameIn(node, UNITS)) {
            m.*s.text = *units;
            return std::nullopt;
        }
        return At(node.source(), Named(s.key) + " must be " + Choices(UNITS));
    case NUMBER: return ReadNumber(node, s.key, s.range, m.*s.number);
    case OPTIONAL_NUMBER: return ReadNumber(node, s.key, s.range, (m.*s.optional_number).emplace());
    case TRUE_OR_FALSE:
        if (const toml::value<bool>* flag = node.as_boolean()) {
            m.*s.flag = flag->get();
            return std::nullopt;
        }
        return At(node.source(), Named(s.key) + " must be true or false");
    case XY_PAIR: return ReadPlace(node, s, m.*s.place);
    case ONE_LINE: return ReadLine(node, s, m.format, m.*s.text);
    case LINE_LIST: return ReadLines(node, s, m.format, m.*s.lines);
    case WHOLE_NUMBER: return ReadWholeNumber(node, s, m.*s.whole);
    case OPTIONAL_TEXT: return ReadText(node, s, m.*s.text);
    }
    return std::nullopt;
}

const ProfileSetting* SettingCalled(std::string_view key) {
    for (const ProfileSetting& s : ProfileSettings())
        if (s.key == key) return &s;
    return nullptr;
}

// --- The settings together ---

// The first line of the setting s, as read from node, that the machine m
// would run wrong, refused where it stands.
Problem JudgeLines(const toml::node& node, const ProfileSetting& s, const Machine& m) {
    auto judge = [&](const toml::node& line) -> Problem {
        const std::string& text = line.as_string()->get();  // read before: a text
        std::optional<std::string> problem = text.empty() ? std::nullopt : ProfileLineProblem(text, s.use, m);
        if (problem) return At(line.source(), "a line of " + Named(s.key) + " " + *problem);
        return std::nullopt;
    };
    if (const toml::array* list = node.as_array()) {
        for (const toml::node& line : *list)
            if (Problem problem = judge(line)) return problem;
        return std::nullopt;
    }
    return judge(node);
}

// Whether one of lines switches the tool.
bool AnySwitches(const std::vector<std::string>& lines, const Machine& m) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return SwitchesTool(line, m); });
}

using Places = std::map<std::string, toml::source_region, std::less<>>;

// Refuses what at the setting key, or at the text's start when it was left out.
MachineRefusal Refuse(const Places& where, std::string_view key, std::string what) {
    auto found = where.find(key);
    return found == where.end() ? MachineRefusal{1, 1, std::move(what)} : At(found->second, std::move(what));
}

// What keeps a feed from being written as it is, or nothing: a G-code
// program writes it to 4 decimals, an OpenSBP one as a speed per second.
std::optional<std::string> FeedProblem(Format format, double per_minute) {
    switch (format) {
    case GCODE:
        if (MachineNumber(per_minute) == "0") return "comes out as 0 once written to 4 decimals in units per minute";
        break;
    case OPENSBP:
        if (per_minute < LEAST_OPENSBP_FEED)
            return "is below " + MachineNumber(LEAST_OPENSBP_FEED) +
                   " units per minute, too small to write in units per second, as OpenSBP takes it, within " +
                   MachineNumber(FEED_ACCURACY * 100) + " %";
        break;
    }
    return std::nullopt;
}

// What a program in format has after its end, which the end must keep from
// running: nothing in G-code, the unit check's message in OpenSBP.
std::string_view AfterTheEnd(Format format) {
    switch (format) {
    case GCODE: return "";
    case OPENSBP: return "the unit check's message";
    }
    return "";
}

// What the settings cannot mean together: heights given alone, upside down
// or one once written; a plunge without its feed; a tool that never goes to
// work or never stops for a travel; a feed that comes out as 0; an OpenSBP
// program that would run on into its unit check's message.
Problem CrossProblem(const Machine& m, const Places& where) {
    if (m.travel_z.has_value() != m.work_z.has_value())
        return Refuse(where, m.travel_z ? "travel_z" : "work_z",
                      "'travel_z' and 'work_z' go together: give both or neither");
    if (m.travel_z && *m.travel_z <= *m.work_z) return Refuse(where, "travel_z", "'travel_z' must be above 'work_z'");
    if (m.travel_z && MachineNumber(*m.travel_z) == MachineNumber(*m.work_z))
        return Refuse(where, "travel_z", "'travel_z' and 'work_z' are one height once written to 4 decimals");
    if (m.work_z && !m.plunge_feed) return Refuse(where, "work_z", "'work_z' needs 'plunge_feed', the feed down to it");
    if (!AnySwitches(m.tool_on, m) && !m.work_z)
        return Refuse(where, "tool_on", "the tool never goes to work: give 'tool_on' a line, or give 'work_z'");
    if (!AnySwitches(m.tool_off, m) && !m.travel_z)
        return Refuse(where, "tool_off",
                      "the tool would drag on every travel: give 'tool_off' a line, or give 'travel_z' and 'work_z'");
    if (AnySwitches(m.frame_on, m) && !AnySwitches(m.tool_off, m))
        return Refuse(where, "frame_on", "the tool would stay on after the frame: give 'tool_off' a line that stops it");
    for (const ProfileSetting& s : ProfileSettings()) {
        if (!s.feed) continue;
        std::optional<double> feed = s.kind == NUMBER ? std::optional(m.*s.number) : m.*s.optional_number;
        if (std::optional<std::string> problem = feed ? FeedProblem(m.format, *feed) : std::nullopt)
            return Refuse(where, s.key, Named(s.key) + " " + *problem);
    }
    if (!AfterTheEnd(m.format).empty() && m.program_end != ProgramEndOf(m.format))
        return Refuse(where, "program_end",
                      "'program_end' of " + ALanguage(m.format) + " profile must be " +
                          Quoted(ProgramEndOf(m.format)) + ", before " + std::string(AfterTheEnd(m.format)));
    return std::nullopt;
}

}  // namespace

ParsedMachine ParseMachineText(std::string_view text, std::string_view name) {
    std::variant<std::string, MachineRefusal> ready = TomlReady(WithoutByteOrderMark(text));
    if (const MachineRefusal* refusal = std::get_if<MachineRefusal>(&ready)) return *refusal;
    toml_check_failed = false;
    toml::parse_result parsed = toml::parse(std::get<std::string>(ready));
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return At(error.source(), std::string(error.description()));
    }
    if (toml_check_failed) return MachineRefusal{1, 1, "not TOML that can be read"};
    // The language first: what the other settings may hold depends on it.
    Machine machine = DefaultMachine(GCODE);
    const ProfileSetting& language = *SettingCalled("format");
    if (const toml::node* node = parsed.table().get(language.key))
        if (Problem problem = ReadSetting(language, *node, machine)) return *problem;
    Format format = machine.format;
    machine = DefaultMachine(format);
    machine.format = format;
    machine.name = name;
    Places where;
    for (const auto& [key, node] : parsed.table()) {
        const ProfileSetting* s = SettingCalled(key.str());
        if (!s) return At(key.source(), "unknown setting '" + std::string(key.str()) + "'");
        if (s->only && s->only != machine.format)
            return At(key.source(), Named(s->key) + " is for " + std::string(FormatOf(*s->only).language) +
                                        " profiles only");
        if (Problem problem = ReadSetting(*s, node, machine)) return *problem;
        where.emplace(std::string(key.str()), node.source());
    }
    for (const ProfileSetting& s : ProfileSettings())
        if (s.required && !where.contains(s.key)) return MachineRefusal{1, 1, "missing setting " + Named(s.key)};
    for (const auto& [key, node] : parsed.table())
        if (const ProfileSetting* s = SettingCalled(key.str()); s->kind == LINE_LIST || s->kind == ONE_LINE)
            if (Problem problem = JudgeLines(node, *s, machine)) return *problem;
    if (Problem problem = CrossProblem(machine, where)) return *problem;
    return machine;
}

#else

const bool MACHINE_FILES = false;

ParsedMachine ParseMachineText(std::string_view, std::string_view) {
    return MachineRefusal{
        0, 0, "this build reads no machine files: toml++ (Debian's libtomlplusplus-dev) was missing when it was built"};
}

#endif
