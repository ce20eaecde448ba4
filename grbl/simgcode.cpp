// The simulated controller's G-code interpreter, reading and checking a
// line as GRBL's gcode.c does: the words with their modal groups, and the
// checks in the firmware's order with its error numbers.
#include <cmath>

#include "grbl/simgcode.h"

namespace {

int ParseCommand(SimController& sim, GcodeBlock& b, char letter, float value) {
    auto int_value = static_cast<int>(std::trunc(value));
    int mantissa = static_cast<int>(std::lround(100 * (value - static_cast<float>(int_value))));
    int group = 0;
    if (letter == 'G') {
        switch (int_value) {
        case 10: case 28: case 30: case 92:
            if (mantissa == 0) {
                if (b.axis_command) return STATUS_GCODE_AXIS_COMMAND_CONFLICT;
                b.axis_command = AXIS_NON_MODAL;
            }
            [[fallthrough]];
        case 4: case 53:
            group = GROUP_NON_MODAL;
            b.non_modal = int_value;
            if (int_value == 28 || int_value == 30 || int_value == 92) {
                if (mantissa != 0 && mantissa != 10) return STATUS_GCODE_UNSUPPORTED_COMMAND;
                b.non_modal += mantissa;
                mantissa = 0;
            }
            break;
        case 0: case 1: case 2: case 3: case 38:
            if (b.axis_command) return STATUS_GCODE_AXIS_COMMAND_CONFLICT;
            b.axis_command = AXIS_MOTION;
            [[fallthrough]];
        case 80:
            group = GROUP_MOTION;
            b.modal.motion = int_value;
            if (int_value == 38) {
                if (mantissa != 20 && mantissa != 30 && mantissa != 40 && mantissa != 50) return STATUS_GCODE_UNSUPPORTED_COMMAND;
                b.modal.motion = 380 + mantissa / 10;
                mantissa = 0;
            }
            break;
        case 17: case 18: case 19:
            group = GROUP_PLANE;
            b.modal.plane = int_value - 17;
            break;
        case 90: case 91:
            if (mantissa == 0) {
                group = GROUP_DISTANCE;
                b.modal.incremental = int_value == 91;
            } else {
                group = GROUP_ARC_DISTANCE;  // G91.1, the only arc distance mode, changes nothing
                if (mantissa != 10 || int_value == 90) return STATUS_GCODE_UNSUPPORTED_COMMAND;
                mantissa = 0;
            }
            break;
        case 93: case 94:
            group = GROUP_FEED_MODE;
            b.modal.inverse_time = int_value == 93;
            break;
        case 20: case 21:
            group = GROUP_UNITS;
            b.modal.inches = int_value == 20;
            break;
        case 40: group = GROUP_CUTTER; break;
        case 43: case 49:
            group = GROUP_TOOL_LENGTH;
            if (b.axis_command) return STATUS_GCODE_AXIS_COMMAND_CONFLICT;
            b.axis_command = AXIS_TOOL_LENGTH;
            if (int_value == 49) b.tool_length = 2;
            else if (mantissa == 10) b.tool_length = 1;
            else return STATUS_GCODE_UNSUPPORTED_COMMAND;
            mantissa = 0;
            break;
        case 54: case 55: case 56: case 57: case 58: case 59:
            group = GROUP_COORDINATES;
            b.modal.coord_select = int_value - 54;
            break;
        case 61:
            group = GROUP_CONTROL;
            if (mantissa != 0) return STATUS_GCODE_UNSUPPORTED_COMMAND;
            break;
        default: return STATUS_GCODE_UNSUPPORTED_COMMAND;
        }
        if (mantissa != 0) return STATUS_GCODE_COMMAND_VALUE_NOT_INTEGER;  // unsigned in the firmware: below 0 too
    } else {
        if (mantissa != 0) return STATUS_GCODE_COMMAND_VALUE_NOT_INTEGER;
        switch (int_value) {
        case 0: case 1: case 2: case 30:
            group = GROUP_STOP;
            if (int_value != 1) b.program_flow = int_value == 0 ? 1 : int_value;  // M1, an optional stop, is ignored
            break;
        case 3: case 4: case 5:
            group = GROUP_SPINDLE;
            b.modal.spindle = int_value;
            break;
        case 7:
            if (!sim.options.enable_m7) return STATUS_GCODE_UNSUPPORTED_COMMAND;
            group = GROUP_COOLANT;
            b.modal.coolant |= COOLANT_MIST;
            break;
        case 8:
            group = GROUP_COOLANT;
            b.modal.coolant |= COOLANT_FLOOD;
            break;
        case 9:
            group = GROUP_COOLANT;
            b.modal.coolant = 0;
            break;
        default: return STATUS_GCODE_UNSUPPORTED_COMMAND;
        }
    }
    if (b.commands & group) return STATUS_GCODE_MODAL_GROUP_VIOLATION;
    b.commands |= group;
    return 0;
}

int ParseValue(GcodeBlock& b, char letter, float value) {
    int word = 0;
    auto int_value = static_cast<int>(std::trunc(value));
    switch (letter) {
    case 'F': word = WORD_F; b.f = value; break;
    case 'I': word = WORD_I; b.ijk[0] = value; b.ijk_words |= 1; break;
    case 'J': word = WORD_J; b.ijk[1] = value; b.ijk_words |= 2; break;
    case 'K': word = WORD_K; b.ijk[2] = value; b.ijk_words |= 4; break;
    case 'L': word = WORD_L; b.l = int_value; break;
    case 'N': word = WORD_N; break;
    case 'P': word = WORD_P; b.p = value; break;
    case 'R': word = WORD_R; b.r = value; break;
    case 'S': word = WORD_S; b.s = value; break;
    case 'T':
        word = WORD_T;
        if (value > 255) return STATUS_GCODE_MAX_VALUE_EXCEEDED;
        b.t = int_value;
        break;
    case 'X': word = WORD_X; b.xyz[0] = value; b.axis_words |= 1; break;
    case 'Y': word = WORD_Y; b.xyz[1] = value; b.axis_words |= 2; break;
    case 'Z': word = WORD_Z; b.xyz[2] = value; b.axis_words |= 4; break;
    default: return STATUS_GCODE_UNSUPPORTED_COMMAND;
    }
    if (b.words & word) return STATUS_GCODE_WORD_REPEATED;
    if ((word & (WORD_F | WORD_N | WORD_P | WORD_T | WORD_S)) && value < 0) return STATUS_NEGATIVE_VALUE;
    if (word == WORD_N && value > MAX_LINE_NUMBER) return STATUS_GCODE_INVALID_LINE_NUMBER;
    b.words |= word;
    return 0;
}

// Step 2 of gc_execute_line: every word of the line.
int ReadWords(SimController& sim, GcodeBlock& b, std::string_view line) {
    size_t at = 0;
    while (at < line.size()) {
        char letter = line[at++];
        if (letter < 'A' || letter > 'Z') return STATUS_EXPECTED_COMMAND_LETTER;
        float value = 0;
        if (!ReadGrblFloat(line, at, value)) return STATUS_BAD_NUMBER_FORMAT;
        int status = letter == 'G' || letter == 'M' ? ParseCommand(sim, b, letter, value) : ParseValue(b, letter, value);
        if (status) return status;
    }
    return 0;
}

// G2/G3: the offsets to the centre from a radius, or checked from IJK.
int CheckArc(const SimParser& state, GcodeBlock& b) {
    auto [axis_0, axis_1, axis_linear] = PlaneAxes(b.modal.plane);
    (void)axis_linear;
    if (!b.axis_words) return STATUS_GCODE_NO_AXIS_WORDS;
    if (!(b.axis_words & ((1 << axis_0) | (1 << axis_1)))) return STATUS_GCODE_NO_AXIS_WORDS_IN_PLANE;
    double x = b.xyz[axis_0] - state.position[axis_0];
    double y = b.xyz[axis_1] - state.position[axis_1];
    if (b.words & WORD_R) {
        b.words &= ~WORD_R;
        if (b.xyz == state.position) return STATUS_GCODE_INVALID_TARGET;
        if (b.modal.inches) b.r *= MM_PER_INCH;
        double h_x2_div_d = 4.0 * b.r * b.r - x * x - y * y;
        if (h_x2_div_d < 0) return STATUS_GCODE_ARC_RADIUS_ERROR;
        h_x2_div_d = -std::sqrt(h_x2_div_d) / std::hypot(x, y);
        if (b.modal.motion == MOTION_CCW_ARC) h_x2_div_d = -h_x2_div_d;
        if (b.r < 0) {
            h_x2_div_d = -h_x2_div_d;
            b.r = -b.r;
        }
        b.ijk[axis_0] = 0.5 * (x - y * h_x2_div_d);
        b.ijk[axis_1] = 0.5 * (y + x * h_x2_div_d);
        return 0;
    }
    if (!(b.ijk_words & ((1 << axis_0) | (1 << axis_1)))) return STATUS_GCODE_NO_OFFSETS_IN_PLANE;
    b.words &= ~(WORD_I | WORD_J | WORD_K);
    if (b.modal.inches)
        for (size_t axis = 0; axis < 3; ++axis)
            if (b.ijk_words & (1 << axis)) b.ijk[axis] *= MM_PER_INCH;
    x -= b.ijk[axis_0];
    y -= b.ijk[axis_1];
    double target_r = std::hypot(x, y);
    b.r = std::hypot(b.ijk[axis_0], b.ijk[axis_1]);
    double delta_r = std::fabs(target_r - b.r);
    if (delta_r > 0.005 && (delta_r > 0.5 || delta_r > 0.001 * b.r)) return STATUS_GCODE_INVALID_TARGET;
    return 0;
}

// Step 3: every check of the firmware in its order; targets made machine positions.
int CheckBlock(SimController& sim, GcodeBlock& b, bool jog) {
    const SimParser& state = sim.parser;
    if (b.axis_words && !b.axis_command) b.axis_command = AXIS_MOTION;
    if (jog) {
        if (!(b.words & WORD_F)) return STATUS_GCODE_UNDEFINED_FEED_RATE;
        if (b.modal.inches) b.f *= MM_PER_INCH;
    } else if (b.modal.inverse_time) {
        bool needs_feed = b.modal.motion != MOTION_NONE && b.modal.motion != MOTION_SEEK;
        if (b.axis_command == AXIS_MOTION && needs_feed && !(b.words & WORD_F)) return STATUS_GCODE_UNDEFINED_FEED_RATE;
    } else if (!state.inverse_time) {
        if (b.words & WORD_F) {
            if (b.modal.inches) b.f *= MM_PER_INCH;
        } else {
            b.f = state.feed;
        }
    }  // else from G93 to G94: the feed is the F given, as the firmware takes it
    if (!(b.words & WORD_S)) b.s = state.spindle_speed;
    if (b.non_modal == NON_MODAL_DWELL) {
        if (!(b.words & WORD_P)) return STATUS_GCODE_VALUE_WORD_MISSING;
        b.words &= ~WORD_P;
    }
    if (b.modal.inches)
        for (size_t axis = 0; axis < 3; ++axis)
            if (b.axis_words & (1 << axis)) b.xyz[axis] *= MM_PER_INCH;
    if (b.axis_command == AXIS_TOOL_LENGTH && b.tool_length == 1 && b.axis_words != 4)
        return STATUS_GCODE_G43_DYNAMIC_AXIS_ERROR;
    Axes coord_system = state.coord_system;
    if ((b.commands & GROUP_COORDINATES) && b.modal.coord_select != state.coord_select)
        coord_system = sim.stored[static_cast<size_t>(b.modal.coord_select)];
    b.modal.coord_system = coord_system;
    switch (b.non_modal) {
    case NON_MODAL_SET_COORDINATES: {
        if (!b.axis_words) return STATUS_GCODE_NO_AXIS_WORDS;
        if (!(b.words & (WORD_P | WORD_L))) return STATUS_GCODE_VALUE_WORD_MISSING;
        auto index = static_cast<int>(std::trunc(b.p));
        if (index > 6) return STATUS_GCODE_UNSUPPORTED_COORD_SYS;
        if (b.l != 20 && (b.l != 2 || (b.words & WORD_R))) return STATUS_GCODE_UNSUPPORTED_COMMAND;
        b.words &= ~(WORD_L | WORD_P);
        index = index > 0 ? index - 1 : b.modal.coord_select;
        b.p = index;
        b.ijk = sim.stored[static_cast<size_t>(index)];
        for (size_t axis = 0; axis < 3; ++axis) {
            if (!(b.axis_words & (1 << axis))) continue;
            if (b.l == 20) {
                b.ijk[axis] = state.position[axis] - state.coord_offset[axis] - b.xyz[axis];
                if (axis == 2) b.ijk[axis] -= state.tool_length_offset;
            } else {
                b.ijk[axis] = b.xyz[axis];
            }
        }
        break;
    }
    case NON_MODAL_SET_OFFSET:
        if (!b.axis_words) return STATUS_GCODE_NO_AXIS_WORDS;
        for (size_t axis = 0; axis < 3; ++axis) {
            if (b.axis_words & (1 << axis)) {
                b.xyz[axis] = state.position[axis] - coord_system[axis] - b.xyz[axis];
                if (axis == 2) b.xyz[axis] -= state.tool_length_offset;
            } else {
                b.xyz[axis] = state.coord_offset[axis];
            }
        }
        break;
    default:
        if (b.axis_command != AXIS_TOOL_LENGTH && b.axis_words) {
            for (size_t axis = 0; axis < 3; ++axis) {
                if (!(b.axis_words & (1 << axis))) {
                    b.xyz[axis] = state.position[axis];
                } else if (b.non_modal != NON_MODAL_ABSOLUTE) {
                    if (b.modal.incremental) {
                        b.xyz[axis] += state.position[axis];
                    } else {
                        b.xyz[axis] += coord_system[axis] + state.coord_offset[axis];
                        if (axis == 2) b.xyz[axis] += state.tool_length_offset;
                    }
                }
            }
        }
        if (b.non_modal == NON_MODAL_HOME_0 || b.non_modal == NON_MODAL_HOME_1) {
            b.ijk = sim.stored[b.non_modal == NON_MODAL_HOME_0 ? 6 : 7];
            if (b.axis_words) {
                for (size_t axis = 0; axis < 3; ++axis)
                    if (!(b.axis_words & (1 << axis))) b.ijk[axis] = state.position[axis];
            } else {
                b.axis_command = AXIS_NONE;
            }
        } else if (b.non_modal == NON_MODAL_ABSOLUTE) {
            if (b.modal.motion != MOTION_SEEK && b.modal.motion != MOTION_LINEAR) return STATUS_GCODE_G53_INVALID_MOTION_MODE;
        }
    }
    if (b.modal.motion == MOTION_NONE) {
        if (b.axis_words) return STATUS_GCODE_AXIS_WORDS_EXIST;
    } else if (b.axis_command == AXIS_MOTION) {
        if (b.modal.motion == MOTION_SEEK) {
            if (!b.axis_words) b.axis_command = AXIS_NONE;
        } else {
            if (b.f == 0) return STATUS_GCODE_UNDEFINED_FEED_RATE;
            if (b.modal.motion == MOTION_LINEAR) {
                if (!b.axis_words) b.axis_command = AXIS_NONE;
            } else if (b.modal.motion == MOTION_CW_ARC || b.modal.motion == MOTION_CCW_ARC) {
                if (int status = CheckArc(state, b)) return status;
            } else {  // G38.x
                if (!b.axis_words) return STATUS_GCODE_NO_AXIS_WORDS;
                if (b.xyz == state.position) return STATUS_GCODE_INVALID_TARGET;
            }
        }
    }
    b.words &= jog ? ~(WORD_N | WORD_F) : ~(WORD_N | WORD_F | WORD_S | WORD_T);
    if (b.axis_command) b.words &= ~(WORD_X | WORD_Y | WORD_Z);
    if (b.words) return STATUS_GCODE_UNUSED_WORDS;
    return 0;
}

}  // namespace

// The axes of the plane: the two of the arc and the linear one.
std::array<size_t, 3> PlaneAxes(int plane) {
    if (plane == 1) return {2, 0, 1};  // G18: ZX
    if (plane == 2) return {1, 2, 0};  // G19: YZ
    return {0, 1, 2};
}

bool ReadGrblFloat(std::string_view text, size_t& at, float& value) {
    size_t i = at;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    uint32_t digits = 0;
    int exponent = 0, count = 0;
    bool decimal = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            if (++count <= 8) {
                if (decimal) --exponent;
                digits = digits * 10 + static_cast<uint32_t>(c - '0');
            } else if (!decimal) {
                ++exponent;  // digits beyond eight are dropped
            }
        } else if (c == '.' && !decimal) {
            decimal = true;
        } else {
            break;
        }
    }
    if (count == 0) return false;
    auto result = static_cast<float>(digits);
    if (result != 0) {
        while (exponent <= -2) {
            result *= 0.01f;
            exponent += 2;
        }
        if (exponent < 0) result *= 0.1f;
        for (; exponent > 0; --exponent) result *= 10.0f;
    }
    value = negative ? -result : result;
    at = i;
    return true;
}

int ExecuteGcode(SimController& sim, std::string_view line, bool jog) {
    GcodeBlock b;
    b.modal = sim.parser;
    if (jog) {
        b.modal.motion = MOTION_LINEAR;
        b.modal.inverse_time = false;
    }
    if (int status = ReadWords(sim, b, line)) return status;
    if (int status = CheckBlock(sim, b, jog)) return status;
    if (jog) return ExecuteJog(sim, b);
    ExecuteBlock(sim, b);
    return 0;
}

