// The conversations of the screen's machine keys with the simulated GRBL
// firmware of a rehearsal, in-process on the test's own clock: jogs and
// their cancel, homing, unlocking, pinning, going to a cell and the frame,
// answered as the firmware answers them.
#include <gtest/gtest.h>

#include <cmath>

#include "drawing/machine.h"
#include "grbl/readying.h"
#include "grbl/rehearsal.h"
#include "tests/sending.h"
#include "tests/simlink.h"

namespace {

const Machine& BuiltIn(std::string_view name) { return *BuiltInMachine(name); }

// A connection that stays, ready, to the simulated controller of a
// rehearsal for the profile, on the test's own clock.
SimLink Rehearsal(const Machine& machine, SimOptions options) {
    SimLink s = NewSimLink(SendSettingsFor(machine), options);
    s.link.stay = true;
    EXPECT_TRUE(RunUntil(s, [](const SimLink& l) { return ConnectionReady(l.link); })) << SaidText(s);
    return s;
}

bool AtRest(const SimLink& s) { return MachineAtRest(s.link) && SimState(s.sim) == "Idle"; }

bool Near(const Axes& at, double x, double y) { return std::fabs(at[0] - x) < 0.01 && std::fabs(at[1] - y) < 0.01; }

// Jogs against the firmware: a step lands where it says, a cancel stops a
// long one short, and one beyond the soft limits is refused and said.
TEST(RehearsalReadying, JogsAStepCancelsALongOneAndIsToldOfTheLimits) {
    const Machine& plotter = BuiltIn("plotter");
    SimLink s = Rehearsal(plotter, RehearsalMachine(plotter));
    ASSERT_TRUE(Jog(s.link, JogStep(plotter, 1, 0, 5), JogFeedMm(plotter), s.now));
    ASSERT_TRUE(RunUntil(s, AtRest));
    ASSERT_TRUE(RunUntil(s, [](const SimLink& l) { return Near(l.link.tool, 12.5, 0); })) << SaidText(s);
    ASSERT_TRUE(Jog(s.link, JogStep(plotter, 1, 0, 40), JogFeedMm(plotter), s.now));  // 100 mm
    ASSERT_TRUE(RunUntil(s, [](const SimLink& l) { return l.link.tool[0] > 20; }));
    CancelJog(s.link, s.now);
    ASSERT_TRUE(RunUntil(s, AtRest));
    EXPECT_GT(s.link.tool[0], 20);
    EXPECT_LT(s.link.tool[0], 100) << "the cancel did not stop the jog";
    s.said.clear();
    Jog(s.link, JogStep(plotter, -1, 0, GRID_COLUMNS), JogFeedMm(plotter), s.now);
    ASSERT_TRUE(RunUntil(s, AtRest));
    EXPECT_EQ(s.said,
              std::vector<std::string>{"! not moved: the jog would leave the machine's travel (soft limits, $20=1)"});
}

// Homing, unlocking and pinning against the firmware: the pin makes the
// cursor's cell the tool's work position, reported with the new offset.
TEST(RehearsalReadying, HomesUnlocksAndPinsTheDrawing) {
    const Machine& plotter = BuiltIn("plotter");
    SimOptions alarmed = RehearsalMachine(plotter);
    alarmed.start_homed = false;  // with homing on, it starts in alarm
    SimLink s = Rehearsal(plotter, alarmed);
    EXPECT_EQ(ControllerState(s.link), "Alarm");
    SendLine(s.link, "$X", s.now);
    ASSERT_TRUE(RunUntil(s, AtRest)) << SaidText(s);
    EXPECT_TRUE(Has(SaidText(s), "$X: ok\n")) << SaidText(s);
    SendLine(s.link, "$H", s.now);
    ASSERT_TRUE(RunUntil(s, AtRest)) << SaidText(s);
    EXPECT_TRUE(Has(SaidText(s), "$H: ok\n")) << SaidText(s);
    SendLine(s.link, PinLine(plotter, {10, 20, 0}), s.now, PENWOLDS_LINE);
    ASSERT_TRUE(RunUntil(s, [](const SimLink& l) { return MachineAtRest(l.link) && Near(l.link.tool, 25, 67.5); }))
        << SaidText(s);
    EXPECT_EQ(MachineStatus(s.link, plotter)[1].substr(0, 9), "@25,67.5,") << "Z stays where homing left it";
    EXPECT_FALSE(Has(SaidText(s), "warning")) << SaidText(s);
}

// Go and the frame against the firmware: the tool ends at the cell, and at
// the frame's corner.
TEST(RehearsalReadying, GoesToACellAndTracesTheFrame) {
    const Machine& plotter = BuiltIn("plotter");
    SimLink s = Rehearsal(plotter, RehearsalMachine(plotter));
    auto done = [](const SimLink& l) { return AtRest(l) && !Streaming(l.link); };
    ASSERT_TRUE(StartProgram(s.link, GoProgram(plotter, {10, 20, 0}), false, s.now));
    ASSERT_TRUE(RunUntil(s, done));
    ASSERT_TRUE(RunUntil(s, [](const SimLink& l) { return Near(l.link.tool, 25, 67.5); })) << SaidText(s);
    ASSERT_TRUE(StartProgram(s.link, FrameProgram(plotter, std::vector<Point>{{12, 20, 0}, {20, 30, 0}}), false, s.now));
    ASSERT_TRUE(RunUntil(s, done));
    ASSERT_TRUE(RunUntil(s, [](const SimLink& l) { return Near(l.link.tool, 30, 42.5); })) << SaidText(s);
    EXPECT_FALSE(s.link.failed) << SaidText(s);
    EXPECT_FALSE(SimToolOn(s.sim));
}

}  // namespace
