#pragma once
// A new archive written beside its place (`.NAME.bramble-PID-XXXXXX`, held locked while it is
// written, so a later run can tell a killed run's leftover from a living writer's file) and renamed
// over it only when complete. The file it replaces keeps its mode and, where permitted, its owner and group; a
// symbolic link stays one and its target is the file rewritten.
#include <filesystem>
#include <string>

namespace platform {
class ArchiveLock;
}

namespace writers {

class BesideFile {
public:
    BesideFile() = default;
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;
    ~BesideFile(); // an uncommitted temporary is removed

    /// Creates the temporary beside `target`; false with `error()` set.
    bool open(const std::filesystem::path& target);
    int fd() const { return fd_; }
    /// Renames the finished file over the target; with `lock`, the archive's lock moves onto it.
    bool commit(platform::ArchiveLock* lock = nullptr);
    const std::string& error() const { return error_; }
    const std::filesystem::path& target() const { return target_; }

private:
    std::filesystem::path target_, temporary_;
    int fd_ = -1;
    std::string error_;
};

} // namespace writers
