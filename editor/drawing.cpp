// Reading a drawing file back: G-code or OpenSBP as the export writes them,
// also after a person has edited them in that form.
//
// The text is split into lines once; the readers then walk its non-blank lines
// in order. A refusal names the physical line (blank ones count) and what was
// expected there; a text that ends too soon is refused at the line after its last.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editor/penwold.h"
#include "quern/querntermgrx.h"

namespace {

// The two first lines that tell the formats apart.
constexpr std::string_view GCODE_FIRST = "G20";
constexpr std::string_view OPENSBP_FIRST = "'OpenSBP file written by Penwold";

// The fixed lines of an OpenSBP file, each compared after trimming its blanks.
constexpr std::array<std::string_view, 10> OPENSBP_HEADER = {
    OPENSBP_FIRST,
    "'Penwold, written by Caswin Dorrel",
    "'No responsibilty is taken for any damages to any equipment",
    "'Starting",
    "SO, 1,1",
    "Pause 2",
    "SA,",
    "&ZUP = 0.25",
    "MH",
    "'Bulk of instructions",
};
constexpr std::array<std::string_view, 4> OPENSBP_FOOTER = {
    "J2,0,0",
    "SO, 1,0",
    "'All done. Wait for user.",
    "PAUSE",
};
constexpr std::string_view OPENSBP_PEN_LOW = "MZ -0,0625";  // pen flag 0
constexpr std::string_view OPENSBP_PEN_HIGH = "JZ,&ZUP";    // pen flag 1

// What a refusal says was expected.
constexpr std::string_view EXPECT_FIRST = R"("G20" or "'OpenSBP file written by Penwold")";
constexpr std::string_view EXPECT_HOME = R"(the home line "G0 X0 Y0 Z0")";
constexpr std::string_view EXPECT_GCODE_POINT = R"(a point line such as "G0 X 10 Y 20 Z 0")";
constexpr std::string_view EXPECT_GCODE_POINT_OR_HOME =
    R"(a point line such as "G0 X 10 Y 20 Z 0" or the home line "G0 X0 Y0 Z0")";
constexpr std::string_view EXPECT_GCODE_Z = R"("Z 0" (pen 0) or "Z 5" (pen 1))";
constexpr std::string_view EXPECT_ON_GRID = "a point on the grid (X 0 to 97, Y 0 to 47)";
constexpr std::string_view EXPECT_FEWER = "at most 4096 points";
constexpr std::string_view EXPECT_JOG_OR_END = R"(a point line such as "J2 10 20" or "J2,0,0")";
constexpr std::string_view EXPECT_PEN = R"("MZ -0,0625" or "JZ,&ZUP")";
constexpr std::string_view EXPECT_END = R"(the end of the file after "PAUSE")";

// Numbers larger than this are all alike: far off the grid. Stops overflow.
constexpr int64_t NUMBER_CAP = 1'000'000'000;

// A non-blank line and its number in the file, counted from 1.
struct Line {
    size_t number;
    std::string_view text;
};

// The non-blank lines of a text, a place among them, and where the text ends.
struct Reader {
    std::vector<Line> lines;
    size_t end = 1;  // the line number just after the last line
    size_t at = 0;   // index of the next line to read
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Drops the carriage returns and blanks that end a line.
std::string_view TrimEnd(std::string_view line) {
    while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

std::string_view TrimBlanks(std::string_view line) {
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    return line;
}

// Splits text at line feeds in one pass, keeping the lines that hold more than
// line-end debris. A final line feed ends the last line rather than starting one.
Reader ReadLines(std::string_view text) {
    Reader reader;
    size_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        ++number;
        std::string_view line = TrimEnd(text.substr(start, stop - start));
        if (!line.empty()) reader.lines.push_back({number, line});
        start = stop + 1;
    }
    reader.end = number + 1;
    return reader;
}

bool AtEnd(const Reader& reader) { return reader.at >= reader.lines.size(); }

// The next line, or nothing when none is left; a line read is never empty.
std::string_view Current(const Reader& reader) { return AtEnd(reader) ? "" : reader.lines[reader.at].text; }

// The number of the next line, or the end of the text when none is left.
size_t Here(const Reader& reader) { return AtEnd(reader) ? reader.end : reader.lines[reader.at].number; }

Drawing Refuse(size_t line, std::string_view expected) {
    Drawing refused;
    refused.line = line;
    refused.expected = expected;
    return refused;
}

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
    text = TrimBlanks(text);
    return true;
}

std::string WithoutBlanks(std::string_view line) {
    std::string packed;
    for (char c : line)
        if (!IsBlank(c)) packed += c;
    return packed;
}

// A position and height read from a line; OpenSBP jogs leave z at 0.
struct Move {
    int64_t x;
    int64_t y;
    int64_t z;
};

// A G-code move "G0 X<x> Y<y> Z<z>"; blanks anywhere in the line are ignored.
std::optional<Move> ReadGcodeMove(std::string_view line) {
    std::string packed = WithoutBlanks(line);
    std::string_view rest = packed;
    std::optional<int64_t> x, y, z;
    if (!Take(rest, "G0X") || !(x = TakeNumber(rest)) || !Take(rest, "Y") || !(y = TakeNumber(rest)) ||
        !Take(rest, "Z") || !(z = TakeNumber(rest)) || !rest.empty())
        return std::nullopt;
    return Move{*x, *y, *z};
}

// An OpenSBP jog "J2 <x> <y>", its parts apart by one or more blanks.
std::optional<Move> ReadJog(std::string_view line) {
    std::optional<int64_t> x, y;
    if (!Take(line, "J2") || !TakeBlanks(line) || !(x = TakeNumber(line)) || !TakeBlanks(line) ||
        !(y = TakeNumber(line)) || !line.empty())
        return std::nullopt;
    return Move{*x, *y, 0};
}

Point PlacedAt(const Move& move, bool down) {
    return {static_cast<int32_t>(move.x), static_cast<int32_t>(move.y), down ? 1 : 0};
}

bool IsHome(std::optional<Move> move) { return move && move->x == 0 && move->y == 0 && move->z == 0; }

// What was expected instead of a point at (x, y) as the next in points, or
// nothing when it fits.
std::string_view PointProblem(const std::vector<Point>& points, int64_t x, int64_t y) {
    if (x < 0 || x >= RESX || y < 0 || y >= RESY) return EXPECT_ON_GRID;
    if (points.size() >= MAXPOINTS) return EXPECT_FEWER;
    return {};
}

// Adds the point of a G-code point line to points, or gives what was expected instead.
std::string_view AddGcodePoint(std::vector<Point>& points, std::optional<Move> move) {
    if (!move) return EXPECT_GCODE_POINT;
    if (move->z != 0 && move->z != 5) return EXPECT_GCODE_Z;
    std::string_view problem = PointProblem(points, move->x, move->y);
    if (problem.empty()) points.push_back(PlacedAt(*move, move->z == 5));
    return problem;
}

// "G20", the home line, point lines, and the home line as the last line.
Drawing ReadGcode(Reader& reader) {
    Drawing drawing;
    drawing.format = GCODE;
    reader.at = 1;
    if (!IsHome(ReadGcodeMove(Current(reader)))) return Refuse(Here(reader), EXPECT_HOME);
    ++reader.at;
    if (AtEnd(reader)) return Refuse(reader.end, EXPECT_HOME);
    for (; reader.at + 1 < reader.lines.size(); ++reader.at) {
        std::string_view problem = AddGcodePoint(drawing.points, ReadGcodeMove(Current(reader)));
        if (!problem.empty()) return Refuse(Here(reader), problem);
    }
    // The last line closes the file; a point there means the home line was lost.
    std::optional<Move> last = ReadGcodeMove(Current(reader));
    if (IsHome(last)) return drawing;
    std::string_view problem = AddGcodePoint(drawing.points, last);
    if (problem.empty()) return Refuse(reader.end, EXPECT_HOME);
    return Refuse(Here(reader), problem == EXPECT_GCODE_POINT ? EXPECT_GCODE_POINT_OR_HOME : problem);
}

// Reads the given fixed lines in order; nothing when they are all there, else
// the refusal at the first one that is not.
std::optional<Drawing> ReadFixedLines(Reader& reader, std::span<const std::string_view> fixed) {
    for (std::string_view want : fixed) {
        if (TrimBlanks(Current(reader)) != want) return Refuse(Here(reader), "\"" + std::string(want) + "\"");
        ++reader.at;
    }
    return std::nullopt;
}

// The header, pairs of a jog and a pen line, the footer and nothing after it.
Drawing ReadOpenSbp(Reader& reader) {
    Drawing drawing;
    drawing.format = OPENSBP;
    if (std::optional<Drawing> refused = ReadFixedLines(reader, OPENSBP_HEADER)) return *refused;
    while (TrimBlanks(Current(reader)) != OPENSBP_FOOTER.front()) {
        std::optional<Move> jog = ReadJog(TrimBlanks(Current(reader)));
        if (!jog) return Refuse(Here(reader), EXPECT_JOG_OR_END);
        std::string_view problem = PointProblem(drawing.points, jog->x, jog->y);
        if (!problem.empty()) return Refuse(Here(reader), problem);
        ++reader.at;
        std::string_view pen = TrimBlanks(Current(reader));
        if (pen != OPENSBP_PEN_LOW && pen != OPENSBP_PEN_HIGH) return Refuse(Here(reader), EXPECT_PEN);
        drawing.points.push_back(PlacedAt(*jog, pen == OPENSBP_PEN_HIGH));
        ++reader.at;
    }
    if (std::optional<Drawing> refused = ReadFixedLines(reader, OPENSBP_FOOTER)) return *refused;
    if (!AtEnd(reader)) return Refuse(Here(reader), EXPECT_END);
    return drawing;
}

}  // namespace

Drawing ParseDrawing(std::string_view text) {
    Reader reader = ReadLines(text);
    if (AtEnd(reader)) return Refuse(reader.end, EXPECT_FIRST);
    std::string_view first = Current(reader);
    if (WithoutBlanks(first) == GCODE_FIRST) return ReadGcode(reader);
    if (TrimBlanks(first) == OPENSBP_FIRST) return ReadOpenSbp(reader);
    return Refuse(Here(reader), EXPECT_FIRST);
}
