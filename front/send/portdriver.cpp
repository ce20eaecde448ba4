// The one driver of a conversation with a controller: reads what the serial
// port delivers, writes what the conversation leaves for it, and waits for
// either, for the conversation's next wake-up and for the front end's own
// descriptors in one poll.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include "front/send/send.h"
#include "grbl/rehearsal.h"

namespace {

// The most descriptors a front end waits on beside the port.
constexpr size_t MOST_OTHERS = 3;
// The most one wait reads from the port before the front end serves its
// keys and signals again, whatever a flood of reports the port brings: 64
// KiB, which takes the conversation a millisecond or so.
constexpr int MOST_READS = 16;

// Hands the port what it takes now; the rest waits for it to be writable.
void Flush(PortLink& link) {
    Connection& connection = link.connection;
    while (!connection.outgoing.empty() && link.port.fd >= 0 && !ConnectionOver(connection)) {
        ssize_t wrote = write(link.port.fd, connection.outgoing.data(), connection.outgoing.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (wrote <= 0) return ConnectionLost(connection, wrote < 0 ? errno : EIO);
        connection.outgoing.erase(0, static_cast<size_t>(wrote));
    }
}

// A read that gave nothing from a port that did not hang up: another
// program set the port's modes so that reads return at once (as root it
// can, whom the exclusive hold does not keep out). They are set again, and
// the stream goes on; where they cannot be, it stops safely.
void ModesChangedOrGone(PortLink& link, GrblTime now) {
    Connection& connection = link.connection;
    bool changed = false;
    if (int err = KeepPortModes(link.port, changed))
        return StopSend(connection, "the modes of " + connection.port_name + " cannot be set again (" +
                                        std::strerror(err) + ")", now);
    if (!changed) return ConnectionLost(connection, EIO);
    if (std::exchange(link.modes_changed, true)) return;
    std::string root = geteuid() == 0 ? " (run as root, Penwold cannot keep other programs out of the port)" : "";
    ConnectionWarn(connection, "another program changed the modes of " + connection.port_name +
                                   "; they are set again" + root);
}

// Reads what the port holds and hands it on, as much as one wait may;
// hung_up: the wait saw the port hang up.
void ReadPort(PortLink& link, bool hung_up) {
    Connection& connection = link.connection;
    char buffer[4096];
    for (int reads = 0; reads < MOST_READS; ++reads) {
        if (ConnectionOver(connection) || link.port.fd < 0) return;
        ssize_t got = read(link.port.fd, buffer, sizeof buffer);
        GrblTime now = GrblClock::now();
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (hung_up) ConnectionLost(connection, EIO);
            return;
        }
        if (got == 0 && !hung_up) return ModesChangedOrGone(link, now);
        if (got <= 0) return ConnectionLost(connection, got < 0 ? errno : EIO);
        ConnectionHeard(connection, std::string_view(buffer, static_cast<size_t>(got)), now);
        Flush(link);
    }
}

// Milliseconds from now until the conversation's next wake-up, rounded up.
int MillisecondsUntil(GrblTime due, GrblTime now) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
}

// Waits, as for a port, for the simulated controller's next change, the
// conversation's next wake-up or the front end's descriptors.
void WaitOnSimulator(PortLink& link, std::span<pollfd> others, int max_wait_ms, const sigset_t* mask) {
    Connection& connection = link.connection;
    GrblTime now = GrblClock::now();
    ExchangeWithSimulator(connection, *link.sim, now, MOST_READS);
    GrblTime due = ConnectionWakeAt(connection);
    if (std::optional<GrblTime> change = SimNextChange(*link.sim)) due = std::min(due, *change);
    int wait_ms = ConnectionOver(connection) || SimHasOutput(*link.sim) ? 0
                                                                          : std::min(max_wait_ms, MillisecondsUntil(due, now));
    std::array<pollfd, MOST_OTHERS> fds{};
    std::copy(others.begin(), others.end(), fds.begin());
    timespec timeout{wait_ms / 1000, (wait_ms % 1000) * 1'000'000L};
    int ready = ppoll(fds.data(), others.size(), &timeout, mask);
    for (size_t i = 0; i < others.size(); ++i) others[i].revents = ready > 0 ? fds[i].revents : 0;
    now = GrblClock::now();
    ExchangeWithSimulator(connection, *link.sim, now, MOST_READS);
    ConnectionDue(connection, now);
    ExchangeWithSimulator(connection, *link.sim, now, MOST_READS);
}

}  // namespace

PortLink OpenPortLink(const Machine& machine, const std::string& path, GrblTime now) {
    PortLink link;
    SendSettings settings = SendSettingsFor(machine);
    if (IsRehearsalPort(path)) {
        link.sim = NewSimController(RehearsalMachine(machine), now);
        link.connection = NewConnection(settings, path, now);
        return link;
    }
    if (std::optional<std::string> why = OpenSerialPort(link.port, path, settings.baud)) {
        link.connection = RefusedConnection(settings, path, *why);
        return link;
    }
    link.connection = NewConnection(settings, path, now);
    link.connection.port_users = ProgramsUsing(link.port);
    return link;
}

void WaitOnPort(PortLink& link, std::span<pollfd> others, int max_wait_ms, const sigset_t* mask) {
    assert(others.size() <= MOST_OTHERS);
    if (link.sim) return WaitOnSimulator(link, others, max_wait_ms, mask);
    Connection& connection = link.connection;
    Flush(link);
    std::array<pollfd, 1 + MOST_OTHERS> fds{};
    bool wants_to_write = !connection.outgoing.empty() && link.port.fd >= 0;
    fds[0] = {link.port.fd, static_cast<short>(POLLIN | (wants_to_write ? POLLOUT : 0)), 0};
    std::copy(others.begin(), others.end(), fds.begin() + 1);
    int wait_ms = ConnectionOver(connection)
                      ? 0
                      : std::min(max_wait_ms, MillisecondsUntil(ConnectionWakeAt(connection), GrblClock::now()));
    timespec timeout{wait_ms / 1000, (wait_ms % 1000) * 1'000'000L};
    int ready = ppoll(fds.data(), 1 + others.size(), &timeout, mask);
    for (size_t i = 0; i < others.size(); ++i) others[i].revents = ready > 0 ? fds[1 + i].revents : 0;
    short port = ready > 0 ? fds[0].revents : 0;
    if (port & POLLOUT) Flush(link);
    if (port & (POLLIN | POLLHUP | POLLERR)) ReadPort(link, (port & (POLLHUP | POLLERR)) != 0);
    ConnectionDue(connection, GrblClock::now());
    Flush(link);
}

void ClosePortLink(PortLink& link) {
    Flush(link);
    CloseSerialPort(link.port);
}
