// The console helpers in-process, with captured output and a fed standard input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "quern/quernconsole.h"
#include "quern/querntermgrx.h"
#include "quern/querntext.h"
#include "tests/run_penwold.h"

namespace {

// Makes text the rest of standard input.
void FeedInput(const std::string& text) {
    std::FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fwrite(text.data(), 1, text.size(), in);
    std::rewind(in);
    ASSERT_NE(dup2(fileno(in), 0), -1);
    std::fclose(in);
    console_input = {};
}

// Whatever is left of standard input.
std::string RestOfInput() {
    std::string rest;
    for (int c; (c = ReadChar()) != EOF;) rest += static_cast<char>(c);
    return rest;
}

TEST(CaretNotation, ShowsEveryControlByteAsTwoPrintableOnes) {
    std::string controls;
    std::string shown;
    for (int byte = 1; byte < 0x20; ++byte) {
        controls += static_cast<char>(byte);
        shown += '^';
        shown += static_cast<char>('@' + byte);
    }
    EXPECT_EQ(CaretNotation(controls), shown);  // ^A to ^_
    EXPECT_EQ(CaretNotation("a\x1b[2J\x7fz \xc3\xa9~"), "a^[[2J^?z \xc3\xa9~");
}

// The 8-bit controls, such as CSI, drive a terminal too: as a raw byte where
// it is no part of a UTF-8 character, and as a character from U+0080 to
// U+009F in UTF-8. Both show as cat -v shows the byte; whole characters,
// and bytes that are not controls, stay.
TEST(CaretNotation, ShowsEightBitControlsAsMetaCarets) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x9b" "2J", "M-^[2J"},
        {"\xc2\x9b" "2J", "M-^[2J"},
        {"\x80\x9f\xc2\x80\xc2\x9f", "M-^@M-^_M-^@M-^_"},
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\xc3\x9b", "\xc3\x9b"},              // Û: 0x9B as part of a character
        {"\xe2\x9b\x84", "\xe2\x9b\x84"},      // a snowman, 0x9B in the middle
        {"\xe2\x82\x9b", "\xe2\x82\x9b"},      // a whole character that ends in 0x9B
        {"\xc2", "\xc2"},                      // a cut-off lead byte is no control
        {"\xc2\x1b", "\xc2^["},
        {"\xe2\x82", "\xe2M-^B"},               // a cut-off character: its stray 0x82 is shown
        {"\xc0\x9b\xed\xa0\x9b", "\xc0M-^[\xed\xa0M-^["},  // overlong and surrogate forms are no characters
        {"\xff\xfe\xa0", "\xff\xfe\xa0"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(CaretNotation(text), shown) << shown;
}

// A colour comes from the caller: its % signs are written, never read as a format.
TEST(Colour, APercentSignIsWrittenNotReadAsAFormat) {
    testing::internal::CaptureStdout();
    SetColour("\x1b[31m%s%n");
    ResetColour();
    FlushOutput();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[31m%s%n\x1b[0m");
}

TEST(Warn, PrintsTheLineThenTheBellAndTakesOneCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"Invalid compiliation format", "WARNING:Invalid compiliation format\n\a"},
        {"", "WARNING:\n\a"},
        {"100%s %d", "WARNING:100%s %d\n\a"},  // never a format
    };
    for (const auto& [message, shown] : cases) {
        FeedInput("xy");
        testing::internal::CaptureStdout();
        Warn(message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), shown);
        EXPECT_EQ(RestOfInput(), "y");
    }
}

TEST(Warn, ReturnsAtEndOfInput) {
    FeedInput("");
    testing::internal::CaptureStdout();
    Warn("done");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING:done\n\a");
}

struct IntCase {
    std::string input;
    std::optional<int32_t> value;
    std::string rest;  // what the read leaves unread
};

TEST(ReadInt, ReadsLikeScanfWithoutOverflow) {
    const IntCase cases[] = {
        {"42\n", 42, "\n"},
        {" \n\t -7x", -7, "x"},
        {"+3 ", 3, " "},
        {"1abc", 1, "abc"},
        {"abc", std::nullopt, "abc"},
        {"+abc", std::nullopt, "abc"},  // the sign is consumed
        {"-\n", std::nullopt, "\n"},
        {"2147483647\n", INT32_MAX, "\n"},
        {"-2147483648\n", INT32_MIN, "\n"},
        {"2147483648\n", std::nullopt, "\n"},  // out of range: digits consumed
        {"-2147483649\n", std::nullopt, "\n"},
        {"4294967297 name", std::nullopt, " name"},
        {"99999999999999999999999999e", std::nullopt, "e"},
        {"007", 7, ""},
        {"", std::nullopt, ""},
    };
    for (const IntCase& c : cases) {
        FeedInput(c.input);
        EXPECT_EQ(ReadInt(), c.value) << c.input;
        EXPECT_EQ(RestOfInput(), c.rest) << c.input;
    }
}

TEST(ReadWord, ReadsOneWordOfAnyLength) {
    const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
        {"name\n", "name", "\n"},
        {"\n\n  name rest", "name", " rest"},
        {"a/b.gcode", "a/b.gcode", ""},
        {std::string(5000, 'w') + "\n", std::string(5000, 'w'), "\n"},
        {"", std::nullopt, ""},
        {" \n\n", std::nullopt, ""},
    };
    for (const auto& [input, word, rest] : cases) {
        FeedInput(input);
        EXPECT_EQ(ReadWord(), word) << input;
        EXPECT_EQ(RestOfInput(), rest) << input;
    }
}

// Points the console at a scratch file for the life of the test, without
// flushing anything of its own, so a test sees exactly what the code under
// test wrote.
struct ConsoleFile : testing::Test {
    int saved = -1;
    std::FILE* console = nullptr;
    void SetUp() override {
        FlushOutput();
        saved = dup(1);
        console = std::tmpfile();
        ASSERT_NE(console, nullptr);
        dup2(fileno(console), 1);
        TakeConsole();  // as the program does: text gathers until it would wait
    }
    void TearDown() override {
        dup2(saved, 1);
        close(saved);
        std::fclose(console);
        console_output = {};
    }
    // What has reached the console so far.
    std::string Shown() {
        std::string shown(256, '\0');
        ssize_t got = pread(fileno(console), shown.data(), shown.size(), 0);
        shown.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return shown;
    }
};

TEST_F(ConsoleFile, ReadCharFlushesOnlyWhenItWouldWait) {
    FeedInput("ab");
    Output("frame 1;");
    EXPECT_EQ(ReadChar(), 'a');  // nothing read yet: flushes, then reads
    EXPECT_EQ(Shown(), "frame 1;");
    Output("frame 2;");
    EXPECT_EQ(ReadChar(), 'b');  // already read: no flush
    EXPECT_EQ(Shown(), "frame 1;");
    EXPECT_EQ(ReadChar(), EOF);  // would wait: flushes
    EXPECT_EQ(Shown(), "frame 1;frame 2;");
    EXPECT_TRUE(InputEnded());
    EXPECT_EQ(ReadChar(), EOF);  // the end stays
}

// Output once lost stays lost: a later flush that has nothing left to write
// still fails, with the first cause.
TEST_F(ConsoleFile, AFailedFlushKeepsItsFirstCause) {
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, 1);
    close(full);
    Output("lost");
    EXPECT_FALSE(FlushOutput());
    EXPECT_EQ(console_output.error, ENOSPC);
    console_output.error = 0;  // forget the cause: the console output itself still knows
    dup2(fileno(console), 1);
    EXPECT_FALSE(FlushOutput());
    EXPECT_NE(console_output.error, 0);
}

TEST(ReadChar, AFailedReadEndsTheInputAndKeepsItsCause) {
    int folder = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_NE(dup2(folder, 0), -1);
    close(folder);
    console_input = {};
    EXPECT_EQ(ReadChar(), EOF);
    EXPECT_TRUE(InputEnded());
    EXPECT_EQ(console_input.error, EISDIR);
    ResumeInput();  // a failure is not an end that a terminal can go on from
    EXPECT_TRUE(InputEnded());
    FeedInput("");
}

TEST(ReadWord, KeepsAtMostTheGivenBytesAndReadsTheRest) {
    FeedInput(std::string(5000, 'w') + " next");
    EXPECT_EQ(ReadWord(4097), std::string(4097, 'w'));
    EXPECT_EQ(RestOfInput(), " next");
}

// A program of someone else's that mixes the helpers with its own printf,
// puts and std::cout (tests/quern_caller.cpp) finds every byte on its
// standard output, in the order of the calls: with that output a pipe or a
// file, and whether it ends by returning from main or by fflush and _exit.
TEST(Caller, SeesEveryByteOfTheHelpersInCallOrder) {
    std::string grid = "\n&" + std::string(RESX - 1, ' ') + "\n";
    for (int row = 1; row < RESY; ++row) grid += std::string(RESX, ' ') + "\n";
    const std::string expected = "A\x1b[0mB\n\x1b[31mred\n\x1b[0mcout -3\nWARNING:careful\n\aafter the warning\n" +
                                 std::string(32, '\n') + grid + "end\n";
    for (bool to_file : {false, true})
        for (std::string ending : {"", "--flush"}) {
            SCOPED_TRACE((to_file ? "into a file, " : "into a pipe, ") + ending);
            ScratchFolder scratch;
            WriteWhole(scratch.path / "keys", "xy");
            int pipe_ends[2];
            ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
            int out = to_file ? open((scratch.path / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)
                              : pipe_ends[1];
            std::vector<std::string> args;
            if (!ending.empty()) args.push_back(ending);
            pid_t pid = StartProgram(QUERN_CALLER, args, [&] {
                dup2(open((scratch.path / "keys").c_str(), O_RDONLY), 0);
                dup2(out, 1);
            });
            close(pipe_ends[1]);
            if (to_file) close(out);
            std::string shown = ReadUntil(pipe_ends[0], std::string_view("\0never", 6));
            close(pipe_ends[0]);
            EXPECT_EQ(WaitForExit(pid, [] {}), 0);
            if (to_file) shown = ReadWhole(scratch.path / "out");
            EXPECT_EQ(shown, expected);
        }
}

}  // namespace
