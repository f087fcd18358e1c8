#pragma once
// An advisory lock (flock) on an archive file itself, held by every program that rewrites it:
// taken before the archive is read, moved onto the new file when that file replaces the old one,
// released when the edit is over. Waiters re-check that the path still names the file they locked.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

namespace fs = std::filesystem;

class ArchiveLock {
public:
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    ~ArchiveLock();

    /// Locks the file at `path` (a symbolic link's target), waiting up to `wait` (default: the
    /// lock wait of this process) for another holder. nullptr with `error` set when the file cannot
    /// be opened or another writer keeps it longer.
    static std::unique_ptr<ArchiveLock> acquire(const fs::path& path, std::string& error);
    static std::unique_ptr<ArchiveLock> acquire(const fs::path& path, std::chrono::milliseconds wait,
                                                std::string& error);

    /// The path that was locked, links resolved.
    const fs::path& path() const { return path_; }
    /// True when `other` names the locked file.
    bool covers(const fs::path& other) const;
    /// The file was replaced by a new one whose descriptor `fd` already holds the lock (taken while
    /// it was written); the lock follows it and the old file's lock is released. Takes `fd`.
    void moveTo(int fd);

private:
    ArchiveLock(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    fs::path path_;
    int fd_ = -1;
};

/// How long a writer waits for another one: $BRAMBLE_LOCK_WAIT_MS when set, else 30 seconds.
std::chrono::milliseconds archiveLockWait();

/// The path a rewrite of `path` must replace: a symbolic link's final target, else `path` itself.
fs::path rewriteTarget(const fs::path& path);
/// Gives the new file `fd`, which is to replace `target`, the mode and owner of the file there
/// (a group that cannot be kept gets no access); a new file gets 0666 less the umask.
void takeModeOf(int fd, const fs::path& target);

/// Removes what killed rewrites left beside `archive`: only temporaries with our mark (see
/// platform/leftovers.h), never a file merely of the shape `.NAME.XXXXXX` that starts with `magic`
/// (which may be a user's own). Returns how many were removed.
int removeStaleTemporaries(const fs::path& archive, std::string_view magic);

} // namespace platform
