// Fuzz target: arbitrary bytes as a drawing file to open.
//
// Each input is either refused cleanly, at a line of the text or just after
// its last, with something expected there; or accepted as a table the editor
// can hold: at most MAXPOINTS points, each on the grid with pen flag 0 or 1.
// An accepted table exported again in either format reads back the same, in
// that format.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "editor/penwold.h"
#include "quern/querntermgrx.h"

namespace {

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The number of lines in text, counted as the reader counts them: a final
// line feed ends the last line rather than starting one.
size_t LineCount(std::string_view text) {
    size_t feeds = std::count(text.begin(), text.end(), '\n');
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

bool Fits(const Point& p) { return 0 <= p.x && p.x < RESX && 0 <= p.y && p.y < RESY && (p.down == 0 || p.down == 1); }

bool Same(const std::vector<Point>& a, const std::vector<Point>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Point& p, const Point& q) { return p.x == q.x && p.y == q.y && p.down == q.down; });
}

void CheckReadsBack(const std::string& text, Format format, const std::vector<Point>& points) {
    Drawing again = ParseDrawing(text);
    Check(again.line == 0 && again.expected.empty(), "an exported table is accepted");
    Check(again.format == format, "an exported table reads back in its format");
    Check(Same(again.points, points), "an exported table reads back with the same points");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Drawing drawing = ParseDrawing(text);
    if (drawing.line != 0) {
        Check(!drawing.expected.empty(), "a refusal says what was expected");
        Check(drawing.line <= LineCount(text) + 1, "a refusal names a line of the text or the one after its last");
        return 0;
    }
    Check(drawing.expected.empty(), "an accepted text expects nothing");
    Check(drawing.format == GCODE || drawing.format == OPENSBP, "an accepted text has a format");
    Check(drawing.points.size() <= MAXPOINTS, "at most MAXPOINTS points");
    Check(std::all_of(drawing.points.begin(), drawing.points.end(), Fits),
          "every point is on the grid with pen flag 0 or 1");
    CheckReadsBack(GcodeText(drawing.points), GCODE, drawing.points);
    CheckReadsBack(OpenSbpText(drawing.points), OPENSBP, drawing.points);
    return 0;
}
