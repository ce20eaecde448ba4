// Reading a drawing file back: G-code or OpenSBP as the writers give them,
// also after a person has edited them by hand: blanks, blank lines and CR LF
// line ends anywhere, a UTF-8 byte-order mark, comments, "G00" for "G0", a
// closing "M2" or "M30" in G-code, and jogs written "J2,10,20" in OpenSBP.
//
// The text is walked once, line by line, and the walk stops at the first line
// it refuses, so memory stays near the text's own size. Blank lines are
// skipped but counted, so a refusal names the line as an editor shows it; a
// text that ends too soon is refused at the line after its last.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "drawing/drawing.h"
#include "drawing/gcodelexer.h"

namespace {

// Numbers larger than this are all alike: far off the grid. Stops overflow.
constexpr int64_t NUMBER_CAP = 1'000'000'000;

// What a refusal says was expected.
const std::string EXPECT_FIRST = Quoted(GCODE_START) + " or " + Quoted(OPENSBP_HEADER.front());
const std::string EXPECT_HOME = "the home line " + Quoted(GCODE_HOME);
const std::string EXPECT_GCODE_POINT = "a point line such as " + Quoted(GcodePointLine({10, 20, 0}));
const std::string EXPECT_GCODE_POINT_OR_HOME = EXPECT_GCODE_POINT + " or " + EXPECT_HOME;
const std::string EXPECT_GCODE_Z = Quoted("Z " + std::to_string(GCODE_Z_LOW)) + " (pen 0) or " +
                                   Quoted("Z " + std::to_string(GCODE_Z_HIGH)) + " (pen 1)";
const std::string EXPECT_ON_GRID = "a point on the grid (X 0 to " + std::to_string(GRID_COLUMNS - 1) +
                                   ", Y 0 to " + std::to_string(GRID_ROWS - 1) + ")";
const std::string EXPECT_FEWER = "at most " + std::to_string(MAXPOINTS) + " points";
const std::string EXPECT_JOG_OR_END =
    "a point line such as " + Quoted(OpenSbpJog({10, 20, 0})) + " or " + Quoted(OPENSBP_FOOTER[1]);
const std::string EXPECT_PEN = Quoted(OPENSBP_PEN_LOW) + " or " + Quoted(OPENSBP_PEN_HIGH);
const std::string EXPECT_END = "the end of the file after " + Quoted(OPENSBP_FOOTER.back());

// What a program that names its machine is refused with: the way to open it.
std::string ExpectOwnForm(const MachineTag& tag) {
    return "Penwold's own " + std::string(FormatOf(tag.format).language) + ": this file was written for the machine " +
           tag.name + "; open it with --machine " + tag.name;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view line) {
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    return line;
}

// A G-code line as GRBL keeps it, blanks and comments left out, in the case
// written: the form the G-code reader compares. Nothing when a comment is
// left open, which Penwold never writes.
std::optional<std::string> Packed(std::string_view line) {
    GcodeLine read = ReadGcodeLine(line);
    if (read.comment_open) return std::nullopt;
    return std::move(read.kept);
}

// A walk through the lines of a text, one line looked ahead: `line` is the
// line being read, nothing once the text is used up. A copy of a walk looks
// further ahead without moving the walk itself.
struct Walk {
    std::string_view text;
    bool gcode = false;  // G-code comments count as blank
    size_t pos = 0;      // where the line after `line` starts
    size_t counted = 0;  // lines begun so far, blank ones included
    std::optional<NumberedLine> line;
};

bool IsBlankLine(const Walk& walk, std::string_view text) {
    if (text.empty()) return true;
    std::optional<std::string> packed = walk.gcode ? Packed(text) : std::nullopt;
    return packed && packed->empty();
}

// Moves on to the next line that is not blank. A final line feed ends the
// last line rather than starting one.
void Advance(Walk& walk) {
    walk.line.reset();
    while (!walk.line && walk.pos < walk.text.size()) {
        NumberedLine line = NextLine(walk.text, walk.pos, walk.counted);
        if (!IsBlankLine(walk, line.text)) walk.line = line;
    }
}

// Whether the walk has no line after the one it is at.
bool LastLine(const Walk& walk) {
    Walk ahead = walk;
    Advance(ahead);
    return !ahead.line;
}

// The line being read, or the empty text when the walk is at the end.
std::string_view Current(const Walk& walk) { return walk.line ? walk.line->text : ""; }

// The number of the line being read, or of the line after the last.
size_t Here(const Walk& walk) { return walk.line ? walk.line->number : walk.counted + 1; }

Refusal Refuse(const Walk& walk, std::string_view expected) { return {Here(walk), std::string(expected)}; }

// Reads an optional minus sign and one or more digits at the front of text,
// leaving the rest in text. Values beyond NUMBER_CAP come out as NUMBER_CAP.
std::optional<int64_t> TakeNumber(std::string_view& text) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    int64_t value = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        value = std::min(value * 10 + (text.front() - '0'), NUMBER_CAP);
        text.remove_prefix(1);
    }
    return negative ? -value : value;
}

// Consumes prefix from the front of text if it is there.
bool Take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Consumes one or more blanks from the front of text.
bool TakeBlanks(std::string_view& text) {
    if (text.empty() || !IsBlank(text.front())) return false;
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return true;
}

// A position and height read from a line; OpenSBP jogs leave z at 0.
struct Move {
    int64_t x;
    int64_t y;
    int64_t z;
};

// Consumes the zeros that may pad a code such as "G00".
void TakeZeros(std::string_view& text) {
    while (text.starts_with('0')) text.remove_prefix(1);
}

// A G-code move "G0 X<x> Y<y> Z<z>" (or "G00 ..."); blanks and comments
// anywhere in the line are ignored.
std::optional<Move> ReadGcodeMove(std::string_view line) {
    std::optional<std::string> packed = Packed(line);
    if (!packed) return std::nullopt;
    std::string_view rest = *packed;
    std::optional<int64_t> x, y, z;
    if (!Take(rest, "G0")) return std::nullopt;
    TakeZeros(rest);
    if (!Take(rest, "X") || !(x = TakeNumber(rest)) || !Take(rest, "Y") || !(y = TakeNumber(rest)) ||
        !Take(rest, "Z") || !(z = TakeNumber(rest)) || !rest.empty())
        return std::nullopt;
    return Move{*x, *y, *z};
}

// A G-code program end, "M2" or "M30" (or "M02").
bool IsProgramEnd(std::string_view line) {
    std::optional<std::string> packed = Packed(line);
    if (!packed) return false;
    std::string_view rest = *packed;
    if (!Take(rest, "M")) return false;
    TakeZeros(rest);
    return rest == "2" || rest == "30";
}

// Consumes what stands between the parts of an OpenSBP command: blanks, or a
// comma with blanks around it if any.
bool TakeSeparator(std::string_view& text) {
    bool blanks = TakeBlanks(text);
    if (!Take(text, ",")) return blanks;
    TakeBlanks(text);
    return true;
}

// An OpenSBP jog "J2 <x> <y>" or "J2,<x>,<y>".
std::optional<Move> ReadJog(std::string_view line) {
    std::optional<int64_t> x, y;
    if (!Take(line, "J2") || !TakeSeparator(line) || !(x = TakeNumber(line)) || !TakeSeparator(line) ||
        !(y = TakeNumber(line)) || !line.empty())
        return std::nullopt;
    return Move{*x, *y, 0};
}

bool IsHome(std::string_view line) {
    std::optional<Move> move = ReadGcodeMove(line);
    return move && move->x == 0 && move->y == 0 && move->z == 0;
}

// What was expected instead of a point at (x, y) as the next in points, or
// nothing when it fits.
std::optional<std::string> PointProblem(const std::vector<Point>& points, int64_t x, int64_t y) {
    if (!OnGrid(x, y)) return EXPECT_ON_GRID;
    if (points.size() >= MAXPOINTS) return EXPECT_FEWER;
    return std::nullopt;
}

Point PlacedAt(const Move& move, bool high) {
    return {static_cast<int32_t>(move.x), static_cast<int32_t>(move.y), high ? 1 : 0};
}

// Adds the point of a G-code point line to points, or gives what was expected instead.
std::optional<std::string> AddGcodePoint(std::vector<Point>& points, std::string_view line) {
    std::optional<Move> move = ReadGcodeMove(line);
    if (!move) return EXPECT_GCODE_POINT;
    if (move->z != GCODE_Z_LOW && move->z != GCODE_Z_HIGH) return EXPECT_GCODE_Z;
    std::optional<std::string> problem = PointProblem(points, move->x, move->y);
    if (!problem) points.push_back(PlacedAt(*move, move->z == GCODE_Z_HIGH));
    return problem;
}

// Whether the walk is at the closing home line: a home line with nothing
// after it but a program end.
bool AtClosingHome(const Walk& walk) {
    if (!IsHome(Current(walk))) return false;
    Walk ahead = walk;
    Advance(ahead);
    return !ahead.line || (IsProgramEnd(ahead.line->text) && LastLine(ahead));
}

// After "G20": the home line, point lines, and the home line at the end,
// which a program end may follow.
ParsedDrawing ReadGcode(Walk& walk) {
    Drawing drawing{GCODE, {}};
    Advance(walk);
    if (!IsHome(Current(walk))) return Refuse(walk, EXPECT_HOME);
    for (Advance(walk); !AtClosingHome(walk); Advance(walk)) {
        // A text that ends, or ends its program, here has lost its home line.
        if (!walk.line || (IsProgramEnd(Current(walk)) && LastLine(walk))) return Refuse(walk, EXPECT_HOME);
        std::optional<std::string> problem = AddGcodePoint(drawing.points, Current(walk));
        if (problem && *problem == EXPECT_GCODE_POINT && LastLine(walk)) problem = EXPECT_GCODE_POINT_OR_HOME;
        if (problem) return Refuse(walk, *problem);
    }
    return drawing;
}

// Reads the given fixed lines in order, blank ones skipped; nothing when they
// are all there, else the refusal at the first one that is not.
template <size_t N>
std::optional<Refusal> ReadFixedLines(Walk& walk, const std::array<std::string_view, N>& fixed) {
    for (std::string_view want : fixed) {
        if (want.empty()) continue;
        if (TrimBlanks(Current(walk)) != want) return Refuse(walk, Quoted(want));
        Advance(walk);
    }
    return std::nullopt;
}

bool IsOpenSbpComment(std::string_view line) { return TrimBlanks(line).starts_with('\''); }

// Moves past the comment lines between the points.
void SkipComments(Walk& walk) {
    while (walk.line && IsOpenSbpComment(walk.line->text)) Advance(walk);
}

bool IsPenLine(std::string_view line) {
    std::string_view pen = TrimBlanks(line);
    return pen == OPENSBP_PEN_LOW || pen == OPENSBP_PEN_HIGH;
}

// Whether the walk is at the footer: its first line, "J2,0,0", unless a pen
// line follows, which makes it a jog to a point at the origin.
bool AtFooter(const Walk& walk) {
    if (TrimBlanks(Current(walk)) != OPENSBP_FOOTER[1]) return false;
    Walk ahead = walk;
    Advance(ahead);
    SkipComments(ahead);
    return !ahead.line || !IsPenLine(ahead.line->text);
}

// The header, pairs of a jog and a pen line with comments between them, the
// footer and nothing after it.
ParsedDrawing ReadOpenSbp(Walk& walk) {
    Drawing drawing{OPENSBP, {}};
    if (std::optional<Refusal> refused = ReadFixedLines(walk, OPENSBP_HEADER)) return *refused;
    for (SkipComments(walk); !AtFooter(walk); SkipComments(walk)) {
        std::optional<Move> jog = ReadJog(TrimBlanks(Current(walk)));
        if (!jog) return Refuse(walk, EXPECT_JOG_OR_END);
        if (std::optional<std::string> problem = PointProblem(drawing.points, jog->x, jog->y))
            return Refuse(walk, *problem);
        Advance(walk);
        SkipComments(walk);
        if (!IsPenLine(Current(walk))) return Refuse(walk, EXPECT_PEN);
        drawing.points.push_back(PlacedAt(*jog, TrimBlanks(Current(walk)) == OPENSBP_PEN_HIGH));
        Advance(walk);
    }
    if (std::optional<Refusal> refused = ReadFixedLines(walk, OPENSBP_FOOTER)) return *refused;
    if (walk.line) return Refuse(walk, EXPECT_END);
    return drawing;
}

// Whether the walk is at the start of a program a machine profile wrote: a
// units line, then "G90" where Penwold's own form has its home line.
bool AtMachineProgram(const Walk& walk) {
    std::optional<std::string> units = Packed(Current(walk));
    if (units != "G20" && units != "G21") return false;
    Walk ahead = walk;
    Advance(ahead);
    return ahead.line && Packed(ahead.line->text) == "G90";
}

// A walk at the first line of text that is not blank, after a byte-order
// mark if there is one.
Walk FirstLine(std::string_view text) {
    Walk walk{WithoutByteOrderMark(text), false, 0, 0, std::nullopt};
    Advance(walk);
    return walk;
}

// Reads the lines from here on as G-code, moving past the comment lines
// that may come first.
void StartGcode(Walk& walk) {
    walk.gcode = true;
    if (walk.line && IsBlankLine(walk, Current(walk))) Advance(walk);
}

}  // namespace

bool IsMachineProgram(std::string_view text) {
    Walk walk = FirstLine(text);
    if (walk.line && TaggedMachine(TrimBlanks(Current(walk)))) return true;
    StartGcode(walk);
    return walk.line && AtMachineProgram(walk);
}

ParsedDrawing ParseDrawing(std::string_view text) {
    Walk walk = FirstLine(text);
    if (std::optional<MachineTag> tag = walk.line ? TaggedMachine(TrimBlanks(Current(walk))) : std::nullopt)
        return Refuse(walk, ExpectOwnForm(*tag));
    if (walk.line && TrimBlanks(Current(walk)) == OPENSBP_HEADER.front()) return ReadOpenSbp(walk);
    // Anything else can only be G-code, whose comments may come first.
    StartGcode(walk);
    if (walk.line && AtMachineProgram(walk)) return Refusal{Here(walk), "", true};
    if (walk.line && Packed(Current(walk)) == GCODE_START) return ReadGcode(walk);
    return Refuse(walk, EXPECT_FIRST);
}

std::string RefusalText(const Refusal& refusal, std::string_view machine) {
    if (!refusal.foreign) return "expected " + refusal.expected;
    std::string profile = machine.empty() ? "" : ", and not the program of profile " + std::string(machine);
    return "not a drawing Penwold wrote" + profile + ": Penwold opens only its own files";
}
