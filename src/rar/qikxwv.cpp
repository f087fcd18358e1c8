#include "rar/qikxwv.h"

#include "platform/platform.h"
#include "platform/safe_write.h"
#include "rar/rar_headers.h"
#include "rar/safe_output.h"
#include "rar/unrar_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace rar {
namespace {

constexpr unsigned kCommentBufferSize = 16384;
constexpr int kUnknownModeNumber = 5002;
constexpr std::size_t kRedirNameSize = 4096;  // link targets given in the header (RAR 5)
// Limits both what onProcessData collects and what is read back from a link the library made.
constexpr std::size_t kMaxLinkData = 4096;    // link targets stored as data (RAR 4)

std::string headerName(const RARHeaderDataEx& h) {
    // The wide name is exact; the narrow one depends on the library's locale.
    if (h.FileNameW[0] != L'\0') {
        // The scan stops at 1024 characters, so a name that fills the field without a closing zero
        // is not read past its end.
        std::size_t n = 0;
        while (n < 1024 && h.FileNameW[n] != L'\0') ++n;
        return wideToUtf8(std::wstring_view(h.FileNameW, n));
    }
    return std::string(h.FileName, strnlen(h.FileName, sizeof h.FileName));
}

/// Password bytes never outlive the call that used them.
void wipe(std::string& s) {
    // clear() alone would set the length to zero and leave the bytes in the buffer.
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

} // namespace

/// Where an extraction writes, and the entry being written.
struct QIKxwv::Output {
    explicit Output(const std::string& destination) : folder(destination) {}
    ~Output() {
        // The folder may still hold a link, hence remove_all; the error_code form keeps the
        // destructor from throwing.
        if (!linkFolder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(linkFolder, ec);
        }
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    /// Where the library may make a RAR 4 link (whose target it gives to nobody else): a fresh
    /// folder of our own in the working folder. Empty when it cannot be made.
    std::string linkPlace() {
        // The folder is made for the first such link and reused, so later links get the same path.
        // The caller unlinks it before and after each use.
        if (linkFolder.empty()) {
            if (!platform::ensureWorkingFolder()) return {};
            std::string pattern = (platform::workingFolder() / "rarlink-XXXXXX").string();
            // mkdtemp writes the final name over the X's, so `pattern` must be a writable buffer
            // and holds the real path afterwards.
            if (!::mkdtemp(pattern.data())) return {};
            linkFolder = pattern;
        }
        return linkFolder + "/link";
    }

    platform::SafeFolder folder;
    std::string linkFolder;
    std::optional<platform::SafeFile> file; // the file being written (kept across volume parts)
    std::string fileName;
    platform::FileMeta fileMeta; // the mode (made on Unix) and time to give it
    bool readOnly = false;       // made on Windows with the read-only attribute
    bool kept = false;           // the user kept the file at the entry's place
    std::vector<std::pair<std::string, platform::FileMeta>> folders; // finished after their content
    std::map<std::string, struct stat> written; // files this run wrote, for the hard links to them
    std::optional<std::map<std::size_t, std::string>> builtinTargets; // read once, when first needed

    /// The library makes a RAR 4 link only where its own rules let it (never to an absolute or
    /// upward target) and gives its target to nobody: then our own implementation reads it.
    std::string builtinTarget(const std::string& archivePath, std::size_t ordinal) {
        if (!builtinTargets) builtinTargets = builtinLinkTargets(archivePath);
        auto it = builtinTargets->find(ordinal);
        return it == builtinTargets->end() ? std::string() : it->second;
    }
    bool collectLink = false; // a link entry: its target comes from the header, the data or the library
    std::string linkData;
    int writeErrno = 0;

    /// Moves the finished file to its place; an empty error when all went well.
    platform::SafePathError commit() {
        if (!file) return {};
        if (readOnly) file->setReadOnly();
        file->applyMeta(fileMeta);
        struct stat st {};
        const bool known = ::fstat(file->fd(), &st) == 0;
        platform::SafePathError e = file->commit();
        file.reset();
        if (!e && known) written[fileName] = st;
        return e;
    }
    void discard() {
        if (file) file->discard();
        file.reset();
    }
};

std::map<std::size_t, std::string> builtinLinkTargets(const std::string& archivePath) {
    const UnrarLibrary& builtin = builtinUnrarLibrary();
    std::string arcName = archivePath;
    RAROpenArchiveDataEx open{};
    open.ArcName = arcName.data();
    open.OpenMode = RAR_OM_LIST;
    RarHandle handle = builtin.RAROpenArchiveEx(&open);
    std::map<std::size_t, std::string> targets;
    if (!handle) return targets;
    auto header = std::make_unique<RARHeaderDataEx>();
    std::vector<wchar_t> redirName(kRedirNameSize);
    for (std::size_t i = 0;; ++i) {
        header->RedirName = redirName.data();
        header->RedirNameSize = static_cast<unsigned>(redirName.size());
        redirName[0] = L'\0';
        if (builtin.RARReadHeaderEx(handle, header.get()) != ERAR_SUCCESS) break;
        if (header->RedirType == REDIR_UNIXSYMLINK && redirName[0] != L'\0') targets[i] = wideToUtf8(redirName.data());
        if (builtin.RARProcessFile(handle, RAR_SKIP, nullptr, nullptr) != ERAR_SUCCESS) break;
    }
    builtin.RARCloseArchive(handle);
    return targets;
}

std::string rarLibraryDescription(const UnrarLibrary& library) {
    if (library.origin == "libarchive") return "libarchive (cannot decrypt)";
    return "the UnRAR library (" + library.origin + ")";
}

// Judges by the state the last processArchive left behind. For example, a CRC error in a plain
// entry of an archive with readable headers gives false even if a password was passed: the entry
// is not encrypted, the headers are not, and entryReached_ rules out the last case.
bool QIKxwv::failureMayBePassword() const {
    // A CRC error in an entry that is not encrypted is damage, whatever password was given; before
    // the first entry it is the headers' password that failed.
    if (lastErrorNumber_ == ERAR_BAD_DATA)
        return lastEntryEncrypted_ || encryptedHeaders_ || (passwordInvolved_ && !entryReached_);
    return lastErrorNumber_ == ERAR_MISSING_PASSWORD || lastErrorNumber_ == ERAR_BAD_PASSWORD;
}

std::string openErrorText(int number) {
    switch (number) {
    case ERAR_CANNOT_DECRYPT: return std::string(kCannotDecryptText);
    case ERAR_NO_MEMORY: return "Not enough memory";
    case ERAR_BAD_DATA: return "Archive header broken";
    case ERAR_BAD_ARCHIVE: return "File is not RAR archive";
    case ERAR_EOPEN: return "Cannot open file";
    case ERAR_BAD_PASSWORD: return "wrong password";
    case ERAR_MISSING_PASSWORD: return "the archive needs a password";
    default: return "Unknown error";
    }
}

std::string commentErrorText(int number) {
    switch (number) {
    case ERAR_NO_MEMORY: return "Not enough memory";
    case ERAR_BAD_DATA: return "Broken comment";
    case ERAR_UNKNOWN_FORMAT: return "Unknown comment format";
    case ERAR_SMALL_BUF: return "Buffer too small, comments not completely read";
    default: return "Unknown error";
    }
}

std::string processErrorText(int number, bool requiredPassword) {
    switch (number) {
    case ERAR_CANNOT_DECRYPT: return std::string(kCannotDecryptText);
    case ERAR_BAD_DATA: return requiredPassword ? "CRC error - Wrong password?" : "CRC error";
    case ERAR_BAD_ARCHIVE: return "Bad volume";
    case ERAR_UNKNOWN_FORMAT: return "Unknown archive format";
    case ERAR_EOPEN: return "Volume open error";
    case ERAR_ECREATE: return "File create error";
    case ERAR_ECLOSE: return "File close error";
    case ERAR_EREAD: return "Read error";
    case ERAR_EWRITE: return "Write error";
    case ERAR_BAD_PASSWORD: return "wrong password";
    case ERAR_MISSING_PASSWORD: return "the archive needs a password";
    default: return "Unknown error";
    }
}

// Attributes from other systems pass unchanged. A Unix mode becomes Windows bits: 16 for a folder,
// 32 (archive) for a file, plus 1 (read-only) when its owner may not write. So mode 0644 gives 32
// and 0444 gives 33.
std::uint32_t windowsAttributes(unsigned hostOs, unsigned fileAttr) {
    if (hostOs != kHostUnix) return fileAttr;
    if (S_ISDIR(fileAttr)) return 16;
    return (fileAttr & S_IWUSR) ? 32u : 33u;
}

std::time_t headerTime(const RARHeaderDataEx& h) { return static_cast<std::time_t>(headerFileTime(h).seconds); }

platform::FileTime headerFileTime(const RARHeaderDataEx& h) {
    std::uint64_t ft = std::uint64_t(h.MtimeHigh) << 32 | h.MtimeLow;
    if (ft == 0) return {fromDosTime(h.FileTime), 0};
    return {static_cast<std::int64_t>(ft / 10000000) - 11644473600LL, static_cast<std::uint32_t>(ft % 10000000) * 100};
}

platform::FileMeta headerMeta(const RARHeaderDataEx& h) {
    platform::FileMeta meta;
    if (h.HostOS == kHostUnix) meta.mode = static_cast<mode_t>(h.FileAttr);
    meta.mtime = headerFileTime(h);
    return meta;
}

QIKxwv::QIKxwv(const UnrarLibrary& library) : library_(&library) {}
QIKxwv::~QIKxwv() = default;

double QIKxwv::LongToUnsigned(std::int32_t value) {
    // Reads the bits of a signed 32-bit number as unsigned: -1 becomes 4294967295.
    return value < 0 ? static_cast<double>(value) + 4294967296.0 : static_cast<double>(value);
}

// Names are appended to `names`, which is not emptied first; a file split over volumes adds its
// name once.
bool QIKxwv::ListRarFiles(const std::string& archivePath, std::vector<std::string>& names,
                          const std::string& password) {
    return processArchive(kRarList, archivePath, "", password, &names);
}

bool QIKxwv::TestRarFiles(const std::string& archivePath, const std::string& password) {
    return processArchive(kRarTest, archivePath, "", password, nullptr);
}

bool QIKxwv::ExtractRarFiles(const std::string& archivePath, const std::string& destination,
                             const std::string& password) {
    return processArchive(kRarExtract, archivePath, destination, password, nullptr);
}

void QIKxwv::report(const std::function<void(const std::string&, const std::string&, int)>& event,
                    const std::string& subject, const std::string& message, int number, std::string detail) {
    // The fields are set before the event fires, so a handler can already query them.
    lastErrorMsg_ = message;
    lastErrorNumber_ = number;
    lastErrorEntry_ = subject;
    lastErrorDetail_ = std::move(detail);
    if (event) event(subject, message, number);
}

bool QIKxwv::processArchive(int mode, const std::string& archivePath, const std::string& destination,
                            const std::string& password, std::vector<std::string>* names) {
    unsigned openMode = 0;
    switch (mode) {
    case kRarList: openMode = RAR_OM_LIST; break;
    case kRarTest:
    case kRarExtract: openMode = RAR_OM_EXTRACT; break;
    default:
        report(ProcessError, "", "Unknown extracion mode", kUnknownModeNumber);
        return false;
    }
    if (!library_->RAROpenArchive && !library_->RAROpenArchiveEx) return false;
    stopped_ = false;
    lastErrorNumber_ = 0;
    lastEntryEncrypted_ = false;
    encryptedHeaders_ = false;
    passwordInvolved_ = !password.empty();
    entryReached_ = false;
    Utf8Locale locale;

    // The callback goes in with the open record: an archive with encrypted headers needs its
    // password while it is being opened, before RARSetPassword could be called.
    std::string arcName = archivePath;
    std::vector<char> comment(kCommentBufferSize, '\0');
    givenPassword_ = password;
    RarHandle handle = nullptr;
    unsigned openResult = 0, commentState = 0;
    // Opened again (with another entry's password) the archive is read from its start.
    auto openWith = [&](const std::string& withPassword) {
        givenPassword_ = withPassword;
        openResult = 0;
        if (library_->RAROpenArchiveEx) {
            RAROpenArchiveDataEx open{};
            open.ArcName = arcName.data();
            open.OpenMode = openMode;
            open.CmtBuf = comment.data();
            open.CmtBufSize = kCommentBufferSize;
            open.Callback = RarLibraryCallback;
            open.UserData = reinterpret_cast<LPARAM>(this);
            handle = library_->RAROpenArchiveEx(&open);
            openResult = open.OpenResult;
            commentState = open.CmtState;
            encryptedHeaders_ = (open.Flags & ROADF_ENCHEADERS) != 0;
        } else {
            RAROpenArchiveData open{};
            open.ArcName = arcName.data();
            open.OpenMode = openMode;
            open.CmtBuf = comment.data();
            open.CmtBufSize = kCommentBufferSize;
            handle = library_->RAROpenArchive(&open);
            openResult = open.OpenResult;
            commentState = open.CmtState;
        }
        if (!handle || openResult != ERAR_SUCCESS) {
            int number = openResult ? static_cast<int>(openResult) : ERAR_UNKNOWN;
            report(OpenError, archivePath, openErrorText(number), number);
            if (handle) library_->RARCloseArchive(handle);
            handle = nullptr;
            wipe(givenPassword_);
            return false;
        }
        library_->RARSetCallback(handle, RarLibraryCallback, reinterpret_cast<LPARAM>(this));
        if (!withPassword.empty()) {
            std::string copy = withPassword;
            library_->RARSetPassword(handle, copy.data());
            wipe(copy);
            requiredPassword_ = true;
        }
        return true;
    };
    if (!openWith(password)) return false;
    if (commentState == 1) {
        std::string text(comment.data(), strnlen(comment.data(), comment.size()));
        if (CommentFound) CommentFound(text, archivePath);
    } else if (commentState != 0) {
        report(CommentError, archivePath, commentErrorText(static_cast<int>(commentState)),
               static_cast<int>(commentState));
    }

    filesMet_ = filesKept_ = 0;
    if (mode == kRarExtract) {
        output_ = std::make_unique<Output>(destination);
        if (!output_->folder.isOpen()) {
            report(ProcessError, destination, processErrorText(ERAR_ECREATE, false), ERAR_ECREATE,
                   output_->folder.error());
            output_.reset();
            library_->RARCloseArchive(handle);
            wipe(givenPassword_);
            return false;
        }
    }

    currentFileSize_ = 0;
    bytesDone_ = 0;
    lastPercent_ = 0;
    auto header = std::make_unique<RARHeaderDataEx>();
    std::vector<wchar_t> redirName(kRedirNameSize);
    std::string previousName;
    std::size_t ordinal = 0; // of the entry in the archive, parts in later volumes not counted
    bool first = true;
    bool success = false, failure = false;
    // After the archive was opened again for an entry's own password: the entries before it are
    // done and passed over, that one is tried again.
    std::optional<std::size_t> resumeAt;
    // Every password given in this call; for each entry that failed, those tried on it and how
    // often its own was asked for.
    std::vector<std::string> known{password};
    std::size_t inUse = 0;
    std::map<std::size_t, std::set<std::size_t>> tried;
    std::map<std::size_t, int> asked;
    constexpr int kAsksPerEntry = 3;
    struct Wipe {
        std::vector<std::string>& texts;
        ~Wipe() {
            for (auto& t : texts) wipe(t);
        }
    } wipeKnown{known};
    for (;;) {
        header->RedirName = redirName.data();
        header->RedirNameSize = static_cast<unsigned>(redirName.size());
        redirName[0] = L'\0';
        if (library_->RARReadHeaderEx(handle, header.get()) != ERAR_SUCCESS) break;
        header_ = header.get();
        lastEntryEncrypted_ = (header->Flags & RHDF_ENCRYPTED) != 0;
        entryReached_ = true;
        std::string name = headerName(*header);
        bool continued = !first && name == previousName;
        if (!continued && !first) ++ordinal;
        if (resumeAt) {
            first = false;
            previousName = name;
            if (ordinal < *resumeAt) {
                if (library_->RARProcessFile(handle, RAR_SKIP, nullptr, nullptr) != ERAR_SUCCESS) break;
                continue;
            }
            resumeAt.reset();
            continued = false;
        }
        if (!continued) {
            currentFileSize_ = LongToUnsigned(static_cast<std::int32_t>(header->UnpSizeHigh)) * 4294967296.0 +
                               LongToUnsigned(static_cast<std::int32_t>(header->UnpSize));
            bytesDone_ = 0;
            lastPercent_ = 0;
            if (ProcessingFile)
                ProcessingFile(name, currentFileSize_, headerTime(*header), static_cast<int>(header->UnpVer / 10),
                               static_cast<int>(header->UnpVer % 10), static_cast<int>(header->Method),
                               windowsAttributes(header->HostOS, header->FileAttr));
            if (mode == kRarList && names) names->push_back(name);
        }
        first = false;
        previousName = name;

        int operation = mode == kRarList ? RAR_SKIP : RAR_TEST;
        if (mode != kRarList && Selected && !Selected(name)) {
            // Not chosen: passed over; the library still reads past its data.
            if (library_->RARProcessFile(handle, RAR_SKIP, nullptr, nullptr) != ERAR_SUCCESS) break;
            continue;
        }
        platform::SafePathError refused;
        if (output_ && !continued) {
            if (EntryStatus r = finishFile(); r.number != ERAR_SUCCESS) {
                report(ProcessError, r.name, processErrorText(r.number, false), r.number, r.detail);
                failure = true;
            }
            refused = prepareEntry(*header, name);
            if (refused || output_->kept) operation = RAR_SKIP;
            if (!(header->Flags & RHDF_DIRECTORY)) ++filesMet_;
            if (output_->kept) ++filesKept_;
        }
        std::string linkPlace;
        if (output_ && !refused && output_->collectLink && header->RedirType == REDIR_UNIXSYMLINK &&
            redirName[0] == L'\0') {
            // RAR 4 keeps a link's target as packed data that the library unpacks only to make the
            // link itself: it makes it in a folder of ours, and the link is read back from there.
            linkPlace = output_->linkPlace();
            if (!linkPlace.empty()) {
                operation = RAR_EXTRACT;
                ::unlink(linkPlace.c_str());
            }
        }
        int result = library_->RARProcessFile(handle, operation, nullptr, linkPlace.empty() ? nullptr : linkPlace.data());
        if (!linkPlace.empty()) {
            char target[kMaxLinkData];
            ssize_t n = ::readlink(linkPlace.c_str(), target, sizeof target);
            if (n > 0) output_->linkData.assign(target, static_cast<std::size_t>(n));
            else if (result == ERAR_SUCCESS && library_ != &builtinUnrarLibrary())
                output_->linkData = output_->builtinTarget(archivePath, ordinal);
            ::unlink(linkPlace.c_str());
        }
        if (output_ && output_->writeErrno && result != ERAR_SUCCESS) {
            result = ERAR_EWRITE;
            refused = {platform::SafePathProblem::SystemError, name, output_->writeErrno};
        }
        if (result == ERAR_SUCCESS && output_ && !refused) {
            refused = finishLink(*header, name, redirName.data());
            if (refused) result = ERAR_ECREATE;
        } else if (result == ERAR_SUCCESS && refused) {
            result = ERAR_ECREATE;
        }
        const bool entryPassword = result != ERAR_SUCCESS && !refused && mode != kRarList && EntryPassword &&
                                   !known[inUse].empty() && lastEntryEncrypted_ && !encryptedHeaders_ &&
                                   !continued && (result == ERAR_BAD_PASSWORD || result == ERAR_BAD_DATA ||
                                                  result == ERAR_MISSING_PASSWORD);
        if (entryPassword) {
            // An entry of its own password: the others given so far are tried on it, then it is
            // asked for by its name, and the archive is read again from its start up to it. None
            // given: it is named as failed and the others go on.
            if (output_) output_->discard();
            if (output_ && !(header->Flags & RHDF_DIRECTORY)) --filesMet_; // met again when tried again
            auto& triedHere = tried[ordinal];
            triedHere.insert(inUse);
            std::optional<std::size_t> next;
            for (std::size_t k = 0; k < known.size() && !next; ++k)
                if (!triedHere.count(k)) next = k;
            while (!next && asked[ordinal] < kAsksPerEntry) {
                ++asked[ordinal];
                std::string other = EntryPassword(name);
                if (other.empty()) break;
                const auto same = std::find(known.begin(), known.end(), other);
                if (same == known.end()) {
                    known.push_back(other);
                    next = known.size() - 1;
                } else if (!triedHere.count(std::size_t(same - known.begin()))) {
                    next = std::size_t(same - known.begin());
                }
                wipe(other);
            }
            if (next) {
                library_->RARCloseArchive(handle);
                handle = nullptr;
                inUse = *next;
                if (!openWith(known[inUse])) {
                    failure = true;
                    break;
                }
                resumeAt = ordinal;
                ordinal = 0;
                first = true;
                previousName.clear();
                continue;
            }
            if (output_ && !(header->Flags & RHDF_DIRECTORY)) ++filesMet_;
            report(ProcessError, name, processErrorText(ERAR_BAD_PASSWORD, true), ERAR_BAD_PASSWORD);
            failure = true;
            continue;
        }
        if (result != ERAR_SUCCESS) {
            if (output_) output_->discard();
            report(ProcessError, name, processErrorText(result, requiredPassword_), result,
                   refused ? refused.reason() : std::string());
            failure = true;
            // A refused entry leaves the archive readable: the others still go out. A failure of
            // the library's own ends the work.
            if (refused && result == ERAR_ECREATE) continue;
            break;
        }
        success = true;
    }
    header_ = nullptr;
    if (output_) {
        // A failed entry was discarded where it failed: what is left open is whole.
        if (EntryStatus r = finishFile(); r.number != ERAR_SUCCESS) {
            report(ProcessError, r.name, processErrorText(r.number, false), r.number, r.detail);
            failure = true;
        }
        finishFolders();
        output_.reset();
    }
    if (handle) library_->RARCloseArchive(handle);
    wipe(givenPassword_);
    return success && !failure;
}

platform::SafePathError QIKxwv::prepareEntry(const RARHeaderDataEx& h, const std::string& name) {
    Output& out = *output_;
    out.collectLink = false;
    out.linkData.clear();
    out.writeErrno = 0;
    out.kept = false;
    if (h.Flags & RHDF_DIRECTORY) {
        platform::SafePathError e = out.folder.makeFolders(name);
        if (!e) out.folders.emplace_back(name, headerMeta(h));
        return e;
    }
    platform::SafePathError why;
    // A file or link at the place is replaced only when the user says so, asked once per place.
    auto keepsPlace = [&] {
        auto decided = decided_.find(name);
        if (decided == decided_.end()) {
            bool replace = true;
            if (auto existing = out.folder.inspect(name, why); existing && !S_ISDIR(existing->st_mode) && ReplaceFile) {
                const std::uint64_t size = std::uint64_t(h.UnpSizeHigh) << 32 | h.UnpSize;
                replace = ReplaceFile(out.folder.pathOf(name).string(), static_cast<std::uint64_t>(existing->st_size), size);
            }
            decided = decided_.emplace(name, replace).first;
        }
        out.kept = !decided->second;
        return out.kept;
    };
    if (h.RedirType != REDIR_NONE || (h.HostOS == kHostUnix && S_ISLNK(h.FileAttr))) {
        if (!platform::entryPathParts(name)) return {platform::SafePathProblem::UnsafeName, name, 0};
        if (keepsPlace()) return {};
        // RAR 4 keeps a link's target as its data; RAR 5 in the header.
        out.collectLink = true;
        return {};
    }
    if (keepsPlace()) return {};
    out.file = out.folder.createFile(name, why);
    if (!out.file) return why;
    out.fileName = name;
    out.fileMeta = headerMeta(h);
    out.readOnly = !out.fileMeta.mode && (h.FileAttr & 1) != 0;
    return {};
}

platform::SafePathError QIKxwv::finishLink(const RARHeaderDataEx& h, const std::string& name,
                                           const wchar_t* redirName) {
    Output& out = *output_;
    if (!out.collectLink) return {};
    out.collectLink = false;
    if (h.RedirType == REDIR_HARDLINK || h.RedirType == REDIR_FILECOPY) return copyEntry(h, name, redirName);
    std::string target = redirName[0] != L'\0' ? wideToUtf8(redirName) : out.linkData;
    if (h.RedirType == REDIR_WINSYMLINK || h.RedirType == REDIR_JUNCTION) {
        for (char& c : target)
            if (c == '\\') c = '/';
    }
    if (target.empty()) return {platform::SafePathProblem::SystemError, name, ENODATA}; // no target could be read
    // The target as stored, wherever it leads: nothing is ever written through a link.
    return out.folder.createSymlink(name, target, {std::nullopt, headerFileTime(h)});
}

void QIKxwv::finishFolders() {
    // Deepest first: a folder's own time and mode come after everything below it, so neither a
    // later write nor a folder without write or search permission gets in the way.
    auto& folders = output_->folders;
    const auto depth = [](const std::string& name) { return std::count(name.begin(), name.end(), '/'); };
    std::stable_sort(folders.begin(), folders.end(),
                     [&](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
    for (const auto& [name, meta] : folders) output_->folder.setFolderMeta(name, meta);
}

platform::SafePathError QIKxwv::copyEntry(const RARHeaderDataEx& h, const std::string& name,
                                          const wchar_t* source) {
    // A hard link or file copy holds no data: it is the earlier entry `source`, which this run
    // must have written (never a file that was there before). A hard link becomes a second name
    // of that file, as tar makes one; a file copy, or a link the file system refuses, a copy.
    Output& out = *output_;
    std::string from = wideToUtf8(source);
    const auto it = out.written.find(from);
    if (it == out.written.end()) return {platform::SafePathProblem::LinkTarget, from, 0};
    if (h.RedirType == REDIR_HARDLINK && !out.folder.createHardLink(name, from, &it->second)) return {};
    platform::UniqueFd in = openExtracted(out.folder, from);
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != it->second.st_dev ||
        st.st_ino != it->second.st_ino)
        return {platform::SafePathProblem::LinkTarget, from, 0};
    platform::SafePathError why;
    out.file = out.folder.createFile(name, why);
    if (!out.file) return why;
    out.fileName = name;
    out.fileMeta = {static_cast<mode_t>(st.st_mode & 0777), headerFileTime(h)};
    out.readOnly = false;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {platform::SafePathProblem::SystemError, from, errno};
        if (n == 0) break;
        if (onProcessData(buffer.data(), n) != 1) return {platform::SafePathProblem::SystemError, name, out.writeErrno};
    }
    return {};
}

// With no file open, as after a folder, a link or a discarded entry, this succeeds without doing
// anything.
QIKxwv::EntryStatus QIKxwv::finishFile() {
    Output& out = *output_;
    if (!out.file) return {};
    std::string name = out.fileName;
    if (platform::SafePathError e = out.commit()) return {ERAR_ECLOSE, name, e.reason()};
    return {};
}

int QIKxwv::onProcessData(const char* data, long bytes) {
    bytesDone_ += static_cast<double>(bytes);
    if (currentFileSize_ != 0) {
        auto percent = static_cast<int>(std::lround(bytesDone_ / currentFileSize_ * 100.0));
        if (percent > lastPercent_ + intProgressSteps) {
            if (Progress) Progress(currentFileSize_, bytesDone_);
            lastPercent_ += intProgressSteps;
        }
    }
    if (StopRequested && StopRequested()) {
        stopped_ = true;
        return -1; // the library stops; the entry being written is not put in place
    }
    if (output_ && data && bytes > 0) {
        auto left = static_cast<std::size_t>(bytes);
        if (output_->collectLink) {
            output_->linkData.append(data, std::min(left, kMaxLinkData - std::min(kMaxLinkData, output_->linkData.size())));
        } else if (output_->file) {
            while (left > 0) {
                ssize_t w = ::write(output_->file->fd(), data, left);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    output_->writeErrno = w < 0 ? errno : ENOSPC;
                    return -1; // stops the library; the entry fails with a write error
                }
                data += w;
                left -= static_cast<std::size_t>(w);
            }
        }
    }
    return 1;
}

std::string QIKxwv::passwordAnswer() {
    // A password given to the call answers the question asked while opening.
    passwordInvolved_ = true;
    if (!givenPassword_.empty()) return givenPassword_;
    requiredPassword_ = true;
    std::string answer;
    // The event fires only when the call came without a password.
    if (MissingPassword) MissingPassword(answer);
    if (answer.empty()) {
        // A password that cannot match, so that the entry ends with a CRC error; never shown.
        answer = "qIkxwv" + std::to_string(std::time(nullptr));
    }
    return answer;
}

// `name` is the library's own buffer: it holds the volume wanted and takes the replacement path. A
// result of 1 goes on, -1 ends the work.
int QIKxwv::onChangeVolume(char* name, long mode) {
    std::string volume = name ? std::string(name) : std::string();
    if (mode == RAR_VOL_NOTIFY) {
        // Without a handler this stays false, so the work stops at the volume change.
        bool continueOn = false;
        if (NextVolumne) NextVolumne(continueOn, volume);
        return continueOn ? 1 : -1;
    }
    std::string newName;
    if (MissingFile) MissingFile(newName, volume);
    // An answer of no or one character counts as none given.
    if (newName.size() <= 1) return -1;
    // The library's name buffer holds 2048 characters.
    std::size_t n = std::min<std::size_t>(newName.size(), 2047);
    // A longer path is cut to 2047 bytes, which leaves the last place in the buffer for the zero.
    std::memcpy(name, newName.data(), n);
    name[n] = '\0';
    return 1;
}

// `userData` is the QIKxwv pointer that processArchive registered, so the object must outlive the
// open handle. Messages not handled here get 0.
int RarLibraryCallback(unsigned msg, LPARAM userData, LPARAM p1, LPARAM p2) {
    auto* self = reinterpret_cast<QIKxwv*>(userData);
    if (!self) return 0;
    switch (msg) {
    case UCM_PROCESSDATA: return self->onProcessData(reinterpret_cast<const char*>(p1), p2);
    case UCM_NEEDPASSWORDW:
    case UCM_NEEDPASSWORD: {
        // The wide question is answered so that a password beyond ASCII reaches the library whole.
        std::string answer = self->passwordAnswer();
        if (p1 && p2 > 0) {
            auto size = static_cast<std::size_t>(p2);
            if (msg == UCM_NEEDPASSWORDW) {
                std::wstring wide = utf8ToWide(answer);
                // `size` counts characters of the buffer's own type, and one is kept for the
                // closing zero: a buffer of 128 takes at most 127 characters of the password, and
                // a longer one is cut.
                std::size_t n = std::min(wide.size(), size - 1);
                auto* buffer = reinterpret_cast<wchar_t*>(p1);
                std::wmemcpy(buffer, wide.data(), n);
                buffer[n] = L'\0';
                // The converted copy is a second place holding the password, so it is overwritten
                // like `answer` below.
                std::fill(wide.begin(), wide.end(), L'\0');
            } else {
                std::size_t n = std::min(answer.size(), size - 1);
                auto* buffer = reinterpret_cast<char*>(p1);
                std::memcpy(buffer, answer.data(), n);
                buffer[n] = '\0';
            }
        }
        wipe(answer);
        return 0;
    }
    case UCM_CHANGEVOLUME: return self->onChangeVolume(reinterpret_cast<char*>(p1), p2);
    default: return 0;
    }
}

} // namespace rar
