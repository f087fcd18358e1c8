#pragma once
// Writing archive entries below the folder the user chose, without ever going through a symbolic
// link that lies inside it. Every folder below the chosen one is reached with openat/mkdirat and
// O_NOFOLLOW from a descriptor of that folder, so a link planted there (DEST/docs -> /elsewhere)
// refuses the entry instead of redirecting it. A file is written to a fresh hidden file beside its
// place and renamed there when complete: a file or link already at the place is replaced, never
// followed, never truncated, never chmod-ed. Threads that write many files at once go through a
// `FolderTable`: folders held open, and a file that nothing stands at the place of renamed there by
// its own thread without replacing anything (RENAME_NOREPLACE). The temporaries carry the process
// id (`.bramble-part-PID-N`, see platform/leftovers.h): those of killed runs are removed from every
// folder a later extraction opens. Plain C++ and POSIX, for the programs and the stubs.
//
//     platform::SafeFolder dest(chosenFolder);            // made when missing
//     platform::SafePathError why;
//     auto file = dest.createFile("docs/sub/y.txt", why);  // "/" or "\" between folders
//     if (!file) report(name, why.reason());
//     write(file->fd(), ...); ... if (failed) file->discard(); else why = file->commit();
//
// Unix metadata goes with each file as a `FileMeta` (mode, modification time with nanoseconds),
// applied through the file's descriptor before it is closed and renamed to its place:
//
//     file->applyMeta({.mode = 0755, .mtime = FileTime{1700000000, 250000000}});
//
// Modes are applied as tar does for a normal user: the permission bits less the umask, never
// setuid, setgid or sticky. `writeSparse` puts data pieces at their offsets over holes and sets the
// full size. Links are made beside their place and renamed there like files: `createSymlink` keeps
// its target exactly (a link is never followed by any later write, so its target can be anything),
// `createHardLink` names a file that lies below this folder (reached without a link, and checked
// to be the file expected). `setFolderMeta` gives a folder its mode and time once its content is
// written (callers go deepest first).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

/// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

/// A stored time: seconds since 1970-01-01 00:00:00 UTC and the nanoseconds within that second.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

/// The Unix metadata an archive stores for one file, link or folder; what is not set is left as
/// the system makes it (mode 0666/0777 less the umask, modification time now).
struct FileMeta {
    std::optional<mode_t> mode;      ///< as stored; only the permission bits are used
    std::optional<FileTime> mtime;   ///< the access time becomes now
    bool operator==(const FileMeta&) const = default;
};

/// The permission bits a stored mode gives on disk: `stored & 0777 & ~umask` (tar as a normal
/// user: the umask applies, setuid, setgid and sticky never do).
mode_t permittedMode(mode_t stored);

/// One piece of data of a sparse file: `bytes` bytes at `offset`; the rest of the file is holes.
struct SparseExtent {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    bool operator==(const SparseExtent&) const = default;
};

/// True when the pieces are in order, do not overlap and end within `fullSize`.
bool validSparseMap(const std::vector<SparseExtent>& map, std::uint64_t fullSize);

/// What kept an entry from being placed.
enum class SafePathProblem {
    None,
    UnsafeName,    ///< empty, absolute, with a drive ("C:"), a ".." part or a NUL
    LinkOnPath,    ///< a symbolic link stands where one of its folders must be
    FileOnPath,    ///< something that is not a folder stands where one of its folders must be
    FolderAtPlace, ///< a folder stands where the file must be
    SystemError,   ///< the system refused (no space, no permission, name too long ...)
    LinkTarget,    ///< a hard link's target is not a file of this destination, or not the one expected
    PlaceTaken,    ///< a file meant only for an empty place: something stands there (or it cannot be named)
};

struct SafePathError {
    SafePathProblem problem = SafePathProblem::None;
    std::string where;   ///< the relative path concerned ("docs/sub"), for the message
    int systemError = 0; ///< errno for SystemError
    /// A short reason to show after the entry's name, e.g. "a symbolic link is in its path (docs)"
    /// or "No space left on device".
    std::string reason() const;
    explicit operator bool() const { return problem != SafePathProblem::None; }
};

/// Splits an entry name ("/" or "\" between its parts; empty and "." parts dropped).
/// std::nullopt for a name that must never be written (see SafePathProblem::UnsafeName).
std::optional<std::vector<std::string>> entryPathParts(std::string_view name);

/// A file being written below a SafeFolder. Not committed = removed (destructor or discard()).
class SafeFile {
public:
    SafeFile(SafeFile&& o) noexcept;
    SafeFile& operator=(SafeFile&&) noexcept;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;
    ~SafeFile() { discard(); }

    /// The descriptor to write to (also for fchmod/futimens before commit()).
    int fd() const { return fd_.get(); }
    /// Full path of the file's place, for messages (empty for a file of a `FolderTable`).
    const std::filesystem::path& path() const { return shownPath_; }
    /// Removes write permission for everyone (the read-only attribute), through the descriptor.
    bool setReadOnly();
    /// Applies `meta` through the descriptor: the mode as `permittedMode` gives it, then the
    /// modification time. Call after the last write (a write after it changes the time again).
    /// False (errno set) when the system refused.
    bool applyMeta(const FileMeta& meta);
    /// Closes the file and moves it to its place, replacing a file or link there (not following it).
    /// On failure the partial output is removed. A file begun where nothing was (`inPlace`) never
    /// replaces what came meanwhile unless it is a file or a link.
    SafePathError commit();
    /// Closes the descriptor before `commit`, which then only moves the file (fewer descriptors
    /// open while files wait for their turn). The file stays until `commit` or `discard`. A file
    /// without a name (`FolderTable::createNewFile`) stays open: closed, it would be gone.
    SafePathError closeFile();
    /// True when nothing was at the file's place when it was begun (or, for a file without a name,
    /// when its commit may only go where nothing is).
    bool inPlace() const { return inPlace_; }
    /// Closes and removes the partial output. Safe to call twice.
    void discard();

    /// The folder holding the temporary and its name (while not committed).
    int folderFd() const { return folder_ ? folder_->get() : -1; }
    const std::string& tempName() const { return tempName_; }

private:
    friend class SafeFolder;
    friend class FolderTable;
    SafeFile() = default;
    std::shared_ptr<const UniqueFd> folder_;
    UniqueFd fd_;
    std::string tempName_, finalName_;
    std::filesystem::path shownPath_;
    bool inPlace_ = false;
    bool unnamed_ = false;              // O_TMPFILE: linked to its place by `commit`
    std::optional<mode_t> createdMode_; // the permission bits it was made with
};

/// The folder the user chose, held open. Relative paths below it use "/" or "\" between folders.
class SafeFolder {
public:
    /// Opens `root`, making it and its missing parents first when `create` is set. Links in the
    /// root's own path are followed: the user named that folder.
    explicit SafeFolder(const std::filesystem::path& root, bool create = true);
    bool isOpen() const { return static_cast<bool>(root_); }
    /// Why the folder could not be opened or made ("Permission denied", ...).
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return rootPath_; }
    /// The descriptor of the folder itself.
    int rootFd() const { return root_.get(); }
    /// root/relative with "/" separators, for messages (no checks).
    std::filesystem::path pathOf(std::string_view relative) const;

    /// Makes every folder of `relative` with its exact name; existing folders are reused.
    SafePathError makeFolders(std::string_view relative);
    /// The folders of the file `relative` (all but its last part), as `createFile` makes them.
    SafePathError makeFoldersOf(std::string_view relative) {
        const auto slash = relative.find_last_of("/\\");
        return slash == std::string_view::npos ? SafePathError{} : makeFolders(relative.substr(0, slash));
    }
    /// What lies at `relative` (a link there is reported as a link, not followed). std::nullopt
    /// when nothing is there or `error` is set (a link or file on the way, an unsafe name).
    std::optional<struct stat> inspect(std::string_view relative, SafePathError& error);
    /// Makes the folders of `relative`, then a new file beside its place (mode before umask).
    /// std::nullopt with `error` set when the entry is refused or the file cannot be made.
    std::optional<SafeFile> createFile(std::string_view relative, SafePathError& error, mode_t mode = 0666);
    /// Removes the file or link at `relative` (never a folder, never through a link). Nothing
    /// there is not an error.
    SafePathError removeFile(std::string_view relative);

    /// Makes a symbolic link at `relative` holding `target` exactly (never resolved here); its
    /// folders are made as for `createFile`, a file or link at the place is replaced, a folder
    /// refuses it. `meta.mtime` is given to the link itself; a link has no mode of its own.
    SafePathError createSymlink(std::string_view relative, const std::string& target, const FileMeta& meta = {});
    /// Makes `relative` a second name (hard link) of the regular file or symbolic link at
    /// `existing` (the link itself, never what it points at), both below this folder and neither
    /// reached through a link. A folder, a device or nothing at `existing`, or a file other than
    /// `expected` (st_dev and st_ino, when given), gives LinkTarget. A file or link at `relative`
    /// is replaced, a folder refuses it.
    SafePathError createHardLink(std::string_view relative, std::string_view existing,
                                 const struct stat* expected = nullptr);
    /// Gives the folder `relative` (reached without a link) the mode and time of `meta`; nothing
    /// there is not an error. Folders get theirs after their content, the deepest first.
    SafePathError setFolderMeta(std::string_view relative, const FileMeta& meta);

    /// A new file of our own right in the root folder, to be moved to its place later by `place`.
    /// Only reads the root's descriptor, so several threads may call it at once.
    /// `folderFd`, when given, is a folder below this one to stage in instead (near the place,
    /// so that threads writing into different folders do not contend for one).
    std::optional<SafeFile> createStagingFile(SafePathError& error, mode_t mode = 0666, int folderFd = -1) const;
    /// Moves `file` (from `createStagingFile` of this folder) to `relative`: its folders are made
    /// with their exact names, a file or link at the place is replaced, never followed; as `commit`
    /// otherwise. The staged file is removed when it cannot be placed.
    SafePathError place(SafeFile& file, std::string_view relative);

private:
    // The folder of all but the last of `parts` (made when missing), through the one-folder cache.
    UniqueFd folderOf(const std::vector<std::string>& parts, SafePathError& error);
    // The folder reached by the first `count` parts (made when `create`); an invalid descriptor
    // with no error when a part is missing and `create` is off.
    UniqueFd walk(const std::vector<std::string>& parts, std::size_t count, bool create, SafePathError& error);

    UniqueFd root_;
    std::filesystem::path rootPath_;
    std::string error_;
    // The folder of the last file: entries of one folder usually follow each other.
    std::string lastFolderKey_;
    UniqueFd lastFolder_;
};

/// Folders below a SafeFolder held open for threads that write at once: each folder is walked
/// (and made) once, with the same checks as `createFile`, and kept open for the files that
/// follow, so that a file costs one open relative to its folder. Thread-safe.
class FolderTable {
public:
    using Folder = std::shared_ptr<const UniqueFd>;

    explicit FolderTable(const SafeFolder& root);
    /// The open folder of all but the last of `parts` (from `entryPathParts`), made when missing;
    /// null with `error` set when a link, a file or the system is in the way. The folders this call
    /// made are appended to `made` ("a", then "a/b").
    Folder folderOf(const std::vector<std::string>& parts, SafePathError& error, std::vector<std::string>& made);
    /// A new file `name` in `folder`: a temporary beside its place that `commit` renames there,
    /// `inPlace` when nothing is there (the worker may then commit it itself).
    /// std::nullopt with `error` set for a folder at the place or a refusal of the system.
    std::optional<SafeFile> createFile(const Folder& folder, const std::string& name, SafePathError& error,
                                       mode_t mode = 0666) const;
    /// A new file `name` in `folder` for a place nothing stands at: made without a name and given
    /// `name` by `commit` only while nothing is there (`PlaceTaken` otherwise, the file gone), so
    /// that it costs no look at the place, no lock and no rename, and a killed run leaves nothing.
    /// `mode` is its permission bits from the start (`applyMeta` then leaves them). In a folder
    /// this table did not make, something at the place, or a file system without unnamed files:
    /// as `createFile`, the caller checks `inPlace`.
    std::optional<SafeFile> createNewFile(const Folder& folder, const std::string& name, SafePathError& error,
                                          mode_t mode = 0666);

private:
    const SafeFolder& root_;
    std::shared_mutex mutex_;
    std::unordered_map<std::string, Folder> open_;
    std::size_t maxOpen_ = 0;
    std::atomic<bool> unnamedFiles_{true}; // cleared once the file system refuses them
    std::unordered_set<const UniqueFd*> madeHere_; // folders of `open_` this table made
};

/// Writes the sparse file's data to `fd`: `source(buffer, capacity)` gives the pieces' bytes one
/// after another (0 at the end, negative on a read failure); each piece lands at its offset, the
/// space between is left as holes, and the file is made `fullSize` bytes long. False with `error`
/// (errno, or 0 for a read failure or data that does not match the map) when it fails.
bool writeSparse(int fd, const std::vector<SparseExtent>& map, std::uint64_t fullSize,
                 const std::function<long long(std::uint8_t*, std::size_t)>& source, int& error);

} // namespace platform
