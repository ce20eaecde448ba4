// quernfile.h - whole-file reads and writes, and lines of a text in memory.
//
//     if (auto text = ReadFile("in.txt")) use(*text);  // nothing on failure
//     WriteFile("out.txt", text);                      // reports its own failures
//     std::string line = ReadLine(text, 2);            // second non-empty line
//     DeleteLine(text, 2);                             // text without line 2
//
// Files are read and written in binary mode, byte for byte. Failures are
// reported on stderr in one form, "what: system description of errno", and the
// operation gives up; the caller is not told.
#ifndef QUERNFILE_H
#define QUERNFILE_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reports a failure with the description of error number err. Stdout is
// flushed first so that the report follows what the console already shows.
inline void ReportError(const char* what, int err) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(err));
}

// Opens path in mode, or reports why not and gives null. A name holding a zero
// byte is refused rather than cut short at it, which would open another file.
inline std::FILE* OpenFile(const std::string& path, const char* mode) {
    std::FILE* file = nullptr;
    if (path.find('\0') != std::string::npos)
        errno = EINVAL;
    else
        file = std::fopen(path.c_str(), mode);
    if (!file) ReportError("Error opening file", errno);
    return file;
}

// The whole content of the file at path, or nothing after a report.
inline std::optional<std::string> ReadFile(const std::string& path) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) return std::nullopt;
    // Read to the end rather than trusting a seek: that also serves pipes,
    // directories and files that change size, with no limit but memory.
    std::optional<std::string> content;
    try {
        content.emplace();
        char chunk[1 << 16];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content->append(chunk, got);
        if (std::ferror(file)) {
            ReportError("Error reading file", errno);
            content.reset();
        }
    } catch (const std::bad_alloc&) {
        ReportError("Error allocating memory for file content", ENOMEM);
        content.reset();
    }
    std::fclose(file);
    return content;
}

// Creates or empties the file at path and writes exactly the bytes of text.
// A failure, also one that only shows when the data is flushed at close, is
// reported once.
inline void WriteFile(const std::string& path, std::string_view text) {
    std::FILE* file = OpenFile(path, "wb");
    if (!file) return;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int err = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) ReportError("Error writing to file", err);
}

// The non-empty runs of text between separator characters, in order.
inline std::vector<std::string_view> SplitLines(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> lines;
    size_t start = text.find_first_not_of(separators);
    while (start != std::string_view::npos) {
        size_t end = std::min(text.find_first_of(separators, start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(separators, end);
    }
    return lines;
}

// Line n (counted from 1) of str, where lines are the runs of characters
// between carriage returns and line feeds; empty lines are not counted. Empty
// when there is no line n. Running out of memory ends the process (status 1).
inline std::string ReadLine(std::string_view str, uint32_t n) {
    try {
        std::vector<std::string_view> lines = SplitLines(str, "\r\n");
        return n >= 1 && n <= lines.size() ? std::string(lines[n - 1]) : std::string();
    } catch (const std::bad_alloc&) {
        std::fputs("Error: memory allocation failed.\n", stderr);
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
