// What the tests of sending to a GRBL controller share, from the command
// line and from the screen alike: controller doubles that fail the test at a
// sender's fault and stop when it ends, the drawing and the program a
// profile writes for it, and what a safe stop leaves in a double's record.
#ifndef SENDING_H
#define SENDING_H

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/grbldouble.h"
#include "tests/run_penwold.h"
#include "tests/texts.h"

inline bool Has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

struct SendTest : ScratchTest {
    std::vector<std::unique_ptr<GrblDouble>> doubles;  // each stopped when the test ends, passing or failing

    void TearDown() override {
        for (auto& grbl : doubles) StopGrblDouble(*grbl);
    }

    // A controller double, started; a fault of the sender's fails the test.
    GrblDouble& StartDouble(GrblDoubleOptions options = {}) {
        options.on_fault = [](const std::string& what) { ADD_FAILURE() << "the controller double: " << what; };
        doubles.push_back(std::make_unique<GrblDouble>());
        EXPECT_TRUE(StartGrblDouble(*doubles.back(), options)) << "no pseudo-terminal";
        return *doubles.back();
    }

    // Writes a drawing of n points in the default form as drawing.gcode.
    void Drawing(size_t n) { WriteWhole(dir / "drawing.gcode", GcodeText(RandomTable(n))); }

    // Writes a drawing of n points whose path never crosses itself, for a
    // test that checks the line a stop names: the sender knows it only from
    // where the tool stands.
    void UncrossedDrawing(size_t n) { WriteWhole(dir / "drawing.gcode", GcodeText(UncrossedTable(n))); }

    // The program the profile writes for drawing.gcode, as --output writes it.
    std::vector<std::string> Program(const std::string& machine) {
        RunResult converted = RunWith({"-m", machine, "-o", "expected.nc", "drawing.gcode"}, "");
        EXPECT_EQ(converted.status, 0) << converted.err;
        std::vector<std::string> lines = OwnLines(ReadWhole(dir / "expected.nc"));
        fs::remove(dir / "expected.nc");
        return lines;
    }
};

// A speed of the double's motion at which a run is long enough to stop in the
// middle, to watch the tool cross the grid and to type keys meanwhile; and
// one at which it is long enough only to stop it.
constexpr double SLOW = 100;
constexpr double BRISK = 300;

// Whether the double has taken more than n lines.
inline std::function<bool(const GrblDoubleRecord&)> LinesOver(size_t n) {
    return [n](const GrblDoubleRecord& record) { return record.lines.size() > n; };
}

// The program streams and the tool works: the time to stop it.
inline bool Working(const GrblDoubleRecord& record) {
    return record.lines.size() > 30 && record.tool_on && record.state == "Run";
}

// The first real-time command of a kind the double got, or nothing.
inline std::optional<GrblDoubleEvent> First(const GrblDoubleRecord& record, char command) {
    for (const GrblDoubleEvent& event : record.realtime)
        if (event.command == command) return event;
    return std::nullopt;
}

// "stopped at line 17 of 42 (G1 X10 Y20); the controller was reset, the tool is off"
inline std::string StoppedAt(const std::vector<std::string>& program, int line) {
    return "stopped at line " + std::to_string(line) + " of " + std::to_string(program.size()) + " (" +
           program.at(static_cast<size_t>(line - 1)) + "); the controller was reset, the tool is off";
}

// Where a line of the program sends the tool in X and Y, when it names both
// (as the built-in profiles write them: "G1 X190 Y115").
inline std::optional<std::array<double, 2>> EndInXY(const std::string& line) {
    size_t x = line.find(" X"), y = line.find(" Y");
    if (x == std::string::npos || y == std::string::npos) return std::nullopt;
    return std::array<double, 2>{std::stod(line.substr(x + 2)), std::stod(line.substr(y + 2))};
}

// A stop as a person or a signal asks for it: the feed hold while the tool
// worked, the reset only once the motion stood, no line after the hold, the
// tool off, and the line it stopped at said, between lead and end, in said
// (where what was said could be read). A hold that comes while a move slows
// to its end stops the machine at that end: then nothing runs, and the line
// it stopped at is the next the controller takes (the lines it took, less
// the $$ before the program). One that stops the tool within 0.05 mm of a
// move's end has done that move for the sender, which knows the line only
// from where the tool stands: it names the next.
inline void ExpectSafeStop(const GrblDoubleRecord& record, const std::vector<std::string>& program,
                           const std::optional<std::string>& said, const std::string& lead = "penwold: ",
                           const std::string& end = "\n") {
    std::optional<GrblDoubleEvent> hold = First(record, '!');
    std::optional<GrblDoubleEvent> reset = First(record, 0x18);
    ASSERT_TRUE(hold) << "no feed hold";
    ASSERT_TRUE(reset) << "no soft reset";
    EXPECT_EQ(hold->state, "Run");
    EXPECT_EQ(reset->state, "Hold:0") << "the reset came before the motion stood";
    EXPECT_EQ(record.received, hold->received) << "lines went out after the feed hold";
    EXPECT_FALSE(record.tool_on) << "the tool was left on";
    int stopped_at = reset->running > 0 ? reset->running : static_cast<int>(reset->lines);
    ASSERT_GT(stopped_at, 0);
    if (!said) return;
    std::optional<std::array<double, 2>> move_end = EndInXY(program.at(static_cast<size_t>(stopped_at - 1)));
    if (move_end && std::hypot((*move_end)[0] - record.position[0], (*move_end)[1] - record.position[1]) <= 0.05 &&
        static_cast<size_t>(stopped_at) < program.size())
        ++stopped_at;
    EXPECT_TRUE(Has(*said, lead + StoppedAt(program, stopped_at) + end)) << *said;
}

#endif
