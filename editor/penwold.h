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

// Editor state, process-wide from start to exit, holding its start values from
// the start; ResetEditor gives them back.
inline int32_t X = 5;              // cursor column
inline int32_t Y = 5;              // cursor row
inline int32_t step = 5;           // cells moved by one cursor key; moves need step > 0
inline int32_t down = 0;           // pen flag given to each new point, 0 or 1
inline Point points[MAXPOINTS];    // placed points, in the order placed
inline uint32_t numpoints = 0;     // entries of points in use
inline uint32_t savedpoints = 0;   // numpoints when the table last reached a file or came from one
inline bool exportfailed = false;  // an export failed this session, so the exit status is 1

// Puts the editor back in its start state: cursor at (5, 5), step 5, pen 0, no points.
void ResetEditor();

// Places a point at (x, y) with pen flag pen, as the space bar does at the
// cursor. Gives false, placing nothing, when the table is full.
bool PlacePoint(int32_t x, int32_t y, int32_t pen);

// Composes one frame on the grid and prints it.
void Render();

// Applies one key other than the quit key.
void ApplyKey(int key);

// Renders, reads and applies keys until the quit key or end of input, and
// scrolls the console clear. On a terminal, a quit that would lose points not
// yet exported asks first. Gives the exit status (see SessionStatus).
int RunEditor();

// On a terminal smaller than a frame and what an export prints below it, says
// so and waits for Enter. False when the input ended instead.
bool WaitForRoom();

// The program: reads the command line, then opens, previews or edits. Gives
// the exit status: 0, 1 on a failure, 2 on a wrong command line.
int RunCommandLine(std::span<char* const> args);

// Delivers what the console still holds and reports what went wrong in the
// session. Gives the exit status: 0, or 1 when an export failed, the input
// could not be read or the console could not be written.
int SessionStatus();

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
