// The text-file helpers in-process: lines of a text, and whole files on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "quern/quernfile.h"
#include "tests/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(ReadLine, CountsOnlyNonEmptyRunsBetweenCrAndLf) {
    const std::tuple<std::string, uint32_t, std::string> cases[] = {
        {"a\r\n\r\nb", 2, "b"},
        {"a\r\n\r\nb", 1, "a"},
        {"a\r\n\r\nb", 3, ""},
        {"a\r\n\r\nb", 0, ""},
        {"whole text", 1, "whole text"},
        {"\n\r\rfirst\rsecond\n", 1, "first"},  // separators at the start
        {"\n\r\rfirst\rsecond\n", 2, "second"},
        {"", 1, ""},
        {"\r\n\n", 1, ""},
        {"a\0b\nc"s, 1, "a\0b"s},  // zero bytes are ordinary characters
        {"x", 4294967295u, ""},
    };
    for (const auto& [text, n, line] : cases) EXPECT_EQ(ReadLine(text, n), line) << text << " " << n;
}

TEST(DeleteLine, RemovesLineNAndRewritesEveryLineWithOneLf) {
    const std::tuple<std::string, uint32_t, std::string> cases[] = {
        {"a\n\nb\nc", 2, "a\nc\n"},
        {"a\n\nb\nc", 0, "a\nb\nc\n"},  // nothing removed, still rewritten
        {"a\n\nb\nc", 4, "a\nb\nc\n"},
        {"a\n\nb\nc", 1, "b\nc\n"},
        {"a\n\nb\nc", 3, "a\nb\n"},
        {"a\r\nb\r\n", 1, "b\r\n"},  // a carriage return stays in its line
        {"", 1, ""},
        {"\n\n\n", 0, ""},
        {"\n\n\n", 1, ""},
        {"\na\n", 5, "a\n"},
    };
    for (auto [text, n, rewritten] : cases) {
        std::string& result = DeleteLine(text, n);
        EXPECT_EQ(&result, &text);
        EXPECT_EQ(text, rewritten) << n;
    }
}

TEST(DeleteLine, GrowsByOneByteOnlyWhenTheLastLineHadNoLineEnd) {
    const std::pair<std::string, size_t> cases[] = {
        {"a\nb", 4}, {"a\nb\n", 4}, {"\na\nb", 4}, {"a\n\nb", 4}, {"ab", 3}, {"", 0},
    };
    for (auto [text, size] : cases) EXPECT_EQ(DeleteLine(text, 0).size(), size) << text;
}

// No line is dropped, however long the text: a text past 100000 lines keeps
// them all, and each can be removed.
TEST(DeleteLine, DropsNoLineOfAVeryLongText) {
    std::string text;
    for (int i = 1; i <= 100001; ++i) text += std::to_string(i) + "\n";
    std::string expected = text;
    DeleteLine(text, 0);
    EXPECT_EQ(text, expected);
    DeleteLine(text, 100001);  // the line past 100000 is kept and can be removed
    EXPECT_EQ(text, expected.substr(0, expected.size() - "100001\n"s.size()));
    DeleteLine(text, 100000);
    EXPECT_EQ(text, expected.substr(0, expected.size() - "100000\n100001\n"s.size()));
}

// A fresh folder per test, removed afterwards.
struct FileTest : testing::Test {
    ScratchFolder scratch;
    fs::path dir = scratch.path;
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string Path(const char* name) { return (dir / name).string(); }
};

TEST_F(FileTest, WriteThenReadGivesBackEveryByte) {
    const std::string texts[] = {"", "G20\n", "a\r\nb\0c\n\xff"s, std::string(1 << 20, '\0') + "end"};
    for (const std::string& text : texts) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(WriteFile(Path("round"), text));
        EXPECT_EQ(fs::file_size(Path("round")), text.size());
        EXPECT_EQ(ReadFile(Path("round")), text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(FileTest, WriteEmptiesAnExistingFile) {
    std::ofstream(Path("old")) << "old content that is longer";
    EXPECT_TRUE(WriteFile(Path("old"), "new"));
    EXPECT_EQ(ReadFile(Path("old")), "new");
}

struct FailureCase {
    std::string path;
    std::string report;
};

TEST_F(FileTest, ReadFailuresAreReportedOnceAndGiveNothing) {
    const FailureCase cases[] = {
        {Path("missing"), "Error opening file: No such file or directory\n"},
        {dir.string(), "Error reading file: Is a directory\n"},
        {Path("a") + "\0b"s, "Error opening file: Invalid argument\n"},
    };
    for (const FailureCase& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadFile(c.path), std::nullopt);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << c.path;
    }
}

// A limit stops the read as soon as it is passed, also of a file without end.
TEST_F(FileTest, LoadStopsAtItsLimit) {
    WriteWhole(Path("ten"), "0123456789");
    EXPECT_EQ(std::get<std::string>(LoadFile(Path("ten"), 10)), "0123456789");
    for (const std::string& path : {Path("ten"), std::string("/dev/zero")}) {
        auto got = LoadFile(path, 9);
        ASSERT_TRUE(std::holds_alternative<FileFailure>(got)) << path;
        EXPECT_EQ(std::get<FileFailure>(got).err, EFBIG);
        EXPECT_STREQ(std::get<FileFailure>(got).what, "Error reading file");
    }
}

TEST_F(FileTest, WriteFailuresAreReportedOnce) {
    const FailureCase cases[] = {
        {Path("missing/out"), "Error opening file: No such file or directory\n"},
        {dir.string(), "Error opening file: Is a directory\n"},
        {Path(std::string(300, 'n').c_str()), "Error opening file: File name too long\n"},
        {Path("a") + "\0b"s, "Error opening file: Invalid argument\n"},
        {"/dev/full", "Error writing to file: No space left on device\n"},
    };
    for (const FailureCase& c : cases) {
        for (size_t size : {size_t{10}, size_t{1} << 20}) {  // failing at the close and at the write
            testing::internal::CaptureStderr();
            EXPECT_FALSE(WriteFile(c.path, std::string(size, 'x')));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << c.path << " " << size;
        }
    }
    EXPECT_FALSE(fs::exists(Path("a")));
}

// The program's own standard streams keep their files: standard input's is
// written where it is, standard output's and error's where the stream
// stands, after what it holds.
TEST_F(FileTest, TheFilesOfTheStandardStreamsAreNeverReplaced) {
    struct StreamCase {
        int fd;
        int flags;
        std::string after;
    };
    const StreamCase cases[] = {
        {0, O_RDONLY, "new\n"},
        {1, O_WRONLY | O_APPEND, "old\npending\nnew\n"},  // after what the console holds
        {2, O_WRONLY | O_APPEND, "old\nnew\n"},
    };
    for (const StreamCase& c : cases) {
        WriteWhole(Path("stream"), "old\n");
        struct stat before {};
        ASSERT_EQ(stat(Path("stream").c_str(), &before), 0);
        int saved = dup(c.fd);
        int stream = open(Path("stream").c_str(), c.flags);
        ASSERT_GE(stream, 0);
        dup2(stream, c.fd);
        close(stream);
        if (c.fd == 1) Output("pending\n");
        std::optional<FileFailure> failed = PutFile(Path("stream"), "new\n");
        dup2(saved, c.fd);
        close(saved);
        EXPECT_FALSE(failed) << c.fd;
        struct stat after {};
        ASSERT_EQ(stat(Path("stream").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.fd;
        EXPECT_EQ(ReadWhole(Path("stream")), c.after) << c.fd;
    }
}

// A link of /proc to a file that was deleted opens that file, although the
// link's text names another ("gone (deleted)", which may even exist): the
// file is written through the link, and the file the text names is left
// alone.
TEST_F(FileTest, ALinkToADeletedFileIsWrittenThroughTheLink) {
    WriteWhole(Path("gone"), "old content\n");
    int fd = open(Path("gone").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(Path("gone").c_str()), 0);
    WriteWhole(Path("gone (deleted)"), "a bystander\n");
    EXPECT_FALSE(PutFile("/proc/self/fd/" + std::to_string(fd), "new\n"));
    std::string held(64, '\0');
    held.resize(static_cast<size_t>(std::max<ssize_t>(pread(fd, held.data(), held.size(), 0), 0)));
    close(fd);
    EXPECT_EQ(held, "new\n");
    EXPECT_EQ(ReadWhole(Path("gone (deleted)")), "a bystander\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The number of descriptors the process holds.
size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Many writes, in every way a file can be written, leave no descriptor open:
// a long session must not run out of them.
TEST_F(FileTest, WritesLeaveNoDescriptorOpen) {
    WriteWhole(Path("replaced"), "old\n");
    std::filesystem::create_hard_link(Path("replaced"), Path("other"));
    WriteWhole(Path("whole"), "old\n");
    size_t before = OpenDescriptors();
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(PutFile(Path("whole"), "new\n"));
        EXPECT_FALSE(PutFile(Path("replaced"), "new\n"));  // two names: in place
        EXPECT_TRUE(PutFile(Path("missing/x"), "new\n"));
        EXPECT_TRUE(PutFile("/dev/full", "new\n"));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// SIGPIPE, ignored while a pipe or device is written, has its action back
// afterwards, so that a console whose reader has gone still ends the program.
TEST_F(FileTest, SigpipeHasItsActionBackAfterAWrite) {
    // The tests that talk to a live program ignore SIGPIPE for good.
    void (*before)(int) = signal(SIGPIPE, SIG_DFL);
    for (const char* target : {"/dev/null", "/dev/full"}) {
        PutFile(target, "x");
        struct sigaction now {};
        sigaction(SIGPIPE, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << target;
    }
    signal(SIGPIPE, before);
}

}  // namespace
