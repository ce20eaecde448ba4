// penwold: place points on a character grid and export them as a machine program.
#include <csignal>
#include <cstdio>
#include <span>

#include "front/session/session.h"

int main(int argc, char** argv) {
    // With SIGXFSZ ignored, a file-size limit makes a write fail with its own
    // message instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    return RunCommandLine(std::span<char* const>(argv, static_cast<size_t>(argc)));
}
