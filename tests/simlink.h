// simlink.h - a send held in-process between the conversation of
// grbl/connection.h and the simulated controller of grbl/simulator.h, face
// to face on a clock of the test's own: the bytes go over at once and the
// clock jumps to whatever either side waits for next, so that minutes of
// machine time take milliseconds.
//
//     SimLink s = NewSimLink(SendSettingsFor(plotter), GrblDoubleSimOptions({}));
//     QueueProgram(s.link, MachineProgram(plotter, table), false);
//     RunUntil(s, Working);                        // the program streams and the tool works
//     StopSend(s.link, "q pressed", s.now);
//     RunUntil(s, Over);
//     s.said;                                      // every piece of news, "! " before a problem
//     s.sim.log;                                   // what the controller got
#ifndef SIMLINK_H
#define SIMLINK_H

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "grbl/connection.h"
#include "grbl/rehearsal.h"
#include "grbl/simulator.h"

struct SimLink {
    Connection link;
    SimController sim;
    GrblTime now{};
    std::vector<std::string> said;  // every piece of news in order, "! " before a problem
};

inline SimLink NewSimLink(const SendSettings& settings, SimOptions options) {
    options.speed = 1;  // the test's clock is the machine's
    GrblTime start = GrblTime{} + std::chrono::hours(1);  // any time but the clock's zero
    SimLink s{NewConnection(settings, "sim", start), NewSimController(options, start), start, {}};
    return s;
}

// Hands the bytes over both ways until neither side has more to say now.
inline void Exchange(SimLink& s) {
    for (int turns = 0; turns < 10'000; ++turns) {
        ExchangeWithSimulator(s.link, s.sim, s.now, 10'000);
        ConnectionDue(s.link, s.now);
        if (s.link.outgoing.empty()) break;
    }
    for (const ConnectionNews& news : s.link.news) s.said.push_back((news.problem ? "! " : "") + news.text);
    s.link.news.clear();
}

// One turn: the bytes over, then the clock on to the next time either side
// waits for, no later than until.
inline void Step(SimLink& s, GrblTime until) {
    Exchange(s);
    GrblTime next = std::min(ConnectionWakeAt(s.link), until);
    if (std::optional<GrblTime> change = SimNextChange(s.sim)) next = std::min(next, *change);
    s.now = std::max(next, s.now + std::chrono::microseconds(100));
    Exchange(s);
}

// Runs until done holds or the conversation ends, at most limit on the
// test's clock; gives whether done came.
inline bool RunUntil(SimLink& s, const std::function<bool(const SimLink&)>& done,
                     GrblClock::duration limit = std::chrono::minutes(30)) {
    GrblTime until = s.now + limit;
    while (!done(s) && !ConnectionOver(s.link) && s.now < until) Step(s, until);
    return done(s);
}

inline bool Over(const SimLink& s) { return ConnectionOver(s.link); }

// The program streams and the tool works: the time to stop it.
inline bool SimWorking(const SimLink& s) {
    return s.sim.log.lines.size() > 30 && SimToolOn(s.sim) && SimState(s.sim) == "Run";
}

// Everything said, a line each, as the command line shows it.
inline std::string SaidText(const SimLink& s) {
    std::string text;
    for (const std::string& line : s.said) text += line + "\n";
    return text;
}

#endif
