// The export command: the dialog on the console and the two machine formats.
#include <cerrno>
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

// The longest file name the dialog opens. A longer one is refused without
// being held whole: only its first MAXNAME + 1 bytes are kept.
constexpr size_t MAXNAME = 4096;

// A file name as the console shows it: each control byte in caret notation
// (ESC as ^[, DEL as ^?), so that a name can never drive the terminal.
std::string Shown(std::string_view name) {
    std::string shown;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x01 && byte <= 0x1f) || byte == 0x7f) {
            shown += '^';
            shown += static_cast<char>(byte ^ 0x40);
        } else {
            shown += c;
        }
    }
    return shown;
}

// Writes the table in format to the file called name; false after a report.
bool Export(const std::string& name, Format format) {
    if (name.size() > MAXNAME) {
        ReportError("Error opening file", ENAMETOOLONG);
        return false;
    }
    std::span<const Point> table(points, numpoints);
    return WriteFile(name, format == GCODE ? GcodeText(table) : OpenSbpText(table));
}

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
    if (!choice && InputEnded()) return;  // input ended before a choice
    std::puts("Enter the filename");
    std::optional<std::string> name = ReadWord(MAXNAME + 1);
    if (!name) return;  // input ended before a name: nothing is opened

    std::string shown = Shown(std::string_view(*name).substr(0, MAXNAME));
    std::fputs("Compiling ", stdout);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::puts("...");
    if (choice == GCODE || choice == OPENSBP) {
        FlushOutput();  // the name is on the console while an open or a write waits
        if (Export(*name, static_cast<Format>(*choice)))
            savedpoints = numpoints;
        else
            exportfailed = true;
    } else {
        Warn("Invalid compiliation format");
    }
    std::puts("Finished compiling instructions");
    ReadChar();  // normally the line end left after the name
}
