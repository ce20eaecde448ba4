// machine.h - machine profiles: programs that a real machine runs as they are,
// in G-code or in OpenSBP.
//
// A profile says which language its programs are in, how the grid maps onto
// the machine (units, the size of a cell, the origin, which way Y grows) and
// how its tool goes to work and stops (Z heights, feeds, the lines that turn
// a pen, laser or spindle on and off). Four profiles are built in; a person
// writes more as TOML files.
//
//     const Machine* plotter = BuiltInMachine("plotter");
//     std::string program = MachineProgram(*plotter, points);     // the file
//     ParsedDrawing back = ParseMachineProgram(*plotter, program);  // the same points
//     std::string toml = MachineText(*plotter);                   // every setting, commented
//     ParsedMachine read = ParseMachineText(toml, "plotter");      // the same record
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

// The longest line a profile's program holds, so that every controller's
// line buffer takes it.
inline constexpr size_t MAX_PROGRAM_LINE = 70;

// Every setting of a machine profile; ProfileSettings() says what each one
// means and how its text is written.
struct Machine {
    std::string name{};                   // what the person called it; not a setting
    std::string about{};                  // what it is for, the comment atop its text; not a setting
    Format format = GCODE;                // the language of its programs
    std::string units = "mm";             // "mm" or "in"
    double cell = 1;                      // machine units from one grid cell to the next
    std::array<double, 2> origin = {0, 0};  // where column 0 and the bottom row land (row 0 unflipped)
    bool flip_y = true;                   // row 47 at the origin's Y and row 0 farthest, for a Y-up machine
    std::optional<double> travel_z{};     // the height the tool travels at; none: Z stays where it is
    std::optional<double> work_z{};       // the height the tool works at
    std::optional<double> plunge_feed{};  // units per minute down to work_z; given with work_z
    double work_feed = 1000;              // units per minute while the tool works
    std::optional<double> travel_feed{};  // OpenSBP: units per minute of a jog; none: the controller's own
    std::vector<std::string> tool_on{};   // lines that set the tool to work: pen down, laser on
    std::vector<std::string> tool_off{};  // lines that stop it: pen up, laser off
    double dwell = 0;                     // seconds to wait after tool_on and after tool_off
    std::vector<std::string> start{};     // lines after the tool is first raised or off
    std::vector<std::string> end{};       // lines after the travel home
    std::string program_end = "M2";       // the program's last line of its own
    // What sending to a GRBL controller needs: G-code profiles only.
    int baud = 115200;                    // the serial line's speed
    int receive_buffer = 128;             // bytes of the controller's serial receive buffer
    std::string port{};                   // the serial device, empty when none is set
    bool laser = false;                   // the tool is a laser, which needs GRBL's laser mode ($32=1)
    // What readying the machine from the screen needs: G-code profiles only.
    std::optional<double> jog_feed{};     // units per minute of a jog and of the frame's edges; none: work_feed
    std::vector<std::string> frame_on{};  // lines that set the tool to trace the frame, at low power; none: off
    bool operator==(const Machine&) const = default;
};

// The speeds a serial line to a controller may be set to.
inline constexpr int BAUD_RATES[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// The program end of a language: "M2" in G-code, "END" in OpenSBP.
std::string_view ProgramEndOf(Format format);

// The settings a profile in format has where its text leaves them out (the
// format itself left out is G-code).
Machine DefaultMachine(Format format);

// A number from low (or just above it, when low itself is not allowed) to high.
struct Range {
    double low;
    bool low_allowed;
    double high;
    std::string_view says;  // "a number from 0.001 to 10000"
};

inline constexpr Range CELL_RANGE{0.001, true, 10000, "a number from 0.001 to 10000"};
inline constexpr Range PLACE_RANGE{-100000, true, 100000, "a number from -100000 to 100000"};
inline constexpr Range FEED_RANGE{0, false, 100000, "a number above 0, at most 100000"};
inline constexpr Range DWELL_RANGE{0, true, 3600, "a number of seconds from 0 to 3600"};
// Room for the longest line and its line end, with the one byte GRBL keeps free.
inline constexpr Range RECEIVE_BUFFER_RANGE{MAX_PROGRAM_LINE + 2, true, 65536, "a whole number of bytes from 72 to 65536"};
inline constexpr Range BAUD_RANGE{9600, true, 921600,
                                  "9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600"};

// How a setting's value is written in a profile's text.
enum SettingKind {
    FORMAT_NAME,      // the name of a format: "gcode" or "opensbp"
    UNITS_NAME,       // "mm" or "in"
    NUMBER,           // a number in the setting's range
    OPTIONAL_NUMBER,  // a number in the setting's range, or left out for none
    TRUE_OR_FALSE,    // true or false
    XY_PAIR,          // [x, y], each a number from -100000 to 100000
    ONE_LINE,         // one line of the profile's language
    LINE_LIST,        // lines of the profile's language: a list, one line alone, or "" for none
    WHOLE_NUMBER,     // a whole number in the setting's range, or one of its choices when it has them
    OPTIONAL_TEXT,    // a text of printable ASCII, such as a path, or left out for none
};

// What the lines of a setting are for, which decides what each may make the
// machine do (see ProfileLineProblem).
enum LineUse {
    SWITCH_AND_WAIT,  // switch the tool and wait, nothing else: tool_on, tool_off
    SET_MODES,        // set modes that leave where the tool goes and how far alone: start, end
    END_PROGRAM,      // what start may hold, or end the program: program_end
};

// One setting of a profile: its key, how its value is written, whether a
// text must give it (else it has the default of DefaultMachine, or none),
// the comment above it, and the field of Machine it fills (the one member
// pointer its kind uses).
struct ProfileSetting {
    std::string_view key;
    SettingKind kind;
    bool required;
    std::string_view comment;
    Range range = {};                  // NUMBER, OPTIONAL_NUMBER, WHOLE_NUMBER
    std::span<const int> choices = {};  // WHOLE_NUMBER: the only values it may take, when it has any
    std::string_view example = "";     // OPTIONAL_NUMBER, OPTIONAL_TEXT: the value its line shows, commented out, when there is none
    bool feed = false;                 // units per minute, which the program must be able to write
    LineUse use = SET_MODES;           // ONE_LINE, LINE_LIST: what its lines may do
    std::span<const std::string_view> goes_with = {};  // the settings it is given with, or not at all
    std::optional<Format> only = std::nullopt;  // the one language whose profiles have it, if it is so
    Format Machine::*format = nullptr;                       // FORMAT_NAME
    std::string Machine::*text = nullptr;                    // UNITS_NAME, ONE_LINE, OPTIONAL_TEXT
    double Machine::*number = nullptr;                       // NUMBER
    std::optional<double> Machine::*optional_number = nullptr;  // OPTIONAL_NUMBER
    bool Machine::*flag = nullptr;                           // TRUE_OR_FALSE
    std::array<double, 2> Machine::*place = nullptr;         // XY_PAIR
    std::vector<std::string> Machine::*lines = nullptr;      // LINE_LIST
    int Machine::*whole = nullptr;                           // WHOLE_NUMBER
};

// Every setting, in the order a profile's text gives them. The text a
// profile is printed as and the reader of such texts both walk this list.
std::span<const ProfileSetting> ProfileSettings();

// The built-in profiles, in the order help lists them.
std::span<const Machine> BuiltInMachines();

// The built-in profile called name, or nullptr.
const Machine* BuiltInMachine(std::string_view name);

// "plotter, laser, router, shopbot".
std::string BuiltInNames();

// A number as a profile's program writes it: a plain decimal with at most
// 4 decimals, no exponent and no "-0".
std::string MachineNumber(double value);

// How close to a feed the feed written for it comes, as a part of it, and
// the most decimals an OpenSBP speed is written with to come so close. Its
// feeds are written per second, so the least feed it writes so is 0.003
// units per minute: 0.00005 per second, to within half of 0.00000001.
inline constexpr double FEED_ACCURACY = 0.0001;
inline constexpr int OPENSBP_SPEED_DECIMALS = 8;
inline constexpr double LEAST_OPENSBP_FEED = 0.003;

// A feed (units per minute) as the profile's program writes it: as it is in
// G-code (see MachineNumber), and in OpenSBP in units per second, with 4
// decimals or as many more, up to OPENSBP_SPEED_DECIMALS, as keep the feed
// within FEED_ACCURACY of itself (from LEAST_OPENSBP_FEED up).
std::string WrittenFeed(const Machine& machine, double per_minute);

// The profile as TOML: every setting with a comment above it (for lines,
// what they may do), so that a person can copy it and edit it. A setting at
// its default, or left out, stands commented out, as a line that works when
// uncommented, or together with those it goes with, which its comment names.
std::string MachineText(const Machine& machine);

// Why a profile text is refused: where (line and column from 1; line 0 when
// the text as a whole is refused) and what is wrong.
struct MachineRefusal {
    size_t line;
    size_t column;
    std::string what;
};

using ParsedMachine = std::variant<Machine, MachineRefusal>;

// What the profile's machine would do with line, a line of a setting for
// use, that such a line may not, said as it follows "a line of 'start' ":
// "holds G91, which makes every move relative", "moves in X or Y, which only
// the points do"; nothing when the setting may hold it. A G-code line is
// read as GRBL reads it; no line but the program's own moves an axis, sets
// the units against the profile's, makes moves relative, offsets, stores or
// probes positions, or talks to GRBL itself ($), and no G-code line holds a
// real-time command, a comment neither. The line's text (its length, its
// bytes) is checked before.
std::optional<std::string> ProfileLineProblem(std::string_view line, LineUse use, const Machine& machine);

// Whether line switches the tool (a spindle, laser, pen, coolant or an
// output): a line of comments alone, or one that only waits, does not.
bool SwitchesTool(std::string_view line, const Machine& machine);

// What the lines for use may do in format, and what no line may, as the
// comments of a profile's text say it.
std::string_view LineRules(LineUse use, Format format);
std::string_view RulesOfEveryLine(Format format);

// Whether this build reads profile texts (it needs toml++).
extern const bool MACHINE_FILES;

// Reads a profile's TOML text: the required settings must be there, the
// others may be, and nothing else. name is what the record is called.
ParsedMachine ParseMachineText(std::string_view text, std::string_view name);

// The table as the profile's program, in its language: the tag line that
// names the machine, the units (a units line in G-code, a check that the
// controller's units are the file's in OpenSBP), absolute positions, the
// speeds (OpenSBP), the tool raised or off, the start lines, the points in
// order, the tool stopped, home to the origin, the end lines, the program
// end, and in OpenSBP the message the unit check jumps to.
std::string MachineProgram(const Machine& machine, std::span<const Point> table);

// Reads back a program that MachineProgram wrote for the same profile, with
// its points and pen flags as placed, also after a byte-order mark, with
// blank lines, and without the tag line (as G-code profiles wrote before it
// was added). A line that does not fit, such as a position between two
// cells, is refused; so is a file that names another machine, with the way
// to open it; and a file without the tag line that does not fit is refused
// as foreign (see Refusal), most likely another program's.
ParsedDrawing ParseMachineProgram(const Machine& machine, std::string_view text);

// The moves the profile's program makes on the grid: from the origin through
// the points and back. Work runs between two points placed with the pen flag
// 0; everything else travels; the tool goes to work (a descent) and stops (a
// rise) at the points themselves, so those moves start and end in one cell.
std::vector<PathMove> MachinePathMoves(const Machine& machine, std::span<const Point> table);

// The cell a profile's program starts from and goes home to: column 0 and
// the bottom row, or row 0 when Y is not flipped.
Point MachineHome(const Machine& machine);

// The grid cell nearest to the machine position (x, y), in the profile's
// units: the inverse of where the profile's program puts a cell. Nothing for
// a position more than half a cell off the grid.
std::optional<Point> MachineCell(const Machine& machine, double x, double y);

// The feed of the machine's jogs and of the frame's edges, units per minute.
inline double JogFeed(const Machine& machine) { return machine.jog_feed.value_or(machine.work_feed); }

// Millimetres in one of the profile's units.
inline double MillimetresPerUnit(const Machine& machine) { return machine.units == "in" ? 25.4 : 1; }

// Where the profile's program puts cell on the machine, X and Y in the
// profile's units: the inverse of MachineCell.
std::array<double, 2> MachinePosition(const Machine& machine, const Point& cell);

// A G-code profile's program that takes the tool to cell at the travel
// height, stopped: the units, absolute positions, the tool raised and off
// as between points, and the travel.
std::string GoProgram(const Machine& machine, const Point& cell);

// A G-code profile's program that traces the frame of the table (the box
// around its points) with the tool stopped, or set to work by frame_on
// where the profile has such lines: to the frame's corner at the bottom left
// as a travel, then along its edges at the jog feed (G1, so that a laser in
// laser mode fires at frame_on's power) and back to that corner, then the
// tool stopped. A table of one point, or of points in one row or column,
// frames as a point or a line. The table must hold a point.
std::string FrameProgram(const Machine& machine, std::span<const Point> table);

// The SVG picture (see drawing.h) of the moves the profile's program makes,
// or of the default form's when there is no machine.
std::string SvgText(const Drawing& drawing, std::string_view name, const std::optional<Machine>& machine);

#endif
