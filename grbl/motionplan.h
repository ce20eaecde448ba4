// motionplan.h - GRBL 1.1's motion planner as arithmetic, shared by the
// controller simulator and the time estimate: a straight move as a planner
// block (its length, direction, acceleration and top speeds), the fastest
// speed through the corner between two blocks (junction deviation, $11), the
// look-ahead plan over the blocks of a buffer (a reverse pass from a stop
// after the last block, a forward pass from the first), and the time a block
// takes along its trapezoid from its entry speed to its exit speed.
//
//     MachineLimits limits = LimitsFromSettings(settings);
//     PlannerState planner;                     // what the last block left
//     std::deque<PlanBlock> buffer;             // the oldest block first
//     size_t planned = 0;                       // blocks before it need no replanning
//     PlanBlock move{.programmed_rate = 600.0 / 60};  // a G1 at F600; .rapid = true for a G0
//     if (std::optional<PlanBlock> block = NewPlanBlock(move, delta, buffer.empty(), limits, planner, {}))
//         AppendBlock(buffer, planned, *block);
//     double exit_speed = ExitSpeed(buffer, 0); // mm/s at the end of the oldest block
//     std::vector<double> seconds = StreamedSeconds(blocks, PLANNER_BLOCKS);
//
// Units are mm, seconds, mm/s and mm/s²; squared speeds are (mm/s)², as the
// firmware keeps them.
#ifndef MOTIONPLAN_H
#define MOTIONPLAN_H

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "grbl/grbl.h"

// The blocks GRBL's planner holds: a ring of 16 of which one always stays empty.
inline constexpr size_t PLANNER_BLOCKS = 15;

// What the machine's settings allow each axis.
struct MachineLimits {
    Axes max_rate{};             // mm/s ($110-$112 / 60)
    Axes acceleration{};         // mm/s² ($120-$122)
    double junction_deviation = 0.01;  // mm ($11)
};

// The limits that settings give; an axis whose rate is missing gets a
// cautious 500 mm/min, and one whose acceleration is missing moves without
// acceleration (an infinite one).
MachineLimits LimitsFromSettings(const GrblSettings& settings);

// The overrides in percent.
struct Overrides {
    int feed = 100;
    int rapid = 100;
    int spindle = 100;
};

// One straight move in the planner.
struct PlanBlock {
    Axes unit{};                        // direction
    double millimeters = 0;             // length; for the block that runs, what is left of it
    double acceleration = 0;            // mm/s² along the move, no axis beyond its own
    double rapid_rate = 0;              // mm/s along the move, no axis beyond its own
    double programmed_rate = 0;         // mm/s
    bool rapid = false;                 // G0 and homing: runs at the rapid rate
    bool no_feed_override = false;      // a jog or a system motion
    double max_junction_speed_sqr = 0;  // the corner before it allows no more
    double max_entry_speed_sqr = 0;     // nor the two blocks' speeds
    double entry_speed_sqr = 0;         // as planned
    // What the simulator carries along with the block.
    Axes target{};                      // machine position at its end, mm
    int line = 0;                       // the program line it came from
    double spindle_rpm = 0;             // the spindle speed it runs at
};

// What the planner remembers of the last block it took.
struct PlannerState {
    Axes previous_unit{};
    double previous_nominal_speed = 0;
};

// The block for a move by delta (mm) of the kind given (rapid, or at its
// programmed_rate; no_feed_override; what it carries along), starting from
// rest where the buffer is empty; nothing for a move of no length. Updates
// what the planner remembers.
std::optional<PlanBlock> NewPlanBlock(PlanBlock kind, const Axes& delta, bool from_rest, const MachineLimits& limits,
                                      PlannerState& planner, const Overrides& overrides);

// The speed a block runs at with the overrides, never below 1 mm/min.
double NominalSpeed(const PlanBlock& block, const Overrides& overrides);

// Adds a block at the end of the buffer and plans again.
void AppendBlock(std::deque<PlanBlock>& buffer, size_t& planned, const PlanBlock& block);

// GRBL's planner_recalculate: the reverse pass from a stop after the last
// block down to the planned one, then the forward pass up from it; planned
// moves on past blocks that no later block can change.
void Replan(std::deque<PlanBlock>& buffer, size_t& planned);

// The oldest block is done.
void DiscardOldest(std::deque<PlanBlock>& buffer, size_t& planned);

// The entry limits again, after an override changed the blocks' speeds.
void UpdateEntryLimits(std::deque<PlanBlock>& buffer, const Overrides& overrides, PlannerState& planner);

// The speed at the end of block index: the next block's entry speed, or a
// stop after the last one.
double ExitSpeed(const std::deque<PlanBlock>& buffer, size_t index);

// The seconds a block of mm takes from entry to exit speed, accelerating
// and decelerating at acceleration and never faster than nominal.
double BlockSeconds(double entry, double exit, double nominal, double acceleration, double mm);

// The seconds each block of a run takes, as a controller runs the run from
// rest to rest with its planner kept full: each block's exit speed planned
// over the buffer blocks that begin with it. The blocks come from
// NewPlanBlock in order, the first from rest.
std::vector<double> StreamedSeconds(const std::vector<PlanBlock>& run, size_t buffer, const Overrides& overrides = {});

#endif
