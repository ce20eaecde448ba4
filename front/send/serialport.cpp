// The serial port a GRBL controller sits behind: opened raw and exclusive,
// given back with the modes it had.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "front/send/serialport.h"
#include "quern/querntext.h"
#include "quern/quernfile.h"

namespace {

// Whether fd was opened as /dev/tty, the name every process has for its
// own terminal: all share that one file, so a lock on it would keep out
// everyone else's /dev/tty, not this terminal.
bool OwnTerminalAlias(int fd) {
    struct stat file {};
    return fstat(fd, &file) == 0 && S_ISCHR(file.st_mode) && file.st_rdev == makedev(5, 0);
}

// The termios speed for a baud rate, or nothing for one the system lacks.
std::optional<speed_t> Speed(int baud) {
    constexpr std::pair<int, speed_t> SPEEDS[] = {
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const auto& [rate, speed] : SPEEDS)
        if (rate == baud) return speed;
    return std::nullopt;
}

// Raw bytes both ways, 8N1 at speed, no flow control in hardware or
// software, the modem lines ignored. A read of at least one byte, which
// the port's O_NONBLOCK turns into EAGAIN when there is none: a read of
// none would pass for the end of a port that went away.
termios RawModes(termios modes, speed_t speed) {
    cfmakeraw(&modes);
    modes.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    modes.c_cflag |= CS8 | CREAD | CLOCAL;
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    cfsetispeed(&modes, speed);
    cfsetospeed(&modes, speed);
    return modes;
}

// Waits a little for what the port still has to send, such as a last soft
// reset, to leave before its modes change; a port that takes nothing is not
// waited on.
void LetOutputLeave(int fd) {
    for (int tries = 0; tries < 50; ++tries) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0) return;
        poll(nullptr, 0, 10);
    }
}

std::string Failure(int err) { return std::strerror(err); }

// Whether two sets of a terminal's modes are the same, speeds included.
bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Whether one of the descriptors listed in folder (a process's fd folder)
// is the character device device.
bool HoldsDevice(const std::filesystem::path& folder, dev_t device) {
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
        struct stat info {};
        if (stat(entry.path().c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> OpenSerialPort(SerialPort& port, const std::string& path, int baud) {
    std::optional<speed_t> speed = Speed(baud);
    if (!speed) return "no serial line runs at " + std::to_string(baud) + " baud here";
    // Non-blocking, so that neither the open nor a read waits for a line
    // that never comes; never the program's controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) return "is open in another program (" + Failure(errno) + ")";
    if (fd < 0) return Failure(errno);
    termios before{};
    if (tcgetattr(fd, &before) != 0) {
        std::string why = "not a serial port (" + Failure(errno) + ")";
        close(fd);
        return why;
    }
    // Another program that locks the port as well is kept out even for
    // root, whom the exclusive mode below does not stop.
    if (!OwnTerminalAlias(fd) && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? "in use by another program" : Failure(err);
    }
    termios raw = RawModes(before, *speed);
    if (ioctl(fd, TIOCEXCL) != 0 || tcsetattr(fd, TCSANOW, &raw) != 0) {
        std::string why = Failure(errno);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return why;
    }
    tcgetattr(fd, &raw);  // as the system keeps them, to compare with later
    port = {fd, path, before, raw};
    return std::nullopt;
}

int KeepPortModes(SerialPort& port, bool& changed) {
    termios now{};
    if (tcgetattr(port.fd, &now) != 0) return errno;
    changed = !SameModes(now, port.ours);
    if (changed && tcsetattr(port.fd, TCSANOW, &port.ours) != 0) return errno;
    return 0;
}

std::string ProgramsUsing(const SerialPort& port) {
    struct stat own {};
    if (fstat(port.fd, &own) != 0 || !S_ISCHR(own.st_mode)) return "";
    std::string users;
    std::error_code failed;
    for (const auto& process : std::filesystem::directory_iterator("/proc", failed)) {
        std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
        if (!HoldsDevice(process.path() / "fd", own.st_rdev)) continue;
        std::variant<std::string, FileFailure> comm = LoadFile(process.path() / "comm", 64);
        std::string name = std::holds_alternative<std::string>(comm) ? std::get<std::string>(comm) : "?";
        while (!name.empty() && name.back() == '\n') name.pop_back();
        users += (users.empty() ? "" : ", ") + CaretNotation(name) + " (pid " + pid + ")";
    }
    return users;
}

void CloseSerialPort(SerialPort& port) {
    if (port.fd < 0) return;
    LetOutputLeave(port.fd);
    tcsetattr(port.fd, TCSANOW, &port.before);
    ioctl(port.fd, TIOCNXCL);
    close(port.fd);
    port.fd = -1;
}
