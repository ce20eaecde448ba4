// The point editor: key commands, cursor bounds, the frame and the key loop.
#include <array>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <optional>

#include "editor/penwold.h"
#include "quern/quernconsole.h"
#include "quern/quernfile.h"
#include "quern/querntermgrx.h"

namespace {

constexpr char BANNER[] =
    "Penwold CAD | move a e , o | step . | pen p | point space | export y | quit q";

using Layer = std::array<std::array<char, RESX>, RESY>;

constexpr Layer BlankLayer() {
    Layer layer{};
    for (auto& row : layer) row.fill(' ');
    return layer;
}

// The letters of the placed points as the grid shows them (a later point hides
// an earlier one in its cell). Kept up to date as points are placed, so a frame
// costs the same however many points the table holds.
Layer plotted = BlankLayer();
static_assert(sizeof plotted == sizeof screen);

// A coordinate moved one step toward 0, if it stays at 2 or more.
int32_t MovedBack(int32_t c) { return step > 0 && c - step > 1 ? c - step : c; }

// A coordinate moved one step away from 0, if it plus twice the step stays
// below limit. Computed in 64 bits, so no step can overflow the test.
int32_t MovedOn(int32_t c, int limit) {
    return step > 0 && int64_t{c} + 2 * int64_t{step} < limit ? c + step : c;
}

// Asks before a quit that would lose points, when a person is at a terminal:
// prints how many points would be lost and reads the answer, the next key
// that is not a line end. Gives the key to act on: the quit key or end of
// input to quit, any other key to apply.
int AnswerToQuit(int key) {
    uint32_t unsaved = numpoints - savedpoints;
    if (unsaved == 0 || !OnTerminal()) return key;
    std::printf("%u point%s not yet exported would be lost: q again quits, any other key goes on\n",
                unsaved, unsaved == 1 ? "" : "s");
    if (key == EOF) ResumeInput();
    int answer;
    do answer = ReadChar();
    while (answer == '\n' || answer == '\r');
    return answer;
}

}  // namespace

bool WaitForRoom() {
    // The frame, the line being typed, and the three lines an export prints
    // below the frame before the next one.
    constexpr int FRAME_LINES = 32 + 3 + RESY;
    constexpr int ROWS = FRAME_LINES + 1 + 3;
    std::optional<ConsoleSize> size = OnTerminal() ? TerminalSize() : std::nullopt;
    if (!size || (size->columns >= RESX && size->rows >= ROWS)) return true;
    std::printf("This terminal is %d columns by %d rows; Penwold needs %d by %d to show a whole frame.\n"
                "Make it larger, then press Enter to start.\n",
                size->columns, size->rows, RESX, ROWS);
    for (int c = ReadChar(); c != '\n'; c = ReadChar())
        if (c == EOF) return false;
    return true;
}

void ResetEditor() {
    X = 5;
    Y = 5;
    step = 5;
    down = 0;
    numpoints = 0;
    savedpoints = 0;
    exportfailed = false;
    plotted = BlankLayer();
}

bool PlacePoint(int32_t x, int32_t y, int32_t pen) {
    if (numpoints == MAXPOINTS) return false;
    points[numpoints++] = {x, y, pen};
    assert(0 <= x && x < RESX && 0 <= y && y < RESY);
    plotted[y][x] = pen ? 'D' : 'U';
    return true;
}

void Render() {
    ClrScr();
    std::puts(BANNER);
    std::printf("Number of Points: %d X: %d Y: %d STEPSIZE: %d DWN?: %d\n",
                static_cast<int>(numpoints), X, Y, step, down);
    std::memcpy(screen, plotted.data(), sizeof screen);
    DrawChar(X, Y, '&');
    Splash();
}

void ApplyKey(int key) {
    switch (key) {
    case ' ':
        if (!PlacePoint(X, Y, down)) std::fputs("\a", stdout);  // the table is full: the bell
        break;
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

int RunEditor() {
    for (;;) {
        Render();
        int key = ReadChar();
        if (key == EOF || key == 'q') key = AnswerToQuit(key);
        if (key == EOF || key == 'q') break;
        ApplyKey(key);
    }
    ClrScr();
    return SessionStatus();
}

int SessionStatus() {
    int status = exportfailed ? 1 : 0;
    if (console_input.error != 0) {
        ReportError("Error reading input", console_input.error);
        status = 1;
    }
    if (!FlushOutput() || console_output_error != 0) {
        ReportError("Error writing output", console_output_error);
        status = 1;
    }
    return status;
}
