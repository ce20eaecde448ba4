// quernfile.h - whole-file reads and writes, and lines of a text in memory.
//
//     if (auto text = ReadFile("in.txt")) use(*text);  // nothing on failure
//     if (!WriteFile("out.txt", text)) ...             // reports its own failures
//     std::string line = ReadLine(text, 2);            // second non-empty line
//     DeleteLine(text, 2);                             // text without line 2
//
// Files are read and written byte for byte. WriteFile replaces a file whole, so
// a failed write never leaves a cut-off file behind. Failures are reported on
// stderr in one form, "what: system description of errno", and the operation
// gives up: ReadFile gives nothing and WriteFile false.
#ifndef QUERNFILE_H
#define QUERNFILE_H

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Reports a failure with the description of error number err. Stdout is
// flushed first so that the report follows what the console already shows.
inline void ReportError(const char* what, int err) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(err));
}

// Why a file operation gave up: what it was doing, and the error number.
struct FileFailure {
    const char* what;
    int err;
};

// The whole content of the file at path, or nothing after a report. A caller
// that reports in its own words passes failure, which is then filled in
// instead; one that expects a small file passes limit, and a file larger
// than that fails with EFBIG. A name holding a zero byte is refused rather
// than cut short at it, which would open another file.
inline std::optional<std::string> ReadFile(const std::string& path, FileFailure* failure = nullptr,
                                           size_t limit = SIZE_MAX) {
    auto fail = [&](const char* what, int err) -> std::optional<std::string> {
        if (failure)
            *failure = {what, err};
        else
            ReportError(what, err);
        return std::nullopt;
    };
    if (path.find('\0') != std::string::npos) return fail("Error opening file", EINVAL);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail("Error opening file", errno);
    // Read to the end rather than trusting a seek: that also serves pipes,
    // directories and files that change size.
    std::optional<std::string> content;
    try {
        content.emplace();
        char chunk[1 << 16];
        size_t got;
        while (content->size() <= limit && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            content->append(chunk, got);
        if (std::ferror(file))
            content = fail("Error reading file", errno);
        else if (content->size() > limit)
            content = fail("Error reading file", EFBIG);
    } catch (const std::bad_alloc&) {
        content = fail("Error allocating memory for file content", ENOMEM);
    }
    std::fclose(file);
    return content;
}

// Writes all of text to fd, however the system splits it. False, with errno
// set, when a write fails.
inline bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t wrote = write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return false;
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

// The folder that holds the file named path.
inline std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a name leads once its symbolic links are followed.
struct LinkEnd {
    std::string path;  // the name of the file at the end of the chain
    bool magic;        // a link of /proc (such as /dev/stdout) was passed: no
                       // path stands for what such a link opens
};

// Follows the chain of symbolic links that starts at path, each relative
// target taken from its link's folder. Nothing, with errno set, when a link
// cannot be read or the chain does not end.
inline std::optional<LinkEnd> FollowLinks(std::string path) {
    bool magic = false;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return LinkEnd{path, magic};
        struct statfs where;  // of the link's folder: statfs of the link would follow it
        if (statfs(FolderOf(path).c_str(), &where) == 0 && where.f_type == PROC_SUPER_MAGIC) magic = true;
        std::string target(PATH_MAX, '\0');
        ssize_t size = readlink(path.c_str(), target.data(), target.size());
        if (size < 0) return std::nullopt;
        if (static_cast<size_t>(size) == target.size()) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        target.resize(static_cast<size_t>(size));
        path = target.starts_with('/') ? target : FolderOf(path) + "/" + target;
    }
    errno = ELOOP;
    return std::nullopt;
}

// Creates a new, empty file with an unused name in folder, exclusively, that
// only its owner can read. Gives its descriptor and sets name, or -1 with
// errno set.
inline int CreateTempFile(const std::string& folder, std::string& name) {
    static std::random_device entropy;
    for (int tries = 0; tries < 100; ++tries) {
        name = folder + "/.penwold-" + std::to_string(entropy()) + std::to_string(entropy()) + ".tmp";
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The mode a file created now gets: 0666 less the umask.
inline mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Creates or empties the file at path and writes text into it where it is.
inline bool WriteInPlace(const std::string& path, std::string_view text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        ReportError("Error opening file", errno);
        return false;
    }
    bool written = WriteAll(fd, text);
    int err = errno;
    if (close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) ReportError("Error writing to file", err);
    return written;
}

// Writes text into the new file fd, syncs it, gives it the owner (when run as
// root) and the mode of the file it is to replace, or a new file's mode, and
// closes it. False, with errno set, when any step fails.
inline bool FillNewFile(int fd, std::string_view text, const struct stat* old) {
    bool done = WriteAll(fd, text) && fsync(fd) == 0;
    if (done && old && geteuid() == 0) done = fchown(fd, old->st_uid, old->st_gid) == 0;
    if (done) done = fchmod(fd, old ? old->st_mode & 07777 : NewFileMode()) == 0;
    int err = errno;
    if (close(fd) != 0 && done) return false;
    errno = err;
    return done;
}

// Makes a rename last: syncs the folder that holds path. A folder that cannot
// be synced still holds the rename.
inline void SyncFolderOf(const std::string& path) {
    int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    fsync(folder);
    close(folder);
}

// Writes exactly the bytes of text to the file at path, creating it or
// replacing what it held. Gives false after a report when it could not.
//
// A regular file is replaced whole: the text goes to a new file beside it,
// which is synced and then renamed over it, so a failure (a full disk, a size
// limit) leaves the old file exactly as it was, or no file where there was
// none. A symbolic link stays a link; the file it leads to is replaced. Where a
// rename would change what the name means, or cannot be made although the
// file can be written, the file is written where it is: a device, a FIFO or
// anything else that is not a regular file, a file with more than one name, a
// name reached through /proc, a file in a folder closed to new files, and a
// file that a sticky folder or a mount keeps from being replaced.
inline bool WriteFile(const std::string& path, std::string_view text) {
    if (path.find('\0') != std::string::npos) {
        ReportError("Error opening file", EINVAL);
        return false;
    }
    struct stat old;
    bool exists = stat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        ReportError("Error opening file", errno);
        return false;
    }
    std::optional<LinkEnd> end = FollowLinks(path);
    if (!end) {
        ReportError("Error opening file", errno);
        return false;
    }
    if (exists) {
        struct stat at;
        bool same = lstat(end->path.c_str(), &at) == 0 && at.st_dev == old.st_dev && at.st_ino == old.st_ino;
        if (!S_ISREG(old.st_mode) || old.st_nlink > 1 || end->magic || !same) return WriteInPlace(path, text);
        // A file the user may not write is refused, as opening it would be,
        // although a new file could be renamed over it.
        int probe = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0) {
            ReportError("Error opening file", errno);
            return false;
        }
        close(probe);
    }
    std::string temp;
    int fd = CreateTempFile(FolderOf(end->path), temp);
    if (fd < 0) {
        // A folder closed to new files still lets a writable file be written;
        // any other failure (a full disk) would cut that file short.
        bool closed = errno == EACCES || errno == EPERM || errno == EROFS;
        if (exists && closed) return WriteInPlace(path, text);
        ReportError("Error opening file", errno);
        return false;
    }
    bool filled = FillNewFile(fd, text, exists ? &old : nullptr);
    if (filled && rename(temp.c_str(), end->path.c_str()) == 0) {
        SyncFolderOf(end->path);
        return true;
    }
    int err = errno;
    unlink(temp.c_str());
    // A sticky folder keeps a file of another owner from being replaced, a
    // mount keeps its file; both can still be written.
    bool renamable = err != EPERM && err != EBUSY;
    if (filled && exists && !renamable) return WriteInPlace(path, text);
    ReportError("Error writing to file", err);
    return false;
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
