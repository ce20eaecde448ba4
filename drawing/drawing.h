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
// last when the text ends too soon), and what that line should have held.
struct Refusal {
    size_t line;
    std::string expected;
};

using ParsedDrawing = std::variant<Drawing, Refusal>;

// Reads the text of a G-code or OpenSBP file in the form the writers give,
// also after a person has edited it by hand in that form.
ParsedDrawing ParseDrawing(std::string_view text);

// An SVG picture of the path the machine takes through the drawing, titled
// with name (any bytes) and the number of points.
std::string SvgText(const Drawing& drawing, std::string_view name);

#endif
