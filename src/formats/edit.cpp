/*
 * Rewrites an existing archive to add or remove entries, deletes one, and checks one for damage.
 * An edit takes the archive's lock, rereads the file from disk, and checks that it is still the
 * one the engine loaded. It then streams a new header and the surviving packed bytes into a
 * replacement file. Entries store no offsets here: a position is the sum of the packed sizes
 * before it, so header order and data order must match. The data CRC is worked out from the
 * trailer by CRC arithmetic, so large unchanged ranges need no reading. The engine's state changes
 * only after the replacement has been committed.
 */
#include "formats/edit.h"

#include "common/crc32.h"
#include "common/interaction.h"
#include "common/names.h"
#include "formats/archive_file.h"
#include "formats/create.h"
#include "formats/engine.h"
#include "formats/engine_internal.h"
#include "formats/helpers.h"
#include "platform/archive_lock.h"
#include "platform/platform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace formats {

namespace {

using common::MessageKind;

/// The archive being rewritten: its data area, and the data area's CRC-32 worked out from the
/// trailer, so the data area is copied without being read.
struct SourceArchive {
    FileHandle file;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
    std::uint32_t dataCrc = 0;
};

// Reads the trailer as hexadecimal, most significant digit first: the digits 1F give 1, then 1 *
// 16 + 15 = 31. Only 0-9 and upper-case A-F are accepted, so a lower-case trailer counts as
// damaged, as does a text of another length.
std::optional<std::uint32_t> parseTrailer(std::string_view text) {
    if (text.size() != kTrailerLength) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return value;
}

// Finds the data area from a scan and works out its CRC from the trailer. Neither the data nor the
// trailer's claim is checked here: if the data had been altered, the CRC returned would still be
// the one the trailer implies. With `head` given, the scrambled header text is moved out to the
// caller.
std::optional<SourceArchive> openSource(const fs::path& path, std::string& error, std::string* head = nullptr) {
    ArchiveScan scan = scanArchive(path, false);
    if (!scan.file) {
        error = scan.error.empty() ? "cannot read the archive" : scan.error;
        return std::nullopt;
    }
    // This bound must come before the subtraction below. The sizes are unsigned, so a file cut off
    // inside the separator or trailer would otherwise give an enormous dataLength.
    if (!scan.separatorAt || scan.size < *scan.separatorAt + kSeparator.size() + kTrailerLength) {
        error = "the archive has no header";
        return std::nullopt;
    }
    SourceArchive source;
    source.dataOffset = *scan.separatorAt + kSeparator.size();
    source.dataLength = scan.size - source.dataOffset - kTrailerLength;
    char magic[4];
    char trailer[kTrailerLength];
    if (!readAt(scan.file.get(), 0, magic, sizeof magic) ||
        !readAt(scan.file.get(), scan.size - kTrailerLength, trailer, sizeof trailer)) {
        error = "cannot read the archive";
        return std::nullopt;
    }
    auto whole = parseTrailer(std::string_view(trailer, sizeof trailer));
    if (!whole) {
        error = "the archive's checksum is damaged";
        return std::nullopt;
    }
    // The trailer covers magic, header, separator and data in file order, so the CRC of the first
    // three must be built in that same order. Taking it out of the whole leaves the CRC of the
    // data area alone.
    std::uint32_t headCrc = common::crc32Update(0, magic, sizeof magic);
    headCrc = common::crc32Update(headCrc, scan.head.data(), scan.head.size());
    headCrc = common::crc32Update(headCrc, kSeparator.data(), kSeparator.size());
    source.dataCrc = crcOfTail(*whole, headCrc, source.dataLength);
    // The scan's descriptor moves into the result, so later copies read the same file that was
    // measured here, even after another file is renamed over the path.
    source.file = std::move(scan.file);
    if (head) *head = std::move(scan.head);
    return source;
}

/// Points the state's data areas at the archive as it now is on disk.
void attachData(EngineState& state, const fs::path& archive, std::uint64_t dataOffset, std::uint64_t dataLength) {
    // Opens the path again rather than reusing the source's descriptor, which still refers to the
    // replaced file. If opening fails, both areas are emptied, so no stale offsets are applied to
    // old data. The edit itself has succeeded by then and is still reported as such.
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.data = {};
        state.dataWithTrailer = {};
        return;
    }
    // One descriptor serves both views: the longer one includes the trailer, and `data` is its
    // prefix without it.
    state.dataWithTrailer = DataArea::ofDescriptor(fd, dataOffset, dataLength + kTrailerLength);
    state.data = state.dataWithTrailer.prefix(dataLength);
}

// The busy display is taken down before the message, since an edit can fail halfway through
// packing or writing.
void showEditError(common::Interaction& ui, const std::string& description) {
    ui.busyHide();
    ui.showMessage(MessageKind::Critical, msg::kTitleBramble, std::string(msg::kCreateErrorPrefix) + description);
}

// The file and its header from the same read. When rereadForEdit returns one, the record has at
// least one entry and the packed sizes add up exactly to source.dataLength; both edits rely on
// this to compute offsets.
struct EditSource {
    SourceArchive source;
    HeaderRecord record;
};

/// The archive as it is on disk now, read under its lock; refused (with a message) when it is not
/// the archive the state was loaded from or its header does not describe its data.
std::optional<EditSource> rereadForEdit(const EngineState& state, const fs::path& archive, common::Interaction& ui) {
    auto refuse = [&](const std::string& description) {
        showEditError(ui, description);
        return std::nullopt;
    };
    std::error_code ec;
    // The comparison is by file and not by spelling, so a relative path or a link to the same
    // archive is accepted. With an error code passed, equivalent returns false on failure, so a
    // file that has vanished is refused here too.
    if (state.archivePath.empty() || !fs::equivalent(state.archivePath, archive, ec))
        return refuse(archive.string() + " is not the open archive; open it again before changing it");
    std::string error, head;
    auto source = openSource(archive, error, &head);
    if (!source) return refuse(error);
    ParseResult parsed = parseHeaderText(UnscrambleHeader(head));
    if (!parsed.record) return refuse("the header of " + archive.string() + " cannot be read (" + parsed.error + ")");
    // The password the user gave belongs to the archive that was opened.
    if (parsed.record->passwordField != state.passwordField)
        return refuse(archive.string() + " is not the archive that was opened (its password differs); open it again");
    // Equality is needed, not just a fit. New entries are placed directly after the old data area,
    // so with entries of 10 and 20 bytes in an area of 35, an added entry would be looked for at
    // 30 while its bytes lie at 35.
    std::uint64_t total = 0;
    for (const auto& e : parsed.record->entries) total += static_cast<std::uint64_t>(e.packed);
    if (parsed.record->entries.empty() || total != source->dataLength)
        return refuse(archive.string() + " is damaged: its entries' packed sizes do not add up to its data area; "
                                          "nothing was changed");
    return EditSource{std::move(*source), std::move(*parsed.record)};
}

/// The state after a successful rewrite: the new header and the new file's data area.
void takeEdited(EngineState& state, HeaderRecord&& record, const fs::path& archive, std::uint64_t dataOffset,
                std::uint64_t dataLength) {
    // The entries must be in place before the count and list texts are derived from them. The
    // record has been moved from afterwards, and the caller must not use it again.
    state.entries = std::move(record.entries);
    state.entryCount = static_cast<int>(state.entries.size());
    state.lists = ListTexts::of(state.entries);
    state.split = std::move(record.split);
    state.comment = std::move(record.comment);
    attachData(state, archive, dataOffset, dataLength);
}

// What an edit holds while it runs. `lock` points either to the engine's session lock or to the
// object owned by `ownLock`; that object lives on the heap, so the pointer survives moving this
// struct. The EditStart must outlive the commit, or a lock taken just for this edit would be
// released too early.
struct EditStart {
    std::unique_ptr<platform::ArchiveLock> ownLock; // when the edit is not part of a held session
    platform::ArchiveLock* lock = nullptr;
    EditSource current;
};

/// The start of every edit: the archive's lock (the held one, else a new one), the removal of
/// temporaries a killed run left, and the archive reread. std::nullopt after a message.
std::optional<EditStart> beginEdit(platform::ArchiveLock* held, const EngineState& state,
                                   const fs::path& archive, common::Interaction& ui) {
    EditStart start;
    start.lock = held;
    if (!start.lock) {
        std::string error;
        start.ownLock = platform::ArchiveLock::acquire(archive, error);
        if (!start.ownLock) {
            showEditError(ui, error);
            return std::nullopt;
        }
        start.lock = start.ownLock.get();
    }
    // Temporaries that killed runs left beside it go when the new file is begun (ArchiveWriter).
    auto current = rereadForEdit(state, archive, ui);
    // The message has already been shown by rereadForEdit. Returning here also destroys ownLock,
    // so a refused edit does not keep a lock it took itself.
    if (!current) return std::nullopt;
    start.current = std::move(*current);
    return start;
}

} // namespace

// Only the file name part of `path` is compared, and the match is exact, including case.
bool IsNameListed(const std::vector<std::string>& rows, std::string_view path) {
    const std::string name = common::FileNamePart(path);
    for (const auto& row : rows)
        if (row == name) return true;
    return false;
}

std::vector<std::string> listItems(std::string_view listText) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t q = listText.find('?'); q != std::string_view::npos; q = listText.find('?', start)) {
        items.emplace_back(listText.substr(start, q - start));
        start = q + 1;
    }
    if (start < listText.size()) items.emplace_back(listText.substr(start));
    return items;
}

// Returns an empty string for an intact archive and otherwise the reason. The checks run from the
// outside in: the trailer over the file, the header, then the entries one after another.
// Cancelling returns kVerifyCancelled, which is not a finding of damage, so a caller that passes
// `progress` has to tell the two apart.
std::string verifyArchive(const fs::path& archive, common::Interaction* progress) {
    if (!CheckCrcTrailer(archive)) return "the archive's checksum does not match its content";
    ArchiveScan scan = scanArchive(archive, false);
    if (!scan.file) return scan.error;
    if (!scan.separatorAt || scan.size < *scan.separatorAt + kSeparator.size() + kTrailerLength)
        return std::string(msg::kNoHeader);
    ParseResult parsed = parseHeaderText(UnscrambleHeader(scan.head));
    if (!parsed.record) return "the header cannot be read (" + parsed.error + ")";
    const std::uint64_t dataStart = *scan.separatorAt + kSeparator.size();
    const std::uint64_t dataLength = scan.size - dataStart - kTrailerLength;
    // Releasing the descriptor ends the scan's hold on it, which is why start and length are
    // computed beforehand.
    const DataArea data = DataArea::ofDescriptor(scan.file.release(), dataStart, dataLength);
    std::uint64_t offset = 0, checked = 0;
    // The maximum is kept at 1 or more, so an archive without entries does not give the progress
    // display an empty range.
    if (progress) progress->busyMaximum(std::max<std::size_t>(parsed.record->entries.size(), 1));
    for (const auto& entry : parsed.record->entries) {
        if (progress && (!progress->busyProgress(checked++) || progress->cancelRequested()))
            return std::string(kVerifyCancelled);
        const auto packed = static_cast<std::uint64_t>(entry.packed);
        // Compared with what is left, not as offset + packed, which could wrap around. With 100
        // data bytes and offset 70, an entry of 40 exceeds the remaining 30 and is refused.
        // Because of this check, offset never passes dataLength and the subtraction stays valid.
        if (packed > dataLength - offset) return std::string(msg::kSizesBeyondData);
        if (!entryIsIntact(data, offset, entry)) return "entry [" + displayName(entry.name) + "] is damaged";
        offset += packed;
    }
    if (offset != dataLength) return "the data area holds bytes no entry names";
    return {};
}

// No progress object is passed on, so verification cannot be cancelled from here and a non-empty
// result means a failed check. The particular reason is dropped: an archive that cannot be read
// gets the same message as a damaged one.
bool TestArchive(const fs::path& archive, common::Interaction& ui) {
    if (verifyArchive(archive).empty()) {
        ui.showMessage(MessageKind::Information, msg::kTitleBramble, msg::kTestOk);
        return true;
    }
    ui.showMessage(MessageKind::Critical, msg::kTitleBramble, msg::kTestCorrupt);
    return false;
}

// Loads an archive and keeps its lock in editLock_, so that later edits find it through
// heldLockFor until endEditing. The lock stays in a local variable until everything has succeeded;
// each failing return therefore lets it go and leaves no editing session behind, not even the
// earlier one.
bool Engine::openForEditing(const fs::path& path, common::Interaction& ui) {
    const auto& m = messages();
    StateGuard guard(state_);
    auto fail = [&](const std::string& description) {
        ui.busyHide();
        ui.showMessage(MessageKind::Critical, msg::kTitleBramble, std::string(m.errorPrefix) + description);
        return false;
    };
    // The lock comes first: what is read below stays what is on disk until the edits are done.
    std::unique_ptr<platform::ArchiveLock> lock;
    if (editLock_ && editLock_->covers(path)) lock = std::move(editLock_); // already ours
    // After the move this does nothing. Otherwise it releases the lock on a different archive
    // before a new one is requested, so the engine holds one session lock at a time.
    editLock_.reset();
    std::string error;
    if (!lock) lock = platform::ArchiveLock::acquire(path, error);
    if (!lock) return fail(error);
    state_.clear();
    ArchiveScan scan = scanArchive(path, false);
    if (!scan.file) return fail(scan.error);
    if (!scan.separatorAt || scan.size < *scan.separatorAt + kSeparator.size() + kTrailerLength)
        return fail("Subscript out of range");
    std::string plain = UnscrambleHeader(scan.head);
    // The password is settled on the header text before the entries are parsed, so a refused
    // password ends the attempt before any entry is loaded.
    if (!passwordAccepted(passwordFieldOf(plain), ui)) {
        if (!ui.passwordUnavailable()) ui.showMessage(MessageKind::Critical, msg::kTitleCaution, m.invalidPassword);
        return false;
    }
    ParseResult parsed = parseHeaderText(plain);
    if (!parsed.record) return fail(parsed.error);
    const std::uint64_t dataStart = *scan.separatorAt + kSeparator.size();
    if (auto problem = checkDataSizes(parsed.record->entries, scan.size - dataStart - kTrailerLength); !problem.empty())
        return fail(problem);
    // The area handed over runs to the end of the file and so includes the trailer, whereas the
    // size check above was given the length without it.
    loadState(std::move(*parsed.record), path, DataArea::ofDescriptor(scan.file.release(), dataStart, scan.size - dataStart));
    guard.keep();
    editLock_ = std::move(lock);
    return true;
}

void Engine::endEditing() { editLock_.reset(); }

// Gives nullptr when there is no session or when it belongs to another archive; beginEdit then
// takes a lock for the single edit. The engine keeps ownership of the returned lock.
platform::ArchiveLock* Engine::heldLockFor(const fs::path& archive) const {
    return editLock_ && editLock_->covers(archive) ? editLock_.get() : nullptr;
}

bool Engine::AddFileToArchive(const fs::path& file, const fs::path& archive, int level, bool report,
                              common::Interaction& ui) {
    return AddFilesToArchive({file}, archive, level, report, ui);
}

// Checks the whole batch, packs it into a spool, then writes old data followed by spool under a
// new header. `storedNames` is either empty, so that file names are used, or has one name per
// file; another count returns false without a message. An empty file list counts as success.
bool Engine::AddFilesToArchive(const std::vector<fs::path>& files, const fs::path& archive, int level, bool report,
                               common::Interaction& ui, const std::vector<std::string>& storedNames) {
    const auto& m = messages();
    if (files.empty()) return true;
    if (!storedNames.empty() && storedNames.size() != files.size()) return false;
    std::vector<std::string> paths, names;
    for (const auto& file : files) {
        paths.push_back(file.string());
        names.push_back(storedNames.empty() ? common::FileNamePart(paths.back()) : storedNames[paths.size() - 1]);
        // A FIFO or a device would hang the packing with the archive locked: refused before the lock.
        if (const std::string problem = platform::inputProblem(file); !problem.empty()) {
            showEditError(ui, paths.back() + ": " + problem + "; nothing was added");
            return false;
        }
    }
    auto edit = beginEdit(heldLockFor(archive), state_, archive, ui);
    if (!edit) return false;
    platform::ArchiveLock* lock = edit->lock;
    EditSource* current = &edit->current;
    HeaderRecord& record = current->record;
    std::vector<std::string> listed;
    for (const auto& e : record.entries) {
        listed.push_back(e.name);
        listed.push_back(displayName(e.name)); // a name stored in another code page is the same name
    }
    // The files go in together or not at all: every refusal comes before anything is packed.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (std::find(listed.begin(), listed.end(), names[i]) != listed.end()) {
            ui.showMessage(MessageKind::Warning, msg::kTitleBramble,
                           std::string(m.nameInArchiveHead) + names[i] + std::string(m.nameInArchiveTail));
            return false;
        }
        // Accepted names join the list at once, so two files of the same batch with equal names,
        // such as x/a.txt and y/a.txt, are refused like a clash with an existing entry.
        listed.push_back(names[i]);
        if (auto problem = nameProblem(names[i]); !problem.empty()) {
            showEditError(ui, problem);
            return false;
        }
    }
    if (record.entries.size() + paths.size() > kMaxEntries) {
        std::string added = paths.size() == 1 ? "[" + names[0] + "] was" : "the files were";
        showEditError(ui, "the archive holds " + std::to_string(record.entries.size()) + " files and can hold " +
                              std::to_string(kMaxEntries) + "; " + added + " not added");
        return false;
    }

    ui.busyShow({});
    ui.busyMaximum(100);
    ui.busyProgress(0);
    // The file is named while it is packed, not after.
    ui.busyFile(paths[0]);
    ui.busyStatus(msg::kCompressing);
    std::string error;
    auto packed = packFiles(
        paths, names, level, 0, error,
        [&](std::size_t i) {
            if (i == kPackTick) {
                ui.processEvents();
                return ui.busyProgress(50);
            }
            if (i + 1 < paths.size()) ui.busyFile(paths[i + 1]);
            // Packing fills the first 75 of 100 and leaves the rest for writing. With four files
            // the steps are 18, 37, 56 and 75. The returned value is passed back to packFiles,
            // where false cancels.
            return ui.busyProgress(static_cast<std::uint64_t>(75 * (i + 1) / paths.size()));
        },
        {}, spoolFolderFor(archive));
    if (!packed) {
        // A cancelled run is the user's own choice and ends without a message. Nothing has been
        // written to the archive yet, so returning is enough.
        if (error != "Cancelled") showEditError(ui, error);
        return false;
    }
    SourceArchive& source = current->source;
    // The old data area goes first and the spool second, matching the record, where the new
    // entries are appended after the old ones. Both CRCs are already known, so neither range has
    // to be read back for the trailer.
    std::vector<ArchiveWriter::CopyRange> pieces = {{source.file.get(), source.dataOffset, source.dataLength, source.dataCrc}};
    // The new entries follow the old data area as they lie in the spool.
    for (const EntryRecord& entry : packed->entries) record.entries.push_back(entry);
    pieces.push_back({packed->spoolFd, 0, packed->spoolBytes, packed->spoolCrc});
    const std::uint64_t addedBytes = packed->spoolBytes;
    ArchiveWriter writer;
    // The header text must be built after the new entries have been appended to the record. The &&
    // chain stops at the first failure, so commit is reached only with a complete file; otherwise
    // the old archive and the engine's state stay as they were.
    bool ok = writer.begin(archive, format_, buildHeaderText(format_, record)) && writer.copyRanges(pieces) &&
              writer.commit(lock);
    ui.busyProgress(100);
    if (!ok) {
        showEditError(ui, "cannot write " + archive.string() + " (" + writer.error() + ")");
        return false;
    }
    takeEdited(state_, std::move(record), archive, writer.dataOffset(), source.dataLength + addedBytes);
    // The old file has lost its name to the new one, so closing its last descriptor is what frees
    // its blocks. For a large archive that can take a while, hence the background.
    platform::closeInBackground(source.file.release());
    if (report)
        for (const auto& path : paths)
            ui.showMessage(MessageKind::Information, msg::kTitleBramble,
                           std::string(m.addedHead) + path + std::string(m.addedTail));
    return true;
}

// Removes the archive file under its lock, using the session's lock if it covers the path and a
// temporary one otherwise. On failure the session and the loaded state are kept.
bool Engine::DeleteArchive(const fs::path& archive, common::Interaction& ui) {
    std::unique_ptr<platform::ArchiveLock> own;
    const bool held = heldLockFor(archive) != nullptr;
    if (!held) {
        std::string error;
        own = platform::ArchiveLock::acquire(archive, error);
        if (!own) {
            showEditError(ui, error);
            return false;
        }
    }
    // Removing needs write permission on the folder, not on the file: a failure is said, not hidden.
    struct stat st {};
    // lstat does not follow links, so a link to a folder passes this test, and unlink then removes
    // the link and not what it points to.
    if (::lstat(archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        showEditError(ui, "cannot delete " + archive.string() + " (it is a folder)");
        return false;
    }
    if (::unlink(archive.c_str()) != 0) {
        showEditError(ui, "cannot delete " + archive.string() + " (" + std::strerror(errno) + ")");
        return false;
    }
    // The session ends only once the file is gone. The loaded state is cleared as well, since it
    // would describe an archive that no longer exists.
    if (held) editLock_.reset();
    state_.clear();
    return true;
}

bool Engine::DeleteEntry(std::string_view entryName, const fs::path& archive, bool report, common::Interaction& ui) {
    return DeleteEntries({std::string(entryName)}, archive, report, ui);
}

// Finds the entries to drop, then copies the remaining ranges while a second thread works out
// their CRC. All names are resolved before anything is written, so one unknown name refuses the
// whole request.
bool Engine::DeleteEntries(const std::vector<std::string>& entryNames, const fs::path& archive, bool report,
                           common::Interaction& ui) {
    if (entryNames.empty()) return true;
    auto edit = beginEdit(heldLockFor(archive), state_, archive, ui);
    if (!edit) return false;
    platform::ArchiveLock* lock = edit->lock;
    EditSource* current = &edit->current;
    HeaderRecord& record = current->record;
    const std::size_t count = record.entries.size();
    // The name as stored, else as shown (names stored in another code page are shown decoded).
    std::vector<bool> removed(count, false);
    std::size_t removedCount = 0;
    // Entries already marked are skipped, so each requested name takes a different one. Naming "a"
    // twice removes two entries called "a", or is refused if there is only one. A stored name is
    // preferred over a displayed one across the whole list.
    for (const auto& entryName : entryNames) {
        std::size_t p = 0;
        while (p < count && (removed[p] || record.entries[p].name != entryName)) ++p;
        if (p == count)
            for (p = 0; p < count && (removed[p] || displayName(record.entries[p].name) != entryName);) ++p;
        if (p == count) {
            showEditError(ui, std::string(msg::kEntryNotFound) + " [" + entryName + "]");
            return false;
        }
        removed[p] = true;
        ++removedCount;
    }
    // An archive must keep at least one entry; rereadForEdit would refuse an empty one on the next
    // edit. This also guarantees a kept piece for the CRC step below. The subtraction cannot wrap,
    // because each removal marked a distinct entry.
    if (count - removedCount < 1) {
        ui.showMessage(MessageKind::Warning, msg::kTitleBramble, msg::kOneEntryLeft);
        return false;
    }
    SourceArchive* source = &current->source;

    // The data area in pieces, each kept or removed; adjacent entries of one kind share a piece.
    struct Piece {
        std::uint64_t offset = 0, length = 0;
        bool kept = false;
        std::optional<std::uint32_t> crc;
    };
    // For sizes 10, 20, 30 and 40 with the second entry removed, the pieces are 0-9 kept, 10-29
    // removed and 30-99 kept. The last is the largest kept one, so 30 bytes are read for the CRC
    // and 70 are not.
    std::vector<Piece> pieces;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto packed = static_cast<std::uint64_t>(record.entries[i].packed);
        if (!pieces.empty() && pieces.back().kept == !removed[i]) pieces.back().length += packed;
        else pieces.push_back({offset, packed, !removed[i], std::nullopt});
        offset += packed;
    }
    // The CRC of what stays: every piece is read but the largest kept one, whose CRC follows from
    // the trailer's. The ranges are copied with stand-in CRCs meanwhile and the writer's corrected.
    std::size_t derived = 0;
    // Piece 0 is only a starting value and may be a removed one; the first kept piece then
    // replaces it whatever its length. Later pieces win only by being strictly longer.
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].kept && (!pieces[derived].kept || pieces[i].length > pieces[derived].length)) derived = i;
    const int fd = source->file.get();
    auto rangeCrc = [&](std::uint64_t from, std::uint64_t n) -> std::optional<std::uint32_t> {
        char* buf = chunkBuffer(1);
        std::uint32_t c = 0;
        for (std::uint64_t pos = 0; pos < n;) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, n - pos));
            if (!readAt(fd, source->dataOffset + from + pos, buf, want)) return std::nullopt;
            c = common::crc32Update(c, buf, want);
            pos += want;
        }
        return c;
    };
    std::optional<std::uint32_t> keptCrc;
    // The thread fills in the crc fields while the main thread reads the other fields of the same
    // pieces. Until the join, the vector must not be resized, and keptCrc and the crc fields must
    // not be touched elsewhere.
    std::thread reader([&] {
        // Removed pieces are read as well, because their CRCs are needed to isolate the derived
        // one from the whole. A failed read leaves the thread early with keptCrc empty, which is
        // how the failure is noticed after the join.
        for (std::size_t i = 0; i < pieces.size(); ++i)
            if (i != derived && !(pieces[i].crc = rangeCrc(pieces[i].offset, pieces[i].length))) return;
        // crc(head D tail) is known, so are crc(head) and crc(tail): crc(D) follows.
        std::uint32_t head = 0, tail = 0;
        std::uint64_t tailLength = 0;
        for (std::size_t i = 0; i < derived; ++i)
            head = static_cast<std::uint32_t>(crc32_combine(head, *pieces[i].crc, static_cast<z_off_t>(pieces[i].length)));
        for (std::size_t i = derived + 1; i < pieces.size(); ++i) {
            tail = static_cast<std::uint32_t>(crc32_combine(tail, *pieces[i].crc, static_cast<z_off_t>(pieces[i].length)));
            tailLength += pieces[i].length;
        }
        // The trailing pieces are taken off first, then the leading ones. With three pieces and
        // the middle one derived, crc(0 1 2) gives crc(0 1) and then crc(1). The lengths matter
        // because combining shifts the left CRC by the length of what follows.
        const std::uint32_t upToTail = crcOfHead(source->dataCrc, tail, tailLength);
        pieces[derived].crc = crcOfTail(upToTail, head, pieces[derived].length);
        std::uint32_t all = 0;
        for (const auto& piece : pieces)
            if (piece.kept) all = static_cast<std::uint32_t>(crc32_combine(all, *piece.crc, static_cast<z_off_t>(piece.length)));
        keptCrc = all;
    });

    std::vector<ArchiveWriter::CopyRange> kept;
    std::uint64_t remaining = 0;
    for (const auto& piece : pieces)
        if (piece.kept) {
            kept.push_back({fd, source->dataOffset + piece.offset, piece.length, 0});
            remaining += piece.length;
        }
    std::vector<EntryRecord> entries;
    std::vector<std::string> gone;
    for (std::size_t i = 0; i < count; ++i) {
        if (removed[i]) gone.push_back(record.entries[i].name);
        else entries.push_back(std::move(record.entries[i]));
    }
    record.entries = std::move(entries);
    ArchiveWriter writer;
    bool ok = writer.begin(archive, format_, buildHeaderText(format_, record)) && writer.copyRanges(kept);
    // The join comes before every return below: the thread refers to local variables, and
    // destroying a std::thread that is still joinable terminates the program.
    reader.join();
    if (ok && !keptCrc) {
        showEditError(ui, "cannot read " + archive.string());
        // Leaving without a commit makes the writer's destructor remove the temporary file, so the
        // archive stays unchanged.
        return false;
    }
    if (ok) {
        // The correction belongs between the last copied byte and the commit. Bytes appended in
        // between would shift the running CRC and make this plain XOR wrong, and commit writes the
        // trailer from it.
        writer.foldCrc(*keptCrc);
        ok = writer.commit(lock);
    }
    if (!ok) {
        showEditError(ui, "cannot write " + archive.string() + " (" + writer.error() + ")");
        return false;
    }
    // `remaining` is the sum of the kept pieces and so equals the sum of the packed sizes left in
    // the record, which keeps offsets and data in step for the next edit.
    takeEdited(state_, std::move(record), archive, writer.dataOffset(), remaining);
    platform::closeInBackground(source->file.release());
    if (report)
        for (const auto& entryName : entryNames)
            ui.showMessage(MessageKind::Information, msg::kTitleBramble,
                           std::string(msg::kDeletedHead) + entryName + std::string(msg::kDeletedTail));
    return true;
}

} // namespace formats
