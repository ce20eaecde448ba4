// A line of G-code read as GRBL 1.1 reads it: comments and blanks left out,
// then words of a letter and a number; and GRBL's reading of a number.
#include "drawing/gcodelexer.h"

#include <charconv>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The words of the kept text, or nothing when a word has no letter or its
// letter no number.
std::optional<std::vector<GcodeWord>> Words(std::string_view kept) {
    std::vector<GcodeWord> words;
    while (!kept.empty()) {
        char letter = UpperCase(kept.front());
        kept.remove_prefix(1);
        std::optional<double> value = TakeGcodeNumber(kept);
        if (letter < 'A' || letter > 'Z' || !value) return std::nullopt;
        words.push_back({letter, *value});
    }
    return words;
}

}  // namespace

GcodeLine ReadGcodeLine(std::string_view line) {
    GcodeLine read;
    for (size_t i = 0; i < line.size() && line[i] != ';'; ++i) {
        if (line[i] == '(') {
            i = line.find(')', i);
            if (i == std::string_view::npos) read.comment_open = true;
            if (i == std::string_view::npos) break;
        } else if (line[i] != ' ' && line[i] != '\t') {
            read.kept += line[i];
        }
    }
    read.words = Words(read.kept);
    return read;
}

std::optional<double> TakeGcodeNumber(std::string_view& text) {
    size_t at = 0;
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) at = 1;
    const size_t digits_from = at;
    size_t digits = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        if (IsDigit(text[at]))
            ++digits;
        else if (text[at] == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0) return std::nullopt;
    double value = 0;
    const char* last = text.data() + at;
    auto [end, error] = std::from_chars(text.data() + digits_from, last, value, std::chars_format::fixed);
    if (error != std::errc() || end != last) return std::nullopt;  // beyond what a double holds
    text.remove_prefix(at);
    return negative ? -value : value;
}

bool IsGrblRealTime(char c) {
    return c == '!' || c == '~' || c == '?' || c == '\x18' || static_cast<unsigned char>(c) > 0x7F;
}
