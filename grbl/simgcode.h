// simgcode.h - the G-code block that the simulator's interpreter reads and
// checks (simgcode.cpp) and then executes (simexecute.cpp); callers use
// simparts.h.
//
//     GcodeBlock b;
//     b.modal = sim.parser;                      // the modes before the line
//     ... ReadWords and CheckBlock fill it ...
//     ExecuteBlock(sim, b);                      // the parser takes it, the steps are queued
#ifndef SIMGCODE_H
#define SIMGCODE_H

#include "grbl/simparts.h"

inline constexpr double MAX_LINE_NUMBER = 10000000;

// The modal groups, as bits of the commands a line gives.
enum {
    GROUP_NON_MODAL = 1 << 0, GROUP_MOTION = 1 << 1, GROUP_PLANE = 1 << 2, GROUP_DISTANCE = 1 << 3,
    GROUP_ARC_DISTANCE = 1 << 4, GROUP_FEED_MODE = 1 << 5, GROUP_UNITS = 1 << 6, GROUP_CUTTER = 1 << 7,
    GROUP_TOOL_LENGTH = 1 << 8, GROUP_COORDINATES = 1 << 9, GROUP_CONTROL = 1 << 10, GROUP_STOP = 1 << 11,
    GROUP_SPINDLE = 1 << 12, GROUP_COOLANT = 1 << 13,
};

// The value words, as bits.
enum {
    WORD_F = 1 << 0, WORD_I = 1 << 1, WORD_J = 1 << 2, WORD_K = 1 << 3, WORD_L = 1 << 4, WORD_N = 1 << 5,
    WORD_P = 1 << 6, WORD_R = 1 << 7, WORD_S = 1 << 8, WORD_T = 1 << 9, WORD_X = 1 << 10, WORD_Y = 1 << 11,
    WORD_Z = 1 << 12,
};

enum AxisCommand { AXIS_NONE, AXIS_NON_MODAL, AXIS_MOTION, AXIS_TOOL_LENGTH };

// The non-modal commands; G28.1, G30.1 and G92.1 count their tenths in.
enum { NON_MODAL_NONE = 0, NON_MODAL_DWELL = 4, NON_MODAL_SET_COORDINATES = 10, NON_MODAL_HOME_0 = 28,
       NON_MODAL_SET_HOME_0 = 38, NON_MODAL_HOME_1 = 30, NON_MODAL_SET_HOME_1 = 40, NON_MODAL_ABSOLUTE = 53,
       NON_MODAL_SET_OFFSET = 92, NON_MODAL_RESET_OFFSET = 102 };

inline constexpr int MOTION_SEEK = 0, MOTION_LINEAR = 1, MOTION_CW_ARC = 2, MOTION_CCW_ARC = 3, MOTION_NONE = 80;

// A line read: the block's modes, its commands and its values.
struct GcodeBlock {
    SimParser modal;            // the parser's modes as this line leaves them
    int program_flow = 0;       // 0, or 1 for M0, 2 for M2, 30 for M30
    int tool_length = 0;        // 0 no change, 1 G43.1, 2 G49
    int non_modal = NON_MODAL_NONE;
    int commands = 0;           // GROUP_ bits
    int words = 0;              // WORD_ bits
    int axis_words = 0;         // bits 0-2 for X, Y, Z
    int ijk_words = 0;
    AxisCommand axis_command = AXIS_NONE;
    double f = 0, p = 0, r = 0, s = 0;
    int l = 0, t = 0;
    Axes xyz{}, ijk{};
};

// Executes a checked block: the parser's state takes it and what it does is queued.
void ExecuteBlock(SimController& sim, GcodeBlock& b);

// Executes a checked jog: 0, or GRBL's error number.
int ExecuteJog(SimController& sim, GcodeBlock& b);

// The axes of the plane: the two of an arc and the linear one.
std::array<size_t, 3> PlaneAxes(int plane);

#endif
