// What a key does in the screen mode: the key table's action for it, the
// mouse, and what the message line says of a change that is not to be seen
// at once.
#include <curses.h>

#include <optional>
#include <string>

#include "front/screen/screen.h"

namespace {

// Rows the mouse wheel scrolls.
constexpr int WHEEL_ROWS = 3;

// The key that the binding table knows for one of the screen's own keys.
int TableKey(int key) {
    switch (key) {
    case KEY_LEFT: return 'a';
    case KEY_RIGHT: return 'e';
    case KEY_UP: return ',';
    case KEY_DOWN: return 'o';
    case KEY_F(1): return '?';
    default: return key;
    }
}

// "point 3" for the point at index in the table.
std::string PointNumber(uint32_t index) { return "point " + std::to_string(index + 1); }

// Undoes the latest change, or redoes the latest undone, and says what it did
// when it is not to be seen at once: a point deleted or put back in the
// middle of the path.
void UndoOrRedo(bool undo) {
    std::optional<TableChange> change = undo ? UndoChange() : RedoChange();
    if (!change) {
        Complain(undo ? "Nothing to undo" : "Nothing to redo");
        return;
    }
    bool removed = change->added == undo;
    if (!change->added)
        screen_state.message = (removed ? "Deleted " : "Put back ") + PointNumber(change->index);
}

// Scrolls the view by the mouse wheel, or moves the cursor to the grid cell
// clicked.
void ApplyMouse() {
    MEVENT event{};
    if (getmouse(&event) != OK) return;
    View view = FrameView();
    if (event.bstate & (BUTTON4_PRESSED | BUTTON5_PRESSED)) {
        if (view.whole || view.rows >= GRID_ROWS) return;
        // As far as keeps the cursor in view: the next frame's view follows
        // it with no margin.
        screen_state.view_top += event.bstate & BUTTON4_PRESSED ? -WHEEL_ROWS : WHEEL_ROWS;
        screen_state.wheeled = true;
        return;
    }
    int x = view.left + event.x, y = view.top + event.y - view.screen_top;
    if (event.y >= view.screen_top && event.y < view.screen_top + view.rows && OnGrid(x, y)) PutCursor(x, y);
}

}  // namespace

std::optional<KeyAction> ScreenAction(int key) { return BoundAction(TableKey(key), true); }

void ShowKeyList() {
    screen_state.list_name.clear();
    screen_state.key_list_page = 0;
}

bool KeyListTakes(int key) {
    ScreenState& state = screen_state;
    if (!state.key_list_page || key == KEY_RESIZE || TerminalTooSmall()) return false;
    if (++*state.key_list_page >= state.key_list_pages) state.key_list_page.reset();
    return true;
}

void ApplyKey(int key) {
    if (key == KEY_MOUSE) {
        ApplyMouse();
        return;
    }
    screen_state.wheeled = false;
    std::optional<KeyAction> action = ScreenAction(key);
    if (!action) {
        OnlyRedraws(key);
        return;  // every other key, a resize included, only redraws
    }
    switch (*action) {
    case MOVE_LEFT: MoveCursor(LEFT); break;
    case MOVE_RIGHT: MoveCursor(RIGHT); break;
    case MOVE_UP: MoveCursor(UP); break;
    case MOVE_DOWN: MoveCursor(DOWN); break;
    case TOGGLE_PEN: TogglePen(); break;
    case PLACE:
        if (!PlacePoint()) Complain("The table is full: it holds " + std::to_string(MAXPOINTS) + " points");
        break;
    case DELETE_POINT:
        if (std::optional<uint32_t> index = DeletePointAt(X, Y))
            screen_state.message = "Deleted " + PointNumber(*index);
        else
            Complain("No point here to delete");
        break;
    case UNDO:
    case REDO: UndoOrRedo(*action == UNDO); break;
    case SHOW_PATH: screen_state.path_shown = !screen_state.path_shown; break;
    case ASK_STEP: AskStep(); break;
    case EXPORT: CompileOnScreen(); break;
    case WRITE_BACK: WriteBack(); break;
    case SEND_DRAWING: SendOnScreen(); break;
    case CONNECT: ConnectOrDisconnect(); break;
    case JOG_MODE: ToggleJogMode(); break;
    case JOG_Z_UP:
    case JOG_Z_DOWN: JogZ(*action == JOG_Z_UP ? 1 : -1); break;
    case HOME: Home(); break;
    case UNLOCK: Unlock(); break;
    case GO_TO_CURSOR: GoToCursor(); break;
    case PIN_DRAWING: PinDrawing(); break;
    case ZERO_Z: ZeroZ(); break;
    case FRAME: FrameDrawing(); break;
    case TYPE_LINE: TypeLine(); break;
    case STOP_MACHINE: break;  // the machine takes it first
    case SHOW_HELP: ShowKeyList(); break;
    case REDRAW: clearok(curscr, TRUE); break;
    case QUIT: break;  // the key loop asks
    }
}
