// Readying a machine at the keyboard: the jogs of the cursor keys, the lines
// that pin the drawing to the work, and the machine's part of the status
// line, all in the profile's units.
#include "grbl/readying.h"

#include "quern/querntext.h"

namespace {

// An axis value of mm in the profile's units, as a program writes numbers.
std::string InUnits(const Machine& machine, double mm) { return MachineNumber(mm / MillimetresPerUnit(machine)); }

// "25,67.5,0".
std::string Triple(const Machine& machine, const Axes& mm) {
    return InUnits(machine, mm[0]) + "," + InUnits(machine, mm[1]) + "," + InUnits(machine, mm[2]);
}

// Whether the conversation still asks who the controller is and how it stands.
bool Connecting(const Connection& link) {
    return link.phase == LINK_WELCOME || link.phase == LINK_STATE || link.phase == LINK_SETTINGS;
}

}  // namespace

Axes JogStep(const Machine& machine, int columns, int rows, int32_t cells) {
    double mm = cells * machine.cell * MillimetresPerUnit(machine);
    // Rows grow down the screen; Y grows up it where the profile flips Y.
    return {columns * mm, (machine.flip_y ? -rows : rows) * mm, 0};
}

Axes ZJogStep(const Machine& machine, int up, int32_t cells) {
    return {0, 0, up * cells * machine.cell / 10 * MillimetresPerUnit(machine)};
}

double JogFeedMm(const Machine& machine) { return JogFeed(machine) * MillimetresPerUnit(machine); }

std::string PinLine(const Machine& machine, const Point& cell) {
    std::array<double, 2> at = MachinePosition(machine, cell);
    return std::string(machine.units == "in" ? "G20" : "G21") + " G10 L20 P0 X" + MachineNumber(at[0]) + " Y" +
           MachineNumber(at[1]);
}

std::vector<std::string> MachineStatus(const Connection& link, const Machine& machine) {
    std::string state = ControllerState(link);
    if (state.empty() || Connecting(link)) return {"GRBL connecting"};
    std::vector<std::string> shown = {"GRBL " + CaretNotation(state), "@" + Triple(machine, link.tool)};
    if (link.offset) {
        // In the report's units, as a work position is ($13).
        GrblStatus offset;
        offset.position = *link.offset;
        offset.machine = false;
        shown.push_back("WCO " + Triple(machine, WorkPosition(offset, std::nullopt, link.grbl)));
    }
    return shown;
}
