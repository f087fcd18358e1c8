/*
 * Streams archive files in chunks for header search and checksum work, and holds the steps around
 * them: making folders, asking before a file is replaced, and gathering a folder tree into a file
 * list. The two checksum readers, scanArchive and FileCrcText, share chunk buffer 0 of the calling
 * thread, so neither may run while the other still needs its bytes. Gathering fills two vectors in
 * step, one of paths and one of bases. Questions and notices go through the Interaction passed in;
 * other failures come back as return values.
 */
#include "formats/helpers.h"

#include "common/crc32.h"
#include "common/interaction.h"
#include "common/names.h"
#include "common/text.h"
#include "formats/archive_file.h"
#include "formats/container.h"
#include "formats/files.h"
#include "formats/messages.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace formats {

// ---- streaming access ----

char* chunkBuffer(int which) {
    // One lazily made buffer per index (0 to 2) and thread, kept until the thread ends. Its
    // content starts uninitialised, and two users of the same index on one thread overwrite each
    // other.
    thread_local std::unique_ptr<char[]> buffers[3];
    auto& b = buffers[which];
    if (!b) b = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    return b.get();
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    // Without this test, assigning a handle to itself would close the descriptor it is meant to
    // keep. release() makes the source give up its descriptor, so it is closed once.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

// Succeeds only when all n bytes arrive: short reads are continued, and an end of file before that
// is a failure. pread leaves the file position alone.
bool readAt(int fd, std::uint64_t offset, char* out, std::size_t n) {
    while (n > 0) {
        ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// One pass serves two jobs: finding the header text before the separator and, if asked, checking
// the trailer. Without checkTrailer it stops at the separator. If no separator turns up, head
// holds everything after the first four bytes.
ArchiveScan scanArchive(const fs::path& path, bool checkTrailer) {
    ArchiveScan scan;
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // The size from fstat bounds the loop below, so only regular files are accepted.
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        scan.error = file ? "Path/File access error" : "File not found";
        if (file && S_ISDIR(st.st_mode)) scan.error = "Path/File access error";
        return scan;
    }
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    scan.size = static_cast<std::uint64_t>(st.st_size);
    // The checksum covers everything before the trailer. With a trailer of, say, 10 bytes and a
    // file of 1000, crcEnd is 990, and a chunk of 100 bytes at 900 gives 90 bytes to the checksum
    // and 10 to the trailer text.
    const std::uint64_t crcEnd = scan.size >= kTrailerLength ? scan.size - kTrailerLength : 0;
    std::uint32_t crc = 0;
    std::string trailer;
    char* buf = chunkBuffer(0);
    std::uint64_t pos = 0;
    bool searching = true;
    // A header search alone starts small and doubles: headers are tens of kilobytes, and copying a
    // whole chunk into the header text costs more than the search.
    std::size_t step = checkTrailer ? kChunkBytes : std::size_t{64} << 10;
    while (pos < scan.size) {
        if (!checkTrailer && !searching) break;
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(step, scan.size - pos));
        step = std::min(step * 2, kChunkBytes);
        if (!readAt(file.get(), pos, buf, want)) {
            scan.error = "Input past end of file";
            return scan;
        }
        if (checkTrailer) {
            if (pos < crcEnd)
                crc = common::crc32Update(crc, buf, static_cast<std::size_t>(std::min<std::uint64_t>(want, crcEnd - pos)));
            if (pos + want > crcEnd) {
                auto from = static_cast<std::size_t>(pos >= crcEnd ? 0 : crcEnd - pos);
                trailer.append(buf + from, want - from);
            }
        }
        if (searching) {
            // The header starts after the four magic bytes; the separator is searched from there on.
            std::size_t skip = pos < 4 ? static_cast<std::size_t>(std::min<std::uint64_t>(4 - pos, want)) : 0;
            std::size_t oldSize = scan.head.size();
            scan.head.append(buf + skip, want - skip);
            // The separator may straddle two chunks, so the search backs up by its length less
            // one. With a separator of 5 bytes and 100 bytes already held, it resumes at 96; a
            // match starting at 95 would have been found before.
            std::size_t from = oldSize >= kSeparator.size() ? oldSize - (kSeparator.size() - 1) : 0;
            auto found = scan.head.find(kSeparator, from);
            if (found != std::string::npos) {
                scan.head.resize(found);
                // An offset in the file, not in head: the four skipped bytes are added back, so a
                // match at 10 in head gives 14.
                scan.separatorAt = 4 + found;
                searching = false;
            }
        }
        pos += want;
    }
    if (checkTrailer)
        scan.trailerOk = scan.size >= kTrailerLength && trailer == common::crcText(crc);
    // Handed over only after a complete scan. On the error returns above scan.file stays unset and
    // the local handle closes the descriptor, which is why CheckCrcTrailer tests scan.file first.
    scan.file = std::move(file);
    return scan;
}

// ---- checksums ----

std::optional<std::string> FileCrcText(const fs::path& path) {
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    char* buf = chunkBuffer(0);
    std::uint32_t crc = 0;
    for (;;) {
        ssize_t n = ::read(file.get(), buf, kChunkBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        crc = common::crc32Update(crc, buf, static_cast<std::size_t>(n));
    }
    return common::crcText(crc);
}

// The checksum is taken over the whole current content before the text is appended, so this must
// be the last write to the file. A second call would count the first trailer as content. A short
// write is reported as failure.
bool AppendCrcTrailer(const fs::path& path) {
    auto text = FileCrcText(path);
    if (!text) return false;
    FileHandle file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!file) return false;
    return ::write(file.get(), text->data(), text->size()) == static_cast<ssize_t>(text->size());
}

bool CheckCrcTrailer(const fs::path& path) {
    auto scan = scanArchive(path, true);
    return scan.file && scan.trailerOk;
}

// ---- folders and paths ----

std::string WithBackslash(std::string_view path) { return common::WithSeparator(path); }

bool MakeFolderPath(const fs::path& filePath, std::string* error) {
    fs::path parent = filePath.parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    if (fs::is_directory(parent, ec)) return true;
    fs::create_directories(parent, ec);
    if (ec || !fs::is_directory(parent)) {
        if (error) *error = "Path not found";
        return false;
    }
    return true;
}

// Returns the path whether or not the folder could be made; an existing folder is no error. Only
// one level is created, so parent must exist.
fs::path MakeSubfolder(const fs::path& parent, std::string_view name) {
    fs::path out = parent / std::string(name);
    std::error_code ec;
    fs::create_directory(out, ec);
    return out;
}

std::string RelativeName(std::string_view path, std::string_view base) {
    if (!platform::isFile(fs::path(std::string(path)))) return {};
    std::string out(path);
    // An empty base must be skipped: find would match it at once, erase nothing and loop forever.
    // With base "/home/u/", the path "/home/u/a/b.txt" becomes "a/b.txt" before the conversion to
    // an entry name.
    if (!base.empty()) {
        std::size_t at = 0;
        while ((at = out.find(base, at)) != std::string::npos) out.erase(at, base.size());
    }
    return common::nativeToEntry(out);
}

// ---- questions ----

bool askOverwrite(const fs::path& path, std::uint64_t oldBytes, std::int64_t newSize, common::Interaction& ui,
                  bool* unanswered) {
    const std::string text = common::overwriteQuestion(path.string(), oldBytes, newSize);
    const auto answer = ui.ask(common::MessageKind::Critical, msg::kTitleBramble, text, common::Buttons::YesNo);
    // No and Cancel both return false; this flag tells them apart. It is only ever set to true, so
    // the caller must initialise it.
    if (answer == common::Answer::Cancel && unanswered) *unanswered = true;
    return answer == common::Answer::Yes;
}

// A yes deletes the old file before returning, so true means the caller may go on to write. A size
// that cannot be read is shown as 0.
bool ConfirmOverwrite(const fs::path& path, std::int64_t newSize, common::Interaction& ui) {
    if (!platform::isFile(path)) return true;
    std::error_code ec;
    auto oldBytes = fs::file_size(path, ec);
    if (!askOverwrite(path, ec ? 0 : oldBytes, newSize, ui)) return false;
    DeleteFileQuietly(path);
    return true;
}

bool ConfirmReplaceArchive(const fs::path& path, common::Interaction& ui) {
    if (!platform::isFile(path)) return true;
    std::string text = std::string(msg::kReplaceArchiveHead) + path.string() + std::string(msg::kReplaceArchiveTail);
    if (ui.ask(common::MessageKind::Critical, msg::kTitleCaution, text, common::Buttons::YesNo) ==
        common::Answer::Yes) {
        DeleteFileQuietly(path);
        return true;
    }
    ui.showMessage(common::MessageKind::Information, msg::kTitleBramble, msg::kCancelNewFile);
    return false;
}

// ---- file lists ----

bool IsAlreadyListed(std::string_view path, const std::vector<std::string>& list, common::Interaction& ui) {
    // A linear search that ignores case. addFiles calls it only after its own set has found a
    // repeat, to show the message.
    for (const auto& item : list) {
        if (common::iequals(item, path)) {
            ui.showMessage(common::MessageKind::Critical, msg::kTitleBramble,
                           std::string(msg::kAlreadyListedHead) + std::string(path) +
                               std::string(msg::kAlreadyListedTail));
            return true;
        }
    }
    return false;
}

namespace {

struct FolderContent {
    std::vector<fs::path> files, folders;
};

// Names sorted so the order does not depend on the file system.
FolderContent listFolder(const fs::path& folder, std::error_code& ec) {
    FolderContent c;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A kind that cannot be read does not end the listing: the entry lands among the files,
        // where addFiles examines it again with lstat.
        std::error_code kindEc;
        if (it->is_symlink(kindEc)) continue; // a link could lead out of the tree or round in circles
        if (it->is_directory(kindEc)) c.folders.push_back(it->path());
        else c.files.push_back(it->path());
    }
    std::sort(c.files.begin(), c.files.end());
    std::sort(c.folders.begin(), c.folders.end());
    return c;
}

/// The list being gathered, with its paths in lower case to find a repeat at once: a tree of many
/// thousand files is gathered in linear time.
struct Gathering {
    // References to the caller's vectors, which grow together so that an entry's base sits at the
    // same index as its path. Paths already in the list are entered in the set, so repeats across
    // calls are found too.
    std::vector<std::string>& list;
    std::vector<std::string>& bases;
    std::unordered_set<std::string> listed;
    Gathering(std::vector<std::string>& l, std::vector<std::string>& b) : list(l), bases(b) {
        for (const auto& item : list) listed.insert(common::toLowerAscii(item));
    }
};

void addFiles(const std::vector<fs::path>& files, Gathering& into, std::string_view base, common::Interaction& ui) {
    for (const auto& f : files) {
        std::string p = f.string();
        if (into.listed.count(common::toLowerAscii(p))) {
            IsAlreadyListed(p, into.list, ui); // says so
            continue;
        }
        struct stat st {};
        if (::lstat(f.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            // Not packed (it has no content to read), but never left out unsaid.
            ui.showMessage(common::MessageKind::Information, msg::kTitleArchiver,
                           "Skipped " + p + ": not a regular file (" + platform::fileKindText(st.st_mode) + ")");
            continue;
        }
        // Empty files are left out without a message, as is an entry that turns out to be a folder
        // by now.
        if (!S_ISREG(st.st_mode) || st.st_size == 0) continue;
        // The set needs its copy first, since the next line moves the string away.
        into.listed.insert(common::toLowerAscii(p));
        into.list.push_back(std::move(p));
        into.bases.emplace_back(base);
    }
}

void walkSubfolder(const fs::path& folder, Gathering& into, std::string_view base, common::Interaction& ui, int depth) {
    // Bounds the recursion; anything nested deeper is not gathered.
    if (depth > 256) return;
    std::error_code ec;
    auto content = listFolder(folder, ec);
    if (ec) return; // failures inside the walk are ignored
    // Subfolders come before the folder's own files here, while CollectFolderFiles takes the top
    // folder's files first. A tree with a.txt, sub/b.txt and sub/deep/c.txt is listed as a.txt,
    // sub/deep/c.txt, sub/b.txt.
    for (const auto& sub : content.folders) walkSubfolder(sub, into, base, ui, depth + 1);
    addFiles(content.files, into, base, ui);
}

} // namespace

void CollectFolderFiles(const fs::path& folder, std::vector<std::string>& files, std::vector<std::string>& bases,
                        std::string_view base, common::Interaction& ui) {
    std::error_code ec;
    auto content = listFolder(folder, ec);
    // Only a failure to list the top folder is reported, and then nothing is added, even if some
    // entries had been read.
    if (ec) {
        ui.showMessage(common::MessageKind::Critical, msg::kTitleArchiver, msg::kEnumerateError);
        return;
    }
    Gathering into(files, bases);
    addFiles(content.files, into, base, ui);
    for (const auto& sub : content.folders) walkSubfolder(sub, into, base, ui, 1);
}

// ---- desktop ----

fs::path BrowseForFolder(const fs::path& start, std::string_view title, common::Interaction& ui) {
    auto chosen = ui.chooseFolder(start, title);
    // An empty path means that no folder was chosen.
    return chosen ? *chosen : fs::path();
}

bool ShellOpenFile(const fs::path& file) { return platform::shellOpen(file); }

} // namespace formats
