#include "platform/safe_write.h"

#include "platform/leftovers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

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
    }
    return {};
}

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

// ---- SafeFile ----

SafeFile::SafeFile(SafeFile&& o) noexcept
    : folder_(std::move(o.folder_)), fd_(std::move(o.fd_)), tempName_(std::move(o.tempName_)),
      finalName_(std::move(o.finalName_)), shownPath_(std::move(o.shownPath_)), inPlace_(o.inPlace_) {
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
        o.tempName_.clear();
    }
    return *this;
}

bool SafeFile::setReadOnly() {
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) return false;
    return ::fchmod(fd_.get(), st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) & 07777) == 0;
}

SafePathError SafeFile::commit() {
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

// ---- FolderTable ----

FolderTable::FolderTable(const SafeFolder& root) : root_(root) {
    // Bounded, so that an archive of many folders cannot use up the descriptors: at most a
    // quarter of what the process may open.
    constexpr std::size_t kMaxOpenFolders = 256;
    struct rlimit limit {};
    maxOpen_ = kMaxOpenFolders;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        maxOpen_ = std::min<std::size_t>(kMaxOpenFolders, std::size_t(limit.rlim_cur / 4));
}

FolderTable::Folder FolderTable::folderOf(const std::vector<std::string>& parts, SafePathError& error,
                                          std::vector<std::string>& made) {
    error = {};
    const std::size_t count = parts.empty() ? 0 : parts.size() - 1;
    // The deepest folder of the way already open, then the rest walked from there.
    std::size_t from = 0;
    Folder start;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t n = count + 1; n-- > 0;)
            if (auto known = open_.find(joined(parts, n)); known != open_.end()) {
                start = known->second;
                from = n;
                break;
            }
        if (start && from == count) return start;
    }
    const std::size_t madeBefore = made.size();
    UniqueFd folder = walkFrom(start ? start->get() : root_.rootFd(), parts, from, count, true, error, &made);
    if (!folder) return nullptr;
    auto shared = std::make_shared<const UniqueFd>(std::move(folder));
    // A folder that was there before may hold what a killed run left; one made just now holds nothing.
    const std::string key = joined(parts, count);
    if (made.size() == madeBefore || made.back() != key) removeLeftoversOnce(shared->get());
    std::lock_guard lock(mutex_);
    if (open_.size() < maxOpen_) return open_.try_emplace(joined(parts, count), shared).first->second;
    return shared;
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

} // namespace platform
