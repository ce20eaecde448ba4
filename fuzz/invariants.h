// What the drawing and machine fuzz targets both check of a reading.
#ifndef INVARIANTS_H
#define INVARIANTS_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "drawing/drawing.h"

// Stops the run, naming the invariant, when it does not hold.
inline void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The number of lines in text, counted as the readers count them: a final
// line feed ends the last line rather than starting one.
inline size_t LineCount(std::string_view text) {
    size_t feeds = std::count(text.begin(), text.end(), '\n');
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Whether a point read back could have been placed: on the grid, pen flag 0 or 1.
inline bool Fits(const Point& p) { return OnGrid(p.x, p.y) && (p.down == 0 || p.down == 1); }

#endif
