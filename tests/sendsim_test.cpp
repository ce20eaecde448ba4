// Whole sends in-process: the conversation against the simulated GRBL
// controller on a clock of the test's own, from the welcome to the end,
// with the stops, the alarms and the answers that real serial lines lose,
// garble or double. What a person or a signal does comes in as the front
// ends pass it on; the front ends themselves are tested end to end in
// send_test.cpp and screen_send_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "drawing/machine.h"
#include "harness/grbldouble.h"
#include "tests/sending.h"
#include "tests/simlink.h"
#include "tests/texts.h"

namespace {

const Machine& Plotter() { return *BuiltInMachine("plotter"); }

// A send of table under machine to a simulated controller set up as the
// tests' double with options.
struct SimSend {
    SimLink s;
    std::vector<std::string> program;
};

SimSend StartSimSend(const Machine& machine, const std::vector<Point>& table, GrblDoubleOptions options = {},
                     bool check = false) {
    SimOptions sim = GrblDoubleSimOptions(options);
    std::string text = MachineProgram(machine, table);
    SimSend send{NewSimLink(SendSettingsFor(machine), sim), OwnLines(text)};
    QueueProgram(send.s.link, text, check);
    return send;
}

GrblDoubleRecord RecordOf(const SimLink& s) {
    GrblDoubleRecord record;
    FollowSimulator(record, s.sim);
    return record;
}

bool Said(const SimLink& s, const std::string& part) { return Has(SaidText(s), part); }

TEST(SimSend, DoneOnlyOnceTheMachineStands) {
    // A last line that does not wait for the motion, unlike M2: every line is
    // acknowledged while the machine still travels home.
    Machine quick = Plotter();
    quick.program_end = "G90";
    SimSend send = StartSimSend(quick, {{97, 0, 1}});
    RunUntil(send.s, Over);
    EXPECT_FALSE(send.s.link.failed) << SaidText(send.s);
    EXPECT_EQ(SimState(send.s.sim), "Idle") << "done while the machine still moved";
    EXPECT_EQ(SimPosition(send.s.sim), (Axes{0, 0, 0}));
}

TEST(SimSend, SlowAnswersFillTheBufferAndLoseNothing) {
    SimSend send = StartSimSend(Plotter(), RandomTable(60), {.reply_delay = std::chrono::milliseconds(3)});
    RunUntil(send.s, Over);
    GrblDoubleRecord record = RecordOf(send.s);
    EXPECT_FALSE(send.s.link.failed) << SaidText(send.s);
    EXPECT_EQ(std::vector<std::string>(record.lines.begin() + 1, record.lines.end()), send.program);
    EXPECT_FALSE(record.overflowed);
    EXPECT_GE(record.most_buffered, 110u);
}

// Line 40 raises a limit's alarm as the controller takes it, with lines
// waiting in the buffer behind the moves to be locked out. GRBL throws away
// the reset that comes while it reports the alarm, and asks for another.
TEST(SimSend, ALimitsAlarmStopsTheStreamAndTheControllerIsResetAllTheSame) {
    SimSend send = StartSimSend(Plotter(), RandomTable(100), {.alarm_at = 40});
    RunUntil(send.s, Over);
    GrblDoubleRecord record = RecordOf(send.s);
    std::string said = SaidText(send.s);
    EXPECT_TRUE(send.s.link.failed);
    EXPECT_TRUE(Has(said, "! ALARM:1 after line 39 of " + std::to_string(send.program.size()) +
                              " was taken: a hard limit switch was hit: the position is likely lost, home the "
                              "machine again\nGRBL: [MSG:Reset to continue]\n"))
        << said;
    EXPECT_FALSE(Has(said, "error:9")) << "the lines refused after the alarm are no news: " << said;
    EXPECT_GE(std::count_if(record.realtime.begin(), record.realtime.end(),
                            [](const GrblDoubleEvent& e) { return e.command == 0x18; }),
              2)
        << "no second reset once the controller asked for it";
    EXPECT_FALSE(record.tool_on);
    EXPECT_TRUE(Has(said, "stopped; the controller was reset, the tool is off\n")) << said;
    EXPECT_EQ(SimState(send.s.sim), "Alarm") << "the reset was not taken";
}

// Space holds also once every line is in the controller, while the machine
// still runs the last of them.
TEST(SimSend, SpaceHoldsOnceEveryLineIsSent) {
    Machine quick = Plotter();
    quick.program_end = "G90";
    SimSend send = StartSimSend(quick, {{97, 0, 1}});
    ASSERT_TRUE(RunUntil(send.s, [&](const SimLink& s) {
        return s.sim.log.lines.size() > send.program.size() && SimState(s.sim) == "Run" &&
               s.link.phase == LINK_FINISH;
    }));
    HoldOrResume(send.s.link);
    ASSERT_TRUE(RunUntil(send.s, [](const SimLink& s) { return SimState(s.sim) == "Hold:0"; }));
    HoldOrResume(send.s.link);
    RunUntil(send.s, Over);
    GrblDoubleRecord record = RecordOf(send.s);
    EXPECT_FALSE(send.s.link.failed) << SaidText(send.s);
    EXPECT_TRUE(Said(send.s, "held: space resumes, q stops\nresumed\n")) << SaidText(send.s);
    ASSERT_GE(record.realtime.size(), 2u);
    EXPECT_EQ(record.realtime[0].command, '!');
    EXPECT_EQ(record.realtime[0].lines, send.program.size() + 1) << "held before every line was taken";
    for (size_t i = 1; i < record.realtime.size(); ++i) EXPECT_EQ(record.realtime[i].command, '~') << i;
    EXPECT_EQ(record.position, (std::array<double, 3>{0, 0, 0}));
}

// A controller whose first answer comes late, as some boards' do while they
// finish starting: nothing is lost, and nothing given up on.
TEST(SimSend, ALateFirstAnswerIsWaitedFor) {
    SimOptions options = GrblDoubleSimOptions({});
    options.first_answer_delay = std::chrono::milliseconds(2500);
    SimLink s = NewSimLink(SendSettingsFor(Plotter()), options);
    std::string text = MachineProgram(Plotter(), RandomTable(20));
    QueueProgram(s.link, text, false);
    RunUntil(s, Over);
    EXPECT_FALSE(s.link.failed) << SaidText(s);
    EXPECT_EQ(std::vector<std::string>(s.sim.log.lines.begin() + 1, s.sim.log.lines.end()), OwnLines(text));
}

TEST(SimSend, ABoardThatStaysSilentGetsASoftReset) {
    SimSend send = StartSimSend(Plotter(), RandomTable(5), {.welcome_at_start = false});
    RunUntil(send.s, Over);
    GrblDoubleRecord record = RecordOf(send.s);
    EXPECT_FALSE(send.s.link.failed) << SaidText(send.s);
    ASSERT_FALSE(record.realtime.empty());
    EXPECT_EQ(record.realtime[0].command, 0x18);
    EXPECT_EQ(record.realtime[0].received, 0u) << "the reset came after a line";
}

// A stop as a person or a signal asks for it, while the tool works.
TEST(SimSend, AStopHoldsThenResets) {
    SimSend send = StartSimSend(Plotter(), RandomTable(300));
    ASSERT_TRUE(RunUntil(send.s, SimWorking));
    StopSend(send.s.link, "SIGTERM", send.s.now);
    RunUntil(send.s, Over);
    EXPECT_TRUE(Said(send.s, "! stopping: SIGTERM\n")) << SaidText(send.s);
    ExpectSafeStop(RecordOf(send.s), send.program, SaidText(send.s), "");
}

struct FaultCase {
    const char* fault;
    GrblDoubleOptions options;
    std::string says;
};

// What a noisy serial line does to answers: each ends the send safely, with
// the line, and soon.
TEST(SimSend, ALostGarbledOrExtraAnswerEndsTheSendSafely) {
    std::vector<Point> table = RandomTable(100);
    for (Point& p : table) p.down = 0;  // the tool works all along
    const FaultCase cases[] = {
        {"lost", {}, "! an answer was lost: the controller stands Idle with 1 line up to line 111 of 111 (M2) unanswered"},
        {"garbled", {}, "! an answer was lost: the controller stands Idle with 1 line up to line 111 of 111 (M2) unanswered"},
        {"doubled", {}, "! the controller answered more lines than were sent, after line "},
    };
    for (const FaultCase& c : cases) {
        SimOptions options = GrblDoubleSimOptions({});
        if (std::string(c.fault) == "lost") options.lose_answer_at = 30;
        if (std::string(c.fault) == "garbled") options.garble_answer_at = 30;
        if (std::string(c.fault) == "doubled") options.double_answer_at = 30;
        std::string text = MachineProgram(Plotter(), table);
        SimLink s = NewSimLink(SendSettingsFor(Plotter()), options);
        QueueProgram(s.link, text, false);
        RunUntil(s, Over, std::chrono::minutes(30));
        GrblDoubleRecord record = RecordOf(s);
        EXPECT_TRUE(ConnectionOver(s.link)) << c.fault << ": the send waits for ever";
        EXPECT_TRUE(s.link.failed) << c.fault;
        EXPECT_TRUE(Said(s, c.says)) << c.fault << ": " << SaidText(s);
        EXPECT_FALSE(record.tool_on) << c.fault;
        EXPECT_FALSE(record.overflowed) << c.fault;
        EXPECT_TRUE(Said(s, "; the controller was reset, the tool is off\n")) << c.fault << ": " << SaidText(s);
    }
}

struct TravelCase {
    const char* about;
    std::map<int, double> settings;
    std::array<double, 3> at;  // machine position and work offset
    int status;
    std::string says;
};

TEST(SimSend, TheTravelIsCheckedBeforeAnythingMoves) {
    // The plotter's grid spans 242.5 x 117.5 mm.
    const TravelCase cases[] = {
        {"too wide for a homed machine", {{22, 1}, {130, 200}}, {-200, -180, 0}, 1,
         "! refused: the drawing spans 242.5 mm in X, more than the machine's travel of 200 mm ($130=200)\n"},
        {"placed beyond a homed machine's travel", {{22, 1}, {130, 300}}, {-100, -180, 0}, 1,
         "! refused: the drawing reaches X -100 to 142.5 mm in machine coordinates, beyond the machine's travel "
         "from -300 to 0 mm ($130=300)\n"},
        {"too wide for a machine that never homed", {{130, 200}}, {0, 0, 0}, 0,
         "warning: the drawing spans 242.5 mm in X, more than the machine's travel of 200 mm ($130=200)\n"},
        // Without the check, soft limits would stop the machine with an alarm.
        {"placed beyond the travel with soft limits on", {{20, 1}, {22, 1}, {130, 300}}, {-100, -180, 0}, 1,
         "! refused: the drawing reaches X -100 to 142.5 mm in machine coordinates, beyond the machine's travel "
         "from -300 to 0 mm ($130=300)\n"},
    };
    for (const TravelCase& c : cases) {
        SimSend send = StartSimSend(Plotter(), {{0, 0, 1}, {97, 47, 1}}, {.start = c.at, .offset = c.at, .settings = c.settings});
        RunUntil(send.s, Over);
        std::string said = SaidText(send.s);
        GrblDoubleRecord record = RecordOf(send.s);
        EXPECT_EQ(send.s.link.failed, c.status == 1) << c.about << ": " << said;
        EXPECT_TRUE(Has(said, c.says)) << c.about << ": " << said;
        EXPECT_FALSE(Has(said, "ALARM")) << c.about << ": " << said;
        if (c.status == 1) {
            EXPECT_EQ(record.lines, std::vector<std::string>{"$$"}) << c.about;
        }
        EXPECT_FALSE(record.overflowed);
    }
}

}  // namespace
