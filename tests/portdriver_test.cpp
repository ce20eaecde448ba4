// The port driver in-process: what one wait does with a port that has more
// to say than a wait may take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "front/send/send.h"

namespace {

// A port that floods the program with reports must not keep it from its
// keys, signals and time-outs: one wait reads only so much before the front
// end looks at them again.
TEST(PortDriver, OneWaitReadsOnlySoMuchOfAFlood) {
    int flood[2];
    ASSERT_EQ(pipe2(flood, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_GE(fcntl(flood[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
    std::string reports;
    while (reports.size() < 900'000) reports += "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\n";
    ASSERT_EQ(write(flood[1], reports.data(), reports.size()), std::ssize(reports));
    PortLink link;
    link.port.fd = flood[0];
    link.connection = NewConnection({}, "flood", GrblClock::now());
    WaitOnPort(link, {}, 0, nullptr);
    int left = 0;
    ioctl(flood[0], FIONREAD, &left);
    EXPECT_GT(left, 0) << "one wait read the whole flood";
    EXPECT_LT(left, std::ssize(reports)) << "the wait read nothing";
    close(flood[0]);
    close(flood[1]);
}

// The other programs that have a port open are named, where the system
// tells: here a child of the test's that holds the port.
TEST(PortDriver, NamesTheOtherProgramsThatHaveThePortOpen) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        if (write(ready[1], "!", 1) != 1) _exit(1);
        pause();  // holds the port open until it is killed
        _exit(0);
    }
    close(slave);
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    char name[128];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    SerialPort port;
    port.fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string users = ProgramsUsing(port);
    close(port.fd);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(master);
    EXPECT_EQ(users, "penwold_tests (pid " + std::to_string(holder) + ")");
}

}  // namespace
