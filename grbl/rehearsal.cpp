// The simulated machine a rehearsal runs, sized and set up for a profile.
#include "grbl/rehearsal.h"

#include <algorithm>

namespace {

// Room around the grid inside the machine's travel, mm.
constexpr double MARGIN = 10;
// The least Z travel: that of a small hobby router.
constexpr double LEAST_Z_TRAVEL = 45;

// The span of values that the program reaches on an axis, 0 among them.
struct Span {
    double low = 0;
    double high = 0;
};

void Include(Span& span, double value) {
    span.low = std::min(span.low, value);
    span.high = std::max(span.high, value);
}

}  // namespace

SimOptions RehearsalMachine(const Machine& machine) {
    double mm = MillimetresPerUnit(machine);
    std::array<Span, 3> spans{};
    for (size_t axis = 0; axis < 2; ++axis) {
        Include(spans[axis], machine.origin[axis] * mm);
        size_t cells = axis == 0 ? GRID_COLUMNS - 1 : GRID_ROWS - 1;
        Include(spans[axis], (machine.origin[axis] + static_cast<double>(cells) * machine.cell) * mm);
    }
    for (std::optional<double> z : {machine.travel_z, machine.work_z})
        if (z) Include(spans[2], *z * mm);
    SimOptions options;
    options.start_homed = true;  // as a machine homed before: a rehearsal may begin with a send
    std::array<double, 3> travel{};
    for (size_t axis = 0; axis < 3; ++axis) {
        travel[axis] = spans[axis].high - spans[axis].low + 2 * MARGIN;
        if (axis == 2) travel[axis] = std::max(travel[axis], LEAST_Z_TRAVEL);
        // GRBL's machine space runs from minus the travel to 0 after homing:
        // the highest value the program reaches lies MARGIN below 0.
        options.work_offset[axis] = -MARGIN - spans[axis].high;
    }
    // Left where the last job ended: at the work's origin, the tool raised.
    for (size_t axis = 0; axis < 3; ++axis) options.start[axis] = options.work_offset[axis];
    options.start[2] += spans[2].high;
    double fastest = std::max({5000.0, machine.work_feed * mm, machine.travel_feed.value_or(0) * mm});
    options.settings = {
        {20, 1},  {22, 1},  {23, 0},   {24, 200},     {25, 3000},    {27, 2},
        {32, machine.laser ? 1.0 : 0}, {110, fastest}, {111, fastest}, {112, 1000},
        {120, 500}, {121, 500}, {122, 200}, {130, travel[0]}, {131, travel[1]}, {132, travel[2]},
    };
    return options;
}

void ExchangeWithSimulator(Connection& link, SimController& sim, GrblTime now, int most_turns) {
    for (int turns = 0; turns < most_turns && !ConnectionOver(link); ++turns) {
        if (!link.outgoing.empty()) SimReceive(sim, link.outgoing, now);
        link.outgoing.clear();
        SimRun(sim, now);
        if (!SimHasOutput(sim)) return;
        ConnectionHeard(link, SimTakeOutput(sim), now);
    }
}
