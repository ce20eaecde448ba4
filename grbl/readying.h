// readying.h - readying a machine at the keyboard over a connection that
// stays, in the profile's units: the jog a cursor key makes, the lines that
// pin a cell of the drawing where the tool stands and set work Z zero at its
// tip, and what the status line says of the machine.
//
//     Jog(link, JogStep(machine, 1, 0, step), JogFeedMm(machine), now);   // a cursor key right
//     SendLine(link, PinLine(machine, {10, 20, 0}), now, PENWOLDS_LINE);
//     std::vector<std::string> shown = MachineStatus(link, machine);     // {"GRBL Idle", "@25,67.5,0", ...}
//
// Pure code, as the conversation is: the screen's machine keys call it.
#ifndef READYING_H
#define READYING_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/machine.h"
#include "grbl/connection.h"

// The jog of a cursor key, in mm as Jog takes it: cells cells of the grid
// to the right (columns 1) or left (-1), or down the screen (rows 1) or up
// (-1), through the profile's cell and the way its Y grows.
Axes JogStep(const Machine& machine, int columns, int rows, int32_t cells);

// A jog of Z up (1) or down (-1) by a tenth of cells cells, in mm.
Axes ZJogStep(const Machine& machine, int up, int32_t cells);

// The profile's jog feed in mm a minute, as Jog takes it.
double JogFeedMm(const Machine& machine);

// The line that sets the work offset of the coordinate system in use so
// that cell is where the tool stands (G10 L20 P0), in the profile's units,
// which it names: "G21 G10 L20 P0 X25 Y67.5".
std::string PinLine(const Machine& machine, const Point& cell);

// The line that sets work Z zero where the tool's tip stands.
inline constexpr std::string_view Z_ZERO_LINE = "G10 L20 P0 Z0";

// What the status line says of the machine, the most important first: the
// controller's state ("GRBL Idle", "GRBL connecting" until it is known),
// and once reported where the tool stands in work coordinates
// ("@25,67.5,0") and the work offset ("WCO -100,-80,0"), in the profile's
// units.
std::vector<std::string> MachineStatus(const Connection& link, const Machine& machine);

#endif
