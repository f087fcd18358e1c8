#include "writers/beside_file.h"

#include "platform/archive_lock.h"
#include "platform/leftovers.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace writers {

BesideFile::~BesideFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool BesideFile::open(const std::filesystem::path& target) {
    target_ = platform::rewriteTarget(target);
    std::filesystem::path folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    // Named with our process id and locked while it is written: what a killed run left is told
    // apart from anyone else's file, and swept by the next run in this folder.
    std::string pattern;
    fd_ = platform::makeTemporaryBeside(target_, pattern);
    if (fd_ < 0) {
        error_ = "cannot write in " + folder.string() + " (" + std::strerror(errno) + ")";
        return false;
    }
    temporary_ = pattern;
    platform::takeModeOf(fd_, target_); // the archive keeps its owner and mode
    return true;
}

bool BesideFile::commit(platform::ArchiveLock* lock) {
    if (fd_ < 0) return false;
    const int locked = lock ? ::dup(fd_) : -1;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error_ = std::strerror(errno);
        if (locked >= 0) ::close(locked);
        return false;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error_ = std::strerror(errno);
        if (locked >= 0) ::close(locked);
        return false;
    }
    temporary_.clear();
    if (lock) lock->moveTo(locked);
    return true;
}

} // namespace writers
