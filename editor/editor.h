// editor.h - the point editor's state and the actions that change it.
//
// The state is process-wide and lives from start to exit; only the actions
// below change it. An action prints nothing: it gives back what happened, and
// the front end that called it tells the user.
//
//     MoveCursor(RIGHT);                 // by the step, if the bounds allow
//     if (!PlacePoint()) ...             // the table is full
//     UndoChange(); RedoChange();        // every change to the table, both ways
//     TogglePen();
//     SetStep(3);
//     UseMachine(*BuiltInMachine("plotter"));  // programs for a machine from now on
//     if (auto failed = ExportTable(GCODE, "out.gcode")) ReportFailure(*failed);
//     if (UnexportedPoints() > 0) ...    // quitting would lose points
//     if (editor.changes != seen) ...    // the table changed since a front end last looked
#ifndef EDITOR_H
#define EDITOR_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "drawing/drawing.h"
#include "drawing/machine.h"
#include "quern/quernfile.h"

// The longest file name an export opens; a longer one fails with ENAMETOOLONG.
inline constexpr size_t MAXNAME = 4096;

// The letters of a grid as the editor shows it, row after row.
using Layer = std::array<std::array<char, GRID_COLUMNS>, GRID_ROWS>;

constexpr Layer BlankLayer() {
    Layer layer{};
    for (auto& row : layer) row.fill(' ');
    return layer;
}

// One change to the table, as undo and redo replay it: the point that was
// put in (added) or taken out, and its place in the table.
struct TableChange {
    bool added;
    uint32_t index;
    Point point;
};

// The whole editor state, with its start values; a reset is one assignment
// of a fresh record.
struct EditorState {
    int32_t X = 5;                  // cursor column
    int32_t Y = 5;                  // cursor row
    int32_t step = 5;               // cells moved by one cursor key; moves need step > 0
    int32_t down = 0;               // pen flag given to each new point, 0 or 1
    Point points[MAXPOINTS] = {};   // placed points, in the order placed
    uint32_t numpoints = 0;         // entries of points in use
    uint32_t exportedpoints = 0;    // the table's first points, as they stand in the last file written or opened
    bool exportfailed = false;      // an export failed this session, so the exit status is 1
    // The letter of the last point placed in each cell ('U' or 'D'), a space
    // where there is none. Kept up to date as points come and go, so a frame
    // costs the same however many points the table holds.
    Layer plotted = BlankLayer();
    // The changes that undo takes back, the latest last, and those that redo
    // makes again. 16 bytes a change: a long session costs little.
    std::vector<TableChange> undos;
    std::vector<TableChange> redos;
    // How many changes undos held when the table was last written or opened,
    // while the table can still come back to that state by undo or redo.
    std::optional<size_t> filedchanges = 0;
    std::string filename;           // the file last written or opened, empty before
    Format fileformat = GCODE;      // that file's format
    // Goes up by one at every change to the table (a point placed, deleted,
    // put back or opened), so that what a front end draws from the table is
    // drawn again when it moves.
    uint64_t changes = 0;
};

inline EditorState editor;

// The machine profile the session writes programs for; nothing for the
// default form. Only UseMachine changes it, and it stays when the editor is
// reset.
inline std::optional<Machine> session_machine;

// The state's parts under the names the rest of the program knows them by.
inline int32_t& X = editor.X;
inline int32_t& Y = editor.Y;
inline int32_t& step = editor.step;
inline int32_t& down = editor.down;
inline Point (&points)[MAXPOINTS] = editor.points;
inline uint32_t& numpoints = editor.numpoints;
inline const Layer& plotted = editor.plotted;

enum Direction { LEFT, RIGHT, UP, DOWN };

// Moves the cursor one step in direction, if the bounds allow: toward 0 the
// coordinate must stay at 2 or more, away from 0 the coordinate plus twice the
// step must stay below the grid's size. A refused move changes nothing.
void MoveCursor(Direction direction);

// Puts the cursor on cell (x, y) of the grid, without the step's bounds, as
// a pointer does. False, changing nothing, for a cell off the grid.
bool PutCursor(int32_t x, int32_t y);

// Places a point at the cursor with the pen flag, as a change undo takes
// back. False, placing nothing, when the table is full.
bool PlacePoint();

// Whether the table holds MAXPOINTS points.
bool TableFull();

// Adds point p to the end of the table, as no change undo sees (a drawing
// being opened). False when the table is full.
bool AddPoint(const Point& p);

// Deletes the point placed last of those in cell (x, y), wherever it stands
// in the table, as a change undo takes back. Gives its place in the table
// (0 for the first point), or nothing when the cell holds no point.
std::optional<uint32_t> DeletePointAt(int32_t x, int32_t y);

// Takes back the latest change to the table, or makes again the latest one
// taken back, and gives it; nothing when there is none. A new change clears
// what redo would make again. A cell shows the latest point in it again.
std::optional<TableChange> UndoChange();
std::optional<TableChange> RedoChange();

void TogglePen();
void SetStep(int32_t cells);

// Makes machine the profile the session writes and reads programs for, as
// the command line's -m chooses; nothing for the default form.
void UseMachine(std::optional<Machine> machine);

// Appends the drawing's points to the table; they count as exported, since
// they are in a file, and name is the file that writing back writes.
void AppendDrawing(const Drawing& drawing, const std::string& name);

// Writes the table as a program in format (see ProgramText) to the file
// called name. Nothing when it was written, and the points count as exported
// and name with format as the file that writing back writes; else what went
// wrong, and the session counts as failed. Reports nothing itself.
//
// An export gives up rather than waits once the program is to end: when
// console_wake (quern/quernconsole.h) was woken, as it is after an ending
// signal, an open or a write that would wait fails with EINTR, so that a
// FIFO nobody reads cannot hold the program. A front end that then writes
// the rescue file (RescueTable) first calls HearConsoleWake, so that the
// rescue's own writes go on.
std::optional<FileFailure> ExportTable(Format format, const std::string& name);

// The table as a program in format: under a machine profile, the profile's
// program in the profile's own format, and the default form in the other.
std::string ProgramText(Format format, std::span<const Point> table);

// The moves the session's program makes through the table, for the path view.
std::vector<PathMove> SessionPath();

// Writes the table as G-code to a new rescue file in folder: penwold.save.gcode,
// or penwold.save.1.gcode, penwold.save.2.gcode and so on when that name is
// taken; an existing file is never touched. Gives the file's path (its name
// after folder and a slash, or alone when folder is "."), or what went wrong.
// The points do not count as exported.
std::variant<std::string, FileFailure> RescueTable(const std::string& folder);

// The points that a quit would lose: those placed since the last export that
// was written, or since the drawing was opened. When the table differs from
// that file only by points taken out, every point counts, since no file holds
// the table as it stands; none when the table is as the file holds it.
uint32_t UnexportedPoints();

// The table as a span, in the order placed.
std::span<const Point> Table();

// Puts the editor back in its start state.
inline void ResetEditor() { editor = EditorState{}; }

#endif
