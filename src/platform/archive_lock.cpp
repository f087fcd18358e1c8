#include "platform/archive_lock.h"

#include "platform/leftovers.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// An inode number is unique only within its device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

std::chrono::milliseconds archiveLockWait() {
    if (const char* text = std::getenv("BRAMBLE_LOCK_WAIT_MS")) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        // The whole text must be a number that is not negative: "500" gives 500 ms, while "5s",
        // "-1" and an empty value fall through to the default.
        if (end != text && *end == '\0' && value >= 0) return std::chrono::milliseconds(value);
    }
    return std::chrono::seconds(30);
}

fs::path rewriteTarget(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    // Follows a chain of links to its end; a dangling link makes this fail, and the path then
    // comes back unresolved.
    fs::path target = fs::canonical(path, ec);
    return ec ? path : target;
}

std::unique_ptr<ArchiveLock> ArchiveLock::acquire(const fs::path& path, std::string& error) {
    return acquire(path, archiveLockWait(), error);
}

std::unique_ptr<ArchiveLock> ArchiveLock::acquire(const fs::path& path, std::chrono::milliseconds wait,
                                                  std::string& error) {
    const fs::path target = rewriteTarget(path);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Reading access is enough for flock, so a write-protected archive can be locked too.
        // O_NONBLOCK keeps the open from hanging on a FIFO, and O_CLOEXEC keeps started programs
        // from inheriting the lock.
        int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            error = "cannot open " + target.string() + " (" + std::strerror(errno) + ")";
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved at once because the close below may change errno.
            const int err = errno;
            // A file system without locks must not make the archive uneditable.
            if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS)
                return std::unique_ptr<ArchiveLock>(new ArchiveLock(target, fd));
            ::close(fd);
            if (err != EWOULDBLOCK && err != EINTR) {
                error = "cannot lock " + target.string() + " (" + std::strerror(err) + ")";
                return nullptr;
            }
            // Checked only after a failed attempt, so a wait of zero still tries once.
            if (std::chrono::steady_clock::now() >= deadline) {
                error = target.string() + " is being changed by another program; try again when it has finished";
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // The holder before us may have replaced the file: the lock must be on the file the path names now.
        struct stat locked {}, named {};
        // On a mismatch the lock sits on a file that has been replaced; it is dropped and the loop
        // opens the path afresh.
        if (::fstat(fd, &locked) == 0 && ::stat(target.c_str(), &named) == 0 && sameFile(locked, named))
            return std::unique_ptr<ArchiveLock>(new ArchiveLock(target, fd));
        ::close(fd);
    }
}

ArchiveLock::~ArchiveLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool ArchiveLock::covers(const fs::path& other) const {
    // The names are compared first; the device and inode check below also catches hard links and
    // other spellings of the path.
    if (rewriteTarget(other) == path_) return true;
    std::error_code ec;
    return fs::equivalent(other, path_, ec);
}

void ArchiveLock::moveTo(int fd) {
    if (fd < 0) return;
    // The new descriptor is already locked, so releasing the old one last leaves no moment without
    // a lock.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int removeStaleTemporaries(const fs::path& archive, std::string_view) {
    return removeLeftovers(rewriteTarget(archive).parent_path());
}

void takeModeOf(int fd, const fs::path& target) {
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode_t mode = old.st_mode & 07777;
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && old.st_gid != ::getegid())
            mode &= ~static_cast<mode_t>(S_IRWXG);
        ::fchmod(fd, mode);
    } else {
        ::fchmod(fd, 0666 & ~fileCreationMask());
    }
}

} // namespace platform
