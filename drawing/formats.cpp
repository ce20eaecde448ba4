// The two machine formats written out: raw G-code and OpenSBP; the row of
// each; and the tag line that names the machine a profile's program is for.
#include <algorithm>
#include <string>

#include "drawing/drawing.h"
#include "drawing/gcodelexer.h"

namespace {

// Appends each of lines with a line end; the last one without when unended.
template <size_t N>
void AppendLines(std::string& text, const std::array<std::string_view, N>& lines, bool unended = false) {
    for (size_t i = 0; i < N; ++i) {
        text += lines[i];
        if (!unended || i + 1 < N) text += '\n';
    }
}

}  // namespace

std::string GcodePointLine(const Point& p) {
    int z = AtHighZ(p) ? GCODE_Z_HIGH : GCODE_Z_LOW;
    return "G0 X " + std::to_string(p.x) + " Y " + std::to_string(p.y) + " Z " + std::to_string(z);
}

std::string OpenSbpJog(const Point& p) { return "J2 " + std::to_string(p.x) + " " + std::to_string(p.y); }

std::string GcodeText(std::span<const Point> table) {
    std::string text;
    AppendLines(text, std::array{GCODE_START, GCODE_HOME});
    for (const Point& p : table) text += GcodePointLine(p) + '\n';
    AppendLines(text, std::array{GCODE_HOME});
    return text;
}

std::string OpenSbpText(std::span<const Point> table) {
    std::string text;
    AppendLines(text, OPENSBP_HEADER);
    for (const Point& p : table) {
        text += OpenSbpJog(p) + '\n';
        text += AtHighZ(p) ? OPENSBP_PEN_HIGH : OPENSBP_PEN_LOW;
        text += '\n';
    }
    AppendLines(text, OPENSBP_FOOTER, true);
    return text;
}

std::string DrawingText(Format format, std::span<const Point> table) {
    switch (format) {
    case GCODE: return GcodeText(table);
    case OPENSBP: return OpenSbpText(table);
    }
    return "";
}

const FormatRow& FormatOf(Format format) {
    return *std::find_if(std::begin(FORMATS), std::end(FORMATS),
                         [&](const FormatRow& row) { return row.format == format; });
}

std::optional<Format> FormatOfName(std::string_view name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const FormatRow& row : FORMATS) {
        if (name.size() < row.extension.size()) continue;
        std::string_view ending = name.substr(name.size() - row.extension.size());
        if (std::equal(ending.begin(), ending.end(), row.extension.begin(),
                       [&](char a, char b) { return lower(a) == b; }))
            return row.format;
    }
    return std::nullopt;
}

namespace {

// The comment signs of the two languages: "(" to ")" in G-code, "'" to the
// end of the line in OpenSBP.
constexpr std::string_view GCODE_COMMENT_OPEN = "(";
constexpr std::string_view GCODE_COMMENT_CLOSE = ")";
constexpr std::string_view OPENSBP_COMMENT = "'";

// The byte a tag line writes for one of a name that it does not show: in
// G-code not '?', which GRBL takes as a real-time command.
char Unshown(Format format) {
    switch (format) {
    case GCODE: return '_';
    case OPENSBP: return '?';
    }
    return '?';
}

// Whether a tag line in format shows c as it is: printable ASCII but blanks,
// quotes and the comment signs of either language, and in G-code no byte
// that GRBL takes as a real-time command, wherever it comes.
bool Shown(Format format, char c) {
    bool plain = c > ' ' && c < 0x7F && std::string_view("()'\";\\").find(c) == std::string_view::npos;
    switch (format) {
    case GCODE: return plain && !IsGrblRealTime(c);
    case OPENSBP: return plain;
    }
    return plain;
}

// A machine's name as a tag line in format holds it (see drawing.h).
std::string ShownName(Format format, std::string_view name) {
    if (name.empty()) return std::string(1, Unshown(format));
    std::string shown;
    for (char c : name.substr(0, MACHINE_NAME_SHOWN)) shown += Shown(format, c) ? c : Unshown(format);
    return shown;
}

}  // namespace

std::string MachineTagLine(Format format, std::string_view name) {
    std::string tag = std::string(MACHINE_TAG) + ShownName(format, name);
    switch (format) {
    case GCODE: return std::string(GCODE_COMMENT_OPEN) + tag + std::string(GCODE_COMMENT_CLOSE);
    case OPENSBP: return std::string(OPENSBP_COMMENT) + tag;
    }
    return tag;
}

std::optional<MachineTag> TaggedMachine(std::string_view line) {
    std::optional<MachineTag> tag;
    if (line.starts_with(GCODE_COMMENT_OPEN) && line.ends_with(GCODE_COMMENT_CLOSE)) {
        line.remove_prefix(GCODE_COMMENT_OPEN.size());
        line.remove_suffix(GCODE_COMMENT_CLOSE.size());
        tag = MachineTag{GCODE, ""};
    } else if (line.starts_with(OPENSBP_COMMENT)) {
        line.remove_prefix(OPENSBP_COMMENT.size());
        tag = MachineTag{OPENSBP, ""};
    }
    if (!tag || !line.starts_with(MACHINE_TAG) || line.size() == MACHINE_TAG.size()) return std::nullopt;
    tag->name = ShownName(tag->format, line.substr(MACHINE_TAG.size()));
    return tag;
}
