// penwold.h - the point editor: its state, its frame, its key loop and the
// export of the point table as a machine program.
#ifndef PENWOLD_H
#define PENWOLD_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t MAXPOINTS = 4096;

// One placed point: its grid cell and the pen flag it was placed with.
struct Point {
    int32_t x;
    int32_t y;
    int32_t down;
};

// Editor state, process-wide from start to exit; ResetEditor gives the start values.
inline int32_t X;                  // cursor column (start: 5)
inline int32_t Y;                  // cursor row (start: 5)
inline int32_t step;               // cells moved by one cursor key (start: 5); moves need step > 0
inline int32_t down;               // pen flag given to each new point, 0 or 1 (start: 0)
inline Point points[MAXPOINTS];    // placed points, in the order placed
inline uint32_t numpoints;         // entries of points in use (start: 0)

// Puts the editor back in its start state: cursor at (5, 5), step 5, pen 0, no points.
void ResetEditor();

// Composes one frame on the grid and prints it.
void Render();

// Applies one key other than the quit key.
void ApplyKey(int key);

// Starts from the start state, then renders, reads and applies keys until the
// quit key or end of input, and scrolls the console clear.
void RunEditor();

// The export dialog: asks for a format and a file name and writes the table.
void Compile();

// The table as a raw G-code program and as an OpenSBP part program.
std::string GcodeText(std::span<const Point> table);
std::string OpenSbpText(std::span<const Point> table);

// The two machine formats; the numbers are the export dialog's choices.
enum Format { GCODE = 1, OPENSBP = 2 };

// A drawing file read back: its format and its points in order, or the line at
// which it was refused and what was expected there.
struct Drawing {
    Format format = GCODE;
    std::vector<Point> points;
    size_t line = 0;       // where the text was refused, counted from 1; 0 when accepted
    std::string expected;  // what that line should have held; empty when accepted
};

// Reads the text of a G-code or OpenSBP file in the form the export writes,
// also after a person has edited it by hand in that form.
Drawing ParseDrawing(std::string_view text);

// An SVG picture of the path the machine takes through an accepted drawing,
// titled with name and the number of points.
std::string SvgText(const Drawing& drawing, std::string_view name);

#endif
