// GRBL 1.1's motion planner (planner.c) as arithmetic: blocks, junction
// speeds, the look-ahead passes, and the time along a block's trapezoid.
#include "grbl/motionplan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The firmware's stand-in for an unbounded speed through a straight junction.
constexpr double SOME_LARGE_VALUE = 1.0e38;
constexpr double MINIMUM_FEED_RATE = 1.0 / 60;  // mm/s: 1 mm/min
constexpr double MINIMUM_JUNCTION_SPEED = 0;
constexpr double DEFAULT_RATE = 500.0 / 60;      // mm/s, where the settings say nothing

double SettingOr(const GrblSettings& settings, int number, double otherwise) {
    auto found = settings.find(number);
    return found != settings.end() && found->second > 0 ? found->second : otherwise;
}

// The most a value per axis allows along a direction (limit_value_by_axis_maximum).
double LimitAlong(const Axes& per_axis, const Axes& unit) {
    double limit = SOME_LARGE_VALUE;
    for (size_t axis = 0; axis < 3; ++axis)
        if (unit[axis] != 0) limit = std::min(limit, std::fabs(per_axis[axis] / unit[axis]));
    return limit;
}

// The length of vector, which becomes its direction.
double Normalize(Axes& vector) {
    double length = std::hypot(vector[0], vector[1], vector[2]);
    for (double& value : vector) value /= length;
    return length;
}

// The fastest speed through the corner from the last block's direction into
// unit that keeps the centripetal acceleration within the axes' limits, on a
// circle junction_deviation from the corner.
double MaxJunctionSpeedSqr(const Axes& previous, const Axes& unit, const MachineLimits& limits) {
    double cos_theta = 0;
    Axes junction{};
    for (size_t axis = 0; axis < 3; ++axis) {
        cos_theta -= previous[axis] * unit[axis];
        junction[axis] = unit[axis] - previous[axis];
    }
    if (cos_theta > 0.999999) return MINIMUM_JUNCTION_SPEED * MINIMUM_JUNCTION_SPEED;  // a full reversal
    if (cos_theta < -0.999999) return SOME_LARGE_VALUE;                                 // straight on
    Normalize(junction);
    double acceleration = LimitAlong(limits.acceleration, junction);
    if (std::isinf(acceleration)) return SOME_LARGE_VALUE;
    double sin_half = std::sqrt(0.5 * (1 - cos_theta));
    return std::max(MINIMUM_JUNCTION_SPEED * MINIMUM_JUNCTION_SPEED,
                    acceleration * limits.junction_deviation * sin_half / (1 - sin_half));
}

// A block's entry may not pass its own speed, the block before's, or the corner's.
void SetEntryLimit(PlanBlock& block, double nominal, double previous_nominal) {
    double slower = std::min(nominal, previous_nominal);
    block.max_entry_speed_sqr = std::min(slower * slower, block.max_junction_speed_sqr);
}

}  // namespace

MachineLimits LimitsFromSettings(const GrblSettings& settings) {
    MachineLimits limits;
    for (size_t axis = 0; axis < 3; ++axis) {
        int offset = static_cast<int>(axis);
        limits.max_rate[axis] = SettingOr(settings, 110 + offset, DEFAULT_RATE * 60) / 60;
        limits.acceleration[axis] = SettingOr(settings, 120 + offset, std::numeric_limits<double>::infinity());
    }
    auto deviation = settings.find(11);
    if (deviation != settings.end()) limits.junction_deviation = deviation->second;
    return limits;
}

std::optional<PlanBlock> NewPlanBlock(PlanBlock kind, const Axes& delta, bool from_rest, const MachineLimits& limits,
                                      PlannerState& planner, const Overrides& overrides) {
    PlanBlock block = kind;
    block.unit = delta;
    if (delta == Axes{}) return std::nullopt;
    block.millimeters = Normalize(block.unit);
    block.acceleration = LimitAlong(limits.acceleration, block.unit);
    block.rapid_rate = LimitAlong(limits.max_rate, block.unit);
    if (block.rapid) block.programmed_rate = block.rapid_rate;
    block.entry_speed_sqr = 0;
    block.max_junction_speed_sqr = from_rest ? 0 : MaxJunctionSpeedSqr(planner.previous_unit, block.unit, limits);
    double nominal = NominalSpeed(block, overrides);
    SetEntryLimit(block, nominal, planner.previous_nominal_speed);
    planner.previous_nominal_speed = nominal;
    planner.previous_unit = block.unit;
    return block;
}

double NominalSpeed(const PlanBlock& block, const Overrides& overrides) {
    double speed = block.programmed_rate;
    if (block.rapid) {
        speed *= 0.01 * overrides.rapid;
    } else {
        if (!block.no_feed_override) speed *= 0.01 * overrides.feed;
        speed = std::min(speed, block.rapid_rate);
    }
    return std::max(speed, MINIMUM_FEED_RATE);
}

void AppendBlock(std::deque<PlanBlock>& buffer, size_t& planned, const PlanBlock& block) {
    buffer.push_back(block);
    Replan(buffer, planned);
}

void Replan(std::deque<PlanBlock>& buffer, size_t& planned) {
    if (buffer.empty()) return;
    size_t index = buffer.size() - 1;
    if (index == planned) return;  // one block alone: it starts and ends at rest
    // Reverse pass: each block as fast as it can enter and still slow down
    // to the next block's entry, the last to a stop.
    PlanBlock* current = &buffer[index];
    current->entry_speed_sqr = std::min(current->max_entry_speed_sqr, 2 * current->acceleration * current->millimeters);
    while (--index != planned) {
        PlanBlock* next = current;
        current = &buffer[index];
        if (current->entry_speed_sqr != current->max_entry_speed_sqr)
            current->entry_speed_sqr = std::min(current->max_entry_speed_sqr,
                                                next->entry_speed_sqr + 2 * current->acceleration * current->millimeters);
    }
    // Forward pass: no block enters faster than the one before can reach;
    // a block fully accelerated or entered at its limit cannot improve.
    PlanBlock* next = &buffer[planned];
    for (index = planned + 1; index < buffer.size(); ++index) {
        current = next;
        next = &buffer[index];
        if (current->entry_speed_sqr < next->entry_speed_sqr) {
            double reachable = current->entry_speed_sqr + 2 * current->acceleration * current->millimeters;
            if (reachable < next->entry_speed_sqr) {
                next->entry_speed_sqr = reachable;
                planned = index;
            }
        }
        if (next->entry_speed_sqr == next->max_entry_speed_sqr) planned = index;
    }
}

void DiscardOldest(std::deque<PlanBlock>& buffer, size_t& planned) {
    if (buffer.empty()) return;
    buffer.pop_front();
    if (planned > 0) --planned;
}

void UpdateEntryLimits(std::deque<PlanBlock>& buffer, const Overrides& overrides, PlannerState& planner) {
    double previous = SOME_LARGE_VALUE;
    for (PlanBlock& block : buffer) {
        double nominal = NominalSpeed(block, overrides);
        SetEntryLimit(block, nominal, previous);
        previous = nominal;
    }
    planner.previous_nominal_speed = previous;
}

double ExitSpeed(const std::deque<PlanBlock>& buffer, size_t index) {
    return index + 1 < buffer.size() ? std::sqrt(buffer[index + 1].entry_speed_sqr) : 0;
}

double BlockSeconds(double entry, double exit, double nominal, double acceleration, double mm) {
    if (mm <= 0) return 0;
    if (std::isinf(acceleration)) return mm / nominal;
    double peak_sqr = std::min(nominal * nominal, (2 * acceleration * mm + entry * entry + exit * exit) / 2);
    double peak = std::sqrt(std::max(peak_sqr, std::max(entry * entry, exit * exit)));
    double accelerating = (peak * peak - entry * entry) / (2 * acceleration);
    double decelerating = (peak * peak - exit * exit) / (2 * acceleration);
    double cruising = std::max(0.0, mm - accelerating - decelerating);
    return (peak - entry) / acceleration + (peak - exit) / acceleration + (peak > 0 ? cruising / peak : 0);
}

std::vector<double> StreamedSeconds(const std::vector<PlanBlock>& run, size_t buffer, const Overrides& overrides) {
    std::vector<double> seconds;
    double entry = 0;
    for (size_t first = 0; first < run.size(); ++first) {
        size_t last = std::min(run.size(), first + buffer);
        std::deque<PlanBlock> window(run.begin() + static_cast<long>(first), run.begin() + static_cast<long>(last));
        window.front().entry_speed_sqr = entry * entry;  // it runs already: its entry is past planning
        size_t planned = 0;
        Replan(window, planned);
        double exit = ExitSpeed(window, 0);
        const PlanBlock& block = window.front();
        seconds.push_back(BlockSeconds(entry, exit, NominalSpeed(block, overrides), block.acceleration, block.millimeters));
        entry = exit;
    }
    return seconds;
}
