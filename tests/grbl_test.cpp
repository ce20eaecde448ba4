// What a GRBL controller says and what a program will take, in-process:
// replies, status reports, settings, the meanings of the numbers, the time
// estimate, the checks before sending and the character counting.
#include <gtest/gtest.h>

#include <cmath>

#include "grbl/grbl.h"

namespace {

// One row of the reply table: a line as the controller sends it, the kind it must be read as, and
// the number it carries. The code is 0 for kinds without one, a setting included: "$130=200.000"
// gives 0 here, because its number and value are read by ReadGrblSetting instead.
struct ReplyCase {
    std::string line;
    GrblReplyKind kind;
    int code;
};

TEST(GrblReplies, EachLineIsReadAsItsKind) {
    // The last rows are near misses. A known beginning is not enough: the whole line must have the
    // form of its kind, so "okay", "error:2x", a greeting without its bracket and a status without
    // a position all fall back to plain messages with code 0.
    const ReplyCase cases[] = {
        {"ok", GRBL_OK, 0},
        {"error:20", GRBL_ERROR, 20},
        {"error:9", GRBL_ERROR, 9},
        {"ALARM:3", GRBL_ALARM, 3},
        {"Grbl 1.1h ['$' for help]", GRBL_WELCOME, 0},
        {"Grbl 1.1f ['$' for help]", GRBL_WELCOME, 0},
        {"<Idle|MPos:0.000,0.000,0.000|FS:0,0>", GRBL_STATUS, 0},
        {"$130=200.000", GRBL_SETTING, 0},
        // Push messages: shown, never counted as an answer.
        {"[MSG:Pgm End]", GRBL_MESSAGE, 0},
        {"[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]", GRBL_MESSAGE, 0},
        {">G54G20:ok", GRBL_MESSAGE, 0},
        {"$N0=G54", GRBL_MESSAGE, 0},
        {"okay", GRBL_MESSAGE, 0},
        {"error:", GRBL_MESSAGE, 0},
        {"error:2x", GRBL_MESSAGE, 0},
        {"ALARM:", GRBL_MESSAGE, 0},
        {"Grbl 1.1h", GRBL_MESSAGE, 0},
        {"<Idle>", GRBL_MESSAGE, 0},
        {"", GRBL_MESSAGE, 0},
    };
    for (const ReplyCase& c : cases) {
        GrblReply reply = ReadGrblReply(c.line);
        EXPECT_EQ(reply.kind, c.kind) << c.line;
        EXPECT_EQ(reply.code, c.code) << c.line;
    }
}

TEST(GrblReplies, StatusReportsGiveStateAndPosition) {
    std::optional<GrblStatus> run = ReadGrblStatus("<Run|MPos:-10.500,2.000,0.000|FS:3000,1000|WCO:-200.000,-180.000,0.000>");
    // ASSERT rather than EXPECT, because the lines below look inside the optional and must not run
    // when it is empty.
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, "Run");
    // A state without a number after a colon has substate -1. It cannot be 0, since "Hold:0" is a
    // real substate with a meaning of its own.
    EXPECT_EQ(run->substate, -1);
    EXPECT_EQ(run->position, (Axes{-10.5, 2, 0}));
    // The machine flag records which form the position came in: true for MPos, false for WPos. The
    // position itself is kept as reported, and the offset is filled only when the report carries a
    // WCO field.
    EXPECT_TRUE(run->machine);
    EXPECT_EQ(run->offset, (Axes{-200, -180, 0}));

    std::optional<GrblStatus> hold = ReadGrblStatus("<Hold:0|WPos:1.000,2.000,3.000,4.000|FS:0,0|Pn:XZ>");
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->state, "Hold");
    EXPECT_EQ(hold->substate, 0);
    EXPECT_EQ(hold->position, (Axes{1, 2, 3}));  // a fourth axis left out
    EXPECT_FALSE(hold->machine);
    EXPECT_FALSE(hold->offset);

    // Each text breaks one rule: no position, no state, too few axes, an axis or a substate that
    // is not a number, a missing bracket, and an offset with a single axis. The last shows that
    // one bad field throws away the whole report, even when its position is good.
    for (const char* bad : {"<Idle>", "<|MPos:0,0,0>", "<Idle|MPos:0,0>", "<Idle|MPos:a,0,0>", "<Hold:x|MPos:0,0,0>",
                            "Idle|MPos:0,0,0", "<Idle|MPos:0,0,0|WCO:1>"})
        EXPECT_FALSE(ReadGrblStatus(bad)) << bad;
}

// Only a report made after the hold took effect says the machine stands;
// one of Idle was made before it, and the machine may have moved on since.
TEST(GrblReplies, AHoldIsCompleteOnlyOnceTheMachineStands) {
    // The substate decides, not the state alone: Hold:0 is complete but Hold:1 is not, and Door:0
    // and Door:1 are complete but Door:2 and Door:3 are not. A Hold without a number proves
    // nothing and counts as still moving.
    const std::pair<const char*, bool> cases[] = {
        {"<Hold:0|MPos:0,0,0>", true},  {"<Door:0|MPos:0,0,0>", true},  {"<Door:1|MPos:0,0,0>", true},
        {"<Alarm|MPos:0,0,0>", true},   {"<Hold:1|MPos:0,0,0>", false}, {"<Door:2|MPos:0,0,0>", false},
        {"<Door:3|MPos:0,0,0>", false}, {"<Run|MPos:0,0,0>", false},    {"<Idle|MPos:0,0,0>", false},
        {"<Jog|MPos:0,0,0>", false},    {"<Home|MPos:0,0,0>", false},   {"<Hold|MPos:0,0,0>", false},
    };
    // The optional is dereferenced unchecked, so each line in the table must be a well-formed
    // report.
    for (const auto& [line, complete] : cases) EXPECT_EQ(HoldComplete(*ReadGrblStatus(line)), complete) << line;
}

TEST(GrblReplies, NumbersMeanWhatGrblDocuments) {
    EXPECT_EQ(GrblErrorMeaning(20), "an unsupported or invalid G-code command");
    EXPECT_EQ(GrblErrorMeaning(22), "no feed rate has been set");
    EXPECT_EQ(GrblErrorMeaning(9), "G-code is locked out during an alarm or a jog");
    // A number without an entry gets a fallback sentence instead of an empty text or a neighbour's
    // meaning. 18 is a gap inside the range, -1 lies below it, and alarm 11 is one past the last.
    EXPECT_EQ(GrblErrorMeaning(18), "an error that GRBL 1.1 does not document");
    EXPECT_EQ(GrblErrorMeaning(-1), "an error that GRBL 1.1 does not document");
    EXPECT_EQ(GrblAlarmMeaning(1), "a hard limit switch was hit: the position is likely lost, home the machine again");
    EXPECT_EQ(GrblAlarmMeaning(2), "a move would leave the machine's travel (soft limit); the position is kept");
    EXPECT_EQ(GrblAlarmMeaning(11), "an alarm that GRBL 1.1 does not document");
    // The exact wording is checked for a few numbers above; this loop only proves that none of the
    // others falls through to the fallback. 18 and 19 are skipped because they have no documented
    // meaning.
    for (int code = 1; code <= 38; ++code) {
        if (code == 18 || code == 19) continue;
        EXPECT_EQ(GrblErrorMeaning(code).find("does not document"), std::string::npos) << code;
    }
    for (int code = 1; code <= 10; ++code) EXPECT_EQ(GrblAlarmMeaning(code).find("does not document"), std::string::npos);
}

TEST(GrblReplies, SettingsAreReadAsNumbers) {
    EXPECT_EQ(ReadGrblSetting("$32=1"), std::pair(32, 1.0));
    EXPECT_EQ(ReadGrblSetting("$11=0.010"), std::pair(11, 0.01));
    EXPECT_EQ(ReadGrblSetting("$130=200.000"), std::pair(130, 200.0));
    // Both sides of the equals sign must be whole numbers or decimals with nothing left over: a
    // missing key or value, a negative key, trailing letters and a missing dollar sign each give
    // an empty result.
    for (const char* bad : {"$x=1", "$32=", "$=1", "$-1=2", "$32=1a", "32=1", "$N0=G54", "$32"})
        EXPECT_FALSE(ReadGrblSetting(bad)) << bad;
}

// Highest speeds of X, Y and Z in mm/min, keyed by setting number as the controller reports them.
// Travel times below follow from them: 50 mm/s in X, 25 mm/s in Y and 10 mm/s in Z.
const GrblSettings RATES = {{110, 3000}, {111, 1500}, {112, 600}};

TEST(GrblProgram, TimeComesFromMovesFeedsAndDwells) {
    std::vector<ProgramLine> program = ReadProgram("G21\nG90\nG0 X30 Y40\nG1 X30 Y0 F600\nG4 P1.5\nG1 X0 Y0 Z0\nM2\n",
                                                   RATES, {0, 0, 0});
    // One entry for each line of text, those that move nothing included, so an index here is also
    // a line's place in the program. The final newline adds no eighth entry.
    ASSERT_EQ(program.size(), 7u);
    EXPECT_EQ(program[2].text, "G0 X30 Y40");
    EXPECT_DOUBLE_EQ(program[0].seconds, 0);
    // A travel lasts as long as its slowest axis: X needs 30 / 50 = 0.6 s and Y needs 40 / 25 =
    // 1.6 s, so the move takes 1.6 s. Its length is still the straight line of 50 mm.
    EXPECT_DOUBLE_EQ(program[2].seconds, 1.6);  // Y, at 1500 mm/min, takes longer than X
    EXPECT_DOUBLE_EQ(program[2].length, 50);
    EXPECT_EQ(program[2].end, (Axes{30, 40, 0}));
    EXPECT_DOUBLE_EQ(program[3].seconds, 4);    // 40 mm at the feed of 600 mm/min
    EXPECT_DOUBLE_EQ(program[4].seconds, 1.5);  // the dwell, in seconds
    EXPECT_DOUBLE_EQ(program[4].length, 0);
    // This line has no F of its own. It goes 30 mm back to X0 at the 600 mm/min given two lines
    // earlier, which is 10 mm/s, so 3 s.
    EXPECT_DOUBLE_EQ(program[5].seconds, 3);    // the feed holds
    EXPECT_DOUBLE_EQ(program[6].seconds, 0);
}

// Lines as GRBL reads them: comments, lower case and relative moves. Each
// ends with the tool at X30 Y40, after 4 s at 600 mm/min from X30 Y0.
TEST(GrblProgram, LinesAreReadAsGrblReadsThem) {
    const char* cases[] = {
        "G21\nG0 X30\nG1 Y40 F600\n",
        "G21 ; in mm\nG0 X30 (to the right)\nG1 Y40 F600 ; up\n",
        "g21\ng0 x30\ng1 y40 f600\n",
        "G21 (mm; not inches)\nG0 X30 (to the right\nG1 Y40 F600 ; (up\n",
        "G21\nG0 X20\nG91\nG0 X10\nG1 Y40 F600\nG90\n",
    };
    for (const char* text : cases) {
        std::vector<ProgramLine> program = ReadProgram(text, RATES, {0, 0, 0});
        double seconds = 0;
        for (const ProgramLine& line : program) seconds += line.seconds;
        EXPECT_EQ(program.back().end, (Axes{30, 40, 0})) << text;
        EXPECT_NEAR(seconds, 0.6 + 4, 1e-9) << text;
    }
}

TEST(GrblProgram, InchesAndAStartElsewhereAreInMillimetres) {
    // The start position is in millimetres even for a program in inches, so Z begins at 2 mm, not
    // 2 in. G20 scales the feed as well as the coordinates: F10 becomes 254 mm/min.
    std::vector<ProgramLine> program = ReadProgram("G20\nG1 X1 F10\nG0 Z0.5\n", RATES, {0, 0, 2});
    EXPECT_EQ(program[1].end, (Axes{25.4, 0, 2}));
    EXPECT_NEAR(program[1].seconds, 6, 1e-9);  // 25.4 mm at 254 mm/min
    EXPECT_EQ(program[2].end, (Axes{25.4, 0, 12.7}));
    // Z climbs from 2 to 12.7 mm, which is 10.7 mm at the Z rate of 600 mm/min.
    EXPECT_NEAR(program[2].seconds, 60 * 10.7 / 600, 1e-9);
}

TEST(GrblProgram, TheRunningLineAndTheTimeLeftFollowTheReports) {
    std::vector<ProgramLine> program =
        ReadProgram("G21\nG0 X10\nM3 S1000\nG1 X20 F600\nG1 X10\nM5\n", RATES, {0, 0, 0});
    // One status report in a run: how many lines have been answered, where the tool is, and the
    // line index and seconds left that must follow. An index equal to the number of lines, 6 here,
    // means the program is finished.
    struct Report {
        size_t acknowledged;
        Axes at;
        size_t running;
        double left;
    };
    // One run's reports in order: the running line only moves on.
    const Report reports[] = {
        {0, {0, 0, 0}, 0, 0.2 + 1 + 1},  // nothing acknowledged: nothing is done
        {2, {5, 0, 0}, 1, 0.1 + 1 + 1},  // halfway to X10
        {2, {10, 0, 0}, 2, 1 + 1},       // at X10, M3 not yet acknowledged
        {6, {10, 0, 0}, 3, 1 + 1},       // M3 acknowledged: on to X20
        {6, {15, 0, 0}, 3, 0.5 + 1},
        {6, {20, 0, 0}, 4, 1},           // X20 reached: back to X10 next
        {6, {15, 0, 0}, 4, 0.5},
        {6, {10, 0, 0}, 6, 0},           // at X10 again, and this time the end
    };
    size_t running = 0;
    for (const Report& r : reports) {
        running = RunningLine(program, running, r.acknowledged, r.at);
        EXPECT_EQ(running, r.running) << r.acknowledged << " " << r.at[0];
        EXPECT_NEAR(SecondsLeft(program, running, r.at), r.left, 1e-9) << r.acknowledged << " " << r.at[0];
    }
    // Reports come a few times a second and seldom catch the tool at a
    // line's end: the line is found along the way.
    EXPECT_EQ(RunningLine(program, 1, 6, {15, 0, 0}), 3u);
    EXPECT_EQ(RunningLine(program, 1, 6, {15, 0.04, 0}), 3u);
    // A position on no move of the program leaves the line where it was.
    EXPECT_EQ(RunningLine(program, 1, 6, {15, 3, 0}), 1u);
}

// With accelerations, as GRBL plans its moves: 100 mm/s² on every axis and
// $11=0.010.
TEST(GrblProgram, TimeTakesTheAccelerationsCornersAndLookAhead) {
    const GrblSettings machine = {{110, 6000}, {111, 6000}, {112, 6000}, {120, 100}, {121, 100}, {122, 100}, {11, 0.01}};
    auto seconds = [&](const std::string& text, size_t line) { return ReadProgram(text, machine, {0, 0, 0}).at(line).seconds; };
    // 10 mm at 10 mm/s from rest to rest: 0.1 s to speed, 0.9 s on, 0.1 s to a stop.
    EXPECT_NEAR(seconds("G1 X10 F600\n", 0), 1.1, 1e-9);
    // Into a 90° corner, which allows 1.848 mm/s (the junction's 141.4 mm/s² over 0.010 mm).
    EXPECT_NEAR(seconds("G1 X10 F600\nG1 Y10\n", 0), 0.1 + 0.90171 + 0.08152, 1e-4);
    // A spindle change waits for the motion to end: both moves stop.
    EXPECT_NEAR(seconds("G1 X10 F600\nM3 S100\nG1 X20\n", 0), 1.1, 1e-9);
    EXPECT_NEAR(seconds("G1 X10 F600\nM3 S100\nG1 X20\n", 2), 1.1, 1e-9);
    // Straight on through a run of 1 mm moves at 100 mm/s, GRBL plans to stop
    // within the 15 it holds: each runs from 52.9 mm/s to 53.9 and back, 18.74 ms.
    std::string run;
    for (int x = 1; x <= 40; ++x) run += "G1 X" + std::to_string(x) + " F6000\n";
    EXPECT_NEAR(seconds(run, 20), 2 * (std::sqrt(2900.0) - std::sqrt(2800.0)) / 100, 1e-6);
    // A dwell takes GRBL's 50 ms steps: P0.12 three of them.
    EXPECT_NEAR(seconds("G4 P0.12\n", 0), 0.15, 1e-9);
}

TEST(GrblProgram, WorkPositionTakesOffTheOffsetAndInches) {
    GrblStatus machine = *ReadGrblStatus("<Idle|MPos:-190.000,-170.000,-1.000|FS:0,0>");
    // Work position is machine position minus offset: -190 - (-200) = 10 in X. Without a known
    // offset the machine position is passed on unchanged, and a position that is already in work
    // coordinates ignores the offset.
    EXPECT_EQ(WorkPosition(machine, Axes{-200, -180, -1}, {}), (Axes{10, 10, 0}));
    EXPECT_EQ(WorkPosition(machine, std::nullopt, {}), (Axes{-190, -170, -1}));
    GrblStatus work = *ReadGrblStatus("<Idle|WPos:1.000,2.000,0.000|FS:0,0>");
    EXPECT_EQ(WorkPosition(work, Axes{-200, -180, -1}, {}), (Axes{1, 2, 0}));
    // With setting 13 at 1 the report is in inches, so 1 and 2 become 25.4 and 50.8 mm.
    EXPECT_EQ(WorkPosition(work, std::nullopt, {{13, 1}}), (Axes{25.4, 50.8, 0}));
}

// The tool's position, in mm as the reports give it, lands on the cell the
// profile puts there, in the profile's own units: the shopbot's cells are
// 0.24 in (6.096 mm).
TEST(GrblProgram, TheToolStandsOnTheCellTheProfilePutsThere) {
    const Machine& plotter = *BuiltInMachine("plotter");
    const Machine& shopbot = *BuiltInMachine("shopbot");
    // The plotter's cells are 2.5 mm and its rows count from the top: 25 / 2.5 is column 10, and
    // 67.5 / 2.5 = 27 steps up is row 47 - 27 = 20. The nearest cell wins, so 26.2 (10.48 cells)
    // is still column 10. The height of the tool plays no part in the result.
    EXPECT_EQ(ToolCell(plotter, Axes{25, 67.5, 0}), (Point{10, 20, 0}));
    EXPECT_EQ(ToolCell(plotter, Axes{26.2, 66.3, -1}), (Point{10, 20, 0}));
    EXPECT_EQ(ToolCell(plotter, Axes{0, 0, 5}), (Point{0, 47, 0}));
    EXPECT_EQ(ToolCell(plotter, Axes{-5, 0, 0}), std::nullopt);
    EXPECT_EQ(ToolCell(shopbot, Axes{60.96, 164.592, 0}), (Point{10, 20, 0}));
    EXPECT_EQ(ToolCell(shopbot, Axes{2.4, 6.48, 0}), (Point{0, 46, 0})) << "inches taken for mm";
}

// A program from X 0 to 250 and Y 0 to 100.
const std::string WIDE = "G21\nG90\nG0 X250 Y100\nG0 X0 Y0\nM2\n";

// One row of the travel table: the settings and the status report go in, and the complete lists of
// refusals and warnings must come out, so an extra message fails the row as surely as a missing
// one.
struct TravelCase {
    const char* about;
    GrblSettings settings;
    const char* status;
    std::vector<std::string> refusals;
    std::vector<std::string> warnings;
};

TEST(GrblChecks, TheTravelRefusesWhereHomingMakesItKnownAndWarnsElse) {
    // The same sentence serves as warning or refusal. Which it is depends on the settings: with
    // neither 22 nor 20 at 1 it only warns, and with either of them at 1 it refuses.
    const std::string SPANS = "the drawing spans 250 mm in X, more than the machine's travel of 200 mm ($130=200)";
    // Where an offset is known under homing, the drawing is placed in machine coordinates: an
    // offset of -100 puts X 0 to 250 at -100 to 150, past the end at 0. In the inches row -4 in is
    // -101.6 mm, so it ends at 148.4. Without an offset only the size can be judged, and without
    // travel settings nothing is.
    const TravelCase cases[] = {
        {"fits, no homing", {{130, 300}, {131, 200}}, "<Idle|MPos:0.000,0.000,0.000|FS:0,0>", {}, {}},
        {"too wide, no homing", {{130, 200}, {131, 200}}, "<Idle|MPos:0.000,0.000,0.000|FS:0,0>", {}, {SPANS}},
        {"too wide, homing", {{130, 200}, {131, 200}, {22, 1}}, "<Idle|MPos:-200.000,-200.000,0.000|FS:0,0|WCO:-200.000,-200.000,0.000>",
         {SPANS}, {}},
        {"too wide, soft limits", {{130, 200}, {131, 200}, {20, 1}}, "<Idle|MPos:0.000,0.000,0.000|FS:0,0>", {SPANS}, {}},
        {"fits, homing, placed well", {{130, 300}, {131, 200}, {22, 1}},
         "<Idle|MPos:-300.000,-200.000,0.000|FS:0,0|WCO:-300.000,-200.000,0.000>", {}, {}},
        {"fits its size, homing, placed too far", {{130, 300}, {131, 200}, {22, 1}},
         "<Idle|MPos:-100.000,-200.000,0.000|FS:0,0|WCO:-100.000,-200.000,0.000>",
         {"the drawing reaches X -100 to 150 mm in machine coordinates, beyond the machine's travel from -300 to 0 mm "
          "($130=300)"},
         {}},
        {"homing to a positive space", {{130, 300}, {131, 200}, {22, 1}},
         "<Idle|WPos:0.000,0.000,0.000|FS:0,0|WCO:100.000,50.000,0.000>",
         {"the drawing reaches X 100 to 350 mm in machine coordinates, beyond the machine's travel from 0 to 300 mm "
          "($130=300)"},
         {}},
        {"fits its size, homing, no offset known", {{130, 300}, {131, 200}, {22, 1}},
         "<Idle|MPos:-100.000,-200.000,0.000|FS:0,0>", {}, {}},
        {"inches reported", {{130, 300}, {131, 200}, {22, 1}, {13, 1}},
         "<Idle|MPos:-4.000,-7.000,0.000|FS:0,0|WCO:-4.000,-7.000,0.000>",
         {"the drawing reaches X -101.6 to 148.4 mm in machine coordinates, beyond the machine's travel from -300 to "
          "0 mm ($130=300)"},
         {}},
        {"no travel settings", {{22, 1}}, "<Idle|MPos:0.000,0.000,0.000|FS:0,0>", {}, {}},
    };
    for (const TravelCase& c : cases) {
        GrblStatus status = *ReadGrblStatus(c.status);
        std::vector<ProgramLine> program = ReadProgram(WIDE, c.settings, WorkPosition(status, status.offset, c.settings));
        // Default send settings describe a machine that is no laser, which keeps the laser mode
        // check out of these results.
        SendCheck check = CheckProgram(program, c.settings, status, status.offset, SendSettings{});
        EXPECT_EQ(check.refusals, c.refusals) << c.about;
        EXPECT_EQ(check.warnings, c.warnings) << c.about;
    }
}

TEST(GrblChecks, ALaserNeedsLaserMode) {
    GrblStatus idle = *ReadGrblStatus("<Idle|MPos:0.000,0.000,0.000|FS:0,0>");
    std::vector<ProgramLine> program = ReadProgram("G21\nM4 S1000\nG1 X1 F100\nM5\n", {}, {});
    SendSettings laser;
    laser.laser = true;
    const std::string OFF = "laser mode is off ($32=0): the laser would fire on every travel; turn it on with $32=1";
    const std::string NONE = "the controller has no laser mode ($32): the laser would fire on every travel";
    // A setting that is 0 and one that the controller never reported are told apart, since only
    // the first can be cured by turning it on. The last check below shows that a machine without a
    // laser may run with the mode off.
    EXPECT_EQ(CheckProgram(program, {{32, 0}}, idle, {}, laser).refusals, std::vector<std::string>{OFF});
    EXPECT_EQ(CheckProgram(program, {}, idle, {}, laser).refusals, std::vector<std::string>{NONE});
    EXPECT_TRUE(CheckProgram(program, {{32, 1}}, idle, {}, laser).refusals.empty());
    EXPECT_TRUE(CheckProgram(program, {{32, 0}}, idle, {}, SendSettings{}).refusals.empty());
}

TEST(GrblChecks, ALineLongerThanTheReceiveBufferIsRefused) {
    GrblStatus idle = *ReadGrblStatus("<Idle|MPos:0.000,0.000,0.000|FS:0,0>");
    SendSettings small;
    // A line of exactly 11 bytes is refused by a buffer of 11, because one byte stays unused, just
    // as a stream made for 128 fills only 127. The first line, with 9 bytes, passes. Lines are
    // counted from 1 in the message.
    small.receive_buffer = 11;
    std::vector<ProgramLine> program = ReadProgram("G0 X1 Y2\nG0 X10 Y20\n", {}, {});  // 9 and 11 bytes with their ends
    EXPECT_EQ(CheckProgram(program, {}, idle, {}, small).refusals,
              std::vector<std::string>{"line 2 is longer than the controller's receive buffer of 11 bytes"});
}

TEST(GrblChecks, TheBuiltInLaserIsALaser) {
    for (const Machine& machine : BuiltInMachines()) {
        SendSettings send = SendSettingsFor(machine);
        EXPECT_EQ(send.laser, machine.name == "laser") << machine.name;
        EXPECT_EQ(send.baud, 115200);
        EXPECT_EQ(send.receive_buffer, 128u);
        EXPECT_EQ(send.port, "");
    }
}

// A profile of one's own says how its controller is reached.
TEST(GrblChecks, AProfileSaysHowItsControllerIsReached) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    std::string text = MachineText(*BuiltInMachine("plotter"));
    // The plotter's text shows these settings as commented examples. Each pair removes the comment
    // sign and changes the value, so a result left at its default would be noticed.
    for (const auto& [from, to] : {std::pair{"# baud = 115200", "baud = 921600"},
                                   std::pair{"# receive_buffer = 128", "receive_buffer = 256"},
                                   std::pair{"# port = \"/dev/ttyUSB0\"", "port = \"/dev/ttyACM1\""},
                                   std::pair{"# laser = false", "laser = true"}}) {
        // Stops the test if the profile text no longer has this wording; replacing at a position
        // that was not found would throw.
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), std::string_view(from).size(), to);
    }
    ParsedMachine parsed = ParseMachineText(text, "mine");
    ASSERT_TRUE(std::holds_alternative<Machine>(parsed)) << std::get<MachineRefusal>(parsed).what;
    SendSettings send = SendSettingsFor(std::get<Machine>(parsed));
    EXPECT_EQ(send.baud, 921600);
    EXPECT_EQ(send.receive_buffer, 256u);
    EXPECT_EQ(send.port, "/dev/ttyACM1");
    EXPECT_TRUE(send.laser);
}

// Makes lines of the given sizes in bytes, counting the line end that is added on sending, so the
// text is one shorter. A size must be at least 1, or the subtraction wraps round.
std::vector<ProgramLine> Lines(std::initializer_list<size_t> sizes) {
    std::vector<ProgramLine> lines;
    for (size_t size : sizes) lines.push_back({std::string(size - 1, 'G'), 0, {}, {}, 0, {}});
    return lines;
}

// The example of GRBL's interface notes: lines of 25, 40, 31, 58 and 20
// bytes with their line ends.
TEST(GrblStreams, LinesGoOutWhileTheyFitTheReceiveBuffer) {
    GrblStream stream = NewStream(Lines({25, 40, 31, 58, 20}), 128);
    EXPECT_EQ(stream.capacity, 127u);
    EXPECT_EQ(TakeLinesThatFit(stream).size(), 96u);  // the first three; the fourth would make 154
    EXPECT_EQ(stream.sent, 3u);
    EXPECT_EQ(TakeLinesThatFit(stream), "");
    // Answers belong to lines in the order sent. Each call returns the index of the oldest
    // unanswered line and frees its bytes: 96 - 25 leaves 71.
    EXPECT_EQ(Acknowledge(stream), 0u);
    EXPECT_EQ(stream.buffered, 71u);
    EXPECT_EQ(TakeLinesThatFit(stream), "");  // 71 + 58 = 129 does not fit
    EXPECT_EQ(Acknowledge(stream), 1u);
    // Only newly sent text is returned: 58 + 20 = 78 bytes, on top of the 31 still waiting.
    EXPECT_EQ(TakeLinesThatFit(stream).size(), 78u);  // 31 + 58 + 20 = 109
    EXPECT_EQ(stream.buffered, 109u);
    // All five lines are out, but three are unanswered. A stream is done only when the last answer
    // has come, not when the last line has been sent.
    EXPECT_FALSE(StreamDone(stream));
    for (size_t line = 2; line < 5; ++line) EXPECT_EQ(Acknowledge(stream), line);
    EXPECT_EQ(Acknowledge(stream), std::nullopt);  // no line waits for an answer
    EXPECT_TRUE(StreamDone(stream));
    EXPECT_EQ(stream.buffered, 0u);
}

TEST(GrblStreams, NeverMoreThanTheBufferHolds) {
    std::vector<ProgramLine> program;
    // Lengths vary from 1 to 60 characters in an uneven order, so the buffer fills to a different
    // level on almost every round.
    for (size_t i = 0; i < 500; ++i) program.push_back({std::string(1 + i * 7 % 60, 'X'), 0, {}, {}, 0, {}});
    GrblStream stream = NewStream(program, 128);
    std::string all;
    while (!StreamDone(stream)) {
        all += TakeLinesThatFit(stream);
        ASSERT_LE(stream.buffered, 127u);
        // Checks that a line was waiting, not which one: an optional holding index 0 is still
        // true. It also ends the test if nothing could be sent, where the loop would otherwise run
        // on forever.
        ASSERT_TRUE(Acknowledge(stream));
    }
    std::string expected;
    for (const ProgramLine& line : program) expected += line.text + "\n";
    EXPECT_EQ(all, expected);  // every line, once, in order
}

TEST(GrblClock, SecondsReadAsAClock) {
    // Seconds are rounded to the nearest whole one before they are split, so 59.6 carries over to
    // 1:00 and 3599.4 stays at 59:59. Hours appear only from 3600 s on, and then minutes take two
    // digits. Negative times read as zero.
    const std::pair<double, const char*> cases[] = {{0, "0:00"}, {7.4, "0:07"},       {59.6, "1:00"},
                                                    {754, "12:34"}, {3723, "1:02:03"}, {-5, "0:00"},
                                                    {3599.4, "59:59"}, {3600, "1:00:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(ClockText(seconds), text) << seconds;
}

}  // namespace
