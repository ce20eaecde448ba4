// The point editor: key commands, cursor bounds and the frame.
#include <cstdio>
#include <cstring>

#include "editor/penwold.h"
#include "quern/quernconsole.h"
#include "quern/querntermgrx.h"

namespace {

constexpr char BANNER[] =
    "Penwold CAD | move a e , o | step . | pen p | point space | export y | quit q";

// The letters of the placed points as the grid shows them (a later point hides
// an earlier one in its cell). Kept up to date as points are placed, so a frame
// costs the same however many points the table holds.
char plotted[RESY][RESX];

// A coordinate moved one step toward 0, if it stays at 2 or more.
int32_t MovedBack(int32_t c) { return step > 0 && c - step > 1 ? c - step : c; }

// A coordinate moved one step away from 0, if it plus twice the step stays
// below limit. Computed in 64 bits, so no step can overflow the test.
int32_t MovedOn(int32_t c, int limit) {
    return step > 0 && int64_t{c} + 2 * int64_t{step} < limit ? c + step : c;
}

void PlacePoint() {
    if (numpoints == MAXPOINTS) {
        std::fputs("\a", stdout);  // the table is full: refuse with the bell
        return;
    }
    points[numpoints++] = {X, Y, down};
    plotted[Y][X] = down ? 'D' : 'U';
}

}  // namespace

void ResetEditor() {
    X = 5;
    Y = 5;
    step = 5;
    down = 0;
    numpoints = 0;
    std::memset(plotted, ' ', sizeof plotted);
}

void Render() {
    ClrScr();
    std::puts(BANNER);
    std::printf("Number of Points: %d X: %d Y: %d STEPSIZE: %d DWN?: %d\n",
                static_cast<int>(numpoints), X, Y, step, down);
    std::memcpy(screen, plotted, sizeof screen);
    DrawChar(X, Y, '&');
    Splash();
}

void ApplyKey(int key) {
    switch (key) {
    case ' ': PlacePoint(); break;
    case 'a': X = MovedBack(X); break;
    case 'e': X = MovedOn(X, RESX); break;
    case ',': Y = MovedBack(Y); break;
    case 'o': Y = MovedOn(Y, RESY); break;
    case 'p': down = !down; break;
    case 'y': Compile(); break;
    case '.':
        std::puts("New stepsize:");
        if (auto entered = ReadInt()) step = *entered;
        break;
    default: break;  // every other key, the newline included, does nothing
    }
}

void RunEditor() {
    ResetEditor();
    for (;;) {
        Render();
        int key = ReadChar();
        if (key == EOF || key == 'q') break;
        ApplyKey(key);
    }
    ClrScr();
    std::fflush(stdout);
}
