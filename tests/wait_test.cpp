// Waits that an ending signal must end whenever it comes: an export's wait
// for a FIFO's reader, and a write to a pipe nobody reads, through the
// console and into a file. The signal's handler does what the program's
// does, and writes to the wake pipe; a timer sends the signal at a moment
// spread over many tries, so that some land between the last look at the
// wake pipe and the system call that waits, where nothing but the wait
// itself can still notice them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "editor/editor.h"
#include "front/session/session.h"
#include "quern/quernconsole.h"
#include "quern/quernfile.h"
#include "tests/scratch.h"

namespace {

void OnEndingSignal(int) { WakeConsole(); }

// In a child process of its own: for each of tries, sets up what wait needs
// (set_up), sends SIGTERM at a moment up to span_ns after the wait begins,
// and runs wait, which must give up and say so. Ends with status 0, or 1 when
// a wait did not give up; SIGALRM ends it when a wait never ends.
[[noreturn]] void GivesUpAtEveryMoment(const std::function<void()>& set_up, const std::function<bool()>& wait,
                                       int tries, long span_ns) {
    prctl(PR_SET_TIMERSLACK, 1UL);  // the timer fires when it is asked to
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;  // without SA_RESTART, as the program's
    sigaction(SIGTERM, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGTERM;
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) _exit(3);
    std::fflush(stdout);  // what the test framework printed, before standard output may change
    for (int i = 0; i < tries; ++i) {
        alarm(10);
        console_wake = {};  // nothing wakes what set_up waits for
        set_up();
        if (!MakeConsoleWake()) _exit(3);
        itimerspec when{};
        when.it_value.tv_nsec = 1 + span_ns * i / tries;
        timer_settime(timer, 0, &when, nullptr);
        if (!wait()) _exit(1);
        alarm(0);
        pollfd woken{console_wake.fd, POLLIN, 0};
        while (poll(&woken, 1, -1) <= 0) {}  // the signal has come before the next try
        close(console_wake.fd);
        close(console_wake.writer);
    }
    _exit(0);
}

// An export into a FIFO waits for its reader to come, and then for it to
// read: here one that never comes, and one that never reads more than the
// FIFO holds.
TEST(WaitDeathTest, AnEndingSignalEndsAnExportIntoAFifoWheneverItComes) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child runs only the statement: the scratch folder is the parent's
    ScratchFolder scratch;
    const std::string fifo = (scratch.path / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader that never reads" : "no reader");
        const std::string text(reader ? 1 << 20 : 4, 'x');
        EXPECT_EXIT(GivesUpAtEveryMoment(
                        [&] {
                            if (reader) open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // kept open
                        },
                        [&] {
                            std::optional<FileFailure> failed = PutFile(fifo, text);
                            return failed && failed->err == EINTR;
                        },
                        reader ? 200 : 2000, 40'000),
                    testing::ExitedWithCode(0), "");
    }
}

// A pipe whose reader never reads, already full.
int FullPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::string page(4096, 'x');
    while (write(ends[1], page.data(), page.size()) > 0) {}
    fcntl(ends[1], F_SETFL, 0);
    static int reader = -1;  // kept open, never read
    if (reader >= 0) close(reader);
    reader = ends[0];
    return ends[1];
}

TEST(WaitDeathTest, AnEndingSignalEndsAWriteToAPipeNobodyReadsWheneverItComes) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(GivesUpAtEveryMoment(
                    [] {
                        int full = FullPipe();
                        dup2(full, 1);
                        close(full);
                        console_output = {};
                        TakeConsole();
                    },
                    [] {
                        Output("frame");
                        return !FlushOutput() && console_output.error == EINTR;
                    },
                    2000, 40'000),
                testing::ExitedWithCode(0), "");
}

// The rescue file is written whole even when an ending signal has woken
// the waits before it, as a hang-up's SIGHUP does while the points of a
// terminal seen gone are being saved.
TEST(WaitDeathTest, TheRescueIsWrittenWholeOnceAnEndingSignalCame) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder scratch;
    EXPECT_EXIT(
        {
            if (chdir(scratch.path.c_str()) != 0 || !MakeConsoleWake()) _exit(3);
            PlacePoint();
            WakeConsole();
            RescueUnexported();
            _exit(0);
        },
        testing::ExitedWithCode(0), "^penwold: 1 point saved to penwold.save.gcode\n$");
    EXPECT_EQ(ReadWhole(scratch.path / "penwold.save.gcode"), "G20\nG0 X0 Y0 Z0\nG0 X 5 Y 5 Z 0\nG0 X0 Y0 Z0\n");
}

}  // namespace
