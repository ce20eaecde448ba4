// The screen mode's prompts on the message line: the step, the export
// dialog (its format and file name), the quit question, a yes or no, and
// what the line says of an export and of a failure.
#include <curses.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "front/screen/screen.h"
#include "quern/quernconsole.h"
#include "quern/querntext.h"

namespace {

// Shows a prompt, the message line as it stands (with the terminal's cursor
// at its end where text is typed), and waits for a key for it to take; keys
// that only redraw show it again. F1, and ? where no text is typed, show the
// key list over the grid while the prompt waits. Nothing when the prompt is
// to end without an answer: at Esc, an ending signal or a terminal gone. On a
// terminal too small to show the prompt a key is refused, so that nothing is
// typed unseen, but a quit key ends the prompt and then quits, as the size
// message says.
std::optional<int> PromptKey(bool text_typed) {
    for (;;) {
        ShowFrame(text_typed);
        std::optional<int> key = NextKey();
        if (!key) return std::nullopt;
        if (KeyListTakes(*key)) continue;
        if (*key == ESC) return std::nullopt;
        if (OnlyRedraws(*key)) continue;
        if (!TerminalTooSmall()) {
            bool asks_for_keys = ScreenAction(*key) == SHOW_HELP && (*key != '?' || !text_typed);
            if (!asks_for_keys) return key;
            ShowKeyList();  // over the grid, while the prompt waits
            continue;
        }
        if (ScreenAction(*key) == QUIT) {
            screen_state.quit_asked = true;
            return std::nullopt;
        }
        RefuseUnseen(*key);
    }
}

// Takes the last character of UTF-8 text off, all its bytes.
void RemoveLastCharacter(std::string& text) {
    while (!text.empty() && Utf8Continues(text.back())) text.pop_back();
    if (!text.empty()) text.pop_back();
}

}  // namespace

// Edits a line of text after prompt on the message line, starting from
// offered: a printable key adds (the first replaces what was offered),
// Backspace takes back a character, Enter gives the text, Esc (or an ending
// signal) gives nothing. The text is shown with its control bytes in caret
// notation.
std::optional<std::string> AskLine(const std::string& prompt, size_t longest, const std::string& offered) {
    std::string& message = screen_state.message;
    std::string text = offered;
    bool replaces = !offered.empty();
    for (;;) {
        message = prompt + CaretNotation(text);
        std::optional<int> key = PromptKey(true);
        if (!key) break;
        if (IsEnter(*key)) {
            message.clear();
            return text;
        }
        if (IsBackspace(*key)) {
            RemoveLastCharacter(text);
        } else if (*key >= ' ' && *key < 256 && *key != 127 && (replaces || text.size() < longest)) {
            if (replaces) text.clear();
            text += static_cast<char>(*key);
        } else {
            beep();
        }
        replaces = false;
    }
    message.clear();
    return std::nullopt;
}

namespace {

// A whole number in the 32-bit range, with an optional sign and blanks
// around it, or nothing.
std::optional<int32_t> ParseInt32(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.size() > 1 && text[0] == '+' && std::isdigit(static_cast<unsigned char>(text[1]))) text.remove_prefix(1);
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The format for an export: one key, 1 or 2; Esc cancels.
std::optional<Format> AskFormat() {
    for (;;) {
        screen_state.message = "Export as " + MenuEntries(" or ") + "? Press " + MenuNumbers() + " (Esc cancels)";
        std::optional<int> key = PromptKey(false);
        if (!key) break;
        if (std::optional<Format> format = MenuFormat(*key - '0')) return format;
        beep();
    }
    screen_state.message.clear();
    return std::nullopt;
}

// Exports the table to name in format, through the same safe export as the
// line console, and says how it went.
void WriteTable(Format format, const std::string& name) {
    if (name.empty()) {
        Complain("No file name: nothing was written");
        return;
    }
    screen_state.message = "Writing " + CaretNotation(name) + "...";
    ShowFrame();  // the name stands there while an open or a write waits
    if (std::optional<FileFailure> failed = ExportTable(format, name)) {
        Complain(ErrorText(failed->what, failed->err));
        return;
    }
    screen_state.message = PointCount(numpoints) + " written to " + CaretNotation(name);
}

}  // namespace

void Complain(const std::string& what) {
    beep();
    screen_state.message = what;
}

// "New stepsize:" on the message line; a text that is not a whole number in
// the 32-bit range leaves the step and says so.
void AskStep() {
    std::optional<std::string> entered = AskLine("New stepsize: ", 40);
    if (!entered) return;
    if (std::optional<int32_t> cells = ParseInt32(*entered))
        SetStep(*cells);
    else
        Complain("Not a whole number from -2147483648 to 2147483647: " + Quoted(CaretNotation(*entered)) +
                 "; the step stays " + std::to_string(step));
}

// The screen's export dialog, as Compile is the line console's: asks for a
// format and a file name (which may hold blanks; the file last written or
// opened is offered) and exports the table.
void CompileOnScreen() {
    std::optional<Format> format = AskFormat();
    if (!format) return;
    std::optional<std::string> name = AskLine("File name (Esc cancels): ", MAXNAME + 1, editor.filename);
    if (name) WriteTable(*format, *name);
}

// Writes the table back to the file it came from, in that file's format;
// with none yet, the export dialog asks.
void WriteBack() {
    if (editor.filename.empty())
        CompileOnScreen();
    else
        WriteTable(editor.fileformat, editor.filename);
}

// Shows the quit question and waits for its answer; a resize, Ctrl-L and
// the like keep the question. On a terminal too small it shows below the
// size message, and q answers it there too.
std::optional<int> AskToQuit(const std::string& question) {
    std::optional<int> answer;
    do {
        screen_state.message = question;
        ShowFrame();
        answer = NextKey();
    } while (answer && OnlyRedraws(*answer));
    screen_state.message.clear();
    return answer;
}

bool AskYesNo(const std::string& question) {
    screen_state.message = question;
    std::optional<int> answer = PromptKey(false);
    screen_state.message.clear();
    return answer == 'y' || answer == 'Y';
}
