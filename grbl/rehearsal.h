// rehearsal.h - the simulated controller that a rehearsal without a machine
// talks to (the port "sim"): a GRBL 1.1h machine set up for a profile, its
// travel large enough for the whole grid with room around it, homing and
// soft limits on, and rates and accelerations of a brisk hobby machine.
//
//     if (IsRehearsalPort(port)) sim = NewSimController(RehearsalMachine(machine), now);
//     ExchangeWithSimulator(link, sim, now, 16);   // at each wake-up, before and after ConnectionDue
#ifndef REHEARSAL_H
#define REHEARSAL_H

#include <string_view>

#include "drawing/machine.h"
#include "grbl/connection.h"
#include "grbl/simulator.h"

// The port name that means the simulated controller: no serial device is
// called that ("./sim" names a file of that name in the current folder).
inline constexpr std::string_view REHEARSAL_PORT = "sim";

inline bool IsRehearsalPort(std::string_view port) { return port == REHEARSAL_PORT; }

// The simulated machine for the profile: it starts idle, homed before, with
// the tool raised over the work's origin; its work offset puts the origin
// where the whole grid lies inside its travel.
SimOptions RehearsalMachine(const Machine& machine);

// Hands the bytes between a conversation and the simulated controller at
// now: what the conversation leaves goes in at once, and what the controller
// says comes back at once, until it has nothing more to say, the
// conversation is over, or after most_turns turns, so that a controller
// that never stops talking cannot hold the caller.
void ExchangeWithSimulator(Connection& link, SimController& sim, GrblTime now, int most_turns);

#endif
