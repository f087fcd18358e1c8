#include "platform/leftovers.h"

#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kWholeMark = ".bramble-", kPartPrefix = ".bramble-part-";

/// Digits only, as a process id; 0 otherwise.
pid_t pidOf(std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return 0;
    long long pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

} // namespace

pid_t leftoverOwner(std::string_view name) {
    if (name.starts_with(kPartPrefix)) {
        // .bramble-part-PID-N
        std::string_view rest = name.substr(kPartPrefix.size());
        const auto dash = rest.find('-');
        std::string_view counter = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
        if (counter.starts_with('l')) counter.remove_prefix(1); // a link being made
        if (counter.empty() || counter.find_first_not_of("0123456789") != std::string_view::npos) return 0;
        return pidOf(rest.substr(0, dash));
    }
    // .NAME.bramble-PID-XXXXXX
    if (name.size() < 2 || name[0] != '.') return 0;
    const auto mark = name.rfind(kWholeMark);
    if (mark == std::string_view::npos || mark == 0) return 0;
    std::string_view rest = name.substr(mark + kWholeMark.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() - dash - 1 != 6) return 0;
    return pidOf(rest.substr(0, dash));
}

int removeLeftovers(int folderFd) {
    if (folderFd < 0) return 0;
    const int own = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return 0;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return 0;
    }
    int removed = 0;
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
        const pid_t pid = leftoverOwner(entry->d_name);
        if (pid == 0 || pid == self || !processGone(pid)) continue;
        // A symbolic link being put in place: removed as a link, never followed.
        if (struct stat link {}; ::fstatat(folderFd, entry->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISLNK(link.st_mode)) {
            if (link.st_uid == me && ::unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
            continue;
        }
        const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        // A writer that still runs (elsewhere, under another process id space) holds its file locked.
        const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && ::unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

int removeLeftovers(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int removed = removeLeftovers(fd);
    ::close(fd);
    return removed;
}

void removeLeftoversOnce(int folderFd) {
    struct stat st {};
    if (folderFd < 0 || ::fstat(folderFd, &st) != 0) return;
    // Again after a while: a window lives long, and runs may be killed in the meantime.
    constexpr auto kAgainAfter = std::chrono::seconds(10);
    static std::mutex mutex;
    static std::map<std::pair<dev_t, ino_t>, std::chrono::steady_clock::time_point> seen;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        auto [it, added] = seen.try_emplace({st.st_dev, st.st_ino}, now);
        if (!added && now - it->second < kAgainAfter) return;
        it->second = now;
    }
    removeLeftovers(folderFd);
}

int makeTemporaryBeside(const std::filesystem::path& target, std::string& path) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    removeLeftovers(folder);
    std::string leaf = target.filename().string();
    const std::string tail = std::string(kWholeMark) + std::to_string(::getpid()) + "-XXXXXX";
    // A long name is shortened, so that the temporary's name still fits the folder.
    if (leaf.size() + 1 + tail.size() > NAME_MAX) leaf.resize(NAME_MAX - 1 - tail.size());
    std::string pattern = (folder / ("." + leaf + tail)).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Held while it is written: one that nobody holds and whose process is gone is left over.
    ::flock(fd, LOCK_EX | LOCK_NB);
    path = std::move(pattern);
    return fd;
}

} // namespace platform
