// Fuzz target: arbitrary bytes as a drawing file to open.
//
// Each input is either refused cleanly, at a line of the text or just after
// its last, with something expected there or as a file none of Penwold's;
// or accepted as a table the editor can hold: at most MAXPOINTS points, each
// on the grid with pen flag 0 or 1.
// An accepted table written again in either format reads back the same, in
// that format.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "drawing/drawing.h"
#include "invariants.h"  // beside this file

namespace {

void CheckReadsBack(Format format, const std::vector<Point>& points) {
    ParsedDrawing again = ParseDrawing(DrawingText(format, points));
    const Drawing* drawing = std::get_if<Drawing>(&again);
    Check(drawing != nullptr, "a written table is accepted");
    Check(drawing->format == format, "a written table reads back in its format");
    Check(drawing->points == points, "a written table reads back with the same points");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ParsedDrawing parsed = ParseDrawing(text);
    if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
        Check(refusal->foreign == refusal->expected.empty(),
              "a refusal says what was expected, or that the file is foreign");
        Check(refusal->line >= 1 && refusal->line <= LineCount(text) + 1,
              "a refusal names a line of the text or the one after its last");
        return 0;
    }
    const Drawing& drawing = std::get<Drawing>(parsed);
    Check(drawing.format == GCODE || drawing.format == OPENSBP, "an accepted text has a format");
    Check(drawing.points.size() <= MAXPOINTS, "at most MAXPOINTS points");
    Check(std::all_of(drawing.points.begin(), drawing.points.end(), Fits),
          "every point is on the grid with pen flag 0 or 1");
    CheckReadsBack(GCODE, drawing.points);
    CheckReadsBack(OPENSBP, drawing.points);
    return 0;
}
