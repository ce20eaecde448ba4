// Machine profiles end to end: the editor, the dialog and --output under
// --machine, reading a profile's file back, finding profiles by name, bad
// profiles, and the preview of a profile's moves.
#include "drawing/machine.h"
#include "tests/run_penwold.h"
#include "tests/texts.h"
#include "tests/xml.h"

namespace {

// Keys that place a drawn line from (10, 20) to (15, 20), a D point at
// (20, 20) and a lone U point at (25, 20).
constexpr std::string_view KEYS = "eooo e pe pe ";
const std::vector<Point> KEYED = {{10, 20, 0}, {15, 20, 0}, {20, 20, 1}, {25, 20, 0}};

class EachBuiltIn : public ScratchTest, public testing::WithParamInterface<std::string> {};

INSTANTIATE_TEST_SUITE_P(Machines, EachBuiltIn, testing::Values("plotter", "laser", "router"));

// The dialog writes the profile's G-code and the default OpenSBP; --output
// writes the same bytes from that file, and the file opened again with the
// profile exports the same bytes again.
TEST_P(EachBuiltIn, DialogOutputAndReopeningGiveTheSameBytes) {
    const std::string name = GetParam();
    RunResult run = RunWith({"-m", name}, std::string(KEYS) + "y1 a.gcode\ny2 a.sbp\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string gcode = ReadWhole(dir / "a.gcode");
    EXPECT_EQ(gcode, MachineGcode(*BuiltInMachine(name), KEYED));
    EXPECT_EQ(ReadWhole(dir / "a.sbp"), OpenSbpText(KEYED));

    for (const char* out : {"b.gcode", "b.sbp"}) {
        run = RunWith({"--machine=" + name, "-o", out, "a.gcode"}, "");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(ReadWhole(dir / "b.gcode"), gcode);
    EXPECT_EQ(ReadWhole(dir / "b.sbp"), ReadWhole(dir / "a.sbp"));

    run = RunWith({"-m" + name, "a.gcode"}, "y1 c.gcode\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWhole(dir / "c.gcode"), gcode);
}

using Profiles = ScratchTest;

// The line mode prints nothing new under a profile: every frame and the
// dialog stay byte for byte.
TEST_F(Profiles, LeaveTheLineModesOutputAsItIs) {
    std::string keys = std::string(KEYS) + "y1 a.gcode\nq\n";
    RunResult plain = RunWith({}, keys);
    RunResult plotter = RunWith({"-m", "plotter"}, keys);
    EXPECT_EQ(plotter.out, plain.out);
    EXPECT_EQ(plotter.err, "");
    EXPECT_EQ(plotter.status, 0);
}

// Without the profile, a profile's file is refused with the way to open it;
// with it, a file in the default form opens too.
TEST_F(Profiles, OpenTheirOwnFilesAndTheDefaultForm) {
    WriteWhole(dir / "p.gcode", MachineGcode(*BuiltInMachine("plotter"), KEYED));
    RunResult run = RunWith({"p.gcode"}, "");
    EXPECT_EQ(run.err, "penwold: p.gcode:1: expected Penwold's own G-code: this file was written for a machine; "
                       "open it with --machine NAME\n");
    EXPECT_EQ(run.status, 1);

    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    run = RunWith({"-m", "plotter", "-o", "out.gcode", "d.gcode"}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWhole(dir / "out.gcode"),
              MachineGcode(*BuiltInMachine("plotter"), std::vector<Point>{{10, 20, 0}, {15, 20, 1}}));

    // Another profile's file is refused at its first line that differs.
    run = RunWith({"-m", "laser", "p.gcode"}, "");
    EXPECT_EQ(run.err, "penwold: p.gcode:4: expected a move such as \"G0 X20 Y54\"\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(Profiles, OutputFailsWhenFileOrOutCannotBeHad) {
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    RunResult run = RunWith({"-o", "no/such/out.gcode", "d.gcode"}, "");
    EXPECT_EQ(run.err, "penwold: no/such/out.gcode: Error opening file: No such file or directory\n");
    EXPECT_EQ(run.status, 1);
    run = RunWith({"-o", "out.gcode", "missing.gcode"}, "");
    EXPECT_EQ(run.err, "penwold: missing.gcode: No such file or directory\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Files(), std::vector<std::string>{"d.gcode"});
}

// A person's own profiles: in $XDG_CONFIG_HOME/penwold, else
// ~/.config/penwold, by name, overriding a built-in of the same name; or at
// a path.
TEST_F(Profiles, AreFoundByNameOrPath) {
    std::string mine = MachineText(*BuiltInMachine("laser"));
    mine.replace(mine.find("cell = 2\n"), 9, "cell = 1\n");
    fs::create_directories(dir / "config/penwold");
    fs::create_directories(dir / "home/.config/penwold");
    WriteWhole(dir / "config/penwold/plotter.toml", mine);
    WriteWhole(dir / "home/.config/penwold/mine.toml", mine);
    WriteWhole(dir / "mine.toml", mine);
    std::string xdg = (dir / "config").string(), home = (dir / "home").string();

    struct Case {
        std::vector<std::string> args;
        bool with_xdg;
        std::string out;
        std::string err;
        int status;
    };
    const std::string laser_text = MachineText(*BuiltInMachine("laser"));
    std::string mine_read = laser_text;
    mine_read.replace(mine_read.find("cell = 2\n"), 9, "cell = 1\n");
    mine_read.erase(0, mine_read.find("# Save as"));  // the file's own comments are not kept
    const Case cases[] = {
        {{"--print-machine", "laser"}, true, laser_text, "", 0},
        {{"--print-machine", "plotter"}, true, mine_read, "", 0},  // the file overrides the built-in
        {{"--print-machine", "mine"}, false, mine_read, "", 0},    // in ~/.config without XDG_CONFIG_HOME
        {{"--print-machine", "./mine.toml"}, true, mine_read, "", 0},
        {{"--print-machine", "mine"}, true, "",
         "penwold: unknown machine 'mine': not built in (plotter, laser, router) and no file " + xdg +
             "/penwold/mine.toml\n",
         2},
        {{"-m", "./none.toml"}, true, "", "penwold: ./none.toml: No such file or directory\n", 2},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.args = c.args;
        options.before_exec = [&] {
            if (c.with_xdg)
                setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
            else
                unsetenv("XDG_CONFIG_HOME");
            setenv("HOME", home.c_str(), 1);
        };
        RunResult run = Run("", options);
        EXPECT_EQ(run.out, c.out) << c.args[1];
        EXPECT_EQ(run.err, c.err) << c.args[1];
        EXPECT_EQ(run.status, c.status) << c.args[1];
    }
}

// A bad profile is refused before anything starts, naming its line and
// column.
TEST_F(Profiles, ABadOneIsRefusedBeforeAnythingStarts) {
    std::string bad = MachineText(*BuiltInMachine("router"));
    bad.replace(bad.find("cell = "), 4, "cel");
    size_t line = std::count(bad.begin(), bad.begin() + static_cast<long>(bad.find("cel = ")), '\n') + 1;
    WriteWhole(dir / "bad.toml", bad);
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-m", "./bad.toml"},
                                                 {"-m./bad.toml", "-o", "out.gcode", "d.gcode"},
                                                 {"--print-machine", "./bad.toml"}}) {
        RunResult run = RunWith(args, "y1 out.gcode\n");
        EXPECT_EQ(run.err, "penwold: ./bad.toml:" + std::to_string(line) + ":1: unknown setting 'cel'\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "out.gcode"));
}

// The preview under a profile shows its moves: the tool goes to work and
// stops at the points, where rings show it.
TEST_F(Profiles, ThePreviewShowsTheProfilesMoves) {
    WriteWhole(dir / "p.gcode", MachineGcode(*BuiltInMachine("plotter"), KEYED));
    RunResult run = RunWith({"-m", "plotter", "--svg", "p.gcode"}, "");
    ASSERT_EQ(run.status, 0) << run.err;
    XmlPicture svg(run.out);
    EXPECT_TRUE(svg.well_formed);
    EXPECT_EQ(svg.Value("string(//*[local-name()='title'])"), "p.gcode: 4 points for the machine plotter");
    EXPECT_EQ(svg.Value("count(//*[local-name()='circle'][@class='move descent'])"), "2");
    EXPECT_EQ(svg.Value("count(//*[local-name()='circle'][@class='move rise'])"), "2");
    EXPECT_EQ(svg.Value("count(//*[local-name()='line'][@class='move low'])"), "1");
    EXPECT_EQ(svg.Value("count(//*[local-name()='line'][@class='move high'])"), "4");
}

// The rescue file a signal leaves is in the default form also under a
// profile, so that it opens with or without one.
TEST_F(Profiles, LeaveTheRescueFileInTheDefaultForm) {
    RunOptions options;
    options.args = {"-m", "router"};
    LiveRun run = StartPenwold(dir, options);
    Send(run, " e \n");
    std::string status = Status(2, 10, 5, 5, 0);
    EXPECT_NE(ReadUntil(run.from, status).find(status), std::string::npos) << "the keys were not read";
    kill(run.pid, SIGTERM);
    RunResult ended = Finished(run, true);
    EXPECT_EQ(ended.status, KilledBy(SIGTERM));
    EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"), GcodeText(std::vector<Point>{{5, 5, 0}, {10, 5, 0}}));
}

}  // namespace
