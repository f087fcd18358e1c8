#pragma once
// `Mod_DiskIO`: puts extracted entries of foreign archives on disk and converts DOS date and
// time words. Every entry name goes through the same refusal rule before anything is made.
//
// Entry metadata: each file goes to the writers with an `EntryMeta` (its Unix mode, its
// modification time with nanoseconds or the DOS words, the pieces of a sparse file):
//
//     EntryMeta meta;
//     meta.mode = 0755;                                   // umask applied, never setuid/setgid/sticky
//     meta.mtime = platform::FileTime{seconds, nanoseconds};
//     WriteEntryStream(name, destination, source, meta, ui, &reason);
//
// The mode and time are applied through the descriptor before the file is renamed to its place,
// on a worker or one at a time alike. Links and folders go through the run (`ParallelOutput`):
//
//     out.inTurn(name, [&] { return WriteEntrySymlink(name, dest, target, meta, ui, &why) == 0 || report(); });
//     out.inTurn(name, [&] { int r = WriteEntryHardLink(name, dest, targetName, ui, &why); ... });
//     out.folder(name, step, meta);                       // mode and time set at the end of the run
//
// A symbolic link keeps its target exactly; nothing is ever written through it later (an entry
// whose path meets it is refused by name). A hard link names a file this run wrote inside the
// destination (`kLinkTargetNotWritten` otherwise, so the reader can write a copy of the data),
// never anything outside it. Folders get their mode and time once the run is over, the deepest
// first, so that their content is in place and later files do not change their time again.
#include "common/interaction.h"
#include "common/pipeline.h"
#include "platform/safe_write.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace readers {

/// A broken-down local date and time. `valid` is false when the source fields were not a real
/// date (DOS words of 0, months of 13, times before 1980 ...).
struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool valid = false;
    bool operator==(const DateTime&) const = default;
};

/// The list's date column: "dd/mm/yyyy hh:mm:ss" (24-hour), the time left out at exactly midnight;
/// empty for an invalid value.
std::string dateTimeText(const DateTime& value);
/// "yyyy-mm-dd hh:mm:ss" for machine output (empty for an invalid value).
std::string isoDateTimeText(const DateTime& value);

/// DOS words from seconds since 1970-01-01 00:00:00 without time-zone conversion. Times before
/// 1980 or after 2107, which the words cannot hold, give date 0 and time 0 ("no time").
void unixToDos(std::int64_t seconds, std::uint16_t& dosDate, std::uint16_t& dosTime);

/// The metadata a reader hands to the writers with one entry; what is not set is left as the
/// system makes it. Formats that store only DOS words set `dosDate`/`dosTime` alone.
struct EntryMeta {
    std::optional<std::uint32_t> mode;          ///< as stored; `platform::permittedMode` applies
    std::optional<platform::FileTime> mtime;    ///< UTC; wins over the DOS words
    std::uint16_t dosDate = 0, dosTime = 0;     ///< local time; both 0 = none
    /// A sparse file: the data the writer gets are these pieces one after another, and the file is
    /// `sparseSize` bytes long with holes between them.
    std::optional<std::vector<platform::SparseExtent>> sparse;
    std::uint64_t sparseSize = 0;
    /// The entry's size, as the overwrite question names it.
    std::uint64_t entryBytes = 0;

    static EntryMeta fromDos(std::uint16_t date, std::uint16_t time) {
        EntryMeta meta;
        meta.dosDate = date;
        meta.dosTime = time;
        return meta;
    }
    /// The mode and the time (DOS words taken as local time) as the platform applies them.
    platform::FileMeta fileMeta() const;
};

// NOLINTBEGIN(readability-identifier-naming): fixed names

/// While one lives (on this thread), the writers check names, decode and consume every entry but
/// make no file and no folder: "test" decodes into nothing.
class DiscardOutput {
public:
    DiscardOutput();
    ~DiscardOutput();
    DiscardOutput(const DiscardOutput&) = delete;
    DiscardOutput& operator=(const DiscardOutput&) = delete;
    static bool active();

private:
    bool previous_;
};

/// "error writing file", followed by the entry's name and the reason when known.
std::string writeFailedText(std::string_view name, std::string_view reason);

/// What a reader shows when an entry's file cannot be written: the entry's name and the reason.
using WriteFailureText = std::string (*)(std::string_view name, std::string_view reason);

/// What one entry did on a worker of the extraction pipeline, kept until its turn comes on the
/// calling thread (or undone when the run stops before).
struct StagedEntry {
    /// Its messages and the placements of files that replace one at their place, in order.
    common::DeferredInteraction log;
    /// What the job returned (false: the run stops after its messages).
    bool go = true;
    /// Its place was not plain (a link, a file or a folder in the way, an odd refusal): the job
    /// runs again whole in its turn, one at a time, and what it recorded here is dropped.
    bool redo = false;
    /// Folders it made ("a", then "a/b"), and the folders its files went into ("" = destination).
    std::vector<std::string> madeFolders, reached;
    /// Files it made right at their place (nothing was there before).
    std::vector<std::pair<platform::FolderTable::Folder, std::string>> created;
    /// Files it wrote, by entry path ("a/b"), with their device and inode: a later hard link may
    /// name them once this entry's turn has come.
    std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> written;
};

/// While one lives on a worker thread of the extraction pipeline, `WriteEntryFile` and
/// `WriteEntryStream` check the name and write the file at once: a new file right at its place
/// (its folders made through `folders`), a file that replaces one beside it, with its placement
/// recorded in the entry's log for the calling thread. Anything else marks the entry for a run in
/// its turn.
class StagedOutput {
public:
    StagedOutput(platform::FolderTable& folders, StagedEntry& entry, WriteFailureText failureText);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    static StagedOutput* active();

    platform::FolderTable& folders;
    StagedEntry& entry;
    WriteFailureText failureText;
    /// The files written are noted for hard links to come (false: the run has none).
    bool noteWritten = true;
    /// The run's pipeline: a user's stop seen on the calling thread ends the entry early.
    const common::OrderedPipeline* pipeline = nullptr;

private:
    StagedOutput* previous_;
};

/// The extraction pipeline as the readers use it, for one run into `toPath`. Jobs given to
/// `submit` run on a worker with `StagedOutput` in place and a log for their messages, a few small
/// ones to a job; the logs are replayed in archive order. Steps given to `inTurn` run whole on the
/// calling thread in their turn (password prompts, questions). A small run and one with a single
/// worker (`BRAMBLE_THREADS=1`) stage their jobs on the calling thread alike. One at a time (a
/// reader that asks for it, a destination that does not exist yet, or `DiscardOutput`) every job
/// runs at once against `ui`. A job or step returning false stops the run after its own messages; what
/// later entries made is removed again, so the result is the one of a run one at a time.
/// The run also keeps the files it wrote (for hard links to earlier entries) and the folders'
/// metadata, applied by `drain`.
class ParallelOutput {
public:
    /// `oneAtATime`: every step runs at once, for readers whose library reads only in order.
    /// `memoryBytes`: what the jobs in flight may hold (less where the reader's decoder holds much).
    ParallelOutput(const std::string& toPath, common::Interaction& ui,
                   WriteFailureText failureText = &writeFailedText, bool oneAtATime = false,
                   std::uint64_t memoryBytes = common::kPipelineMemoryBytes);
    ~ParallelOutput();
    ParallelOutput(const ParallelOutput&) = delete;
    ParallelOutput& operator=(const ParallelOutput&) = delete;
    bool parallel() const { return folder_.has_value(); }
    /// `step` for the entry `name` (a file or a folder), on this thread in its turn.
    bool inTurn(const std::string& name, std::function<bool()> step);
    /// `name` is the entry's path below the destination: an entry whose place depends on one in
    /// flight waits for it, and one whose way is blocked (a link, a file, a folder at its place)
    /// runs again in its turn, so that it fails exactly as it would one at a time.
    /// `workBytes`: what the job decodes or writes, when not about its cost; a run stays on this
    /// thread while that work is small.
    bool submit(std::uint64_t costBytes, const std::string& name, std::function<bool(common::Interaction&)> job,
                std::optional<std::uint64_t> workBytes = std::nullopt);
    /// A folder entry, made on a worker with the files around it; when its way is not plain (a
    /// link or a file in it, a refusal of the system) or its name is refused, `step` runs in its
    /// turn instead, so that it fails exactly as it would one at a time. `meta` (mode, time) is
    /// given to the folder by `drain`, once its content is written.
    bool folder(const std::string& name, std::function<bool()> step, const EntryMeta& meta = {});
    /// Places and reports what is left, then gives the folders whose turn came their metadata,
    /// the deepest first; false when the run was stopped.
    bool drain();
    /// The run on this thread (the latest made here and still alive), or null.
    static ParallelOutput* current();
    /// The device and inode of the file this run wrote as `name`, if it did.
    std::optional<std::pair<dev_t, ino_t>> writtenFile(std::string_view name) const;
    /// Notes a file written as `name` on the calling thread.
    void noteWritten(std::string_view name, dev_t device, ino_t inode);
    /// No entry of this run is a hard link: the files written need not be noted for one.
    void noHardLinks() { hardLinks_ = false; }
    bool hardLinks() const { return hardLinks_; }
    /// How many of the entries given (files, folders, steps) have had their turn, in order: the
    /// ones before are done with whatever they read.
    std::size_t turnsTaken() const { return turns_; }
    /// True once the user asked to stop the run (the busy window's "Cancel"): the entries not yet
    /// placed are undone, the one being written is removed, the ones placed stay.
    bool cancelRequested() const { return pipeline_.cancelRequested(); }

private:
    struct Pending {
        std::string name;
        std::function<bool(common::Interaction&)> job;
        std::function<bool()> inTurn; // when the entry must run again in its turn; else `job`
        bool folder = false;
        std::optional<platform::FileMeta> meta; // of a folder entry
        bool tracked = false;                    // counted in `inFlight_` until its turn
    };
    bool add(Pending pending, std::uint64_t costBytes, std::uint64_t workBytes);
    struct Batch;

    /// Hands the entries gathered so far to the pipeline as one job.
    bool flush();
    /// Runs `step` on this thread, noting the folders it writes into.
    bool runNoted(const std::function<bool()>& step);
    void keep(const std::vector<std::string>& folders);
    bool kept(const std::string& folder) const;
    /// One more entry has had its turn: the busy window counts it.
    void turnTaken();
    /// Removes the files of an entry whose turn never came; its folders go with `removeMadeFolders`.
    void undo(const StagedEntry& entry);
    void removeMadeFolders();
    /// A folder entry's metadata, for `drain`, once its turn has come.
    void noteFolderMeta(const std::string& name, const std::optional<platform::FileMeta>& meta);
    void applyFolderMetas();

    common::Interaction& ui_;
    std::string toPath_;
    ParallelOutput* previous_ = nullptr;
    std::unordered_map<std::string, std::pair<dev_t, ino_t>> written_;
    std::vector<std::pair<std::string, platform::FileMeta>> folderMetas_;
    WriteFailureText failureText_;
    std::optional<platform::SafeFolder> folder_;
    std::optional<platform::FolderTable> folders_;
    common::PathsInFlight inFlight_;
    // Folders that entries whose turn came went into: a later entry that made one first, then
    // was dropped, leaves it.
    std::set<std::string> keptFolders_;
    std::vector<std::string> madeFolders_; // by entries undone, to remove once the run has stopped
    std::vector<Pending> pending_;
    std::uint64_t pendingCost_ = 0;
    std::size_t turns_ = 0;
    bool hardLinks_ = true;
    common::OrderedPipeline pipeline_;
};

/// The separator of joined paths; always "/" here.
std::string PathSeparator();

/// True when an entry name may be joined under a destination: not empty, not starting with
/// "\" or "/", without ":" and without a ".." component. Refused names write and make nothing.
bool isSafeEntryName(std::string_view name);

/// Joins `toPath` (a separator added when missing) and an entry name; the readers use it for
/// folder entries before `MakeDirectories`. Callers check `isSafeEntryName` first.
std::string JoinEntryPath(std::string_view toPath, std::string_view name);

/// Makes the folder chain of a path the user chose (links in it are followed); false (after the
/// "SETUP" warning) when it cannot be made.
bool MakeDirectories(const std::string& path, common::Interaction& ui);

/// Makes a folder entry's folders below `toPath` with their stored names, never through a
/// symbolic link inside `toPath`. False, with `reason` set, for a refused name (no message), a
/// link on the way or a folder that cannot be made (after the "SETUP" warning).
bool MakeEntryFolder(const std::string& toPath, std::string_view name, common::Interaction& ui,
                     std::string* reason = nullptr);

/// A folder entry as the readers extract it: `MakeEntryFolder`, and on failure "error creating
/// directory" with the path (a refused name as it stands) and the reason.
void ExtractFolderEntry(const std::string& toPath, std::string_view name, common::Interaction& ui);

/// The folder part of `path`, ending with the separator, its case kept; `path` comes back with
/// its separators normalised. A path without a separator gives the current folder.
std::string FolderOfPath(std::string& path);

/// What `WriteEntryFile` and `WriteEntryStream` give when a file was at the entry's place and the
/// user chose to keep it (or nobody could be asked), or when the user's Cancel stopped the entry
/// being written (its file is removed): nothing was written, no message is due.
inline constexpr int kEntryKept = 2;

/// Writes one entry: 0 when the file was written, `kEntryKept` when the user kept the file at its
/// place, another non-zero value when it was not written (refused name, link on its way, folder or
/// file that cannot be made, full disk); `reason` then says why. Folders keep their stored names;
/// a link inside `destination` is never followed. A file or link at the entry's place is replaced
/// (never written through) only after the overwrite question, asked on the calling thread.
/// `destination` comes back with a separator at its end. Times are set unless date and time are 0.
int WriteEntryFile(std::string_view name, std::string& destination, std::span<const std::uint8_t> data,
                   std::uint16_t dosDate, std::uint16_t dosTime, common::Interaction& ui,
                   std::string* reason = nullptr);

/// Streaming form of `WriteEntryFile` for large entries: `produce` is called with a buffer and
/// returns how many bytes it put there (0 = done, negative = read failure or damage, which counts
/// as a failed write and leaves no file). Same name rule, folders, question and times;
/// `entryBytes` is the entry's size the question names.
using ChunkSource = std::function<long long(std::uint8_t* buffer, std::size_t capacity)>;
int WriteEntryStream(std::string_view name, std::string& destination, const ChunkSource& produce,
                     std::uint16_t dosDate, std::uint16_t dosTime, common::Interaction& ui,
                     std::string* reason = nullptr, std::uint64_t entryBytes = 0);

/// "NAME: REASON", for an entry that is not extracted while the run goes on (a method not decoded,
/// a kind of file not made): every entry left out is named, and the run counts as failed.
void reportNotExtracted(common::Interaction& ui, std::string_view name, std::string_view reason);

/// "Entry [NAME] is damaged and was not extracted: FAULT" (no file is left under its name).
std::string damagedText(std::string_view name, std::string_view fault);
void reportDamaged(common::Interaction& ui, std::string_view name, std::string_view fault);

/// The window's last word after extracting from a foreign archive, when it was not a clean run.
inline constexpr std::string_view kSomeNotExtracted = "Some entries were not extracted.";
inline constexpr std::string_view kNothingExtracted = "No files were extracted.";

/// `WriteEntryFile` and `WriteEntryStream` with the entry's metadata: its mode and time, and for
/// a sparse file (`meta.sparse`) the data pieces, written at their offsets over holes.
int WriteEntryFile(std::string_view name, std::string& destination, std::span<const std::uint8_t> data,
                   const EntryMeta& meta, common::Interaction& ui, std::string* reason = nullptr);
int WriteEntryStream(std::string_view name, std::string& destination, const ChunkSource& produce,
                     const EntryMeta& meta, common::Interaction& ui, std::string* reason = nullptr);

/// An open file whose byte ranges are entries' data as they are (a TAR archive). Small ranges are
/// written from a window read ahead on each thread (entries that follow each other cost one read
/// for many), large ones copied by the kernel (`copy_file_range`) where it can, else read and
/// written in chunks. One serves a run: once the kernel refuses a copy (another file system), it
/// is not asked again.
class FileRanges {
public:
    explicit FileRanges(int fd);
    int fd() const { return fd_; }
    /// `bytes` at `offset` into `to`. False with `writeError` (errno, or 0 when the file ends first
    /// or cannot be read).
    bool copy(std::uint64_t offset, std::uint64_t bytes, int to, int& writeError) const;
    /// The same bytes in chunks, for the writers that need them (sparse files, tests).
    ChunkSource source(std::uint64_t offset, std::uint64_t bytes) const;

private:
    int fd_;
    std::uint64_t id_; // tells this run's read-ahead windows from others'
    mutable std::atomic<bool> kernelCopies_{true};
};

/// `WriteEntryStream` for an entry whose data are `bytes` at `offset` of `from`.
int WriteEntryCopy(std::string_view name, std::string& destination, const FileRanges& from, std::uint64_t offset,
                   std::uint64_t bytes, const EntryMeta& meta, common::Interaction& ui, std::string* reason = nullptr);

/// A symbolic link entry: `name` made a link holding `target` exactly, with the time of `meta`;
/// a file or link at its place is replaced after the overwrite question (`kEntryKept` when the
/// user keeps it), a folder or a link on its way refuses it. 0 when made, 1 with `reason` when not. Runs in the entry's turn (`ParallelOutput::inTurn`): on a
/// worker it sends the entry to its turn.
int WriteEntrySymlink(std::string_view name, std::string& destination, const std::string& target,
                      const EntryMeta& meta, common::Interaction& ui, std::string* reason = nullptr);

/// `WriteEntryHardLink` when `targetName` is not a file this run wrote inside the destination
/// (never extracted, refused, or replaced since): the reader may write a copy of its data.
inline constexpr int kLinkTargetNotWritten = 3;

/// A hard link entry: `name` made a second name of the file (or symbolic link) the earlier entry
/// `targetName` wrote in this run (checked to be that very one). 0 when made; `kLinkTargetNotWritten`; 1 with
/// `reason` for a refused name or target (absolute, with "..": never a link outside the
/// destination) or a failure; `kEntryKept` when the user keeps a file at its place. Runs in the
/// entry's turn, like `WriteEntrySymlink`.
int WriteEntryHardLink(std::string_view name, std::string& destination, std::string_view targetName,
                       common::Interaction& ui, std::string* reason = nullptr);


/// Date-time from DOS words (date: bits 9-15 year since 1980, 5-8 month, 0-4 day; time: bits
/// 11-15 hour, 5-10 minute, 0-4 seconds / 2).
DateTime DosToDate(std::uint16_t dosDate, std::uint16_t dosTime);

/// Sets the file's modification time (local time) and its access time to now. False when the
/// file is missing or the words are not a valid date.
bool SetEntryTimes(const std::string& path, std::uint16_t dosDate, std::uint16_t dosTime);

/// Checks and writes one decoded entry as the ZIP reader does: a CRC ("CRC calculation failed",
/// "CRC error") or size ("Error in decompressed size") mismatch names the entry as damaged and
/// writes nothing; else `WriteEntryFile`, with `writeFailedText` when it fails.
void CheckAndWrite(std::string_view name, std::string& toPath, std::span<const std::uint8_t> data,
                   std::uint32_t expectedCrc, std::uint64_t expectedSize, std::uint16_t dosDate,
                   std::uint16_t dosTime, common::Interaction& ui);
/// The same with the entry's metadata.
void CheckAndWrite(std::string_view name, std::string& toPath, std::span<const std::uint8_t> data,
                   std::uint32_t expectedCrc, std::uint64_t expectedSize, const EntryMeta& meta,
                   common::Interaction& ui);

// NOLINTEND(readability-identifier-naming)

} // namespace readers
