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

bool PutCursor(int32_t x, int32_t y) {
    if (!OnGrid(x, y)) return false;
    X = x;
    Y = y;
    return true;
}

bool TableFull() { return numpoints == MAXPOINTS; }

bool AddPoint(const Point& p) {
    if (TableFull()) return false;
    assert(OnGrid(p.x, p.y));
    points[numpoints++] = p;
    editor.plotted[p.y][p.x] = PointLetter(p);
    ++editor.changes;
    return true;
}

namespace {

// The cell (x, y) shows the latest point in it, or nothing.
void Replot(int32_t x, int32_t y) {
    char letter = ' ';
    for (uint32_t i = numpoints; i-- > 0;)
        if (points[i].x == x && points[i].y == y) {
            letter = PointLetter(points[i]);
            break;
        }
    editor.plotted[y][x] = letter;
}

// Puts change into the table or takes it out, as added says.
void Apply(const TableChange& change, bool added) {
    if (added) {
        std::copy_backward(points + change.index, points + numpoints, points + numpoints + 1);
        points[change.index] = change.point;
        ++numpoints;
    } else {
        std::copy(points + change.index + 1, points + numpoints, points + change.index);
        --numpoints;
    }
    // The points from index on are no longer where the file holds them.
    editor.exportedpoints = std::min(editor.exportedpoints, change.index);
    Replot(change.point.x, change.point.y);
    ++editor.changes;
}

// Makes a new change and keeps it for undo; what redo held is gone.
void Record(const TableChange& change) {
    Apply(change, change.added);
    if (editor.filedchanges && *editor.filedchanges > editor.undos.size()) editor.filedchanges.reset();
    editor.redos.clear();
    editor.undos.push_back(change);
}

// Moves the latest change from one list to the other, made (forward) or
// taken back.
std::optional<TableChange> Replay(std::vector<TableChange>& from, std::vector<TableChange>& to, bool forward) {
    if (from.empty()) return std::nullopt;
    TableChange change = from.back();
    from.pop_back();
    Apply(change, forward ? change.added : !change.added);
    to.push_back(change);
    return change;
}

}  // namespace

bool PlacePoint() {
    if (TableFull()) return false;
    Record({true, numpoints, {X, Y, down}});
    return true;
}

std::optional<uint32_t> DeletePointAt(int32_t x, int32_t y) {
    for (uint32_t i = numpoints; i-- > 0;)
        if (points[i].x == x && points[i].y == y) {
            Record({false, i, points[i]});
            return i;
        }
    return std::nullopt;
}

std::optional<TableChange> UndoChange() { return Replay(editor.undos, editor.redos, false); }

std::optional<TableChange> RedoChange() { return Replay(editor.redos, editor.undos, true); }

void TogglePen() { down = !down; }

void SetStep(int32_t cells) { step = cells; }

void UseMachine(std::optional<Machine> machine) { session_machine = std::move(machine); }

namespace {

// The table is as the file called name holds it.
void Filed(const std::string& name, Format format) {
    editor.exportedpoints = numpoints;
    editor.filedchanges = editor.undos.size();
    editor.filename = name;
    editor.fileformat = format;
}

}  // namespace

void AppendDrawing(const Drawing& drawing, const std::string& name) {
    for (const Point& p : drawing.points) AddPoint(p);
    Filed(name, drawing.format);
}

std::string ProgramText(Format format, std::span<const Point> table) {
    if (session_machine && session_machine->format == format) return MachineProgram(*session_machine, table);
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
        Filed(name, format);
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

uint32_t UnexportedPoints() {
    if (editor.filedchanges == editor.undos.size()) return 0;
    uint32_t added = numpoints - editor.exportedpoints;
    return added > 0 ? added : numpoints;
}

std::span<const Point> Table() { return {points, numpoints}; }
