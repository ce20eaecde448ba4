// The conversation with a GRBL controller, in-process on a clock of the
// test's own: each test is a table of what the controller says and when,
// what the conversation must write to the port by then, and what it must say.
#include <cerrno>
#include <string>
#include <vector>

#include "tests/conversation.h"

namespace {

// A short program and a long one, one of whose lines is 16 bytes with its end.
const std::vector<std::string> SHORT = {"G21", "G90", "G0 X10 Y10", "G1 X20 Y10 F600", "G0 X0 Y0", "M2"};

std::vector<std::string> LongProgram(int lines) {
    std::vector<std::string> program;
    for (int i = 0; i < lines; ++i) program.push_back("G1 X" + std::to_string(100 + i % 900) + " Y10 F600");
    return program;
}

Connection Sending(const std::vector<std::string>& program, bool check = false, SendSettings settings = {}) {
    Connection link = NewConnection(settings, PORT, START);
    QueueProgram(link, Text(program), check);
    return link;
}

void Stop(Connection& link, GrblTime now) { StopSend(link, "q pressed", now); }
void Space(Connection& link, GrblTime) { HoldOrResume(link); }

TEST(Connection, AWholeSendFromTheWelcomeToTheIdleMachine) {
    Connection link = Sending(SHORT);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {20, Oks(5), "", {}},
        {210, "", "?", {}},  // five status requests a second
        {215, Report("Run", 5, 5), "", {}},
        {300, "ok\r\n[MSG:Pgm End]\r\n", "", {"GRBL: [MSG:Pgm End]"}},
        {410, Report("Run", 1, 1), "?", {}},  // every line answered, the machine still moves
        {610, Report("Idle"), "?", {"sent 6 lines in 0:01; the controller is Idle"}},
    });
    EXPECT_TRUE(ConnectionOver(link));
    EXPECT_FALSE(link.failed);
}

// The program streams while the lines not yet answered fit in 127 of the
// receive buffer's 128 bytes; each answer lets the next lines go.
TEST(Connection, LinesGoOutAsTheReceiveBufferHasRoom) {
    std::vector<std::string> program = LongProgram(20);  // 17 bytes a line with its end: 7 fit
    Connection link = Sending(program);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(program, 0, 7) + "?", {"sending 20 lines, about ..."}},
        {11, "ok\r\n", Text(program, 7, 8), {}},
        {12, "ok\r\nok\r\nok\r\n", Text(program, 8, 11), {}},
        {13, "", "", {}},
    });
    EXPECT_EQ(link.send.stream.buffered, 7u * 17);
    EXPECT_EQ(ProgressText(link, START + 1s).substr(0, 18), "line 4 of 20 (20%)") << "counted by the answers";
}

// A reply split over reads is one reply, and a line end of either kind ends it.
TEST(Connection, AReplySplitOverReadsIsOneReply) {
    std::vector<std::string> program = LongProgram(20);
    Connection link = Sending(program);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(program, 0, 7) + "?", {"sending 20 lines, about ..."}},
        {11, "o", "", {}},
        {12, "k\r", "", {}},
        {13, "\nok\n<Run|MPos:1.0", Text(program, 7, 9), {}},
        {14, "00,0.000,0.000|FS:0,0>\r\n", "", {}},
    });
    EXPECT_EQ(ControllerState(link), "Run");
    EXPECT_DOUBLE_EQ(link.tool[0], 1);
}

// The work offset comes only in some reports: it holds until one brings another.
TEST(Connection, TheWorkOffsetHoldsBetweenTheReportsThatCarryIt) {
    Connection link = Sending(SHORT);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {200, Report("Run", -90, -70, 0, "|WCO:-100.000,-80.000,0.000"), "", {}},
    });
    EXPECT_DOUBLE_EQ(link.tool[0], 10);
    Converse(link, {{400, Report("Run", -95, -70), "?", {}}});
    EXPECT_DOUBLE_EQ(link.tool[0], 5) << "the offset was forgotten";
    EXPECT_DOUBLE_EQ(link.tool[1], 10);
}

TEST(Connection, ABoardThatStaysSilentIsResetThenGivenUpOn) {
    Connection link = Sending(SHORT);
    Converse(link, {
        {1999, "", "", {}},
        {2000, "", RESET, {}},
        {4999, "", "", {}},
        {5000, "", "",
         {"! no GRBL controller answered on /dev/ttyUSB0 (no welcome line, also after a soft reset; is another "
          "program using the port?)"}},
    });
    EXPECT_TRUE(ConnectionOver(link));
    EXPECT_TRUE(link.failed);
    // A device that answers, but not as GRBL does: nothing is sent to it,
    // and the message names the other programs that have the port open.
    Connection other = Sending(SHORT);
    other.port_users = "minicom (pid 42)";
    Converse(other, {
        {0, "hello\r\n", "", {}},
        {2000, "", RESET, {}},
        {2001, "unknown command\r\n", "", {}},
        {5000, "", "",
         {"! no GRBL controller answered on /dev/ttyUSB0 (no welcome line, also after a soft reset; the port is "
          "open in minicom (pid 42) too)"}},
    });
    // A board that does not reset as its port opens, and chatters: the reset
    // starts it, and nothing before its welcome is news.
    Connection late = Sending(SHORT);
    Converse(late, {
        {0, "garbage before the welcome\r\n", "", {}},
        {2000, "", RESET, {}},
        {2100, WELCOME, "?", {std::string(PORT) + ": Grbl 1.1h ['$' for help]"}},
    });
}

struct RefusalCase {
    std::string said;  // what the controller says to the request for its state
    std::string says;
};

// Nothing moves when the controller is not ready or the program does not fit the machine.
TEST(Connection, NothingIsSentToAControllerThatIsNotReadyOrToProgramsThatDoNotFit) {
    const RefusalCase cases[] = {
        {Report("Alarm"), "! the controller is in alarm: home it ($H) or unlock it ($X), then send again"},
        {Report("Run"), "! the controller is not idle (Run): nothing was sent"},
        {Report("Idle") + "error:3\r\n", "! the controller did not give its settings ($$): error:3: ..."},
    };
    for (const RefusalCase& c : cases) {
        Connection link = Sending(SHORT);
        Converse(link, {{0, WELCOME, "?", {"/dev/ttyUSB0: ..."}}, {5, c.said, "", {c.says}}});
        EXPECT_TRUE(ConnectionOver(link)) << c.says;
        EXPECT_TRUE(link.failed) << c.says;
    }
    // A homed machine whose travel the program leaves.
    Connection link = Sending({"G21", "G90", "G0 X10 Y10", "G0 X250 Y10", "M2"});
    Converse(link, Opening() + std::vector<Step>{
        {10, "$22=1\r\n$130=200.000\r\nok\r\n", "",
         {"! refused: the drawing spans 240 mm in X, more than the machine's travel of 200 mm ($130=200)"}},
    });
    EXPECT_TRUE(ConnectionOver(link));
}

TEST(Connection, AWaitForAnAnswerGivesUp) {
    Connection link = Sending(SHORT);
    Converse(link, {
        {0, WELCOME, "?", {"/dev/ttyUSB0: ..."}},
        {2999, "", std::string(14, '?'), {}},  // asked again five times a second
        {3000, "", "", {"! the controller did not give a status report"}},
    });
    Connection settings = Sending(SHORT);
    Converse(settings, Opening() + std::vector<Step>{
        {3004, "", "", {}},
        {3005, "", "", {"! the controller did not give its settings ($$)"}},
    });
}

// A controller that says nothing more may only have lost its way back: it
// gets a feed hold and, once that has had time to stop the machine, a reset.
TEST(Connection, AControllerThatFallsSilentWhileStreamingIsStoppedBlind) {
    std::vector<std::string> program = LongProgram(20);
    Connection link = Sending(program);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(program, 0, 7) + "?", {"sending 20 lines, about ..."}},
        {5010, "", std::string(25, '?'), {}},
        {5011, "", "!", {"! the controller stopped answering on /dev/ttyUSB0 at line 1 of 20 (G1 X100 Y10 F600)"}},
        {7010, "", std::string(19, '?'), {}},  // asked as in any stop, in case it answers again
        {7011, "", RESET, {}},
        {10011, "", "", {"stopped at line 1 of 20 (G1 X100 Y10 F600); the controller did not confirm the reset"}},
    });
    // Before the program streams nothing moves: the conversation just ends.
    Connection before = Sending(SHORT);
    Converse(before, {{0, WELCOME, "?", {"/dev/ttyUSB0: ..."}},
                      {5, Report("Idle"), "$$\n", {}},
                      {3005, "", "", {"! the controller did not give its settings ($$)"}}});
}

// An error stops the stream: a feed hold at once, no line after it, and the
// soft reset only once the machine stands.
TEST(Connection, AnErrorStopsTheStreamSafely) {
    std::vector<std::string> program = LongProgram(20);
    Connection link = Sending(program);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(program, 0, 7) + "?", {"sending 20 lines, about ..."}},
        {11, "ok\r\nerror:20\r\n", "!?",
         {"! error:20 at line 2 of 20 (G1 X101 Y10 F600): an unsupported or invalid G-code command"}},
        {12, "ok\r\nok\r\n", "", {}},  // answers to the lines already in the controller send nothing more
        {111, Report("Hold:1", 101.5, 10), "?", {}},
        {211, Report("Hold:0", 102.5, 10), "?" + std::string(RESET), {}},
        {220, WELCOME, "",
         {"stopped at line 4 of 20 (G1 X103 Y10 F600); the controller was reset, the tool is off"}},
    });
    EXPECT_TRUE(ConnectionOver(link));
    EXPECT_TRUE(link.failed);
}

// A stop asked for after lines went out but before any was answered holds
// and resets too: the controller may already move.
TEST(Connection, AStopBeforeTheFirstAnswerHoldsAndResets) {
    Connection link = Sending(SHORT);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {15, "", "!?", {"! stopping: q pressed"}, Stop},
        {115, Report("Hold:0", 2, 2), "?" + std::string(RESET), {}},
        {120, WELCOME, "", {"stopped at line 1 of 6 (G21); the controller was reset, the tool is off"}},
    });
    for (bool check : {false, true}) {
        Connection before = Sending(SHORT, check);
        Converse(before, Opening() + std::vector<Step>{{8, "", "", {"! stopping: q pressed"}, Stop}});
        EXPECT_TRUE(ConnectionOver(before)) << "nothing was sent: nothing to stop";
    }
    // Once check mode was asked for, only a reset leaves it.
    Connection checking = Sending(SHORT, true);
    Converse(checking, Opening() + std::vector<Step>{
        {10, Settings(), "$C\n", {}},
        {12, "", RESET, {"! stopping: q pressed"}, Stop},
    });
}

TEST(Connection, AStandThatNeverComesIsResetAllTheSameAndAResetNeverConfirmedIsSaid) {
    Connection link = Sending(SHORT);
    std::vector<Step> steps = Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {20, "", "!?", {"! stopping: SIGTERM"}, [](Connection& l, GrblTime now) { StopSend(l, "SIGTERM", now); }},
    };
    // Asked ten times a second, the machine says it still slows down.
    for (int ms = 120; ms < 15020; ms += 100) steps.push_back({ms, Report("Hold:1", 1, 1), "?", {}});
    steps.push_back({15020, "", RESET, {"the machine did not stop within 15 s of the feed hold"}});
    steps.push_back({18019, "", "", {}});
    steps.push_back({18020, "", "", {"stopped at line 1 of 6 (G21); the controller did not confirm the reset"}});
    Converse(link, steps);
    EXPECT_TRUE(ConnectionOver(link));
}

// An alarm resets at once; after a limit's alarm GRBL throws that reset away
// and asks for another, half a second later.
TEST(Connection, AnAlarmResetsAndSaysItsMeaning) {
    std::vector<std::string> program = LongProgram(20);
    Connection link = Sending(program);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(program, 0, 7) + "?", {"sending 20 lines, about ..."}},
        {11, "ok\r\nok\r\nALARM:1\r\n", RESET,
         {"! ALARM:1 after line 2 of 20 was taken: a hard limit switch was hit: the position is likely lost, "
          "home the machine again"}},
        {511, "[MSG:Reset to continue]\r\n", RESET, {"GRBL: [MSG:Reset to continue]"}},
        {3510, WELCOME, "", {"stopped; the controller was reset, the tool is off"}},
    });
    EXPECT_TRUE(link.failed);
    Connection reset = Sending(program);
    Converse(reset, Opening() + std::vector<Step>{
        {10, Settings(), Text(program, 0, 7) + "?", {"sending 20 lines, about ..."}},
        {11, "ALARM:3\r\n", RESET, {"! ALARM:3 before the first line was taken: ..."}},
        {12, "error:9\r\nerror:9\r\n", "", {}},  // the lines the alarm locked out are no news
        {511, WELCOME, "", {"stopped; the controller was reset, the tool is off"}},
    });
}

TEST(Connection, SpaceHoldsAndResumesOnceTheMachineStands) {
    Connection link = Sending(SHORT);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {20, "", "!", {"held: space resumes, q stops"}, Space},
        {30, "", "~", {"resumed"}, Space},
        // The resume came while the hold still slowed the machine: GRBL
        // dropped it, and it goes again once the machine stands.
        {210, Report("Hold:1", 3, 3), "?", {}},
        {410, Report("Hold:0", 4, 4), "?~", {}},
        {610, Report("Run", 5, 5), "?", {}},
    });
    EXPECT_FALSE(link.send.resuming);
}

// A hold that nobody here asked for, such as the machine's own hold button:
// said at once, space resumes it, and a send that nobody attends is stopped
// once it has waited long enough.
TEST(Connection, AHoldNobodyAskedForIsSaidAndSpaceResumesIt) {
    Connection link = Sending(SHORT);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {210, Report("Hold:1", 3, 3), "?", {"the controller holds the machine unasked (Hold:1): space resumes, q stops"}},
        {410, Report("Hold:0", 3, 3), "?", {}},
        {500, "", "~", {"resumed"}, Space},
        {610, Report("Run", 4, 4), "?", {}},
        {810, Report("Door:0", 4, 4), "?", {"the controller holds the machine unasked (Door:0): space resumes, q stops"}},
    });
    Connection unattended = Sending(SHORT);
    unattended.attended = false;
    std::vector<Step> steps = Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {210, Report("Hold:0", 3, 3), "?", {"the controller holds the machine unasked (Hold:0): space resumes, q stops"}},
    };
    for (int ms = 410; ms < 30210; ms += 200) steps.push_back({ms, Report("Hold:0", 3, 3), "?", {}});
    steps.push_back({30210, "", "?!",
                     {"! stopping: the controller held the machine unasked, and nobody is here to resume it"}});
    steps.push_back({30220, Report("Hold:0", 3, 3), RESET, {}});
    Converse(unattended, steps);
}

// A machine that stands with a line never answered has lost the answer: the
// send stops, as it would wait for ever. A dwell takes its own time first.
TEST(Connection, AnAnswerLostOrOneTooManyStopsTheSend) {
    Connection link = Sending(SHORT);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {20, Oks(4), "", {}},  // the answer to line 5 is lost
        {210, Report("Idle"), "?", {}},
        {1209, Report("Idle"), "????", {}},
        {1210, "", "?!",
         {"! an answer was lost: the controller stands Idle with 2 lines up to line 6 of 6 (M2) unanswered"}},
        {1310, Report("Hold:0"), "?" + std::string(RESET), {}},
    });
    std::vector<std::string> dwelling = {"G21", "G4 P3", "G0 X1"};
    Connection dwell = Sending(dwelling);
    Converse(dwell, Opening() + std::vector<Step>{
        {10, Settings(), Text(dwelling) + "?", {"sending 3 lines, about ..."}},
        {20, Oks(1), "", {}},
        {210, Report("Idle"), "?", {}},  // dwelling: GRBL says Idle
        {4200, "", std::string(19, '?'), {}},  // asked again and again, answered Idle
        {4209, "", "", {}},
        {4210, "", "?!", {"! an answer was lost: ..."}},
    });
    Connection extra = Sending(SHORT);
    Converse(extra, Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {20, Oks(7), "!?", {"! the controller answered more lines than were sent, after line 6 of 6"}},
    });
}

TEST(Connection, CheckModeCountsTheErrorsAndNeverStops) {
    Connection link = Sending(SHORT, true);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), "$C\n", {}},
        {20, "[MSG:Enabled]\r\nok\r\n", Text(SHORT) + "?", {"GRBL: [MSG:Enabled]", "checking 6 lines in check mode"}},
        {30, "ok\r\nok\r\nerror:33\r\nok\r\nok\r\nok\r\n", "$C\n",
         {"! error:33 at line 3 of 6 (G0 X10 Y10): a motion command has an invalid target"}},
        {40, "[MSG:Disabled]\r\nok\r\n" + std::string(WELCOME), "",
         {"GRBL: [MSG:Disabled]", "! checked 6 lines: 1 error"}},
    });
    EXPECT_TRUE(ConnectionOver(link));
}

TEST(Connection, AControllerThatResetsItselfOrAPortThatGoesAwayEndsTheSend) {
    Connection link = Sending(SHORT);
    Converse(link, Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {20, "ok\r\nok\r\n" + std::string(WELCOME), "",
         {"! the controller reset itself at line 1 of 6; the program stopped"}},
    });
    Connection gone = Sending(SHORT);
    Converse(gone, Opening() + std::vector<Step>{
        {10, Settings(), Text(SHORT) + "?", {"sending 6 lines, about ..."}},
        {20, "", "", {"! /dev/ttyUSB0 went away at line 1 of 6 (Input/output error)"},
         [](Connection& l, GrblTime) { ConnectionLost(l, EIO); }},
    });
    EXPECT_TRUE(ConnectionOver(gone));
    Connection refused = RefusedConnection({}, "/dev/ttyUSB9", "No such file or directory");
    EXPECT_TRUE(ConnectionOver(refused));
    EXPECT_EQ(TakeNews(refused), (std::vector<std::string>{"! /dev/ttyUSB9: No such file or directory"}));
}

void Home(Connection& link, GrblTime now) { SendLine(link, "$H", now); }

TEST(StayingConnection, IsReadyAndWatchesTheController) {
    Connection link = Connected();
    Converse(link, {
        {205, Report("Idle", 0, 0, 0, "|WCO:-10.000,-20.000,0.000"), "?", {}},
        {5204, "", std::string(25, '?'), {}},  // asked five times a second, answered no more
        {5206, "", "", {"! the controller stopped answering on /dev/ttyUSB0"}},
    });
    EXPECT_TRUE(ConnectionOver(link));
    // A controller that boots in alarm, as one with homing on does.
    Connection alarmed = NewConnection({}, PORT, START);
    alarmed.stay = true;
    Converse(alarmed, {
        {0, std::string(WELCOME) + "[MSG:'$H'|'$X' to unlock]\r\n", "?",
         {"/dev/ttyUSB0: ...", "GRBL: [MSG:'$H'|'$X' to unlock]"}},
        {5, Report("Alarm"), "$$\n", {}},
        {10, Settings(), "", {"connected; the controller is in alarm: home it ($H) or unlock it ($X)"}},
        {20, "", "", {"! not moved: the controller is in alarm: home it ($H) or unlock it ($X) first"},
         [](Connection& l, GrblTime now) { Jog(l, {1, 0, 0}, 1000, now); }},
        {30, "", "$X\n", {}, [](Connection& l, GrblTime now) { SendLine(l, "$X", now); }},
        {40, "[MSG:Caution: Unlocked]\r\nok\r\n", "", {"GRBL: [MSG:Caution: Unlocked]", "$X: ok"}},
    });
    EXPECT_TRUE(ConnectionReady(alarmed));
}

// Homing serves no status report until it is done: no answer to them is no
// silence then.
TEST(StayingConnection, HomesWithoutTakingTheSilenceForALostController) {
    Connection link = Connected();
    Converse(link, {
        {20, "", "$H\n", {}, Home},
        {30000, "", std::string(150, '?'), {}},
        {31000, "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n", "?????", {"$H: ok"}},
    });
    EXPECT_TRUE(ConnectionReady(link));
    Converse(link, {{31010, "", "$X\n", {"! not sent: the controller is busy"},
                     [](Connection& l, GrblTime now) { SendLine(l, "$X", now), SendLine(l, "$X", now); }}});
}

struct LineCase {
    const char* line;
    bool sent;
    const char* says;
};

TEST(StayingConnection, SendsThePersonsLinesAndSaysWhatTheyWouldChange) {
    const LineCase cases[] = {
        {"G0 Z5", true, ""},
        {"$$", true, ""},
        {"g20", true, "warning: G20 sets inches for the lines after it, until a program of Penwold's sets its own"},
        {"G0 G91 X1", true, "warning: G91 makes the moves after it relative, until a program of Penwold's sets its own"},
        {"G0 X1 (hold!)", false, "! not sent: '!' is a real-time command to GRBL wherever it comes"},
        {"?", false, "! not sent: '?' is a real-time command to GRBL wherever it comes"},
        {"", false, "! not sent: an empty line"},
        {"G0 X1\x1b", false, "! not sent: it holds a control byte or one outside ASCII"},
    };
    for (const LineCase& c : cases) {
        Connection link = Connected();
        std::string line = c.line;
        std::vector<std::string> news;
        if (*c.says) news.push_back(c.says);
        Converse(link, {{20, "", c.sent ? line + "\n" : "", news,
                         [&](Connection& l, GrblTime now) { EXPECT_EQ(SendLine(l, line, now), c.sent) << line; }}});
        if (!c.sent) continue;
        Converse(link, {{30, "error:20\r\n", "", {"! " + line + ": error:20: an unsupported or invalid G-code command"}}});
        EXPECT_TRUE(ConnectionReady(link)) << line;
    }
    // The person's $$ brings the settings up to date.
    Connection link = Connected();
    Converse(link, {{20, "", "$$\n", {}, [](Connection& l, GrblTime now) { SendLine(l, "$$", now); }},
                    {30, "$130=250.000\r\nok\r\n", "", {"GRBL: $130=250.000", "$$: ok"}}});
    EXPECT_EQ(link.grbl[130], 250);
}

void JogRight(Connection& link, GrblTime now) { Jog(link, {2.5, 0, 0}, 3000, now); }

// Jogs go one at a time, no further than two steps ahead of where the tool
// was last reported: a key held down does not queue a long way to go.
TEST(StayingConnection, JogsAStepAtATimeAndNeverFarAhead) {
    Connection link = Connected();
    const std::string step = "$J=G91 G21 X2.5 F3000\n";
    Converse(link, {
        {20, "", step + "?", {}, JogRight},
        {21, "", "", {}, JogRight},  // the first is not yet answered
        {22, "ok\r\n", "", {}},
        {23, "", step, {}, JogRight},
        {24, "ok\r\n", "", {}},
        {25, "", step, {}, JogRight},
        {26, "ok\r\n", "", {}},
        {27, "", "", {}, JogRight},  // three steps ahead of the tool
        {220, Report("Jog", 5, 0), "?", {}},
        {221, "", step, {}, JogRight},
        {222, "error:15\r\n", "", {"! not moved: the jog would leave the machine's travel (soft limits, $20=1)"}},
        {420, Report("Idle", 7.5, 0), "?", {}},
    });
    EXPECT_TRUE(ConnectionReady(link));
    // A cancel stops the jogging at once, and a jog that starts after it is cancelled too.
    Converse(link, {
        {500, "", step + "?", {}, JogRight},
        {510, "", "\x85", {}, [](Connection& l, GrblTime now) { CancelJog(l, now); }},
        {511, "ok\r\n", "\x85", {}},
        {512, "", "", {}, JogRight},
        {700, Report("Idle", 8, 0), "?", {}},
    });
    EXPECT_TRUE(ConnectionReady(link));
}

// A stop stops whatever moves the machine: a jog by its cancel, homing by a
// reset, and a line of the person's own that moves by a hold and a reset;
// then the connection asks again how the controller stands.
TEST(StayingConnection, StopsWhateverMovesTheMachine) {
    auto stop = [](Connection& l, GrblTime now) { StopMachine(l, "q pressed", now); };
    Connection jogging = Connected();
    Converse(jogging, {{20, "", "$J=G91 G21 X2.5 F3000\n?", {}, JogRight}, {30, "", "\x85", {}, stop}});
    Connection homing = Connected();
    Converse(homing, {{20, "", "$H\n", {}, Home}, {30, "", RESET, {"! stopping: q pressed"}, stop},
                      {40, "ALARM:6\r\n", "", {"! ALARM:6: homing fail: the homing cycle was reset"}},
                      {50, WELCOME, "?", {"stopped; the controller was reset, the tool is off"}},
                      {55, Report("Alarm"), "$$\n", {}},
                      {60, Settings(), "", {}}});  // ready again as it was: no news
    EXPECT_TRUE(ConnectionReady(homing));
    Connection moving = Connected();
    Converse(moving, {
        {20, "", "G0 X100\n", {}, [](Connection& l, GrblTime now) { SendLine(l, "G0 X100", now); }},
        {25, "ok\r\n", "", {"G0 X100: ok"}},
        {210, Report("Run", 10, 0), "?", {}},
        {220, "", "!?", {"! stopping: q pressed"}, stop},
        {320, Report("Hold:0", 12, 0), "?" + std::string(RESET), {}},
        {330, WELCOME, "?", {"stopped; the controller was reset, the tool is off"}},
    });
    EXPECT_FALSE(MachineAtRest(moving));
    Converse(moving, {{335, Report("Idle", 12, 0), "$$\n", {}}, {340, Settings(), "", {}}});
    EXPECT_TRUE(MachineAtRest(moving));
}

// A program over a connection that stays: the connection is ready again once
// the machine stands.
TEST(StayingConnection, SendsAProgramAndIsReadyAgain) {
    Connection link = Connected();
    Converse(link, {
        {20, "", Text(SHORT) + "?", {"sending 6 lines, about ..."},
         [](Connection& l, GrblTime now) { EXPECT_TRUE(StartProgram(l, Text(SHORT), false, now)); }},
        {30, Oks(6), "", {}},
        {220, Report("Idle"), "?", {"sent 6 lines in 0:00; the controller is Idle"}},
    });
    EXPECT_TRUE(ConnectionReady(link));
    EXPECT_FALSE(Streaming(link));
    EXPECT_FALSE(link.failed);
    // An alarm while nothing streams resets the controller, and it is asked again how it stands.
    Converse(link, {
        {300, "ALARM:1\r\n", RESET, {"! ALARM:1: a hard limit switch was hit: the position is likely lost, home the machine again"}},
        {800, "[MSG:Reset to continue]\r\n", RESET, {"GRBL: [MSG:Reset to continue]"}},
        {810, WELCOME, "?", {"stopped; the controller was reset, the tool is off"}},
        {815, Report("Alarm"), "$$\n", {}},
        {820, Settings(), "", {}},
    });
    EXPECT_TRUE(ConnectionReady(link));
}

}  // namespace
