/*
 * Gives the 7z library the objects it calls back while it opens an archive, extracts from it or
 * writes a new one. The library drives everything: it asks for a stream per entry, moves the bytes
 * itself and then tells the result, so state has to be carried from one call to the next. In
 * extraction, GetStream leaves a file writer or a pending link behind, and SetOperationResult
 * commits, places or discards it. Folder times and modes wait until finish(), which must therefore
 * be called once the library has returned. Messages, questions and cancelling go through the
 * owning TSevenZip.
 */
#include "sevenzip/callbacks.h"

#include "common/names.h"
#include "platform/platform.h"
#include "sevenzip/streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace hatch {

namespace fs = std::filesystem;
using namespace abi;

namespace {

/// The data of an entry held in memory: a symbolic link's target.
class TMemoryInStream final : public ComObject<TMemoryInStream, ISequentialInStream> {
public:
    explicit TMemoryInStream(std::string bytes) : bytes_(std::move(bytes)) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ISequentialInStream) return answer(static_cast<ISequentialInStream*>(this), out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) override {
        // Clamped to what is left, so a 10-byte target read in pieces of 8 gives 8, then 2, then
        // 0. The 0 is how the library learns of the end.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, bytes_.size() - at_));
        std::memcpy(data, bytes_.data() + at_, n);
        at_ += n;
        if (processed) *processed = n;
        return S_OK;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

BSTR passwordBstr(const std::string& password) { return allocBstr(utf8ToUtf16(password)); }

// The caller owns the variant returned and must pass it to clearVariant, since it may hold an
// allocated string.
PROPVARIANT fetch(IInArchive* archive, std::uint32_t index, PROPID id) {
    PROPVARIANT v{};
    if (archive->GetProperty(index, id, &v) != S_OK) clearVariant(v);
    return v;
}

/// Text after the last "/" or "\" (the library's paths use "/"; archives from Windows may hold "\").
std::string lastPart(const std::string& path) { return common::FileNamePart(path); }

/// The modification time an entry stores (FILETIME ticks; 0 = none), for the platform writer.
platform::FileMeta metaOf(std::uint64_t fileTime) {
    platform::FileMeta meta;
    std::int64_t seconds = 0, nanos = 0;
    // When the conversion gives no time, mtime is left unset rather than filled with a made-up
    // date.
    if (fileTimeToUnix(fileTime, seconds, nanos))
        meta.mtime = platform::FileTime{seconds, static_cast<std::uint32_t>(nanos)};
    return meta;
}

/// The longest link target made: the system's own limit.
constexpr std::size_t kMaxLinkTarget = PATH_MAX;

} // namespace

HRESULT TLinkTargetStream::QueryInterface(const GUID& iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_ISequentialOutStream)
        return answer(static_cast<ISequentialOutStream*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT TLinkTargetStream::Write(const void* data, std::uint32_t size, std::uint32_t* processed) {
    // All bytes are claimed as taken even when the target is being refused. The decoder then runs
    // on normally, and placeLink reports the refusal later through tooLong().
    if (processed) *processed = size;
    // A target longer than any path is no link; it is refused whole, not cut.
    if (target_.size() + size > kMaxLinkTarget) tooLong_ = true;
    else target_.append(static_cast<const char*>(data), size);
    return S_OK;
}

// A property that is missing or of another type reads as an empty string, so callers cannot tell
// it from a stored empty text.
std::string itemText(IInArchive* archive, std::uint32_t index, PROPID id) {
    PROPVARIANT v = fetch(archive, index, id);
    std::string out = v.vt == VT_BSTR ? utf16ToUtf8(v.bstrVal) : std::string();
    clearVariant(v);
    return out;
}

// Widens the integer, boolean and time variants to one 64-bit number. A missing property gives 0,
// the same as a stored 0; a caller to whom the difference matters passes `defined`.
std::uint64_t itemNumber(IInArchive* archive, std::uint32_t index, PROPID id, bool* defined) {
    PROPVARIANT v = fetch(archive, index, id);
    std::uint64_t out = 0;
    bool have = true;
    switch (v.vt) {
    case VT_UI4: out = v.ulVal; break;
    case VT_UI8: out = v.uhVal; break;
    // A true VT_BOOL is stored as -1; it is brought to 1 here so that it does not widen to a huge
    // number.
    case VT_BOOL: out = v.boolVal != 0 ? 1 : 0; break;
    case VT_FILETIME: out = (std::uint64_t{v.filetime.dwHighDateTime} << 32) | v.filetime.dwLowDateTime; break;
    default: have = false; break;
    }
    clearVariant(v);
    if (defined) *defined = have;
    return out;
}

// Gives attributes in one form whichever way the archive stores them: Windows bits below, the Unix
// mode in the upper 16 bits, and 0x8000 to say that the mode is there. GetStream relies on this to
// recognise links.
std::uint32_t itemAttributes(IInArchive* archive, std::uint32_t index) {
    constexpr std::uint32_t kUnixExtension = 0x8000, kFolder = 0x10;
    bool have = false;
    auto attributes = static_cast<std::uint32_t>(itemNumber(archive, index, kpidAttrib, &have));
    if (have && (attributes & kUnixExtension) != 0) return attributes;
    bool posix = false;
    const auto mode = static_cast<std::uint32_t>(itemNumber(archive, index, kpidPosixAttrib, &posix));
    if (!posix) return attributes;
    // A file of mode 0100644 (0x81A4) becomes 0x81A48000. A folder of mode 040755 (0x41ED) becomes
    // 0x41ED8010, the 0x10 coming from the next line.
    attributes |= (mode << 16) | kUnixExtension;
    if (S_ISDIR(mode)) attributes |= kFolder;
    return attributes;
}

// ============================== progress ==============================

void ProgressState::begin(std::string path, std::uint64_t size, bool announced) {
    // Path, size and counter change together under the lock, so a report from another thread never
    // pairs one entry's path with another's size. lastTotal_ is left alone, because the library's
    // total runs on across entries.
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    size_ = size;
    counter_ = 0;
    announced_ = announced;
}

std::string ProgressState::path() {
    std::lock_guard lock(mutex_);
    return path_;
}

// Turns the library's running total into two numbers for OnProgress: the total itself and the
// bytes counted since the current entry began. A null `completed` repeats the last total.
HRESULT ProgressState::report(TSevenZip& owner, const std::uint64_t* completed,
                              const std::function<void(TSevenZip&, const std::string&, std::int64_t)>& announce) {
    std::string path;
    std::uint64_t size = 0, counter = 0, done = 0;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        done = completed ? *completed : lastTotal_;
        // Announced once per entry: the counter stays 0 through several reports for small entries.
        first = counter_ == 0 && !announced_;
        announced_ = true;
        // The subtraction is unsigned, so it is capped at zero. After a total of 100, a report of
        // 150 adds 50, while a report of 80 adds nothing instead of wrapping round.
        counter_ += done - std::min(done, lastTotal_);
        lastTotal_ = done;
        path = path_;
        size = size_;
        counter = counter_;
    }
    // The handlers run after the lock is released, on copies of the values, so a slow one does not
    // hold up begin() or path() on another thread.
    if (first && !path.empty()) owner.raise(announce, path, static_cast<std::int64_t>(size));
    owner.raise(owner.OnProgress, path, static_cast<std::int64_t>(done), static_cast<std::int64_t>(counter));
    // Looked at after the handlers, so that a Cancel made inside OnProgress takes effect with this
    // very report.
    if (owner.cancelled()) {
        owner.report(kUserCanceled, path);
        return S_FALSE;
    }
    return S_OK;
}

// ============================== open ==============================

TMyArchiveOpenCallback::TMyArchiveOpenCallback(TSevenZip* owner, std::string password)
    : owner_(owner), password_(std::move(password)) {}

// Each interface is a separate base with its own pointer, hence the casts. IUnknown must be
// answered through the same base every time, because COM compares that pointer to tell whether two
// interfaces belong to one object.
HRESULT TMyArchiveOpenCallback::QueryInterface(const GUID& iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback)
        return answer(static_cast<IArchiveOpenCallback*>(this), out);
    if (iid == IID_ICryptoGetTextPassword) return answer(static_cast<ICryptoGetTextPassword*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT TMyArchiveOpenCallback::SetTotal(const std::uint64_t*, const std::uint64_t*) { return S_OK; }
HRESULT TMyArchiveOpenCallback::SetCompleted(const std::uint64_t*, const std::uint64_t*) { return S_OK; }

// The request is noted before the password is looked at, so passwordAsked_ also tells of an
// archive that wanted one when there was none to give. The string handed out becomes the library's
// to free.
HRESULT TMyArchiveOpenCallback::CryptoGetTextPassword(BSTR* password) {
    passwordAsked_ = true;
    *password = nullptr;
    if (password_.empty()) return S_FALSE;
    *password = passwordBstr(password_);
    return S_OK;
}

// ============================== extract ==============================

TMyArchiveExtractCallback::TMyArchiveExtractCallback(TSevenZip* owner, IInArchive* archive, std::string destination,
                                                     std::uint64_t requested, std::string password)
    : owner_(owner), archive_(archive), destination_(std::move(destination)), password_(std::move(password)),
      remaining_(requested) {
    // Entry names are later appended directly, so "/tmp/out" must become "/tmp/out/". An empty
    // destination stays empty and stands for the current folder.
    if (!destination_.empty() && !common::isSeparator(destination_.back())) destination_ += '/';
}

HRESULT TMyArchiveExtractCallback::QueryInterface(const GUID& iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback)
        return answer(static_cast<IArchiveExtractCallback*>(this), out);
    if (iid == IID_ICryptoGetTextPassword) return answer(static_cast<ICryptoGetTextPassword*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT TMyArchiveExtractCallback::SetTotal(std::uint64_t total) {
    // Only raised when no count of files was requested. With a count, remaining_ is above 0 at
    // first, and lastReached_ is set once it has run down to 0.
    if (remaining_ == 0 && !lastReached_) owner_->raise(owner_->OnPreProgress, static_cast<std::int64_t>(total));
    return S_OK;
}

HRESULT TMyArchiveExtractCallback::SetCompleted(const std::uint64_t* completed) {
    const HRESULT answer = progress_.report(*owner_, completed, owner_->OnExtractfile);
    if (answer != S_OK) return answer;
    // stop_ is set after the last requested file has its result. Ending here spares decoding
    // whatever follows it in the archive.
    return stop_ ? S_FALSE : S_OK;
}

// Decides what becomes of one entry. S_OK with a null stream means nothing is written for it and
// the run goes on; S_FALSE is kept for a cancel, a destination that cannot be opened and a system
// error while making a file. The checks run from name to folder to existing object, so nothing is
// created for a name that was refused.
HRESULT TMyArchiveExtractCallback::GetStream(std::uint32_t index, ISequentialOutStream** out, std::int32_t askMode) {
    *out = nullptr;
    if (owner_->cancelled()) return S_FALSE;
    // After a file could not be made, the library asks for the same entry again to test it: that
    // entry is done (reported), it needs no second message.
    if (failedIndex_ && *failedIndex_ == index) return S_OK;
    // Entries the library cannot decode (a wrong password among them) come in test mode too.
    currentEncrypted_ = itemNumber(archive_, index, kpidEncrypted) != 0;
    // Mode 0 extracts and mode 1 tests. A tested entry has no stream, but its progress is begun
    // unannounced, so that the first report raises OnExtractfile for it.
    if (askMode != 0) {
        if (askMode == 1)
            progress_.begin(itemText(archive_, index, kpidPath), itemNumber(archive_, index, kpidSize), false);
        return S_OK;
    }
    // Both leftovers must be settled before progress_.begin() below, since closeCurrent takes the
    // name for its message from progress_.path().
    if (current_) closeCurrent(0); // the library went on without a result for the previous file
    if (link_) {
        const PendingLink previous = std::move(*link_);
        // Emptied before the link is placed, so that no later call can place the same link a
        // second time.
        link_.reset();
        placeLink(previous);
    }
    const std::string entryPath = itemText(archive_, index, kpidPath);
    const std::uint64_t size = itemNumber(archive_, index, kpidSize);
    auto attributes = itemAttributes(archive_, index);
    const std::uint64_t writeTime = itemNumber(archive_, index, kpidMTime);
    // Some entries are marked as folders by this property alone, so it is merged into the
    // attributes and one test serves from here on.
    if (itemNumber(archive_, index, kpidIsDir) != 0) attributes |= kAttribFolder;
    const bool folder = (attributes & kAttribFolder) != 0;

    const std::string shownName = (owner_->ExtractOptions & ExtractNoPath) != 0 ? lastPart(entryPath) : entryPath;
    const std::string untouched = destination_ + shownName;
    // Files alone are counted, and before anything can refuse or skip them. With 2 requested, the
    // second file sets lastReached_ even if it is then left out because it exists already.
    if (!folder && remaining_ > 0) {
        std::lock_guard lock(mutex_);
        if (--remaining_ == 0) lastReached_ = true;
    }
    // Whatever the entry's path says, nothing is written outside the destination.
    const fs::path root = destination_.empty() ? fs::current_path() : fs::path(destination_);
    auto joined = platform::safeJoin(root, shownName);
    if (!joined) {
        owner_->report(kCouldNotCreateFile, untouched);
        return S_OK; // the entry is skipped, the others go on
    }
    // This is the name the handlers see: "docs/a.txt" with an empty destination,
    // "/tmp/out/docs/a.txt" below "/tmp/out".
    std::string target = destination_.empty() ? joined->lexically_relative(root).string() : joined->string();
    const std::string proposed = target;
    owner_->raise(owner_->OnSetExtractName, index, target);
    // The place below the destination; a handler's new name must stay below it too.
    std::string relative = joined->lexically_relative(root).string();
    if (target != proposed) {
        const fs::path moved = fs::path(target).is_absolute() ? fs::path(target) : root / target;
        // Normalised first, so ".." parts are resolved before the comparison. With destination
        // "/tmp/out", a new name "b.txt" gives "b.txt", while "/tmp/other/b.txt" gives
        // "../other/b.txt", which entryPathParts has to judge.
        relative = moved.lexically_normal().lexically_relative(root).string();
        if (!platform::entryPathParts(relative)) {
            owner_->report(kCouldNotCreateFile, target);
            return S_OK;
        }
    }

    platform::SafeFolder& dest = destination();
    if (!dest.isOpen()) {
        owner_->reportReason(kCouldNotCreateFile, dest.error(), untouched);
        // Remembered so that the library's second request for this entry, and the result that
        // follows, cause no further message.
        failedIndex_ = index;
        return S_FALSE;
    }
    platform::SafePathError problem;
    auto parts = platform::entryPathParts(relative);
    if (!parts) {
        const platform::SafePathError unsafe{platform::SafePathProblem::UnsafeName, relative, 0};
        owner_->reportReason(kCouldNotCreateFile, unsafe.reason(), untouched);
        return S_OK;
    }
    // The entry's folder, walked and made once for all the entries in it; what stands at the
    // place is looked up there (when something exists, so does its folder: making it first asks
    // nothing new).
    std::vector<std::string> made;
    const platform::FolderTable::Folder parent = folders().folderOf(*parts, problem, made);
    bool existing = false;
    if (parent && ((owner_->ExtractOptions & ExtractOverwrite) == 0 || folder)) {
        struct stat st {};
        // Looked up relative to the open parent folder, without walking the path again. A symbolic
        // link counts as existing in its own right, even when its target is gone.
        existing = ::fstatat(parent->get(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if ((owner_->ExtractOptions & ExtractOverwrite) == 0 && existing) {
        bool overwrite = false;
        // The answer starts as false, so without a handler an existing object is kept and the
        // entry is skipped silently.
        owner_->raise(owner_->OnExtractOverwrite, target, overwrite);
        if (!overwrite) return S_OK;
    }
    progress_.begin(target, size, true);
    // Announced here: a small entry may start and end between two progress reports.
    owner_->raise(owner_->OnExtractfile, target, static_cast<std::int64_t>(size));
    if (folder) {
        // One part more than the folder holds, so that the table makes the folder itself too.
        parts->emplace_back();
        if (!parent || !folders().folderOf(*parts, problem, made)) {
            owner_->reportReason(kCouldNotCreateFile, problem.reason(), untouched);
            return S_OK;
        }
        // Time and mode are only noted here. Files still to come would change the folder's time
        // again, and a mode without write permission would keep them out.
        folders_.push_back({relative, writeTime, attributes, !existing});
        return S_OK;
    }
    // A link stored on Unix (7z a -snl): the entry's data is its target.
    if ((attributes & kAttribUnixExtension) != 0 && S_ISLNK(static_cast<mode_t>(attributes >> 16))) {
        // The link is not made yet: its target arrives through this stream, and SetOperationResult
        // places it once the data is known to be whole.
        link_ = PendingLink{relative, untouched, writeTime, ComPtr<TLinkTargetStream>(new TLinkTargetStream)};
        *out = link_->data.addRefed();
        return S_OK;
    }
    std::optional<platform::SafeFile> file;
    // Without a parent nothing is tried, and `problem` still holds the reason folderOf gave, which
    // the message below uses.
    if (parent) file = folders().createFile(parent, parts->back(), problem);
    if (!file) {
        owner_->reportReason(kCouldNotCreateFile, problem.reason(), untouched);
        // A refused place concerns this entry alone. A system error, such as a full disk, would
        // likely hit the following entries too, so it is kept in LastError and answered with
        // S_FALSE.
        if (problem.problem != platform::SafePathProblem::SystemError) return S_OK; // refused: skipped
        owner_->LastError = problem.systemError;
        failedIndex_ = index;
        return S_FALSE;
    }
    ComPtr<TMyStreamWriter> hold(new TMyStreamWriter(&owner_->LastError, std::move(*file), writeTime, attributes));
    // The library gets a reference of its own, while current_ keeps the writer alive after the
    // library lets go, so that closeCurrent can still commit or discard it.
    current_ = hold;
    *out = hold.addRefed();
    return S_OK;
}

// Makes a link from its collected target and returns false once a failure has been reported. A
// target holding a NUL is refused because the system call would read only the part before it.
bool TMyArchiveExtractCallback::placeLink(const PendingLink& link) {
    const std::string& target = link.data->target();
    if (link.data->tooLong() || target.empty() || target.find('\0') != std::string::npos) {
        owner_->reportReason(kCouldNotCreateFile, "the link target is empty or too long", link.shown);
        return false;
    }
    const platform::SafePathError problem = destination().createSymlink(link.relative, target, metaOf(link.writeTime));
    if (!problem) return true;
    owner_->reportReason(kCouldNotCreateFile, problem.reason(), link.shown);
    return false;
}

// Applies the noted folder times and modes once no more entries come. By the number of slashes,
// "a/b/c" (2) goes before "a/b" (1) and "a" (0). The stable sort keeps archive order among equals,
// so of two entries for one folder the later is applied last.
void TMyArchiveExtractCallback::finishFolders() {
    if (folders_.empty() || !folder_ || !folder_->isOpen()) return;
    // Deepest first: setting a folder's time after its sub-folders' keeps it.
    std::stable_sort(folders_.begin(), folders_.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return std::count(a.relative.begin(), a.relative.end(), '/') >
               std::count(b.relative.begin(), b.relative.end(), '/');
    });
    for (const FolderEntry& entry : folders_) {
        platform::FileMeta meta = metaOf(entry.writeTime);
        // Only a folder made here takes the entry's mode.
        if (entry.made && (entry.attributes & kAttribUnixExtension) != 0)
            meta.mode = static_cast<mode_t>(entry.attributes >> 16);
        folder_->setFolderMeta(entry.relative, meta);
    }
    folders_.clear();
}

// Opened at the first entry that needs it, so a run that only tests never touches the destination.
platform::SafeFolder& TMyArchiveExtractCallback::destination() {
    if (!folder_) folder_.emplace(destination_.empty() ? fs::path() : fs::path(destination_));
    return *folder_;
}

platform::FolderTable& TMyArchiveExtractCallback::folders() {
    if (!table_) table_.emplace(destination());
    return *table_;
}

// Ends the current file. True means that a write failure was reported here; false leaves the
// message to the caller, whether there was no file, it was committed or its data was bad.
bool TMyArchiveExtractCallback::closeCurrent(std::int32_t result) {
    ComPtr<TMyStreamWriter> writer = std::move(current_);
    // A link, a folder or a tested entry has no writer, and SetOperationResult still calls this
    // for them.
    if (!writer) return false;
    const std::string path = progress_.path();
    if (writer->failed()) {
        // A full disk or a failing device: say so with the system's words, and keep no truncated file.
        owner_->LastError = writer->lastError();
        writer->discard();
        owner_->reportSystem(kCouldNotWriteFile, writer->lastError(), path);
        return true;
    }
    if (result != 0) {
        // Wrong passwords decode into garbage; an encrypted entry that fails is not kept.
        if (currentEncrypted_ && (result == 2 || result == 3 || result == kOperationWrongPassword)) writer->discard();
        return false;
    }
    // Reached only with a good result and no failed write. The commit can itself fail, and is then
    // handled like a failed write.
    if (writer->commit()) return false;
    owner_->LastError = writer->lastError();
    writer->discard();
    owner_->reportSystem(kCouldNotWriteFile, writer->lastError(), path);
    return true;
}

// Settles what is left when the library returns early, after a cancel for instance. A writer still
// here never got its result, so its file is discarded even if no write failed.
void TMyArchiveExtractCallback::finish() {
    link_.reset(); // a link whose target never came whole is not made
    finishFolders();
    ComPtr<TMyStreamWriter> writer = std::move(current_);
    if (!writer) return;
    if (writer->failed()) {
        owner_->LastError = writer->lastError();
        owner_->reportSystem(kCouldNotWriteFile, writer->lastError(), progress_.path());
    }
    writer->discard();
}

HRESULT TMyArchiveExtractCallback::PrepareOperation(std::int32_t) { return S_OK; }

HRESULT TMyArchiveExtractCallback::SetOperationResult(std::int32_t result) {
    // The failure was reported in GetStream, so the result is swallowed. The end of a counted run
    // must still be noticed here, or the library would go on past the last file.
    if (failedIndex_) {
        failedIndex_.reset();
        if (lastReached_) stop_ = true;
        return S_OK;
    }
    const std::string path = progress_.path();
    // A wrong key shows itself as a data error (2) or a CRC error (3) as often as by its own code,
    // so for encrypted entries all three are read as a wrong password.
    const bool wrongPassword = currentEncrypted_ && (result == 2 || result == 3 || result == kOperationWrongPassword);
    if (link_) {
        const PendingLink link = std::move(*link_);
        link_.reset();
        // A link whose data failed is dropped, and falls through to the messages below like a file
        // would.
        if (result == 0 && !placeLink(link)) {
            if (lastReached_) stop_ = true;
            return S_OK; // reported there
        }
    }
    if (closeCurrent(result)) {
        // Reported there.
    } else if (wrongPassword) {
        // With no password at all, "wrong" would mislead: one is needed.
        owner_->report(passwordMissing_ ? kPasswordRequired : kWrongPassword, path);
    } else {
        switch (result) {
        case 0: owner_->ErrCode = kSuccess; break;
        case 1: owner_->report(kUnsupportedMethod, path); break;
        case 2: owner_->report(kDataError, path); break;
        case 3: owner_->report(kCrcError, path); break;
        default: break;
        }
    }
    if (lastReached_) stop_ = true;
    return S_OK;
}

// Asks the user once at most while an answer is given: the password is kept in password_ for later
// requests. If there is still none, passwordMissing_ makes SetOperationResult say that one is
// required instead of calling it wrong.
HRESULT TMyArchiveExtractCallback::CryptoGetTextPassword(BSTR* password) {
    *password = nullptr;
    // Names readable, data encrypted: the password is first needed here.
    if (password_.empty() && owner_->askPassword(false)) password_ = owner_->Password;
    passwordMissing_ = password_.empty();
    if (password_.empty()) return S_FALSE;
    *password = passwordBstr(password_);
    return S_OK;
}

// ============================== update ==============================

TMyArchiveUpdateCallback::TMyArchiveUpdateCallback(TSevenZip* owner, IInArchive* existing,
                                                   std::vector<std::uint32_t> kept, std::vector<AddItem> items,
                                                   std::string password)
    : owner_(owner), existing_(existing), kept_(std::move(kept)), items_(std::move(items)),
      password_(std::move(password)) {}

// The new archive's numbering puts kept entries first and new items after them. With 3 kept and 2
// new, 3 and 4 give items 0 and 1, while 0 to 2 and 5 give null. Testing against kept_.size()
// first keeps the unsigned subtraction from wrapping.
const AddItem* TMyArchiveUpdateCallback::newItem(std::uint32_t index) const {
    if (index < kept_.size() || index - kept_.size() >= items_.size()) return nullptr;
    return &items_[index - kept_.size()];
}

HRESULT TMyArchiveUpdateCallback::QueryInterface(const GUID& iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveUpdateCallback)
        return answer(static_cast<IArchiveUpdateCallback*>(this), out);
    if (iid == IID_ICryptoGetTextPassword2) return answer(static_cast<ICryptoGetTextPassword2*>(this), out);
    if (iid == IID_ICryptoGetTextPassword) return answer(static_cast<ICryptoGetTextPassword*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT TMyArchiveUpdateCallback::SetTotal(std::uint64_t) { return S_OK; }

HRESULT TMyArchiveUpdateCallback::SetCompleted(const std::uint64_t* completed) {
    return progress_.report(*owner_, completed, owner_->OnAddfile);
}

HRESULT TMyArchiveUpdateCallback::GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData,
                                                    std::int32_t* newProps, std::uint32_t* indexInArchive) {
    const bool isKept = index < kept_.size();
    // Zeros tell the library to carry the old entry over as it is, found by its number in the
    // existing archive. A new item has no such number, which 0xFFFFFFFF expresses.
    if (newData) *newData = isKept ? 0 : 1;
    if (newProps) *newProps = isKept ? 0 : 1;
    if (indexInArchive) *indexInArchive = isKept ? kept_[index] : 0xFFFFFFFFu;
    return S_OK;
}

HRESULT TMyArchiveUpdateCallback::GetProperty(std::uint32_t index, PROPID propId, PROPVARIANT* value) {
    // Zeroing also sets the type to VT_EMPTY, so a property not handled below reads as undefined.
    std::memset(value, 0, sizeof *value);
    // A kept entry answers from the existing archive under its old number, so that archive must
    // stay open until the update ends.
    if (index < kept_.size()) return existing_ ? existing_->GetProperty(kept_[index], propId, value) : E_INVALIDARG;
    const AddItem* found = newItem(index);
    if (!found) return E_INVALIDARG;
    const AddItem& item = *found;
    switch (propId) {
    case kpidPath:
        value->vt = VT_BSTR;
        value->bstrVal = allocBstr(utf8ToUtf16(item.storedName));
        break;
    case kpidIsDir:
        value->vt = VT_BOOL;
        value->boolVal = (item.attributes & kAttribFolder) != 0 ? -1 : 0;
        break;
    case kpidSize:
        value->vt = VT_UI8;
        value->uhVal = item.size;
        break;
    case kpidAttrib:
        value->vt = VT_UI4;
        value->ulVal = item.attributes;
        break;
    case kpidCTime:
    case kpidATime: value->vt = VT_FILETIME; break;
    case kpidMTime:
        value->vt = VT_FILETIME;
        // Splits the 64-bit time into halves, the reverse of what itemNumber does when reading.
        value->filetime.dwLowDateTime = static_cast<std::uint32_t>(item.writeTime);
        value->filetime.dwHighDateTime = static_cast<std::uint32_t>(item.writeTime >> 32);
        break;
    case kpidIsAnti:
        value->vt = VT_BOOL;
        value->boolVal = 0;
        break;
    default: break; // not defined (VT_EMPTY): the library keeps its default
    }
    return S_OK;
}

// Opens the data of a new item only when the library comes to it. A folder has none and gets a
// null stream with S_OK; an index of a kept entry is an error.
HRESULT TMyArchiveUpdateCallback::GetStream(std::uint32_t index, ISequentialInStream** in) {
    *in = nullptr;
    const AddItem* found = newItem(index);
    if (!found) return E_INVALIDARG;
    const AddItem& item = *found;
    progress_.begin(item.path, item.size, true);
    if ((item.attributes & kAttribFolder) != 0) return S_OK;
    owner_->raise(owner_->OnAddfile, item.path, static_cast<std::int64_t>(item.size));
    // The target is served from memory because opening the path would follow the link and store
    // the contents of the file it points to.
    if (!item.linkTarget.empty()) {
        ComPtr<TMemoryInStream> link(new TMemoryInStream(item.linkTarget));
        *in = link.addRefed();
        return S_OK;
    }
    ComPtr<TMyStreamReader> reader(new TMyStreamReader(owner_, false, item.path));
    if (!reader->opened()) {
        // Stored empty, the file would be lost without a word: the Add fails and names it.
        inputFailed_ = true;
        owner_->reportSystem(kFileNotFound, reader->lastError(), item.path);
        return E_FAIL;
    }
    *in = reader.addRefed();
    return S_OK;
}

HRESULT TMyArchiveUpdateCallback::SetOperationResult(std::int32_t) { return S_OK; }

HRESULT TMyArchiveUpdateCallback::CryptoGetTextPassword(BSTR* password) {
    *password = nullptr;
    if (password_.empty()) return S_FALSE;
    *password = passwordBstr(password_);
    return S_OK;
}

// Having no password is a normal answer when writing, so this returns S_OK with the flag at 0 and
// the data is stored unencrypted. CryptoGetTextPassword has no such flag and must return S_FALSE
// instead.
HRESULT TMyArchiveUpdateCallback::CryptoGetTextPassword2(std::int32_t* passwordIsDefined, BSTR* password) {
    *password = nullptr;
    *passwordIsDefined = 0;
    if (!password_.empty()) {
        *passwordIsDefined = -1;
        *password = passwordBstr(password_);
    }
    return S_OK;
}

} // namespace hatch
