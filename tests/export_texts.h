// What the export writes and prints for a small drawing, shared by the tests
// of the export and of its failures.
#ifndef EXPORT_TEXTS_H
#define EXPORT_TEXTS_H

#include <string>
#include <string_view>

// Keys that place (10, 20) with the pen up and (15, 20) with it down.
inline constexpr std::string_view TWO_POINTS = "eooo pe ";
inline constexpr std::string_view TWO_POINTS_GCODE =
    "G20\n"
    "G0 X0 Y0 Z0\n"
    "G0 X 10 Y 20 Z 0\n"
    "G0 X 15 Y 20 Z 5\n"
    "G0 X0 Y0 Z0\n";
inline constexpr std::string_view OPENSBP_HEADER =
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
inline constexpr std::string_view OPENSBP_FOOTER =
    "\n"
    "J2,0,0\n"
    "SO, 1,0\n"
    "'All done. Wait for user.\n"
    "PAUSE";
inline const std::string TWO_POINTS_OPENSBP = std::string(OPENSBP_HEADER) +
                                       "J2 10 20\n"
                                       "MZ -0,0625\n"
                                       "J2 15 20\n"
                                       "JZ,&ZUP\n" +
                                       std::string(OPENSBP_FOOTER);
inline constexpr std::string_view DIALOG = "Select your format\n1. RAW GCODE\n2. OPENSBP\nEnter the filename\n";

#endif
