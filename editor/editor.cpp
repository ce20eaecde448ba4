// The editor's actions on its state.
#include "editor/editor.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

namespace {

// Coordinate c moved one step in direction sign (-1 toward 0, +1 away from
// it) on an axis of limit cells, or c when the move is refused. Computed in
// 64 bits, so no step can overflow the test.
int32_t Stepped(int32_t c, int sign, int limit) {
    if (step <= 0) return c;
    int64_t to = int64_t{c} + sign * int64_t{step};
    bool allowed = sign < 0 ? to > 1 : to + step < limit;
    return allowed ? static_cast<int32_t>(to) : c;
}

}  // namespace

void MoveCursor(Direction direction) {
    switch (direction) {
    case LEFT: X = Stepped(X, -1, GRID_COLUMNS); break;
    case RIGHT: X = Stepped(X, +1, GRID_COLUMNS); break;
    case UP: Y = Stepped(Y, -1, GRID_ROWS); break;
    case DOWN: Y = Stepped(Y, +1, GRID_ROWS); break;
    }
}

bool AddPoint(const Point& p) {
    if (numpoints == MAXPOINTS) return false;
    assert(OnGrid(p.x, p.y));
    points[numpoints++] = p;
    editor.plotted[p.y][p.x] = PointLetter(p);
    return true;
}

bool PlacePoint() { return AddPoint({X, Y, down}); }

bool UndoPoint() {
    if (numpoints == 0) return false;
    const Point gone = points[--numpoints];
    editor.exportedpoints = std::min(editor.exportedpoints, numpoints);
    // The cell shows the latest earlier point in it, or nothing.
    char under = ' ';
    for (uint32_t i = numpoints; i-- > 0;)
        if (points[i].x == gone.x && points[i].y == gone.y) {
            under = PointLetter(points[i]);
            break;
        }
    editor.plotted[gone.y][gone.x] = under;
    return true;
}

void TogglePen() { down = !down; }

void SetStep(int32_t cells) { step = cells; }

void AppendDrawing(const Drawing& drawing) {
    for (const Point& p : drawing.points) AddPoint(p);
    editor.exportedpoints = numpoints;
}

std::string ProgramText(Format format, std::span<const Point> table) {
    if (format == GCODE && session_machine) return MachineGcode(*session_machine, table);
    return DrawingText(format, table);
}

std::vector<PathMove> SessionPath() {
    return session_machine ? MachinePathMoves(*session_machine, Table()) : PathMoves(GCODE, Table());
}

std::optional<FileFailure> ExportTable(Format format, const std::string& name) {
    std::optional<FileFailure> failed;
    if (name.size() > MAXNAME)
        failed = FileFailure{OPEN_ERROR, ENAMETOOLONG};
    else
        failed = PutFile(name, ProgramText(format, Table()));
    if (failed)
        editor.exportfailed = true;
    else
        editor.exportedpoints = numpoints;
    return failed;
}

std::variant<std::string, FileFailure> RescueTable(const std::string& folder) {
    const std::string text = GcodeText(Table());
    for (int n = 0;; ++n) {
        std::string name = (folder == "." ? "" : folder + "/") + "penwold.save" +
                           (n == 0 ? "" : "." + std::to_string(n)) + ".gcode";
        std::optional<FileFailure> failed = PutNewFile(name, text);
        if (!failed) return name;
        if (failed->err != EEXIST || n == 9999) return *failed;
    }
}

uint32_t UnexportedPoints() { return numpoints - editor.exportedpoints; }

std::span<const Point> Table() { return {points, numpoints}; }
