// Machine profiles in-process: the bytes each built-in writes, reading them
// back, the profile text both ways, good and bad profiles, the moves a
// profile makes, and what its program makes a machine do: G-code through
// LinuxCNC's interpreter, OpenSBP through a tool that runs it as its
// command reference documents.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "drawing/gcodelexer.h"
#include "drawing/machine.h"
#include "tests/opensbp_tool.h"
#include "tests/scratch.h"
#include "tests/texts.h"

namespace {

// A drawn line from (10, 20) to (15, 20), travel to a D point, a lone U
// point, and a D point last, so that the program ends after travel.
const std::vector<Point> SMALL = {{10, 20, 0}, {15, 20, 0}, {20, 10, 1}, {30, 30, 0}, {40, 40, 1}};

const Machine& BuiltIn(std::string_view name) {
    const Machine* machine = BuiltInMachine(name);
    EXPECT_NE(machine, nullptr) << name;
    return *machine;
}

struct Fixture {
    std::string machine;
    std::string program;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.machine; }

class BuiltIns : public testing::TestWithParam<Fixture> {};

// Reviewed by eye once: the tag line, then the units (a units line and G90,
// or the unit check, SA and the speeds), the tool off or raised before the
// first move, a feed on the first G-code feed move, the pen or laser or
// spindle at work only along the drawn line and at the lone U point, home,
// the end; in OpenSBP the unit check's message after the end.
INSTANTIATE_TEST_SUITE_P(
    Small, BuiltIns,
    testing::Values(Fixture{"plotter",
                            "(Penwold program for the machine plotter)\n"
                            "G21\nG90\nM5\nG4 P0.15\n"
                            "G0 X25 Y67.5\nM3 S1000\nG4 P0.15\nG1 X37.5 Y67.5 F3000\nM5\nG4 P0.15\n"
                            "G0 X50 Y92.5\n"
                            "G0 X75 Y42.5\nM3 S1000\nG4 P0.15\nM5\nG4 P0.15\n"
                            "G0 X100 Y17.5\n"
                            "G0 X0 Y0\nM2\n"},
                    Fixture{"laser",
                            "(Penwold program for the machine laser)\n"
                            "G21\nG90\nM5\n"
                            "G0 X20 Y54\nM4 S1000\nG1 X30 Y54 F1000\nM5\n"
                            "G0 X40 Y74\n"
                            "G0 X60 Y34\nM4 S1000\nM5\n"
                            "G0 X80 Y14\n"
                            "G0 X0 Y0\nM2\n"},
                    Fixture{"router",
                            "(Penwold program for the machine router)\n"
                            "G21\nG90\nG0 Z5\nM3 S10000\nG4 P3\n"
                            "G0 X30 Y81\nG1 Z-1 F100\nG1 X45 Y81 F400\nG0 Z5\n"
                            "G0 X60 Y111\n"
                            "G0 X90 Y51\nG1 Z-1 F100\nG0 Z5\n"
                            "G0 X120 Y21\n"
                            "G0 X0 Y0\nM5\nM2\n"},
                    Fixture{"shopbot",
                            "'Penwold program for the machine shopbot\n"
                            "IF %(25)=1 THEN GOTO UNIT_ERROR\nSA\nMS,1,0.5\nJS,3\nJZ,0.25\nSO,1,1\nPAUSE 3\n"
                            "J2,2.4,6.48\nMZ,-0.0625\nM2,3.6,6.48\nJZ,0.25\n"
                            "J2,4.8,8.88\n"
                            "J2,7.2,4.08\nMZ,-0.0625\nJZ,0.25\n"
                            "J2,9.6,1.68\n"
                            "J2,0,0\nSO,1,0\nEND\n"
                            "UNIT_ERROR:\n'Stopped: the file is in inches. Switch units and run it again\n"
                            "PAUSE\nEND\n"}),
    [](const testing::TestParamInfo<Fixture>& info) { return info.param.machine; });

TEST_P(BuiltIns, WriteTheseBytes) {
    EXPECT_EQ(MachineProgram(BuiltIn(GetParam().machine), SMALL), GetParam().program);
}

TEST_P(BuiltIns, ReadBackWhatTheyWrite) {
    const Machine& machine = BuiltIn(GetParam().machine);
    for (const std::vector<Point>& table : {SMALL, RandomTable(MAXPOINTS), std::vector<Point>{}}) {
        ParsedDrawing back = ParseMachineProgram(machine, MachineProgram(machine, table));
        ASSERT_TRUE(std::holds_alternative<Drawing>(back)) << std::get<Refusal>(back).expected;
        EXPECT_EQ(std::get<Drawing>(back).points, table);
    }
}

// The text --print-machine gives reads back as the same settings: the
// built-ins stand in one place, and their text cannot drift from them.
TEST_P(BuiltIns, TheirTextReadsBackAsTheSameSettings) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    const Machine& machine = BuiltIn(GetParam().machine);
    ParsedMachine parsed = ParseMachineText(MachineText(machine), machine.name);
    ASSERT_TRUE(std::holds_alternative<Machine>(parsed)) << std::get<MachineRefusal>(parsed).what;
    Machine read = std::get<Machine>(parsed);
    read.about = machine.about;  // a comment, not a setting
    EXPECT_EQ(read, machine);
}

// The settings a text leaves commented out ("# key = value"), in order.
std::vector<std::string> CommentedKeys(const std::string& text) {
    std::vector<std::string> keys;
    for (const ProfileSetting& s : ProfileSettings())
        if (text.find("\n# " + std::string(s.key) + " = ") != std::string::npos) keys.emplace_back(s.key);
    return keys;
}

// --print-machine shows a setting at its default, or left out, as a line
// commented out that works when uncommented: without those lines the text
// reads as the same settings, and with all of them uncommented as the same
// settings and the examples.
TEST_P(BuiltIns, TheirTextShowsEachDefaultAsALineThatWorksUncommented) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    const Machine& machine = BuiltIn(GetParam().machine);
    const std::string text = MachineText(machine);
    std::string without = text, uncommented = text;
    for (const std::string& key : CommentedKeys(text)) {
        size_t at = without.find("\n# " + key + " = ") + 1;
        without.erase(at, without.find('\n', at) + 1 - at);
        uncommented.erase(uncommented.find("\n# " + key + " = ") + 1, 2);
    }
    ParsedMachine parsed = ParseMachineText(without, machine.name);
    ASSERT_TRUE(std::holds_alternative<Machine>(parsed)) << std::get<MachineRefusal>(parsed).what;
    Machine read = std::get<Machine>(parsed);
    read.about = machine.about;
    EXPECT_EQ(read, machine);
    parsed = ParseMachineText(uncommented, machine.name);
    ASSERT_TRUE(std::holds_alternative<Machine>(parsed)) << std::get<MachineRefusal>(parsed).what;
    Machine examples = machine;
    for (const ProfileSetting& s : ProfileSettings()) {
        if (s.only && s.only != machine.format) continue;
        if (s.kind == OPTIONAL_NUMBER && !(examples.*s.optional_number))
            examples.*s.optional_number = std::stod(std::string(s.example));
        if (s.kind == OPTIONAL_TEXT && (examples.*s.text).empty())
            examples.*s.text = s.example.substr(1, s.example.size() - 2);  // without its quotes
    }
    read = std::get<Machine>(parsed);
    read.about = machine.about;
    EXPECT_EQ(read, examples);
}

// text with the line of each key uncommented.
std::string Uncommented(std::string text, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) text.erase(text.find("\n# " + key + " = ") + 1, 2);
    return text;
}

// The settings that the comment just above the commented line of key says
// to uncomment with it ("# uncomment it together with work_z and
// plunge_feed").
std::vector<std::string> NamedToGoWith(const std::string& text, const std::string& key) {
    const std::string note = "# uncomment it together with ";
    size_t line = text.find("\n# " + key + " = ");
    size_t above = text.rfind('\n', line - 1) + 1;
    std::string said = text.substr(above, line - above);
    if (!said.starts_with(note)) return {};
    said = said.substr(note.size()) + ", ";
    std::vector<std::string> keys;
    for (size_t at = 0; at < said.size();) {
        size_t end = std::min(said.find(", ", at), said.find(" and ", at));
        keys.push_back(said.substr(at, end - at));
        at = end + (said.compare(end, 2, ", ") == 0 ? 2 : 5);
    }
    return keys;
}

// Each line commented out works when uncommented, alone or with the
// settings its comment names; a line that names some is refused alone.
TEST_P(BuiltIns, TheirTextShowsEachLineLeftOutAsOneThatWorksUncommented) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    const Machine& machine = BuiltIn(GetParam().machine);
    const std::string text = MachineText(machine);
    for (const std::string& key : CommentedKeys(text)) {
        std::vector<std::string> with = NamedToGoWith(text, key);
        ParsedMachine alone = ParseMachineText(Uncommented(text, {key}), machine.name);
        EXPECT_EQ(std::holds_alternative<Machine>(alone), with.empty()) << key;
        with.push_back(key);
        ParsedMachine together = ParseMachineText(Uncommented(text, with), machine.name);
        EXPECT_TRUE(std::holds_alternative<Machine>(together))
            << key << ": " << std::get<MachineRefusal>(together).what;
    }
}

TEST(BuiltInText, LeavesOutWhatTheLaserHasAtItsDefault) {
    EXPECT_EQ(CommentedKeys(MachineText(BuiltIn("laser"))),
              (std::vector<std::string>{"format", "origin", "flip_y", "travel_z", "work_z", "plunge_feed", "dwell",
                                        "start", "end", "program_end", "baud", "receive_buffer", "port", "jog_feed",
                                        "frame_on"}));
    EXPECT_EQ(CommentedKeys(MachineText(BuiltIn("shopbot"))),
              (std::vector<std::string>{"origin", "flip_y", "tool_on", "dwell", "program_end"}));
    EXPECT_EQ(NamedToGoWith(MachineText(BuiltIn("laser")), "travel_z"),
              (std::vector<std::string>{"work_z", "plunge_feed"}));
}

// --print-machine says above each setting of lines what its lines may do,
// and above them all what no G-code line may hold.
TEST(BuiltInText, SaysWhatTheLinesMayDo) {
    const std::string laser = MachineText(BuiltIn("laser")), shopbot = MachineText(BuiltIn("shopbot"));
    for (std::string_view said :
         {"# No G-code line may hold '!', '~' or '?', not even in a comment: GRBL takes\n"
          "# them as real-time commands wherever they come.\n",
          "# each may only switch the tool and wait: M3, M4, M5, M7, M8, M9, S, G4 P;\n"
          "# a line that switches nothing (comments alone, a wait) counts as none\ntool_on = ",
          "# and G20 or G21 only as 'units' says\n# end = []\n",
          "# M2, M30, or a line such as start may hold\n# program_end"})
        EXPECT_NE(laser.find(said), std::string::npos) << said;
    EXPECT_EQ(shopbot.find("'!'"), std::string::npos);
    EXPECT_NE(shopbot.find("# each may only switch (SO, TR), wait (PAUSE) or set absolute moves (SA):\n"
                           "# no move, jog, home, cut, zero, speed or END\nstart = "),
              std::string::npos);
}

TEST_P(BuiltIns, KeepEveryLineShortAndEveryNumberPlain) {
    std::string program = MachineProgram(BuiltIn(GetParam().machine), RandomTable(500));
    for (std::string_view line : Lines(program)) {
        EXPECT_LE(line.size(), MAX_PROGRAM_LINE) << line;
        EXPECT_FALSE(std::regex_search(line.begin(), line.end(), std::regex("[0-9][eE]|-0(?![.0-9])"))) << line;
    }
}

TEST(MachineNumber, IsAPlainDecimalOfAtMostFourPlaces) {
    const std::pair<double, std::string> cases[] = {
        {0, "0"},          {-0.0, "0"},       {-0.00004, "0"},        {2.5, "2.5"},       {0.1 + 0.2, "0.3"},
        {-1.25, "-1.25"}, {1e-5, "0"},       {0.00005, "0.0001"},    {1e6, "1000000"},   {123.45678, "123.4568"},
        {100, "100"},      {-100000, "-100000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(MachineNumber(value), text) << value;
}

// A feed is written as it is in G-code. An OpenSBP speed, per second, has
// 4 decimals where that puts the feed per minute within a ten-thousandth
// of itself, and as many more as take it there where not, up to 8, which
// hold every feed from 0.003 units per minute; never a zero at its end.
TEST(WrittenFeed, KeepsAnOpenSbpFeedWithinATenThousandthOfItself) {
    Machine gcode = BuiltIn("plotter"), opensbp = BuiltIn("shopbot");
    const std::tuple<Machine*, double, std::string> cases[] = {
        {&gcode, 3000, "3000"},        {&gcode, 0.00016, "0.0002"},  {&opensbp, 60, "1"},
        {&opensbp, 30, "0.5"},         {&opensbp, 180, "3"},         {&opensbp, 100, "1.6667"},
        {&opensbp, 1, "0.016667"},     {&opensbp, 0.003, "0.00005"}, {&opensbp, 0.004, "0.00006667"},
        {&opensbp, 99999.9999, "1666.6667"}, {&opensbp, 0.3, "0.005"},
    };
    for (const auto& [machine, feed, written] : cases) EXPECT_EQ(WrittenFeed(*machine, feed), written) << feed;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> exponent(std::log10(LEAST_OPENSBP_FEED), 5);
    for (int i = 0; i < 20000; ++i) {
        double feed = std::pow(10.0, exponent(random));
        std::string written = WrittenFeed(opensbp, feed);
        ASSERT_NEAR(std::stod(written) * 60, feed, FEED_ACCURACY * feed) << feed << " as " << written;
        size_t point = written.find('.');
        ASSERT_TRUE(point == std::string::npos || (written.size() - point - 1 <= 8 && !written.ends_with('0')))
            << written;
    }
}

// Every setting changed from the built-ins' shows in the program, in each
// language, and the program reads back.
TEST(UserProfile, EverySettingShowsInTheProgram) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    const std::vector<Point> table = {{0, 0, 0}, {4, 2, 0}, {97, 47, 1}};
    const std::pair<std::string, std::string> cases[] = {
        {"units = \"in\"\ncell = 0.25\norigin = [1, 2.5]\nflip_y = false\ntravel_z = 0.2\nwork_z = -0.05\n"
         "plunge_feed = 5\nwork_feed = 20\ntool_on = [\"M3 S500\", \"(on)\"]\ntool_off = \"M5\"\ndwell = 0.5\n"
         "start = [\"(start)\"]\nend = [\"(end)\"]\nprogram_end = \"M30\"\n",
         "(Penwold program for the machine mine)\n"
         "G20\nG90\nG0 Z0.2\nM5\nG4 P0.5\n(start)\n"
         "G0 X1 Y2.5\nM3 S500\n(on)\nG4 P0.5\nG1 Z-0.05 F5\nG1 X2 Y3 F20\nG0 Z0.2\nM5\nG4 P0.5\n"
         "G0 X25.25 Y14.25\n"
         "G0 X1 Y2.5\n(end)\nM30\n"},
        {"format = \"opensbp\"\nunits = \"mm\"\ncell = 2\norigin = [10, -5.5]\nflip_y = false\ntravel_z = 3\n"
         "work_z = -0.5\nplunge_feed = 90\nwork_feed = 1500\ntravel_feed = 4500\n"
         "tool_on = [\"SO,2,1\", \"'pen down\"]\n"
         "tool_off = \"SO,2,0\"\ndwell = 0.25\nstart = [\"'start\"]\nend = [\"'end\"]\n",
         "'Penwold program for the machine mine\n"
         "IF %(25)=0 THEN GOTO UNIT_ERROR\nSA\nMS,25,1.5\nJS,75\nJZ,3\nSO,2,0\nPAUSE 0.25\n'start\n"
         "J2,10,-5.5\nSO,2,1\n'pen down\nPAUSE 0.25\nMZ,-0.5\nM2,18,-1.5\nJZ,3\nSO,2,0\nPAUSE 0.25\n"
         "J2,204,88.5\n"
         "J2,10,-5.5\n'end\nEND\n"
         "UNIT_ERROR:\n'Stopped: the file is in millimetres. Switch units and run it again\nPAUSE\nEND\n"},
    };
    for (const auto& [text, program] : cases) {
        ParsedMachine parsed = ParseMachineText(text, "mine");
        ASSERT_TRUE(std::holds_alternative<Machine>(parsed)) << std::get<MachineRefusal>(parsed).what;
        const Machine& mine = std::get<Machine>(parsed);
        EXPECT_EQ(mine.name, "mine");
        EXPECT_EQ(MachineProgram(mine, table), program);
        ParsedDrawing back = ParseMachineProgram(mine, MachineProgram(mine, RandomTable(200)));
        ASSERT_TRUE(std::holds_alternative<Drawing>(back)) << std::get<Refusal>(back).expected;
        EXPECT_EQ(std::get<Drawing>(back).points, RandomTable(200));
        EXPECT_EQ(std::get<Drawing>(back).format, mine.format);
    }
}

// A machine far larger than any sold still writes short lines it reads back,
// in either language.
TEST(UserProfile, TheLargestSettingsKeepLinesShort) {
    for (const char* name : {"router", "shopbot"}) {
        Machine huge = BuiltIn(name);
        huge.cell = 10000;
        huge.origin = {-100000, -100000};
        huge.travel_z = 100000;
        huge.work_z = -100000;
        huge.work_feed = 99999.9999;
        huge.plunge_feed = huge.travel_feed = 99999.9999;
        std::vector<Point> corners = {{0, 0, 0}, {97, 47, 0}, {97, 0, 0}, {0, 47, 0}};
        std::string program = MachineProgram(huge, corners);
        for (std::string_view line : Lines(program)) EXPECT_LE(line.size(), MAX_PROGRAM_LINE) << line;
        ParsedDrawing back = ParseMachineProgram(huge, program);
        ASSERT_TRUE(std::holds_alternative<Drawing>(back)) << name;
        EXPECT_EQ(std::get<Drawing>(back).points, corners) << name;
    }
}

struct BadProfile {
    std::string text;
    std::string refusal;  // "line:column: what"
};

// Named by the line refused and what is said of it, which tells the rows
// apart where their texts begin alike.
void PrintTo(const BadProfile& c, std::ostream* os) {
    size_t number = std::stoul(c.refusal);
    std::vector<std::string> lines = OwnLines(c.text);
    std::string line = number >= 1 && number <= lines.size() ? lines[number - 1] : "";
    *os << testing::PrintToString(line.substr(0, 60) + " | " + c.refusal);
}

class BadProfiles : public testing::TestWithParam<BadProfile> {};

// Each bad profile is refused where it goes wrong, saying what is wrong.
TEST_P(BadProfiles, AreRefusedAtTheirLineAndColumn) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    ParsedMachine parsed = ParseMachineText(GetParam().text, "bad");
    ASSERT_TRUE(std::holds_alternative<MachineRefusal>(parsed));
    const MachineRefusal& refusal = std::get<MachineRefusal>(parsed);
    EXPECT_EQ(std::to_string(refusal.line) + ":" + std::to_string(refusal.column) + ": " + refusal.what,
              GetParam().refusal);
}

// Where the line of key stands in a profile's text: set, or commented out.
size_t SettingAt(const std::string& text, std::string_view key) {
    size_t at = text.find("\n" + std::string(key) + " = ");
    if (at == std::string::npos) at = text.find("\n# " + std::string(key) + " = ");
    return at + 1;
}

// text with the line of key replaced.
std::string Replaced(std::string text, std::string_view key, std::string_view line) {
    size_t at = SettingAt(text, key);
    return text.replace(at, text.find('\n', at) - at, line);
}

// The text of the built-in called name with the line of key replaced.
std::string Edited(std::string_view name, std::string_view key, std::string_view line) {
    return Replaced(MachineText(*BuiltInMachine(name)), key, line);
}

std::string Laser(std::string_view key, std::string_view line) { return Edited("laser", key, line); }

// The number of the line where key stands in the text of the built-in
// called name, or of the one below.
std::string LineIn(std::string_view name, std::string_view key, int below = 0) {
    std::string text = MachineText(*BuiltInMachine(name));
    size_t at = SettingAt(text, key);
    return std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1 + below);
}

std::string LineOf(std::string_view key, int below = 0) { return LineIn("laser", key, below); }

// The shopbot's text without its heights but with a tool_on line, and the
// router's with a travel height one with its work height once written.
std::string ShopbotWithoutHeights() {
    std::string text = Edited("shopbot", "travel_z", "# no travel_z");
    return Replaced(Replaced(text, "work_z", "# no work_z"), "tool_on", "tool_on = \"SO,2,1\"");
}

std::string RouterWithHeightsOneOnceWritten() {
    return Replaced(Edited("router", "travel_z", "travel_z = 0.00004"), "work_z", "work_z = 0");
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, BadProfiles,
    testing::Values(
        BadProfile{"cell = 2\nunits = mm\n", "2:9: Error while parsing value: could not determine value type"},
        BadProfile{Laser("cell", "cel = 2"), LineOf("cell") + ":1: unknown setting 'cel'"},
        // What sending needs: a speed a serial line has, room for a whole line, a port by its name.
        BadProfile{Laser("baud", "baud = 115201"),
                   LineOf("baud") + ":8: 'baud' must be 9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600"},
        BadProfile{Laser("baud", "baud = 115200.0"),
                   LineOf("baud") + ":8: 'baud' must be 9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600"},
        BadProfile{Laser("receive_buffer", "receive_buffer = 71"),
                   LineOf("receive_buffer") + ":18: 'receive_buffer' must be a whole number of bytes from 72 to 65536"},
        BadProfile{Laser("port", "port = 5"),
                   LineOf("port") + ":8: 'port' must be a text in quotes, such as \"/dev/ttyUSB0\""},
        BadProfile{Laser("port", "port = \"\""),
                   LineOf("port") + ":8: 'port' is empty: give one such as \"/dev/ttyUSB0\", or leave it out"},
        BadProfile{Laser("port", "port = \"/dev/tty\\tUSB0\""),
                   LineOf("port") + ":8: 'port' holds a control byte: give one such as \"/dev/ttyUSB0\", or leave it out"},
        BadProfile{Laser("port", "port = \"/dev/\\u001b[2J\""),
                   LineOf("port") + ":8: 'port' holds a control byte: give one such as \"/dev/ttyUSB0\", or leave it out"},
        BadProfile{Laser("port", "port = \"/dev/tty\\u00e9\""),
                   LineOf("port") +
                       ":8: 'port' holds a character beyond ASCII: give one such as \"/dev/ttyUSB0\", or leave it out"},
        BadProfile{Laser("port", "port = \"/" + std::string(4096, 'x') + "\""),
                   LineOf("port") +
                       ":8: 'port' is longer than 4096 bytes: give one such as \"/dev/ttyUSB0\", or leave it out"},
        BadProfile{Edited("shopbot", "end", "port = \"/dev/ttyUSB0\""),
                   LineIn("shopbot", "end") + ":1: 'port' is for G-code profiles only"},
        // What readying the machine needs: a jog feed, and frame lines as the tool's lines are judged.
        BadProfile{Laser("jog_feed", "jog_feed = 0"),
                   LineOf("jog_feed") + ":12: 'jog_feed' must be a number above 0, at most 100000"},
        BadProfile{Laser("jog_feed", "jog_feed = 0.00004"),
                   LineOf("jog_feed") +
                       ":12: 'jog_feed' comes out as 0 once written to 4 decimals in units per minute"},
        BadProfile{Laser("frame_on", "frame_on = [\"M4 S10\", \"G0 X5\"]"),
                   LineOf("frame_on") + ":23: a line of 'frame_on' moves in X or Y, which only the points do"},
        BadProfile{Laser("frame_on", "frame_on = \"G1\""),
                   LineOf("frame_on") + ":12: a line of 'frame_on' holds G1, which neither switches the tool nor "
                                        "waits (M3, M4, M5, M7, M8, M9, S, G4 P)"},
        BadProfile{Edited("router", "frame_on", "frame_on = [\"M3 S1000\"]"),
                   LineIn("router", "frame_on") +
                       ":12: the tool would stay on after the frame: give 'tool_off' a line that stops it"},
        BadProfile{Edited("shopbot", "end", "frame_on = [\"SO,1,1\"]"),
                   LineIn("shopbot", "end") + ":1: 'frame_on' is for G-code profiles only"},
        BadProfile{"units = \"mm\"\n[" + std::string(1, '\0'), "2:2: a control byte or one outside ASCII"},
        BadProfile{"units = \"mm\"\x7f\n", "1:13: a control byte or one outside ASCII"},
        // Any UTF-8 text in a comment; elsewhere ASCII, and never bytes that are not UTF-8.
        BadProfile{"cell = 2\nunit\xC3\xA9s = \"mm\"\n", "2:5: a character beyond ASCII outside a comment"},
        BadProfile{"units = \"caf\xC3\xA9\" # caf\xC3\xA9\n", "1:13: a character beyond ASCII outside a comment"},
        BadProfile{"units = \"mm\"\xC3\xA9 # caf\xC3\xA9\n", "1:13: a character beyond ASCII outside a comment"},
        BadProfile{"start = '''\xE2\x82\xAC # x'''\n", "1:12: a character beyond ASCII outside a comment"},
        // A byte-order mark is taken at the start of the text only, which it does not move.
        BadProfile{"\xEF\xBB\xBF" "cel = 2\n", "1:1: unknown setting 'cel'"},
        BadProfile{"cell = 2\n\xEF\xBB\xBFunits = \"mm\"\n", "2:1: a character beyond ASCII outside a comment"},
        BadProfile{"# caf\xC3\n", "1:6: a byte that is not UTF-8"},
        BadProfile{"# \xC0\xAF\n", "1:3: a byte that is not UTF-8"},
        BadProfile{"# \xED\xA0\x80 (a surrogate)\n", "1:3: a byte that is not UTF-8"},
        BadProfile{"units = \"mm\"\n[(",
                   "2:2: Error while parsing key: expected bare key starting character or string delimiter, saw '('"},
        BadProfile{Laser("cell", "cell = \"2\""), LineOf("cell") + ":8: 'cell' must be a number from 0.001 to 10000"},
        BadProfile{Laser("cell", "cell = 0"), LineOf("cell") + ":8: 'cell' must be a number from 0.001 to 10000"},
        BadProfile{Laser("cell", "cell = 10000.0001"),
                   LineOf("cell") + ":8: 'cell' must be a number from 0.001 to 10000"},
        BadProfile{Laser("cell", "cell = nan"), LineOf("cell") + ":8: 'cell' must be a number from 0.001 to 10000"},
        BadProfile{Laser("work_feed", "work_feed = 0"),
                   LineOf("work_feed") + ":13: 'work_feed' must be a number above 0, at most 100000"},
        BadProfile{Laser("plunge_feed", "plunge_feed = -5"),
                   LineOf("plunge_feed") + ":15: 'plunge_feed' must be a number above 0, at most 100000"},
        BadProfile{Laser("dwell", "dwell = -0.1"),
                   LineOf("dwell") + ":9: 'dwell' must be a number of seconds from 0 to 3600"},
        BadProfile{Laser("units", "units = \"cm\""), LineOf("units") + ":9: 'units' must be \"mm\" or \"in\""},
        BadProfile{Laser("format", "format = \"hpgl\""),
                   LineOf("format") + ":10: 'format' must be \"gcode\" or \"opensbp\""},
        BadProfile{Laser("flip_y", "flip_y = 1"), LineOf("flip_y") + ":10: 'flip_y' must be true or false"},
        BadProfile{Laser("origin", "origin = [0]"),
                   LineOf("origin") + ":10: 'origin' must be [x, y], two numbers from -100000 to 100000"},
        BadProfile{Laser("start", "start = [\"M3\", \"" + std::string(71, 'G') + "\"]"),
                   LineOf("start") + ":16: a line of 'start' is longer than 70 characters"},
        BadProfile{Laser("tool_on", "tool_on = \"M4\\u0007\""),
                   LineOf("tool_on") + ":11: a line of 'tool_on' holds a control byte or one outside ASCII"},
        BadProfile{Laser("tool_on", "tool_on = \"M3 S1000\\u007f\""),
                   LineOf("tool_on") + ":11: a line of 'tool_on' holds a control byte or one outside ASCII"},
        BadProfile{Laser("tool_off", "tool_off = [\"M5\\nM2\"]"),
                   LineOf("tool_off") + ":13: a line of 'tool_off' holds a control byte or one outside ASCII"},
        BadProfile{Laser("end", "end = [\"M5 \"]"), LineOf("end") + ":8: a line of 'end' ends with a blank"},
        BadProfile{Laser("end", "end = [\"G0 X0 Y100 (present the work)\"]"),
                   LineOf("end") + ":8: a line of 'end' moves in X or Y, which only the points do"},
        // Lines are read as GRBL reads them: a ';' inside parentheses is
        // comment, and lower case letters are words.
        BadProfile{Laser("tool_on", "tool_on = [\"(pen;down) G0 X5\"]"),
                   LineOf("tool_on") + ":12: a line of 'tool_on' moves in X or Y, which only the points do"},
        BadProfile{Laser("end", "end = [\"g0 x5\"]"),
                   LineOf("end") + ":8: a line of 'end' moves in X or Y, which only the points do"},
        BadProfile{Edited("shopbot", "end", "end = [\"SO,1,0\", \"J2,0,10\"]"),
                   LineIn("shopbot", "end") + ":18: a line of 'end' moves in X or Y, which only the points do"},
        BadProfile{Edited("shopbot", "tool_on", "tool_on = \"mx, 3\""),
                   LineIn("shopbot", "tool_on") + ":11: a line of 'tool_on' moves in X or Y, which only the points do"},
        BadProfile{Laser("end", "end = [5]"), LineOf("end") + ":8: 'end' must be a G-code line in quotes"},
        BadProfile{Edited("shopbot", "end", "end = [5]"),
                   LineIn("shopbot", "end") + ":8: 'end' must be an OpenSBP line in quotes"},
        BadProfile{Laser("start", "start = {}"),
                   LineOf("start") + ":9: 'start' must be a list of G-code lines, such as [\"M5\"]"},
        BadProfile{Edited("shopbot", "start", "start = {}"),
                   LineIn("shopbot", "start") + ":9: 'start' must be a list of OpenSBP lines, such as [\"SO,1,0\"]"},
        BadProfile{Laser("program_end", "program_end = \"\""),
                   LineOf("program_end") + ":15: a line of 'program_end' is empty"},
        BadProfile{Laser("dwell", "[dwell]"),
                   LineOf("dwell") + ":1: 'dwell' must be a number of seconds from 0 to 3600"},
        BadProfile{Laser("work_feed", "# none"), "1:1: missing setting 'work_feed'"},
        BadProfile{Laser("tool_off", "# none"), "1:1: missing setting 'tool_off'"},
        BadProfile{Laser("units", "units = \"mm\"\ntravel_z = 3"),
                   LineOf("units", 1) + ":12: 'travel_z' and 'work_z' go together: give both or neither"},
        BadProfile{Laser("units", "units = \"mm\"\ntravel_z = -3\nwork_z = 0"),
                   LineOf("units", 1) + ":12: 'travel_z' must be above 'work_z'"},
        BadProfile{Laser("tool_on", "tool_on = []"),
                   LineOf("tool_on") + ":11: the tool never goes to work: give 'tool_on' a line, or give 'work_z'"},
        // Profiles that would draw wrong: travels that drag the tool, a feed
        // or a height that a program cannot write.
        BadProfile{Laser("tool_off", "tool_off = []"),
                   LineOf("tool_off") +
                       ":12: the tool would drag on every travel: give 'tool_off' a line, or give 'travel_z' and "
                       "'work_z'"},
        BadProfile{Laser("tool_off", "tool_off = \"\""),
                   LineOf("tool_off") +
                       ":12: the tool would drag on every travel: give 'tool_off' a line, or give 'travel_z' and "
                       "'work_z'"},
        BadProfile{ShopbotWithoutHeights(),
                   LineIn("shopbot", "tool_off") +
                       ":12: the tool would drag on every travel: give 'tool_off' a line, or give 'travel_z' and "
                       "'work_z'"},
        BadProfile{RouterWithHeightsOneOnceWritten(),
                   LineIn("router", "travel_z") +
                       ":12: 'travel_z' and 'work_z' are one height once written to 4 decimals"},
        BadProfile{Edited("router", "plunge_feed", "# none"),
                   LineIn("router", "work_z") + ":10: 'work_z' needs 'plunge_feed', the feed down to it"},
        BadProfile{Laser("work_feed", "work_feed = 0.00004"),
                   LineOf("work_feed") +
                       ":13: 'work_feed' comes out as 0 once written to 4 decimals in units per minute"},
        BadProfile{Edited("shopbot", "plunge_feed", "plunge_feed = 0.002"),
                   LineIn("shopbot", "plunge_feed") +
                       ":15: 'plunge_feed' is below 0.003 units per minute, too small to write in units per second, "
                       "as OpenSBP takes it, within 0.01 %"},
        BadProfile{Edited("shopbot", "travel_feed", "travel_feed = 0.0029"),
                   LineIn("shopbot", "travel_feed") +
                       ":15: 'travel_feed' is below 0.003 units per minute, too small to write in units per second, "
                       "as OpenSBP takes it, within 0.01 %"},
        BadProfile{Edited("shopbot", "work_feed", "work_feed = 0.00299999"),
                   LineIn("shopbot", "work_feed") +
                       ":13: 'work_feed' is below 0.003 units per minute, too small to write in units per second, "
                       "as OpenSBP takes it, within 0.01 %"},
        BadProfile{Laser("units", "units = \"mm\"\ntravel_feed = 600"),
                   LineOf("units", 1) + ":1: 'travel_feed' is for OpenSBP profiles only"},
        BadProfile{Edited("shopbot", "program_end", "program_end = \"PAUSE\""),
                   LineIn("shopbot", "program_end") +
                       ":15: 'program_end' of an OpenSBP profile must be \"END\", before the unit check's message"}));

std::string Shopbot(std::string_view key, std::string_view line) { return Edited("shopbot", key, line); }
std::string ShopbotLineOf(std::string_view key) { return LineIn("shopbot", key); }

// A line of 'start' that does what no line may, and what is said of it.
std::string StartSays(std::string_view says) { return LineOf("start") + ":10: a line of 'start' " + std::string(says); }

const std::string DRAGS =
    ":12: the tool would drag on every travel: give 'tool_off' a line, or give 'travel_z' and 'work_z'";
const std::string REAL_TIME_HOLD =
    "holds '!', a real-time command: GRBL holds the machine wherever it comes, a comment too";
const std::string GRBL_ITSELF =
    "is a command to GRBL itself ($), which changes its settings, homes, jogs or checks rather than runs";

// Every line is judged by what the machine does with it: tool_on and
// tool_off only switch the tool and wait (a line that switches nothing is
// no line), start and end set modes and move nothing, and no G-code line
// holds a real-time command.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadProfiles,
    testing::Values(
        // Lines that switch nothing are no lines: the tool would drag.
        BadProfile{Laser("tool_off", "tool_off = [\";M5\"]"), LineOf("tool_off") + DRAGS},
        BadProfile{Laser("tool_off", "tool_off = [\"(nothing)\"]"), LineOf("tool_off") + DRAGS},
        BadProfile{Laser("tool_off", "tool_off = [\"G4 P1\", \"(wait)\"]"), LineOf("tool_off") + DRAGS},
        BadProfile{Laser("tool_on", "tool_on = \"(on)\""),
                   LineOf("tool_on") + ":11: the tool never goes to work: give 'tool_on' a line, or give 'work_z'"},
        // What a G-code line may not do, wherever it stands.
        BadProfile{Laser("start", "start = [\"G20\"]"),
                   StartSays("holds G20, which sets inches in a millimetre profile: every length comes out 25.4 "
                             "times too large")},
        BadProfile{Laser("units", "units = \"in\"\nstart = [\"G21 G90\"]"),
                   LineOf("units", 1) + ":10: a line of 'start' holds G21, which sets millimetres in an inch "
                                        "profile: every length comes out 25.4 times too small"},
        BadProfile{Laser("start", "start = [\"G91\"]"), StartSays("holds G91, which makes every move relative")},
        BadProfile{Laser("tool_on", "tool_on = [\"G28\"]"),
                   LineOf("tool_on") + ":12: a line of 'tool_on' holds G28, which moves the tool to a stored position"},
        BadProfile{Laser("tool_on", "tool_on = [\"M3\", \"G30\"]"),
                   LineOf("tool_on") + ":18: a line of 'tool_on' holds G30, which moves the tool to a stored position"},
        BadProfile{Laser("tool_off", "tool_off = [\"G0 Z-10\"]"),
                   LineOf("tool_off") + ":13: a line of 'tool_off' moves in Z, which only 'travel_z' and 'work_z' do"},
        BadProfile{Laser("tool_on", "tool_on = [\"M3 !\"]"),
                   LineOf("tool_on") + ":12: a line of 'tool_on' " + REAL_TIME_HOLD},
        BadProfile{Laser("start", "start = [\"(pen check!)\"]"), StartSays(REAL_TIME_HOLD)},
        BadProfile{Laser("end", "end = [\"M5 (done~)\"]"),
                   LineOf("end") + ":8: a line of 'end' holds '~', a real-time command: GRBL resumes from a hold "
                                   "wherever it comes, a comment too"},
        BadProfile{Laser("start", "start = [\"(ready?)\"]"),
                   StartSays("holds '?', a real-time command: GRBL answers with a status report wherever it comes, "
                             "a comment too")},
        BadProfile{Laser("start", "start = [\"$RST=*\"]"), StartSays(GRBL_ITSELF)},
        BadProfile{Laser("start", "start = [\"$C\"]"), StartSays(GRBL_ITSELF)},
        BadProfile{Laser("start", "start = [\"(jog) $J=G91 Z10 F100\"]"), StartSays(GRBL_ITSELF)},
        BadProfile{Laser("start", "start = [\"G53 G0 X10\"]"),
                   StartSays("holds G53, which moves in machine coordinates, not from the drawing's zero")},
        BadProfile{Laser("start", "start = [\"g0 x5\"]"), StartSays("moves in X or Y, which only the points do")},
        BadProfile{Laser("start", "start = [\"G0 Z5\"]"),
                   StartSays("moves in Z, which only 'travel_z' and 'work_z' do")},
        BadProfile{Laser("start", "start = [\"G2 X1 Y1 R1\"]"),
                   StartSays("holds G2, which draws arcs, which no line of a profile may")},
        BadProfile{Laser("start", "start = [\"G10 L20 P1 X0\"]"),
                   StartSays("holds G10, which sets a coordinate offset: every position moves with it")},
        BadProfile{Laser("start", "start = [\"G28.1\"]"),
                   StartSays("holds G28.1, which stores the position that G28 moves the tool to")},
        BadProfile{Laser("start", "start = [\"G38.2 Z-5 F10\"]"),
                   StartSays("holds G38.2, which probes: it moves the tool until the probe touches")},
        BadProfile{Laser("start", "start = [\"G43.1 Z1\"]"),
                   StartSays("holds G43.1, which offsets every Z by a tool length")},
        BadProfile{Laser("start", "start = [\"G49\"]"),
                   StartSays("holds G49, which cancels a tool length offset: every Z moves with it")},
        BadProfile{Laser("start", "start = [\"G55\"]"),
                   StartSays("holds G55, which picks a coordinate system: every position moves with it")},
        BadProfile{Laser("start", "start = [\"G90.1\"]"),
                   StartSays("holds G90.1, which makes the centres of arcs absolute, which GRBL 1.1 refuses")},
        BadProfile{Laser("start", "start = [\"G92 X0 Y0\"]"),
                   StartSays("holds G92, which shifts every position by an offset")},
        BadProfile{Laser("start", "start = [\"G92.1\"]"),
                   StartSays("holds G92.1, which clears the G92 offset: every position moves with it")},
        BadProfile{Laser("start", "start = [\"G93\"]"),
                   StartSays("holds G93, which takes every feed as an inverse time")},
        BadProfile{Laser("start", "start = [\"M0\"]"),
                   StartSays("holds M0, which pauses the program until a cycle start")},
        BadProfile{Laser("start", "start = [\"M1\"]"),
                   StartSays("holds M1, which stops the program where the optional stop is on")},
        BadProfile{Laser("start", "start = [\"M30\"]"),
                   StartSays("holds M30, which ends the program before its own end")},
        BadProfile{Laser("end", "end = [\"M2\"]"),
                   LineOf("end") + ":8: a line of 'end' holds M2, which ends the program before its own end"},
        BadProfile{Laser("program_end", "program_end = \"G28\""),
                   LineOf("program_end") + ":15: a line of 'program_end' holds G28, which moves the tool to a stored "
                                           "position"},
        BadProfile{Laser("start", "start = [\"G64 P0.01\"]"), StartSays("holds G64, which GRBL 1.1 does not take")},
        BadProfile{Laser("start", "start = [\"M6 T1\"]"), StartSays("holds M6, which GRBL 1.1 does not take")},
        BadProfile{Laser("start", "start = [\"G1.5\"]"), StartSays("holds G1.5, which GRBL 1.1 does not take")},
        BadProfile{Laser("start", "start = [\"Q1\"]"), StartSays("holds Q, which GRBL 1.1 does not take")},
        BadProfile{Laser("start", "start = [\"R1\"]"),
                   StartSays("holds R, which no command of the line takes: GRBL refuses it")},
        BadProfile{Laser("start", "start = [\"M3 S-5\"]"), StartSays("holds a negative S, which GRBL refuses")},
        BadProfile{Laser("start", "start = [\"M3 S1 S2\"]"), StartSays("holds S twice, which GRBL refuses")},
        BadProfile{Laser("start", "start = [\"G4\"]"), StartSays("holds G4 without P, the seconds it waits")},
        BadProfile{Laser("start", "start = [\"P1\"]"),
                   StartSays("holds P, which no command of the line takes: GRBL refuses it")},
        BadProfile{Laser("start", "start = [\"M3 (on\"]"), StartSays("leaves a comment open: close it with ')'")},
        BadProfile{Laser("start", "start = [\"M3 %\"]"),
                   StartSays("is not G-code that GRBL reads: each word is a letter and a number")},
        // A tool line only switches the tool and waits.
        BadProfile{Laser("tool_on", "tool_on = [\"M4 S1000 G90\"]"),
                   LineOf("tool_on") + ":12: a line of 'tool_on' holds G90, which neither switches the tool nor "
                                       "waits (M3, M4, M5, M7, M8, M9, S, G4 P)"},
        BadProfile{Laser("tool_off", "tool_off = [\"M5 F100\"]"),
                   LineOf("tool_off") + ":13: a line of 'tool_off' holds F, which neither switches the tool nor "
                                        "waits (M3, M4, M5, M7, M8, M9, S, G4 P)"},
        // OpenSBP likewise.
        BadProfile{Shopbot("tool_off", "tool_off = [\"JZ,-1\"]"),
                   ShopbotLineOf("tool_off") + ":13: a line of 'tool_off' moves in Z, which only 'travel_z' and "
                                               "'work_z' do"},
        BadProfile{Shopbot("tool_off", "tool_off = [\"CG,1,2,3,4,5\"]"),
                   ShopbotLineOf("tool_off") + ":13: a line of 'tool_off' moves in X or Y, which only the points do"},
        BadProfile{Shopbot("tool_off", "tool_off = [\"END\"]"),
                   ShopbotLineOf("tool_off") + ":13: a line of 'tool_off' holds END, which ends the program before "
                                               "its own end"},
        BadProfile{Shopbot("tool_off", "tool_off = [\"MS,0.001,0.001\"]"),
                   ShopbotLineOf("tool_off") + ":13: a line of 'tool_off' holds MS, which sets the speeds that "
                                               "'work_feed', 'plunge_feed' and 'travel_feed' set"},
        BadProfile{Shopbot("tool_on", "tool_on = [\"JH\"]"),
                   ShopbotLineOf("tool_on") + ":12: a line of 'tool_on' holds JH, which moves the tool home"},
        BadProfile{Shopbot("start", "start = [\"SO,1,1\", \" mh\"]"),
                   ShopbotLineOf("start") + ":20: a line of 'start' holds MH, which moves the tool home"},
        BadProfile{Shopbot("end", "end = [\"js, 5\"]"),
                   ShopbotLineOf("end") + ":8: a line of 'end' holds JS, which sets the speeds that 'work_feed', "
                                          "'plunge_feed' and 'travel_feed' set"},
        BadProfile{Shopbot("start", "start = [\"SR\"]"),
                   ShopbotLineOf("start") + ":10: a line of 'start' holds SR, which makes every move relative"},
        BadProfile{Shopbot("start", "start = [\"ZZ\"]"),
                   ShopbotLineOf("start") + ":10: a line of 'start' holds ZZ, which sets an axis's zero: every "
                                            "position moves with it"},
        BadProfile{Shopbot("start", "start = [\"VA,0,0\"]"),
                   ShopbotLineOf("start") + ":10: a line of 'start' holds VA, which sets where the axes stand: every "
                                            "position moves with it"},
        BadProfile{Shopbot("start", "start = [\"MA,1\"]"),
                   ShopbotLineOf("start") + ":10: a line of 'start' holds MA, which moves an axis, which only the "
                                            "program's own moves do"},
        BadProfile{Shopbot("start", "start = [\"FP,other.sbp\"]"),
                   ShopbotLineOf("start") + ":10: a line of 'start' holds FP, which is none of what a profile's "
                                            "lines may do: SO, TR, PAUSE, SA and comments"},
        BadProfile{Shopbot("end", "end = [\"SO,1,0\", \"GOTO UNIT_ERROR\"]"),
                   ShopbotLineOf("end") + ":18: a line of 'end' holds GOTO, which is none of what a profile's lines "
                                          "may do: SO, TR, PAUSE, SA and comments"},
        BadProfile{Shopbot("tool_on", "tool_on = [\"SO,2,1\", \"SA\"]"),
                   ShopbotLineOf("tool_on") + ":22: a line of 'tool_on' holds SA, which neither switches the tool nor "
                                              "waits (SO, TR, PAUSE)"}));

// Profiles read as they should be, each printed back (--print-machine) as a
// text that reads back as the same settings.
struct GoodProfile {
    std::string what;
    std::string text;
    Machine machine;  // as read, called "mine"
};

void PrintTo(const GoodProfile& c, std::ostream* os) { *os << c.what; }

class GoodProfiles : public testing::TestWithParam<GoodProfile> {};

TEST_P(GoodProfiles, AreReadAndPrintedBackAsTheyAre) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    ParsedMachine parsed = ParseMachineText(GetParam().text, "mine");
    ASSERT_TRUE(std::holds_alternative<Machine>(parsed)) << std::get<MachineRefusal>(parsed).what;
    EXPECT_EQ(std::get<Machine>(parsed), GetParam().machine);
    ParsedMachine again = ParseMachineText(MachineText(std::get<Machine>(parsed)), "mine");
    ASSERT_TRUE(std::holds_alternative<Machine>(again)) << std::get<MachineRefusal>(again).what;
    EXPECT_EQ(std::get<Machine>(again), GetParam().machine);
}

// The built-in called name as a person's file of it reads, changed by edit.
Machine Mine(std::string_view name, const std::function<void(Machine&)>& edit = {}) {
    Machine machine = *BuiltInMachine(name);
    machine.name = "mine";
    machine.about = "";
    if (edit) edit(machine);
    return machine;
}

// A profile of the format with only what must be given: the units, the
// cell, the work feed, and a tool_on and a tool_off line.
Machine Least(Format format, std::string_view on, std::string_view off) {
    Machine machine = DefaultMachine(format);
    machine.name = "mine";
    machine.format = format;
    machine.units = "in";
    machine.cell = 0.5;
    machine.work_feed = 60;
    machine.tool_on = {std::string(on)};
    machine.tool_off = {std::string(off)};
    return machine;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, GoodProfiles,
    testing::Values(
        GoodProfile{"the top of a range", Laser("cell", "cell = 10000"),
                    Mine("laser", [](Machine& m) { m.cell = 10000; })},
        GoodProfile{"a line of exactly 70 characters, the longest a program holds",
                    Laser("start", "start = [\"(" + std::string(68, 'n') + ")\"]"),
                    Mine("laser", [](Machine& m) { m.start = {"(" + std::string(68, 'n') + ")"}; })},
        GoodProfile{"after a byte-order mark", "\xEF\xBB\xBF" + Laser("cell", "cell = 10000"),
                    Mine("laser", [](Machine& m) { m.cell = 10000; })},
        GoodProfile{"an OpenSBP feed as small as its speeds write", Edited("shopbot", "work_feed", "work_feed = 0.003"),
                    Mine("shopbot", [](Machine& m) { m.work_feed = 0.003; })},
        GoodProfile{"no tool_off line, said as one empty line", Edited("router", "tool_off", "tool_off = \"\""),
                    Mine("router")},
        GoodProfile{"UTF-8 in comments, and # in strings",
                    "# Stift f\xC3\xBCr den Servo \xE2\x9C\x8E\n" +
                        Laser("start", "start = ['''(keep # \"here\")''', \"(\\\"#\\\")\"] "
                                       "# f\xC3\xBCr \xF0\x9F\x96\x8A"),
                    Mine("laser", [](Machine& m) { m.start = {"(keep # \"here\")", "(\"#\")"}; })},
        GoodProfile{"a line with a backslash and quotes", Laser("tool_on", "tool_on = [\"M4 S1000 (\\\\ \\\"a\\\")\"]"),
                    Mine("laser", [](Machine& m) { m.tool_on = {"M4 S1000 (\\ \"a\")"}; })},
        GoodProfile{"G-code with every setting that has a default left out",
                    "units = \"in\"\ncell = 0.5\nwork_feed = 60\ntool_on = \"M3\"\ntool_off = \"M5\"\n",
                    Least(GCODE, "M3", "M5")},
        // What each line may do: switch and wait in the tool's lines, modes in
        // start and end, and comments anywhere.
        GoodProfile{"G-code lines that switch, wait and set modes",
                    Replaced(Replaced(Laser("start", "start = [\"G21 G90 G94\", \"G17 G40 G61 G80 G91.1\", "
                                                     "\"g0 (no move; none)\", \"N10 F500 T1\", \"M8\", \"(set up)\"]\n"
                                                     "end = [\"M9\", \"G4 P0.5\"]\nprogram_end = \"M30 (rewind)\""),
                                      "tool_on", "tool_on = [\"M4 S1000\", \"M7\"]"),
                             "tool_off", "tool_off = [\"M5 M9\", \"(off)\"]"),
                    Mine("laser",
                         [](Machine& m) {
                             m.start = {"G21 G90 G94", "G17 G40 G61 G80 G91.1", "g0 (no move; none)", "N10 F500 T1",
                                        "M8", "(set up)"};
                             m.end = {"M9", "G4 P0.5"};
                             m.program_end = "M30 (rewind)";
                             m.tool_on = {"M4 S1000", "M7"};
                             m.tool_off = {"M5 M9", "(off)"};
                         })},
        GoodProfile{"a jog feed, and a frame at low power",
                    Replaced(Laser("jog_feed", "jog_feed = 2500.5"), "frame_on", "frame_on = [\"M4 S10\", \"G4 P0\"]"),
                    Mine("laser",
                         [](Machine& m) {
                             m.jog_feed = 2500.5;
                             m.frame_on = {"M4 S10", "G4 P0"};
                         })},
        GoodProfile{"a tool line of comments where the heights stop the tool",
                    Edited("router", "tool_off", "tool_off = [\"(raised)\"]"),
                    Mine("router", [](Machine& m) { m.tool_off = {"(raised)"}; })},
        GoodProfile{"OpenSBP lines that switch, wait and set modes",
                    Replaced(Shopbot("start", "start = [\"SO,1,1\", \"tr,12000\", \"PAUSE 3\", \"SA\", \"'spun up\"]"),
                             "tool_on", "tool_on = [\"SO,2,1\", \"PAUSE\"]"),
                    Mine("shopbot",
                         [](Machine& m) {
                             m.start = {"SO,1,1", "tr,12000", "PAUSE 3", "SA", "'spun up"};
                             m.tool_on = {"SO,2,1", "PAUSE"};
                         })},
        GoodProfile{"OpenSBP with every setting that has a default left out",
                    "format = \"opensbp\"\nunits = \"in\"\ncell = 0.5\nwork_feed = 60\ntool_on = \"SO,2,1\"\n"
                    "tool_off = \"SO,2,0\"\n",
                    Least(OPENSBP, "SO,2,1", "SO,2,0")}));

struct BadProgram {
    std::string from;  // a line of the plotter's program for SMALL
    std::string to;    // what it becomes
    std::string refusal;
};

// A program the profile did not write is refused at the line that differs.
TEST(MachineProgram, ALineThatDoesNotFitIsRefusedByNumber) {
    const Machine& plotter = BuiltIn("plotter");
    const std::string good = MachineProgram(plotter, SMALL);
    const BadProgram cases[] = {
        {"G0 X50 Y92.5\n", "G0 X51 Y92.5\n", "12: a position on a cell of the grid, such as \"G0 X25 Y67.5\""},
        {"G0 X50 Y92.5\n", "G0 X50.0001 Y92.5\n", "12: a position on a cell of the grid, such as \"G0 X25 Y67.5\""},
        {"G0 X50 Y92.5\n", "G0 X245 Y92.5\n", "12: a point on the grid (X 0 to 242.5, Y 0 to 117.5)"},
        {"G0 X50 Y92.5\n", "G0 X50 Y-2.5\n", "12: a point on the grid (X 0 to 242.5, Y 0 to 117.5)"},
        {"G0 X50 Y92.5\n", "G2 X50 Y92.5\n", "12: a move such as \"G0 X25 Y67.5\""},
        {"G0 X50 Y92.5\n", "G1 X50 Y92.5\n", "12: \"G0 X50 Y92.5\""},  // works where the pen is up
        {"G1 X37.5 Y67.5 F3000\n", "G1 X37.5 Y67.5\n", "9: \"G1 X37.5 Y67.5 F3000\""},
        {"G4 P0.15\nG0 X25", "G4 P0.1\nG0 X25", "5: \"G4 P0.15\""},
        {"G21\n", "G20\n", "2: \"G21\""},
        {"M2\n", "M30\n", "20: \"M2\""},
        {"M2\n", "M2\nM2\n", "21: the end of the file"},
        {"G0 X0 Y0\nM2\n", "", "19: \"G0 X0 Y0\""},
        // Another machine's program names it; so does a program for the
        // same name in the other language, at the line that differs.
        {"(Penwold program for the machine plotter)", "(Penwold program for the machine laser)",
         "1: a program for the machine plotter: this file was written for the machine laser; open it with --machine "
         "laser"},
        {"(Penwold program for the machine plotter)", "'Penwold program for the machine plotter",
         "1: \"(Penwold program for the machine plotter)\""},
        {"M2\n", "M2\n\n\nM2", "23: the end of the file"},
    };
    for (const BadProgram& c : cases) {
        std::string text = good;
        text.replace(text.find(c.from), c.from.size(), c.to);
        ParsedDrawing parsed = ParseMachineProgram(plotter, text);
        ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << c.to;
        const Refusal& refusal = std::get<Refusal>(parsed);
        EXPECT_EQ(std::to_string(refusal.line) + ": " + refusal.expected, c.refusal) << c.to;
    }
}

// The tag line names the machine without a byte that GRBL would take as a
// real-time command (a name's bytes beyond ASCII, '!', '~', '?'), and the
// program opens again under the same profile; so does one written while
// the tag line showed such bytes as '?'. OpenSBP, which no GRBL reads,
// writes its tag line as it did.
TEST(MachineProgram, TagLinesSendNothingThatGrblTakesForACommand) {
    struct Case {
        std::string name;
        std::string gcode_shown;
        std::string opensbp_shown;
    };
    const Case cases[] = {
        {"plotter", "plotter", "plotter"},
        {"./Stift-f\xC3\xBCr.toml", "./Stift-f__r.toml", "./Stift-f??r.toml"},
        {"wow!", "wow_", "wow!"},
        {"a(b)c?~", "a_b_c__", "a?b?c?~"},
        {"", "_", "?"},
    };
    for (const Case& c : cases) {
        for (std::string built_in : {"plotter", "shopbot"}) {
            Machine machine = BuiltIn(built_in);
            machine.name = c.name;
            const std::string program = MachineProgram(machine, SMALL);
            const bool gcode = machine.format == GCODE;
            EXPECT_EQ(Lines(program).front(), gcode ? "(Penwold program for the machine " + c.gcode_shown + ")"
                                                    : "'Penwold program for the machine " + c.opensbp_shown)
                << c.name;
            EXPECT_TRUE(!gcode || std::ranges::none_of(program, IsGrblRealTime)) << c.name;
            ParsedDrawing back = ParseMachineProgram(machine, program);
            ASSERT_TRUE(std::holds_alternative<Drawing>(back)) << c.name << ": " << std::get<Refusal>(back).expected;
            EXPECT_EQ(std::get<Drawing>(back).points, SMALL) << c.name;
        }
    }
    Machine muller = BuiltIn("plotter");
    muller.name = "m\xC3\xBCller";
    const std::string earlier =
        "(Penwold program for the machine m??ller)\n" + WithoutFirstLine(MachineProgram(muller, SMALL));
    ParsedDrawing back = ParseMachineProgram(muller, earlier);
    ASSERT_TRUE(std::holds_alternative<Drawing>(back)) << std::get<Refusal>(back).expected;
    EXPECT_EQ(std::get<Drawing>(back).points, SMALL);
}

// A profile's program is told from the default form by its first line, and
// the default reader refuses it with the way to open it: the machine its tag
// line names; a G-code program from before the tag line, which nothing tells
// from another program's, is foreign.
TEST(MachineProgram, IsToldFromTheDefaultFormAndTheDefaultReaderRefersToMachine) {
    for (const Machine& machine : BuiltInMachines()) {
        std::string program = MachineProgram(machine, SMALL);
        EXPECT_TRUE(IsMachineProgram(program)) << machine.name;
        EXPECT_FALSE(IsMachineProgram(DrawingText(machine.format, SMALL))) << machine.name;
        EXPECT_FALSE(IsMachineProgram(DrawingText(GCODE, SMALL))) << machine.name;
        ParsedDrawing parsed = ParseDrawing("\xEF\xBB\xBF\n" + program);
        ASSERT_TRUE(std::holds_alternative<Refusal>(parsed));
        EXPECT_EQ(std::get<Refusal>(parsed).line, 2u);
        std::string language = machine.format == GCODE ? "G-code" : "OpenSBP";
        EXPECT_EQ(std::get<Refusal>(parsed).expected, "Penwold's own " + language +
                                                          ": this file was written for the machine " + machine.name +
                                                          "; open it with --machine " + machine.name);
    }
    std::string untagged = WithoutFirstLine(MachineProgram(BuiltIn("router"), SMALL));
    EXPECT_TRUE(IsMachineProgram(untagged));
    ParsedDrawing parsed = ParseDrawing(untagged);
    ASSERT_TRUE(std::holds_alternative<Refusal>(parsed));
    EXPECT_EQ(std::get<Refusal>(parsed).line, 1u);
    EXPECT_TRUE(std::get<Refusal>(parsed).foreign);
    EXPECT_EQ(RefusalText(std::get<Refusal>(parsed), ""),
              "not a drawing Penwold wrote: Penwold opens only its own files");
    // Read for a profile, an untagged file that is not its program is foreign
    // at the line where it stops being one; a tagged one is refused there.
    const Machine& plotter = BuiltIn("plotter");
    std::string ours = MachineProgram(plotter, SMALL);
    for (const std::string& text : {WithoutFirstLine(ours), ours}) {
        std::string edited = text;
        edited.replace(edited.find("G0 X50 Y92.5"), 12, "G0 X51 Y92.5");
        parsed = ParseMachineProgram(plotter, edited);
        ASSERT_TRUE(std::holds_alternative<Refusal>(parsed));
        const Refusal& refusal = std::get<Refusal>(parsed);
        EXPECT_EQ(refusal.line, text == ours ? 12u : 11u);
        EXPECT_EQ(RefusalText(refusal, "plotter"),
                  text == ours ? "expected a position on a cell of the grid, such as \"G0 X25 Y67.5\""
                               : "not a drawing Penwold wrote, and not the program of profile plotter: Penwold "
                                 "opens only its own files");
    }
}

// A program is read back as the default form is: after a byte-order mark,
// with blank lines, CR LF line ends and trailing blanks, without a final
// line end, and, for a G-code profile, without the tag line that G-code
// profiles did not write before.
TEST_P(BuiltIns, ReadBackTheirProgramsEditedAsTheDefaultFormMayBe) {
    const Machine& machine = BuiltIn(GetParam().machine);
    const std::string program = MachineProgram(machine, SMALL);
    std::string spaced = "\n\n";
    for (std::string_view line : Lines(program)) spaced += std::string(line) + " \t\r\n\r\n";
    std::vector<std::string> texts = {"\xEF\xBB\xBF" + program, spaced, program.substr(0, program.size() - 1)};
    if (machine.format == GCODE) texts.push_back(WithoutFirstLine(program));
    for (const std::string& text : texts) {
        ParsedDrawing back = ParseMachineProgram(machine, text);
        ASSERT_TRUE(std::holds_alternative<Drawing>(back)) << std::get<Refusal>(back).line << ": "
                                                            << std::get<Refusal>(back).expected;
        EXPECT_EQ(std::get<Drawing>(back).points, SMALL);
        EXPECT_TRUE(IsMachineProgram(text));
    }
    // A line found wrong is named as an editor numbers it.
    ParsedDrawing refused = ParseMachineProgram(machine, spaced + "X\n");
    ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
    EXPECT_EQ(std::get<Refusal>(refused).line, 2 + 2 * Lines(program).size() + 1);
}

// The path a profile makes: travel from the origin (the bottom left corner
// here), down at the first U point, work along the line, up, travel, a dot
// at the lone U point, travel home.
TEST(MachinePath, FollowsWhatTheProgramDoes) {
    std::vector<PathMove> moves = MachinePathMoves(BuiltIn("plotter"), SMALL);
    const Point home{0, 47, 1};
    const std::vector<PathMove> expected = {
        {home, SMALL[0], TRAVEL},     {SMALL[0], SMALL[0], DESCENT}, {SMALL[0], SMALL[1], WORK},
        {SMALL[1], SMALL[1], RISE},   {SMALL[1], SMALL[2], TRAVEL},  {SMALL[2], SMALL[3], TRAVEL},
        {SMALL[3], SMALL[3], DESCENT}, {SMALL[3], SMALL[3], RISE},   {SMALL[3], SMALL[4], TRAVEL},
        {SMALL[4], home, TRAVEL},
    };
    ASSERT_EQ(moves.size(), expected.size());
    for (size_t i = 0; i < moves.size(); ++i) {
        EXPECT_EQ(moves[i].from, expected[i].from) << i;
        EXPECT_EQ(moves[i].to, expected[i].to) << i;
        EXPECT_EQ(moves[i].kind, expected[i].kind) << i;
    }
}

// Where a tool stands maps back to the cell nearest to it: every cell from
// the position its own program sends the tool to, and from up to just under
// half a cell beside it; beyond half a cell off the grid, no cell.
TEST(MachineCell, IsTheNearestCellToWhereTheProgramPutsEachCell) {
    const std::regex move(R"((?:G0 X|J2,)(-?[0-9.]+)(?: Y|,)(-?[0-9.]+))");
    for (const Machine& machine : BuiltInMachines()) {
        double near = machine.cell * 0.49;
        for (int32_t y = 0; y < GRID_ROWS; ++y)
            for (int32_t x = 0; x < GRID_COLUMNS; ++x) {
                std::string program = MachineProgram(machine, std::vector<Point>{{x, y, 1}});
                std::smatch found;
                ASSERT_TRUE(std::regex_search(program, found, move)) << program;
                double at_x = std::stod(found[1]), at_y = std::stod(found[2]);
                const Point cell{x, y, 0};
                ASSERT_EQ(MachineCell(machine, at_x, at_y), cell) << machine.name << " " << x << "," << y;
                ASSERT_EQ(MachineCell(machine, at_x + near, at_y - near), cell) << machine.name << " " << x << "," << y;
                ASSERT_EQ(MachineCell(machine, at_x - near, at_y + near), cell) << machine.name << " " << x << "," << y;
            }
    }
    struct OffCase {
        const char* machine;
        double x, y;
        std::optional<Point> cell;
    };
    // The plotter's cells are 2.5 mm from (0, 0) at the bottom left to
    // (242.5, 117.5) at the top right.
    const OffCase cases[] = {
        {"plotter", -1.2, 0, Point{0, 47, 0}},   {"plotter", -1.3, 0, std::nullopt},
        {"plotter", 243.7, 0, Point{97, 47, 0}}, {"plotter", 243.8, 0, std::nullopt},
        {"plotter", 0, 118.7, Point{0, 0, 0}},   {"plotter", 0, 118.8, std::nullopt},
        {"plotter", 0, -1.3, std::nullopt},      {"plotter", 1e300, 0, std::nullopt},
        {"plotter", -1e300, 0, std::nullopt},    {"plotter", NAN, 0, std::nullopt},
        {"shopbot", 2.4, 6.48, Point{10, 20, 0}},
    };
    for (const OffCase& c : cases)
        EXPECT_EQ(MachineCell(BuiltIn(c.machine), c.x, c.y), c.cell) << c.machine << " " << c.x << "," << c.y;
    // Row 0 at the origin where Y is not flipped.
    Machine unflipped = BuiltIn("plotter");
    unflipped.flip_y = false;
    unflipped.origin = {10, -5};
    EXPECT_EQ(MachineCell(unflipped, 10, -5), (Point{0, 0, 0}));
    EXPECT_EQ(MachineCell(unflipped, 12.5, 112.5), (Point{1, 47, 0}));
    EXPECT_EQ(MachineCell(unflipped, 12.5, 113.8), std::nullopt);
}

// --- Through LinuxCNC's interpreter ---

namespace rs274 {

// Where rs274 is on the PATH, or empty.
std::string Find() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        std::string_view dir = dirs.substr(0, dirs.find(':'));
        std::string candidate = std::string(dir) + "/rs274";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        dirs.remove_prefix(std::min(dirs.size(), dir.size() + 1));
    }
    return "";
}

struct Run {
    std::string canon;  // the canonical calls it printed
    int status;
};

// rs274 -g on file: the canonical calls the program makes. rs274 keeps a
// tool table in $HOME, written afresh at each start, so each run gets the
// file's own folder as its home: runs side by side must not share it.
Run Interpret(const std::string& rs274, const std::string& file) {
    int out[2];
    if (pipe(out) != 0) return {"", -1};
    std::string home = std::filesystem::path(file).parent_path().string();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        if (chdir(home.c_str()) != 0) _exit(127);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(out[0]);
        execl(rs274.c_str(), "rs274", "-g", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    Run run{"", -1};
    char buffer[1 << 16];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.canon.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

// One canonical call: its name and its numbers.
struct Call {
    std::string name;
    std::vector<double> args;
};

std::vector<Call> Calls(const std::string& canon) {
    std::vector<Call> calls;
    for (std::string_view line : Lines(canon)) {
        size_t open = line.find('(');
        size_t name_at = line.rfind(' ', open);
        if (open == std::string_view::npos || name_at == std::string_view::npos) continue;
        Call call{std::string(line.substr(name_at + 1, open - name_at - 1)), {}};
        std::string args(line.substr(open + 1));
        for (char* at = args.data(); *at;) {
            char* end = nullptr;
            double value = std::strtod(at, &end);
            if (end == at) {
                ++at;
                continue;
            }
            call.args.push_back(value);
            at = end;
        }
        calls.push_back(call);
    }
    return calls;
}

}  // namespace rs274

// An XY move: to where, whether it feeds (else traverses), and at what Z.
struct XyMove {
    double x;
    double y;
    bool feed;
    double z;
};

// The XY moves the profile's program must make for table: feed moves exactly
// along the drawn segments, traverses everywhere else, home at the end.
std::vector<XyMove> ExpectedMoves(const Machine& machine, const std::vector<Point>& table) {
    std::vector<XyMove> moves;
    auto at = [&](const Point& p, bool feed) {
        double x = machine.origin[0] + p.x * machine.cell;
        double y = machine.origin[1] + (machine.flip_y ? 47 - p.y : p.y) * machine.cell;
        moves.push_back({x, y, feed, feed ? machine.work_z.value_or(0) : machine.travel_z.value_or(0)});
    };
    for (size_t i = 0; i < table.size(); ++i) at(table[i], i > 0 && !AtHighZ(table[i - 1]) && !AtHighZ(table[i]));
    at(MachineHome(machine), false);
    return moves;
}

class GcodeBuiltIns : public testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Machines, GcodeBuiltIns, testing::Values("plotter", "laser", "router"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(GcodeBuiltIns, RunThroughLinuxCncWithoutAnError) {
    std::string rs274 = rs274::Find();
    if (rs274.empty()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string_view(ci) == "true") FAIL() << "rs274 is missing (scripts/install-deps installs it in CI)";
        GTEST_SKIP() << "rs274 is missing: make test LINUXCNC=1 installs LinuxCNC's (586 MiB) and runs this test";
    }
    const Machine& machine = BuiltIn(GetParam());
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::vector<Point> table = SMALL;
    for (const Point& p : RandomTable(300)) table.push_back(p);
    std::string file = (scratch.path / "program.ngc").string();
    WriteWhole(file, MachineProgram(machine, table));
    rs274::Run run = rs274::Interpret(rs274, file);
    ASSERT_EQ(run.status, 0) << run.canon.substr(run.canon.size() > 2000 ? run.canon.size() - 2000 : 0);

    std::vector<rs274::Call> calls = rs274::Calls(run.canon);
    std::vector<XyMove> moves;
    double x = 0, y = 0;
    bool feed_set = false, metric = false, ended = false;
    for (const rs274::Call& call : calls) {
        if (call.name == "USE_LENGTH_UNITS") metric = run.canon.find("CANON_UNITS_INCHES") == std::string::npos;
        if (call.name == "SET_FEED_RATE" && !call.args.empty() && call.args[0] > 0) feed_set = true;
        if (call.name == "PROGRAM_END") ended = true;
        bool feed = call.name == "STRAIGHT_FEED";
        if (!feed && call.name != "STRAIGHT_TRAVERSE") continue;
        ASSERT_GE(call.args.size(), 3u);
        EXPECT_TRUE(!feed || feed_set) << "a feed move before any feed rate";
        bool moves_xy = std::fabs(call.args[0] - x) > 1e-6 || std::fabs(call.args[1] - y) > 1e-6;
        x = call.args[0];
        y = call.args[1];
        if (moves_xy) moves.push_back({x, y, feed, call.args[2]});
    }
    EXPECT_TRUE(metric);
    EXPECT_TRUE(ended);
    // The expected moves, without those that stay in their cell.
    std::vector<XyMove> expected;
    double ex = 0, ey = 0;
    for (const XyMove& m : ExpectedMoves(machine, table)) {
        if (std::fabs(m.x - ex) > 1e-6 || std::fabs(m.y - ey) > 1e-6) expected.push_back(m);
        ex = m.x;
        ey = m.y;
    }
    ASSERT_EQ(moves.size(), expected.size());
    for (size_t i = 0; i < moves.size(); ++i) {
        EXPECT_NEAR(moves[i].x, expected[i].x, 1e-3) << i;
        EXPECT_NEAR(moves[i].y, expected[i].y, 1e-3) << i;
        EXPECT_EQ(moves[i].feed, expected[i].feed) << i;
        if (machine.work_z) {
            EXPECT_NEAR(moves[i].z, expected[i].z, 1e-3) << i;
        }
    }
}

// --- On an OpenSBP tool ---

// The marks the program for table must leave, at the positions it writes:
// a cut along each stretch between two points placed with the pen flag 0,
// and a dot at each such point with none before or after it.
std::vector<SbpMark> ExpectedMarks(const Machine& machine, const std::vector<Point>& table) {
    auto x = [&](const Point& p) { return std::stod(MachineNumber(machine.origin[0] + p.x * machine.cell)); };
    auto y = [&](const Point& p) {
        return std::stod(MachineNumber(machine.origin[1] + (machine.flip_y ? 47 - p.y : p.y) * machine.cell));
    };
    std::vector<SbpMark> marks;
    for (size_t i = 0; i < table.size(); ++i) {
        if (AtHighZ(table[i])) continue;
        bool after_one = i > 0 && !AtHighZ(table[i - 1]);
        bool before_one = i + 1 < table.size() && !AtHighZ(table[i + 1]);
        if (after_one)
            marks.push_back({x(table[i - 1]), y(table[i - 1]), x(table[i]), y(table[i])});
        else if (!before_one)
            marks.push_back({x(table[i]), y(table[i]), x(table[i]), y(table[i])});
    }
    return marks;
}

struct OpenSbpCase {
    std::string name;
    std::string text;  // a person's profile, or empty for the built-in called name
    int output;        // the output that turns the tool on, or 0 for none
};

void PrintTo(const OpenSbpCase& c, std::ostream* os) { *os << c.name; }

class OpenSbpMachines : public testing::TestWithParam<OpenSbpCase> {};

INSTANTIATE_TEST_SUITE_P(
    Machines, OpenSbpMachines,
    testing::Values(OpenSbpCase{"shopbot", "", 1},
                    // A pen that output 2 lowers, without heights, row 0 at the origin's Y.
                    OpenSbpCase{"pen",
                                "format = \"opensbp\"\nunits = \"mm\"\ncell = 2\norigin = [10, 5]\nflip_y = false\n"
                                "work_feed = 1200\ntool_on = \"SO,2,1\"\ntool_off = \"SO,2,0\"\ndwell = 0.2\n",
                                2},
                    // A router in millimetres, at the controller's own jog speed.
                    OpenSbpCase{"router",
                                "format = \"opensbp\"\nunits = \"mm\"\ncell = 5\norigin = [-20, 3.5]\ntravel_z = 10\n"
                                "work_z = -2.5\nplunge_feed = 120\nwork_feed = 900\ntool_off = []\n"
                                "start = [\"SO,1,1\", \"PAUSE 2\"]\nend = \"SO,1,0\"\n",
                                1}),
    [](const testing::TestParamInfo<OpenSbpCase>& info) { return info.param.name; });

// Run as the command reference documents it, the program leaves exactly the
// drawing's marks, with every jog at the travel height and every speed set
// before the first move; on a tool set to the other units it stops before
// anything moves and says why.
TEST_P(OpenSbpMachines, DrawExactlyTheDrawingOnTheTool) {
    if (!GetParam().text.empty() && !MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    ParsedMachine parsed = GetParam().text.empty() ? ParsedMachine(BuiltIn(GetParam().name))
                                                   : ParseMachineText(GetParam().text, GetParam().name);
    ASSERT_TRUE(std::holds_alternative<Machine>(parsed)) << std::get<MachineRefusal>(parsed).what;
    const Machine& machine = std::get<Machine>(parsed);
    std::vector<Point> table = SMALL;
    for (const Point& p : RandomTable(300)) table.push_back(p);
    const std::string program = MachineProgram(machine, table);
    SbpTool tool{machine.units == "mm" ? 1 : 0, GetParam().output, machine.travel_z, machine.work_z};
    SbpRun run = RunOpenSbp(program, tool);
    EXPECT_EQ(run.faults, std::vector<std::string>{});
    EXPECT_TRUE(run.ended);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(run.marks, ExpectedMarks(machine, table));

    tool.units = 1 - tool.units;
    run = RunOpenSbp(program, tool);
    EXPECT_EQ(run.faults, std::vector<std::string>{});
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.moves, 0u);
    EXPECT_EQ(run.messages, std::vector<std::string>{"Stopped: the file is in " +
                                                     std::string(machine.units == "mm" ? "millimetres" : "inches") +
                                                     ". Switch units and run it again"});
}

// The tool finds what it is there to find: these programs, each a changed
// line of the shopbot's, would draw wrong or not run.
TEST(OpenSbpTool, FindsWhatWouldDrawWrong) {
    const Machine& shopbot = BuiltIn("shopbot");
    const std::string good = MachineProgram(shopbot, SMALL);
    const std::pair<std::string, std::string> breakages[] = {
        {"M2,3.6,6.48", "J2,3.6,6.48"},  // a jog while the tool works
        {"JZ,0.25\nJ2,4.8", "J2,4.8"},    // ... and one at the work height
        {"MS,1,0.5\n", ""},               // no move speed
        {"J2,2.4,6.48", "J2 2.4 6.48"},  // arguments after a blank
        {"MZ,-0.0625\nM2", "MZ -0,0625\nM2"},
        {"SA\n", ""},
    };
    for (const auto& [from, to] : breakages) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        SbpRun run = RunOpenSbp(text, SbpTool{0, 1, shopbot.travel_z, shopbot.work_z});
        EXPECT_FALSE(run.faults.empty() && run.marks == ExpectedMarks(shopbot, SMALL)) << to;
    }
}

}  // namespace
