// The simulated GRBL 1.1h controller, in-process on a fake clock: tables of
// conversations, each a list of bytes going in at a time and the bytes
// that come out, as the firmware answers them.
#include <gtest/gtest.h>

#include <deque>

#include "grbl/simulator.h"

namespace {

using namespace std::chrono_literals;

// The zero of the fake clock. All times below are offsets from it, and nothing sleeps, so a
// 20-second homing run costs no real time.
const GrblTime START{};

// A machine of round numbers: 1,000 steps a mm, so that positions show
// exactly; 100 mm/s² on X and Y, 50 on Z; 6,000 mm/min rapids.
const GrblSettings ROUND = {{100, 1000}, {101, 1000}, {102, 1000}, {110, 6000}, {111, 6000}, {112, 3000},
                            {120, 100},  {121, 100},  {122, 50},   {130, 200},  {131, 150},  {132, 50}};

// Lays a case's own settings over the round machine's, with the case's value winning: {130, 10}
// shortens the X travel to 10 mm and leaves the 1,000 steps a mm as they were. The other options
// pass through untouched. A case that gives plain {} instead of Round() runs at the firmware's
// default settings.
SimOptions Round(SimOptions options = {}) {
    GrblSettings own = ROUND;
    for (const auto& [number, value] : options.settings) own[number] = value;
    options.settings = own;
    return options;
}

// Bytes in at a time after the start, and what comes out then, all of it.
struct Exchange {
    // Milliseconds since the start, not since the exchange before. Two exchanges may share a time,
    // as the two batches of eight lines that fill the planner do.
    int ms;
    // Raw bytes: line ends must be written out, and realtime commands such as "?" or "\x18" may
    // stand anywhere among them. Empty means that time passes and the sender says nothing.
    std::string in;
    // What came out since the exchange before, so answers that fell due while the clock moved here
    // stand ahead of those to the new bytes. Empty asserts silence.
    std::string out;
};

// Waits as output in a new controller unless welcome_at_start is off, so a test must either expect
// it in its first exchange or drain it first. A soft reset says it again.
const std::string WELCOME = "\r\nGrbl 1.1h ['$' for help]\r\n";
// Follows the welcome when the controller comes up in alarm: at boot with homing enabled, or after
// a reset that lost the position.
const std::string UNLOCK = "[MSG:'$H'|'$X' to unlock]\r\n";

// Makes failure messages legible: line ends and control bytes become visible, and a real line
// break follows each shown \n so that reports stay one to a line. The casts to unsigned char
// matter where char is signed: a realtime byte such as 0x85 would otherwise be negative.
std::string Readable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\r') shown += "\\r";
        else if (c == '\n') shown += "\\n\n";
        else if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) > '~') shown += "\\x" + std::to_string(static_cast<unsigned char>(c));
        else shown += c;
    }
    return shown;
}

// Drains the output until none is left, as one call to SimTakeOutput may give just a piece of it.
// Tests also call it for its side effect, to discard the welcome before what they measure.
std::string TakeAll(SimController& sim) {
    std::string all;
    while (SimHasOutput(sim)) all += SimTakeOutput(sim);
    return all;
}

// Holds a conversation; every exchange's output must match.
void Converse(const char* about, SimController& sim, const std::vector<Exchange>& exchanges) {
    // The controller keeps its state from one exchange to the next, so the order of the rows
    // matters: a row may rely on a setting, a mode or a motion begun by an earlier one. A mismatch
    // is reported without ending the conversation, and later rows may then fail as a consequence.
    for (const Exchange& e : exchanges) {
        GrblTime at = START + std::chrono::milliseconds(e.ms);
        // Time moves first, so that moves, dwells and alarms that end before this moment are over
        // when the new bytes arrive. An exchange with no input relies on this: at 150 ms the
        // planner frees a block and the waiting "ok" comes out.
        SimRun(sim, at);
        std::string before = TakeAll(sim);
        SimReceive(sim, e.in, at);
        std::string said = before + TakeAll(sim);
        EXPECT_EQ(said, e.out) << about << ", at " << e.ms << " ms after \"" << Readable(e.in) << "\":\n"
                               << Readable(said) << "\nexpected:\n" << Readable(e.out);
    }
}

// One row of a table: a controller's setup and the exchanges held with it, in order of time.
struct Conversation {
    const char* about;
    SimOptions options;
    std::vector<Exchange> exchanges;
};

void ConverseAll(const std::vector<Conversation>& conversations) {
    for (const Conversation& c : conversations) {
        // A new controller for each conversation, so no mode, position or alarm leaks from one row
        // of the table into the next.
        SimController sim = NewSimController(c.options, START);
        Converse(c.about, sim, c.exchanges);
    }
}

// The whole answer to $$ before its "ok", in order of number. The decimals are part of the
// expectation: $11 has three, $0 and $26 have none.
const std::string DEFAULT_SETTINGS =
    "$0=10\r\n$1=25\r\n$2=0\r\n$3=0\r\n$4=0\r\n$5=0\r\n$6=0\r\n$10=1\r\n$11=0.010\r\n$12=0.002\r\n$13=0\r\n$20=0\r\n"
    "$21=0\r\n$22=0\r\n$23=0\r\n$24=25.000\r\n$25=500.000\r\n$26=250\r\n$27=1.000\r\n$30=1000\r\n$31=0\r\n$32=0\r\n"
    "$100=250.000\r\n$101=250.000\r\n$102=250.000\r\n$110=500.000\r\n$111=500.000\r\n$112=500.000\r\n"
    "$120=10.000\r\n$121=10.000\r\n$122=10.000\r\n$130=200.000\r\n$131=200.000\r\n$132=200.000\r\n";

TEST(Simulator, GreetsAndTellsItsSettingsAndState) {
    // Some expected values are derived. The offset is -10, so the work position at machine 0 is 0
    // - (-10) = 10. F10 under G20 is 10 inches a minute, told as 254 mm. Soft limits ($20=1) are
    // refused with error:10 until $22=1 has enabled homing. The refusal of $100=1000 rests on the
    // $110=3000 written one exchange earlier: 3000 * 1000 / 60 = 50,000 steps a second.
    ConverseAll({
        {"power-up and $$ at the firmware's defaults", {}, {{0, "", WELCOME}, {1, "$$\n", DEFAULT_SETTINGS + "ok\r\n"}}},
        {"the other reports", {.work_offset = {-10, -20, 0}},
         {{0, "", WELCOME},
          {1, "$I\n$G\n$N\n$\n",
           "[VER:1.1h.20190830:]\r\n[OPT:V,15,128]\r\nok\r\n[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]\r\nok\r\n"
           "$N0=\r\n$N1=\r\nok\r\n[HLP:$$ $# $G $I $N $x=val $Nx=line $J=line $SLP $C $X $H ~ ! ? ctrl-x]\r\nok\r\n"},
          {2, "$#\n",
           "[G54:-10.000,-20.000,0.000]\r\n[G55:0.000,0.000,0.000]\r\n[G56:0.000,0.000,0.000]\r\n"
           "[G57:0.000,0.000,0.000]\r\n[G58:0.000,0.000,0.000]\r\n[G59:0.000,0.000,0.000]\r\n"
           "[G28:0.000,0.000,0.000]\r\n[G30:0.000,0.000,0.000]\r\n[G92:0.000,0.000,0.000]\r\n[TLO:0.000]\r\n"
           "[PRB:0.000,0.000,0.000:0]\r\nok\r\n"},
          {3, "?", "<Idle|MPos:0.000,0.000,0.000|FS:0,0|WCO:-10.000,-20.000,0.000>\r\n"},
          // A status request is picked out of the bytes as they come: it is answered before the line.
          {4, "$10=0\n?", "<Idle|MPos:0.000,0.000,0.000|FS:0,0|Ov:100,100,100>\r\nok\r\n"},
          {5, "?", "<Idle|WPos:10.000,20.000,0.000|FS:0,0>\r\n"},
          {6, "G20 F10\n$G\n", "ok\r\n[GC:G0 G54 G17 G20 G90 G94 M5 M9 T0 F254 S0]\r\nok\r\n"}}},
        {"settings written and refused", {},
         {{0, "", WELCOME},
          {1, "$110=3000\n$110=-1\n$0=2\n$20=1\n$99=1\n$110\n$110=1x\n$300=1\n",
           "ok\r\nerror:4\r\nerror:6\r\nerror:10\r\nerror:3\r\nerror:3\r\nerror:3\r\nerror:3\r\n"},
          // 1000 steps a mm at 3000 mm/min would step faster than 30 kHz.
          {2, "$22=1\n$20=1\n$100=1000\n", "ok\r\nok\r\nerror:12\r\n"}}},
        {"a board that greeted before the port opened, until a soft reset", {.welcome_at_start = false},
         {{0, "", ""}, {1, "\x18", WELCOME}}},
        {"homing enabled: it boots in alarm, refuses G-code, and unlocks", {.settings = {{22, 1}}},
         {{0, "", WELCOME + UNLOCK},
          {1, "G0 X1\n$C\n$X\n$X\n", "error:9\r\nerror:8\r\n[MSG:Caution: Unlocked]\r\nok\r\nok\r\n"}}},
    });
}

// G-code that GRBL refuses, each line on a controller just started, with its error number.
TEST(Simulator, RefusesWhatGrblRefusesWithItsNumbers) {
    // The new controller matters to the numbers. G1 X1 gives error:22 because no feed was ever
    // set, and $H gives error:5 because the round machine has homing off. Where a line has two
    // faults, the pair pins which is told: G1 X1 P1 reports the missing feed, G0 X1 P1 the unused
    // word. Of the arcs, I1 puts the centre 1 mm from the start but 9 mm from the end (error:33),
    // and R1 cannot span 10 mm (error:34).
    const std::pair<const char*, const char*> cases[] = {
        {"1X", "error:1"},          {"G1 X", "error:2"},          {"G1 X1 F-1", "error:4"},     {"G5 X1", "error:20"},
        {"G0 X1e3", "error:20"},    {"G90.1", "error:20"},        {"G38.1 X1", "error:20"},     {"G28.2", "error:20"},
        {"G43 Z1", "error:20"},     {"G61.1", "error:20"},        {"M6", "error:20"},           {"M7", "error:20"},
        {"G17 G18", "error:21"},    {"M3 M5", "error:21"},        {"G1 X1", "error:22"},        {"G1 X1 P1", "error:22"},
        {"G93 G1 X1", "error:22"},  {"G2.5", "error:23"},         {"G59.1", "error:23"},        {"G0 G1 X1", "error:24"},
        {"G28 G92 X1", "error:24"}, {"G1 X1 X2", "error:25"},     {"G92", "error:26"},          {"G10 P1", "error:26"},
        {"N10000001 G0", "error:27"}, {"G4", "error:28"},         {"G10 X1", "error:28"},       {"G10 L2 P8 X5", "error:29"},
        {"G53 G2 X1", "error:30"},  {"G80 X1", "error:31"},       {"G2 X10 F100 I1", "error:33"}, {"G2 X10 Y0 R1 F100", "error:34"},
        {"G2 X1 F100", "error:35"}, {"G0 X1 P1", "error:36"},     {"G43.1 X1", "error:37"},     {"T300", "error:38"},
        {"$J=G1 X5 F100", "error:16"}, {"$J=X5", "error:22"},     {"$J X5 F100", "error:3"},    {"$H", "error:5"},
        // and what it takes
        {"(a comment) g0 x1 ; and another", "ok"}, {"/G0X1Y-2.5Z.5", "ok"}, {"G91.1 G93 G1 X1 F2", "ok"},
        {"G3 X1 Y1 J1 F100", "ok"}, {"G10 L20 P2 X5", "ok"},     {"G43.1 Z1", "ok"},           {"N5 T1 M1 G61 G40 G0 X1", "ok"},
    };
    for (const auto& [line, answer] : cases) {
        SimController sim = NewSimController(Round(), START);
        // Drops the welcome, so that the comparison below covers the line's whole answer, with
        // nothing extra allowed.
        TakeAll(sim);
        SimReceive(sim, std::string(line) + "\n", START);
        EXPECT_EQ(TakeAll(sim), std::string(answer) + "\r\n") << line;
    }
}

// G1 X10 at 10 mm/s with 100 mm/s²: 0.1 s to speed, 0.9 s on, 0.1 s to a stop.
TEST(Simulator, AMoveFollowsItsTrapezoidInTime) {
    // F600 is 10 mm/s, and reaching it takes 10² / (2 * 100) = 0.5 mm, which leaves 9 mm at full
    // speed. After 50 ms the machine has gone 0.5 * 100 * 0.05² = 0.125 mm and runs at half the
    // feed; 50 ms before the end it is as far from the target. At ten times the speed, 60 ms on
    // the clock are 600 ms of motion. In the planner's case the first 1 mm block ends after 100 ms
    // of speeding up over 0.5 mm and 50 ms for the rest, hence the last "ok" at 150 ms.
    ConverseAll({
        {"the trapezoid", Round(),
         {{0, "G1 X10 F600\n", WELCOME + "ok\r\n"},
          {50, "?", "<Run|MPos:0.125,0.000,0.000|FS:300,0|WCO:0.000,0.000,0.000>\r\n"},
          {100, "?", "<Run|MPos:0.500,0.000,0.000|FS:600,0|Ov:100,100,100>\r\n"},
          {600, "?", "<Run|MPos:5.500,0.000,0.000|FS:600,0>\r\n"},
          {1050, "?", "<Run|MPos:9.875,0.000,0.000|FS:300,0>\r\n"},
          {1100, "?", "<Idle|MPos:10.000,0.000,0.000|FS:0,0>\r\n"}}},
        {"at ten times real speed", Round({.speed = 10}),
         {{0, "G1 X10 F600\n", WELCOME + "ok\r\n"},
          {60, "?", "<Run|MPos:5.500,0.000,0.000|FS:600,0|WCO:0.000,0.000,0.000>\r\n"},
          {110, "?", "<Idle|MPos:10.000,0.000,0.000|FS:0,0|Ov:100,100,100>\r\n"}}},
        {"at once", Round({.speed = 0}),
         {{0, "G1 X10 F600\nG4 P10\n", WELCOME + "ok\r\nok\r\n"},
          {0, "?", "<Idle|MPos:10.000,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>\r\n"}}},
        // A 90° corner at 100 mm/s² with $11=0.010 allows sqrt(141.4 * 0.010 * 2.414) = 1.848 mm/s:
        // X reaches it at 1083.2 ms, slowing down, and Y speeds up again from it.
        {"a corner", Round(),
         {{0, "G1 X10 F600\nG1 Y10\n", WELCOME + "ok\r\nok\r\n"},
          {1080, "?", "<Run|MPos:9.994,0.000,0.000|FS:130,0|WCO:0.000,0.000,0.000>\r\n"},
          {1090, "?", "<Run|MPos:10.000,0.015,0.000|FS:151,0|Ov:100,100,100>\r\n"}}},
        // 15 blocks fill the planner; the 16th line waits for the first block to end.
        {"the planner's 15 blocks", Round(),
         {{0, "G1 X1 F600\nG1 X2\nG1 X3\nG1 X4\nG1 X5\nG1 X6\nG1 X7\nG1 X8\n",
           WELCOME + "ok\r\nok\r\nok\r\nok\r\nok\r\nok\r\nok\r\nok\r\n"},
          {0, "G1 X9\nG1 X10\nG1 X11\nG1 X12\nG1 X13\nG1 X14\nG1 X15\nG1 X16\n",
           "ok\r\nok\r\nok\r\nok\r\nok\r\nok\r\nok\r\n"},
          {149, "?", "<Run|MPos:0.990,0.000,0.000|FS:600,0|WCO:0.000,0.000,0.000>\r\n"},
          {150, "", "ok\r\n"}}},
    });
}

// GRBL plans to a stop at the end of what its planner holds: with 15 blocks
// of 1 mm kept there, a machine of 100 mm/s² runs at about 53 mm/s (from
// 52.9, that stops within the 14 mm after a block, to 53.9), not at its
// 100 mm/s feed.
TEST(Simulator, PlansToAStopOverTheBlocksItHolds) {
    // Streams as a real sender would, refilling the buffer as answers come, since the speed
    // reached depends on the planner being kept full. The faster the lines run out of the planner,
    // the lower the speed it could plan.
    SimController sim = NewSimController(Round(), START);
    std::deque<size_t> unanswered;  // the bytes of each line sent, counted as a character-counting sender does
    size_t buffered = 0;
    int sent = 0;
    // Steps of 1 ms keep the delay between an answer and the next line short against the roughly
    // 19 ms a block lasts at 53 mm/s.
    for (GrblTime at = START; at < START + 1500ms; at += 1ms) {
        SimRun(sim, at);
        std::string said = TakeAll(sim);
        // Each "ok" answers the oldest line still out, so the byte counts leave the queue in the
        // order they were sent. The search goes on one character after each match, as one batch of
        // output can hold several answers.
        for (size_t ok = said.find("ok"); ok != std::string::npos; ok = said.find("ok", ok + 1)) {
            buffered -= unanswered.front();
            unanswered.pop_front();
        }
        // A line goes out only if it fits whole with those unanswered in 127 bytes, one below the
        // ring's 128. At the start that is nine lines of 12 bytes and one of 13, 121 in all. The
        // line is built anew after each send because its X, and in time its length, grows with the
        // count.
        for (std::string line = "G1 X" + std::to_string(sent + 1) + " F6000\n"; buffered + line.size() <= 127;
             line = "G1 X" + std::to_string(sent + 1) + " F6000\n") {
            SimReceive(sim, line, at);
            ++sent;
            unanswered.push_back(line.size());
            buffered += line.size();
        }
    }
    SimReceive(sim, "?", START + 1500ms);
    std::string report = TakeAll(sim);
    size_t fs = report.find("|FS:");
    ASSERT_NE(fs, std::string::npos) << report;
    // Skips the four characters of "|FS:"; the number ends at the comma before the spindle speed.
    double rate = std::stod(report.substr(fs + 4));
    // In mm/min. The lower bound is sqrt(2 * 100 * 14) = 52.9 mm/s, the speed at the edge of a
    // block; the upper is the peak in its middle, 14.5 mm from the planned stop: sqrt(2 * 100 *
    // 14.5) = 53.85 mm/s, or 3231.
    EXPECT_GE(rate, 3175) << report;
    EXPECT_LE(rate, 3232) << report;
    // Shows that the sender's counting held: a byte lost from the ring would have spoiled a line
    // and the measured speed with it.
    EXPECT_EQ(sim.log.overflowed, 0u);
}

TEST(Simulator, AFeedHoldDeceleratesAndResumes) {
    // From 50 mm/s the stop takes 12.5 mm, so a hold at 37.5 ends at 50. Hold:1 is told while it
    // slows down and Hold:0 once it stands. In the first dwell, a "?" is answered at the next 50
    // ms step: the one sent at 20 ms comes out by 60, the one sent at 60 by 149. In the held
    // dwell, the "!" at 120 ms acts at 150 and the resume comes at 300, so the 1 s dwell ends 150
    // ms late, at 1150.
    ConverseAll({
        {"a hold while cruising at 50 mm/s: half a second to a stop", Round(),
         {{0, "G1 X200 F3000\n", WELCOME + "ok\r\n"},
          {1000, "!?", "<Run|MPos:37.500,0.000,0.000|FS:3000,0|WCO:0.000,0.000,0.000>\r\n"},
          {1250, "?", "<Hold:1|MPos:46.875,0.000,0.000|FS:1500,0|Ov:100,100,100>\r\n"},
          {1500, "?", "<Hold:0|MPos:50.000,0.000,0.000|FS:0,0>\r\n"},
          // While the hold stands the firmware takes no line: its answer comes after the resume.
          {1600, "G1 Y10\n?", "<Hold:0|MPos:50.000,0.000,0.000|FS:0,0>\r\n"},
          {2000, "~?", "<Hold:0|MPos:50.000,0.000,0.000|FS:0,0>\r\nok\r\n"},
          {2250, "?", "<Run|MPos:53.125,0.000,0.000|FS:1500,0>\r\n"}}},
        {"a resume while it still slows down is ignored", Round(),
         {{0, "G1 X200 F3000\n", WELCOME + "ok\r\n"},
          {1000, "!", ""},
          {1100, "~?", "<Hold:1|MPos:42.000,0.000,0.000|FS:2400,0|WCO:0.000,0.000,0.000>\r\n"},
          {1600, "?", "<Hold:0|MPos:50.000,0.000,0.000|FS:0,0|Ov:100,100,100>\r\n"}}},
        {"M0 holds until resumed, M2 ends the program", Round(),
         {{0, "M3 S500\nG1 X1 F600\nM0\nM5\n", WELCOME + "ok\r\nok\r\n"},
          {300, "?", "<Hold:0|MPos:1.000,0.000,0.000|FS:0,500|WCO:0.000,0.000,0.000>\r\n"},
          {301, "~", "ok\r\nok\r\n"},
          {302, "M4 S200\nM2\n?", "<Idle|MPos:1.000,0.000,0.000|FS:0,0|Ov:100,100,100>\r\nok\r\n[MSG:Pgm End]\r\nok\r\n"},
          {303, "$G\n", "[GC:G1 G54 G17 G21 G90 G94 M5 M9 T0 F600 S200]\r\nok\r\n"}}},
        {"a dwell goes in 50 ms steps, reported Idle, and answers between them", Round(),
         {{0, "G4 P0.15\n", WELCOME},
          {20, "?", ""},
          {60, "?", "<Idle|MPos:0.000,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>\r\n"},
          {149, "", "<Idle|MPos:0.000,0.000,0.000|FS:0,0|Ov:100,100,100>\r\n"},
          {151, "", "ok\r\n"}}},
        {"a hold pauses a dwell at its next step, and reports come while it stands", Round(),
         {{0, "G4 P1\n", WELCOME},
          {120, "!", ""},
          {200, "?", "<Hold:0|MPos:0.000,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>\r\n"},
          {300, "~", ""},
          {1149, "", ""},
          {1151, "", "ok\r\n"}}},
        {"the reports' Run during a dwell, where asked", Round({.departures = {.run_while_dwelling = true}}),
         {{0, "G4 P1\n", WELCOME}, {40, "?", ""}, {51, "", "<Run|MPos:0.000,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>\r\n"}}},
    });
}

TEST(Simulator, JogsAndCancelsJogs) {
    // Soft limits need homing enabled, and that would boot the controller in alarm; start_homed
    // spares the case a homing run. The start lies inside the travel, which reaches from 0 down to
    // negative positions.
    SimOptions homed = Round({.settings = {{20, 1}, {22, 1}}, .start = {-10, -10, -1}, .start_homed = true});
    // The cancelled jog stops at 50 mm, not at its target of 100, and the state stays Jog while it
    // slows down. In both cases the G0 gets error:9 because a jog is under way, though the line
    // itself is valid. In the second, 100 ms at 100 mm/s² bring X from -10 to -10.5.
    ConverseAll({
        {"a jog and its cancel: it decelerates, flushes the jog and is idle", Round(),
         {{0, "$J=G91 X100 F3000\n", WELCOME + "ok\r\n"},
          {500, "?", "<Jog|MPos:12.500,0.000,0.000|FS:3000,0|WCO:0.000,0.000,0.000>\r\n"},
          {1000, "\x85?", "<Jog|MPos:37.500,0.000,0.000|FS:3000,0|Ov:100,100,100>\r\n"},
          {1250, "?", "<Jog|MPos:46.875,0.000,0.000|FS:1500,0>\r\n"},
          {1500, "?", "<Idle|MPos:50.000,0.000,0.000|FS:0,0>\r\n"},
          {1501, "$J=X-1 F100\nG0 X1\n?", "<Idle|MPos:50.000,0.000,0.000|FS:0,0>\r\nok\r\nerror:9\r\n"}}},
        {"jogs refused: beyond the soft limits, with S, and G-code while jogging", homed,
         {{0, "$J=X10 F100\n$J=G91 X-5 F100 S10\n$J=G53 X-20 F600\nG0 X-5\n",
           WELCOME + "error:15\r\nerror:36\r\nok\r\nerror:9\r\n"},
          {100, "?", "<Jog|MPos:-10.500,-10.000,-1.000|FS:600,0|WCO:0.000,0.000,0.000>\r\n"}}},
    });
}

// $H from (-50, -40, -10) at $25=500 and $24=25 mm/min, 1 mm pull-off, 250 ms
// debounce: Z first, then X and Y, about 15.2 s; the machine ends 1 mm off
// its switches. The homing loop answers no status request until it is done.
TEST(Simulator, HomesInTimeAndKnowsWhereItIsAfter) {
    // The requests at 100 and 15000 ms yield a single report when homing ends: a request is
    // remembered, not counted. In the second case a travel of 10 mm makes the search too short for
    // a switch 50 mm away; the controller then greets again by itself, with no reset from the
    // sender, and is still locked.
    ConverseAll({
        {"homing", Round({.settings = {{22, 1}}, .start = {-50, -40, -10}}),
         {{0, "", WELCOME + UNLOCK},
          {10, "$H\n", ""},
          {100, "?", ""},
          {15000, "?", ""},
          {15300, "?", "<Home|MPos:-1.000,-1.000,-1.000|FS:0,0|WCO:0.000,0.000,0.000>\r\nok\r\n"
                       "<Idle|MPos:-1.000,-1.000,-1.000|FS:0,0|Ov:100,100,100>\r\n"}}},
        {"a switch beyond the search: ALARM:9", Round({.settings = {{22, 1}, {130, 10}, {131, 10}}, .start = {-50, 0, 0}}),
         {{0, "", WELCOME + UNLOCK},
          {10, "$H\n", ""},
          {20000, "", "ALARM:9\r\n" + WELCOME + UNLOCK}}},
    });
}

// After ALARM:1 or 2 GRBL waits 500 ms, says so, throws away every reset
// that came meanwhile and answers nothing until a new one.
TEST(Simulator, LimitAlarmsWaitForAResetThatComesLate) {
    // Starts near the end of the travel, so that G0 X5 leaves it at once while nothing moves.
    SimOptions homed = Round({.settings = {{20, 1}, {22, 1}}, .start = {-10, -10, -1}, .start_homed = true});
    // The same machine 100 mm out, where a legal move of 50 mm is still running when the bad line
    // arrives.
    SimOptions homed_far = homed;
    homed_far.start = {-100, -10, -1};
    // Soft limits stay off here, as they would refuse the line before the machine could reach a
    // switch.
    SimOptions switches = Round({.settings = {{21, 1}, {22, 1}}, .start = {-3, -3, -3}, .start_homed = true,
                                 .limit_switches = true});
    // Departs from the firmware's way on purpose: a reset sent during the wait after the alarm
    // takes effect when the wait ends.
    SimOptions keeping = homed;
    keeping.departures.keep_reset_after_alarm = true;
    // While moving, the alarm waits for the hold: from 50 mm/s at 600 ms the machine stands at
    // 1100, ALARM:2 follows, and the message comes 500 ms after that. With switches, X has 3 mm to
    // go to the one at 0 and gets there after about 247 ms, so the alarm shows at 250 and the
    // message by 750. The last two cases are a pair: a reset in mid-motion costs the position and
    // locks the controller, while the same reset after a completed hold brings a plain welcome.
    ConverseAll({
        {"a line beyond the soft limits while idle", homed,
         {{0, "G0 X5\n", WELCOME + "ALARM:2\r\n"},
          {100, "\x18?", ""},
          {499, "?", ""},
          {500, "", "[MSG:Reset to continue]\r\n"},
          {700, "?", ""},
          {800, "\x18", WELCOME + UNLOCK},
          {900, "?", "<Alarm|MPos:-10.000,-10.000,-1.000|FS:0,0|WCO:0.000,0.000,0.000>\r\n"}}},
        {"a line beyond the soft limits while moving: a feed hold first", homed_far,
         {{0, "G1 X-50 F3000\n", WELCOME + "ok\r\n"},
          {600, "G1 X5\n?", "<Run|MPos:-82.500,-10.000,-1.000|FS:3000,0|WCO:0.000,0.000,0.000>\r\n"},
          {1000, "?", "<Hold:1|MPos:-70.500,-10.000,-1.000|FS:600,0|Ov:100,100,100>\r\n"},
          {1100, "", "ALARM:2\r\n"},
          {1600, "?", "[MSG:Reset to continue]\r\n"}}},
        {"a hard limit hit", switches,
         {{0, "G0 X2\n", WELCOME + "ok\r\n"},
          {250, "?", "ALARM:1\r\n"},
          {500, "\x18", ""},
          {750, "", "[MSG:Reset to continue]\r\n"},
          {800, "\x18?", WELCOME + UNLOCK}}},
        {"the early reset kept, where asked", keeping,
         {{0, "G0 X5\n", WELCOME + "ALARM:2\r\n"},
          {100, "\x18", ""},
          {500, "", "[MSG:Reset to continue]\r\n" + WELCOME + UNLOCK}}},
        {"a reset while moving: ALARM:3 and the position kept where it stopped dead", Round(),
         {{0, "G1 X100 F3000\n", WELCOME + "ok\r\n"},
          {500, "\x18", "ALARM:3\r\n"},
          {999, "", ""},
          {1000, "?", WELCOME + UNLOCK + "<Alarm|MPos:12.500,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>\r\n"}}},
        {"a reset once a hold stands: no alarm", Round(),
         {{0, "G1 X100 F3000\n", WELCOME + "ok\r\n"},
          {500, "!", ""},
          {1000, "\x18", WELCOME}}},
    });
}

// WCO in the first report and after a change, then every 10th report while
// idle and every 30th while busy; Ov in the report after WCO, then every
// 10th or 20th.
TEST(Simulator, ReportsTheOffsetAndOverridesOnlyNowAndThen) {
    // The two extra fields are counted in reports, not in time, so the test numbers its requests
    // and notes which of them brought each field.
    SimController sim = NewSimController(Round(), START);
    TakeAll(sim);
    std::vector<int> with_offset, with_overrides;
    // Takes the output after each request, so that a field is credited to the request that brought
    // it.
    auto ask = [&](int n, int ms) {
        SimReceive(sim, "?", START + std::chrono::milliseconds(ms));
        std::string report = TakeAll(sim);
        if (report.find("|WCO:") != std::string::npos) with_offset.push_back(n);
        if (report.find("|Ov:") != std::string::npos) with_overrides.push_back(n);
    };
    // Twelve requests at one moment while idle: the offset comes at 0 and 10, the overrides at 1
    // and 11.
    for (int n = 0; n < 12; ++n) ask(n, 0);
    // G92 changes the offset, which makes the next report, 12, carry it whatever the count. The
    // move of 95 mm at 100 mm/min takes about 57 s, so the machine stays busy through all the
    // requests that follow.
    SimReceive(sim, "G92 X5\nG1 X100 F100\n", START);
    TakeAll(sim);
    for (int n = 12; n < 45; ++n) ask(n, n);
    // 42 is 30 busy reports after 12. The overrides come at 21, the count of 10 set while idle at
    // 11, and from then on 20 apart.
    EXPECT_EQ(with_offset, (std::vector<int>{0, 10, 12, 42}));
    EXPECT_EQ(with_overrides, (std::vector<int>{1, 11, 21, 41}));
}

TEST(Simulator, TheReceiveRingHolds128BytesAndLosesTheRest) {
    SimController sim = NewSimController(Round(), START);
    TakeAll(sim);
    // The dwell holds the firmware; the ring fills behind it.
    SimReceive(sim, "G4 P1\n" + std::string(122, ' ') + "\n", START);
    // 6 bytes of the dwell, 122 blanks and a line end. Received counts what arrived, including the
    // byte that found no room.
    EXPECT_EQ(sim.log.received, 129u);
    EXPECT_EQ(sim.log.overflowed, 1u) << "the 129th byte lost";
    EXPECT_EQ(sim.log.most_buffered, 128u);
    SimReceive(sim, "xxxxx", START + 1ms);
    EXPECT_EQ(sim.log.overflowed, 1u) << "the firmware read the dwell's line out of the ring";
    // By 2 s the dwell is over, so the line completed here is read and answered at once.
    SimReceive(sim, "\n", START + 2s);
    // The lost line end joined the blanks to the x's: one line of X words without numbers.
    EXPECT_EQ(TakeAll(sim), "ok\r\nerror:2\r\n");
}

TEST(Simulator, ChecksAProgramInCheckMode) {
    // The check goes on after a bad line: G1 X5 has no feed and gets error:22, yet M2 is still
    // answered. G4 P1 is answered without its second passing. The $G after leaving shows the
    // reset: M5 and S0 are back although M3 S100 had been read.
    ConverseAll({
        {"check mode parses, moves nothing, and resets as it ends", Round(),
         {{0, "$C\nG0 X10\nM3 S100\nG4 P1\nG1 X5\nM2\n",
           WELCOME + "[MSG:Enabled]\r\nok\r\nok\r\nok\r\nok\r\nerror:22\r\n[MSG:Pgm End]\r\nok\r\n"},
          {1, "?", "<Check|MPos:0.000,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>\r\n"},
          {2, "$C\n", "[MSG:Disabled]\r\nok\r\n" + WELCOME},
          {3, "$G\n", "[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]\r\nok\r\n"}}},
    });
}

TEST(Simulator, ProbesDoorsSleepsAndOverrides) {
    // The probe stops from 10 mm/s at Z's 50 mm/s², which takes 100 / 100 = 1 mm; it still touches
    // there (Pn:P), so the next probe gives ALARM:4. After the door, the resume at 1700 ms plus 4
    // s of spin-up means motion from 5700, hence 0.5 mm by 5800. The overrides add 10 and 1 to 100
    // %, giving 3330 of 3000 mm/min. Then "\x92\x90" ends at 90 %: the return to 100 is applied
    // before the step down, whatever the order sent.
    ConverseAll({
        {"a probe touches at Z-5 and the motion stops 1 mm on", Round({.probe_z = -5}),
         {{0, "G38.2 Z-10 F600\n", WELCOME},
          {1000, "?", "[PRB:0.000,0.000,-5.000:1]\r\nok\r\n<Idle|MPos:0.000,0.000,-6.000|FS:0,0|Pn:P|WCO:0.000,0.000,0.000>\r\n"},
          {1001, "G38.2 Z-20 F600\n", "ALARM:4\r\n"},
          {1600, "", "ok\r\n"}}},
        {"a probe that never touches", Round(),
         {{0, "G38.2 Z-1 F600\n", WELCOME}, {400, "", "ALARM:5\r\n"}, {1000, "", "[PRB:0.000,0.000,0.000:0]\r\nok\r\n"}}},
        {"the safety door: a hold, the spindle off, and 4 s to spin up after the resume", Round(),
         {{0, "M3 S1000\nG1 X100 F3000\n", WELCOME + "ok\r\nok\r\n"},
          {1000, "\x84?", "<Run|MPos:37.500,0.000,0.000|FS:3000,1000|WCO:0.000,0.000,0.000>\r\n[MSG:Check Door]\r\n"},
          {1200, "?", "<Door:2|MPos:45.500,0.000,0.000|FS:1800,1000|Ov:100,100,100|A:S>\r\n"},
          {1600, "?", "<Door:0|MPos:50.000,0.000,0.000|FS:0,0|Ov:100,100,100>\r\n"},
          {1700, "~", ""},
          {3000, "?", "<Door:3|MPos:50.000,0.000,0.000|FS:0,1000|Ov:100,100,100|A:S>\r\n"},
          {5800, "?", "<Run|MPos:50.500,0.000,0.000|FS:600,1000>\r\n"}}},
        {"sleep: nothing but status reports and a reset, which leaves it in alarm", Round(),
         {{0, "$SLP\n", WELCOME + "ok\r\n[MSG:Sleeping]\r\n"},
          {10, "?G0X1\n", "<Sleep|MPos:0.000,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>\r\n"},
          {20, "\x18", WELCOME + UNLOCK}}},
        {"overrides: the same command twice before a look counts once", Round(),
         {{0, "G1 X100 F3000\n", WELCOME + "ok\r\n"},
          {1000, "\x91\x91\x93", ""},
          {1100, "\x96?", "<Run|MPos:42.899,0.000,0.000|FS:3330,0|WCO:0.000,0.000,0.000>\r\n"},
          {1200, "\x92\x90?", "<Run|MPos:48.449,0.000,0.000|FS:3330,0|Ov:111,50,100>\r\n"},
          {1201, "?", "<Run|MPos:48.504,0.000,0.000|FS:3324,0|Ov:90,50,100>\r\n"}}},
    });
}

// The awkward parts of real hardware, as options.
TEST(Simulator, MeetsTheSenderWithTheFaultsOfRealHardware) {
    ConverseAll({
        {"a late first answer, slow answers, and one lost, one garbled, one doubled",
         Round({.reply_delay = 5ms, .first_answer_delay = 20ms, .lose_answer_at = 2, .garble_answer_at = 3,
                .double_answer_at = 4}),
         {{0, "G0 X1\n", WELCOME},
          {24, "G0 X2\n", ""},
          {25, "G0 X3\nG0 X4\n", "ok\r\n"},
          {30, "", ""},
          {35, "", "nk\r\n"},
          {40, "", "ok\r\nok\r\n"}}},
        {"an error and an alarm at given lines", Round({.error_at = 2, .alarm_at = 3}),
         {{0, "G0 X1\nG0 X2\nG0 X3\nG0 X4\n", WELCOME + "ok\r\nerror:20\r\nALARM:1\r\n"},
          {500, "", "[MSG:Reset to continue]\r\n"}}},
    });
    // A controller that hangs up takes the line it was told to and nothing after it: the third
    // line is not logged. It also announces no further change, so a loop that jumps to the next
    // change must not wait for one from it.
    SimController sim = NewSimController(Round({.hang_up_at = 2}), START);
    SimReceive(sim, "G0 X1\nG0 X2\nG0 X3\n", START);
    EXPECT_TRUE(sim.hung_up);
    EXPECT_EQ(sim.log.lines.size(), 2u);
    EXPECT_EQ(SimNextChange(sim), std::nullopt);
}

TEST(Simulator, SaysItsAnswersInPiecesWhereAsked) {
    // Several seeds, as the seed decides where the output is cut. The pieces must join to the same
    // text whatever the cuts.
    for (uint32_t seed : {1u, 2u, 3u}) {
        SimController sim = NewSimController(Round({.seed = seed, .split_output = true}), START);
        SimReceive(sim, "$$\n", START);
        std::vector<std::string> pieces;
        while (SimHasOutput(sim)) pieces.push_back(SimTakeOutput(sim));
        std::string whole;
        // Joined before comparing, because a cut may fall inside a line or a number.
        for (const std::string& piece : pieces) whole += piece;
        EXPECT_GT(pieces.size(), 1u) << seed;
        EXPECT_TRUE(whole.starts_with(WELCOME + "$0=10\r\n")) << seed;
        EXPECT_TRUE(whole.ends_with("$132=50.000\r\nok\r\n")) << seed;
    }
}

// The record the tests keep of a conversation, and when the controller
// next has something to do.
TEST(Simulator, KeepsALogAndSaysWhenItNextChanges) {
    // The move of the trapezoid test again, 1100 ms long, now followed through the log.
    SimController sim = NewSimController(Round(), START);
    EXPECT_EQ(SimNextChange(sim), std::nullopt) << "idle: it waits for the sender";
    SimReceive(sim, "M3 S100\nG1 X10 F600\n", START);
    EXPECT_EQ(SimNextChange(sim), START + 1100ms) << "the move ends";
    SimReceive(sim, "!", START + 600ms);
    // The hold needs 100 ms to stop from 10 mm/s, so by now the machine has long stood. The resume
    // below is therefore logged in Hold:0, and not in Hold:1, where it would be ignored.
    SimRun(sim, START + 1000ms);
    SimReceive(sim, "~\x18", START + 1000ms);
    // Must hold before the entries are indexed, so it ends the test if it fails.
    ASSERT_EQ(sim.log.realtime.size(), 3u);
    EXPECT_EQ(sim.log.realtime[0].command, '!');
    // The state is the one in which the command found the controller, not the one it led to.
    EXPECT_EQ(sim.log.realtime[0].state, "Run");
    EXPECT_TRUE(sim.log.realtime[0].tool_on);
    EXPECT_EQ(sim.log.realtime[0].lines, 2u);
    // The second line, the G1, counted from 1.
    EXPECT_EQ(sim.log.realtime[0].running, 2);
    EXPECT_EQ(sim.log.realtime[1].state, "Hold:0");
    EXPECT_EQ(sim.log.realtime[2].command, '\x18');
    EXPECT_EQ(sim.log.lines, (std::vector<std::string>{"M3 S100", "G1 X10 F600"}));
    // 8 bytes and 12 bytes for the two lines with their line ends; the three realtime commands are
    // picked out before the buffer and do not count.
    EXPECT_EQ(sim.log.received, 20u);
    // Stays set after the tool stops, and the log outlives the reset, so a test can tell a tool
    // switched off from one that never ran.
    EXPECT_TRUE(sim.log.tool_was_on);
    EXPECT_FALSE(SimToolOn(sim)) << "a reset stops the spindle";
}

}  // namespace
