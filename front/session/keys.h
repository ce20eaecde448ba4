// keys.h - the one key table that both front ends act by, and that the
// screen's banner and key list are drawn from: a row a key, with what it does
// and how the banner and the key list name it.
//
//     std::optional<KeyAction> action = BoundAction(key, screen);   // nothing: the key does nothing
//     for (const KeyBinding& binding : KEY_BINDINGS) ...            // the key list, the banners
#ifndef KEYS_H
#define KEYS_H

#include <optional>

// What a key does.
enum KeyAction {
    MOVE_LEFT, MOVE_RIGHT, MOVE_UP, MOVE_DOWN, ASK_STEP, TOGGLE_PEN, PLACE, DELETE_POINT,
    UNDO, REDO, SHOW_PATH, EXPORT, WRITE_BACK, SEND_DRAWING, CONNECT, JOG_MODE, JOG_Z_UP, JOG_Z_DOWN, HOME, UNLOCK,
    GO_TO_CURSOR, PIN_DRAWING, ZERO_Z, FRAME, TYPE_LINE, STOP_MACHINE, SHOW_HELP, REDRAW, QUIT,
};

inline constexpr int CTRL_D = 4;
inline constexpr int ESC = 27;
inline constexpr int CTRL_L = 12;
inline constexpr int CTRL_R = 18;

// One key and what it does, in both front ends or in the screen mode only.
// The screen's key list shows the bindings that have names; its banner names
// those that have a banner text, as far as the terminal's width allows.
struct KeyBinding {
    int key;
    KeyAction action;
    bool screen_only = false;
    const char* names = nullptr;  // the key as the key list names it, with the screen's other keys for it
    const char* does = nullptr;
    const char* banner = nullptr;  // the key as the banner names it, "undo u"; nothing for a key it leaves out
    // Which keys a banner keeps as the terminal narrows: those of rank 1 are
    // kept longest, and those of rank 0 even alone, without the program's name.
    int rank = 0;
    const char* fuller = nullptr;  // a longer banner text, once the keys of the next rank fit too
    bool over_grid = false;        // named on the banner over the whole grid
};

// The keys of both front ends. Every other key does nothing.
inline constexpr KeyBinding KEY_BINDINGS[] = {
    {.key = 'a', .action = MOVE_LEFT, .names = "a Left", .does = "cursor left by the step",
     .banner = "move a e , o", .rank = 2, .fuller = "move a e , o arrows", .over_grid = true},
    {.key = 'e', .action = MOVE_RIGHT, .names = "e Right", .does = "cursor right by the step"},
    {.key = ',', .action = MOVE_UP, .names = ", Up", .does = "cursor up by the step"},
    {.key = 'o', .action = MOVE_DOWN, .names = "o Down", .does = "cursor down by the step"},
    {.key = '.', .action = ASK_STEP, .names = ".", .does = "asks for a new step", .banner = "step .", .rank = 4},
    {.key = 'p', .action = TOGGLE_PEN, .names = "p", .does = "flips the pen flag", .banner = "pen p", .rank = 4,
     .over_grid = true},
    {.key = ' ', .action = PLACE, .names = "space", .does = "places a point", .banner = "point space", .rank = 2,
     .over_grid = true},
    {.key = 'x', .action = DELETE_POINT, .screen_only = true, .names = "x",
     .does = "deletes the latest point in the cursor's cell", .banner = "delete x", .rank = 4},
    {.key = 'u', .action = UNDO, .screen_only = true, .names = "u", .does = "undoes the last change to the points",
     .banner = "undo u", .rank = 2, .over_grid = true},
    {.key = CTRL_R, .action = REDO, .screen_only = true, .names = "Ctrl-R", .does = "redoes what u undid",
     .banner = "redo Ctrl-R", .rank = 4},
    {.key = 'v', .action = SHOW_PATH, .screen_only = true, .names = "v", .does = "shows or hides the path",
     .banner = "path v", .rank = 4, .over_grid = true},
    {.key = 'y', .action = EXPORT, .names = "y", .does = "exports: format, then file name", .banner = "export y",
     .rank = 2, .over_grid = true},
    {.key = 'w', .action = WRITE_BACK, .screen_only = true, .names = "w",
     .does = "writes back to the file opened or last written", .banner = "write w", .rank = 3},
    {.key = 's', .action = SEND_DRAWING, .screen_only = true, .names = "s",
     .does = "sends the drawing to the GRBL controller", .banner = "send s", .rank = 5},
    {.key = 'c', .action = CONNECT, .screen_only = true, .names = "c",
     .does = "connects to the GRBL controller or disconnects", .banner = "connect c", .rank = 5},
    {.key = 'j', .action = JOG_MODE, .screen_only = true, .names = "j",
     .does = "jog mode: the cursor keys move the tool", .banner = "jog j", .rank = 5},
    {.key = '+', .action = JOG_Z_UP, .screen_only = true, .names = "+",
     .does = "jog mode: Z up by a tenth of the step"},
    {.key = '-', .action = JOG_Z_DOWN, .screen_only = true, .names = "-",
     .does = "jog mode: Z down by a tenth of the step"},
    {.key = 'h', .action = HOME, .screen_only = true, .names = "h", .does = "homes the machine ($H), after asking",
     .banner = "home h", .rank = 6},
    {.key = 'l', .action = UNLOCK, .screen_only = true, .names = "l",
     .does = "unlocks the machine ($X) without homing", .banner = "unlock l", .rank = 6},
    {.key = 'g', .action = GO_TO_CURSOR, .screen_only = true, .names = "g",
     .does = "the tool goes to the cursor's cell", .banner = "go g", .rank = 6},
    {.key = 'z', .action = PIN_DRAWING, .screen_only = true, .names = "z",
     .does = "pins the cursor's cell where the tool stands", .banner = "pin z", .rank = 6},
    {.key = 'Z', .action = ZERO_Z, .screen_only = true, .names = "Z", .does = "sets work Z zero at the tool's tip"},
    {.key = 'f', .action = FRAME, .screen_only = true, .names = "f",
     .does = "traces the drawing's frame, the tool off", .banner = "frame f", .rank = 6},
    {.key = ':', .action = TYPE_LINE, .screen_only = true, .names = ":",
     .does = "sends a line of your own to the controller", .banner = "line :", .rank = 6},
    {.key = ESC, .action = STOP_MACHINE, .screen_only = true, .names = "Esc",
     .does = "stops the machine: a jog, homing, a go"},
    {.key = '?', .action = SHOW_HELP, .screen_only = true, .names = "? F1", .does = "shows these keys",
     .banner = "keys ?", .rank = 0, .over_grid = true},
    {.key = CTRL_L, .action = REDRAW, .screen_only = true, .names = "Ctrl-L", .does = "redraws the screen"},
    {.key = 'q', .action = QUIT, .names = "q Ctrl-D", .does = "quits", .banner = "quit q", .rank = 1,
     .over_grid = true},
    {.key = CTRL_D, .action = QUIT, .screen_only = true},
};

// What key does in the line console, or in the screen mode when screen is
// set; nothing for a key without a binding.
std::optional<KeyAction> BoundAction(int key, bool screen);

#endif
