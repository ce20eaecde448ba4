// grbldouble.h - a GRBL 1.1 controller on a pseudo-terminal, for the tests and
// the benchmarks: the simulator of grbl/simulator.h, which answers as the
// firmware does, driven on a thread of the calling process with the real
// time, and a record of what it was sent.
//
// The double runs as a thread beside the test rather than as a process of
// its own, so that the test reads what it recorded (every line, every real-
// time command and the state it came in) directly, and a fault such as an
// overflowing receive buffer fails the test the moment it happens. The
// program under test is a process of its own either way.
//
//     GrblDouble grbl;
//     GrblDoubleOptions options;
//     options.error_at = 7;                       // line 7 is answered error:20
//     options.on_fault = [](const std::string& what) { ADD_FAILURE() << what; };
//     StartGrblDouble(grbl, options);
//     ... run penwold --send grbl.path ...
//     StopGrblDouble(grbl);
//     grbl.record.lines;                          // every line it was sent, in order
//
// Everything the controller does is the simulator's; this file only moves
// bytes between it and the pseudo-terminal, gives it the time (scaled by
// speed), closes the terminal when it hangs up, and copies its log into the
// record. As a real controller behind a USB adapter, it says what it says in
// pieces. Where it departs from the firmware for the tests written against
// the simpler double before it, GrblDoubleSimOptions says so.
#ifndef HARNESS_GRBLDOUBLE_H
#define HARNESS_GRBLDOUBLE_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grbl/simulator.h"

// How the double behaves.
struct GrblDoubleOptions {
    bool welcome_at_start = true;     // false: silent until a soft reset, as a board that does not reset on open
    bool grbl = true;                 // false: a device that answers, but not as GRBL does
    double speed = 0;                 // moves and dwells run at this many times their real speed; 0: at once
    std::chrono::milliseconds reply_delay{0};  // each line's answer comes this long after the line
    int error_at = 0;                 // the G-code line (from 1) answered error:error_code
    int error_code = 20;
    int alarm_at = 0;                 // the G-code line at which ALARM:alarm_code is raised
    int alarm_code = 1;
    int hang_up_at = 0;               // the G-code line at which the port hangs up
    bool start_in_alarm = false;      // as after power-up with homing enabled
    std::array<double, 3> start{};    // the machine position at start, mm
    std::array<double, 3> offset{};   // the work coordinate offset (WCO), mm
    std::chrono::milliseconds hold_time{0};  // a feed hold stops in this long; 0: at the machine's acceleration
    std::map<int, double> settings{};  // settings that differ from the machine's below
    bool keep_times = false;          // record when each line came and each answer went
    bool split_replies = true;        // what it says comes in pieces, as a USB adapter passes it on
    std::function<void(const std::string&)> on_fault{};  // told of a sender's fault, such as an overflow
};

// A real-time command the double was sent (all but ?), and how it found the machine.
using GrblDoubleEvent = SimEvent;

// What the double was sent and how it stands.
struct GrblDoubleRecord {
    std::vector<std::string> lines;          // every line, $ commands too, in order
    std::vector<GrblDoubleEvent> realtime;   // every real-time command but ?
    size_t received = 0;                     // bytes of lines received, the receive buffer's overflow too
    size_t status_requests = 0;
    size_t most_buffered = 0;                // the fullest the receive buffer was
    bool overflowed = false;
    bool tool_on = false;                    // the spindle or laser now
    bool tool_was_on = false;                // it was on at some time
    bool hung_up = false;
    std::array<double, 3> position{};        // machine position now
    std::string state;                       // as a status report would say it now
    std::vector<double> line_times;          // seconds from the start to each G-code line (keep_times)
    std::vector<double> answer_times;        // to each answer to one (keep_times)
    std::vector<double> request_times;       // to each status request (keep_times)
};

// A double running on a pseudo-terminal whose other side, path, a sender opens.
struct GrblDouble {
    GrblDoubleOptions options;
    int master = -1;
    int slave = -1;        // held open, so that what is written before the sender opens waits for it
    std::string path;
    std::thread thread;
    std::atomic<bool> quit{false};
    std::mutex mutex;      // guards record
    GrblDoubleRecord record;
};

// The double's machine: GRBL 1.1h's defaults, but for a brisker machine's
// rates, accelerations and travel.
inline const GrblSettings GRBL_DOUBLE_MACHINE = {{110, 3000}, {111, 3000}, {112, 1000}, {120, 200}, {121, 200},
                                                 {122, 100},  {130, 300},  {131, 180},  {132, 45}};

// The simulator's options for the double's. It departs from the firmware
// where the tests written against the simpler double before it need it:
// the machine was homed before the test, so $22=1 starts it idle; and a G4
// reports Run (ExpectSafeStop in tests/sending.h wants a feed hold to come
// in Run).
inline SimOptions GrblDoubleSimOptions(const GrblDoubleOptions& options) {
    SimOptions sim;
    sim.settings = GRBL_DOUBLE_MACHINE;
    for (const auto& [number, value] : options.settings) sim.settings[number] = value;
    sim.start = options.start;
    sim.work_offset = options.offset;
    sim.welcome_at_start = options.welcome_at_start;
    sim.start_in_alarm = options.start_in_alarm;
    sim.start_homed = !options.start_in_alarm;
    sim.speed = options.speed;
    sim.split_output = options.split_replies;
    sim.reply_delay = options.reply_delay;
    sim.error_at = options.error_at;
    sim.error_code = options.error_code;
    sim.alarm_at = options.alarm_at;
    sim.alarm_code = options.alarm_code;
    sim.hang_up_at = options.hang_up_at;
    sim.departures.run_while_dwelling = true;
    sim.departures.hold_seconds = std::chrono::duration<double>(options.hold_time).count() * options.speed;
    return sim;
}

inline double GrblDoubleSeconds(GrblTime started) {
    return std::chrono::duration<double>(GrblClock::now() - started).count();
}

// Brings the record up to what the simulator's log and state say now: the
// lines and real-time commands since it last looked, and how it stands.
inline void FollowSimulator(GrblDoubleRecord& r, const SimController& sim) {
    const SimLog& log = sim.log;
    r.lines.insert(r.lines.end(), log.lines.begin() + static_cast<long>(r.lines.size()), log.lines.end());
    r.realtime.insert(r.realtime.end(), log.realtime.begin() + static_cast<long>(r.realtime.size()), log.realtime.end());
    r.received = log.received;
    r.status_requests = log.status_requests;
    r.most_buffered = log.most_buffered;
    r.overflowed = log.overflowed > 0;
    r.tool_on = SimToolOn(sim);
    r.tool_was_on = log.tool_was_on;
    r.position = SimPosition(sim);
    r.state = SimState(sim);
}

// Copies what the simulator's log and state say into the record.
inline void GrblDoubleUpdate(GrblDouble& grbl, const SimController& sim, GrblTime started) {
    std::lock_guard lock(grbl.mutex);
    GrblDoubleRecord& r = grbl.record;
    const SimLog& log = sim.log;
    if (grbl.options.keep_times) {
        double now = GrblDoubleSeconds(started);
        for (size_t line = r.lines.size(); line < log.lines.size(); ++line)
            if (!log.lines[line].starts_with('$')) r.line_times.push_back(now);
        while (r.answer_times.size() < log.answers) r.answer_times.push_back(now);
        while (r.request_times.size() < log.status_requests) r.request_times.push_back(now);
    }
    if (log.overflowed > 0 && !r.overflowed && grbl.options.on_fault)
        grbl.options.on_fault("the sender overflowed the receive buffer: " + std::to_string(sim.options.rx_bytes) +
                              " bytes held, another came");
    FollowSimulator(r, sim);
}

// A device on the port that answers, but not as GRBL does.
inline void NotGrblLoop(GrblDouble& grbl) {
    std::string out = "hello\r\n";
    while (!grbl.quit && grbl.master >= 0) {
        if (!out.empty() && write(grbl.master, out.data(), out.size()) > 0) out.clear();
        pollfd p{grbl.master, POLLIN, 0};
        poll(&p, 1, 1);
        char buffer[4096];
        ssize_t got = (p.revents & POLLIN) ? read(grbl.master, buffer, sizeof buffer) : 0;
        for (ssize_t i = 0; i < got; ++i)
            if (buffer[i] == '\n') out += "unknown command\r\n";
    }
}

inline void GrblDoubleLoop(GrblDouble* grbl_ptr) {
    GrblDouble& grbl = *grbl_ptr;
    if (!grbl.options.grbl) return NotGrblLoop(grbl);
    GrblTime started = GrblClock::now();
    SimController sim = NewSimController(GrblDoubleSimOptions(grbl.options), started);
    std::string out;
    while (!grbl.quit && grbl.master >= 0) {
        SimRun(sim, GrblClock::now());
        if (out.empty()) out = SimTakeOutput(sim);  // a piece at a time
        if (!out.empty()) {
            ssize_t wrote = write(grbl.master, out.data(), out.size());
            if (wrote > 0) out.erase(0, static_cast<size_t>(wrote));
        }
        pollfd p{grbl.master, POLLIN, 0};
        poll(&p, 1, out.empty() && !SimHasOutput(sim) ? 1 : 0);  // the pieces follow one another at once
        char buffer[4096];
        ssize_t got = (p.revents & POLLIN) ? read(grbl.master, buffer, sizeof buffer) : 0;
        if (got > 0) SimReceive(sim, std::string_view(buffer, static_cast<size_t>(got)), GrblClock::now());
        GrblDoubleUpdate(grbl, sim, started);
        if (sim.hung_up) {
            std::lock_guard lock(grbl.mutex);
            grbl.record.hung_up = true;
            close(grbl.master);
            close(grbl.slave);
            grbl.master = grbl.slave = -1;
        }
    }
}

// Opens the pseudo-terminal, raw as a serial line is, and starts the double.
// False when no pseudo-terminal could be had.
inline bool StartGrblDouble(GrblDouble& grbl, const GrblDoubleOptions& options) {
    grbl.options = options;
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    if (openpty(&grbl.master, &grbl.slave, nullptr, &raw, nullptr) != 0) return false;
    // Neither side may leak into the program under test: the port must hang
    // up when the double closes it.
    fcntl(grbl.master, F_SETFD, FD_CLOEXEC);
    fcntl(grbl.slave, F_SETFD, FD_CLOEXEC);
    fcntl(grbl.master, F_SETFL, O_NONBLOCK);
    char name[128];
    if (ttyname_r(grbl.slave, name, sizeof name) != 0) return false;
    grbl.path = name;
    grbl.thread = std::thread(GrblDoubleLoop, &grbl);
    return true;
}

// Stops the double and closes its side; the record stays to be read.
inline void StopGrblDouble(GrblDouble& grbl) {
    grbl.quit = true;
    if (grbl.thread.joinable()) grbl.thread.join();
    if (grbl.master >= 0) close(grbl.master);
    if (grbl.slave >= 0) close(grbl.slave);
    grbl.master = grbl.slave = -1;
}

// A copy of the record as it stands.
inline GrblDoubleRecord GrblRecord(GrblDouble& grbl) {
    std::lock_guard lock(grbl.mutex);
    return grbl.record;
}

// Waits until holds() is true of the record, or the limit passes; gives whether it came.
inline bool WaitForGrbl(GrblDouble& grbl, const std::function<bool(const GrblDoubleRecord&)>& holds,
                        std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds(GrblRecord(grbl))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

#endif
