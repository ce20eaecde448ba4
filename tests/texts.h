// What the tests feed the program and expect of it, written out once for all
// of them: a small drawing in both formats, the fixed parts of an OpenSBP
// file, the export dialog, tables of points, and where the examples are.
#ifndef TEXTS_H
#define TEXTS_H

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/drawing.h"
#include "quern/quernfile.h"

inline const std::filesystem::path EXAMPLES = std::filesystem::path(PENWOLD_SOURCE_DIR) / "examples";

// Keys that place (10, 20) with the pen flag 0 and (15, 20) with it 1.
inline constexpr std::string_view TWO_POINTS = "eooo pe ";
inline constexpr std::string_view TWO_POINTS_GCODE =
    "G20\n"
    "G0 X0 Y0 Z0\n"
    "G0 X 10 Y 20 Z 0\n"
    "G0 X 15 Y 20 Z 5\n"
    "G0 X0 Y0 Z0\n";
// Lines 1 to 12 of every OpenSBP file, so the first jog is line 13.
inline const std::string SBP_HEADER =
    "'OpenSBP file written by Penwold\n"
    "'Penwold, written by Caswin Dorrel\n"
    "'No responsibilty is taken for any damages to any equipment\n"
    "\n"
    "'Starting\n"
    "SO, 1,1\n"
    "Pause 2\n"
    "SA,\n"
    "&ZUP = 0.25\n"
    "MH\n"
    "\n"
    "'Bulk of instructions\n";
inline const std::string SBP_FOOTER =
    "\n"
    "J2,0,0\n"
    "SO, 1,0\n"
    "'All done. Wait for user.\n"
    "PAUSE";
inline const std::string TWO_POINTS_OPENSBP = SBP_HEADER +
                                              "J2 10 20\n"
                                              "MZ -0,0625\n"
                                              "J2 15 20\n"
                                              "JZ,&ZUP\n" +
                                              SBP_FOOTER;
inline constexpr std::string_view DIALOG = "Select your format\n1. RAW GCODE\n2. OPENSBP\nEnter the filename\n";

// The lines of text, each without its line feed; a final line feed ends the
// last line rather than starting one.
inline std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) lines.push_back(TakeLine(text, at));
    return lines;
}

// The lines of text (see Lines), as strings of their own to keep or edit.
inline std::vector<std::string> OwnLines(std::string_view text) {
    std::vector<std::string_view> lines = Lines(text);
    return {lines.begin(), lines.end()};
}

// text without its first line: a profile's program without the tag line
// that names its machine, as G-code profiles wrote them before they did.
inline std::string WithoutFirstLine(std::string_view text) { return std::string(text.substr(text.find('\n') + 1)); }

// A table of n points on a path that never crosses or comes back to itself:
// a row of the grid each way in turn, from row 0 on, with pen flags of
// both kinds. Where the tool stands on it belongs to one line alone.
inline std::vector<Point> UncrossedTable(size_t n) {
    const int32_t rows = 48, last_column = 97;
    const int32_t per_row = std::max<int32_t>(2, static_cast<int32_t>((n + rows - 1) / rows));
    std::vector<Point> table;
    for (size_t i = 0; i < n; ++i) {
        int32_t row = static_cast<int32_t>(i) / per_row, along = static_cast<int32_t>(i) % per_row;
        int32_t x = along * last_column / (per_row - 1);
        table.push_back({row % 2 == 0 ? x : last_column - x, row, static_cast<int32_t>(i / 5 % 2)});
    }
    return table;
}

// A table of n points spread over the whole grid, corners included, with pen
// flags of both kinds; the same n gives the same table.
inline std::vector<Point> RandomTable(size_t n) {
    std::mt19937 random(static_cast<uint32_t>(n));
    std::uniform_int_distribution<int32_t> x(0, 97), y(0, 47), down(0, 1);
    std::vector<Point> table;
    const Point corners[] = {{0, 0, 0}, {97, 47, 1}, {97, 0, 0}, {0, 47, 1}};
    for (size_t i = 0; i < n; ++i) table.push_back(i < 4 ? corners[i] : Point{x(random), y(random), down(random)});
    return table;
}

#endif
