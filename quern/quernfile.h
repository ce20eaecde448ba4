// quernfile.h - whole-file reads and writes, and lines of a text in memory.
//
// The helpers that other programs call by these names: ReadFile, WriteFile,
// ReadLine and DeleteLine, with the fixed messages of their reports
// (OPEN_ERROR and the rest). The others are this program's own. How a file
// is written safely, and FileFailure, are in quern/quernwrite.h.
//
//     if (auto text = ReadFile("in.txt")) use(*text);    // nothing after a report
//     if (!WriteFile("out.txt", text)) ...               // false after a report
//     auto got = LoadFile("in.txt", limit);              // the text or a FileFailure; reports nothing
//     std::string line = ReadLine(text, 2);              // second non-empty line
//     DeleteLine(text, 2);                               // text without line 2
//
// Files are read and written byte for byte; WriteFile replaces a file whole
// (PutFile), so a failed write never leaves a cut-off file behind.
#ifndef QUERNFILE_H
#define QUERNFILE_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quern/quernconsole.h"
#include "quern/querntext.h"
#include "quern/quernwrite.h"

// The fixed messages of the steps of a read that OPEN_ERROR
// (quern/quernwrite.h) does not name.
inline constexpr char READ_ERROR[] = "Error reading file";
inline constexpr char ALLOCATION_ERROR[] = "Error allocating memory for file content";
inline constexpr char LINE_ALLOCATION_ERROR[] = "Error: memory allocation failed.";

// The whole content of the file at path, or why it could not be had. A file
// larger than limit fails with EFBIG as soon as the read passes the limit. A
// name holding a zero byte is refused rather than cut short at it, which
// would open another file.
inline std::variant<std::string, FileFailure> LoadFile(const std::string& path, size_t limit = SIZE_MAX) {
    if (path.find('\0') != std::string::npos) return FileFailure{OPEN_ERROR, EINVAL};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return FileFailure{OPEN_ERROR, errno};
    // Read to the end rather than trusting a size: that also serves pipes,
    // devices and files that change size.
    std::string content;
    std::optional<FileFailure> failed;
    try {
        char chunk[1 << 16];
        for (ssize_t got; !failed && (got = read(fd, chunk, sizeof chunk)) != 0;) {
            if (got < 0 && errno != EINTR)
                failed = FileFailure{READ_ERROR, errno};
            else if (got > 0 && static_cast<size_t>(got) > limit - content.size())
                failed = FileFailure{READ_ERROR, EFBIG};
            else if (got > 0)
                content.append(chunk, static_cast<size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        failed = FileFailure{ALLOCATION_ERROR, ENOMEM};
    }
    close(fd);
    if (failed) return *failed;
    return content;
}

// The whole content of the file at path, or nothing after a report.
inline std::optional<std::string> ReadFile(const std::string& path) {
    std::variant<std::string, FileFailure> got = LoadFile(path);
    if (const FileFailure* failure = std::get_if<FileFailure>(&got)) {
        ReportFailure(*failure);
        return std::nullopt;
    }
    return std::move(std::get<std::string>(got));
}

// Writes exactly the bytes of text to the file at path, as PutFile does.
// Gives false after a report when it could not.
inline bool WriteFile(const std::string& path, std::string_view text) {
    std::optional<FileFailure> failed = PutFile(path, text);
    if (failed) ReportFailure(*failed);
    return !failed;
}

// Line n (counted from 1) of str, where lines are the runs of characters
// between carriage returns and line feeds; empty lines are not counted. Empty
// when there is no line n. Running out of memory ends the process (status 1).
inline std::string ReadLine(std::string_view str, uint32_t n) {
    try {
        std::vector<std::string_view> lines = SplitLines(str, "\r\n");
        return n >= 1 && n <= lines.size() ? std::string(lines[n - 1]) : std::string();
    } catch (const std::bad_alloc&) {
        std::fputs(LINE_ALLOCATION_ERROR, stderr);
        std::fputs("\n", stderr);
        std::exit(1);
    }
}

// Rewrites str as its non-empty lines (split at line feeds; a carriage return
// stays in its line) without line n, counted from 1, each ended by one line
// feed. Any n that names no line removes nothing. Returns str.
inline std::string& DeleteLine(std::string& str, uint32_t n) {
    std::vector<std::string_view> lines = SplitLines(str, "\n");
    if (n >= 1 && n <= lines.size()) lines.erase(lines.begin() + (n - 1));
    // The views point into str, so the new text is built apart and moved in.
    std::string rewritten;
    for (std::string_view line : lines) {
        rewritten += line;
        rewritten += '\n';
    }
    str = std::move(rewritten);
    return str;
}

#endif
