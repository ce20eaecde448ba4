// The two machine formats written out: raw G-code and OpenSBP.
#include <string>

#include "drawing/drawing.h"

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
    return format == GCODE ? GcodeText(table) : OpenSbpText(table);
}
