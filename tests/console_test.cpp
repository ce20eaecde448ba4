// The console helpers in-process, with captured output and a fed standard input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "quern/quernconsole.h"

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

// A colour comes from the caller: its % signs are written, never read as a format.
TEST(Colour, APercentSignIsWrittenNotReadAsAFormat) {
    testing::internal::CaptureStdout();
    SetColour("\x1b[31m%s%n");
    ResetColour();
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

// Points stdout at a scratch file for the life of the test, without flushing
// anything of its own, so a test sees exactly what the code under test wrote.
struct ConsoleFile : testing::Test {
    int saved = -1;
    std::FILE* console = nullptr;
    void SetUp() override {
        std::fflush(stdout);
        saved = dup(1);
        console = std::tmpfile();
        ASSERT_NE(console, nullptr);
        dup2(fileno(console), 1);
    }
    void TearDown() override {
        std::fflush(stdout);
        std::clearerr(stdout);
        dup2(saved, 1);
        close(saved);
        std::fclose(console);
        console_output_error = 0;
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
    std::fputs("frame 1;", stdout);
    EXPECT_EQ(ReadChar(), 'a');  // nothing read yet: flushes, then reads
    EXPECT_EQ(Shown(), "frame 1;");
    std::fputs("frame 2;", stdout);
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
    std::fputs("lost", stdout);
    EXPECT_FALSE(FlushOutput());
    EXPECT_EQ(console_output_error, ENOSPC);
    console_output_error = 0;  // forget the cause: the stream itself still knows
    dup2(fileno(console), 1);
    EXPECT_FALSE(FlushOutput());
    EXPECT_NE(console_output_error, 0);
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

}  // namespace
