// Text as the readers take it: quoting, the byte-order mark, and the
// numbered lines of a file, walked with quern's TakeLine; a UTF-8
// character's length is quern's Utf8Length.
#include <string>
#include <string_view>
#include <vector>

#include "drawing/drawing.h"
#include "quern/querntext.h"

size_t Utf8CharLength(std::string_view text) { return Utf8Length(text); }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string_view WithoutByteOrderMark(std::string_view text) {
    if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
    return text;
}

NumberedLine NextLine(std::string_view text, size_t& pos, size_t& counted) {
    std::string_view line = TakeLine(text, pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return {++counted, line};
}

std::vector<NumberedLine> FilledLines(std::string_view text, size_t& lines_in_all) {
    text = WithoutByteOrderMark(text);
    std::vector<NumberedLine> lines;
    lines_in_all = 0;
    for (size_t pos = 0; pos < text.size();) {
        NumberedLine line = NextLine(text, pos, lines_in_all);
        if (!line.text.empty()) lines.push_back(line);
    }
    return lines;
}
