// Fuzz target: arbitrary bytes as a machine profile's TOML text, and as a
// program (G-code or OpenSBP) read back with each built-in profile.
//
// A profile text is either refused at a line and column of the text, saying
// what is wrong, or read into settings that cannot draw wrong (every travel
// lifts or stops the tool, no feed and no pair of heights comes out as 0 or
// as one once written), whose own text reads back as the same settings, and
// whose program keeps every line short, holds no byte that GRBL takes as a
// real-time command (in G-code), and reads back as the table it was written
// from. A program is either refused at one of its lines (or the one
// after its last), or read as a table on the grid that the profile writes
// again as the same lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "drawing/gcodelexer.h"
#include "drawing/machine.h"
#include "quern/querntext.h"
#include "invariants.h"  // beside this file

namespace {

// A drawn line, travel, a lone U point, the corners.
const std::vector<Point> TABLE = {{10, 20, 0}, {15, 20, 0}, {20, 10, 1}, {30, 30, 0}, {0, 0, 1},
                                  {97, 47, 0}, {97, 0, 0},  {0, 47, 0}, {0, 47, 1}};

void CheckProfile(std::string_view text) {
    ParsedMachine parsed = ParseMachineText(text, "fuzz");
    if (const MachineRefusal* refusal = std::get_if<MachineRefusal>(&parsed)) {
        Check(!refusal->what.empty(), "a refusal says what is wrong");
        Check(!MACHINE_FILES || (refusal->line >= 1 && refusal->line <= LineCount(text) + 1),
              "a refusal names a line of the text or the one after its last");
        return;
    }
    const Machine& machine = std::get<Machine>(parsed);
    Check(machine.travel_z || !machine.tool_off.empty(), "every travel lifts or stops the tool");
    Check(!machine.work_z || (machine.plunge_feed && WrittenFeed(machine, *machine.plunge_feed) != "0"),
          "a plunge has a feed");
    Check(WrittenFeed(machine, machine.work_feed) != "0", "the work feed is written as more than 0");
    Check(!machine.travel_z || MachineNumber(*machine.travel_z) != MachineNumber(*machine.work_z),
          "the heights are written apart");
    ParsedMachine again = ParseMachineText(MachineText(machine), "fuzz");
    Check(std::holds_alternative<Machine>(again) && std::get<Machine>(again) == machine,
          "a profile's text reads back as the same settings");
    std::string program = MachineProgram(machine, TABLE);
    for (size_t at = 0; at < program.size();)
        Check(TakeLine(program, at).size() <= MAX_PROGRAM_LINE, "every line of a profile's program is short");
    Check(machine.format != GCODE || std::none_of(program.begin(), program.end(), IsGrblRealTime),
          "a G-code program holds no byte that GRBL takes as a real-time command");
    ParsedDrawing back = ParseMachineProgram(machine, program);
    Check(std::holds_alternative<Drawing>(back) && std::get<Drawing>(back).points == TABLE,
          "a profile's program reads back as its table");
    Check(IsMachineProgram(program), "a profile's program is told from the default form");
}

void CheckProgram(const Machine& machine, std::string_view text) {
    ParsedDrawing parsed = ParseMachineProgram(machine, text);
    if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
        Check(refusal->foreign == refusal->expected.empty(),
              "a refusal says what was expected, or that the file is foreign");
        Check(refusal->line >= 1 && refusal->line <= LineCount(text) + 1,
              "a refusal names a line of the text or the one after its last");
        return;
    }
    const Drawing& drawing = std::get<Drawing>(parsed);
    Check(drawing.points.size() <= MAXPOINTS, "at most MAXPOINTS points");
    Check(std::all_of(drawing.points.begin(), drawing.points.end(), Fits),
          "every point is on the grid with pen flag 0 or 1");
    ParsedDrawing again = ParseMachineProgram(machine, MachineProgram(machine, drawing.points));
    Check(std::holds_alternative<Drawing>(again) && std::get<Drawing>(again).points == drawing.points,
          "an accepted program written again reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckProfile(text);
    for (const Machine& machine : BuiltInMachines()) CheckProgram(machine, text);
    return 0;
}
