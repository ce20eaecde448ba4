// What the program does only at a terminal, through a pseudo-terminal with its
// window size set: the size check and the question before points are lost.
#include <pty.h>

#include "tests/export_texts.h"
#include "tests/run_penwold.h"

namespace {

// What a run at a terminal showed, with the terminal's CR LF line ends made
// plain LF again, and how it ended.
struct TerminalRun {
    std::string shown;
    int status;
};

// Runs the program in dir on a terminal of the given size, typing each of
// keys in turn (the terminal hands over one line per read, and Ctrl-D at the
// start of a line is an end of input).
TerminalRun RunOnTerminal(const fs::path& dir, unsigned short columns, unsigned short rows,
                          const std::vector<std::string>& keys, const std::vector<std::string>& args = {}) {
    winsize size{rows, columns, 0, 0};
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        ExecPenwold(PENWOLD_BINARY, args);
    }
    TerminalRun run{"", -1};
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    for (const std::string& line : keys)
        if (write(terminal, line.data(), line.size()) != std::ssize(line)) ADD_FAILURE() << "cannot type";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "penwold did not end at the terminal";
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[1 << 16];
        ssize_t got = read(terminal, buf, sizeof buf);
        if (got <= 0) break;  // the program has ended and closed the terminal
        run.shown.append(buf, static_cast<size_t>(got));
    }
    close(terminal);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    for (size_t at; (at = run.shown.find("\r\n")) != std::string::npos;) run.shown.erase(at, 1);
    return run;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const std::string TOO_SMALL =
    "This terminal is 80 columns by 24 rows; Penwold needs 98 by 87 to show a whole frame.\n"
    "Make it larger, then press Enter to start.\n";

using Terminal = ScratchTest;

TEST_F(Terminal, ASmallTerminalIsToldItsSizeBeforeTheFirstFrame) {
    TerminalRun run = RunOnTerminal(dir, 80, 24, {"\n", "q\n"});
    EXPECT_EQ(run.status, 0);
    size_t told = run.shown.find(TOO_SMALL);
    ASSERT_NE(told, std::string::npos) << run.shown.substr(0, 300);
    EXPECT_LT(told, run.shown.find(BANNER));
    EXPECT_EQ(Count(run.shown, std::string(BANNER)), 1u);
}

TEST_F(Terminal, ASmallTerminalThatEndsItsInputNeverStarts) {
    TerminalRun run = RunOnTerminal(dir, 97, 100, {"\x04"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.shown.find("This terminal is 97 columns by 100 rows"), std::string::npos);
    EXPECT_EQ(run.shown.find(BANNER), std::string::npos);
}

TEST_F(Terminal, ALargeEnoughTerminalStartsAtOnce) {
    TerminalRun run = RunOnTerminal(dir, 98, 87, {"q\n"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.shown.find("This terminal"), std::string::npos);
    EXPECT_NE(run.shown.find(Frame(0, 5, 5, 5, 0)), std::string::npos);
}

struct QuitCase {
    std::string label;
    std::vector<std::string> keys;
    size_t questions;    // how often the program asked
    std::string status;  // the last status line
    int exit = 0;        // the exit status
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.label; }

class QuitQuestion : public ScratchTest, public testing::WithParamInterface<QuitCase> {};

TEST_P(QuitQuestion, AsksOnlyWhenPointsWouldBeLost) {
    const QuitCase& c = GetParam();
    TerminalRun run = RunOnTerminal(dir, 120, 100, c.keys);
    EXPECT_EQ(run.status, c.exit);
    EXPECT_EQ(Count(run.shown, " would be lost: q again quits, any other key goes on\n"), c.questions);
    EXPECT_EQ(LastStatus(run.shown), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QuitQuestion,
    testing::Values(
        QuitCase{"nothing placed", {"q\n"}, 0, Status(0, 5, 5, 5, 0)},
        QuitCase{"q twice", {" \n", "q\n", "q\n"}, 1, Status(1, 5, 5, 5, 0)},
        QuitCase{"Ctrl-D twice", {" \n", "\x04", "\x04"}, 1, Status(1, 5, 5, 5, 0)},
        QuitCase{"Ctrl-D, then another key goes on", {" \n", "\x04", "e\n", "\x04", "\x04"}, 2, Status(1, 10, 5, 5, 0)},
        QuitCase{"another key goes on", {" \n", "q\n", "e\n", "q\n", "q\n"}, 2, Status(1, 10, 5, 5, 0)},
        QuitCase{"after an export", {" \n", "y1 out.gcode\n", "q\n"}, 0, Status(1, 5, 5, 5, 0)},
        QuitCase{"a point after an export", {" \n", "y1 out.gcode\n", "e \n", "q\n", "q\n"}, 1,
                 Status(2, 10, 5, 5, 0)},
        QuitCase{"after a failed export", {" \n", "y1 missing/out.gcode\n", "q\n", "q\n"}, 1,
                 Status(1, 5, 5, 5, 0), 1}));

TEST_F(Terminal, TheQuestionNamesHowManyPoints) {
    TerminalRun run = RunOnTerminal(dir, 120, 100, {"  \n", "q\n", "q\n"});
    EXPECT_NE(run.shown.find("\n2 points not yet exported would be lost"), std::string::npos);
    run = RunOnTerminal(dir, 120, 100, {" \n", "q\n", "q\n"});
    EXPECT_NE(run.shown.find("\n1 point not yet exported would be lost"), std::string::npos);
}

TEST_F(Terminal, AnOpenedDrawingIsNotLostByQuitting) {
    WriteWhole(dir / "d.gcode", TWO_POINTS_GCODE);
    TerminalRun run = RunOnTerminal(dir, 120, 100, {"q\n"}, {"d.gcode"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.shown.find("would be lost"), std::string::npos);
    EXPECT_EQ(LastStatus(run.shown), Status(2, 5, 5, 5, 0));
}

}  // namespace
