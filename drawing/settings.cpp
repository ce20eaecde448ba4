// The settings of a machine profile: what each one means, its default, and
// the TOML text a profile is printed as (--print-machine), which the reader
// in machinefile.cpp takes back.
#include <charconv>
#include <string>

#include "drawing/machine.h"
#include "quern/querntext.h"

namespace {

// The two heights go together, and a work height needs its feed.
constexpr std::string_view WITH_TRAVEL_Z[] = {"work_z", "plunge_feed"};
constexpr std::string_view WITH_WORK_Z[] = {"travel_z", "plunge_feed"};

constexpr ProfileSetting SETTINGS[] = {
    {.key = "format",
     .kind = FORMAT_NAME,
     .required = false,
     .comment = "\"gcode\" or \"opensbp\": the language of the programs",
     .format = &Machine::format},
    {.key = "units",
     .kind = UNITS_NAME,
     .required = true,
     .comment = "\"mm\" or \"in\" (G21 or G20 in G-code): the unit of every length and feed below",
     .text = &Machine::units},
    {.key = "cell",
     .kind = NUMBER,
     .required = true,
     .comment = "units from one grid cell to the next",
     .range = CELL_RANGE,
     .number = &Machine::cell},
    {.key = "origin",
     .kind = XY_PAIR,
     .required = false,
     .comment = "[x, y] from the machine's X and Y zero: where column 0 and the bottom row (row 0 unflipped) land",
     .place = &Machine::origin},
    {.key = "flip_y",
     .kind = TRUE_OR_FALSE,
     .required = false,
     .comment = "true: the bottom row at the origin's Y, row 0 farthest (Y up)",
     .flag = &Machine::flip_y},
    {.key = "travel_z",
     .kind = OPTIONAL_NUMBER,
     .required = false,
     .comment = "the height the tool travels at, from Z zero; with work_z, or both left out: Z stays where it is",
     .range = PLACE_RANGE,
     .example = "5",
     .goes_with = WITH_TRAVEL_Z,
     .optional_number = &Machine::travel_z},
    {.key = "work_z",
     .kind = OPTIONAL_NUMBER,
     .required = false,
     .comment = "the height the tool works at, below travel_z",
     .range = PLACE_RANGE,
     .example = "-1",
     .goes_with = WITH_WORK_Z,
     .optional_number = &Machine::work_z},
    {.key = "plunge_feed",
     .kind = OPTIONAL_NUMBER,
     .required = false,
     .comment = "units per minute down to work_z, which needs it",
     .range = FEED_RANGE,
     .example = "100",
     .feed = true,
     .optional_number = &Machine::plunge_feed},
    {.key = "work_feed",
     .kind = NUMBER,
     .required = true,
     .comment = "units per minute while the tool works (G1, or M2 in OpenSBP)",
     .range = FEED_RANGE,
     .feed = true,
     .number = &Machine::work_feed},
    {.key = "travel_feed",
     .kind = OPTIONAL_NUMBER,
     .required = false,
     .comment = "units per minute of a jog (JS); left out: the controller's own jog speed",
     .range = FEED_RANGE,
     .example = "600",
     .feed = true,
     .only = OPENSBP,
     .optional_number = &Machine::travel_feed},
    {.key = "tool_on",
     .kind = LINE_LIST,
     .required = false,
     .comment = "lines that set the tool to work: pen down, laser on",
     .use = SWITCH_AND_WAIT,
     .lines = &Machine::tool_on},
    {.key = "tool_off",
     .kind = LINE_LIST,
     .required = true,
     .comment = "lines that stop the tool: pen up, laser off",
     .use = SWITCH_AND_WAIT,
     .lines = &Machine::tool_off},
    {.key = "dwell",
     .kind = NUMBER,
     .required = false,
     .comment = "seconds to wait after tool_on and after tool_off (G4 P, or PAUSE in OpenSBP)",
     .range = DWELL_RANGE,
     .number = &Machine::dwell},
    {.key = "start",
     .kind = LINE_LIST,
     .required = false,
     .comment = "lines after the tool is first raised or off",
     .lines = &Machine::start},
    {.key = "end",
     .kind = LINE_LIST,
     .required = false,
     .comment = "lines after the travel home",
     .lines = &Machine::end},
    {.key = "program_end",
     .kind = ONE_LINE,
     .required = false,
     .comment = "the program's last line of its own: M2 in G-code, END in OpenSBP",
     .use = END_PROGRAM,
     .text = &Machine::program_end},
    {.key = "baud",
     .kind = WHOLE_NUMBER,
     .required = false,
     .comment = "--send: the serial line's speed in baud",
     .range = BAUD_RANGE,
     .choices = BAUD_RATES,
     .only = GCODE,
     .whole = &Machine::baud},
    {.key = "receive_buffer",
     .kind = WHOLE_NUMBER,
     .required = false,
     .comment = "--send: bytes of the controller's serial receive buffer (128 in GRBL 1.1)",
     .range = RECEIVE_BUFFER_RANGE,
     .only = GCODE,
     .whole = &Machine::receive_buffer},
    {.key = "port",
     .kind = OPTIONAL_TEXT,
     .required = false,
     .comment = "the serial port that --send and the screen's send key use when no --port is given",
     .example = "\"/dev/ttyUSB0\"",
     .only = GCODE,
     .text = &Machine::port},
    {.key = "laser",
     .kind = TRUE_OR_FALSE,
     .required = false,
     .comment = "true: the tool is a laser, sent to GRBL only in its laser mode ($32=1), which keeps it dark on G0",
     .only = GCODE,
     .flag = &Machine::laser},
    {.key = "jog_feed",
     .kind = OPTIONAL_NUMBER,
     .required = false,
     .comment = "the screen's jogs and the frame's edges: units per minute; left out: work_feed",
     .range = FEED_RANGE,
     .example = "1000",
     .feed = true,
     .only = GCODE,
     .optional_number = &Machine::jog_feed},
    {.key = "frame_on",
     .kind = LINE_LIST,
     .required = false,
     .comment = "lines that set the tool to trace the frame (f, --frame) at low power, such as [\"M4 S10\"] for a\n"
                "laser; none: the frame is traced with the tool off",
     .use = SWITCH_AND_WAIT,
     .only = GCODE,
     .lines = &Machine::frame_on},
};

// A number as TOML holds it: the shortest plain decimal that reads back as
// the same value.
std::string TomlNumber(double value) {
    if (value == 0) return "0";
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(buffer, end) : "0";
}

// A TOML basic string holding line.
std::string TomlString(std::string_view line) {
    std::string quoted = "\"";
    for (char c : line) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string TomlLines(const std::vector<std::string>& lines) {
    std::string list = "[";
    for (size_t i = 0; i < lines.size(); ++i) list += (i ? ", " : "") + TomlString(lines[i]);
    return list + "]";
}

// The setting's value in m as its text writes it; for a number left out,
// the example its commented line shows.
std::string ValueText(const ProfileSetting& s, const Machine& m) {
    switch (s.kind) {
    case FORMAT_NAME: return TomlString(FormatOf(m.*s.format).profile_name);
    case UNITS_NAME:
    case ONE_LINE: return TomlString(m.*s.text);
    case NUMBER: return TomlNumber(m.*s.number);
    case OPTIONAL_NUMBER: return m.*s.optional_number ? TomlNumber(*(m.*s.optional_number)) : std::string(s.example);
    case TRUE_OR_FALSE: return m.*s.flag ? "true" : "false";
    case XY_PAIR: return "[" + TomlNumber((m.*s.place)[0]) + ", " + TomlNumber((m.*s.place)[1]) + "]";
    case LINE_LIST: return TomlLines(m.*s.lines);
    case WHOLE_NUMBER: return std::to_string(m.*s.whole);
    case OPTIONAL_TEXT: return (m.*s.text).empty() ? std::string(s.example) : TomlString(m.*s.text);
    }
    return "";
}

// Whether m's text may leave the setting out: it has none, or the default.
bool LeftOut(const ProfileSetting& s, const Machine& m) {
    if (s.kind == OPTIONAL_NUMBER) return !(m.*s.optional_number);
    if (s.kind == OPTIONAL_TEXT) return (m.*s.text).empty();
    return !s.required && ValueText(s, m) == ValueText(s, DefaultMachine(m.format));
}

// For a setting left out, the comment that names the settings left out too
// that must be uncommented with it, or nothing when it works alone.
std::string UncommentedWith(const ProfileSetting& s, const Machine& m) {
    std::vector<std::string_view> keys;
    for (std::string_view key : s.goes_with)
        for (const ProfileSetting& other : SETTINGS)
            if (other.key == key && LeftOut(other, m)) keys.push_back(key);
    std::string said;
    for (size_t i = 0; i < keys.size(); ++i)
        said += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + std::string(keys[i]);
    return said.empty() ? "" : "# uncomment it together with " + said + "\n";
}

// Each line of text as a TOML comment.
std::string Commented(std::string_view text) {
    std::string commented;
    for (size_t pos = 0; pos < text.size();) commented += "# " + std::string(TakeLine(text, pos)) + "\n";
    return commented;
}

}  // namespace

std::span<const ProfileSetting> ProfileSettings() { return SETTINGS; }

std::string_view ProgramEndOf(Format format) {
    switch (format) {
    case GCODE: return "M2";
    case OPENSBP: return "END";
    }
    return "";
}

Machine DefaultMachine(Format format) {
    Machine machine;
    machine.program_end = ProgramEndOf(format);
    return machine;
}

std::string MachineText(const Machine& m) {
    std::string text = Commented(m.about);
    text += "# Save as ~/.config/penwold/NAME.toml (or $XDG_CONFIG_HOME/penwold/NAME.toml),\n"
            "# edit it, and run: penwold -m NAME\n";
    text += Commented(RulesOfEveryLine(m.format));
    for (const ProfileSetting& s : SETTINGS) {
        if (s.only && s.only != m.format) continue;
        text += "\n" + Commented(s.comment);
        if (s.kind == LINE_LIST || s.kind == ONE_LINE) text += Commented(LineRules(s.use, m.format));
        if (LeftOut(s, m)) text += UncommentedWith(s, m);
        text += (LeftOut(s, m) ? "# " : "") + std::string(s.key) + " = " + ValueText(s, m) + "\n";
    }
    return text;
}
