// Machine profiles in-process: the bytes each built-in writes, reading them
// back, the profile text both ways, bad profiles, and the moves a profile
// makes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "drawing/machine.h"
#include "tests/scratch.h"
#include "tests/texts.h"

namespace {

// A drawn line from (10, 20) to (15, 20), travel to a D point, a lone U
// point, and a D point last, so that the program ends after travel.
const std::vector<Point> SMALL = {{10, 20, 0}, {15, 20, 0}, {20, 10, 1}, {30, 30, 0}, {40, 40, 1}};

// The lines of a text that ends with a line end.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

const Machine& BuiltIn(std::string_view name) {
    const Machine* machine = BuiltInMachine(name);
    EXPECT_NE(machine, nullptr) << name;
    return *machine;
}

struct Fixture {
    std::string machine;
    std::string gcode;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.machine; }

class BuiltIns : public testing::TestWithParam<Fixture> {};

// Reviewed by eye once: units and G90 first, the tool off or raised before
// the first move, a feed on the first feed move, the pen or laser or spindle
// at work only along the drawn line and at the lone U point, home, the end.
INSTANTIATE_TEST_SUITE_P(
    Small, BuiltIns,
    testing::Values(Fixture{"plotter",
                            "G21\nG90\nM5\nG4 P0.15\n"
                            "G0 X25 Y67.5\nM3 S1000\nG4 P0.15\nG1 X37.5 Y67.5 F3000\nM5\nG4 P0.15\n"
                            "G0 X50 Y92.5\n"
                            "G0 X75 Y42.5\nM3 S1000\nG4 P0.15\nM5\nG4 P0.15\n"
                            "G0 X100 Y17.5\n"
                            "G0 X0 Y0\nM2\n"},
                    Fixture{"laser",
                            "G21\nG90\nM5\n"
                            "G0 X20 Y54\nM4 S1000\nG1 X30 Y54 F1000\nM5\n"
                            "G0 X40 Y74\n"
                            "G0 X60 Y34\nM4 S1000\nM5\n"
                            "G0 X80 Y14\n"
                            "G0 X0 Y0\nM2\n"},
                    Fixture{"router",
                            "G21\nG90\nG0 Z5\nM3 S10000\nG4 P3\n"
                            "G0 X30 Y81\nG1 Z-1 F100\nG1 X45 Y81 F400\nG0 Z5\n"
                            "G0 X60 Y111\n"
                            "G0 X90 Y51\nG1 Z-1 F100\nG0 Z5\n"
                            "G0 X120 Y21\n"
                            "G0 X0 Y0\nM5\nM2\n"}),
    [](const testing::TestParamInfo<Fixture>& info) { return info.param.machine; });

TEST_P(BuiltIns, WriteTheseBytes) {
    EXPECT_EQ(MachineGcode(BuiltIn(GetParam().machine), SMALL), GetParam().gcode);
}

TEST_P(BuiltIns, ReadBackWhatTheyWrite) {
    const Machine& machine = BuiltIn(GetParam().machine);
    for (const std::vector<Point>& table : {SMALL, RandomTable(MAXPOINTS), std::vector<Point>{}}) {
        ParsedDrawing back = ParseMachineGcode(machine, MachineGcode(machine, table));
        ASSERT_TRUE(std::holds_alternative<Drawing>(back)) << std::get<Refusal>(back).expected;
        EXPECT_EQ(std::get<Drawing>(back).points, table);
    }
}

// The text --print-machine gives reads back as the same settings: the
// built-ins stand in one place, and their text cannot drift from them.
TEST_P(BuiltIns, TheirTextReadsBackAsTheSameSettings) {
    const Machine& machine = BuiltIn(GetParam().machine);
    ParsedMachine parsed = ParseMachineText(MachineText(machine), machine.name);
    ASSERT_TRUE(std::holds_alternative<Machine>(parsed)) << std::get<MachineRefusal>(parsed).what;
    Machine read = std::get<Machine>(parsed);
    read.about = machine.about;  // a comment, not a setting
    EXPECT_EQ(read, machine);
}

TEST_P(BuiltIns, KeepEveryLineShortAndEveryNumberPlain) {
    std::string gcode = MachineGcode(BuiltIn(GetParam().machine), RandomTable(500));
    for (std::string_view line : Lines(gcode)) {
        EXPECT_LE(line.size(), MAX_GCODE_LINE) << line;
        EXPECT_EQ(line.find_first_of("eE"), std::string_view::npos) << line;
        EXPECT_EQ(line.find("-0 "), std::string_view::npos) << line;
    }
}

TEST(GcodeNumber, IsAPlainDecimalOfAtMostFourPlaces) {
    const std::pair<double, std::string> cases[] = {
        {0, "0"},          {-0.0, "0"},       {-0.00004, "0"},        {2.5, "2.5"},       {0.1 + 0.2, "0.3"},
        {-1.25, "-1.25"}, {1e-5, "0"},       {0.00005, "0.0001"},    {1e6, "1000000"},   {123.45678, "123.4568"},
        {100, "100"},      {-100000, "-100000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(GcodeNumber(value), text) << value;
}

// Every setting changed from the plotter's shows in the program.
TEST(UserProfile, EverySettingShowsInTheProgram) {
    const std::string text =
        "units = \"in\"\ncell = 0.25\norigin = [1, 2.5]\nflip_y = false\ntravel_z = 0.2\nwork_z = -0.05\n"
        "plunge_feed = 5\nwork_feed = 20\ntool_on = [\"M3 S500\", \"(on)\"]\ntool_off = \"M5\"\ndwell = 0.5\n"
        "start = [\"(start)\"]\nend = [\"(end)\"]\nprogram_end = \"M30\"\n";
    ParsedMachine parsed = ParseMachineText(text, "mine");
    ASSERT_TRUE(std::holds_alternative<Machine>(parsed)) << std::get<MachineRefusal>(parsed).what;
    const Machine& mine = std::get<Machine>(parsed);
    EXPECT_EQ(mine.name, "mine");
    EXPECT_EQ(MachineGcode(mine, std::vector<Point>{{0, 0, 0}, {4, 2, 0}, {97, 47, 1}}),
              "G20\nG90\nG0 Z0.2\nM5\nG4 P0.5\n(start)\n"
              "G0 X1 Y2.5\nM3 S500\n(on)\nG4 P0.5\nG1 Z-0.05 F5\nG1 X2 Y3 F20\nG0 Z0.2\nM5\nG4 P0.5\n"
              "G0 X25.25 Y14.25\n"
              "G0 X1 Y2.5\n(end)\nM30\n");
    ParsedDrawing back = ParseMachineGcode(mine, MachineGcode(mine, RandomTable(200)));
    ASSERT_TRUE(std::holds_alternative<Drawing>(back)) << std::get<Refusal>(back).expected;
    EXPECT_EQ(std::get<Drawing>(back).points, RandomTable(200));
}

// A machine far larger than any sold still writes short lines it reads back.
TEST(UserProfile, TheLargestSettingsKeepLinesShort) {
    Machine huge = BuiltIn("router");
    huge.cell = 10000;
    huge.origin = {-100000, -100000};
    huge.travel_z = 100000;
    huge.work_z = -100000;
    huge.work_feed = huge.plunge_feed = 99999.9999;
    std::vector<Point> corners = {{0, 0, 0}, {97, 47, 0}, {97, 0, 0}, {0, 47, 0}};
    std::string gcode = MachineGcode(huge, corners);
    for (std::string_view line : Lines(gcode)) EXPECT_LE(line.size(), MAX_GCODE_LINE) << line;
    ParsedDrawing back = ParseMachineGcode(huge, gcode);
    ASSERT_TRUE(std::holds_alternative<Drawing>(back));
    EXPECT_EQ(std::get<Drawing>(back).points, corners);
}

struct BadProfile {
    std::string text;
    std::string refusal;  // "line:column: what"
};

void PrintTo(const BadProfile& c, std::ostream* os) { *os << testing::PrintToString(c.text.substr(0, 60)); }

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

// The laser's settings with one line replaced.
std::string Laser(std::string_view key, std::string_view line) {
    std::string text = MachineText(*BuiltInMachine("laser"));
    size_t at = text.find("\n" + std::string(key) + " = ") + 1;
    return text.replace(at, text.find('\n', at) - at, line);
}

// The line of the laser's text where key stands, or the one below.
std::string LineOf(std::string_view key, int below = 0) {
    std::string text = MachineText(*BuiltInMachine("laser"));
    size_t at = text.find("\n" + std::string(key) + " = ") + 1;
    return std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1 + below);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, BadProfiles,
    testing::Values(
        BadProfile{"cell = 2\nunits = mm\n", "2:9: Error while parsing value: could not determine value type"},
        BadProfile{Laser("cell", "cel = 2"), LineOf("cell") + ":1: unknown setting 'cel'"},
        BadProfile{"units = \"mm\"\n[" + std::string(1, '\0'), "2:2: a control byte or one outside ASCII"},
        BadProfile{"# caf\xC3\xA9\n", "1:6: a control byte or one outside ASCII"},
        BadProfile{"units = \"mm\"\n[(",
                   "2:2: Error while parsing key: expected bare key starting character or string delimiter, saw '('"},
        BadProfile{Laser("cell", "cell = \"2\""), LineOf("cell") + ":8: 'cell' must be a number from 0.001 to 10000"},
        BadProfile{Laser("cell", "cell = 0"), LineOf("cell") + ":8: 'cell' must be a number from 0.001 to 10000"},
        BadProfile{Laser("cell", "cell = nan"), LineOf("cell") + ":8: 'cell' must be a number from 0.001 to 10000"},
        BadProfile{Laser("work_feed", "work_feed = 0"),
                   LineOf("work_feed") + ":13: 'work_feed' must be a number above 0, at most 100000"},
        BadProfile{Laser("plunge_feed", "plunge_feed = -5"),
                   LineOf("plunge_feed") + ":15: 'plunge_feed' must be a number above 0, at most 100000"},
        BadProfile{Laser("dwell", "dwell = -0.1"),
                   LineOf("dwell") + ":9: 'dwell' must be a number of seconds from 0 to 3600"},
        BadProfile{Laser("units", "units = \"cm\""), LineOf("units") + ":9: 'units' must be \"mm\" or \"in\""},
        BadProfile{Laser("flip_y", "flip_y = 1"), LineOf("flip_y") + ":10: 'flip_y' must be true or false"},
        BadProfile{Laser("origin", "origin = [0]"),
                   LineOf("origin") + ":10: 'origin' must be [x, y], two numbers from -100000 to 100000"},
        BadProfile{Laser("start", "start = [\"M3\", \"" + std::string(71, 'G') + "\"]"),
                   LineOf("start") + ":16: a line of 'start' is longer than 70 characters"},
        BadProfile{Laser("tool_on", "tool_on = \"M4\\u0007\""),
                   LineOf("tool_on") + ":11: a line of 'tool_on' holds a control byte or one outside ASCII"},
        BadProfile{Laser("tool_off", "tool_off = [\"M5\\nM2\"]"),
                   LineOf("tool_off") + ":13: a line of 'tool_off' holds a control byte or one outside ASCII"},
        BadProfile{Laser("end", "end = [\"M5 \"]"), LineOf("end") + ":8: a line of 'end' ends with a blank"},
        BadProfile{Laser("end", "end = [\"G0 X0 Y100 (present the work)\"]"),
                   LineOf("end") + ":8: a line of 'end' moves in X or Y, which only the points do"},
        BadProfile{Laser("end", "end = [5]"), LineOf("end") + ":8: 'end' must be a G-code line in quotes"},
        BadProfile{Laser("start", "start = {}"),
                   LineOf("start") + ":9: 'start' must be a list of G-code lines, such as [\"M5\"]"},
        BadProfile{Laser("program_end", "program_end = \"\""),
                   LineOf("program_end") + ":15: a line of 'program_end' is empty"},
        BadProfile{Laser("dwell", "[dwell]"),
                   LineOf("dwell") + ":1: 'dwell' must be a number of seconds from 0 to 3600"},
        BadProfile{Laser("program_end", "# none"), "1:1: missing setting 'program_end'"},
        BadProfile{Laser("units", "units = \"mm\"\ntravel_z = 3"),
                   LineOf("units", 1) + ":12: 'travel_z' and 'work_z' go together: give both or neither"},
        BadProfile{Laser("units", "units = \"mm\"\ntravel_z = -3\nwork_z = 0"),
                   LineOf("units", 1) + ":12: 'travel_z' must be above 'work_z'"},
        BadProfile{Laser("tool_on", "tool_on = []"),
                   LineOf("tool_on") + ":11: the tool never goes to work: give 'tool_on' a line, or give 'work_z'"}));

struct BadProgram {
    std::string from;  // a line of the plotter's program for SMALL
    std::string to;    // what it becomes
    std::string refusal;
};

// A program the profile did not write is refused at the line that differs.
TEST(MachineProgram, ALineThatDoesNotFitIsRefusedByNumber) {
    const Machine& plotter = BuiltIn("plotter");
    const std::string good = MachineGcode(plotter, SMALL);
    const BadProgram cases[] = {
        {"G0 X50 Y92.5\n", "G0 X51 Y92.5\n", "11: a position on a cell of the grid, such as \"G0 X25 Y67.5\""},
        {"G0 X50 Y92.5\n", "G0 X50.0001 Y92.5\n", "11: a position on a cell of the grid, such as \"G0 X25 Y67.5\""},
        {"G0 X50 Y92.5\n", "G0 X245 Y92.5\n", "11: a point on the grid (X 0 to 242.5, Y 0 to 117.5)"},
        {"G0 X50 Y92.5\n", "G0 X50 Y-2.5\n", "11: a point on the grid (X 0 to 242.5, Y 0 to 117.5)"},
        {"G0 X50 Y92.5\n", "G2 X50 Y92.5\n", "11: a move such as \"G0 X25 Y67.5\""},
        {"G0 X50 Y92.5\n", "G1 X50 Y92.5\n", "11: \"G0 X50 Y92.5\""},  // works where the pen is up
        {"G1 X37.5 Y67.5 F3000\n", "G1 X37.5 Y67.5\n", "8: \"G1 X37.5 Y67.5 F3000\""},
        {"G4 P0.15\nG0 X25", "G4 P0.1\nG0 X25", "4: \"G4 P0.15\""},
        {"G21\n", "G20\n", "1: \"G21\""},
        {"M2\n", "M30\n", "19: \"M2\""},
        {"M2\n", "M2\nM2\n", "20: the end of the file"},
        {"G0 X0 Y0\nM2\n", "", "18: \"G0 X0 Y0\""},
    };
    for (const BadProgram& c : cases) {
        std::string text = good;
        text.replace(text.find(c.from), c.from.size(), c.to);
        ParsedDrawing parsed = ParseMachineGcode(plotter, text);
        ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << c.to;
        const Refusal& refusal = std::get<Refusal>(parsed);
        EXPECT_EQ(std::to_string(refusal.line) + ": " + refusal.expected, c.refusal) << c.to;
    }
}

TEST(MachineProgram, IsToldFromTheDefaultFormAndTheDefaultReaderRefersToMachine) {
    for (const Machine& machine : BuiltInMachines()) {
        std::string gcode = MachineGcode(machine, SMALL);
        EXPECT_TRUE(LooksLikeMachineGcode(machine, gcode));
        EXPECT_FALSE(LooksLikeMachineGcode(machine, GcodeText(SMALL)));
        ParsedDrawing parsed = ParseDrawing(gcode);
        ASSERT_TRUE(std::holds_alternative<Refusal>(parsed));
        EXPECT_EQ(std::get<Refusal>(parsed).line, 1u);
        EXPECT_EQ(std::get<Refusal>(parsed).expected,
                  "Penwold's own G-code: this file was written for a machine; open it with --machine NAME");
    }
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

TEST_P(BuiltIns, RunThroughLinuxCncWithoutAnError) {
    std::string rs274 = rs274::Find();
    if (rs274.empty()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string_view(ci) == "true") FAIL() << "rs274 is missing (scripts/install-deps installs it)";
        GTEST_SKIP() << "rs274 is missing: install linuxcnc-uspace (scripts/install-deps) to run this test";
    }
    const Machine& machine = BuiltIn(GetParam().machine);
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::vector<Point> table = SMALL;
    for (const Point& p : RandomTable(300)) table.push_back(p);
    std::string file = (scratch.path / "program.ngc").string();
    WriteWhole(file, MachineGcode(machine, table));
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

}  // namespace
