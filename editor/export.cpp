// The export command: the dialog on the console and the two machine formats.
#include <cstdio>
#include <optional>
#include <string_view>

#include "editor/penwold.h"
#include "quern/quernconsole.h"
#include "quern/quernfile.h"

namespace {

// Sends the tool to the origin; opens and closes every G-code program.
constexpr std::string_view GCODE_HOME = "G0 X0 Y0 Z0\n";

// The fixed start and end of an OpenSBP part program. The texts belong to the
// file format and machines read them as they stand; the footer has no final
// line end.
constexpr std::string_view OPENSBP_HEADER = R"('OpenSBP file written by Penwold
'Penwold, written by Caswin Dorrel
'No responsibilty is taken for any damages to any equipment

'Starting
SO, 1,1
Pause 2
SA,
&ZUP = 0.25
MH

'Bulk of instructions
)";
constexpr std::string_view OPENSBP_FOOTER = R"(
J2,0,0
SO, 1,0
'All done. Wait for user.
PAUSE)";

}  // namespace

std::string GcodeText(std::span<const Point> table) {
    std::string text = "G20\n";
    text += GCODE_HOME;
    for (const Point& p : table) {
        std::string line = "G0 X " + IntToString(p.x) + " Y " + IntToString(p.y);
        line += p.down == 1 ? " Z 5\n" : " Z 0\n";
        text += line;
    }
    text += GCODE_HOME;
    return text;
}

std::string OpenSbpText(std::span<const Point> table) {
    std::string text(OPENSBP_HEADER);
    for (const Point& p : table) {
        std::string lines = "J2 " + IntToString(p.x) + " " + IntToString(p.y) + "\n";
        lines += p.down ? "JZ,&ZUP\n" : "MZ -0,0625\n";
        text += lines;
    }
    text += OPENSBP_FOOTER;
    return text;
}

void Compile() {
    std::puts("Select your format\n1. RAW GCODE\n2. OPENSBP");
    std::optional<int32_t> choice = ReadInt();
    if (!choice && std::feof(stdin)) return;  // input ended before a choice
    std::puts("Enter the filename");
    std::optional<std::string> name = ReadWord();
    if (!name) return;  // input ended before a name: nothing is opened

    std::fputs("Compiling ", stdout);
    std::fwrite(name->data(), 1, name->size(), stdout);
    std::puts("...");
    std::span<const Point> table(points, numpoints);
    if (choice == 1)
        WriteFile(*name, GcodeText(table));
    else if (choice == 2)
        WriteFile(*name, OpenSbpText(table));
    else
        Warn("Invalid compiliation format");
    std::puts("Finished compiling instructions");
    ReadChar();  // normally the line end left after the name
}
