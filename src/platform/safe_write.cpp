#include "platform/safe_write.h"

#include "platform/leftovers.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <shared_mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string SafePathError::reason() const {
    switch (problem) {
    case SafePathProblem::None: return {};
    case SafePathProblem::UnsafeName: return "its name leads outside the destination folder";
    case SafePathProblem::LinkOnPath: return "a symbolic link is in its path (" + where + ")";
    case SafePathProblem::FileOnPath: return "a file stands where a folder must be (" + where + ")";
    case SafePathProblem::FolderAtPlace: return "a folder stands at its place";
    case SafePathProblem::SystemError: return std::strerror(systemError);
    case SafePathProblem::LinkTarget: return "its link target is not a file extracted here (" + where + ")";
    case SafePathProblem::PlaceTaken: return "something stands at its place";
    }
    return {};
}

mode_t permittedMode(mode_t stored) { return stored & 0777 & ~fileCreationMask(); }

bool validSparseMap(const std::vector<SparseExtent>& map, std::uint64_t fullSize) {
    std::uint64_t end = 0;
    for (const auto& piece : map) {
        if (piece.offset < end || piece.bytes > fullSize || piece.offset > fullSize - piece.bytes) return false;
        end = piece.offset + piece.bytes;
    }
    return true;
}

namespace {

/// Access time now, modification time as stored.
void metaTimes(const FileTime& mtime, struct timespec (&times)[2]) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<std::time_t>(mtime.seconds);
    times[1].tv_nsec = static_cast<long>(std::min<std::uint32_t>(mtime.nanoseconds, 999'999'999));
}

} // namespace

std::optional<std::vector<std::string>> entryPathParts(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = name.size();
        auto part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

namespace {

SafePathError systemError(int err, std::string where = {}) {
    return {SafePathProblem::SystemError, std::move(where), err};
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

namespace {

/// How an unnamed file gets its name: by its descriptor (AT_EMPTY_PATH, allowed to whoever opened
/// it since Linux 6.10, else to a holder of CAP_DAC_READ_SEARCH), else through /proc.
enum class LinkWay { Unknown, Descriptor, Proc, None };
std::atomic<LinkWay> gLinkWay{LinkWay::Unknown};

bool linkThroughProc(int fd, int folder, const std::string& name) {
    std::array<char, 40> self{};
    std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self.data(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

/// Names the unnamed file `fd` `name` in `folder`; false with errno set (EEXIST: something is there).
bool linkUnnamed(int fd, int folder, const std::string& name) {
    switch (gLinkWay.load(std::memory_order_relaxed)) {
    case LinkWay::Descriptor: return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
    case LinkWay::Proc: return linkThroughProc(fd, folder, name);
    case LinkWay::None: errno = EOPNOTSUPP; return false;
    case LinkWay::Unknown: break;
    }
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
        gLinkWay.store(LinkWay::Descriptor, std::memory_order_relaxed);
        return true;
    }
    if (errno != ENOENT) return false;
    if (linkThroughProc(fd, folder, name)) {
        gLinkWay.store(LinkWay::Proc, std::memory_order_relaxed);
        return true;
    }
    const int err = errno;
    if (err == ENOENT && ::access("/proc/self/fd", X_OK) != 0) gLinkWay.store(LinkWay::None, std::memory_order_relaxed);
    errno = err;
    return false;
}

} // namespace

// ---- SafeFile ----

SafeFile::SafeFile(SafeFile&& o) noexcept
    : folder_(std::move(o.folder_)), fd_(std::move(o.fd_)), tempName_(std::move(o.tempName_)),
      finalName_(std::move(o.finalName_)), shownPath_(std::move(o.shownPath_)), inPlace_(o.inPlace_),
      unnamed_(std::exchange(o.unnamed_, false)), createdMode_(o.createdMode_) {
    o.tempName_.clear();
}

SafeFile& SafeFile::operator=(SafeFile&& o) noexcept {
    if (this != &o) {
        discard();
        folder_ = std::move(o.folder_);
        fd_ = std::move(o.fd_);
        tempName_ = std::move(o.tempName_);
        finalName_ = std::move(o.finalName_);
        shownPath_ = std::move(o.shownPath_);
        inPlace_ = o.inPlace_;
        unnamed_ = std::exchange(o.unnamed_, false);
        createdMode_ = o.createdMode_;
        o.tempName_.clear();
    }
    return *this;
}

bool SafeFile::setReadOnly() {
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) return false;
    return ::fchmod(fd_.get(), st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) & 07777) == 0;
}

bool SafeFile::applyMeta(const FileMeta& meta) {
    if (!fd_) {
        errno = EBADF;
        return false;
    }
    if (meta.mode) {
        const mode_t wanted = permittedMode(*meta.mode);
        if (createdMode_ != wanted && ::fchmod(fd_.get(), wanted) != 0) return false;
    }
    if (meta.mtime) {
        struct timespec times[2];
        metaTimes(*meta.mtime, times);
        if (::futimens(fd_.get(), times) != 0) return false;
    }
    return true;
}

SafePathError SafeFile::commit() {
    if (unnamed_) {
        // The name is given only where nothing stands: linkat never replaces.
        SafePathError result;
        if (!fd_ || !folder_) {
            result = systemError(EBADF);
        } else if (!linkUnnamed(fd_.get(), folder_->get(), finalName_)) {
            // Something there, or no way to name it here: the caller takes the usual way.
            const int err = errno;
            const bool usual = err == EEXIST || gLinkWay.load(std::memory_order_relaxed) == LinkWay::None;
            result = usual ? SafePathError{SafePathProblem::PlaceTaken, {}, err} : systemError(err);
        } else if (::close(fd_.release()) != 0) {
            // The system may not have all of its bytes: it goes again.
            result = systemError(errno);
            ::unlinkat(folder_->get(), finalName_.c_str(), 0);
        }
        unnamed_ = false;
        discard();
        return result;
    }
    if (tempName_.empty()) return systemError(EBADF);
    SafePathError result = closeFile();
    // Nothing was at the place when the file was begun: it goes there unless something came since
    // (then it replaces that, as a file beside one always does).
    if (!result && inPlace_ &&
        ::renameat2(folder_->get(), tempName_.c_str(), folder_->get(), finalName_.c_str(), RENAME_NOREPLACE) == 0) {
        tempName_.clear();
    } else if (!result && ::renameat(folder_->get(), tempName_.c_str(), folder_->get(), finalName_.c_str()) != 0) {
        int err = errno;
        if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) result = {SafePathProblem::FolderAtPlace, {}, err};
        else result = systemError(err);
    } else if (!result) {
        tempName_.clear();
    }
    discard();
    return result;
}

SafePathError SafeFile::closeFile() {
    if (unnamed_) return {};
    if (fd_ && ::close(fd_.release()) != 0) return systemError(errno);
    return {};
}

void SafeFile::discard() {
    fd_.reset();
    if (!tempName_.empty() && folder_) ::unlinkat(folder_->get(), tempName_.c_str(), 0);
    tempName_.clear();
    folder_.reset();
}

// ---- SafeFolder ----

SafeFolder::SafeFolder(const fs::path& root, bool create) : rootPath_(root) {
    if (root.empty()) { // never the current folder by accident
        error_ = std::strerror(ENOENT);
        return;
    }
    std::error_code ec;
    if (create) fs::create_directories(root, ec);
    root_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_) error_ = std::strerror(errno);
    else removeLeftoversOnce(root_.get()); // what killed runs left here
}

fs::path SafeFolder::pathOf(std::string_view relative) const {
    std::string rel(relative);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rootPath_ / rel;
}

namespace {

/// Walks parts [from, count) below the folder `start`, never through a link; makes missing folders
/// when `create` (appending their paths to `made` when given). An invalid descriptor with no error
/// when a part is missing and `create` is off.
UniqueFd walkFrom(int start, const std::vector<std::string>& parts, std::size_t from, std::size_t count, bool create,
                  SafePathError& error, std::vector<std::string>* made = nullptr) {
    error = {};
    UniqueFd at(start >= 0 ? ::fcntl(start, F_DUPFD_CLOEXEC, 0) : -1);
    if (!at) {
        error = systemError(start >= 0 ? errno : EBADF);
        return {};
    }
    for (std::size_t i = from; i < count; ++i) {
        const char* part = parts[i].c_str();
        int next = ::openat(at.get(), part, kFolderFlags);
        if (next < 0 && errno == ENOENT) {
            if (!create) return {};
            if (::mkdirat(at.get(), part, 0777) == 0) {
                if (made) made->push_back(joined(parts, i + 1));
            } else if (errno != EEXIST) {
                error = systemError(errno, joined(parts, i + 1));
                return {};
            }
            next = ::openat(at.get(), part, kFolderFlags);
        }
        if (next < 0) {
            int err = errno;
            struct stat st {};
            if (::fstatat(at.get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                error = {SafePathProblem::LinkOnPath, joined(parts, i + 1), 0};
            else if (err == ENOTDIR || err == ELOOP)
                error = {SafePathProblem::FileOnPath, joined(parts, i + 1), 0};
            else
                error = systemError(err, joined(parts, i + 1));
            return {};
        }
        at.reset(next);
    }
    return at;
}

} // namespace

UniqueFd SafeFolder::walk(const std::vector<std::string>& parts, std::size_t count, bool create,
                          SafePathError& error) {
    return walkFrom(root_.get(), parts, 0, count, create, error);
}

SafePathError SafeFolder::makeFolders(std::string_view relative) {
    SafePathError error;
    auto parts = entryPathParts(relative);
    if (!parts) return {SafePathProblem::UnsafeName, std::string(relative), 0};
    walk(*parts, parts->size(), true, error);
    return error;
}

std::optional<struct stat> SafeFolder::inspect(std::string_view relative, SafePathError& error) {
    error = {};
    auto parts = entryPathParts(relative);
    if (!parts) {
        error = {SafePathProblem::UnsafeName, std::string(relative), 0};
        return std::nullopt;
    }
    UniqueFd folder = walk(*parts, parts->size() - 1, false, error);
    if (!folder) return std::nullopt;
    struct stat st {};
    if (::fstatat(folder.get(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) error = systemError(errno);
        return std::nullopt;
    }
    return st;
}

namespace {

/// $BRAMBLE_TEST_PAUSE_IN_FILE_MS: every file being extracted waits that long once its temporary
/// exists, so that tests can kill a run midway. Read once.
void pauseInFile() {
    static const long ms = [] {
        const char* text = std::getenv("BRAMBLE_TEST_PAUSE_IN_FILE_MS");
        return text && *text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

/// Opens a fresh temporary of ours in `folder`: a short name of our own with our process id, so it
/// fits whatever the entry's name length and a later run can tell it is left over. Locked while
/// it is open.
bool openTemporary(int folder, mode_t mode, std::string& name, UniqueFd& fd) {
    static std::atomic<unsigned> counter{0};
    static const std::string prefix = ".bramble-part-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        name = prefix + std::to_string(counter++);
        fd.reset(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST) break;
    }
    if (fd) {
        ::flock(fd.get(), LOCK_EX | LOCK_NB);
        pauseInFile();
        return true;
    }
    name.clear();
    return false;
}

/// FolderAtPlace when a folder stands at `name` in `folder`; a system error when it cannot be
/// looked at (a name too long ...), known before any byte is written.
SafePathError checkPlace(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return {SafePathProblem::FolderAtPlace, {}, 0};
    } else if (errno != ENOENT) {
        return systemError(errno);
    }
    return {};
}

/// Copies the closed staged `file` to a temporary in `folder`, then renames it to `name`: for a
/// place on another file system. Mode and times go with the bytes.
SafePathError copyInto(const SafeFile& file, int folder, const std::string& name) {
    UniqueFd in(::openat(file.folderFd(), file.tempName().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0) return systemError(errno);
    std::string temp;
    UniqueFd out;
    if (!openTemporary(folder, st.st_mode & 07777, temp, out)) return systemError(errno);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 20, 0);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const int err = errno;
    if (ok) ok = ::futimens(out.get(), times) == 0 && ::close(out.release()) == 0 &&
                 ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
    if (ok) return {};
    const int failure = errno ? errno : err;
    out.reset();
    ::unlinkat(folder, temp.c_str(), 0);
    return systemError(failure);
}

} // namespace

UniqueFd SafeFolder::folderOf(const std::vector<std::string>& parts, SafePathError& error) {
    error = {};
    const std::string folderKey = joined(parts, parts.size() - 1);
    UniqueFd folder;
    if (lastFolder_ && lastFolderKey_ == folderKey) folder.reset(::fcntl(lastFolder_.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) {
        folder = walk(parts, parts.size() - 1, true, error);
        if (!folder) return {};
        lastFolder_.reset(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
        lastFolderKey_ = folderKey;
        removeLeftoversOnce(folder.get());
    }
    return folder;
}

std::optional<SafeFile> SafeFolder::createFile(std::string_view relative, SafePathError& error, mode_t mode) {
    error = {};
    auto parts = entryPathParts(relative);
    if (!parts) {
        error = {SafePathProblem::UnsafeName, std::string(relative), 0};
        return std::nullopt;
    }
    UniqueFd folder = folderOf(*parts, error);
    if (!folder) return std::nullopt;
    if ((error = checkPlace(folder.get(), parts->back()))) return std::nullopt;
    SafeFile file;
    if (!openTemporary(folder.get(), mode, file.tempName_, file.fd_)) {
        error = systemError(errno);
        return std::nullopt;
    }
    file.folder_ = std::make_shared<const UniqueFd>(std::move(folder));
    file.finalName_ = parts->back();
    file.shownPath_ = rootPath_ / joined(*parts, parts->size());
    return file;
}

std::optional<SafeFile> SafeFolder::createStagingFile(SafePathError& error, mode_t mode, int folderFd) const {
    error = {};
    const int from = folderFd >= 0 ? folderFd : root_.get();
    UniqueFd folder(from >= 0 ? ::fcntl(from, F_DUPFD_CLOEXEC, 0) : -1);
    SafeFile file;
    if (!folder || !openTemporary(folder.get(), mode, file.tempName_, file.fd_)) {
        error = systemError(root_ ? errno : EBADF);
        return std::nullopt;
    }
    file.finalName_ = file.tempName_;
    file.shownPath_ = rootPath_ / file.tempName_;
    file.folder_ = std::make_shared<const UniqueFd>(std::move(folder));
    return file;
}

SafePathError SafeFolder::place(SafeFile& file, std::string_view relative) {
    SafePathError error;
    auto parts = entryPathParts(relative);
    if (!parts) error = {SafePathProblem::UnsafeName, std::string(relative), 0};
    UniqueFd folder;
    if (!error) folder = folderOf(*parts, error);
    // A folder at the place makes the rename fail (EISDIR), so it needs no look of its own.
    if (!error && file.tempName_.empty()) error = systemError(EBADF);
    if (!error) error = file.closeFile();
    if (!error &&
        ::renameat(file.folderFd(), file.tempName_.c_str(), folder.get(), parts->back().c_str()) != 0) {
        const int err = errno;
        if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) error = {SafePathProblem::FolderAtPlace, {}, err};
        else if (err == EXDEV) error = copyInto(file, folder.get(), parts->back()); // a mount point on the way
        else error = systemError(err);
    }
    if (!error) file.tempName_.clear();
    file.discard();
    return error;
}

SafePathError SafeFolder::removeFile(std::string_view relative) {
    auto parts = entryPathParts(relative);
    if (!parts) return {SafePathProblem::UnsafeName, std::string(relative), 0};
    SafePathError error;
    UniqueFd folder = walk(*parts, parts->size() - 1, false, error);
    if (!folder) return error;
    struct stat st {};
    const char* name = parts->back().c_str();
    if (::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISDIR(st.st_mode)) return {SafePathProblem::FolderAtPlace, {}, 0};
    if (::unlinkat(folder.get(), name, 0) != 0 && errno != ENOENT) return systemError(errno);
    return {};
}

namespace {

/// Renames our `temp` in `folder` over `name` (a file or link there is replaced, a folder refuses),
/// removing `temp` when that fails.
SafePathError renameInto(int folder, const std::string& temp, const std::string& name) {
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) == 0) return {};
    const int err = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) return {SafePathProblem::FolderAtPlace, {}, err};
    return systemError(err);
}

/// A fresh name of ours in `folder` for a link being made: `make(name)` is tried until a name is
/// free. Empty (errno set) when none could be made.
template <class Make>
std::string makeUnderTemporaryName(Make make) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".bramble-part-" + std::to_string(::getpid()) + "-l" + std::to_string(counter++);
        if (make(name.c_str()) == 0) return name;
        if (errno != EEXIST) break;
    }
    return {};
}

} // namespace

SafePathError SafeFolder::createSymlink(std::string_view relative, const std::string& target, const FileMeta& meta) {
    auto parts = entryPathParts(relative);
    if (!parts) return {SafePathProblem::UnsafeName, std::string(relative), 0};
    if (target.empty() || target.find('\0') != std::string::npos) return systemError(EINVAL);
    SafePathError error;
    UniqueFd folder = folderOf(*parts, error);
    if (!folder) return error;
    if ((error = checkPlace(folder.get(), parts->back()))) return error;
    const int at = folder.get();
    const std::string temp =
        makeUnderTemporaryName([&](const char* name) { return ::symlinkat(target.c_str(), at, name); });
    if (temp.empty()) return systemError(errno);
    if (meta.mtime) {
        struct timespec times[2];
        metaTimes(*meta.mtime, times);
        ::utimensat(at, temp.c_str(), times, AT_SYMLINK_NOFOLLOW); // a file system without link times keeps the link
    }
    return renameInto(at, temp, parts->back());
}

SafePathError SafeFolder::createHardLink(std::string_view relative, std::string_view existing,
                                         const struct stat* expected) {
    auto parts = entryPathParts(relative);
    if (!parts) return {SafePathProblem::UnsafeName, std::string(relative), 0};
    auto from = entryPathParts(existing);
    if (!from) return {SafePathProblem::LinkTarget, std::string(existing), 0};
    SafePathError error;
    UniqueFd source = walk(*from, from->size() - 1, false, error);
    if (!source) return {SafePathProblem::LinkTarget, std::string(existing), 0};
    struct stat st {};
    // A link's second name is harmless: nothing is ever written through it.
    if (::fstatat(source.get(), from->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ||
        (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)))
        return {SafePathProblem::LinkTarget, std::string(existing), 0};
    UniqueFd folder = folderOf(*parts, error);
    if (!folder) return error;
    if ((error = checkPlace(folder.get(), parts->back()))) return error;
    struct stat present {};
    if (::fstatat(folder.get(), parts->back().c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 &&
        present.st_dev == st.st_dev && present.st_ino == st.st_ino)
        return {}; // already that file (a rename of a name onto itself would leave ours behind)
    const int at = folder.get();
    // No AT_SYMLINK_FOLLOW: the name checked above is linked, never what a link would point at.
    const std::string temp = makeUnderTemporaryName([&](const char* name) {
        return ::linkat(source.get(), from->back().c_str(), at, name, 0);
    });
    if (temp.empty()) return systemError(errno);
    return renameInto(at, temp, parts->back());
}

SafePathError SafeFolder::setFolderMeta(std::string_view relative, const FileMeta& meta) {
    auto parts = entryPathParts(relative);
    if (!parts) return {SafePathProblem::UnsafeName, std::string(relative), 0};
    SafePathError error;
    UniqueFd folder = walk(*parts, parts->size(), false, error);
    if (!folder) return error;
    if (meta.mode && ::fchmod(folder.get(), permittedMode(*meta.mode)) != 0) return systemError(errno);
    if (meta.mtime) {
        struct timespec times[2];
        metaTimes(*meta.mtime, times);
        if (::futimens(folder.get(), times) != 0) return systemError(errno);
    }
    return {};
}

bool writeSparse(int fd, const std::vector<SparseExtent>& map, std::uint64_t fullSize,
                 const std::function<long long(std::uint8_t*, std::size_t)>& source, int& error) {
    error = 0;
    if (!validSparseMap(map, fullSize) || fullSize > std::uint64_t(INT64_MAX)) return false;
    constexpr std::size_t kChunkBytes = 256 * 1024;
    std::vector<std::uint8_t> buffer(kChunkBytes);
    std::size_t piece = 0;
    std::uint64_t within = 0; // bytes of the current piece written
    for (;;) {
        while (piece < map.size() && within == map[piece].bytes) {
            ++piece;
            within = 0;
        }
        if (piece == map.size()) {
            // Every piece is written: more data than the map says is damage.
            if (source(buffer.data(), 1) != 0) return false;
            break;
        }
        // Only what the current piece still holds is asked for, so each chunk lands in one piece.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(map[piece].bytes - within, kChunkBytes));
        const long long n = source(buffer.data(), want);
        if (n <= 0 || static_cast<std::uint64_t>(n) > want) return false; // a read failure, or the data ended first
        std::size_t used = 0;
        const std::size_t got = static_cast<std::size_t>(n);
        while (used < got) {
            const ssize_t put = ::pwrite(fd, buffer.data() + used, got - used, static_cast<off_t>(map[piece].offset + within));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error = put < 0 ? errno : EIO;
                return false;
            }
            used += static_cast<std::size_t>(put);
            within += static_cast<std::uint64_t>(put);
        }
    }
    if (::ftruncate(fd, static_cast<off_t>(fullSize)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// ---- FolderTable ----

FolderTable::FolderTable(const SafeFolder& root) : root_(root) {
    // Bounded, so that an archive of many folders cannot use up the descriptors: at most a
    // quarter of what the process may open. Archives list their files in no folder order (7z
    // sorts them by suffix), so a source tree's folders are all wanted at once: the soft limit
    // (1024 on most desktops) is raised towards the hard one for them.
    constexpr std::size_t kMaxOpenFolders = 4096;
    struct rlimit limit {};
    maxOpen_ = 256;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        constexpr rlim_t kWanted = rlim_t{kMaxOpenFolders} * 4;
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kWanted) {
            struct rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, limit.rlim_max);
            if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
        }
        maxOpen_ = limit.rlim_cur == RLIM_INFINITY ? kMaxOpenFolders
                                                   : std::min<std::size_t>(kMaxOpenFolders, limit.rlim_cur / 4);
    }
}

FolderTable::Folder FolderTable::folderOf(const std::vector<std::string>& parts, SafePathError& error,
                                          std::vector<std::string>& made) {
    error = {};
    const std::size_t count = parts.empty() ? 0 : parts.size() - 1;
    // The deepest folder of the way already open, then the rest walked from there.
    std::size_t from = 0;
    Folder start;
    {
        // Workers look folders up all the time and add one seldom: they look side by side.
        std::string key = joined(parts, count);
        std::shared_lock lock(mutex_);
        for (std::size_t n = count + 1; n-- > 0;) {
            if (n < count) key = joined(parts, n);
            if (auto known = open_.find(key); known != open_.end()) {
                start = known->second;
                from = n;
                break;
            }
        }
        if (start && from == count) return start;
    }
    const std::size_t madeBefore = made.size();
    UniqueFd folder = walkFrom(start ? start->get() : root_.rootFd(), parts, from, count, true, error, &made);
    if (!folder) return nullptr;
    auto shared = std::make_shared<const UniqueFd>(std::move(folder));
    // A folder that was there before may hold what a killed run left; one made just now holds nothing.
    const std::string key = joined(parts, count);
    const bool madeNow = made.size() > madeBefore && made.back() == key;
    if (!madeNow) removeLeftoversOnce(shared->get());
    std::unique_lock lock(mutex_);
    if (open_.size() >= maxOpen_) return shared;
    const auto [kept, added] = open_.try_emplace(key, shared);
    if (added && madeNow) madeHere_.insert(kept->second.get());
    return kept->second;
}

std::optional<SafeFile> FolderTable::createFile(const Folder& folder, const std::string& name, SafePathError& error,
                                                mode_t mode) const {
    error = {};
    SafeFile file;
    // Always beside its place, so that a killed run never leaves part of a file under its name.
    struct stat st {};
    if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = {SafePathProblem::FolderAtPlace, {}, 0};
            return std::nullopt;
        }
    } else if (errno == ENOENT) {
        file.inPlace_ = true;
    } else {
        error = systemError(errno);
        return std::nullopt;
    }
    if (!openTemporary(folder->get(), mode, file.tempName_, file.fd_)) {
        error = systemError(errno);
        return std::nullopt;
    }
    file.folder_ = folder;
    file.finalName_ = name;
    return file;
}

std::optional<SafeFile> FolderTable::createNewFile(const Folder& folder, const std::string& name, SafePathError& error,
                                                   mode_t mode) {
    error = {};
    bool madeHere = false;
    {
        std::shared_lock lock(mutex_);
        madeHere = madeHere_.count(folder.get()) != 0;
    }
    // In a folder that was there before, a look first: a file of the user's there means the
    // question, asked before anything is decoded for it.
    if (!madeHere) {
        struct stat st {};
        if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return createFile(folder, name, error, mode);
    }
    if (unnamedFiles_.load(std::memory_order_relaxed) && gLinkWay.load(std::memory_order_relaxed) != LinkWay::None) {
        UniqueFd fd(::openat(folder->get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd) {
            pauseInFile();
            SafeFile file;
            file.fd_ = std::move(fd);
            file.folder_ = folder;
            file.finalName_ = name;
            file.inPlace_ = file.unnamed_ = true;
            file.createdMode_ = mode & 0777 & ~fileCreationMask();
            return file;
        }
        // Not on this file system (EOPNOTSUPP, or EISDIR from kernels without O_TMPFILE).
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = systemError(errno);
            return std::nullopt;
        }
        unnamedFiles_.store(false, std::memory_order_relaxed);
    }
    auto file = createFile(folder, name, error, mode);
    if (file) file->createdMode_ = mode & 0777 & ~fileCreationMask();
    return file;
}

} // namespace platform
