// machine.h - machine profiles: G-code that a real machine runs as it is.
//
// A profile says how the grid maps onto the machine (units, the size of a
// cell, the origin, which way Y grows) and how its tool goes to work and
// stops (Z heights, feeds, the lines that turn a pen, laser or spindle on and
// off). Three profiles are built in; a person writes more as TOML files.
//
//     const Machine* plotter = BuiltInMachine("plotter");
//     std::string gcode = MachineGcode(*plotter, points);    // the file
//     ParsedDrawing back = ParseMachineGcode(*plotter, gcode); // the same points
//     std::string toml = MachineText(*plotter);              // every setting, commented
//     ParsedMachine read = ParseMachineText(toml);           // the same record
//
// Pure code: nothing here sees the editor's state, the console or a file.
#ifndef MACHINE_H
#define MACHINE_H

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "drawing/drawing.h"

// The longest line a profile's G-code holds, so that every controller's line
// buffer takes it.
inline constexpr size_t MAX_GCODE_LINE = 70;

// Every setting of a machine profile.
struct Machine {
    std::string name;                  // what the person called it; not a setting
    std::string about;                 // what it is for, the comment atop its text; not a setting
    std::string units = "mm";          // "mm" (G21) or "in" (G20)
    double cell = 1;                   // machine units from one grid cell to the next
    std::array<double, 2> origin = {0, 0};  // where column 0 and the bottom row land (row 0 unflipped)
    bool flip_y = true;                // row 47 at the origin's Y and row 0 farthest, for a Y-up machine
    std::optional<double> travel_z;    // the height the tool travels at; none: Z stays where it is
    std::optional<double> work_z;      // the height the tool works at
    double plunge_feed = 100;          // units per minute down to work_z
    double work_feed = 1000;           // units per minute while the tool works
    std::vector<std::string> tool_on;  // lines that set the tool to work: pen down, laser on
    std::vector<std::string> tool_off; // lines that stop it: pen up, laser off
    double dwell = 0;                  // seconds to wait after tool_on and after tool_off
    std::vector<std::string> start;    // lines after the units line
    std::vector<std::string> end;      // lines before the program end
    std::string program_end = "M2";    // the program's last line
    bool operator==(const Machine&) const = default;
};

// The built-in profiles, in the order help lists them.
std::span<const Machine> BuiltInMachines();

// The built-in profile called name, or nullptr.
const Machine* BuiltInMachine(std::string_view name);

// "plotter, laser, router".
std::string BuiltInNames();

// A number as the profile's G-code writes it: a plain decimal with at most 4
// decimals, no exponent and no "-0".
std::string GcodeNumber(double value);

// The profile as TOML: every setting with a one-line comment above it, so
// that a person can copy it and edit it.
std::string MachineText(const Machine& machine);

// Why a profile text is refused: where (line and column from 1; line 0 when
// the text as a whole is refused) and what is wrong.
struct MachineRefusal {
    size_t line;
    size_t column;
    std::string what;
};

using ParsedMachine = std::variant<Machine, MachineRefusal>;

// Whether this build reads profile texts (it needs toml++).
extern const bool MACHINE_FILES;

// Reads a profile's TOML text: every setting but travel_z and work_z must be
// there, and nothing else. name is what the record is called.
ParsedMachine ParseMachineText(std::string_view text, std::string_view name);

// The table as the profile's G-code program: the units line and G90, the tool
// raised or off, the start lines, the points in order, the tool stopped,
// home to the origin, the end lines and the program end.
std::string MachineGcode(const Machine& machine, std::span<const Point> table);

// Reads back a program that MachineGcode wrote for the same profile, with its
// points and pen flags as placed. A line that does not fit, such as a
// position between two cells, is refused.
ParsedDrawing ParseMachineGcode(const Machine& machine, std::string_view text);

// Whether text starts as the profile's programs do (its units line, then
// G90), rather than in the default form.
bool LooksLikeMachineGcode(const Machine& machine, std::string_view text);

// The moves the profile's program makes on the grid: from the origin through
// the points and back. Work runs between two points placed with the pen flag
// 0; everything else travels; the tool goes to work (a descent) and stops (a
// rise) at the points themselves, so those moves start and end in one cell.
std::vector<PathMove> MachinePathMoves(const Machine& machine, std::span<const Point> table);

// The cell a profile's program starts from and goes home to: column 0 and
// the bottom row, or row 0 when Y is not flipped.
Point MachineHome(const Machine& machine);

// The SVG picture (see drawing.h) of the moves the profile's program makes,
// or of the default form's when there is no machine.
std::string SvgText(const Drawing& drawing, std::string_view name, const std::optional<Machine>& machine);

#endif
