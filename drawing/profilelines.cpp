// What each line of a machine profile makes the machine do, and whether the
// setting it stands in may hold it: tool_on and tool_off only switch the
// tool and wait; start, end and program_end set modes that leave alone
// where the tool goes and how far, and move nothing; and no G-code line
// holds a byte that GRBL takes as a real-time command.
//
// A G-code line is read as GRBL reads it (gcodelexer.h), so a word in lower
// case or after a comment counts as GRBL counts it; an OpenSBP line by its
// command, the letters before the first comma or blank, in either case.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "drawing/gcodelexer.h"
#include "drawing/machine.h"

namespace {

// What a word or command does, as far as a profile's lines go.
enum Effect {
    SWITCHES,   // the tool: spindle, laser, pen, coolant, an output
    WAITS,      // a dwell or a pause
    SETS_MODE,  // a mode that leaves alone where the tool goes and how far
    ENDS,       // the program
    HARMS,      // what no line of a profile may do: harm says what
};

struct Judged {
    Effect effect;
    std::string name;  // as a message shows it: "G91", "S", "JH"
    std::string harm;  // for HARMS, what the line does, after "a line of 'start' "
};

// What a line that moves an axis is told: only the program's own lines move.
const std::string MOVES_XY = "moves in X or Y, which only the points do";
const std::string MOVES_Z = "moves in Z, which only 'travel_z' and 'work_z' do";

// "holds G91, which makes every move relative".
std::string Holds(std::string_view name, std::string_view does) {
    return "holds " + std::string(name) + ", which " + std::string(does);
}

// --- G-code ---

// A G or M command of GRBL 1.1, by its number times 100 (G38.2 is 3820),
// and what it does; G20 and G21 depend on the profile's units.
struct GcodeCommand {
    char letter;
    int hundredths;
    Effect effect;
    std::string_view does = "";  // for HARMS
};

constexpr std::string_view ARCS = "draws arcs, which no line of a profile may";
constexpr std::string_view STORED = "moves the tool to a stored position";
constexpr std::string_view PROBES = "probes: it moves the tool until the probe touches";
constexpr std::string_view SYSTEM = "picks a coordinate system: every position moves with it";

constexpr GcodeCommand GCODE_COMMANDS[] = {
    {'G', 0, SETS_MODE},  // G0 and G1 move nothing without an axis word
    {'G', 100, SETS_MODE},
    {'G', 200, HARMS, ARCS},
    {'G', 300, HARMS, ARCS},
    {'G', 400, WAITS},
    {'G', 1000, HARMS, "sets a coordinate offset: every position moves with it"},
    {'G', 1700, SETS_MODE},
    {'G', 1800, SETS_MODE},
    {'G', 1900, SETS_MODE},
    {'G', 2800, HARMS, STORED},
    {'G', 2810, HARMS, "stores the position that G28 moves the tool to"},
    {'G', 3000, HARMS, STORED},
    {'G', 3010, HARMS, "stores the position that G30 moves the tool to"},
    {'G', 3820, HARMS, PROBES},
    {'G', 3830, HARMS, PROBES},
    {'G', 3840, HARMS, PROBES},
    {'G', 3850, HARMS, PROBES},
    {'G', 4000, SETS_MODE},
    {'G', 4310, HARMS, "offsets every Z by a tool length"},
    {'G', 4900, HARMS, "cancels a tool length offset: every Z moves with it"},
    {'G', 5300, HARMS, "moves in machine coordinates, not from the drawing's zero"},
    {'G', 5400, HARMS, SYSTEM},
    {'G', 5500, HARMS, SYSTEM},
    {'G', 5600, HARMS, SYSTEM},
    {'G', 5700, HARMS, SYSTEM},
    {'G', 5800, HARMS, SYSTEM},
    {'G', 5900, HARMS, SYSTEM},
    {'G', 6100, SETS_MODE},
    {'G', 8000, SETS_MODE},
    {'G', 9000, SETS_MODE},
    {'G', 9010, HARMS, "makes the centres of arcs absolute, which GRBL 1.1 refuses"},
    {'G', 9100, HARMS, "makes every move relative"},
    {'G', 9110, SETS_MODE},
    {'G', 9200, HARMS, "shifts every position by an offset"},
    {'G', 9210, HARMS, "clears the G92 offset: every position moves with it"},
    {'G', 9300, HARMS, "takes every feed as an inverse time"},
    {'G', 9400, SETS_MODE},
    {'M', 0, HARMS, "pauses the program until a cycle start"},
    {'M', 100, HARMS, "stops the program where the optional stop is on"},
    {'M', 200, ENDS},
    {'M', 3000, ENDS},
    {'M', 300, SWITCHES},
    {'M', 400, SWITCHES},
    {'M', 500, SWITCHES},
    {'M', 700, SWITCHES},
    {'M', 800, SWITCHES},
    {'M', 900, SWITCHES},
};

bool IsCommand(const GcodeWord& word) { return word.letter == 'G' || word.letter == 'M'; }

// Whether the line holds G4, a wait, whose P gives its seconds.
bool Waits(const std::vector<GcodeWord>& words) {
    return std::ranges::any_of(words, [](const GcodeWord& w) { return w.letter == 'G' && w.value == 4; });
}

std::string WordName(const GcodeWord& word) { return std::string(1, word.letter) + MachineNumber(word.value); }

// The units line a profile's program writes, which no other line may undo.
Judged JudgeUnits(const GcodeWord& word, int hundredths, const Machine& m) {
    bool inches = hundredths == 2000;
    if (inches == (m.units == "in")) return {SETS_MODE, WordName(word), ""};
    return {HARMS, WordName(word),
            Holds(WordName(word), inches ? "sets inches in a millimetre profile: every length comes out 25.4 times "
                                           "too large"
                                         : "sets millimetres in an inch profile: every length comes out 25.4 times "
                                           "too small")};
}

Judged JudgeCommand(const GcodeWord& word, const Machine& m) {
    const std::string name = WordName(word);
    const double hundredths = std::round(word.value * 100);
    if (word.letter == 'G' && (hundredths == 2000 || hundredths == 2100))
        return JudgeUnits(word, static_cast<int>(hundredths), m);
    for (const GcodeCommand& c : GCODE_COMMANDS)
        if (c.letter == word.letter && c.hundredths == hundredths)
            return {c.effect, name, c.effect == HARMS ? Holds(name, c.does) : ""};
    return {HARMS, name, Holds(name, "GRBL 1.1 does not take")};
}

// A word that gives a value. waits: the line holds G4, whose P it is.
Judged JudgeValue(const GcodeWord& word, bool waits) {
    const std::string letter(1, word.letter);
    if (word.value < 0 && std::string_view("FNPST").find(word.letter) != std::string_view::npos)
        return {HARMS, letter, "holds a negative " + letter + ", which GRBL refuses"};
    switch (word.letter) {
    case 'X':
    case 'Y': return {HARMS, letter, MOVES_XY};
    case 'Z': return {HARMS, letter, MOVES_Z};
    case 'S': return {SWITCHES, letter, ""};
    case 'P':
        if (waits) return {WAITS, letter, ""};
        return {HARMS, letter, Holds(letter, "no command of the line takes: GRBL refuses it")};
    case 'F':
    case 'N':
    case 'T': return {SETS_MODE, letter, ""};
    case 'I':
    case 'J':
    case 'K':
    case 'L':
    case 'R': return {HARMS, letter, Holds(letter, "no command of the line takes: GRBL refuses it")};
    default: return {HARMS, letter, Holds(letter, "GRBL 1.1 does not take")};
    }
}

// Each word of the line judged, its commands first: what a command does
// says more than the words it takes.
std::vector<Judged> JudgeWords(const std::vector<GcodeWord>& words, const Machine& m) {
    const bool waits = Waits(words);
    std::vector<Judged> judged;
    for (const GcodeWord& word : words)
        if (IsCommand(word)) judged.push_back(JudgeCommand(word, m));
    for (const GcodeWord& word : words)
        if (!IsCommand(word)) judged.push_back(JudgeValue(word, waits));
    return judged;
}

// What GRBL does at each of its real-time commands, wherever it comes.
struct RealTime {
    char byte;
    std::string_view shown;
    std::string_view does;
};

constexpr RealTime REAL_TIME[] = {
    {'!', "'!'", "holds the machine"},
    {'~', "'~'", "resumes from a hold"},
    {'?', "'?'", "answers with a status report"},
    {'\x18', "Ctrl-X", "resets"},
};

std::string RealTimeProblem(char c) {
    for (const RealTime& r : REAL_TIME)
        if (r.byte == c)
            return "holds " + std::string(r.shown) + ", a real-time command: GRBL " + std::string(r.does) +
                   " wherever it comes, a comment too";
    return "holds a byte above 0x7F, which GRBL takes as a real-time command wherever it comes";
}

// The words of a line that GRBL reads as G-code, or what is wrong with it.
std::variant<std::vector<GcodeWord>, std::string> GcodeWords(std::string_view line) {
    for (char c : line)
        if (IsGrblRealTime(c)) return RealTimeProblem(c);
    GcodeLine read = ReadGcodeLine(line);
    if (read.comment_open) return std::string("leaves a comment open: close it with ')'");
    if (read.kept.starts_with('$'))
        return std::string("is a command to GRBL itself ($), which changes its settings, homes, jogs or checks "
                           "rather than runs");
    if (!read.words) return std::string("is not G-code that GRBL reads: each word is a letter and a number");
    return std::move(*read.words);
}

// What GRBL refuses in a line of words that each may stand: the same
// letter twice, and a wait without its time.
std::optional<std::string> GrammarProblem(const std::vector<GcodeWord>& words) {
    for (const GcodeWord& word : words)
        if (!IsCommand(word) &&
            std::ranges::count_if(words, [&](const GcodeWord& w) { return w.letter == word.letter; }) > 1)
            return "holds " + std::string(1, word.letter) + " twice, which GRBL refuses";
    if (Waits(words) && std::ranges::none_of(words, [](const GcodeWord& w) { return w.letter == 'P'; }))
        return "holds G4 without P, the seconds it waits";
    return std::nullopt;
}

// --- OpenSBP ---

// An OpenSBP command by its name, and what it does.
struct OpenSbpCommand {
    std::string_view name;
    Effect effect;
    std::string_view does = "";  // for HARMS
};

constexpr std::string_view SPEEDS = "sets the speeds that 'work_feed', 'plunge_feed' and 'travel_feed' set";

constexpr OpenSbpCommand OPENSBP_COMMANDS[] = {
    {"SO", SWITCHES},
    {"TR", SWITCHES},
    {"PAUSE", WAITS},
    {"SA", SETS_MODE},
    {"END", ENDS},
    {"SR", HARMS, "makes every move relative"},
    {"MS", HARMS, SPEEDS},
    {"JS", HARMS, SPEEDS},
    {"VS", HARMS, SPEEDS},
    {"MH", HARMS, "moves the tool home"},
    {"JH", HARMS, "moves the tool home"},
    {"VA", HARMS, "sets where the axes stand: every position moves with it"},
};

// The command of a line in upper case, or empty for a comment.
std::string OpenSbpCommandOf(std::string_view line) {
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.starts_with('\'')) return "";
    std::string command(line.substr(0, line.find_first_of(", \t")));
    for (char& c : command)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return command;
}

// What the command does; commands of two letters by their family: moves and
// jogs (M, J), cuts (C), zeroing (Z).
Judged JudgeOpenSbp(const std::string& command) {
    for (const OpenSbpCommand& c : OPENSBP_COMMANDS)
        if (c.name == command) return {c.effect, command, c.effect == HARMS ? Holds(command, c.does) : ""};
    if (command.size() == 2 && (command[0] == 'M' || command[0] == 'J')) {
        if (command[1] == 'Z') return {HARMS, command, MOVES_Z};
        if (std::string_view("XY2345").find(command[1]) != std::string_view::npos) return {HARMS, command, MOVES_XY};
        return {HARMS, command, Holds(command, "moves an axis, which only the program's own moves do")};
    }
    if (command.size() == 2 && command[0] == 'C') return {HARMS, command, MOVES_XY};
    if (command.size() == 2 && command[0] == 'Z')
        return {HARMS, command, Holds(command, "sets an axis's zero: every position moves with it")};
    return {HARMS, command,
            Holds(command, "is none of what a profile's lines may do: SO, TR, PAUSE, SA and comments")};
}

// --- Both ---

// What lines for use may hold besides: a line that neither switches nor
// waits is no line for the tool, and the program ends only at its end.
std::optional<std::string> UseProblem(const Judged& j, LineUse use, std::string_view switches_and_waits) {
    if (j.effect == SETS_MODE && use == SWITCH_AND_WAIT)
        return Holds(j.name, "neither switches the tool nor waits (" + std::string(switches_and_waits) + ")");
    if (j.effect == ENDS && use != END_PROGRAM) return Holds(j.name, "ends the program before its own end");
    return std::nullopt;
}

constexpr std::string_view GCODE_SWITCHES_AND_WAITS = "M3, M4, M5, M7, M8, M9, S, G4 P";
constexpr std::string_view OPENSBP_SWITCHES_AND_WAITS = "SO, TR, PAUSE";

// What the first of judged that harms does, if one does.
std::optional<std::string> FirstHarm(const std::vector<Judged>& judged) {
    for (const Judged& j : judged)
        if (j.effect == HARMS) return j.harm;
    return std::nullopt;
}

// Each command or word of the line judged, none of which harms; or what the
// line would do that no line of a profile may, or what keeps it from being
// read.
std::variant<std::vector<Judged>, std::string> Judgements(std::string_view line, const Machine& m) {
    switch (m.format) {
    case GCODE: {
        std::variant<std::vector<GcodeWord>, std::string> words = GcodeWords(line);
        if (const std::string* problem = std::get_if<std::string>(&words)) return *problem;
        const std::vector<GcodeWord>& read = std::get<std::vector<GcodeWord>>(words);
        std::vector<Judged> judged = JudgeWords(read, m);
        if (std::optional<std::string> harm = FirstHarm(judged)) return *harm;
        if (std::optional<std::string> problem = GrammarProblem(read)) return *problem;
        return judged;
    }
    case OPENSBP: {
        std::string command = OpenSbpCommandOf(line);
        if (command.empty()) return std::vector<Judged>{};  // a comment
        std::vector<Judged> judged = {JudgeOpenSbp(command)};
        if (std::optional<std::string> harm = FirstHarm(judged)) return *harm;
        return judged;
    }
    }
    return std::vector<Judged>{};
}

std::string_view SwitchesAndWaits(Format format) {
    switch (format) {
    case GCODE: return GCODE_SWITCHES_AND_WAITS;
    case OPENSBP: return OPENSBP_SWITCHES_AND_WAITS;
    }
    return "";
}

}  // namespace

std::optional<std::string> ProfileLineProblem(std::string_view line, LineUse use, const Machine& machine) {
    std::variant<std::vector<Judged>, std::string> judged = Judgements(line, machine);
    if (const std::string* problem = std::get_if<std::string>(&judged)) return *problem;
    for (const Judged& j : std::get<std::vector<Judged>>(judged))
        if (std::optional<std::string> problem = UseProblem(j, use, SwitchesAndWaits(machine.format))) return problem;
    return std::nullopt;
}

bool SwitchesTool(std::string_view line, const Machine& machine) {
    std::variant<std::vector<Judged>, std::string> judged = Judgements(line, machine);
    const std::vector<Judged>* read = std::get_if<std::vector<Judged>>(&judged);
    return read && std::ranges::any_of(*read, [](const Judged& j) { return j.effect == SWITCHES; });
}

std::string_view LineRules(LineUse use, Format format) {
    switch (format) {
    case GCODE:
        switch (use) {
        case SWITCH_AND_WAIT:
            return "each may only switch the tool and wait: M3, M4, M5, M7, M8, M9, S, G4 P;\n"
                   "a line that switches nothing (comments alone, a wait) counts as none";
        case SET_MODES:
            return "each may set modes but move nothing: no X, Y or Z, no G2, G3, G10, G28, G30,\n"
                   "G38, G43.1, G49, G53, G54 to G59, G91, G92, G93, M0, M1, M2, M30 or $ line,\n"
                   "and G20 or G21 only as 'units' says";
        case END_PROGRAM: return "M2, M30, or a line such as start may hold";
        }
        break;
    case OPENSBP:
        switch (use) {
        case SWITCH_AND_WAIT:
            return "each may only switch the tool and wait: SO, TR, PAUSE; a line that switches\n"
                   "nothing (comments alone, a wait) counts as none";
        case SET_MODES:
            return "each may only switch (SO, TR), wait (PAUSE) or set absolute moves (SA):\n"
                   "no move, jog, home, cut, zero, speed or END";
        case END_PROGRAM: return "it must be END, before the unit check's message";
        }
        break;
    }
    return "";
}

std::string_view RulesOfEveryLine(Format format) {
    switch (format) {
    case GCODE:
        return "No G-code line may hold '!', '~' or '?', not even in a comment: GRBL takes\n"
               "them as real-time commands wherever they come.";
    case OPENSBP: return "";
    }
    return "";
}
