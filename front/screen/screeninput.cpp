// The screen mode's keys: waiting for them with the signals that may come
// meanwhile (a resize, Ctrl-Z, an ending signal), escape sequences that
// ncurses does not know, and the terminal's flow control keys.
#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>

#include "front/screen/screen.h"
#include "quern/quernconsole.h"

namespace {

// Waits for the terminal's input or for a signal, such as a resize, which
// is blocked but while waiting so that none is missed. Notes a terminal that
// went away.
void WaitForKey() {
    if (Connected()) return WaitForKeyOrMachine();
    if (WaitForInput(&screen_state.waiting_mask) != INPUT_READY) return;
    pollfd input{0, POLLIN, 0};
    screen_state.input_gone = poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// After an Esc: Esc itself when nothing came with it, else the rest of an
// escape sequence that ncurses did not know (an Alt key, a key or a mouse
// report of another terminal), read and dropped, so that its bytes do not
// act as keys.
int EscapeOrSequence() {
    int next = getch();
    if (next == ERR) return ESC;
    if (next == '[' || next == 'O') {
        int c = getch();
        if (next == '[' && c == 'M') {  // an old-style mouse report: three bytes follow
            for (int i = 0; i < 3; ++i) getch();
        } else {
            // Parameters and intermediates up to the final byte.
            while (c != ERR && !(c >= 0x40 && c <= 0x7E)) c = getch();
        }
    }
    return UNKNOWN_SEQUENCE;
}

void OnSuspend(int) { screen_state.suspend_asked = 1; }

// Ctrl-Z while connected: a program stopped could not watch the machine,
// and the controller would take its silence for a port gone. In a prompt,
// whose words stay on the message line, the bell alone says so.
void RefuseSuspend() {
    if (screen_state.waiting_at_editor)
        TellNews({true, "Ctrl-Z does not suspend while connected to the machine: c disconnects first"});
    else
        beep();
}

// Gives the terminal back and stops, as Ctrl-Z does, and takes it again when
// continued. A signal that ends the session while it is stopped (kill %1 sends
// SIGCONT with it) ends it without taking the terminal again: a program in
// the background that set the terminal's modes would be stopped once more,
// and its points would wait unsaved. While connected it is refused.
void Suspend() {
    screen_state.suspend_asked = 0;
    if (Connected()) return RefuseSuspend();
    endwin();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);  // blocked: it stops the program once unblocked
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGTSTP, OnSuspend);
    if (EndingSignal()) return;
    clearok(curscr, TRUE);  // the shell drew over the screen meanwhile
    ShowFrame();
}

}  // namespace

std::optional<int> ReadyKey() {
    int key = getch();
    if (key == ERR) return std::nullopt;
    return key == ESC ? EscapeOrSequence() : key;
}

std::optional<int> NextKey() {
    for (;;) {
        if (screen_state.suspend_asked) Suspend();
        if (EndingSignal() || screen_state.input_gone) return std::nullopt;
        if (std::optional<int> key = ReadyKey()) return key;
        WaitForKey();
    }
}

bool OnlyRedraws(int key) {
    if (key == CTRL_L) clearok(curscr, TRUE);
    return key == KEY_RESIZE || key == CTRL_L || key == KEY_MOUSE || key == UNKNOWN_SEQUENCE;
}

void RefuseUnseen(int key) {
    if (!OnlyRedraws(key)) beep();
}

bool IsEnter(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }
bool IsBackspace(int key) { return key == KEY_BACKSPACE || key == 127 || key == 8; }

bool TakeJobControl() {
    // Ctrl-Z is handled here rather than by ncurses, which leaves it alone
    // when a handler is already in place; like a resize, it comes only while
    // a key is waited for.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGWINCH);
    sigaddset(&held, SIGTSTP);
    sigprocmask(SIG_BLOCK, &held, &screen_state.waiting_mask);
    struct sigaction before {};
    sigaction(SIGTSTP, nullptr, &before);
    bool job_control = before.sa_handler == SIG_DFL;  // not ignored, as by a shell without job control
    if (job_control) signal(SIGTSTP, OnSuspend);
    return job_control;
}

void GiveBackJobControl(bool took_suspend) {
    if (took_suspend) signal(SIGTSTP, SIG_DFL);
    sigprocmask(SIG_SETMASK, &screen_state.waiting_mask, nullptr);
}

// Ctrl-S would pause the terminal's output until Ctrl-Q, and ncurses writes
// again after a signal interrupts a write that waits, so a kill could not end
// a paused session. As other full-screen editors do, the screen mode takes
// Ctrl-S and Ctrl-Q as keys instead (they do nothing). ncurses keeps these
// modes as the program's own and gives the terminal's back at the end.
void TakeFlowControlKeys() {
    termios modes{};
    if (tcgetattr(0, &modes) != 0) return;
    modes.c_iflag &= ~IXON;
    tcsetattr(0, TCSANOW, &modes);
    def_prog_mode();
}
