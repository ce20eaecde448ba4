// What the simulated controller prints, as GRBL's report.c and print.c
// write it: the state, status reports with WCO and Ov only now and then,
// the settings, the parameters, the parser's modes and the build info.
#include <cmath>

#include "grbl/simparts.h"

namespace {

constexpr double INCH_PER_MM = 1 / MM_PER_INCH;

bool ReportsInches(const SimController& sim) { return sim.settings.at(13) != 0; }

// Positions are kept in millimetres and converted only for printing, so switching $13 changes no
// stored value: 25.4 mm prints as 25.400 or as 1.0000.
std::string CoordinateText(const SimController& sim, double mm) {
    return ReportsInches(sim) ? FloatText(mm * INCH_PER_MM, 4) : FloatText(mm, 3);
}

// Rates get fewer decimals than positions: 1000 mm/min prints as 1000, or as 39.4 in inches.
std::string RateText(const SimController& sim, double mm_per_minute) {
    return ReportsInches(sim) ? FloatText(mm_per_minute * INCH_PER_MM, 1) : FloatText(mm_per_minute, 0);
}

std::string AxesText(const SimController& sim, const Axes& mm) {
    return CoordinateText(sim, mm[0]) + "," + CoordinateText(sim, mm[1]) + "," + CoordinateText(sim, mm[2]);
}

// The work coordinate offset: the coordinate system, G92 and the tool length offset on Z.
Axes WorkOffset(const SimController& sim) {
    Axes offset{};
    // StatusReport subtracts this sum from the machine position to get the work position. With a
    // coordinate system at 10 and a G92 offset of 2, machine 15 is work 3.
    for (size_t axis = 0; axis < 3; ++axis) offset[axis] = sim.parser.coord_system[axis] + sim.parser.coord_offset[axis];
    offset[2] += sim.parser.tool_length_offset;
    return offset;
}

// The states the machine may move in: a report gives the speed in them,
// and WCO and Ov less often.
bool Busy(const SimController& sim) {
    return sim.state == SIM_HOMING || sim.state == SIM_CYCLE || sim.state == SIM_HOLD || sim.state == SIM_JOG ||
           sim.state == SIM_DOOR;
}

// The speed as status reports give it, mm/min.
double ReportedRate(const SimController& sim) { return Busy(sim) ? sim.speed * 60 : 0; }

// The spindle speed a status report gives: a laser's follows the block it runs.
double ReportedRpm(const SimController& sim) {
    if (!SimToolOn(sim)) return 0;
    // While running, a laser's figure comes from the front block scaled by the override, not from
    // the speed SetSpindle last stored.
    if (sim.settings.at(32) != 0 && sim.running && !sim.blocks.empty())
        return sim.blocks.front().spindle_rpm * 0.01 * sim.overrides.spindle;
    return sim.spindle_rpm;
}

std::string PinsText(const SimController& sim) {
    // The letters come in a fixed order, so the probe and the Z switch together give |Pn:PZ. With
    // nothing touched the whole field is left out.
    std::string pins;
    if (ProbeTouching(sim)) pins += 'P';
    for (size_t axis = 0; axis < 3; ++axis)
        if (LimitPressed(sim, axis)) pins += "XYZ"[axis];
    return pins.empty() ? "" : "|Pn:" + pins;
}

std::string AccessoriesText(const SimController& sim) {
    std::string on;
    // The letter depends on the speed reported, so a spindle that is on at zero speed shows
    // neither. Mode 4 shows as C and other running modes as S: a spindle in mode 3 with flood
    // gives |A:SF.
    if (ReportedRpm(sim) > 0) on += sim.spindle == 4 ? 'C' : 'S';
    if (sim.coolant & COOLANT_FLOOD) on += 'F';
    if (sim.coolant & COOLANT_MIST) on += 'M';
    return on.empty() ? "" : "|A:" + on;
}

// The settings in the order $$ prints them, with how many decimals; -1 for a whole number.
struct SettingFormat {
    int number;
    int decimals;
};
// SettingsText looks up each number here with at(), which throws if it is missing, so the settings
// must hold them all. A setting left out of this table is never printed.
constexpr SettingFormat SETTING_FORMATS[] = {
    {0, -1},   {1, -1},   {2, -1},   {3, -1},   {4, -1},   {5, -1},   {6, -1},   {10, -1},  {11, 3},
    {12, 3},   {13, -1},  {20, -1},  {21, -1},  {22, -1},  {23, -1},  {24, 3},   {25, 3},   {26, -1},
    {27, 3},   {30, 0},   {31, 0},   {32, -1},  {100, 3},  {101, 3},  {102, 3},  {110, 3},  {111, 3},
    {112, 3},  {120, 3},  {121, 3},  {122, 3},  {130, 3},  {131, 3},  {132, 3},
};

}  // namespace

// Rounds in whole units of the last decimal and then puts the point in. For -0.0254 with 3
// decimals: 25.4 plus 0.5 is cut to 25, padded to 0025, and becomes -0.025.
std::string FloatText(double value, int decimals) {
    std::string text;
    // The sign is written before rounding, so -0.0001 with 3 decimals comes out as -0.000.
    if (value < 0) {
        text += '-';
        value = -value;
    }
    value = value * std::pow(10.0, decimals) + 0.5;
    // The cap keeps the value within the range of the integer type, since converting a larger
    // double is undefined.
    std::string digits = std::to_string(static_cast<unsigned long long>(std::min(value, 1e18)));
    // Pads to one digit more than the decimals, so there is a digit before the point and the
    // insertion below stays inside the text.
    if (static_cast<int>(digits.size()) <= decimals) digits.insert(0, static_cast<size_t>(decimals + 1) - digits.size(), '0');
    if (decimals > 0) digits.insert(digits.size() - static_cast<size_t>(decimals), ".");
    return text + digits;
}

std::string SimState(const SimController& sim) {
    switch (sim.state) {
    case SIM_IDLE:
        // With this departure switched on, an idle machine waiting out a dwell reports Run.
        return sim.options.departures.run_while_dwelling && sim.wait == MAIN_DWELLING ? "Run" : "Idle";
    case SIM_CYCLE: return "Run";
    case SIM_HOLD:
        if (sim.suspend & SUSPEND_JOG_CANCEL) return "Jog";
        // Hold:1 means still slowing down, Hold:0 that motion has stopped and can be resumed.
        return sim.suspend & SUSPEND_HOLD_COMPLETE ? "Hold:0" : "Hold:1";
    case SIM_JOG: return "Jog";
    case SIM_HOMING: return "Home";
    case SIM_ALARM: return "Alarm";
    case SIM_CHECK: return "Check";
    case SIM_DOOR:
        // The restore is tested first because the retract bit is still set while it runs. The
        // usual sequence is Door:2 until the retract is done, Door:1 while the ajar bit is set,
        // Door:0 when ready to resume, then Door:3 during the restore.
        if (sim.suspend & SUSPEND_INITIATE_RESTORE) return "Door:3";
        if (sim.suspend & SUSPEND_RETRACT_COMPLETE) return sim.suspend & SUSPEND_SAFETY_DOOR_AJAR ? "Door:1" : "Door:0";
        return "Door:2";
    case SIM_SLEEP: return "Sleep";
    }
    return "Idle";
}

// Making a report changes the simulation, because it counts down to the next WCO and Ov. A call
// made just to look at the text would shift when the sender sees them.
std::string StatusReport(SimController& sim) {
    // Bit 0 of $10 chooses machine over work position and bit 1 adds the buffer field. A value of
    // 1 therefore gives MPos without Bf, and 2 gives WPos with it.
    int mask = static_cast<int>(sim.settings.at(10));
    bool machine = mask & 1;
    Axes position = SimPosition(sim);
    Axes offset = WorkOffset(sim);
    if (!machine)
        for (size_t axis = 0; axis < 3; ++axis) position[axis] -= offset[axis];
    std::string report = "<" + SimState(sim) + (machine ? "|MPos:" : "|WPos:") + AxesText(sim, position);
    // Both figures count free room, not use, so they are at their highest when the planner and the
    // receive buffer are empty.
    if (mask & 2)
        report += "|Bf:" + std::to_string(PLANNER_BLOCKS - sim.blocks.size()) + "," +
                  std::to_string(sim.options.rx_bytes - sim.ring.size());
    report += "|FS:" + RateText(sim, ReportedRate(sim)) + "," + FloatText(ReportedRpm(sim), 0);
    report += PinsText(sim);
    if (sim.report_wco_counter > 0) {
        --sim.report_wco_counter;
    } else {
        // The count is of reports to skip: 29 puts WCO in one report of 30 while busy, and 9 in
        // one of 10 otherwise.
        sim.report_wco_counter = Busy(sim) ? 29 : 9;
        // Raising a zero to 1 keeps Ov out of this report: it is counted back to 0 below, and the
        // next report prints it. The two fields thus never share a report.
        if (sim.report_ovr_counter == 0) sim.report_ovr_counter = 1;  // the overrides in the next report
        report += "|WCO:" + AxesText(sim, offset);
    }
    if (sim.report_ovr_counter > 0) {
        --sim.report_ovr_counter;
    } else {
        sim.report_ovr_counter = Busy(sim) ? 19 : 9;
        report += "|Ov:" + std::to_string(sim.overrides.feed) + "," + std::to_string(sim.overrides.rapid) + "," +
                  std::to_string(sim.overrides.spindle) + AccessoriesText(sim);
    }
    return report + ">";
}

std::string SettingsText(const SimController& sim) {
    std::string text;
    for (const SettingFormat& format : SETTING_FORMATS) {
        double value = sim.settings.at(format.number);
        std::string shown = format.decimals < 0 ? std::to_string(static_cast<int>(value)) : FloatText(value, format.decimals);
        text += "$" + std::to_string(format.number) + "=" + shown + "\r\n";
    }
    // Takes off the last line break, so that whoever prints the text ends it like a single line.
    text.resize(text.size() - 2);
    return text;
}

std::string ParametersText(const SimController& sim) {
    std::string text;
    for (int index = 0; index < 8; ++index) {
        // The eight stored places are G54 to G59 at 0 to 5, then G28 and G30: index 2 prints as
        // G56.
        std::string name = index == 6 ? "28" : index == 7 ? "30" : std::to_string(54 + index);
        text += "[G" + name + ":" + AxesText(sim, sim.stored[static_cast<size_t>(index)]) + "]\r\n";
    }
    text += "[G92:" + AxesText(sim, sim.parser.coord_offset) + "]\r\n";
    text += "[TLO:" + CoordinateText(sim, sim.parser.tool_length_offset) + "]\r\n";
    return text + ProbeText(sim);
}

std::string ProbeText(const SimController& sim) {
    return "[PRB:" + AxesText(sim, sim.probe_position) + ":" + (sim.probe_succeeded ? "1" : "0") + "]";
}

std::string ParserModesText(const SimController& sim) {
    const SimParser& p = sim.parser;
    // The probing modes are held as numbers from 382 up, so 383 prints as 38.3. Other motion modes
    // print as they are.
    std::string motion = p.motion >= 382 ? "38." + std::to_string(p.motion - 380) : std::to_string(p.motion);
    std::string text = "[GC:G" + motion + " G" + std::to_string(54 + p.coord_select) + " G" +
                       std::to_string(17 + p.plane) + (p.inches ? " G20" : " G21") + (p.incremental ? " G91" : " G90") +
                       (p.inverse_time ? " G93" : " G94") + " M" + std::to_string(p.spindle);
    // With M7 enabled, mist and flood are listed separately and may appear together. Without it,
    // coolant of either kind shows as M8.
    if (sim.options.enable_m7) {
        if (p.coolant & COOLANT_MIST) text += " M7";
        if (p.coolant & COOLANT_FLOOD) text += " M8";
        if (!p.coolant) text += " M9";
    } else {
        text += p.coolant ? " M8" : " M9";
    }
    return text + " T" + std::to_string(p.tool) + " F" + RateText(sim, p.feed) + " S" + FloatText(p.spindle_speed, 0) + "]";
}

std::string BuildInfoText(const SimController& sim) {
    // The two sizes after the options are the totals from which the Bf field of a status report
    // counts its free room.
    std::string options = sim.options.enable_m7 ? "VM" : "V";
    return "[VER:1.1h.20190830:" + sim.build_info + "]\r\n[OPT:" + options + "," + std::to_string(PLANNER_BLOCKS) + "," +
           std::to_string(sim.options.rx_bytes) + "]";
}

std::string StartupLinesText(const SimController& sim) {
    return "$N0=" + sim.startup_lines[0] + "\r\n$N1=" + sim.startup_lines[1];
}
