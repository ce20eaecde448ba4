// quernconsole.h - small console helpers: colours, warnings, numbers, input,
// and the one way the program reports a problem.
//
// The helpers that other programs call by these names, with these
// signatures: SetColour, ResetColour, Warn and IntToString. They write to
// standard output through stdio, so that a caller's own printf, puts and
// std::cout stay in order with them, and exit or fflush(stdout) delivers
// everything.
//
// A program that writes its console only through these helpers may take the
// console (TakeConsole): from then on text gathers in a buffer of its own
// and leaves in large writes when the program is about to wait, through a
// descriptor that never blocks, so that a signal can end any write that
// waits (console_wake, which a signal handler wakes with WakeConsole). Input
// is read from file descriptor 0 through a buffer of its own: ReadChar takes
// the next byte from the buffer, and only when the buffer is empty, that is
// when the program is about to wait, does it flush the output and read(2)
// more. So whatever was printed is on the console
// before the program waits for input, and keys that are already there (a
// pasted line, a key script) let frames gather and leave in large writes.
// Callers that read stdin must do so only through these functions, or hand
// the whole terminal to a library that reads it and wait with WaitForInput.
//
//     Warn("Disk almost full");          // "WARNING:..." , bell, waits for a key
//     std::string s = IntToString(-3);   // "-3"
//     if (auto n = ReadInt()) use(*n);   // like scanf("%d"), without overflow
//     if (auto w = ReadWord()) use(*w);  // like scanf("%s"), of any length
//     TakeConsole();                     // only this program writes the console from now on
//     Output("text"); OutputLine("line");  // gathered, as stdio would
//     if (!FlushOutput()) ...            // console_output.error says why
//     MakeConsoleWake();                 // then a handler's WakeConsole() ends every wait
//     ReportError("Error reading input", err);  // "what: strerror" on stderr
//     std::string said = ErrorText(what, err);  // the same text, for a message line
#ifndef QUERNCONSOLE_H
#define QUERNCONSOLE_H

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Standard input as the console helpers read it.
struct ConsoleInput {
    char buffer[1 << 16];  // bytes read but not yet taken
    size_t next = 0;       // the next byte to take
    size_t end = 0;        // one past the last byte read
    bool ended = false;    // end of input was met (or a read failed): every read gives EOF
    int error = 0;         // errno of a failed read, 0 if none
};
inline ConsoleInput console_input;

// The wake pipe: once its read end is readable, it wakes a read that waits
// for input and makes it give up. A signal handler writes to it
// (WakeConsole), so that the program acts on the signal outside the handler.
//
// The contract: once console_wake is woken, every wait of these helpers and
// of quern/quernfile.h gives up rather than waits on: a read of input gives
// EOF, a write to the taken console or a file (WriteWhole) fails with EINTR,
// and so does an open that waits for a FIFO's reader. Each of these waits in
// one poll (or pselect) with console_wake.fd, on a descriptor that does not
// block, so a signal whose handler woke it just before the wait began is
// never missed. Whoever must still write after the signal, such as a rescue
// file, calls HearConsoleWake first.
struct ConsoleWake {
    int fd = -1;      // the end the waits watch; -1 while nothing wakes them
    int writer = -1;  // the end WakeConsole writes to
};
inline ConsoleWake console_wake;

// Moves fd, which may have landed on a closed standard stream, to a
// descriptor above 2, closed at exec. Gives the new descriptor, or -1.
inline int AboveStandardStreams(int fd) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Makes the wake pipe, both ends above the standard streams (with standard
// input closed, a new pipe would become descriptor 0, and the program would
// wait for keys on its own pipe), and its writer non-blocking, so that a
// handler never waits on a pipe that is full: it is awake already. False,
// and nothing wakes the waits, when no pipe can be had.
inline bool MakeConsoleWake() {
    int made[2];
    if (pipe(made) != 0) return false;
    ConsoleWake wake{AboveStandardStreams(made[0]), AboveStandardStreams(made[1])};
    if (wake.fd < 0 || wake.writer < 0) {
        for (int end : {wake.fd, wake.writer})
            if (end >= 0) close(end);
        return false;
    }
    fcntl(wake.writer, F_SETFL, O_NONBLOCK);
    console_wake = wake;
    return true;
}

// Wakes every wait, from now on at once. Safe in a signal handler.
inline void WakeConsole() {
    int saved = errno;
    if (write(console_wake.writer, "!", 1) < 0) {}  // full already: the waits are awake anyway
    errno = saved;
}

// The wake has been heard: from now on the waits wait as usual, so that what
// must still be written after an ending signal, such as a rescue file, is.
inline void HearConsoleWake() { console_wake.fd = -1; }

// Whether console_wake has been woken: the program is to end.
inline bool InputWoken() {
    pollfd wake{console_wake.fd, POLLIN, 0};
    return console_wake.fd >= 0 && poll(&wake, 1, 0) > 0;
}

// Writes all of text to fd, however the system splits it. Gives 0, or the
// errno of the write that failed: EINTR once console_wake woke. When the
// descriptor takes less than all, this waits until it takes more in one poll
// with console_wake.fd; so a write through a non-blocking descriptor (the taken
// console, a file written in place) gives up at an ending signal whenever it
// comes, and never waits for ever on a pipe nobody reads.
inline int WriteWhole(int fd, std::string_view text) {
    if (InputWoken()) return EINTR;
    while (!text.empty()) {
        ssize_t wrote = write(fd, text.data(), text.size());
        if (wrote < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        if (wrote > 0) text.remove_prefix(static_cast<size_t>(wrote));
        if (text.empty()) break;
        pollfd ready[2] = {{fd, POLLOUT, 0}, {console_wake.fd, POLLIN, 0}};
        poll(ready, console_wake.fd >= 0 ? 2 : 1, -1);
        if (ready[1].revents != 0) return EINTR;  // an interrupted write may also have written a part
    }
    return 0;
}

// Standard output as the console helpers write it: through stdio, until the
// program takes the console.
struct ConsoleOutput {
    bool taken = false;   // TakeConsole ran: text gathers in pending and goes to fd
    int fd = 1;           // where taken text goes
    std::string pending;  // taken text not yet delivered
    bool lost = false;    // a write of taken text failed: what follows is dropped
    int error = 0;        // errno of the first failure to write stdout, 0 while every byte was delivered
};
inline ConsoleOutput console_output;

// The most taken text that gathers before it goes out: what a pipe holds,
// so that a reader takes each write whole and no write waits halfway.
inline constexpr size_t OUTPUT_BUFFER = 1 << 16;

// A descriptor of the program's own, opened non-blocking, on the pipe or
// terminal that standard output is, so that no write to it can wait beyond
// the reach of console_wake. The flags of standard output itself belong to
// whoever shares it (the shell, the other side of a pipe), so they are left
// alone. Standard output itself where it is a regular file (whose writes do
// not wait for a reader) or cannot be opened again (closed, a socket, a pipe
// whose reader has gone, a system without /proc).
inline int NonBlockingConsole() {
    struct stat info;
    if (fstat(1, &info) != 0 || S_ISREG(info.st_mode)) return 1;
    int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fd > 2) return fd < 0 ? 1 : fd;
    int moved = AboveStandardStreams(fd);  // landed on a closed standard stream
    return moved < 0 ? 1 : moved;
}

// Makes the console the program's own: from now on the helpers gather text
// and write it in large pieces (FlushOutput), through NonBlockingConsole. For
// a program that writes standard output only through these helpers.
inline void TakeConsole() {
    if (console_output.taken) return;
    std::fflush(stdout);  // whatever stdio holds goes first
    console_output.fd = NonBlockingConsole();
    console_output.taken = true;
}

// Delivers what the console output holds: stdio's buffer, or the taken
// text. Gives false, and keeps the first cause in console_output.error, when
// the console cannot take it; from then on taken text is dropped, so that a
// console that stopped taking it (a pipe nobody reads, after a signal) is
// never waited on again.
inline bool FlushOutput() {
    ConsoleOutput& out = console_output;
    int err = 0;
    if (!out.taken)
        err = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : errno != 0 ? errno : EIO;
    else
        err = out.lost ? EIO : WriteWhole(out.fd, out.pending);
    out.pending.clear();
    if (err == 0) return true;
    out.lost = true;
    if (out.error == 0) out.error = err;
    return false;
}

// Adds text to the console output. Taken text that would grow past
// OUTPUT_BUFFER first sends what gathered before it.
inline void Output(std::string_view text) {
    ConsoleOutput& out = console_output;
    if (!out.taken) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    if (out.pending.size() + text.size() > OUTPUT_BUFFER) FlushOutput();
    out.pending += text;
    if (out.pending.size() >= OUTPUT_BUFFER) FlushOutput();
}

// Adds text and a line end to the console output, as puts does.
inline void OutputLine(std::string_view text) {
    Output(text);
    Output("\n");
}

// Reports a problem on stderr as one line. Stdout is flushed first, so that
// the report follows what the console already shows.
inline void Report(std::string_view message) {
    FlushOutput();  // what the console shows comes first
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// A failure as the program says it: "what: system description of err".
inline std::string ErrorText(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Reports a failure as ErrorText says it.
inline void ReportError(std::string_view what, int err) { Report(ErrorText(what, err)); }

// What waiting for input came to.
enum InputWait {
    INPUT_READY,        // standard input has something to read, or has ended or failed
    INPUT_INTERRUPTED,  // a signal came while waiting; wait again, or look at what it did
    INPUT_WOKEN,        // console_wake was woken: give up reading
};

// Waits until standard input has something to read, a signal comes, or
// console_wake wakes it (from then on at once). With a mask, the signal
// mask is that mask while it waits, so that a signal otherwise blocked can
// come only while it waits and is never missed.
inline InputWait WaitForInput(const sigset_t* mask = nullptr) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(0, &ready);
    int wake = console_wake.fd;
    if (wake >= 0) FD_SET(wake, &ready);
    int count = pselect(std::max(0, wake) + 1, &ready, nullptr, nullptr, nullptr, mask);
    if (count < 0 && errno == EINTR) return INPUT_INTERRUPTED;
    if (count > 0 && wake >= 0 && FD_ISSET(wake, &ready)) return INPUT_WOKEN;
    return INPUT_READY;  // input, its end, or a failure that the read will report
}

// Reads one byte from stdin; EOF at end of input or after a read error, and
// from then on; EOF too, without ending the input, once console_wake woke
// it. Stdout is flushed whenever the read would have to wait.
inline int ReadChar() {
    ConsoleInput& in = console_input;
    while (in.next == in.end && !in.ended) {
        FlushOutput();
        InputWait wait = WaitForInput();
        if (wait == INPUT_WOKEN) return EOF;
        if (wait == INPUT_INTERRUPTED) continue;
        ssize_t got = read(0, in.buffer, sizeof in.buffer);
        if (got > 0) {
            in.next = 0;
            in.end = static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            in.ended = true;
            if (got < 0) in.error = errno;
        }
    }
    if (in.next == in.end) return EOF;
    return static_cast<unsigned char>(in.buffer[in.next++]);
}

// Puts back the byte that the last ReadChar gave, so the next read gives it
// again. Only that one byte can go back; EOF puts back nothing.
inline void UnreadChar(int c) {
    if (c != EOF && console_input.next > 0) --console_input.next;
}

// True once the input has ended (or failed), so that a caller can tell end of
// input from a non-number.
inline bool InputEnded() { return console_input.ended && console_input.next == console_input.end; }

// Lets reading go on after an end of input, as a terminal allows after Ctrl-D.
// A failed read stays failed.
inline void ResumeInput() {
    if (console_input.error == 0) console_input.ended = false;
}

// True when stdin and stdout are both a terminal: a person is at the keys.
inline bool OnTerminal() { return isatty(0) && isatty(1); }

// Whether standard input is a terminal that has hung up, as when its window
// was closed: its reads give end of input and it answers EIO.
inline bool TerminalHungUp() {
    termios modes;
    return console_input.error == EIO || (tcgetattr(0, &modes) != 0 && errno == EIO);
}

// The terminal's size in columns and rows, or nothing when it cannot be told.
struct ConsoleSize {
    int columns;
    int rows;
};
inline std::optional<ConsoleSize> TerminalSize() {
    winsize size{};
    if (ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
    return ConsoleSize{size.ws_col, size.ws_row};
}

// Writes a caller-supplied terminal colour sequence unchanged.
inline void SetColour(std::string_view colour) { Output(colour); }

// Writes the terminal's attribute reset: ESC [ 0 m.
inline void ResetColour() { Output("\x1b[0m"); }

// Prints "WARNING:" and the message on one line, rings the bell and waits for
// one character, which it discards.
inline void Warn(std::string_view message) {
    Output("WARNING:");
    Output(message);
    Output("\n\a");
    ReadChar();
}

inline std::string IntToString(int32_t n) { return std::to_string(n); }

// Skips white space, newlines included, and returns the first other character
// (EOF at end of input).
inline int SkipSpace() {
    int c = ReadChar();
    while (c != EOF && std::isspace(c)) c = ReadChar();
    return c;
}

// Reads a decimal integer as scanf's %d does: white space skipped, an optional
// sign, then digits. The first character that cannot belong to the number is
// left unread; a sign before it is consumed. Gives nothing when no digit came
// or when the number lies outside the 32-bit range; its digits are consumed
// either way. Callers tell end of input from a non-number with InputEnded.
inline std::optional<int32_t> ReadInt() {
    int c = SkipSpace();
    bool negative = c == '-';
    if (c == '-' || c == '+') c = ReadChar();
    bool any_digit = false;
    bool in_range = true;
    int64_t magnitude = 0;
    for (; c != EOF && std::isdigit(c); c = ReadChar()) {
        any_digit = true;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > int64_t{INT32_MAX} + 1) {
            in_range = false;
            magnitude = 0;  // keeps the sum bounded while the rest is consumed
        }
    }
    UnreadChar(c);
    int64_t value = negative ? -magnitude : magnitude;
    if (!any_digit || !in_range || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// Reads a whitespace-delimited word as scanf's %s does; the white space after
// it is left unread. Keeps at most keep bytes of the word and reads the rest
// without keeping it, so a caller that passes its limit plus one can tell a
// word that is too long. Gives nothing at end of input.
inline std::optional<std::string> ReadWord(size_t keep = SIZE_MAX) {
    int c = SkipSpace();
    if (c == EOF) return std::nullopt;
    std::string word;
    for (; c != EOF && !std::isspace(c); c = ReadChar())
        if (word.size() < keep) word += static_cast<char>(c);
    UnreadChar(c);
    return word;
}

#endif
