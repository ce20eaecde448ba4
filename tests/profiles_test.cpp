// Machine profiles end to end: the editor, the dialog and --output under
// --machine, reading a profile's file back, finding profiles by name, bad
// profiles, and the preview of a profile's moves.
#include "drawing/gcodelexer.h"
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

INSTANTIATE_TEST_SUITE_P(Machines, EachBuiltIn, testing::Values("plotter", "laser", "router", "shopbot"));

// The dialog's entry of the profile's own format writes the profile's
// program, the other entry the other format's default form; --output writes
// the same bytes from either file, by the ending of OUT in any letter case,
// and the profile's own file opened again with the profile exports the same
// bytes again.
TEST_P(EachBuiltIn, DialogOutputAndReopeningGiveTheSameBytes) {
    const Machine& machine = *BuiltInMachine(GetParam());
    const std::string own = machine.format == GCODE ? "gcode" : "sbp";
    const std::string own_entry = machine.format == GCODE ? "1" : "2";
    RunResult run = RunWith({"-m", machine.name}, std::string(KEYS) + "y1 a.gcode\ny2 a.sbp\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string program = ReadWhole(dir / ("a." + own));
    EXPECT_EQ(program, MachineProgram(machine, KEYED));
    EXPECT_EQ(ReadWhole(dir / (machine.format == GCODE ? "a.sbp" : "a.gcode")),
              DrawingText(machine.format == GCODE ? OPENSBP : GCODE, KEYED));

    for (const char* in : {"a.gcode", "a.sbp"})
        for (const char* out : {"b.gcode", "B.SBP"}) {
            run = RunWith({"--machine=" + machine.name, "-o", out, in}, "");
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(ReadWhole(dir / out), ReadWhole(dir / (out == std::string("b.gcode") ? "a.gcode" : "a.sbp")))
                << in << " to " << out;
        }

    run = RunWith({"-m" + machine.name, "a." + own}, "y" + own_entry + " c." + own + "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWhole(dir / ("c." + own)), program);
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
// with it, a file in the default form opens too, and a file of another
// machine is refused with its name. A file of another program is said to
// be none of Penwold's, with or without a profile.
TEST_F(Profiles, OpenTheirOwnFilesAndTheDefaultForm) {
    WriteWhole(dir / "p.gcode", MachineProgram(*BuiltInMachine("plotter"), KEYED));
    WriteWhole(dir / "s.sbp", "\xEF\xBB\xBF\n" + MachineProgram(*BuiltInMachine("shopbot"), KEYED));
    WriteWhole(dir / "old.gcode", WithoutFirstLine(MachineProgram(*BuiltInMachine("plotter"), KEYED)));
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    WriteWhole(dir / "d.sbp", TWO_POINTS_OPENSBP);
    WriteWhole(dir / "ext.gcode", "G21\nG90\nG0 X10.5 Y20\nM3 S1000\nG1 X20 Y20 F500\nM5\nM2\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string laser =
        "penwold: p.gcode:1: expected a program for the machine laser: this file was written for ";
    const Case cases[] = {
        {{"p.gcode"},
         "penwold: p.gcode:1: expected Penwold's own G-code: this file was written for the machine plotter; open it "
         "with --machine plotter\n"},
        {{"s.sbp"},
         "penwold: s.sbp:2: expected Penwold's own OpenSBP: this file was written for the machine shopbot; open it "
         "with --machine shopbot\n"},
        // Without a tag line that names its machine, nothing tells a profile's
        // program from another program's.
        {{"old.gcode"}, "penwold: old.gcode:1: not a drawing Penwold wrote: Penwold opens only its own files\n"},
        {{"ext.gcode"}, "penwold: ext.gcode:1: not a drawing Penwold wrote: Penwold opens only its own files\n"},
        {{"-m", "plotter", "ext.gcode"},
         "penwold: ext.gcode:3: not a drawing Penwold wrote, and not the program of profile plotter: Penwold opens "
         "only its own files\n"},
        {{"-m", "laser", "old.gcode"},
         "penwold: old.gcode:4: not a drawing Penwold wrote, and not the program of profile laser: Penwold opens only "
         "its own files\n"},
        {{"-m", "laser", "p.gcode"}, laser + "the machine plotter; open it with --machine plotter\n"},
        {{"-m", "plotter", "s.sbp"},
         "penwold: s.sbp:2: expected a program for the machine plotter: this file was written for the machine "
         "shopbot; open it with --machine shopbot\n"},
        {{"-m", "plotter", "-o", "-", "p.gcode"}, ""},
        {{"-m", "plotter", "-o", "-", "old.gcode"}, ""},
        {{"-m", "shopbot", "-o", "-", "s.sbp"}, ""},
        {{"-m", "shopbot", "-o", "-", "d.sbp"}, ""},
        {{"-m", "plotter", "-o", "-", "d.gcode"}, ""},
    };
    for (const Case& c : cases) {
        RunResult run = RunWith(c.args, "");
        EXPECT_EQ(run.err, c.err) << c.args.back();
        EXPECT_EQ(run.status, c.err.empty() ? 0 : 1) << c.args.back();
        if (c.err.empty()) {
            const Machine& machine = *BuiltInMachine(c.args[1]);
            EXPECT_EQ(run.out, MachineProgram(machine, c.args.back().starts_with("d.")
                                                           ? std::vector<Point>{{10, 20, 0}, {15, 20, 1}}
                                                           : KEYED))
                << c.args.back();
        }
    }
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

// A person's own profiles: in $XDG_CONFIG_HOME/penwold (when it is an
// absolute path, as the XDG rules say), else ~/.config/penwold, by name,
// overriding a built-in of the same name; or at a path. A file of theirs that
// cannot be read is said so, never passed over for the built-in.
TEST_F(Profiles, AreFoundByNameOrPath) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    std::string mine = MachineText(*BuiltInMachine("laser"));
    mine.replace(mine.find("cell = 2\n"), 9, "cell = 1\n");
    fs::create_directories(dir / "config/penwold");
    fs::create_directories(dir / "home/.config/penwold");
    fs::create_directories(dir / "loop/penwold");
    fs::create_directories(dir / "locked/penwold");
    WriteWhole(dir / "config/penwold/plotter.toml", mine);
    WriteWhole(dir / "home/.config/penwold/mine.toml", mine);
    WriteWhole(dir / "mine.toml", mine);
    fs::create_symlink("plotter.toml", dir / "loop/penwold/plotter.toml");
    WriteWhole(dir / "locked/penwold/plotter.toml", mine);
    fs::permissions(dir / "locked/penwold/plotter.toml", fs::perms::none);
    HandToNobody(dir);
    fs::permissions(dir, fs::perms(0755));
    std::string xdg = (dir / "config").string(), home = (dir / "home").string();

    struct Case {
        std::vector<std::string> args;
        std::string xdg;  // XDG_CONFIG_HOME, or unset when empty
        std::string out;
        std::string err;
        int status;
    };
    const std::string laser_text = MachineText(*BuiltInMachine("laser"));
    std::string mine_read = laser_text;
    mine_read.replace(mine_read.find("cell = 2\n"), 9, "cell = 1\n");
    mine_read.erase(0, mine_read.find("# Save as"));  // the file's own comments are not kept
    const std::string built_in = "not built in (plotter, laser, router, shopbot) and no file ";
    const Case cases[] = {
        {{"--print-machine", "laser"}, xdg, laser_text, "", 0},
        {{"--print-machine", "plotter"}, xdg, mine_read, "", 0},  // the file overrides the built-in
        {{"--print-machine", "mine"}, "", mine_read, "", 0},      // in ~/.config without XDG_CONFIG_HOME
        {{"--print-machine", "./mine.toml"}, xdg, mine_read, "", 0},
        {{"--print-machine", "mine"}, xdg, "",
         "penwold: unknown machine 'mine': " + built_in + xdg + "/penwold/mine.toml\n", 2},
        {{"-m", "./none.toml"}, xdg, "", "penwold: ./none.toml: No such file or directory\n", 2},
        {{"-m", "mine.toml"}, xdg, "",
         "penwold: unknown machine 'mine.toml': " + built_in + xdg +
             "/penwold/mine.toml.toml; for the file mine.toml here, give ./mine.toml\n",
         2},
        // A relative XDG_CONFIG_HOME ("config", as the folder the program runs in
        // holds it) is ignored: the built-in plotter, not the file in config/.
        {{"--print-machine", "plotter"}, "config", MachineText(*BuiltInMachine("plotter")), "", 0},
        {{"--print-machine", "mine"}, "config", mine_read, "", 0},
        {{"-m", "plotter"}, (dir / "loop").string(), "",
         "penwold: " + (dir / "loop").string() + "/penwold/plotter.toml: Too many levels of symbolic links\n", 2},
        {{"-m", "plotter"}, (dir / "locked").string(), "",
         "penwold: " + (dir / "locked").string() + "/penwold/plotter.toml: Permission denied\n", 2},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.args = c.args;
        options.unprivileged = true;
        options.before_exec = [&] {
            if (!c.xdg.empty())
                setenv("XDG_CONFIG_HOME", c.xdg.c_str(), 1);
            else
                unsetenv("XDG_CONFIG_HOME");
            setenv("HOME", home.c_str(), 1);
        };
        RunResult run = Run("q", options);
        EXPECT_EQ(run.out.substr(0, c.out.size() + 1), c.out) << c.args[1] << " " << c.xdg;
        EXPECT_EQ(run.err, c.err) << c.args[1] << " " << c.xdg;
        EXPECT_EQ(run.status, c.status) << c.args[1] << " " << c.xdg;
    }
}

// A bad profile is refused before anything starts, naming its line and
// column.
TEST_F(Profiles, ABadOneIsRefusedBeforeAnythingStarts) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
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

// A line that would make the machine run wrong is refused before anything
// starts, naming its line and column and what it would do.
TEST_F(Profiles, ALineThatWouldRunWrongIsRefusedBeforeAnythingStarts) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    const std::string router = MachineText(*BuiltInMachine("router"));
    const std::string start = "start = [\"M3 S10000\", \"G4 P3\"]";
    auto line_of = [&](const std::string& text) {
        return std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(text.find(start)), '\n') + 1);
    };
    const std::pair<std::string, std::string> cases[] = {
        {"start = [\"M3 S10000\", \"G91\"]", ":23: a line of 'start' holds G91, which makes every move relative"},
        {"start = [\"M3 S10000 (spin up!)\"]",
         ":10: a line of 'start' holds '!', a real-time command: GRBL holds the machine wherever it comes, a comment "
         "too"},
    };
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    for (const auto& [line, says] : cases) {
        std::string bad = router;
        bad.replace(bad.find(start), start.size(), line);
        WriteWhole(dir / "bad.toml", bad);
        RunResult run = RunWith({"-m", "./bad.toml", "-o", "out.gcode", "d.gcode"}, "");
        EXPECT_EQ(run.err, "penwold: ./bad.toml:" + line_of(router) + says + "\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(fs::exists(dir / "out.gcode"));
    }
}

// A profile file may take up to 64 KiB; a larger one is refused saying so.
TEST_F(Profiles, AFileBeyondTheLimitIsRefusedSayingSo) {
    std::string text = MachineText(*BuiltInMachine("laser"));
    text += "#" + std::string((64 << 10) - text.size() - 2, '-') + "\n";
    WriteWhole(dir / "full.toml", text);
    WriteWhole(dir / "over.toml", text + "\n");
    RunResult run = RunWith({"--print-machine", "./full.toml"}, "");
    EXPECT_EQ(run.err.find("larger"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, MACHINE_FILES ? 0 : 2) << run.err;
    run = RunWith({"--print-machine", "./over.toml"}, "");
    EXPECT_EQ(run.err, "penwold: ./over.toml: the file is larger than 64 KiB, far beyond any profile\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}

// A profile named with bytes that GRBL would take as real-time commands (a
// name beyond ASCII, here) writes its name without them, and its program
// opens again under the same profile.
TEST_F(Profiles, ANameBeyondAsciiReachesNoControllerAndItsProgramOpensAgain) {
    if (!MACHINE_FILES) GTEST_SKIP() << "this build reads no profile files (no toml++)";
    WriteWhole(dir / "Stift-f\xC3\xBCr.toml", MachineText(*BuiltInMachine("plotter")));
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    const std::string name = "./Stift-f\xC3\xBCr.toml";
    RunResult run = RunWith({"-m", name, "-o", "out.nc", "d.gcode"}, "");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string program = ReadWhole(dir / "out.nc");
    EXPECT_TRUE(program.starts_with("(Penwold program for the machine ./Stift-f__r.toml)\n")) << program;
    EXPECT_TRUE(std::none_of(program.begin(), program.end(), IsGrblRealTime)) << program;
    run = RunWith({"-m", name, "-o", "-", "out.nc"}, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, program);
}

// The preview under a profile shows its moves: the tool goes to work and
// stops at the points, where rings show it.
TEST_F(Profiles, ThePreviewShowsTheProfilesMoves) {
    WriteWhole(dir / "p.gcode", MachineProgram(*BuiltInMachine("plotter"), KEYED));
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
