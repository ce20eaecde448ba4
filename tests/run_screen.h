// Runs the program on a pseudo-terminal and reads the screen back through
// libvterm, a real terminal emulator, cell by cell as a person would see it.
//
//     ScreenRun run;
//     StartOnScreen(run, dir, {"--screen"});
//     ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 1).starts_with("Number of Points: 0"); }));
//     Type(run, "e");
//     PressKey(run, VTERM_KEY_RIGHT);
//     int status = Finish(run);
#ifndef RUN_SCREEN_H
#define RUN_SCREEN_H

#include <termios.h>
#include <vterm.h>

#include <functional>
#include <memory>

#include "tests/run_penwold.h"

// A program running on a terminal of its own.
struct ScreenRun {
    pid_t pid = -1;
    int terminal = -1;  // the side the test types into and reads from
    int side = -1;      // the program's side, kept open so its modes can be read after it ends
    int status = -1;    // once ended: the exit status, or KilledBy(signal number)
    termios before{};   // the terminal's modes before the program started
    size_t received = 0;  // bytes the program has printed
    int bells = 0;        // times the terminal's bell rang
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt{nullptr, vterm_free};
    VTermScreen* screen = nullptr;
};


// Starts the program with args in dir on a terminal of the given size, as
// TERM=xterm, run by wrapper where one is given. Whatever shell_text holds is
// on the screen before, as a shell would have left it.
inline void StartOnScreen(ScreenRun& run, const fs::path& dir, const std::vector<std::string>& args,
                          int rows = 51, int columns = 98, const std::string& shell_text = "",
                          const std::function<void()>& before_exec = nullptr,
                          const std::vector<std::string>& wrapper = {}) {
    run.vt.reset(vterm_new(rows, columns));
    vterm_set_utf8(run.vt.get(), 1);
    run.screen = vterm_obtain_screen(run.vt.get());
    static const VTermScreenCallbacks count_bells = [] {
        VTermScreenCallbacks callbacks{};
        callbacks.bell = [](void* bells) {
            ++*static_cast<int*>(bells);
            return 1;
        };
        return callbacks;
    }();
    vterm_screen_set_callbacks(run.screen, &count_bells, &run.bells);
    vterm_screen_enable_altscreen(run.screen, 1);
    vterm_screen_reset(run.screen, 1);
    vterm_input_write(run.vt.get(), shell_text.data(), shell_text.size());
    Child child = Launch(PENWOLD_BINARY, {.args = args,
                                          .terminal = true,
                                          .rows = static_cast<unsigned short>(rows),
                                          .columns = static_cast<unsigned short>(columns),
                                          .modes = [&](termios& modes) { run.before = modes; },
                                          .keep_side = true,
                                          .set_up = [&] {
                                              if (chdir(dir.c_str()) != 0) _exit(127);
                                              setenv("TERM", "xterm", 1);
                                              if (before_exec) before_exec();
                                          },
                                          .wrapper = wrapper});
    if (child.pid < 0) ADD_FAILURE() << "no pseudo-terminal";
    run.pid = child.pid;
    run.terminal = child.input;
    run.side = child.side;
}

// Feeds what the program printed to the emulator, for at most wait_ms; true
// when something came.
inline bool Pump(ScreenRun& run, int wait_ms) {
    int open[1] = {run.terminal};
    return DrainOnce(open, wait_ms, [&](size_t, std::string_view bytes) {
        run.received += bytes.size();
        vterm_input_write(run.vt.get(), bytes.data(), bytes.size());
    });
}

// Waits until holds() is true of the screen, or gives up after a generous
// while and says so.
inline bool WaitFor(ScreenRun& run, const std::function<bool()>& holds) {
    return WaitUntil(std::chrono::seconds(20), [&] {
        if (holds()) return true;
        Pump(run, 50);
        return false;
    });
}

inline void Type(ScreenRun& run, std::string_view keys) {
    if (write(run.terminal, keys.data(), keys.size()) != std::ssize(keys)) ADD_FAILURE() << "cannot type";
}

// Presses a key the way the terminal sends it in its present mode (arrow
// keys differ once the program has asked for the keypad).
inline void PressKey(ScreenRun& run, VTermKey key) {
    vterm_keyboard_key(run.vt.get(), key, VTERM_MOD_NONE);
    char bytes[32];
    size_t n = vterm_output_read(run.vt.get(), bytes, sizeof bytes);
    Type(run, std::string_view(bytes, n));
}

// The character in a cell of the screen; a space where there is none.
inline char CellAt(const ScreenRun& run, int row, int column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(run.screen, VTermPos{row, column}, &cell);
    return cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
}

// A whole row of the screen, blanks at its end dropped.
inline std::string Row(const ScreenRun& run, int row) {
    int rows = 0, columns = 0;
    vterm_get_size(run.vt.get(), &rows, &columns);
    std::string text;
    for (int column = 0; column < columns; ++column) text += CellAt(run, row, column);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Where the terminal's cursor stands.
inline VTermPos CursorAt(const ScreenRun& run) {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(run.vt.get()), &pos);
    return pos;
}

// Where c first stands on the screen, row by row; row -1 when it is nowhere.
inline VTermPos Find(const ScreenRun& run, char c) {
    int rows = 0, columns = 0;
    vterm_get_size(run.vt.get(), &rows, &columns);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (CellAt(run, row, column) == c) return {row, column};
    return {-1, -1};
}

// Whether a cell is drawn in the terminal's own foreground colour.
inline bool InDefaultColour(const ScreenRun& run, int row, int column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(run.screen, VTermPos{row, column}, &cell);
    return VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
}

// Presses and lets go of a mouse button over a cell, as the terminal reports
// it in the mode the program asked for (nothing when it asked for none).
// Button 1 is the left one; 4 and 5 are the wheel turned up and down.
inline void Click(ScreenRun& run, int row, int column, int button = 1) {
    vterm_mouse_move(run.vt.get(), row, column, VTERM_MOD_NONE);
    vterm_mouse_button(run.vt.get(), button, true, VTERM_MOD_NONE);
    if (button < 4) vterm_mouse_button(run.vt.get(), button, false, VTERM_MOD_NONE);
    char bytes[64];
    size_t n = vterm_output_read(run.vt.get(), bytes, sizeof bytes);
    Type(run, std::string_view(bytes, n));
}

// Resizes the terminal, as a person dragging the window's corner does.
inline void Resize(ScreenRun& run, int rows, int columns) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ioctl(run.terminal, TIOCSWINSZ, &size);
    vterm_set_size(run.vt.get(), rows, columns);
}

// Waits for the program to end, feeding the emulator what it still prints,
// and gives the exit status (KilledBy(its number) after a signal). The
// terminal stays open on the program's side, so its end brings no hang-up
// to wake the wait: it looks again every few milliseconds.
inline int Finish(ScreenRun& run) {
    run.status = WaitForExit(run.pid, [&] { Pump(run, 5); });
    while (Pump(run, 0)) {}
    return run.status;
}

// Ends the program however it stands, and closes the terminal.
inline void Stop(ScreenRun& run) {
    if (run.pid > 0 && run.status < 0 && waitpid(run.pid, nullptr, WNOHANG) == 0) {
        kill(run.pid, SIGKILL);
        waitpid(run.pid, nullptr, 0);
    }
    if (run.terminal >= 0) close(run.terminal);
    if (run.side >= 0) close(run.side);
    run.terminal = run.side = -1;
}

// Whether two sets of terminal modes are the same in every field a program
// can change.
inline bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

#endif
