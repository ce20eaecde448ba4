// What the front ends share about a session: the key bindings, the status
// line, the export menu's numbers, the quit question, and how a session ends.
#include <string>

#include "editor/editor.h"
#include "front/session/keys.h"
#include "front/session/session.h"
#include "quern/quernconsole.h"
#include "quern/querntext.h"

std::optional<KeyAction> BoundAction(int key, bool screen) {
    for (const KeyBinding& binding : KEY_BINDINGS)
        if (binding.key == key && (screen || !binding.screen_only)) return binding.action;
    return std::nullopt;
}

std::string StatusLine() {
    return "Number of Points: " + std::to_string(numpoints) + " X: " + std::to_string(X) + " Y: " + std::to_string(Y) +
           " STEPSIZE: " + std::to_string(step) + " DWN?: " + std::to_string(down);
}

std::string MachineOnStatus() {
    // Cut short, so that with the longest status line it stays on its row.
    return session_machine ? "  MACHINE: " + CaretNotation(session_machine->name).substr(0, 24) : "";
}

std::optional<Format> MenuFormat(std::optional<int32_t> choice) {
    for (const FormatRow& row : FORMATS)
        if (choice == row.menu) return row.format;
    return std::nullopt;
}

std::string MenuEntries(std::string_view between) {
    std::string entries;
    for (const FormatRow& row : FORMATS)
        entries +=
            (entries.empty() ? "" : std::string(between)) + std::to_string(row.menu) + ". " + std::string(row.label);
    return entries;
}

std::string MenuNumbers() {
    std::string numbers;
    for (const FormatRow& row : FORMATS) numbers += (numbers.empty() ? "" : " or ") + std::to_string(row.menu);
    return numbers;
}

std::string QuitQuestion(uint32_t unexported) {
    return PointCount(unexported) + " not yet exported would be lost: q again quits, any other key goes on";
}

std::optional<int> AnswerToQuit(bool screen, const std::function<std::optional<int>(const std::string&)>& ask) {
    uint32_t unexported = UnexportedPoints();
    if (unexported == 0) return std::nullopt;
    std::optional<int> answer = ask(QuitQuestion(unexported));
    if (!answer || BoundAction(*answer, screen) == QUIT) return std::nullopt;
    return answer;
}

std::optional<Failure> EndSession(bool terminal_gone) {
    StopIfSignalled();
    if (terminal_gone) {
        // The person went with the terminal: saved as a closed terminal's
        // SIGHUP would, whether or not one follows.
        RescueUnexported();
        return Failure{EXIT_FAILED, ""};
    }
    return SessionFailure();
}

std::string PenwoldSays(std::string_view subject, std::string_view what, int err) {
    std::string line = "penwold";
    for (std::string_view part : {subject, what})
        if (!part.empty()) line += ": " + CaretNotation(part);
    return err == 0 ? line : ErrorText(line, err);
}

Failure Failed(ExitCode code, std::string_view subject, std::string_view what, int err) {
    return {code, PenwoldSays(subject, what, err)};
}

int EndWith(const std::optional<Failure>& failure) {
    if (!failure) return EXIT_DONE;
    if (!failure->said.empty()) Report(failure->said);
    return failure->code;
}

std::optional<Failure> SessionFailure() {
    bool delivered = FlushOutput() && console_output.error == 0;
    std::string said;
    auto say = [&said](std::string_view what, int err) { said += (said.empty() ? "" : "\n") + ErrorText(what, err); };
    if (console_input.error != 0) say("Error reading input", console_input.error);
    if (!delivered) say("Error writing output", console_output.error);
    if (said.empty() && !editor.exportfailed) return std::nullopt;
    return Failure{EXIT_FAILED, said};
}
