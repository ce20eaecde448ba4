// drawing.h - drawings as data: the point record, the two machine formats
// written and read back, and the SVG picture of the path.
//
// Pure code: nothing here sees the editor's state, the console or a file.
//
//     std::string gcode = GcodeText(points);              // the file, as exported
//     ParsedDrawing parsed = ParseDrawing(gcode);          // read back
//     if (const Drawing* drawing = std::get_if<Drawing>(&parsed))
//         std::string svg = SvgText(*drawing, "name.gcode");
//     else
//         const Refusal& refusal = std::get<Refusal>(parsed);  // line and what was expected
//
// Each format's fixed lines stand here once; the writers and the reader both
// use them.
#ifndef DRAWING_H
#define DRAWING_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The grid that points lie on: columns 0 to GRID_COLUMNS - 1 from the left,
// rows 0 to GRID_ROWS - 1 from the top.
inline constexpr int GRID_COLUMNS = 98;
inline constexpr int GRID_ROWS = 48;

// The most points a drawing holds.
inline constexpr uint32_t MAXPOINTS = 4096;

// One placed point: its grid cell and the pen flag it was placed with (0 or 1).
struct Point {
    int32_t x;
    int32_t y;
    int32_t down;
    bool operator==(const Point&) const = default;
};

// Whether the machine holds the tool at the high Z at this point: the pen
// flag 1, shown as "D". The flag 0 ("U") is the low Z, where the tool works.
inline bool AtHighZ(const Point& p) { return p.down != 0; }

// The letter that marks a point on the grid and in the preview.
inline char PointLetter(const Point& p) { return AtHighZ(p) ? 'D' : 'U'; }

// "1 point", "2 points" and so on.
inline std::string PointCount(size_t n) { return std::to_string(n) + (n == 1 ? " point" : " points"); }

inline bool OnGrid(int64_t x, int64_t y) { return 0 <= x && x < GRID_COLUMNS && 0 <= y && y < GRID_ROWS; }

// The two machine formats.
enum Format { GCODE, OPENSBP };

// One row per format: its number and label in the export menu, the ending of
// a file name that asks for it, its name in a machine profile and in
// messages. The menus,
// --output and the profiles read it here; code that does something different
// for each format switches over Format without a default, so that a new one
// fails to build wherever it is missing.
struct FormatRow {
    Format format;
    int menu;
    std::string_view label;
    std::string_view extension;
    std::string_view profile_name;
    std::string_view language;  // its name in messages
};

inline constexpr FormatRow FORMATS[] = {
    {GCODE, 1, "RAW GCODE", ".gcode", "gcode", "G-code"},
    {OPENSBP, 2, "OPENSBP", ".sbp", "opensbp", "OpenSBP"},
};

// The row of format.
const FormatRow& FormatOf(Format format);

// The format whose extension name ends with, in any letter case, or nothing.
std::optional<Format> FormatOfName(std::string_view name);

// The fixed lines of a raw G-code program, and the heights a point's pen
// flag selects.
inline constexpr std::string_view GCODE_START = "G20";
inline constexpr std::string_view GCODE_HOME = "G0 X0 Y0 Z0";
inline constexpr int GCODE_Z_HIGH = 5;
inline constexpr int GCODE_Z_LOW = 0;

// The fixed lines of an OpenSBP part program, and the line that sets the
// height after each jog. The texts belong to the format and machines read
// them as they stand; the footer's last line has no line end.
inline constexpr std::array<std::string_view, 12> OPENSBP_HEADER = {
    "'OpenSBP file written by Penwold",
    "'Penwold, written by Caswin Dorrel",
    "'No responsibilty is taken for any damages to any equipment",
    "",
    "'Starting",
    "SO, 1,1",
    "Pause 2",
    "SA,",
    "&ZUP = 0.25",
    "MH",
    "",
    "'Bulk of instructions",
};
inline constexpr std::array<std::string_view, 5> OPENSBP_FOOTER = {
    "",
    "J2,0,0",
    "SO, 1,0",
    "'All done. Wait for user.",
    "PAUSE",
};
inline constexpr std::string_view OPENSBP_PEN_HIGH = "JZ,&ZUP";
inline constexpr std::string_view OPENSBP_PEN_LOW = "MZ -0,0625";

// The first line of a program that a machine profile wrote names the
// machine, as a comment of its language: "(Penwold program for the machine
// plotter)" in G-code, "'Penwold program for the machine shopbot" in
// OpenSBP. A name is written as printable ASCII without blanks, quotes or
// the comment signs of either language, and in G-code without the bytes
// GRBL takes as real-time commands wherever they come ('!', '~', '?'): each
// other byte as '_' in G-code, '?' in OpenSBP; and cut short to keep the
// line within MACHINE_NAME_SHOWN bytes of name. A tag line read back shows
// its name the same way, so that a file written before a name's byte was
// no longer shown names the same machine.
inline constexpr std::string_view MACHINE_TAG = "Penwold program for the machine ";
inline constexpr size_t MACHINE_NAME_SHOWN = 36;
std::string MachineTagLine(Format format, std::string_view name);

// What a tag line says: the language it is written in and the machine.
struct MachineTag {
    Format format;
    std::string name;
};

// What line says when it is a tag line, or nothing.
std::optional<MachineTag> TaggedMachine(std::string_view line);

// The line that moves to a point: "G0 X 10 Y 20 Z 0" and "J2 10 20".
std::string GcodePointLine(const Point& p);
std::string OpenSbpJog(const Point& p);

// The table as a whole raw G-code program and as an OpenSBP part program.
std::string GcodeText(std::span<const Point> table);
std::string OpenSbpText(std::span<const Point> table);
std::string DrawingText(Format format, std::span<const Point> table);

// What a move of the machine does with the tool's height: it runs at the low
// Z, where the tool works; at the high Z, above the work; or it goes down or
// up on the way.
enum MoveKind { WORK, TRAVEL, DESCENT, RISE };

// One move of the path: where it starts and ends, and what it does with the
// tool's height.
struct PathMove {
    Point from;
    Point to;
    MoveKind kind;
};

// The moves a machine makes running the program in format: from the origin
// through every point in order and back to the origin. A G-code line moves
// X, Y and Z together, from the Z of the point before (Z 0 at the origin) to
// its own; an OpenSBP jog moves X and Y only, at the Z the point before set
// (the high Z before the first).
std::vector<PathMove> PathMoves(Format format, std::span<const Point> points);

// The cells a straight move from one cell to another passes, both ends
// included, in order: one cell per step along the longer axis.
std::vector<Point> CellsOnMove(const Point& from, const Point& to);

// A drawing read back from a file: its format and its points in order.
struct Drawing {
    Format format;
    std::vector<Point> points;
};

// Why a text is not a drawing: the line, counted from 1 (the line after the
// last when the text ends too soon), and what that line should have held;
// or, for a text that is none of Penwold's own files, foreign (and nothing
// expected): the line where it stops being one.
struct Refusal {
    size_t line;
    std::string expected;
    bool foreign = false;
};

// What a refusal says after the file's name and line: "expected " and what
// was expected; for a foreign text, that Penwold opens only its own files,
// and that the text is not the program of the profile called machine when
// it was read for one (machine not empty).
std::string RefusalText(const Refusal& refusal, std::string_view machine);

using ParsedDrawing = std::variant<Drawing, Refusal>;

// Reads the text of a G-code or OpenSBP file in the form the writers give,
// also after a person has edited it by hand in that form. A program a
// machine profile wrote is refused at its first line, with the way to open
// it when its tag line names the machine; one without a tag line (a units
// line and G90 first) is refused as foreign, as most such files are another
// program's.
ParsedDrawing ParseDrawing(std::string_view text);

// Whether text is a program a machine profile wrote rather than a file of
// the default form, as its first line that is not blank tells: the tag line
// that names the machine, or (as G-code profiles wrote before they named
// the machine) a units line followed by G90.
bool IsMachineProgram(std::string_view text);

// --- Text, as the readers take it ---

// The length of the whole, valid UTF-8 character that text starts with, as
// quern's Utf8Length tells it: 1 to 4, or 0 when it starts with none (a
// stray, cut-off or overlong byte, a surrogate, or beyond U+10FFFF).
size_t Utf8CharLength(std::string_view text);

// text between double quotes: "G20".
std::string Quoted(std::string_view text);

// The byte-order mark some editors put at the start of a UTF-8 text.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// text without the byte-order mark at its start, if there is one.
std::string_view WithoutByteOrderMark(std::string_view text);

// One line of a text, without the blanks and carriage return that end it,
// and its number as an editor shows it.
struct NumberedLine {
    size_t number;
    std::string_view text;
};

// The line of text that starts at pos, numbered counted + 1, which becomes
// the count; pos moves on to the line after it (see TakeLine). A walk over
// the lines stops once pos reaches text.size().
NumberedLine NextLine(std::string_view text, size_t& pos, size_t& counted);

// The lines of text that are not blank, after a byte-order mark if there is
// one; a final line feed ends the last line rather than starting one. The
// count of all lines, blank ones included, goes to lines_in_all.
std::vector<NumberedLine> FilledLines(std::string_view text, size_t& lines_in_all);

// An SVG picture of the path the machine takes through the drawing, titled
// with name (any bytes) and the number of points.
std::string SvgText(const Drawing& drawing, std::string_view name);

#endif
