// Exports end to end where the file system gets in the way: a file is replaced
// whole or not at all, every kind of target keeps what its name means, and
// every failure shows in the exit status.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <functional>
#include <optional>
#include <thread>

#include "tests/texts.h"
#include "tests/run_penwold.h"

namespace {

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The temporary files a replace makes, if any was left behind.
std::vector<std::string> StrayFiles(const fs::path& dir) {
    std::vector<std::string> stray;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename().string().starts_with(".penwold-")) stray.push_back(entry.path());
    return stray;
}

using ExportFailure = ScratchTest;

// Replaces the child's descriptor fd with a fresh open of path.
void Reopen(int fd, const char* path, int flags) {
    int opened = open(path, flags);
    if (opened < 0 || dup2(opened, fd) < 0) _exit(125);
    close(opened);
}

struct TargetCase {
    std::string label;
    std::function<void(const fs::path&)> setup;  // makes the target in the folder
    std::string name;                            // what the export is told
    std::string report;                          // standard error
    std::function<void(const fs::path&)> check;  // what the folder must hold afterwards
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.label; }

class ExportTarget : public ScratchTest, public testing::WithParamInterface<TargetCase> {};

TEST_P(ExportTarget, KeepsWhatTheNameMeans) {
    const TargetCase& c = GetParam();
    c.setup(dir);
    HandToNobody(dir);
    RunOptions options;
    options.unprivileged = true;
    options.before_exec = [] { umask(022); };
    RunResult run = Run(std::string(TWO_POINTS) + "y1 " + c.name + "\ne", options);
    EXPECT_EQ(run.err, c.report);
    EXPECT_EQ(run.status, c.report.empty() ? 0 : 1);
    EXPECT_EQ(LastStatus(run.out), Status(2, 20, 20, 5, 1));  // the editor went on
    c.check(dir);
    EXPECT_EQ(StrayFiles(dir), std::vector<std::string>{});
}

void Nothing(const fs::path&) {}

void WriteOld(const fs::path& path, fs::perms mode) {
    WriteWhole(path, "old\n");
    fs::permissions(path, mode);
}

const std::string OLD = "old\n";
const std::string NEW(TWO_POINTS_GCODE);

INSTANTIATE_TEST_SUITE_P(
    Names, ExportTarget,
    testing::Values(
        TargetCase{"a new file gets 0666 less the umask", Nothing, "new.gcode", "",
                   [](const fs::path& dir) {
                       EXPECT_EQ(ReadWhole(dir / "new.gcode"), NEW);
                       EXPECT_EQ(ModeOf(dir / "new.gcode"), 0644u);
                   }},
        TargetCase{"an existing file keeps its mode, the sticky bit too",
                   [](const fs::path& dir) { WriteOld(dir / "old.gcode", fs::perms(01640)); }, "old.gcode", "",
                   [](const fs::path& dir) {
                       EXPECT_EQ(ReadWhole(dir / "old.gcode"), NEW);
                       EXPECT_EQ(ModeOf(dir / "old.gcode"), 01640u);
                   }},
        TargetCase{"a link stays a link and its file is replaced",
                   [](const fs::path& dir) {
                       fs::create_directory(dir / "sub");
                       WriteOld(dir / "sub" / "real.gcode", fs::perms(0644));
                       fs::create_symlink("real.gcode", dir / "sub" / "link");
                       fs::create_symlink("sub/link", dir / "outer");
                   },
                   "outer", "",
                   [](const fs::path& dir) {
                       EXPECT_EQ(fs::read_symlink(dir / "outer"), "sub/link");
                       EXPECT_EQ(fs::read_symlink(dir / "sub" / "link"), "real.gcode");
                       EXPECT_EQ(ReadWhole(dir / "sub" / "real.gcode"), NEW);
                   }},
        TargetCase{"a dangling link makes its file, named from the link's folder",
                   [](const fs::path& dir) {
                       fs::create_directory(dir / "sub");
                       fs::create_symlink("made.gcode", dir / "sub" / "link");
                   },
                   "sub/link", "",
                   [](const fs::path& dir) {
                       EXPECT_TRUE(fs::is_symlink(dir / "sub" / "link"));
                       EXPECT_EQ(ReadWhole(dir / "sub" / "made.gcode"), NEW);
                       EXPECT_FALSE(fs::exists(dir / "made.gcode"));
                   }},
        TargetCase{"a read-only file is refused",
                   [](const fs::path& dir) { WriteOld(dir / "ro.gcode", fs::perms(0444)); }, "ro.gcode",
                   "Error opening file: Permission denied\n",
                   [](const fs::path& dir) { EXPECT_EQ(ReadWhole(dir / "ro.gcode"), OLD); }},
        TargetCase{"a new file in a read-only folder is refused",
                   [](const fs::path& dir) {
                       fs::create_directory(dir / "ro");
                       fs::permissions(dir / "ro", fs::perms(0555));
                   },
                   "ro/new.gcode", "Error opening file: Permission denied\n",
                   [](const fs::path& dir) { EXPECT_EQ(ScratchTest::FilesIn(dir / "ro"), std::vector<std::string>{}); }},
        TargetCase{"a writable file in a read-only folder is written where it is",
                   [](const fs::path& dir) {
                       fs::create_directory(dir / "ro");
                       WriteOld(dir / "ro" / "old.gcode", fs::perms(0644));
                       fs::permissions(dir / "ro", fs::perms(0555));
                   },
                   "ro/old.gcode", "",
                   [](const fs::path& dir) { EXPECT_EQ(ReadWhole(dir / "ro" / "old.gcode"), NEW); }},
        TargetCase{"a missing folder", Nothing, "missing/out.gcode",
                   "Error opening file: No such file or directory\n",
                   [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "missing")); }},
        TargetCase{"a full device", Nothing, "/dev/full", "Error writing to file: No space left on device\n",
                   [](const fs::path& dir) { EXPECT_EQ(ScratchTest::FilesIn(dir), std::vector<std::string>{}); }},
        TargetCase{"a name over 4096 bytes", Nothing, std::string(5000, 'n'), "Error opening file: File name too long\n",
                   [](const fs::path& dir) { EXPECT_EQ(ScratchTest::FilesIn(dir), std::vector<std::string>{}); }},
        TargetCase{"a name holding a zero byte", Nothing, std::string("a\0b", 3), "Error opening file: Invalid argument\n",
                   [](const fs::path& dir) { EXPECT_EQ(ScratchTest::FilesIn(dir), std::vector<std::string>{}); }},
        TargetCase{"a longer file with two names changes under both",
                   [](const fs::path& dir) {
                       WriteWhole(dir / "one.gcode", std::string(5000, 'x'));
                       fs::create_hard_link(dir / "one.gcode", dir / "two.gcode");
                   },
                   "one.gcode", "",
                   [](const fs::path& dir) {
                       EXPECT_EQ(ReadWhole(dir / "two.gcode"), NEW);
                       EXPECT_TRUE(fs::equivalent(dir / "one.gcode", dir / "two.gcode"));
                   }}));

TEST_F(ExportFailure, AsRootAReplacedFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    WriteOld(dir / "theirs.gcode", fs::perms(0604));
    ASSERT_EQ(chown((dir / "theirs.gcode").c_str(), NOBODY, NOBODY + 1), 0);
    RunResult run = Run(std::string(TWO_POINTS) + "y1 theirs.gcode\n");
    EXPECT_EQ(run.status, 0);
    struct stat info {};
    ASSERT_EQ(stat((dir / "theirs.gcode").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, NOBODY);
    EXPECT_EQ(info.st_gid, NOBODY + 1);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadWhole(dir / "theirs.gcode"), NEW);
}

ino_t InodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// An access control list in the form the kernel keeps in
// system.posix_acl_access: the owner, the group and others as the mode has
// them, and one more user who may read and write.
std::string AccessList(uid_t user) {
    std::string list;
    auto add = [&list](uint16_t tag, uint16_t perm, uint32_t id) {
        for (uint32_t part : {uint32_t{tag} | uint32_t{perm} << 16, id})
            for (int shift = 0; shift < 32; shift += 8) list += static_cast<char>(part >> shift & 0xff);
    };
    for (int shift = 0; shift < 32; shift += 8) list += static_cast<char>(2 >> shift & 0xff);  // version 2
    add(0x01, 6, UINT32_MAX);  // the owner: rw
    add(0x02, 6, user);        // that user: rw
    add(0x04, 4, UINT32_MAX);  // the group: r
    add(0x10, 6, UINT32_MAX);  // the mask: rw
    add(0x20, 4, UINT32_MAX);  // others: r
    return list;
}

std::string Attribute(const fs::path& path, const char* name) {
    std::string value(256, '\0');
    ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
    value.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return value;
}

// A replaced file keeps its extended attributes and its access control
// list: what others may do with it does not change because it was exported.
TEST_F(ExportFailure, AReplacedFileKeepsItsAccessListAndAttributes) {
    fs::path file = dir / "d.gcode";
    WriteOld(file, fs::perms(0644));
    const std::string list = AccessList(NOBODY - 1);
    if (setxattr(file.c_str(), "user.origin", "kept", 4, 0) != 0 ||
        setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder takes no extended attributes or access lists";
    HandToNobody(dir);
    RunOptions options;
    options.unprivileged = true;
    RunResult run = Run(std::string(TWO_POINTS) + "y1 d.gcode\n", options);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWhole(file), NEW);
    EXPECT_EQ(Attribute(file, "user.origin"), "kept");
    EXPECT_EQ(Attribute(file, "system.posix_acl_access"), list);
    EXPECT_EQ(ModeOf(file), 0664u);  // the mask shows as the group's bits
    EXPECT_EQ(StrayFiles(dir), std::vector<std::string>{});
}

struct KeptCase {
    std::string about;
    std::function<std::string(const fs::path&)> make;  // makes the file in an empty folder, gives its name there
    uid_t owner;                                        // and the owner and group it is then given
    gid_t group;
};

// A file that a new file renamed over it could not stand for is written
// where it is, and keeps its owner and group.
TEST_F(ExportFailure, AFileOfAnotherOwnerOrGroupKeepsThem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user and group";
    const KeptCase cases[] = {
        // A new file renamed over it would be the writer's.
        {"a writable file of another owner in a folder open to all",
         [](const fs::path& folder) {
             fs::create_directory(folder / "shared");
             fs::permissions(folder / "shared", fs::perms(0777));
             WriteOld(folder / "shared" / "theirs.gcode", fs::perms(0666));
             return "shared/theirs.gcode";
         },
         NOBODY - 1, NOBODY},
        // The new file cannot take a group the writer is not in.
        {"a file of a group the writer is not in",
         [](const fs::path& folder) {
             WriteOld(folder / "d.gcode", fs::perms(0664));
             HandToNobody(folder);
             return "d.gcode";
         },
         NOBODY, NOBODY - 1},
    };
    fs::permissions(dir, fs::perms(0755));
    for (const KeptCase& c : cases) {
        fs::path folder = dir / std::to_string(&c - cases);
        fs::create_directory(folder);
        std::string name = folder.filename().string() + "/" + c.make(folder);
        fs::path file = dir / name;
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0) << c.about;
        ino_t before = InodeOf(file);
        RunOptions options;
        options.unprivileged = true;
        RunResult run = Run(std::string(TWO_POINTS) + "y1 " + name + "\n", options);
        EXPECT_EQ(run.err, "") << c.about;
        EXPECT_EQ(run.status, 0) << c.about;
        EXPECT_EQ(ReadWhole(file), NEW) << c.about;
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0) << c.about;
        EXPECT_EQ(info.st_uid, c.owner) << c.about;
        EXPECT_EQ(info.st_gid, c.group) << c.about;
        EXPECT_EQ(info.st_ino, before) << c.about;
    }
    EXPECT_EQ(StrayFiles(dir), std::vector<std::string>{});
}

// The new file is made beside the file a link leads to, not beside the link:
// a link in a folder closed to new files still has its file replaced whole.
TEST_F(ExportFailure, ALinkIntoAnotherFolderHasItsFileReplacedThere) {
    fs::create_directory(dir / "real");
    WriteOld(dir / "real" / "d.gcode", fs::perms(0644));
    fs::create_directory(dir / "links");
    fs::create_symlink("../real/d.gcode", dir / "links" / "d.gcode");
    fs::permissions(dir / "links", fs::perms(0555));
    HandToNobody(dir);
    ino_t before = InodeOf(dir / "real" / "d.gcode");
    RunOptions options;
    options.unprivileged = true;
    RunResult run = RunPenwold(std::string(TWO_POINTS) + "y1 d.gcode\n", dir / "links", options);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadWhole(dir / "real" / "d.gcode"), NEW);
    EXPECT_NE(InodeOf(dir / "real" / "d.gcode"), before) << "written in place, not replaced";
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "d.gcode"));
    EXPECT_EQ(StrayFiles(dir), std::vector<std::string>{});
}

// Every new file of a session gets 0666 less the umask, the umask of the
// session unchanged by the first.
TEST_F(ExportFailure, EveryNewFileGetsTheModeTheUmaskLeaves) {
    RunOptions options;
    options.before_exec = [] { umask(027); };
    RunResult run = Run("y1 a\ny2 b\ny1 c\n", options);
    EXPECT_EQ(run.status, 0);
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(ModeOf(dir / name), 0640u) << name;
}

// A file the kernel will not let be replaced because something is mounted on
// it is written where it is.
TEST_F(ExportFailure, AFileWithAMountOnItIsWrittenInPlace) {
    WriteOld(dir / "d.gcode", fs::perms(0644));
    WriteOld(dir / "source", fs::perms(0644));
    if (mount((dir / "source").c_str(), (dir / "d.gcode").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "needs root to mount a file";
    RunResult run = Run(std::string(TWO_POINTS) + "y1 d.gcode\n");
    umount2((dir / "d.gcode").c_str(), MNT_DETACH);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWhole(dir / "source"), NEW);  // what was mounted there
    EXPECT_EQ(StrayFiles(dir), std::vector<std::string>{});
}

// A new file that cannot be synced to disk is not renamed over the old one.
TEST_F(ExportFailure, AFailedSyncLeavesTheOldFileWhole) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace to make fsync fail";
    WriteOld(dir / "d.gcode", fs::perms(0644));
    RunOptions options;
    options.wrapper = {"strace", "-o", "/dev/null", "-e", "inject=fsync:error=EIO:when=1"};
    RunResult run = Run(std::string(TWO_POINTS) + "y1 d.gcode\n", options);
    EXPECT_EQ(run.err, "Error writing to file: Input/output error\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadWhole(dir / "d.gcode"), OLD);
    EXPECT_EQ(StrayFiles(dir), std::vector<std::string>{});
}

// A disk of its own for a test, small enough to fill, mounted at path while
// this record lives: a tmpfs of 8 KiB and a few files, or an ext4 file system
// of 2 MiB in an image beside it (which needs mkfs.ext4 and a loop device).
// Needs root.
struct SmallDisk {
    fs::path path;
    bool mounted;
    explicit SmallDisk(const fs::path& at, const std::string& kind = "tmpfs") : path(at) {
        fs::create_directory(path);
        if (kind == "tmpfs") {
            mounted = mount("penwold-test", path.c_str(), "tmpfs", 0, "size=8k,nr_inodes=8,mode=0755") == 0;
            return;
        }
        std::string image = path.string() + ".img";
        WriteWhole(image, "");
        fs::resize_file(image, 2 << 20);
        mounted = std::system(("mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1 && mount -o loop '" + image +
                               "' '" + path.string() + "' 2>/dev/null")
                                  .c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
};

// With no room for a new file, the old one is left alone: writing it where
// it is would cut it short.
TEST_F(ExportFailure, AFullDiskLeavesTheOldFileWhole) {
    SmallDisk disk(dir / "disk");
    if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small disk";
    const std::string good(TWO_POINTS_GCODE);
    WriteWhole(disk.path / "d.gcode", good);
    for (int i = 0; i < 100; ++i) {  // take every file the disk has left
        std::ofstream filler(disk.path / ("f" + std::to_string(i)));
        if (!filler) break;
    }
    RunResult run = Run(std::string(1000, ' ') + "y1 disk/d.gcode\n");
    EXPECT_EQ(run.err, "Error opening file: No space left on device\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadWhole(disk.path / "d.gcode"), good);
}

// Fills what room the disk at folder has left with one file.
void FillDisk(const fs::path& folder) {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(512, 'f');
    while (filler.write(block.data(), std::ssize(block)) && filler.flush()) {}
}

struct InPlaceCase {
    std::string label;
    std::string disk;       // the kind of a full small disk, or "" for a file-size limit
    bool read_only_folder;  // a writable file in a read-only folder, else a file with two names
    std::string report;
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.label; }

class InPlaceFailure : public ScratchTest, public testing::WithParamInterface<InPlaceCase> {};

// A file written where it is gets room for the whole text first, so a full
// disk or a size limit stops the export before any old byte is touched.
TEST_P(InPlaceFailure, LeavesTheOldBytesAsTheyWere) {
    const InPlaceCase& c = GetParam();
    bool full_disk = !c.disk.empty();
    std::optional<SmallDisk> disk;
    if (full_disk) {
        disk.emplace(dir / "disk", c.disk);
        if (!disk->mounted) GTEST_SKIP() << "needs root (and for ext4 mkfs.ext4 and a loop device) to mount a small disk";
    }
    fs::path folder = full_disk ? disk->path : dir;
    std::string name = full_disk ? "disk/" : "";
    if (c.read_only_folder) {
        fs::create_directory(folder / "ro");
        WriteOld(folder / "ro" / "d.gcode", fs::perms(0644));
        name += "ro/d.gcode";
    } else {
        WriteOld(folder / "d.gcode", fs::perms(0644));
        fs::create_hard_link(folder / "d.gcode", folder / "second.gcode");
        name += "d.gcode";
    }
    if (full_disk) FillDisk(folder);
    HandToNobody(dir);
    if (c.read_only_folder) fs::permissions(folder / "ro", fs::perms(0555));
    RunOptions options;
    options.unprivileged = c.read_only_folder;
    if (!full_disk)
        options.before_exec = [] {
            rlimit limit{10240, 10240};
            setrlimit(RLIMIT_FSIZE, &limit);
        };
    RunResult run = Run(std::string(1000, ' ') + "y1 " + name + "\ne", options);  // about 17 KB
    EXPECT_EQ(run.err, c.report);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LastStatus(run.out), Status(1000, 10, 5, 5, 0));  // the editor went on
    EXPECT_EQ(ReadWhole(dir / name), OLD);
    if (!c.read_only_folder) {
        EXPECT_EQ(ReadWhole(folder / "second.gcode"), OLD);
    }
    EXPECT_EQ(StrayFiles(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Targets, InPlaceFailure,
    testing::Values(
        InPlaceCase{"two names under a size limit", "", false, "Error writing to file: File too large\n"},
        InPlaceCase{"read-only folder under a size limit", "", true, "Error writing to file: File too large\n"},
        InPlaceCase{"two names on a full tmpfs", "tmpfs", false, "Error writing to file: No space left on device\n"},
        InPlaceCase{"read-only folder on a full tmpfs", "tmpfs", true,
                    "Error writing to file: No space left on device\n"},
        // ext4 keeps what a failed reservation added past the old end.
        InPlaceCase{"two names on a full ext4 disk", "ext4", false, "Error writing to file: No space left on device\n"}));

// An export into a pipe whose reader goes away fails like any other write;
// the editor goes on.
TEST_F(ExportFailure, AFifoWhoseReaderQuitsIsAFailedExport) {
    ASSERT_EQ(mkfifo((dir / "cnc.fifo").c_str(), 0644), 0);
    // The reader is there before the program opens the FIFO, takes the first
    // bytes and goes away.
    int fd = open((dir / "cnc.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::thread reader([fd] {
        pollfd p{fd, POLLIN, 0};
        char head[100];
        if (poll(&p, 1, 30'000) > 0 && read(fd, head, sizeof head) < 0) std::perror("reading the FIFO");
        close(fd);
    });
    // 4096 points in OpenSBP: about 73 KB, more than the pipe holds.
    RunResult run = Run(std::string(4096, ' ') + "y2 cnc.fifo\ne");
    reader.join();
    EXPECT_EQ(run.err, "Error writing to file: Broken pipe\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LastStatus(run.out), Status(4096, 10, 5, 5, 0));
}

// A sticky folder keeps others' files from being replaced, not written: a
// file that the user may write is written where it is, and keeps its owner.
TEST_F(ExportFailure, AWritableFileOfAnotherOwnerInAStickyFolderIsWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms(01777));
    WriteOld(dir / "shared" / "theirs.gcode", fs::perms(0666));
    ASSERT_EQ(chown((dir / "shared" / "theirs.gcode").c_str(), NOBODY - 1, NOBODY - 1), 0);
    fs::permissions(dir, fs::perms(0755));
    RunOptions options;
    options.unprivileged = true;
    RunResult run = Run(std::string(TWO_POINTS) + "y1 shared/theirs.gcode\n", options);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWhole(dir / "shared" / "theirs.gcode"), TWO_POINTS_GCODE);
    struct stat info {};
    ASSERT_EQ(stat((dir / "shared" / "theirs.gcode").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, NOBODY - 1);
    EXPECT_EQ(StrayFiles(dir), std::vector<std::string>{});
}

// Under a file-size limit smaller than the export, the write fails with its
// own message instead of killing the program, and nothing on disk changes.
TEST_F(ExportFailure, AFileSizeLimitLeavesTheOldFileWhole) {
    const std::string good = std::string(TWO_POINTS_GCODE);
    WriteWhole(dir / "d.gcode", good);
    RunOptions options;
    options.before_exec = [] {
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    std::string big_table(1000, ' ');  // 1000 points, about 15 KB of G-code
    RunResult run = Run(big_table + "y1 d.gcode\ny1 new.gcode\ne", options);
    EXPECT_EQ(run.err, "Error writing to file: File too large\nError writing to file: File too large\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadWhole(dir / "d.gcode"), good);
    EXPECT_EQ(Files(), std::vector<std::string>{"d.gcode"});
    EXPECT_EQ(LastStatus(run.out), Status(1000, 10, 5, 5, 0));  // the editor went on
}

// An open that waits (a FIFO nobody reads yet) waits with the name already on
// the console; a reader that comes then gets the whole file.
TEST_F(ExportFailure, AnExportThatWaitsHasSaidWhatItWrites) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    LiveRun run = StartPenwold(dir);
    ASSERT_GT(run.pid, 0);
    Send(run, std::string(TWO_POINTS) + "y1 fifo\n");
    EXPECT_NE(ReadUntil(run.from, "Compiling fifo...\n").find("Compiling fifo...\n"), std::string::npos);
    std::string received = ReadWhole(dir / "fifo");  // opening it lets the program go on
    EXPECT_EQ(received, TWO_POINTS_GCODE);
    EXPECT_NE(ReadUntil(run.from, "Finished compiling instructions\n").find("Finished"), std::string::npos);
    EXPECT_EQ(Finish(run), 0);
}

// /dev/stdout names whatever the console is; with the console in a file, the
// export goes into that very file where the console stands, after the
// frames before it, and neither cuts the file nor writes over what it held:
// both with "> file" and with ">> file".
TEST_F(ExportFailure, DevStdoutIsTheConsoleItselfWhereItStands) {
    for (int append : {0, O_APPEND}) {
        fs::path console = dir / "console";
        WriteWhole(console, "earlier\n");
        struct stat before {};
        ASSERT_EQ(stat(console.c_str(), &before), 0);
        RunOptions options;
        options.before_exec = [&console, append] {
            Reopen(1, console.c_str(), O_WRONLY | append);
            if (!append) lseek(1, 8, SEEK_SET);  // past what the file held, as "> file" leaves it after it
        };
        RunResult run = Run(std::string(TWO_POINTS) + "y1 /dev/stdout\nq", options);
        EXPECT_EQ(run.status, 0) << append;
        EXPECT_EQ(run.err, "") << append;
        struct stat after {};
        ASSERT_EQ(stat(console.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        std::string shown = ReadWhole(console);
        EXPECT_TRUE(shown.starts_with("earlier\n" + CLEAR + std::string(BANNER))) << append;
        EXPECT_EQ(shown.find('\0'), std::string::npos) << append;
        std::string exported =
            "Compiling /dev/stdout...\n" + std::string(TWO_POINTS_GCODE) + "Finished compiling instructions\n";
        EXPECT_NE(shown.find(exported), std::string::npos) << append;
        EXPECT_TRUE(shown.ends_with(CLEAR)) << append;  // later frames still follow
        fs::remove(console);
    }
}

struct StatusCase {
    std::string label;
    std::string keys;
    std::function<void()> before_exec;
    std::string report;
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }

class ExitStatus : public ScratchTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, TellsWhetherEverythingWasDelivered) {
    const StatusCase& c = GetParam();
    RunOptions options;
    options.before_exec = c.before_exec;
    RunResult run = Run(c.keys, options);
    EXPECT_EQ(run.err, c.report);
    EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ExitStatus,
    testing::Values(
        StatusCase{"every export written", "y1 a\ny2 b\n", nullptr, "", 0},
        StatusCase{"one export failed among good ones", "y1 a\ny1 missing/b\ny2 c\n", nullptr,
                   "Error opening file: No such file or directory\n", 1},
        StatusCase{"an invalid choice is not a failure", "y3 a\n\n", nullptr, "", 0},
        StatusCase{"input that cannot be read", "", [] { Reopen(0, "/", O_RDONLY | O_DIRECTORY); },
                   "Error reading input: Is a directory\n", 1},
        StatusCase{"a console that takes nothing", "e", [] { Reopen(1, "/dev/full", O_WRONLY); },
                   "Error writing output: No space left on device\n", 1},
        StatusCase{"a console that went away", "e",
                   [] {
                       int gone[2];
                       if (pipe(gone) != 0 || dup2(gone[1], 1) < 0) _exit(125);
                       close(gone[0]);
                   },
                   "", KilledBy(SIGPIPE)}));

// The name is shown with every control byte in caret notation, the last one too.
TEST_F(ExportFailure, ControlBytesOfANameAreShownInCaretNotation) {
    RunResult run = Run("y1 a\x1b[2J\x7f\x01z\x1f\n");
    EXPECT_NE(run.out.find("Compiling a^[[2J^?^Az^_...\n"), std::string::npos);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(Files(), std::vector<std::string>{"a\x1b[2J\x7f\x01z\x1f"});
    EXPECT_EQ(run.status, 0);
}

// The 8-bit controls too: CSI as a raw byte and as U+009B in UTF-8.
TEST_F(ExportFailure, EightBitControlsOfANameAreShownInCaretNotation) {
    RunResult run = Run("y1 b\x9b" "2J\xc2\x9b" "0m\xc3\xa9\n");
    EXPECT_NE(run.out.find("Compiling bM-^[2JM-^[0m\xc3\xa9...\n"), std::string::npos);
    EXPECT_EQ(run.out.find('\x9b'), std::string::npos);
    EXPECT_EQ(Files(), std::vector<std::string>{"b\x9b" "2J\xc2\x9b" "0m\xc3\xa9"});
    EXPECT_EQ(run.status, 0);
}

// A report at the end of the session follows the console's last clear.
TEST_F(ExportFailure, AReadErrorIsReportedAfterTheLastFrame) {
    RunOptions options;
    options.merged = true;
    options.before_exec = [] { Reopen(0, "/", O_RDONLY | O_DIRECTORY); };
    RunResult run = Run("", options);
    EXPECT_EQ(run.out, Frame(0, 5, 5, 5, 0) + CLEAR + "Error reading input: Is a directory\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(ExportFailure, ANameOverFourKilobytesIsRefusedAndShownCut) {
    std::string name = std::string(4096, 'n') + std::string(904, 'm');
    RunResult run = Run("y1 " + name + "\ne");
    EXPECT_NE(run.out.find("Compiling " + std::string(4096, 'n') + "...\nFinished"), std::string::npos);
    EXPECT_EQ(run.err, "Error opening file: File name too long\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LastStatus(run.out), Status(0, 10, 5, 5, 0));  // the rest of the name was read
}

// Standard error follows the console text it belongs to.
TEST_F(ExportFailure, AnErrorReportStandsBetweenItsConsoleLines) {
    RunOptions options;
    options.merged = true;
    RunResult run = Run("y1 missing/out.gcode\n", options);
    EXPECT_NE(run.out.find("Compiling missing/out.gcode...\n"
                           "Error opening file: No such file or directory\n"
                           "Finished compiling instructions\n"),
              std::string::npos);
}

}  // namespace
