// The screen mode of a build without ncurses: the command line refuses
// --screen before it comes here.
#include "front/screen/screenmode.h"
#include "front/session/session.h"

std::optional<Failure> RunScreen(const std::string&) { return Failure{EXIT_REFUSED, ""}; }
