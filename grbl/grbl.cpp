// What a GRBL 1.1 controller says: its replies, status reports and
// settings read, the meanings of its numbers; and the count of the bytes its
// receive buffer holds while a program streams.
#include "grbl/grbl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "drawing/gcodelexer.h"

namespace {

// --- Numbers ---

// The whole of text as a number.
std::optional<double> WholeNumber(std::string_view text) {
    // TakeGcodeNumber moves text past the number it read, so anything left over means the text was
    // more than a number: "0" passes, while "0x" gives nothing.
    std::optional<double> value = TakeGcodeNumber(text);
    return value && text.empty() ? value : std::nullopt;
}

// A whole number after prefix ("error:" in "error:20").
std::optional<int> CodeAfter(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    std::string_view digits = line.substr(prefix.size());
    int code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // from_chars stops without an error at the first character that is no digit, so the end is
    // compared as well: "error:20" gives 20, but "error:20x", a bare "error:" and a number too
    // large for an int give nothing.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return code;
}

// Up to three numbers separated by commas: "1.000,-2.500,0.000" (a fourth,
// for an A axis, is left out).
std::optional<Axes> ReadAxes(std::string_view text) {
    Axes axes{};
    for (size_t i = 0; i < 3; ++i) {
        std::optional<double> value = TakeGcodeNumber(text);
        if (!value) return std::nullopt;
        axes[i] = *value;
        // Each of the first two numbers needs a comma after it, so "1.000,2.000" is refused at its
        // second number rather than read with Z left at 0.
        if (i < 2 && !text.starts_with(',')) return std::nullopt;
        if (i < 2) text.remove_prefix(1);
    }
    // What follows a comma after the third number is not looked at, but other trailing text spoils
    // the whole: "1,2,3,4" gives 1, 2 and 3, while "1,2,3mm" gives nothing.
    return text.empty() || text.starts_with(',') ? std::optional<Axes>(axes) : std::nullopt;
}

// --- The meanings of the numbers ---

struct Meaning {
    int code;
    const char* text;
};

// MeaningOf searches this table by code, so gaps are allowed: 18 and 19 have no entry and get its
// fallback text.
constexpr Meaning ERRORS[] = {
    {1, "a G-code word has no letter"},
    {2, "a number is missing or badly written"},
    {3, "the $ command is not known"},
    {4, "a value that must be positive is negative"},
    {5, "homing is not enabled in the settings"},
    {6, "the step pulse must take at least 3 microseconds"},
    {7, "the settings could not be read and were restored to their defaults"},
    {8, "this $ command needs the controller idle"},
    {9, "G-code is locked out during an alarm or a jog"},
    {10, "soft limits need homing enabled"},
    {11, "the line is longer than the controller takes"},
    {12, "the setting would step faster than the controller can"},
    {13, "the safety door is open"},
    {14, "the build info or startup line is too long to store"},
    {15, "a jog would leave the machine's travel"},
    {16, "a jog has no '=' or holds G-code a jog may not"},
    {17, "laser mode needs a PWM output"},
    {20, "an unsupported or invalid G-code command"},
    {21, "two G-code commands of one modal group in one line"},
    {22, "no feed rate has been set"},
    {23, "a G-code command needs a whole number"},
    {24, "two G-code commands in one line both need the axis words"},
    {25, "a G-code word is repeated in the line"},
    {26, "a G-code command needs axis words and the line has none"},
    {27, "the line number is out of range (1 to 9,999,999)"},
    {28, "a G-code command is missing a P or L value"},
    {29, "G59.1, G59.2 and G59.3 are not supported"},
    {30, "G53 needs the G0 or G1 motion mode"},
    {31, "axis words that no command in the line uses"},
    {32, "a G2 or G3 arc without an axis word in its plane"},
    {33, "a motion command has an invalid target"},
    {34, "an arc's radius gives no arc"},
    {35, "a G2 or G3 arc without an offset word in its plane"},
    {36, "value words that no command in the line uses"},
    {37, "G43.1 applies only to the tool length axis"},
    {38, "the tool number is too large"},
};

constexpr Meaning ALARMS[] = {
    {1, "a hard limit switch was hit: the position is likely lost, home the machine again"},
    {2, "a move would leave the machine's travel (soft limit); the position is kept"},
    {3, "reset while moving: the position is likely lost, home the machine again"},
    {4, "probe fail: the probe was not as expected before the probe cycle"},
    {5, "probe fail: the probe touched nothing within the programmed travel"},
    {6, "homing fail: the homing cycle was reset"},
    {7, "homing fail: the safety door was opened while homing"},
    {8, "homing fail: pulling off did not clear the limit switch"},
    {9, "homing fail: no limit switch within the search distance"},
    {10, "homing fail: the second switch of a dual axis did not trigger"},
};

// kind is used only for a code the table lacks. The fallback puts "an " before it, which suits
// both "error" and "alarm"; a kind starting with a consonant would read wrongly.
std::string MeaningOf(std::span<const Meaning> table, int code, std::string_view kind) {
    for (const Meaning& meaning : table)
        if (meaning.code == code) return meaning.text;
    return "an " + std::string(kind) + " that GRBL 1.1 does not document";
}

}  // namespace

SendSettings SendSettingsFor(const Machine& machine) {
    // Designated initializers must follow the order in which SendSettings declares its fields, so
    // reordering the struct means reordering these.
    return {.baud = machine.baud,
            .receive_buffer = static_cast<size_t>(machine.receive_buffer),
            .port = machine.port,
            .laser = machine.laser};
}

// Tests the whole line and falls through to GRBL_MESSAGE, so "error:" without a readable number,
// or a damaged status report, counts as a message and not as an answer. The line must come without
// its line end, or "ok" would not match.
GrblReply ReadGrblReply(std::string_view line) {
    if (line == "ok") return {GRBL_OK};
    if (std::optional<int> code = CodeAfter(line, "error:")) return {GRBL_ERROR, *code};
    if (std::optional<int> code = CodeAfter(line, "ALARM:")) return {GRBL_ALARM, *code};
    // Only the two ends are compared, so that the version between them may vary.
    if (line.starts_with("Grbl ") && line.ends_with("['$' for help]")) return {GRBL_WELCOME};
    // The report is parsed in full just to tell its kind and the result is dropped; a caller that
    // wants the values calls ReadGrblStatus again.
    if (ReadGrblStatus(line)) return {GRBL_STATUS};
    if (ReadGrblSetting(line)) return {GRBL_SETTING};
    return {GRBL_MESSAGE};
}

std::optional<GrblStatus> ReadGrblStatus(std::string_view line) {
    if (!line.starts_with('<') || !line.ends_with('>')) return std::nullopt;
    // Matching both brackets takes at least two characters, so size() - 2 cannot wrap around; "<>"
    // leaves an empty line.
    line = line.substr(1, line.size() - 2);
    GrblStatus status;
    bool positioned = false;
    // The first field is read even when the line is empty, so that "<>" reaches the check for an
    // empty state.
    for (size_t field = 0; !line.empty() || field == 0; ++field) {
        // Without another bar, find gives npos, which is cut to the length here; the last field
        // then takes the rest, and the removal below stops at the end of the line.
        size_t bar = std::min(line.find('|'), line.size());
        std::string_view text = line.substr(0, bar);
        line.remove_prefix(std::min(bar + 1, line.size()));
        if (field == 0) {
            size_t colon = text.find(':');
            status.state = std::string(text.substr(0, colon));
            if (colon != std::string_view::npos) {
                std::optional<double> sub = WholeNumber(text.substr(colon + 1));
                if (!sub) return std::nullopt;
                status.substate = static_cast<int>(*sub);
            }
            if (status.state.empty()) return std::nullopt;
        } else if (text.starts_with("MPos:") || text.starts_with("WPos:")) {
            // Both prefixes are five characters long, so one offset serves either.
            std::optional<Axes> at = ReadAxes(text.substr(5));
            if (!at) return std::nullopt;
            status.position = *at;
            status.machine = text.starts_with("MPos:");
            positioned = true;
        } else if (text.starts_with("WCO:")) {
            status.offset = ReadAxes(text.substr(4));
            if (!status.offset) return std::nullopt;
        }
    }
    // Without a position the report is refused, since its default zeros would pass for a real
    // place. Fields not matched above, such as FS, are skipped.
    if (!positioned) return std::nullopt;
    return status;
}

bool HoldComplete(const GrblStatus& status) {
    // A bare "Hold" has substate -1 and does not count as standing, nor do Hold:1, Door:2 or
    // Door:3; an alarm counts whatever its substate.
    return (status.state == "Hold" && status.substate == 0) ||
           (status.state == "Door" && (status.substate == 0 || status.substate == 1)) || status.state == "Alarm";
}

std::string GrblErrorMeaning(int code) { return MeaningOf(ERRORS, code, "error"); }
std::string GrblAlarmMeaning(int code) { return MeaningOf(ALARMS, code, "alarm"); }

std::optional<std::pair<int, double>> ReadGrblSetting(std::string_view line) {
    if (!line.starts_with('$')) return std::nullopt;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // The line starts with '$', so equals is at least 1 and equals - 1 cannot wrap; "$=5" leaves
    // no digits and is refused below.
    std::string_view digits = line.substr(1, equals - 1);
    int number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars accepts a minus sign, hence the test for a negative number. A name that is no
    // number, as in "$N0=", gives nothing too.
    if (error != std::errc() || end != digits.data() + digits.size() || number < 0) return std::nullopt;
    std::optional<double> value = WholeNumber(line.substr(equals + 1));
    if (!value) return std::nullopt;
    return std::pair(number, *value);
}

GrblStream NewStream(const std::vector<ProgramLine>& program, size_t receive_buffer) {
    GrblStream stream;
    for (const ProgramLine& line : program) stream.lines.push_back(line.text);
    // The guard keeps 0 - 1 from wrapping to a huge capacity; 128 gives 127, and with 0 no line
    // ever fits.
    stream.capacity = receive_buffer > 0 ? receive_buffer - 1 : 0;
    return stream;
}

std::string TakeLinesThatFit(GrblStream& stream) {
    std::string bytes;
    while (stream.sent < stream.lines.size()) {
        // The line end takes a byte of the buffer too. With a capacity of 127 and lines of 20
        // characters, six lines fill 126 bytes and the seventh waits.
        size_t size = stream.lines[stream.sent].size() + 1;
        // Stops at the first line that does not fit, even if a shorter one follows, as the
        // program's order must hold. A line longer than the capacity would wait here for good, so
        // lengths have to be checked before streaming.
        if (stream.buffered + size > stream.capacity) break;
        bytes += stream.lines[stream.sent];
        bytes += '\n';
        stream.buffered += size;
        ++stream.sent;
    }
    return bytes;
}

std::optional<size_t> Acknowledge(GrblStream& stream) {
    // An answer with no line outstanding changes nothing, which keeps buffered from dropping below
    // zero and the index within the lines sent.
    if (stream.acknowledged == stream.sent) return std::nullopt;
    // Gives back exactly what TakeLinesThatFit added for this line, so the texts in lines must not
    // change once sent.
    stream.buffered -= stream.lines[stream.acknowledged].size() + 1;
    return stream.acknowledged++;
}

// Rounds up to whole steps: 0.12 s is 2.4 steps and becomes 3.
int GrblDwellSteps(double seconds) { return static_cast<int>(std::ceil(20.0f * static_cast<float>(seconds))); }

std::string ClockText(double seconds) {
    // Negative times show as 0:00 and huge ones stop at 1e9, which keeps llround in range.
    // Rounding comes before the split, so 59.6 gives "1:00" and not "0:60".
    auto whole = static_cast<int64_t>(std::llround(std::max(0.0, std::min(seconds, 1e9))));
    std::string minutes = std::to_string(whole / 60 % 60);
    std::string secs = std::to_string(whole % 60);
    if (secs.size() < 2) secs = "0" + secs;
    // Below an hour the minutes stay unpadded, as in "0:07"; from 3600 on they are padded, so 3723
    // gives "1:02:03".
    if (whole < 3600) return std::to_string(whole / 60) + ":" + secs;
    if (minutes.size() < 2) minutes = "0" + minutes;
    return std::to_string(whole / 3600) + ":" + minutes + ":" + secs;
}
