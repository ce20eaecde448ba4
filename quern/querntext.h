// querntext.h - text helpers: UTF-8 characters, caret notation, and the
// lines of a text in memory. Pure functions on strings: no I/O.
//
//     if (!Utf8Continues(byte)) ++columns;                // a byte that starts a character
//     size_t length = Utf8Length(text);                   // its first character's bytes, 0 if none
//     std::string safe = CaretNotation(name);             // control bytes as ^[, 8-bit ones as M-^[
//     for (size_t at = 0; at < text.size();) use(TakeLine(text, at));  // every line, blank ones too
//     for (std::string_view line : SplitLines(text, "\r\n")) ...        // the non-empty ones
#ifndef QUERNTEXT_H
#define QUERNTEXT_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Whether byte continues a UTF-8 character (10xxxxxx) rather than starting
// one: a text takes a screen column for each byte that does not.
inline bool Utf8Continues(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The length of the UTF-8 character that text starts with: 1 to 4, or 0
// when it starts with no whole, valid one (a stray or cut-off byte).
inline size_t Utf8Length(std::string_view text) {
    auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    auto follows = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
    unsigned lead = byte(0);
    if (text.empty() || lead < 0x80) return text.empty() ? 0 : 1;
    if (lead >= 0xc2 && lead <= 0xdf) return follows(1, 0x80, 0xbf) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        unsigned low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;  // no overlong, no surrogate
        return follows(1, low, high) && follows(2, 0x80, 0xbf) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        unsigned low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
        return follows(1, low, high) && follows(2, 0x80, 0xbf) && follows(3, 0x80, 0xbf) ? 4 : 0;
    }
    return 0;
}

// Text as the console may show it, so that text from outside can never
// drive the terminal: each control byte in caret notation (ESC as ^[, DEL as
// ^?), and each 8-bit control, as a byte from 0x80 to 0x9F outside a UTF-8
// character or as a character from U+0080 to U+009F in UTF-8, as M- and the
// caret notation of its low seven bits, as cat -v shows the byte (CSI as
// M-^[). Every other byte, whole UTF-8 characters included, stays as it is.
inline std::string CaretNotation(std::string_view text) {
    std::string shown;
    auto caret = [&shown](unsigned byte) {
        shown += '^';
        shown += static_cast<char>(byte ^ 0x40);
    };
    while (!text.empty()) {
        size_t length = Utf8Length(text);
        auto first = static_cast<unsigned char>(text[0]);
        auto second = length == 2 ? static_cast<unsigned char>(text[1]) : 0u;
        unsigned eight_bit = length == 0 ? first : first == 0xc2 && second <= 0x9f ? second : 0;
        if ((first >= 0x01 && first <= 0x1f) || first == 0x7f) {
            caret(first);
        } else if (eight_bit >= 0x80 && eight_bit <= 0x9f) {
            shown += "M-";
            caret(eight_bit & 0x7f);
        } else {
            shown += text.substr(0, std::max<size_t>(length, 1));
        }
        text.remove_prefix(std::max<size_t>(length, 1));
    }
    return shown;
}

// The line of text that starts at pos, without its line feed; pos moves on
// to the start of the line after it. A final line feed ends the last line
// rather than starting one: a walk over the lines stops once pos reaches
// text.size().
inline std::string_view TakeLine(std::string_view text, size_t& pos) {
    size_t stop = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, stop - pos);
    pos = stop + 1;
    return line;
}

// The non-empty runs of text between separator characters, in order.
inline std::vector<std::string_view> SplitLines(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> lines;
    size_t start = text.find_first_not_of(separators);
    while (start != std::string_view::npos) {
        size_t end = std::min(text.find_first_of(separators, start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(separators, end);
    }
    return lines;
}

#endif
