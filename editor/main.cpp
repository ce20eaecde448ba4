// penwold: place points on a character grid and export them as a machine program.
#include <csignal>
#include <cstdio>

#include "editor/penwold.h"

int main() {
    // A frame is about 5 KB: with a buffer well above that, each frame reaches
    // the terminal in the one write that the flush before the next read makes.
    static char output_buffer[1 << 16];
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    // A file-size limit then makes a write fail with its own message instead
    // of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    return RunEditor();
}
