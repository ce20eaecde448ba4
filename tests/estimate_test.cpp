// The time estimate against the simulated controller, in-process on a fake
// clock: each built-in G-code profile's program for a zigzag, a dashed
// drawing of 4,096 points and a few lines, streamed by the sender's own
// conversation through the simulator's 128-byte receive ring and 15-block
// planner, its motion followed in time. The estimate the sender gives
// before the first line must come within a tenth of the time the machine
// takes.
#include <gtest/gtest.h>

#include "drawing/machine.h"
#include "tests/simlink.h"

namespace {

// Machines of each kind, as their GRBL settings have them.
const GrblSettings PEN_PLOTTER = {{110, 5000}, {111, 5000}, {112, 500}, {120, 250}, {121, 250}, {122, 50},
                                  {130, 300},  {131, 200},  {132, 50}};
const GrblSettings DIODE_LASER = {{110, 6000}, {111, 6000}, {112, 500}, {120, 1000}, {121, 1000}, {122, 50},
                                  {130, 400},  {131, 400},  {132, 50},  {32, 1}};
const GrblSettings ROUTER_3018 = {{110, 1000}, {111, 1000}, {112, 600}, {120, 50}, {121, 50}, {122, 50},
                                  {130, 300},  {131, 180},  {132, 45}};

// 200 points up and down across the grid, every one worked: sharp corners.
std::vector<Point> Zigzag() {
    std::vector<Point> table;
    for (int i = 0; i < 200; ++i) table.push_back({1 + i * 95 / 199, i % 2 ? 30 : 15, 0});
    return table;
}

// 4,096 points in dashes along the rows: two worked, two travelled.
std::vector<Point> Dashed() {
    std::vector<Point> table;
    for (int i = 0; table.size() < 4096; ++i) {
        int x = i % 48 * 2, y = i / 48 % GRID_ROWS;
        table.push_back({x, y, (i / 2) % 2});
    }
    return table;
}

std::vector<Point> FewLines() { return {{10, 10, 0}, {60, 10, 0}, {60, 40, 0}, {10, 40, 0}, {10, 10, 1}}; }

struct Streamed {
    double estimate = 0;  // seconds, as the sender says before the first line
    double took = 0;      // seconds from the first line to the last answer
    double unaccelerated = 0;  // seconds, as the estimate would say without the accelerations
    bool failed = true;
};

double TotalSeconds(const std::vector<ProgramLine>& program) {
    double seconds = 0;
    for (const ProgramLine& line : program) seconds += line.seconds;
    return seconds;
}

// Streams the profile's program for table to a simulated controller with
// settings, face to face on the test's clock.
Streamed StreamToSimulator(const Machine& machine, const std::vector<Point>& table, const GrblSettings& settings) {
    SimLink s = NewSimLink(SendSettingsFor(machine), {.settings = settings});
    QueueProgram(s.link, MachineProgram(machine, table), false);
    auto answered = [](const SimLink& l) { return Streaming(l.link) && StreamDone(l.link.send.stream); };
    Streamed streamed;
    if (!RunUntil(s, answered, std::chrono::hours(10))) return streamed;
    streamed.estimate = TotalSeconds(s.link.send.program);
    streamed.took = std::chrono::duration<double>(s.now - *s.link.send.started).count();
    GrblSettings unaccelerated = s.link.grbl;
    for (int number : {120, 121, 122}) unaccelerated.erase(number);
    streamed.unaccelerated = TotalSeconds(ReadProgram(s.link.send.text, unaccelerated, s.link.send.program.front().start));
    streamed.failed = s.link.failed;
    return streamed;
}

struct EstimateCase {
    const char* machine;
    const GrblSettings* settings;
    const char* drawing;
    std::vector<Point> table;
    bool acceleration_matters;  // an estimate without it is more than a tenth off
};

TEST(TimeEstimate, KeepsWithinATenthOfTheSimulatedMachine) {
    std::vector<EstimateCase> cases;
    for (const auto& [machine, settings] : {std::pair{"plotter", &PEN_PLOTTER}, std::pair{"laser", &DIODE_LASER},
                                            std::pair{"router", &ROUTER_3018}}) {
        bool plotter = std::string_view(machine) == "plotter";
        cases.push_back({machine, settings, "a zigzag", Zigzag(), plotter});
        cases.push_back({machine, settings, "4,096 points in dashes", Dashed(), plotter});
        cases.push_back({machine, settings, "a few lines", FewLines(), false});
    }
    for (const EstimateCase& c : cases) {
        Streamed streamed = StreamToSimulator(*BuiltInMachine(c.machine), c.table, *c.settings);
        ASSERT_FALSE(streamed.failed) << c.machine << ", " << c.drawing;
        EXPECT_NEAR(streamed.estimate / streamed.took, 1.0, 0.1)
            << c.machine << ", " << c.drawing << ": estimated " << ClockText(streamed.estimate) << ", took "
            << ClockText(streamed.took);
        if (c.acceleration_matters) {
            EXPECT_LT(streamed.unaccelerated / streamed.took, 0.9)
                << c.machine << ", " << c.drawing << ": without acceleration " << ClockText(streamed.unaccelerated)
                << ", took " << ClockText(streamed.took) << ": the comparison tells nothing";
        }
    }
}

}  // namespace
