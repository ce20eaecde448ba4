// linksteps.h - what the files of the conversation with a controller share:
// its timings and real-time commands, the ways it says things, and the steps
// that each file takes for the others. Only grbl/connection.cpp,
// grbl/linkprogram.cpp and grbl/linkcommands.cpp include it.
#ifndef LINKSTEPS_H
#define LINKSTEPS_H

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "grbl/connection.h"

using namespace std::chrono_literals;

// GRBL's interface notes advise asking for status reports at most five
// times a second; while stopping, twice as often, to reset soon after the
// motion stops.
inline constexpr auto POLL_EVERY = 200ms;
inline constexpr auto POLL_WHILE_STOPPING = 100ms;
// The answer to $$ or $C, or the welcome line after a soft reset.
inline constexpr auto REPLY_WAIT = 3s;
// The longest a feed hold may take to bring the machine to a stop before it
// is reset all the same.
inline constexpr auto STOP_WAIT = 15s;

inline constexpr char STATUS_REQUEST = '?';
inline constexpr char FEED_HOLD = '!';
inline constexpr char RESUME = '~';
inline constexpr char SOFT_RESET = 0x18;
inline constexpr char JOG_CANCEL = static_cast<char>(0x85);

// News, a problem, and a problem that ends the conversation.
void Say(Connection& link, std::string text);
void Fail(Connection& link, std::string text);
void End(Connection& link, std::string problem);

// Lines wait until all that came from the port has been taken in, and then
// go out together: one write, where one a line would answer each ok.
inline void Queue(Connection& link, std::string_view bytes) { link.outgoing += bytes; }

// A real-time command goes ahead of anything waiting: GRBL picks it out
// wherever it comes, even in the middle of a line.
inline void SendRealTime(Connection& link, char command) { link.outgoing.insert(link.outgoing.begin(), command); }

// Moves to phase, which gives up waiting at until, or never.
inline void EnterPhase(Connection& link, ConnectionPhase phase, std::optional<GrblTime> until) {
    link.phase = phase;
    link.deadline = until;
}

// A status report soon, where the machine's state is about to change: a
// tenth of a second after the last request (at once when that is past),
// not at the next of the five a second.
inline void AskSoon(Connection& link, GrblTime now) {
    link.next_poll = std::min(link.next_poll, std::max(now, link.asked + POLL_WHILE_STOPPING));
}

// A connection that stays is ready for the next thing; any other ends.
void Done(Connection& link, GrblTime now);

// After the controller reset: its state and settings are asked for again,
// and a connection that stays is ready once they are in; any other ends.
void AfterReset(Connection& link, GrblTime now);

// The soft reset that ends a stop, waiting for its welcome line.
void Reset(Connection& link, GrblTime now);

// Stops the machine safely: a feed hold, and the reset once a report says
// the machine stands.
void HoldThenReset(Connection& link, GrblTime now);

// linkprogram.cpp: a program's stream.
void CheckAndStart(Connection& link, GrblTime now);
void StartStream(Connection& link, GrblTime now);
void OnProgramAnswer(Connection& link, const GrblReply& reply, GrblTime now);
void OnProgramStatus(Connection& link, const GrblStatus& status, GrblTime now);
void OnCheckModeLeft(Connection& link, GrblTime now);
void StopDone(Connection& link, bool confirmed, GrblTime now);
void ProgramDue(Connection& link, GrblTime now);
std::optional<GrblTime> ProgramWakeAt(const Connection& link);
bool ProgramPhase(ConnectionPhase phase);
std::string LineOf(const Connection& link, size_t index);  // "line 17 of 42", counting from 1
void StopBlind(Connection& link, GrblTime now);

// linkcommands.cpp: the person's own lines and jogs.
void OnCommandAnswer(Connection& link, const GrblReply& reply, GrblTime now);
void OnJogAnswer(Connection& link, const GrblReply& reply);
void OnJogStatus(Connection& link, const GrblStatus& status, GrblTime now);
bool Homing(const Connection& link);

#endif
