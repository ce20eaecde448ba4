// The profiles that come with the program, which -m names without a file.
#include "drawing/machine.h"

namespace {

const Machine BUILT_IN[] = {
    {.name = "plotter",
     .about = "A GRBL pen plotter with a servo pen: M3 S1000 puts the pen down, M5\n"
              "lifts it, with a short wait for the servo. 2.5 mm a cell: the grid\n"
              "takes 242.5 x 117.5 mm, on A4 paper with room to spare. X and Y\n"
              "zero at the bottom left corner of the drawing.",
     .units = "mm",
     .cell = 2.5,
     .work_feed = 3000,
     .tool_on = {"M3 S1000"},
     .tool_off = {"M5"},
     .dwell = 0.15},
    {.name = "laser",
     .about = "A GRBL 1.1 diode laser in laser mode ($32=1): M4 fires at power\n"
              "S1000 (of $30=1000) only while a G1 moves, G0 travels dark, M5\n"
              "turns it off. 2 mm a cell: the grid takes 194 x 94 mm. X and Y\n"
              "zero at the bottom left corner of the drawing, Z at the focus.",
     .units = "mm",
     .cell = 2,
     .work_feed = 1000,
     .tool_on = {"M4 S1000"},
     .tool_off = {"M5"},
     .laser = true},
    {.name = "router",
     .about = "A CNC router or mill (LinuxCNC or GRBL), Z 0 at the top of the work:\n"
              "the spindle starts, travels 5 mm up, plunges 1 mm into the work\n"
              "slowly and cuts at the work feed. 3 mm a cell: the grid takes\n"
              "291 x 141 mm, within a 3018 machine's 300 x 180. X and Y zero at\n"
              "the bottom left corner of the drawing.",
     .units = "mm",
     .cell = 3,
     .travel_z = 5,
     .work_z = -1,
     .plunge_feed = 100,
     .work_feed = 400,
     .tool_off = {},
     .start = {"M3 S10000", "G4 P3"},
     .end = {"M5"}},
    {.name = "shopbot",
     .about = "A desktop ShopBot-class CNC router on OpenSBP, in inches, Z 0 at\n"
              "the top of the work: the spindle starts on output 1 (SO,1,1) with\n"
              "3 s to spin up, jogs 0.25 in up at 3 in/s, plunges 1/16 in at\n"
              "0.5 in/s and cuts at 1 in/s. 0.24 in a cell: the grid takes\n"
              "23.28 x 11.28 in, on a 24 x 18 in bed. X and Y zero at the front\n"
              "left corner of the drawing.",
     .format = OPENSBP,
     .units = "in",
     .cell = 0.24,
     .travel_z = 0.25,
     .work_z = -0.0625,
     .plunge_feed = 30,
     .work_feed = 60,
     .travel_feed = 180,
     .tool_off = {},
     .start = {"SO,1,1", "PAUSE 3"},
     .end = {"SO,1,0"},
     .program_end = "END"},
};

}  // namespace

std::span<const Machine> BuiltInMachines() { return BUILT_IN; }

const Machine* BuiltInMachine(std::string_view name) {
    for (const Machine& machine : BUILT_IN)
        if (machine.name == name) return &machine;
    return nullptr;
}

std::string BuiltInNames() {
    std::string names;
    for (const Machine& machine : BUILT_IN) names += (names.empty() ? "" : ", ") + machine.name;
    return names;
}
