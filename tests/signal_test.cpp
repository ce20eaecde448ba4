// A session that ends unasked (a closed terminal, kill, Ctrl-C) saves the
// points not yet exported, then ends by the same signal.
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include "tests/run_penwold.h"
#include "tests/texts.h"

namespace {

// The G-code of the two points that " e " places: (5, 5) and (10, 5).
const std::string SAVED =
    "G20\n"
    "G0 X0 Y0 Z0\n"
    "G0 X 5 Y 5 Z 0\n"
    "G0 X 10 Y 5 Z 0\n"
    "G0 X0 Y0 Z0\n";

// Waits until process pid sleeps in a system call, as one that waits for
// an open does.
void WaitUntilAsleep(pid_t pid) {
    for (int tries = 0; tries < 2000; ++tries, usleep(10'000)) {
        std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
        size_t after_name = stat.rfind(')');
        if (after_name != std::string::npos && stat.compare(after_name, 3, ") S") == 0) return;
    }
    ADD_FAILURE() << "the program never waited";
}

class SaveOnSignal : public ScratchTest {
protected:
    // Starts the line console, types keys and waits until it shows the
    // status line of the state they lead to; then sends signo and gives the
    // exit status and what it said on standard error.
    std::pair<int, std::string> SignalAfter(const std::string& keys, const std::string& status, int signo,
                                            const fs::path& folder, RunOptions options = {},
                                            bool wait_for_sleep = false) {
        options.before_exec = [before = options.before_exec] {
            rlimit no_core{0, 0};  // SIGQUIT would leave a core file
            setrlimit(RLIMIT_CORE, &no_core);
            if (before) before();
        };
        LiveRun run = StartPenwold(folder, options);
        Send(run, keys);
        std::string shown = ReadUntil(run.from, status);
        EXPECT_NE(shown.find(status), std::string::npos) << "the keys were not read";
        if (wait_for_sleep) WaitUntilAsleep(run.pid);
        kill(run.pid, signo);
        RunResult ended = Finished(run, true);  // the signal, not an end of input, must end it
        return {ended.status, ended.err};
    }
};

class EachSignal : public SaveOnSignal, public testing::WithParamInterface<int> {};

TEST_P(EachSignal, SavesTheTableThenEndsByTheSignal) {
    int signo = GetParam();
    auto [exit, errors] = SignalAfter(" e \n", Status(2, 10, 5, 5, 0), signo, dir);
    EXPECT_EQ(exit, KilledBy(signo));
    EXPECT_EQ(errors, "penwold: 2 points saved to penwold.save.gcode\n");
    EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"), SAVED);
    EXPECT_EQ(Files(), std::vector<std::string>{"penwold.save.gcode"});
}

INSTANTIATE_TEST_SUITE_P(Signals, EachSignal, testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(SaveOnSignal, NeverTouchesAnExistingFile) {
    WriteWhole(dir / "penwold.save.gcode", "mine\n");
    WriteWhole(dir / "penwold.save.1.gcode", "mine too\n");
    auto [exit, errors] = SignalAfter(" e \n", Status(2, 10, 5, 5, 0), SIGTERM, dir);
    EXPECT_EQ(exit, KilledBy(SIGTERM));
    EXPECT_EQ(errors, "penwold: 2 points saved to penwold.save.2.gcode\n");
    EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"), "mine\n");
    EXPECT_EQ(ReadWhole(dir / "penwold.save.1.gcode"), "mine too\n");
    EXPECT_EQ(ReadWhole(dir / "penwold.save.2.gcode"), SAVED);
}

TEST_F(SaveOnSignal, WritesNothingWhenNoPointWouldBeLost) {
    for (const auto& [keys, status] : {std::pair<std::string, std::string>{"e\n", Status(0, 10, 5, 5, 0)},
                                       {" y1 out.gcode\ne\n", Status(1, 10, 5, 5, 0)}}) {
        auto [exit, errors] = SignalAfter(keys, status, SIGTERM, dir);
        EXPECT_EQ(exit, KilledBy(SIGTERM)) << keys;
        EXPECT_EQ(errors, "") << keys;
        EXPECT_FALSE(fs::exists(dir / "penwold.save.gcode")) << keys;
    }
}

TEST_F(SaveOnSignal, TheSavedFileOpensWithTheSamePoints) {
    SignalAfter(" e \n", Status(2, 10, 5, 5, 0), SIGHUP, dir);
    RunResult run = RunWith({"penwold.save.gcode"}, "y1 again.gcode\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWhole(dir / "again.gcode"), SAVED);
}

// The saved file holds every point of the table, those of the drawing
// opened too, and the line says how many it holds.
TEST_F(SaveOnSignal, TheLineCountsThePointsTheFileHolds) {
    WriteWhole(dir / "d.gcode", SAVED);
    RunOptions options;
    options.args = {"d.gcode"};
    auto [exit, errors] = SignalAfter("e \n", Status(3, 10, 5, 5, 0), SIGTERM, dir, options);
    EXPECT_EQ(exit, KilledBy(SIGTERM));
    EXPECT_EQ(errors, "penwold: 3 points saved to penwold.save.gcode\n");
    EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"), "G20\nG0 X0 Y0 Z0\nG0 X 5 Y 5 Z 0\nG0 X 10 Y 5 Z 0\n"
                                                    "G0 X 10 Y 5 Z 0\nG0 X0 Y0 Z0\n");
}

// A signal while the file name is typed ends the dialog there: nothing is
// exported under the part of the name typed so far.
TEST_F(SaveOnSignal, ASignalWhileTheNameIsTypedExportsNothing) {
    LiveRun run = StartPenwold(dir);
    Send(run, " y1 part");
    ASSERT_NE(ReadUntil(run.from, "Enter the filename\n").find("Enter the filename\n"), std::string::npos);
    WaitUntilAsleep(run.pid);
    kill(run.pid, SIGTERM);
    RunResult ended = Finished(run, true);
    EXPECT_EQ(ended.status, KilledBy(SIGTERM));
    EXPECT_EQ(ended.err, "penwold: 1 point saved to penwold.save.gcode\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"penwold.save.gcode"});
}

// Output that nobody reads (a pipe whose reader never reads, a terminal
// stopped by Ctrl-S) holds the program in a write; a signal then still ends
// it: the write gives up, the points are saved, and the program ends by the
// signal, without waiting on that output again.
TEST_F(SaveOnSignal, ASignalEndsAWriteThatNobodyReads) {
    LiveRun run = StartPenwold(dir);
    int capacity = fcntl(run.from, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    Send(run, " e " + std::string(4 * static_cast<size_t>(capacity) / 4000, '\n'));  // frames of about 5 KB
    // The pipe is full (to within a page) while the program is in the write
    // that filled it: it has many more frames to write.
    int held = 0;
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(20), [&] {
        usleep(10'000);
        ioctl(run.from, FIONREAD, &held);
        return held > capacity - PIPE_BUF;
    })) << "the output never filled its pipe";
    WaitUntilAsleep(run.pid);
    kill(run.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(run.pid, [] { usleep(10'000); }), KilledBy(SIGTERM));  // its output still unread
    close(run.to);
    close(run.from);
    EXPECT_EQ(ReadUntil(run.errors, std::string_view("\0never", 6)), "penwold: 2 points saved to penwold.save.gcode\n");
    close(run.errors);
    EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"), SAVED);
}

// A save that fails (here at a file-size limit, in the folder and at home)
// says so and leaves no cut-off file behind.
TEST_F(SaveOnSignal, AFailedSaveLeavesNoFileBehind) {
    fs::create_directory(dir / "home");
    RunOptions options;
    std::string home = (dir / "home").string();
    options.before_exec = [home] {
        setenv("HOME", home.c_str(), 1);
        rlimit small{20, 20};  // less than the saved text
        setrlimit(RLIMIT_FSIZE, &small);
    };
    auto [exit, errors] = SignalAfter(" e \n", Status(2, 10, 5, 5, 0), SIGTERM, dir, options);
    EXPECT_EQ(exit, KilledBy(SIGTERM));
    EXPECT_EQ(errors, "penwold: could not save 2 points: File too large\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"home"});
    EXPECT_EQ(FilesIn(dir / "home"), std::vector<std::string>{});
}

// Where the current folder takes no new file, the table goes to $HOME.
TEST_F(SaveOnSignal, GoesHomeWhenTheFolderTakesNoNewFile) {
    fs::create_directory(dir / "ro");
    const std::string home_name = "home\x1b[2J\x9b";  // shown as home^[[2JM-^[
    fs::create_directory(dir / home_name);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir / home_name).c_str(), NOBODY, NOBODY), 0);
        fs::permissions(dir, fs::perms(0755));
    }
    fs::permissions(dir / "ro", fs::perms(0555));
    RunOptions options;
    options.unprivileged = true;
    std::string home = (dir / home_name).string();
    options.before_exec = [home] { setenv("HOME", home.c_str(), 1); };
    auto [exit, errors] = SignalAfter(" e \n", Status(2, 10, 5, 5, 0), SIGTERM, dir / "ro", options);
    EXPECT_EQ(exit, KilledBy(SIGTERM));
    EXPECT_EQ(errors, "penwold: 2 points saved to " + dir.string() + "/home^[[2JM-^[/penwold.save.gcode\n");
    EXPECT_EQ(ReadWhole(dir / home_name / "penwold.save.gcode"), SAVED);
    EXPECT_EQ(FilesIn(dir / "ro"), std::vector<std::string>{});
}

// An export that waits, for a reader of a FIFO to come or to read, gives up
// at the signal; its points are then saved.
TEST_F(SaveOnSignal, ASignalStopsAnExportThatWaits) {
    ASSERT_EQ(mkfifo((dir / "nobody.fifo").c_str(), 0644), 0);
    auto [exit, errors] = SignalAfter(" e y1 nobody.fifo\n", "Compiling nobody.fifo...\n", SIGTERM, dir, {}, true);
    EXPECT_EQ(exit, KilledBy(SIGTERM));
    EXPECT_EQ(errors, "Error opening file: Interrupted system call\n"
                      "penwold: 2 points saved to penwold.save.gcode\n");
    EXPECT_EQ(ReadWhole(dir / "penwold.save.gcode"), SAVED);

    // A reader that is there but never reads: 4096 points in OpenSBP are more than the pipe holds.
    int reader = open((dir / "nobody.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fs::remove(dir / "penwold.save.gcode");
    std::tie(exit, errors) =
        SignalAfter(std::string(4096, ' ') + "y2 nobody.fifo\n", "Compiling nobody.fifo...\n", SIGTERM, dir, {}, true);
    close(reader);
    EXPECT_EQ(exit, KilledBy(SIGTERM));
    EXPECT_EQ(errors, "Error writing to file: Interrupted system call\n"
                      "penwold: 4096 points saved to penwold.save.gcode\n");
}

// The moment a signal is hardest to hear: just as an export is about to wait
// for a FIFO's reader, after the name is on the console. Tried many times,
// at moments spread over that stretch, every run ends by the signal with its
// point saved.
TEST_F(SaveOnSignal, ASignalJustBeforeAnExportWaitsIsNeverLost) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE("try " + std::to_string(i));
        LiveRun run = StartPenwold(dir);
        Send(run, " y1 fifo\n");
        ASSERT_NE(ReadUntil(run.from, "Compiling fifo...\n").find("Compiling fifo...\n"), std::string::npos);
        usleep(static_cast<useconds_t>(i % 5) * 50);
        kill(run.pid, SIGTERM);
        RunResult ended = Finished(run, true);
        EXPECT_EQ(ended.status, KilledBy(SIGTERM));
        EXPECT_EQ(ended.err, "Error opening file: Interrupted system call\n"
                             "penwold: 1 point saved to penwold.save.gcode\n");
        fs::remove(dir / "penwold.save.gcode");
    }
}

// A signal in the middle of the export dialog ends it there: no more
// prompts, no frame after it.
TEST_F(SaveOnSignal, ASignalInTheDialogEndsItThere) {
    LiveRun run = StartPenwold(dir);
    Send(run, " y");
    const std::string asked = "Select your format\n1. RAW GCODE\n2. OPENSBP\n";
    ASSERT_NE(ReadUntil(run.from, asked).find(asked), std::string::npos);
    kill(run.pid, SIGTERM);
    RunResult ended = Finished(run, true);
    EXPECT_EQ(ended.status, KilledBy(SIGTERM));
    EXPECT_EQ(ended.err, "penwold: 1 point saved to penwold.save.gcode\n");
    EXPECT_EQ(ended.out, "");
}

// A signal that the program was started with ignored (as under nohup) stays
// ignored.
TEST_F(SaveOnSignal, AnIgnoredSignalStaysIgnored) {
    RunOptions options;
    options.before_exec = [] { signal(SIGHUP, SIG_IGN); };
    LiveRun run = StartPenwold(dir, options);
    Send(run, " \n");
    ASSERT_NE(ReadUntil(run.from, Status(1, 5, 5, 5, 0)).find(Status(1, 5, 5, 5, 0)), std::string::npos);
    kill(run.pid, SIGHUP);
    Send(run, "e\n");
    EXPECT_NE(ReadUntil(run.from, Status(1, 10, 5, 5, 0)).find(Status(1, 10, 5, 5, 0)), std::string::npos);
    EXPECT_EQ(Finish(run), 0);
    EXPECT_FALSE(fs::exists(dir / "penwold.save.gcode"));
}

// Before an editor runs, nothing can be lost, and a signal has its usual
// action: here one that ends a preview waiting for a FIFO's writer.
TEST_F(SaveOnSignal, BeforeTheEditorASignalActsAsUsual) {
    ASSERT_EQ(mkfifo((dir / "drawing.fifo").c_str(), 0644), 0);
    RunOptions options;
    options.args = {"--svg", "drawing.fifo"};
    LiveRun run = StartPenwold(dir, options);
    WaitUntilAsleep(run.pid);
    kill(run.pid, SIGTERM);
    RunResult ended = Finished(run, true);
    EXPECT_EQ(ended.status, KilledBy(SIGTERM));
    EXPECT_EQ(ended.err, "");
}

// The program that strace runs, once strace has started it.
pid_t TracedChild(pid_t tracer) {
    std::string children = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
    for (int tries = 0; tries < 2000; ++tries, usleep(10'000)) {
        pid_t child = 0;
        std::error_code ignored;
        if ((std::ifstream(children) >> child) &&
            fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ignored) == fs::path(PENWOLD_BINARY))
            return child;
    }
    return -1;
}

// A signal that comes while an export writes lets the export finish: the
// file is replaced, no temporary file stays, and as every point is then in a
// file, nothing more is saved.
TEST_F(SaveOnSignal, ASignalDuringAnExportLeavesNoTemporaryFile) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace to hold an export";
    WriteWhole(dir / "d.gcode", "old\n");
    RunOptions options;
    options.wrapper = {"strace", "-o", "/dev/null", "-e", "inject=fsync:delay_enter=150000:when=1"};
    LiveRun run = StartPenwold(dir, options);
    pid_t editor = TracedChild(run.pid);
    ASSERT_GT(editor, 0);
    Send(run, std::string(TWO_POINTS) + "y1 d.gcode\n");
    // The export is held in its fsync once its temporary file holds the
    // whole text; a signal before then would stop the write itself.
    auto written = [&] {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with(".penwold-") &&
                fs::file_size(entry.path(), ignored) == TWO_POINTS_GCODE.size())
                return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(20), [&] { return written() || (usleep(10'000), false); }));
    kill(editor, SIGTERM);
    RunResult ended = Finished(run, true);
    EXPECT_EQ(ended.status, KilledBy(SIGTERM));
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ReadWhole(dir / "d.gcode"), TWO_POINTS_GCODE);
    EXPECT_EQ(Files(), std::vector<std::string>{"d.gcode"});
}

}  // namespace
