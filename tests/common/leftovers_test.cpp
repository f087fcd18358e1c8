// What killed runs leave beside their files: which names are ours, and which of them the sweep
// removes (a gone process, nobody holding the lock, this user's) and which it keeps.
#include "platform/leftovers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

/// The id of a process that has ended (a child, waited for).
pid_t goneProcess() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stdio flushing, so the child does not print the test
    // program's buffered output a second time.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The child is reaped by now, so the id names no process at all. Linux hands ids out in rising
    // order, so this one is not soon given to another process.
    return child;
}

} // namespace

TEST(Leftovers, NamesOfOursCarryTheProcessId) {
    struct Case {
        const char* name;
        pid_t owner;
    };
    // An owner of 0 means the name is not ours. A name made beside a file needs six characters
    // after the id: "Ab12Cd" passes, "short" has five and gives 0. ".bramble-77-Ab12Cd" gives 0
    // too, as no file name stands before the marker.
    for (const auto& c : std::vector<Case>{{".bramble-part-123-0", 123},
                                           {".bramble-part-123-17", 123},
                                           {".bramble-part-123-l4", 123},
                                           {".a.kel.bramble-77-Ab12Cd", 77},
                                           {".name.with.dots.bramble-9-x_Y-z1", 9},
                                           {".a.kel.Ab12Cd", 0},
                                           {".bramble-part-123", 0},
                                           {".bramble-part-x-1", 0},
                                           {".a.kel.bramble-77-short", 0},
                                           {"a.kel.bramble-77-Ab12Cd", 0},
                                           {".bramble-77-Ab12Cd", 0},
                                           {".a.bramble-0-Ab12Cd", 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::leftoverOwner(c.name), c.owner);
    }
}

TEST(Leftovers, OnlyFilesOfGoneProcessesThatNobodyHoldsAreRemoved) {
    TempDir dir;
    const std::string dead = std::to_string(goneProcess()), alive = std::to_string(::getpid());
    const std::string part = ".bramble-part-" + dead + "-3", whole = ".x.dun.bramble-" + dead + "-Qw12Er",
                      link = ".bramble-part-" + dead + "-l0", held = ".bramble-part-" + dead + "-4",
                      running = ".bramble-part-" + alive + "-5", users = ".x.dun.Qw12Er",
                      others = ".bramble-part-" + dead + "-6";
    writeFile(dir / part, "half of an entry");
    writeFile(dir / whole, "DUN!half of an archive");
    ASSERT_EQ(::symlink("/nowhere", (dir / link).c_str()), 0);
    writeFile(dir / held, "written by a process elsewhere");
    writeFile(dir / running, "being written");
    writeFile(dir / users, "DUN!a user's file of that shape");
    writeFile(dir / others, "another user's");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / others).c_str(), 65534, 65534), 0);
    }
    const int lockedFd = ::open((dir / held).c_str(), O_RDONLY);
    // A flock belongs to the open file description, so this lock stands against any other open of
    // the file, even one made in this same process. It has to stay until removeLeftovers has
    // returned; closing the descriptor gives it up.
    ASSERT_EQ(::flock(lockedFd, LOCK_EX), 0);

    EXPECT_EQ(platform::removeLeftovers(dir.path()), 3);
    ::close(lockedFd);
    EXPECT_FALSE(fs::exists(dir / part));
    EXPECT_FALSE(fs::exists(dir / whole));
    // exists() follows links and /nowhere is not there, so it would say false even with the link
    // left behind. is_symlink looks at the link itself.
    EXPECT_FALSE(fs::is_symlink(dir / link));
    EXPECT_TRUE(fs::exists(dir / held));
    EXPECT_TRUE(fs::exists(dir / running));
    // This name ends in six characters like ours but carries no marker and no process id, so
    // nothing ties it to a run that is gone.
    EXPECT_TRUE(fs::exists(dir / users));
    if (root) {
        EXPECT_TRUE(fs::exists(dir / others));
    }
}

TEST(Leftovers, ATemporaryBesideAFileIsOursAndLocked) {
    TempDir dir;
    std::string path;
    const int fd = platform::makeTemporaryBeside(dir / "a.kel", path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::leftoverOwner(fs::path(path).filename().string()), ::getpid());
    EXPECT_EQ(fs::path(path).parent_path(), dir.path());
    // Held: another open file description cannot take the lock.
    const int other = ::open(path.c_str(), O_RDONLY);
    // LOCK_NB makes a held lock fail at once; without it the call would wait for a lock that this
    // same thread holds, and the test would hang.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    ::close(fd);
    // A name too long for a temporary beside it is shortened, not refused.
    std::string pathLong;
    // File names usually end at 255 bytes. The leading dot, ".bramble-", an id of at least one
    // digit, "-" and six characters add 18 or more, so 250 would grow to at least 268. The
    // shortened name must still give its owner back.
    const int fdLong = platform::makeTemporaryBeside(dir / std::string(250, 'n'), pathLong);
    ASSERT_GE(fdLong, 0);
    EXPECT_EQ(platform::leftoverOwner(fs::path(pathLong).filename().string()), ::getpid());
    ::close(fdLong);
}
