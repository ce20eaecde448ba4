// The line console: the frame, the step prompt, the export dialog and the key
// loop, on standard output and input.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "editor/editor.h"
#include "front/console/console.h"
#include "front/screen/screenmode.h"
#include "front/session/keys.h"
#include "front/session/session.h"
#include "quern/quernconsole.h"
#include "quern/quernfile.h"
#include "quern/querntermgrx.h"
#include "quern/querntext.h"

static_assert(RESX == GRID_COLUMNS && RESY == GRID_ROWS, "the console grid is the drawing grid");
static_assert(sizeof plotted == sizeof screen);

namespace {

// A frame's lines: those ClrScr scrolls clear with, the banner, the status
// line, and the empty line and the grid that Splash prints.
constexpr int CLEARING_LINES = 32;
constexpr int FRAME_LINES = CLEARING_LINES + 1 + 1 + 1 + RESY;

constexpr char BANNER[] =
    "Penwold CAD | move a e , o | step . | pen p | point space | export y | quit q";

// Prints "New stepsize:" and reads a whole number into the step; anything
// else leaves the step and stays unread, to be read as keys.
void AskStepOnConsole() {
    OutputLine("New stepsize:");
    if (std::optional<int32_t> entered = ReadInt()) SetStep(*entered);
}

// Applies one key other than the quit key.
void ApplyKeyOnConsole(int key) {
    std::optional<KeyAction> action = BoundAction(key, false);
    if (!action) return;  // every other key, the newline included, does nothing
    switch (*action) {
    case PLACE:
        if (!PlacePoint()) Output("\a");  // the table is full: the bell
        break;
    case MOVE_LEFT: MoveCursor(LEFT); break;
    case MOVE_RIGHT: MoveCursor(RIGHT); break;
    case MOVE_UP: MoveCursor(UP); break;
    case MOVE_DOWN: MoveCursor(DOWN); break;
    case TOGGLE_PEN: TogglePen(); break;
    case EXPORT: Compile(); break;
    case ASK_STEP: AskStepOnConsole(); break;
    case QUIT: break;   // the key loop has asked
    case DELETE_POINT:  // the screen's own keys
    case UNDO:
    case REDO:
    case SHOW_PATH:
    case WRITE_BACK:
    case SEND_DRAWING:
    case CONNECT:
    case JOG_MODE:
    case JOG_Z_UP:
    case JOG_Z_DOWN:
    case HOME:
    case UNLOCK:
    case GO_TO_CURSOR:
    case PIN_DRAWING:
    case ZERO_Z:
    case FRAME:
    case TYPE_LINE:
    case STOP_MACHINE:
    case SHOW_HELP:
    case REDRAW: break;
    }
}

// Asks the quit question, when a person is at a terminal, and reads the
// answer: the next key that is not a line end, or nothing at the end of input.
std::optional<int> AskOnConsole(int key, const std::string& question) {
    OutputLine(question);
    if (key == EOF) ResumeInput();
    int answer;
    do answer = ReadChar();
    while (answer == '\n' || answer == '\r');
    if (answer == EOF) return std::nullopt;
    return answer;
}

}  // namespace

bool WaitForRoom() {
    // The frame, the line being typed, and the three lines an export prints
    // below the frame before the next one.
    constexpr int ROWS = FRAME_LINES + 1 + 3;
    std::optional<ConsoleSize> size = OnTerminal() ? TerminalSize() : std::nullopt;
    if (!size || (size->columns >= RESX && size->rows >= ROWS)) return true;
    OutputLine("This terminal is " + std::to_string(size->columns) + " columns by " + std::to_string(size->rows) +
               " rows; Penwold needs " + std::to_string(RESX) + " by " + std::to_string(ROWS) +
               " to show a whole frame.");
    if (SCREEN_MODE)
        OutputLine("The screen mode, penwold --screen, needs only " + std::to_string(SCREEN_MIN_COLUMNS) + " by " +
                   std::to_string(SCREEN_MIN_ROWS) + ".");
    OutputLine("Make it larger, then press Enter to start, or q to quit.");
    int first = ReadChar();
    for (int c = first; c != '\n'; c = ReadChar())
        if (c == EOF) return false;
    return first != 'q';
}

void Render() {
    ClrScr();
    OutputLine(BANNER);
    OutputLine(StatusLine());
    std::memcpy(screen, plotted.data(), sizeof screen);
    DrawChar(X, Y, '&');
    Splash();
}

void Compile() {
    OutputLine("Select your format\n" + MenuEntries("\n"));
    std::optional<int32_t> choice = ReadInt();
    if (!choice && (InputEnded() || EndingSignal())) return;  // input or the program ended before a choice
    OutputLine("Enter the filename");
    std::optional<std::string> name = ReadWord(MAXNAME + 1);
    if (!name || EndingSignal()) return;  // nothing is opened without a whole name

    std::string shown = CaretNotation(std::string_view(*name).substr(0, MAXNAME));
    OutputLine("Compiling " + shown + "...");
    if (std::optional<Format> format = MenuFormat(choice)) {
        FlushOutput();  // the name is on the console while an open or a write waits
        if (std::optional<FileFailure> failed = ExportTable(*format, *name))
            ReportFailure(*failed);
    } else {
        Warn("Invalid compiliation format");
    }
    OutputLine("Finished compiling instructions");
    ReadChar();  // normally the line end left after the name
}

std::optional<Failure> RunEditor() {
    bool terminal_gone = false;
    for (;;) {
        Render();
        int key = ReadChar();
        StopIfSignalled();  // a signal wakes the read, which then gives EOF
        if (key == EOF && TerminalHungUp()) {
            terminal_gone = true;  // and with it the person
            break;
        }
        if (key == EOF || BoundAction(key, false) == QUIT) {
            std::optional<int> other;
            if (OnTerminal())
                other = AnswerToQuit(false, [&](const std::string& question) { return AskOnConsole(key, question); });
            StopIfSignalled();
            if (!other) break;
            key = *other;
        }
        ApplyKeyOnConsole(key);
        StopIfSignalled();  // before another frame
    }
    if (!terminal_gone) ClrScr();
    return EndSession(terminal_gone);
}
