// gcodelexer.h - a line of G-code as a GRBL 1.1 controller reads it, and a
// G-code number as GRBL reads one.
//
//     GcodeLine line = ReadGcodeLine("g1 X10 (to the side) Y-2.5 ; cut");
//     line.kept;   // "g1X10Y-2.5": what GRBL keeps of the line, in the case written
//     line.words;  // G 1, X 10, Y -2.5; nothing when what is kept is not all words
//     std::string_view text = "-12.5,3";
//     std::optional<double> x = TakeGcodeNumber(text);  // -12.5, and text is ",3"
//
// GRBL drops the blanks of a line, leaves out a comment in parentheses (up
// to its ')', or to the end of the line when there is none; a ';' or a '('
// inside it is comment too) and, outside one, everything from ';' on, and
// reads what it keeps, in upper case, as words: each a letter and a number.
// A line whose kept text starts with '$' is a command to GRBL itself, not
// G-code. Before any of that, GRBL takes its real-time commands out of the
// stream wherever they come, a comment too (see IsGrblRealTime).
//
// Control bytes, '/' and real-time bytes outside a comment, which GRBL would
// skip, leave a line unread here (no words): no line Penwold writes holds
// one, and a line that does is refused rather than guessed at.
//
// Pure code: nothing here sees a file or a port.
#ifndef GCODELEXER_H
#define GCODELEXER_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One word of a line: its letter in upper case, however it was written, and
// its number.
struct GcodeWord {
    char letter;
    double value;
};

// A line as GRBL reads it.
struct GcodeLine {
    std::string kept;                             // outside comments, without blanks, in the case written
    bool comment_open = false;                    // a '(' without its ')': the comment runs to the end
    std::optional<std::vector<GcodeWord>> words;  // what is kept, word by word; nothing when it is not all words
};

// The line (without its line end) as GRBL reads it.
GcodeLine ReadGcodeLine(std::string_view line);

// The number at the front of text as GRBL's read_float takes it: a sign if
// any ('-' or '+'), then digits with at most one decimal point among them,
// at least one digit ("5", "-12.5", ".5", "5.", "+2"); no exponent, no hex,
// no inf or nan. It is taken off text; nothing, and text as it was, where
// text starts with no such number. GRBL keeps 8 digits in a float; this
// keeps the number as written, in a double.
std::optional<double> TakeGcodeNumber(std::string_view& text);

// Whether GRBL 1.1 takes the byte as a real-time command wherever it comes
// in the stream, a comment too: '!' feed hold, '~' cycle start, '?' status
// report, Ctrl-X soft reset, and every byte above 0x7F (overrides, jog
// cancel, safety door; those it does not know it drops).
bool IsGrblRealTime(char c);

#endif
