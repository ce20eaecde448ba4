// quernwrite.h - writing a file safely, and how a file operation fails.
//
//     if (auto failed = PutFile("out.txt", text)) ReportFailure(*failed);
//     if (auto failed = PutNewFile("new.txt", text)) ...  // never touches an existing file
//
// PutFile replaces a file whole, so a failed write never leaves a cut-off
// file behind, and the new file keeps the old one's owner, mode and extended
// attributes; what must be written where it is (a device, a file with two
// names, a file whose owner or attributes a new file cannot carry) gets its
// room reserved first, and the program's own standard output is written
// where it stands. Every operation gives its failure as one FileFailure,
// which is reported as "what: system description of errno" (ReportError).
// quern/quernfile.h's WriteFile writes through PutFile.
//
// Only open, stat, lstat, readlink, rename, unlink and calls on an open
// descriptor (extended attributes included) touch the file system here and
// in quern/quernfile.h: the editor's fuzz harness redirects exactly those by
// name into its scratch folder (see fuzz/editor_fuzz.cpp).
#ifndef QUERNWRITE_H
#define QUERNWRITE_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>

#include "quern/quernconsole.h"

// The fixed messages that say which step of a file operation failed; those
// of a read are in quern/quernfile.h.
inline constexpr char OPEN_ERROR[] = "Error opening file";
inline constexpr char WRITE_ERROR[] = "Error writing to file";
// A new file that cannot be given the owner, group or extended attributes
// of the file it is to replace; PutFile then writes that file in place.
inline constexpr char KEEP_ERROR[] = "Error keeping the file's owner and attributes";

// Why a file operation gave up: the fixed message of the step that failed,
// and the error number.
struct FileFailure {
    const char* what;
    int err;
};

inline void ReportFailure(const FileFailure& failure) { ReportError(failure.what, failure.err); }

// Closes fd, which was opened for writing. Gives failed, or, when nothing
// failed before, the failure of the close itself (some file systems report
// a failed write only there).
inline std::optional<FileFailure> CloseChecked(int fd, std::optional<FileFailure> failed) {
    if (close(fd) != 0 && !failed) return FileFailure{WRITE_ERROR, errno};
    return failed;
}

// Syncs the new file fd, unless a step failed already, and closes it. Gives
// the first failure.
inline std::optional<FileFailure> SyncAndClose(int fd, std::optional<FileFailure> failed) {
    if (!failed && fsync(fd) != 0) failed = FileFailure{WRITE_ERROR, errno};
    return CloseChecked(fd, failed);
}

// Writes all of text to fd, however the system splits it; gives up with
// EINTR once a signal that ends the program came (WriteWhole).
inline std::optional<FileFailure> WriteAll(int fd, std::string_view text) {
    if (int err = WriteWhole(fd, text)) return FileFailure{WRITE_ERROR, err};
    return std::nullopt;
}

// WriteAll with SIGPIPE ignored, so that a pipe or FIFO whose reader has gone
// away fails with EPIPE rather than ending the program; SIGPIPE's action is
// restored after.
inline std::optional<FileFailure> WriteAllToPipe(int fd, std::string_view text) {
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    std::optional<FileFailure> failed = WriteAll(fd, text);
    sigaction(SIGPIPE, &saved, nullptr);
    return failed;
}

// The folder that holds the file named path.
inline std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a name leads once its symbolic links are followed: the name of the
// file at the end of the chain, and that file as lstat sees it (nothing when
// there is no such file yet).
struct LinkEnd {
    std::string path;
    std::optional<struct stat> info;
};

// Follows the chain of symbolic links that starts at path, each relative
// target taken from its link's folder. Fails when a link cannot be read or
// the chain does not end.
inline std::variant<LinkEnd, FileFailure> FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) return LinkEnd{path, std::nullopt};
        if (!S_ISLNK(info.st_mode)) return LinkEnd{path, info};
        std::string target(PATH_MAX, '\0');
        ssize_t size = readlink(path.c_str(), target.data(), target.size());
        if (size < 0) return FileFailure{OPEN_ERROR, errno};
        if (static_cast<size_t>(size) == target.size()) return FileFailure{OPEN_ERROR, ENAMETOOLONG};
        target.resize(static_cast<size_t>(size));
        path = target.starts_with('/') ? target : FolderOf(path) + "/" + target;
    }
    return FileFailure{OPEN_ERROR, ELOOP};
}

inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether info is the file behind descriptor fd.
inline bool IsFileOf(int fd, const struct stat& info) {
    struct stat stream;
    return fstat(fd, &stream) == 0 && SameFile(stream, info);
}

// Creates a new, empty file with an unused name in folder, exclusively, that
// only its owner can read. Gives its descriptor and sets name.
inline std::variant<int, FileFailure> CreateTempFile(const std::string& folder, std::string& name) {
    static std::random_device entropy;
    for (int tries = 0; tries < 100; ++tries) {
        name = folder + "/.penwold-" + std::to_string(entropy()) + std::to_string(entropy()) + ".tmp";
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    return FileFailure{OPEN_ERROR, errno};
}

// The mode a file created now gets: 0666 less the umask.
inline mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The ways WriteFile can put a text at a name.
enum WriteWay {
    REPLACE_WHOLE,    // a new file beside the old, synced, then renamed over it
    WRITE_IN_PLACE,   // the file the name opens, written over and cut to the text's length
    WRITE_TO_STREAM,  // the program's own standard output or error, at its current position
    REFUSE,           // nothing is written
};

// What one look at a target decided.
struct WritePlan {
    WriteWay way;
    std::string file;                // REPLACE_WHOLE: the name to rename over
    std::optional<struct stat> old;  // REPLACE_WHOLE: the file replaced, if any
    FileFailure refusal;             // REFUSE: why
    int stream = -1;                 // WRITE_TO_STREAM: 1 or 2
};

// Decides how to write the file at path, from one look at what the name
// opens and where its symbolic links lead:
//
//     target                                              way
//     a name holding a zero byte, a link that cannot       refuse
//       be read, anything stat cannot see
//     no file yet (a dangling link: the file it names)     replace whole (a new file)
//     the program's own standard output or error          write to that stream
//     a device, a FIFO or anything not a regular file      write in place
//     a file with more than one hard link                  write in place
//     the program's own standard input                     write in place
//     a name whose links end elsewhere than it opens       write in place
//       (such as a link of /proc to a deleted file)
//     a regular file that the user may not write           refuse
//     any other regular file                               replace whole, or
//                                                            in place where the new file cannot
//                                                            carry its owner or attributes
inline WritePlan PlanWrite(const std::string& path) {
    auto refuse = [](int err) { return WritePlan{REFUSE, "", std::nullopt, {OPEN_ERROR, err}}; };
    if (path.find('\0') != std::string::npos) return refuse(EINVAL);
    struct stat opens;
    bool exists = stat(path.c_str(), &opens) == 0;
    if (!exists && errno != ENOENT) return refuse(errno);
    std::variant<LinkEnd, FileFailure> followed = FollowLinks(path);
    if (const FileFailure* failed = std::get_if<FileFailure>(&followed)) return refuse(failed->err);
    const LinkEnd* end = std::get_if<LinkEnd>(&followed);
    if (!exists) return {REPLACE_WHOLE, end->path, std::nullopt, {}};
    for (int stream : {1, 2})
        if (IsFileOf(stream, opens)) return {WRITE_TO_STREAM, "", std::nullopt, {}, stream};
    bool reached = end->info && SameFile(*end->info, opens);
    // Standard input's file, like the streams', keeps its identity while the program runs.
    if (!S_ISREG(opens.st_mode) || opens.st_nlink > 1 || IsFileOf(0, opens) || !reached)
        return {WRITE_IN_PLACE, "", std::nullopt, {}};
    // A file the user may not write is refused, as opening it would be,
    // although a new file could be renamed over it.
    int probe = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return refuse(errno);
    close(probe);
    return {REPLACE_WHOLE, end->path, opens, {}};
}

// Whether a failure to make a new file beside the old one, or to rename it
// over the old one, comes from the folder (closed to new files, read-only, a
// sticky folder that keeps another owner's file, a mount), or the new file
// cannot carry what the old one has: the file itself can still be written
// in place.
inline bool InPlaceStillPossible(const FileFailure& failure) {
    int err = failure.err;
    return failure.what == KEEP_ERROR || err == EACCES || err == EPERM || err == EROFS || err == EBUSY;
}

// Whether posix_fallocate failed only because the file or its file system
// cannot reserve space, which leaves the write to go on unreserved.
inline bool CannotReserve(int err) { return err == EINVAL || err == EOPNOTSUPP || err == ENODEV || err == ESPIPE; }

// How long a write that waits for a FIFO's reader to come sleeps before it
// looks again, in milliseconds. Nothing tells a writer that a reader came.
inline constexpr int READER_POLL_MS = 20;

// Opens the file at path to write it where it is, never waiting in the open:
// a FIFO that has no reader yet is opened again every READER_POLL_MS until
// one comes, in one poll with console_wake.fd, so that an ending signal ends
// the wait whenever it comes. The descriptor stays non-blocking, so that its
// writes wait in WriteWhole's poll too.
inline std::variant<int, FileFailure> OpenInPlace(const std::string& path) {
    for (;;) {
        if (InputWoken()) return FileFailure{OPEN_ERROR, EINTR};
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) return fd;
        int err = errno;
        struct stat info;
        if (err != ENXIO || stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return FileFailure{OPEN_ERROR, err};
        pollfd wake{console_wake.fd, POLLIN, 0};
        poll(&wake, console_wake.fd >= 0 ? 1 : 0, READER_POLL_MS);
    }
}

// Writes text over the file at path where it is. A regular file first gets
// room for the whole text reserved, so that a full disk or a size limit
// fails before any old byte is touched (a reservation that failed half-way
// is cut back to the old length); only then is the text written and the
// file cut to its length. A pipe or FIFO whose reader has gone away fails
// with EPIPE rather than ending the program. Nothing here waits beyond the
// reach of an ending signal (OpenInPlace, WriteWhole).
inline std::optional<FileFailure> WriteInPlace(const std::string& path, std::string_view text) {
    std::variant<int, FileFailure> opened = OpenInPlace(path);
    if (const FileFailure* failed = std::get_if<FileFailure>(&opened)) return *failed;
    int fd = std::get<int>(opened);
    struct stat info;
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    int reserved = regular && !text.empty() ? posix_fallocate(fd, 0, static_cast<off_t>(text.size())) : 0;
    if (reserved != 0 && !CannotReserve(reserved)) {
        if (ftruncate(fd, info.st_size) != 0) {}  // only room past the old end was added, if any
        close(fd);
        return FileFailure{WRITE_ERROR, reserved};
    }
    std::optional<FileFailure> failed = WriteAllToPipe(fd, text);
    if (!failed && regular && ftruncate(fd, static_cast<off_t>(text.size())) != 0)
        failed = FileFailure{WRITE_ERROR, errno};
    return CloseChecked(fd, failed);
}

// Writes text to the program's own standard output or error where it
// stands, after what the console has still to print: nothing it holds is
// cut or written over, and whoever reads the stream sees the text in order.
inline std::optional<FileFailure> WriteToStream(int stream, std::string_view text) {
    if (stream != 1) return WriteAllToPipe(stream, text);
    FlushOutput();
    return WriteAllToPipe(console_output.taken ? console_output.fd : 1, text);
}

// Gives the new file fd the extended attributes of the file old_fd, its
// access control list among them.
inline std::optional<FileFailure> CopyAttributes(int old_fd, int fd) {
    auto keep_failed = [] { return FileFailure{KEEP_ERROR, errno}; };
    ssize_t size = flistxattr(old_fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? std::nullopt : std::optional(keep_failed());
    std::string names(static_cast<size_t>(size), '\0');
    size = flistxattr(old_fd, names.data(), names.size());
    if (size < 0) return keep_failed();
    names.resize(static_cast<size_t>(size));
    for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char* name = names.c_str() + at;
        ssize_t length = fgetxattr(old_fd, name, nullptr, 0);
        std::string value(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length < 0 || (length = fgetxattr(old_fd, name, value.data(), value.size())) < 0) return keep_failed();
        if (fsetxattr(fd, name, value.data(), static_cast<size_t>(length), 0) != 0) return keep_failed();
    }
    return std::nullopt;
}

// Gives the new file fd what the file it is to replace carries besides its
// bytes: its owner and group, its mode, its extended attributes and access
// control list. A new file that replaces nothing gets a new file's mode.
inline std::optional<FileFailure> CarryOver(int fd, const std::optional<struct stat>& old, const std::string& file) {
    if (!old) {
        if (fchmod(fd, NewFileMode()) != 0) return FileFailure{WRITE_ERROR, errno};
        return std::nullopt;
    }
    struct stat made;
    if (fstat(fd, &made) != 0) return FileFailure{WRITE_ERROR, errno};
    if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) && fchown(fd, old->st_uid, old->st_gid) != 0)
        return FileFailure{KEEP_ERROR, errno};
    // After the owner, which a change clears the set-ID bits for, and before
    // the access control list, which sets the mode again.
    if (fchmod(fd, old->st_mode & 07777) != 0) return FileFailure{WRITE_ERROR, errno};
    int old_fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (old_fd < 0) return FileFailure{KEEP_ERROR, errno};
    std::optional<FileFailure> failed = CopyAttributes(old_fd, fd);
    close(old_fd);
    return failed;
}

// Writes text into the new file fd, gives it what the file it replaces
// carries (CarryOver), syncs it and closes it.
inline std::optional<FileFailure> FillNewFile(int fd, std::string_view text, const std::optional<struct stat>& old,
                                              const std::string& file) {
    std::optional<FileFailure> failed = WriteAll(fd, text);  // first: a write clears set-ID bits and capabilities
    if (!failed) failed = CarryOver(fd, old, file);
    return SyncAndClose(fd, failed);
}

// Makes a rename last: syncs the folder that holds path. A folder that cannot
// be synced still holds the rename.
inline void SyncFolderOf(const std::string& path) {
    int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    fsync(folder);
    close(folder);
}

// Puts text in a new file beside plan.file and renames it over that name.
inline std::optional<FileFailure> ReplaceWhole(const WritePlan& plan, std::string_view text) {
    std::string temp;
    std::variant<int, FileFailure> created = CreateTempFile(FolderOf(plan.file), temp);
    if (const FileFailure* failed = std::get_if<FileFailure>(&created)) return *failed;
    int fd = std::get<int>(created);
    std::optional<FileFailure> failed = FillNewFile(fd, text, plan.old, plan.file);
    if (!failed && rename(temp.c_str(), plan.file.c_str()) != 0) failed = FileFailure{WRITE_ERROR, errno};
    if (!failed) {
        SyncFolderOf(plan.file);
        return std::nullopt;
    }
    unlink(temp.c_str());
    return failed;
}

// Writes exactly the bytes of text to the file at path, creating it or
// replacing what it held, in the way PlanWrite chooses. Gives what went
// wrong, reporting nothing. A failed replace leaves the old file exactly as it
// was, or no file where there was none; where the folder refuses the new file
// or the rename, or the new file cannot carry the old one's owner, group or
// attributes, an existing file is written in place instead.
inline std::optional<FileFailure> PutFile(const std::string& path, std::string_view text) {
    WritePlan plan = PlanWrite(path);
    if (plan.way == REFUSE) return plan.refusal;
    if (plan.way == WRITE_TO_STREAM) return WriteToStream(plan.stream, text);
    if (plan.way == WRITE_IN_PLACE) return WriteInPlace(path, text);
    std::optional<FileFailure> failed = ReplaceWhole(plan, text);
    if (failed && plan.old && InPlaceStillPossible(*failed)) return WriteInPlace(path, text);
    return failed;
}

// Writes text to a new file at path, which must not exist yet (EEXIST
// otherwise): an existing file is never touched. The file is synced; a
// failed write leaves no file behind.
inline std::optional<FileFailure> PutNewFile(const std::string& path, std::string_view text) {
    if (path.find('\0') != std::string::npos) return FileFailure{OPEN_ERROR, EINVAL};
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return FileFailure{OPEN_ERROR, errno};
    std::optional<FileFailure> failed = SyncAndClose(fd, WriteAll(fd, text));
    if (failed) unlink(path.c_str());
    return failed;
}

#endif
