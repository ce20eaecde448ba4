// quernconsole.h - small console helpers: colours, warnings, numbers, input.
//
// Output goes to stdout through stdio. Every read here flushes stdout first, so
// whatever was printed is on the console before the program waits for input;
// callers need no other flush.
//
//     Warn("Disk almost full");          // "WARNING:..." , bell, waits for a key
//     std::string s = IntToString(-3);   // "-3"
//     if (auto n = ReadInt()) use(*n);   // like scanf("%d"), without overflow
//     if (auto w = ReadWord()) use(*w);  // like scanf("%s"), of any length
#ifndef QUERNCONSOLE_H
#define QUERNCONSOLE_H

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Writes a caller-supplied terminal colour sequence unchanged.
inline void SetColour(std::string_view colour) {
    std::fwrite(colour.data(), 1, colour.size(), stdout);
}

// Writes the terminal's attribute reset: ESC [ 0 m.
inline void ResetColour() { std::fputs("\x1b[0m", stdout); }

// Reads one character from stdin after flushing stdout; EOF at end of input.
inline int ReadChar() {
    std::fflush(stdout);
    return std::getchar();
}

// Prints "WARNING:" and the message on one line, rings the bell and waits for
// one character, which it discards.
inline void Warn(std::string_view message) {
    std::fputs("WARNING:", stdout);
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputs("\n\a", stdout);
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
// either way. Callers tell end of input from a non-number with feof(stdin).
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
    if (c != EOF) std::ungetc(c, stdin);
    int64_t value = negative ? -magnitude : magnitude;
    if (!any_digit || !in_range || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// Reads a whitespace-delimited word as scanf's %s does, of any length; the
// white space after it is left unread. Gives nothing at end of input.
inline std::optional<std::string> ReadWord() {
    int c = SkipSpace();
    if (c == EOF) return std::nullopt;
    std::string word;
    for (; c != EOF && !std::isspace(c); c = ReadChar()) word += static_cast<char>(c);
    if (c != EOF) std::ungetc(c, stdin);
    return word;
}

#endif
