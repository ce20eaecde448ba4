// The port driver in-process: what one wait does with a port that has more
// to say than a wait may take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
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

}  // namespace
