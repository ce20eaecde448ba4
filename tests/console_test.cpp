// The console helpers in-process, with captured output and a fed standard input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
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
    std::clearerr(stdin);
    std::rewind(stdin);
}

// Whatever is left of standard input.
std::string RestOfInput() {
    std::string rest;
    for (int c; (c = std::getchar()) != EOF;) rest += static_cast<char>(c);
    return rest;
}

TEST(IntToString, GivesThePlainDecimalForm) {
    const std::pair<int32_t, std::string> cases[] = {
        {0, "0"}, {47, "47"}, {-3, "-3"}, {100, "100"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(IntToString(n), text);
}

TEST(Colour, SequencesAreWrittenUnchanged) {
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

TEST(ReadChar, FlushesWhatWasPrintedBeforeItWaits) {
    FeedInput("k");
    std::fflush(stdout);
    int saved = dup(1);
    std::FILE* console = std::tmpfile();
    dup2(fileno(console), 1);
    std::fputs("prompt", stdout);
    int key = ReadChar();
    char shown[16] = {};
    ssize_t got = pread(fileno(console), shown, sizeof shown, 0);  // no flush of our own
    dup2(saved, 1);
    close(saved);
    std::fclose(console);
    EXPECT_EQ(key, 'k');
    EXPECT_EQ(std::string(shown, got > 0 ? static_cast<size_t>(got) : 0), "prompt");
    EXPECT_EQ(ReadChar(), EOF);
}

}  // namespace
