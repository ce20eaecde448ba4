// The screen mode of a build without ncurses: the command line refuses
// --screen before it comes here.
#include "front/screen/screenmode.h"
#include "front/session/session.h"

int RunScreen(const std::string&) { return EXIT_REFUSED; }
