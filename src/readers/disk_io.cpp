#include "readers/disk_io.h"

#include "common/crc32.h"
#include "common/names.h"
#include "common/text.h"
#include "platform/platform.h"
#include "platform/safe_write.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace readers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTitle = "Bramble";
constexpr std::string_view kSetupMessage = "Error While Attempting to Create Directories on Destination Drive.";

std::string normalised(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string unsafeNameReason() { return platform::SafePathError{platform::SafePathProblem::UnsafeName, {}, 0}.reason(); }

/// "./", "." and the like: a folder entry for the destination itself, which is there already.
bool namesDestinationItself(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") return false;
        start = end + 1;
    }
    return true;
}

void setupWarning(common::Interaction& ui) {
    ui.showMessage(common::MessageKind::Warning, "SETUP", kSetupMessage);
}

/// The destination folder the user chose, made when missing; nullopt after the "SETUP" warning.
std::optional<platform::SafeFolder> openDestination(const std::string& destination, common::Interaction& ui) {
    platform::SafeFolder folder(fs::path(normalised(destination)));
    if (!folder.isOpen()) {
        setupWarning(ui);
        return std::nullopt;
    }
    return folder;
}

// `month` must be 1 to 12, since it indexes the table; `DosToDate` tests that range first. The
// century rule matters inside the DOS range: 2000 divides by 400 and has a 29 February, 2100 does
// not and keeps 28 days.
int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Loops because one write may take only part of the data. On failure errno is left as the failed
// write set it, and the callers read it for the reason. No bytes means success without a write.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        auto n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/// Folder keys of `name` as `platform::entryPathParts` splits it: its folder ("" for the
/// destination), or the name itself for a folder entry.
std::string folderKey(const std::vector<std::string>& parts, bool folder) {
    // For {"a", "b", "c.txt"} a file gives "a/b" and a folder entry "a/b/c.txt"; a file directly
    // in the destination gives "". A file needs at least one part, because the count is size minus
    // one.
    std::string key;
    const std::size_t count = folder ? parts.size() : parts.size() - 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) key += '/';
        key += parts[i];
    }
    return key;
}

/// The key of an entry's path in the run's table of written files.
std::string writtenKey(const std::vector<std::string>& parts) { return folderKey(parts, true); }

thread_local ParallelOutput* tRun = nullptr;

// Set on the calling thread while a step of a parallel run goes: the folders it writes into.
thread_local std::vector<std::string>* tReached = nullptr;

// Does nothing unless `runNoted` has set the list on this thread, so the ordinary writers can call
// it unconditionally.
void noteReached(std::string_view name, bool folder) {
    if (!tReached) return;
    if (auto parts = platform::entryPathParts(name)) tReached->push_back(folderKey(*parts, folder));
}

/// A folder entry on a worker: its folders made through the shared table, else a run in its turn.
bool stageFolder(std::string_view name) {
    StagedOutput* staged = StagedOutput::active();
    if (!staged || namesDestinationItself(name)) return true;
    if (!isSafeEntryName(name)) {
        staged->entry.redo = true; // refused by name in its turn
        return true;
    }
    auto parts = platform::entryPathParts(name);
    platform::SafePathError why;
    if (parts) {
        parts->emplace_back(); // the table opens the folder of a last part
        if (staged->folders.folderOf(*parts, why, staged->entry.madeFolders)) {
            parts->pop_back();
            staged->entry.reached.push_back(folderKey(*parts, true));
            return true;
        }
    }
    staged->entry.redo = true;
    return true;
}

/// The overwrite question when a file or link stands at the entry's place: true when the user keeps
/// it (or nobody could be asked). A folder there is no question: the writers refuse it.
bool keepsExisting(platform::SafeFolder& folder, std::string_view name, std::uint64_t entryBytes,
                   common::Interaction& ui) {
    platform::SafePathError why;
    const auto existing = folder.inspect(name, why);
    if (!existing || S_ISDIR(existing->st_mode)) return false;
    const std::string text = common::overwriteQuestion(folder.pathOf(name).string(),
                                                       static_cast<std::uint64_t>(existing->st_size),
                                                       static_cast<std::int64_t>(entryBytes));
    return ui.ask(common::MessageKind::Critical, kTitle, text, common::Buttons::YesNo) != common::Answer::Yes;
}

/// Everything of WriteEntryFile before the bytes: name rule, folders, the overwrite question, the
/// new file beside its place. `kept` is set (and nothing made) when the user keeps the file there.
std::optional<platform::SafeFile> prepareTarget(std::string_view name, std::string& destination, std::string* reason,
                                                common::Interaction& ui, std::uint64_t entryBytes, bool& kept) {
    auto fail = [&](std::string text) -> std::optional<platform::SafeFile> {
        if (reason) *reason = std::move(text);
        return std::nullopt;
    };
    kept = false;
    if (!isSafeEntryName(name)) return fail(unsafeNameReason());
    if (destination.empty() || !common::isSeparator(destination.back())) destination += PathSeparator();
    auto folder = openDestination(destination, ui);
    if (!folder) return fail("the destination folder cannot be made");
    noteReached(name, false);
    // A user's file is data: it is replaced only when the user says so.
    if (keepsExisting(*folder, name, entryBytes, ui)) {
        kept = true;
        return std::nullopt;
    }
    platform::SafePathError why;
    auto file = folder->createFile(name, why);
    if (!file) {
        if (why.problem == platform::SafePathProblem::FileOnPath || why.problem == platform::SafePathProblem::SystemError)
            if (!why.where.empty()) setupWarning(ui); // a folder of the entry could not be made
        return fail(why.reason());
    }
    return file;
}

/// Access time now, modification time from the DOS words taken as local time.
bool entryTimes(std::uint16_t dosDate, std::uint16_t dosTime, struct timespec (&times)[2]) {
    // mktime looks at the time zone file and takes a lock of the C library each time: the entries
    // of an archive share few times, so each thread keeps the last ones it converted.
    struct Converted {
        std::uint32_t dos = 0;
        std::time_t time = 0;
    };
    // The slot index mixes the seconds and lowest minute bit with the hour and lowest day bit, so
    // entries a few minutes or hours apart tend to spread out. Two times that share a slot just
    // replace each other.
    constexpr std::size_t kCacheSlots = 64;
    thread_local std::array<Converted, kCacheSlots> cache{};
    const std::uint32_t dos = (std::uint32_t(dosDate) << 16) | dosTime;
    Converted& slot = cache[(dos ^ (dos >> 11)) % kCacheSlots];
    std::time_t t = slot.time;
    // An unused slot also holds 0, so words of 0 must not count as a hit: they go on to
    // `DosToDate`, which finds month 0 and reports them invalid.
    if (slot.dos != dos || dos == 0) {
        DateTime v = DosToDate(dosDate, dosTime);
        if (!v.valid) return false;
        std::tm tm{};
        tm.tm_year = v.year - 1900;
        tm.tm_mon = v.month - 1;
        tm.tm_mday = v.day;
        tm.tm_hour = v.hour;
        tm.tm_min = v.minute;
        tm.tm_sec = v.second;
        // A negative value lets mktime work out whether daylight saving applied at that local
        // time.
        tm.tm_isdst = -1;
        t = std::mktime(&tm);
        // -1 can only mean failure here, as DOS dates start in 1980, well after the second before
        // the epoch. Failures are not cached.
        if (t == static_cast<std::time_t>(-1)) return false;
        slot = {dos, t};
    }
    times[0].tv_sec = 0;
    // With UTIME_NOW the seconds field is ignored and the system fills in the current time.
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    return true;
}

/// Runs `produce` to its end, handing every chunk to `consume`. True when all went through;
/// else `writeError` is the errno of a failed `consume`, 0 for a read failure.
bool pump(const ChunkSource& produce, const std::function<bool(const std::uint8_t*, std::size_t)>& consume,
          int& writeError) {
    constexpr std::size_t kChunkBytes = 256 * 1024;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkBytes);
    writeError = 0;
    for (;;) {
        // The producer's three answers decide the end: 0 is success, a negative value a read
        // failure with `writeError` still 0, and a positive value the number of bytes to pass on.
        const long long n = produce(buffer.get(), kChunkBytes);
        if (n == 0) return true;
        if (n < 0) return false;
        if (!consume(buffer.get(), static_cast<std::size_t>(n))) {
            // errno is read straight after the failed consumer, before another call can change it.
            writeError = errno;
            return false;
        }
    }
}

/// The user's stop as the entry being written sees it: through the run's pipeline (on a worker
/// or on the calling thread), else through the interaction.
bool stopAsked(const common::Interaction& ui) {
    if (const StagedOutput* staged = StagedOutput::active()) return staged->pipeline && staged->pipeline->cancelRequested();
    if (const ParallelOutput* run = ParallelOutput::current()) return run->cancelRequested();
    return ui.cancelRequested();
}

/// `produce`, ending as a failed read once the user asks to stop; `stopped` tells which it was.
/// Written one at a time, the window's events go through between chunks, so Cancel can be pressed.
ChunkSource stoppable(const ChunkSource& produce, common::Interaction& ui, bool& stopped) {
    return [&produce, &ui, &stopped](std::uint8_t* buffer, std::size_t capacity) -> long long {
        // Staged on the calling thread (one at a time), the run's own window breathes, not the log.
        if (const StagedOutput* staged = StagedOutput::active()) {
            if (staged->pipeline) staged->pipeline->breathe();
        } else {
            ui.processEvents();
        }
        if (stopAsked(ui)) {
            stopped = true;
            return -1;
        }
        return produce(buffer, capacity);
    };
}

/// The entry run through without a file: the name rule, then every chunk produced and dropped.
int discardEntry(std::string_view name, const ChunkSource& produce, std::string* reason, common::Interaction& ui) {
    if (!isSafeEntryName(name)) {
        if (reason) *reason = unsafeNameReason();
        return 1;
    }
    int unused = 0;
    bool stopped = false;
    if (!produce || pump(stoppable(produce, ui, stopped), [](const std::uint8_t*, std::size_t) { return true; }, unused))
        return 0;
    if (stopped) return kEntryKept;
    if (reason) *reason = "the archive could not be read";
    return 1;
}

/// The staged form of the writers on a worker: a new file right at its place, else one beside it
/// placed in the entry's turn. A place that is not plain sends the entry to its turn.
int stageEntry(StagedOutput& staged, std::string_view name, std::string& destination,
               const std::function<bool(int fd, int& writeError)>& write, const EntryMeta& meta,
               std::string* reason) {
    if (!isSafeEntryName(name)) {
        if (reason) *reason = unsafeNameReason();
        return 1;
    }
    if (destination.empty() || !common::isSeparator(destination.back())) destination += PathSeparator();
    StagedEntry& entry = staged.entry;
    auto inTurn = [&] {
        entry.redo = true;
        return 1;
    };
    auto parts = platform::entryPathParts(name);
    if (!parts) return inTurn();
    platform::SafePathError why;
    const auto folder = staged.folders.folderOf(*parts, why, entry.madeFolders);
    if (!folder) return inTurn();
    entry.reached.push_back(folderKey(*parts, false));
    // Made with its mode, named only where nothing stands: anything at its place (a file, a link,
    // a folder) means the question or the refusal, which belong to its turn.
    const platform::FileMeta fileMeta = meta.fileMeta();
    auto file = staged.folders.createNewFile(folder, parts->back(), why,
                                             fileMeta.mode ? platform::permittedMode(*fileMeta.mode) : 0666);
    if (!file) return inTurn();
    if (!file->inPlace()) {
        file->discard();
        return inTurn();
    }
    int writeError = 0;
    if (!write(file->fd(), writeError)) {
        if (reason) *reason = writeError ? std::strerror(writeError) : "the archive could not be read";
        return 1; // the file goes with `file`
    }
    file->applyMeta(fileMeta);
    struct stat st {};
    if (staged.noteWritten && ::fstat(file->fd(), &st) == 0)
        entry.written.push_back({writtenKey(*parts), {st.st_dev, st.st_ino}});
    if (const auto problem = file->commit()) {
        if (problem.problem == platform::SafePathProblem::PlaceTaken) return inTurn();
        if (reason) *reason = problem.reason();
        return 1;
    }
    entry.created.emplace_back(folder, parts->back());
    return 0;
}

int finishFile(std::string_view name, platform::SafeFile& file, bool written, int writeError, const EntryMeta& meta,
               std::string* reason) {
    if (!written) {
        if (reason) *reason = writeError ? std::strerror(writeError) : "the archive could not be read";
        file.discard();
        return 1;
    }
    file.applyMeta(meta.fileMeta());
    struct stat st {};
    auto* run = ParallelOutput::current();
    const bool known = run && run->hardLinks() && ::fstat(file.fd(), &st) == 0;
    auto why = file.commit();
    if (why) {
        if (reason) *reason = why.reason();
        return 1;
    }
    if (known) run->noteWritten(name, st.st_dev, st.st_ino);
    return 0;
}

/// The bytes of one entry into `fd`: the chunks of `produce` one after another, or for a sparse
/// file the pieces at their offsets.
bool writeBody(int fd, const ChunkSource& produce, const EntryMeta& meta, int& writeError) {
    if (meta.sparse) {
        if (platform::writeSparse(fd, *meta.sparse, meta.sparseSize, produce, writeError)) return true;
        return false;
    }
    return pump(produce, [&](const std::uint8_t* bytes, std::size_t size) { return writeAll(fd, bytes, size); },
                writeError);
}

/// A source over bytes in memory.
ChunkSource memorySource(std::span<const std::uint8_t> data) {
    return [data, at = std::size_t(0)](std::uint8_t* buffer, std::size_t capacity) mutable -> long long {
        const std::size_t n = std::min(capacity, data.size() - at);
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return static_cast<long long>(n);
    };
}

/// True (with `reason`) when the entry must wait for its turn: links are made one at a time.
bool sendToTurn(std::string* reason) {
    StagedOutput* staged = StagedOutput::active();
    if (!staged) return false;
    staged->entry.redo = true;
    if (reason) *reason = "waits for its turn";
    return true;
}

} // namespace

std::string dateTimeText(const DateTime& v) {
    if (!v.valid) return {};
    char buf[40];
    if (v.hour == 0 && v.minute == 0 && v.second == 0)
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", v.day, v.month, v.year);
    else
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", v.day, v.month, v.year, v.hour, v.minute,
                      v.second);
    return buf;
}

std::string isoDateTimeText(const DateTime& v) {
    if (!v.valid) return {};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute,
                  v.second);
    return buf;
}

void unixToDos(std::int64_t seconds, std::uint16_t& dosDate, std::uint16_t& dosTime) {
    // Both words are cleared first, so each early return leaves "no time", which the writers take
    // as a reason to skip setting times.
    dosDate = 0;
    dosTime = 0;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return;
    int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return;
    // Packs the fields by multiplication. 2024-02-29 13:45:31 gives 44 * 512 + 2 * 32 + 29 = 22621
    // and 13 * 2048 + 45 * 32 + 15 = 28079; the odd second is lost, as the field counts in twos.
    dosDate = static_cast<std::uint16_t>((year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
    dosTime = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
}

namespace {
// Both are per thread: a discard run or a staged entry on one thread does not change how the
// writers behave on another.
thread_local bool tDiscard = false;
thread_local StagedOutput* tStaged = nullptr;
} // namespace

// Remembers the one active before and puts it back on destruction, so nested objects on a thread
// must end in reverse order.
StagedOutput::StagedOutput(platform::FolderTable& table, StagedEntry& staged, WriteFailureText text)
    : folders(table), entry(staged), failureText(text), previous_(tStaged) {
    tStaged = this;
}
StagedOutput::~StagedOutput() { tStaged = previous_; }
StagedOutput* StagedOutput::active() { return tStaged; }

namespace {
// Small entries go to the workers a few at a time: one job each would cost the calling thread
// more than writing them.
constexpr std::size_t kBatchEntries = 32;
constexpr std::uint64_t kBatchBytes = 1024 * 1024;
} // namespace

/// Entries handed to a worker as one job. Destroyed on the calling thread: entries whose turn did
/// not come are undone, the last first.
struct ParallelOutput::Batch {
    // The batch is shared by the worker's job and the finishing step, and reaches back into the
    // `ParallelOutput`, which must therefore outlive it.
    ParallelOutput& out;
    std::vector<Pending> entries;
    std::vector<StagedEntry> results; // filled by the worker, up to the first that says stop
    std::size_t finished = 0;         // entries whose turn has come

    Batch(ParallelOutput& o, std::vector<Pending> e) : out(o), entries(std::move(e)) {}
    ~Batch() {
        // With 5 results and 2 finished it undoes entries 4, 3 and 2. Entries past the end of
        // `results` never ran and left nothing.
        for (std::size_t i = results.size(); i-- > finished;) out.undo(results[i]);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    void work() {
        results.reserve(entries.size());
        for (auto& pending : entries) {
            StagedEntry& entry = results.emplace_back();
            {
                StagedOutput staged(*out.folders_, entry, out.failureText_);
                staged.noteWritten = out.hardLinks_;
                staged.pipeline = &out.pipeline_;
                entry.go = pending.job(entry.log);
            }
            if (!entry.go && !entry.redo) break;
        }
    }

    bool finish() {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (out.pipeline_.cancelRequested()) {
                // The user's stop: this entry and those after it are undone when the batch goes.
                for (std::size_t j = i; j < entries.size(); ++j)
                    if (entries[j].tracked) out.inFlight_.remove(entries[j].name, entries[j].folder);
                return false;
            }
            if (entries[i].tracked) out.inFlight_.remove(entries[i].name, entries[i].folder);
            finished = i + 1;
            bool go = false;
            if (i < results.size() && results[i].redo) {
                for (const auto& [folder, file] : results[i].created) ::unlinkat(folder->get(), file.c_str(), 0);
                const Pending& entry = entries[i];
                go = out.runNoted([&] { return entry.inTurn ? entry.inTurn() : entry.job(out.ui_); });
            } else if (i < results.size()) {
                out.keep(results[i].reached);
                go = results[i].log.replay(out.ui_) && results[i].go;
                for (const auto& [name, file] : results[i].written) out.written_[name] = file;
            }
            if (entries[i].folder) out.noteFolderMeta(entries[i].name, entries[i].meta);
            out.turnTaken();
            if (!go) {
                for (std::size_t j = i + 1; j < entries.size(); ++j)
                    if (entries[j].tracked) out.inFlight_.remove(entries[j].name, entries[j].folder);
                return false;
            }
        }
        return true;
    }
};

ParallelOutput::ParallelOutput(const std::string& toPath, common::Interaction& ui, WriteFailureText failureText,
                               bool oneAtATime, std::uint64_t memoryBytes)
    : ui_(ui), failureText_(failureText),
      pipeline_(&ui, DiscardOutput::active() || oneAtATime ? 1 : 0, memoryBytes) {
    toPath_ = toPath;
    previous_ = tRun;
    tRun = this;
    pipeline_.stopAtCancel();
    // A small run, or one with a single worker, stays on this thread, staged as on a worker: its
    // files are written through the folder table, which costs fewer system calls than one at a time.
    if (DiscardOutput::active() || oneAtATime) return;
    folder_.emplace(fs::path(normalised(toPath)), false);
    if (folder_->isOpen()) folders_.emplace(*folder_);
    else folder_.reset();
}

ParallelOutput::~ParallelOutput() {
    // Entries never handed out made nothing; those in flight are undone by their batches.
    pending_.clear();
    if (!madeFolders_.empty()) removeMadeFolders();
    tRun = previous_;
}

ParallelOutput* ParallelOutput::current() { return tRun; }

std::optional<std::pair<dev_t, ino_t>> ParallelOutput::writtenFile(std::string_view name) const {
    const auto parts = platform::entryPathParts(name);
    if (!parts) return std::nullopt;
    const auto found = written_.find(writtenKey(*parts));
    if (found == written_.end()) return std::nullopt;
    return found->second;
}

void ParallelOutput::noteWritten(std::string_view name, dev_t device, ino_t inode) {
    if (auto parts = platform::entryPathParts(name)) written_[writtenKey(*parts)] = {device, inode};
}

void ParallelOutput::noteFolderMeta(const std::string& name, const std::optional<platform::FileMeta>& meta) {
    if (!meta || *meta == platform::FileMeta{} || DiscardOutput::active()) return;
    if (auto parts = platform::entryPathParts(name)) folderMetas_.emplace_back(writtenKey(*parts), *meta);
}

void ParallelOutput::applyFolderMetas() {
    if (folderMetas_.empty()) return;
    std::optional<platform::SafeFolder> opened;
    platform::SafeFolder* root = folder_ ? &*folder_ : nullptr;
    if (!root) {
        opened.emplace(fs::path(normalised(toPath_)), false);
        if (!opened->isOpen()) return;
        root = &*opened;
    }
    // The deepest first: a folder's own mode may keep its parent from being entered afterwards.
    auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
    std::stable_sort(folderMetas_.begin(), folderMetas_.end(),
                     [&](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
    // A folder refused or gone keeps what it has: its entry was already named when it failed.
    for (const auto& [name, meta] : folderMetas_) root->setFolderMeta(name, meta);
    folderMetas_.clear();
}

// The list lives on this stack frame, so the thread's pointer to it is cleared on the normal path
// and on an exception alike.
bool ParallelOutput::runNoted(const std::function<bool()>& step) {
    std::vector<std::string> reached;
    tReached = &reached;
    bool go = false;
    try {
        go = step();
    } catch (...) {
        tReached = nullptr;
        throw;
    }
    tReached = nullptr;
    keep(reached);
    return go;
}

void ParallelOutput::turnTaken() {
    ++turns_;
    ui_.busyStep();
}

void ParallelOutput::keep(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) keptFolders_.insert(folder);
}

// A folder is also kept when something below it is. The search starts at "a/" rather than "a"
// because "a b" sorts between them and would hide "a/b"; the prefix test then turns away
// neighbours such as "ab".
bool ParallelOutput::kept(const std::string& folder) const {
    if (keptFolders_.count(folder)) return true;
    const std::string below = folder + "/";
    const auto next = keptFolders_.lower_bound(below);
    return next != keptFolders_.end() && next->starts_with(below);
}

void ParallelOutput::undo(const StagedEntry& entry) {
    for (auto it = entry.created.rbegin(); it != entry.created.rend(); ++it)
        ::unlinkat(it->first->get(), it->second.c_str(), 0);
    // A folder may hold files of entries undone later (workers do not go in archive order):
    // folders go when every file has.
    madeFolders_.insert(madeFolders_.end(), entry.madeFolders.begin(), entry.madeFolders.end());
}

void ParallelOutput::removeMadeFolders() {
    // The deepest first: a folder's path is longer than its parent's.
    std::sort(madeFolders_.begin(), madeFolders_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Only an empty folder can be removed this way, so one that holds other files stays, and the
    // failure is ignored.
    for (const auto& folder : madeFolders_)
        if (!kept(folder)) ::unlinkat(folder_->rootFd(), folder.c_str(), AT_REMOVEDIR);
    madeFolders_.clear();
}

// With nothing gathered it only tells whether the run still goes. Otherwise the first entry picks
// the lane for the whole batch: "docs/a.txt" gives the lane of "docs", and the `| 1` keeps the
// number from being 0.
bool ParallelOutput::flush() {
    if (pending_.empty()) return !pipeline_.stopped();
    // Workers creating files in one folder wait for each other: a batch's lane is its folder.
    const std::string_view first = pending_.front().name;
    const auto slash = first.find_last_of("/\\");
    const std::size_t lane = std::hash<std::string_view>{}(slash == std::string_view::npos ? "" : first.substr(0, slash)) | 1;
    auto batch = std::make_shared<Batch>(*this, std::move(pending_));
    pending_.clear();
    const std::uint64_t cost = pendingCost_;
    pendingCost_ = 0;
    // Work happens on a worker and the returned step on the calling thread. Both hold the batch,
    // so it lives until its turn is over or the run drops it.
    return pipeline_.submit(cost, [batch]() -> common::OrderedPipeline::Finish {
        batch->work();
        return [batch] { return batch->finish(); };
    }, lane);
}

bool ParallelOutput::drain() {
    const bool flushed = flush();
    const bool done = pipeline_.drain() && flushed;
    if (!done) removeMadeFolders();
    applyFolderMetas();
    return done;
}

bool ParallelOutput::inTurn(const std::string& name, std::function<bool()> step) {
    if (!folder_)
        return pipeline_.submit(0, [this, step = std::move(step)]() -> common::OrderedPipeline::Finish {
            return [this, step] {
                const bool go = step();
                turnTaken();
                return go;
            };
        });
    if (!flush()) return false;
    // Without workers nothing is in flight beside it.
    const bool tracked = pipeline_.parallel();
    if (tracked) {
        if (inFlight_.conflicts(name) && !pipeline_.drain()) return false;
        inFlight_.add(name);
    }
    return pipeline_.submit(0, [this, name, tracked, step = std::move(step)]() -> common::OrderedPipeline::Finish {
        return [this, name, tracked, step] {
            if (tracked) inFlight_.remove(name);
            const bool go = runNoted(step);
            turnTaken();
            return go;
        };
    });
}

bool ParallelOutput::add(Pending pending, std::uint64_t costBytes, std::uint64_t workBytes) {
    if (pipeline_.stopped() || pipeline_.cancelRequested()) return false;
    pipeline_.noteWork(workBytes);
    // On this thread alone an entry runs whole as it comes, staged all the same: nothing is in
    // flight beside it to wait for, and its messages come at once.
    if (!pipeline_.parallel()) {
        if (!flush()) return false;
        pending_.push_back(std::move(pending));
        pendingCost_ += costBytes;
        return flush();
    }
    if (inFlight_.conflicts(pending.name, pending.folder) && !(flush() && pipeline_.drain())) return false;
    pending.tracked = true;
    inFlight_.add(pending.name, pending.folder);
    pending_.push_back(std::move(pending));
    pendingCost_ += costBytes;
    if (pending_.size() >= kBatchEntries || pendingCost_ >= kBatchBytes) return flush();
    return true;
}

bool ParallelOutput::submit(std::uint64_t costBytes, const std::string& name,
                            std::function<bool(common::Interaction&)> job, std::optional<std::uint64_t> workBytes) {
    if (!folder_) return inTurn(name, [this, job = std::move(job)] { return job(ui_); });
    return add({name, std::move(job), nullptr, false, std::nullopt}, costBytes, workBytes.value_or(costBytes));
}

bool ParallelOutput::folder(const std::string& name, std::function<bool()> step, const EntryMeta& meta) {
    std::optional<platform::FileMeta> folderMeta;
    if (meta.mode || meta.mtime || meta.dosDate || meta.dosTime) folderMeta = meta.fileMeta();
    if (!folder_)
        return inTurn(name, [this, name, folderMeta, step = std::move(step)] {
            const bool go = step();
            noteFolderMeta(name, folderMeta);
            return go;
        });
    return add({name, [name](common::Interaction&) { return stageFolder(name); }, std::move(step), true, folderMeta}, 0, 0);
}

DiscardOutput::DiscardOutput() : previous_(tDiscard) { tDiscard = true; }
DiscardOutput::~DiscardOutput() { tDiscard = previous_; }
bool DiscardOutput::active() { return tDiscard; }

std::string PathSeparator() { return "/"; }

platform::FileMeta EntryMeta::fileMeta() const {
    platform::FileMeta out;
    if (mode) out.mode = static_cast<mode_t>(*mode);
    if (mtime) {
        out.mtime = mtime;
    } else if (dosDate != 0 || dosTime != 0) {
        struct timespec times[2];
        if (entryTimes(dosDate, dosTime, times)) out.mtime = platform::FileTime{std::int64_t(times[1].tv_sec), 0};
    }
    return out;
}

bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    // A colon can name a drive or a stream on some systems, and a zero byte would cut the name
    // short once it becomes a C string.
    if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    return platform::safeJoin("/", name).has_value();
}

std::string JoinEntryPath(std::string_view toPath, std::string_view name) {
    std::string out(toPath);
    if (out.empty() || !common::isSeparator(out.back())) out += PathSeparator();
    out += name;
    return out;
}

bool MakeDirectories(const std::string& path, common::Interaction& ui) {
    // The whole path is the user's: links in it are followed, as for any folder a user names.
    if (openDestination(path, ui)) return true;
    return false;
}

void ExtractFolderEntry(const std::string& toPath, std::string_view name, common::Interaction& ui) {
    std::string reason;
    if (MakeEntryFolder(toPath, name, ui, &reason)) return;
    // A refused name is named as it stands: joined to the destination it would mislead.
    std::string text = "error creating directory " + (isSafeEntryName(name) ? JoinEntryPath(toPath, name) : std::string(name));
    if (!reason.empty()) text += ": " + reason;
    ui.showMessage(common::MessageKind::Plain, kTitle, text);
}

bool MakeEntryFolder(const std::string& toPath, std::string_view name, common::Interaction& ui, std::string* reason) {
    if (namesDestinationItself(name)) return DiscardOutput::active() || openDestination(toPath, ui).has_value();
    if (!isSafeEntryName(name)) {
        if (reason) *reason = unsafeNameReason();
        return false;
    }
    if (DiscardOutput::active()) return true;
    auto folder = openDestination(toPath, ui);
    if (!folder) return false;
    noteReached(name, true);
    auto why = folder->makeFolders(name);
    if (!why) return true;
    if (reason) *reason = why.reason();
    if (why.problem != platform::SafePathProblem::LinkOnPath) setupWarning(ui);
    return false;
}

// "a\b\c.txt" comes back as "a/b/c.txt" and gives "a/b/"; "/x" gives "/".
std::string FolderOfPath(std::string& path) {
    path = normalised(path);
    std::string folder;
    auto last = path.rfind('/');
    if (last != std::string::npos) {
        folder = path.substr(0, last + 1);
    } else {
        std::error_code ec;
        folder = fs::current_path(ec).string();
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

int WriteEntryFile(std::string_view name, std::string& destination, std::span<const std::uint8_t> data,
                   std::uint16_t dosDate, std::uint16_t dosTime, common::Interaction& ui, std::string* reason) {
    return WriteEntryFile(name, destination, data, EntryMeta::fromDos(dosDate, dosTime), ui, reason);
}

int WriteEntryStream(std::string_view name, std::string& destination, const ChunkSource& produce,
                     std::uint16_t dosDate, std::uint16_t dosTime, common::Interaction& ui, std::string* reason,
                     std::uint64_t entryBytes) {
    EntryMeta meta = EntryMeta::fromDos(dosDate, dosTime);
    meta.entryBytes = entryBytes;
    return WriteEntryStream(name, destination, produce, meta, ui, reason);
}

int WriteEntryFile(std::string_view name, std::string& destination, std::span<const std::uint8_t> data,
                   const EntryMeta& meta, common::Interaction& ui, std::string* reason) {
    if (DiscardOutput::active()) return discardEntry(name, {}, reason, ui);
    if (meta.sparse) return WriteEntryStream(name, destination, memorySource(data), meta, ui, reason);
    if (auto* staged = StagedOutput::active())
        return stageEntry(*staged, name, destination, [&](int fd, int& writeError) {
            const bool written = writeAll(fd, data.data(), data.size());
            writeError = written ? 0 : errno;
            return written;
        }, meta, reason);
    bool kept = false;
    auto file = prepareTarget(name, destination, reason, ui, data.size(), kept);
    if (!file) return kept ? kEntryKept : 1;
    bool written = writeAll(file->fd(), data.data(), data.size());
    return finishFile(name, *file, written, written ? 0 : errno, meta, reason);
}

int WriteEntryStream(std::string_view name, std::string& destination, const ChunkSource& produce,
                     const EntryMeta& meta, common::Interaction& ui, std::string* reason) {
    if (DiscardOutput::active()) return discardEntry(name, produce, reason, ui);
    if (meta.sparse && !platform::validSparseMap(*meta.sparse, meta.sparseSize)) {
        if (reason) *reason = "its sparse map is damaged";
        return 1;
    }
    // Stopped between chunks at the user's Cancel: the file goes, and no failure is told.
    bool stopped = false;
    const ChunkSource source = stoppable(produce, ui, stopped);
    if (auto* staged = StagedOutput::active()) {
        const int status = stageEntry(*staged, name, destination, [&](int fd, int& writeError) {
            return writeBody(fd, source, meta, writeError);
        }, meta, reason);
        return stopped ? kEntryKept : status;
    }
    bool kept = false;
    auto file = prepareTarget(name, destination, reason, ui, meta.sparse ? meta.sparseSize : meta.entryBytes, kept);
    if (!file) return kept ? kEntryKept : 1;
    int writeError = 0;
    const bool written = writeBody(file->fd(), source, meta, writeError);
    const int status = finishFile(name, *file, written, writeError, meta, reason);
    return stopped ? kEntryKept : status;
}

namespace {

std::atomic<std::uint64_t> gFileRangesMade{0};

/// What one thread last read ahead of a `FileRanges`.
struct ReadWindow {
    static constexpr std::size_t kBytes = 256 * 1024;
    std::uint64_t owner = 0, start = 0;
    std::size_t length = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
};
thread_local ReadWindow tWindow;

/// Ranges up to this size are written from the window.
constexpr std::uint64_t kWindowedBytes = 64 * 1024;

std::size_t readFully(int fd, std::uint8_t* into, std::size_t bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd, into + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += std::size_t(got);
    }
    return done;
}

} // namespace

FileRanges::FileRanges(int fd) : fd_(fd), id_(++gFileRangesMade) {}

bool FileRanges::copy(std::uint64_t offset, std::uint64_t bytes, int to, int& writeError) const {
    writeError = 0;
    if (bytes <= kWindowedBytes) {
        ReadWindow& window = tWindow;
        if (window.owner != id_ || offset < window.start || offset - window.start + bytes > window.length) {
            if (!window.bytes) window.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(ReadWindow::kBytes);
            window.owner = id_;
            window.start = offset;
            window.length = readFully(fd_, window.bytes.get(), ReadWindow::kBytes, offset);
            if (window.length < bytes) {
                window.owner = 0;
                return false; // the file is shorter than it was
            }
        }
        if (writeAll(to, window.bytes.get() + (offset - window.start), std::size_t(bytes))) return true;
        writeError = errno;
        return false;
    }
    auto at = static_cast<off_t>(offset);
    std::uint64_t left = bytes;
    while (left > 0 && kernelCopies_.load(std::memory_order_relaxed)) {
        const ssize_t n = ::copy_file_range(fd_, &at, to, nullptr, std::size_t(std::min<std::uint64_t>(left, 1 << 30)), 0);
        if (n > 0) {
            left -= std::uint64_t(n);
            continue;
        }
        if (n == 0) return false; // the file is shorter than it was
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            writeError = errno;
            return false;
        }
        kernelCopies_.store(false, std::memory_order_relaxed);
    }
    if (left == 0) return true;
    return pump(source(std::uint64_t(at), left),
                [&](const std::uint8_t* data, std::size_t size) { return writeAll(to, data, size); }, writeError);
}

ChunkSource FileRanges::source(std::uint64_t offset, std::uint64_t bytes) const {
    return [fd = fd_, at = offset, left = bytes](std::uint8_t* buffer, std::size_t capacity) mutable -> long long {
        const auto want = std::size_t(std::min<std::uint64_t>(capacity, left));
        if (want == 0) return 0;
        for (;;) {
            const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return -1;
            at += std::uint64_t(got);
            left -= std::uint64_t(got);
            return got;
        }
    };
}

int WriteEntryCopy(std::string_view name, std::string& destination, const FileRanges& from, std::uint64_t offset,
                   std::uint64_t bytes, const EntryMeta& meta, common::Interaction& ui, std::string* reason) {
    if (DiscardOutput::active() || meta.sparse) {
        EntryMeta withSize = meta;
        if (!withSize.entryBytes) withSize.entryBytes = bytes;
        return WriteEntryStream(name, destination, from.source(offset, bytes), withSize, ui, reason);
    }
    // In steps, with the user's stop looked at between them as between chunks: the file goes, and
    // no failure is told.
    bool stopped = false;
    auto copy = [&](int fd, int& writeError) {
        constexpr std::uint64_t kStepBytes = std::uint64_t(8) << 20;
        for (std::uint64_t done = 0; done < bytes;) {
            if (const StagedOutput* staged = StagedOutput::active()) {
                if (staged->pipeline) staged->pipeline->breathe();
            } else {
                ui.processEvents();
            }
            if (stopAsked(ui)) {
                stopped = true;
                writeError = 0;
                return false;
            }
            const std::uint64_t step = std::min(kStepBytes, bytes - done);
            if (!from.copy(offset + done, step, fd, writeError)) return false;
            done += step;
        }
        return true;
    };
    if (auto* staged = StagedOutput::active()) {
        const int status = stageEntry(*staged, name, destination, copy, meta, reason);
        return stopped ? kEntryKept : status;
    }
    bool kept = false;
    auto file = prepareTarget(name, destination, reason, ui, meta.entryBytes ? meta.entryBytes : bytes, kept);
    if (!file) return kept ? kEntryKept : 1;
    int writeError = 0;
    const bool written = copy(file->fd(), writeError);
    const int status = finishFile(name, *file, written, writeError, meta, reason);
    return stopped ? kEntryKept : status;
}

int WriteEntrySymlink(std::string_view name, std::string& destination, const std::string& target,
                      const EntryMeta& meta, common::Interaction& ui, std::string* reason) {
    if (!isSafeEntryName(name)) {
        if (reason) *reason = unsafeNameReason();
        return 1;
    }
    if (DiscardOutput::active()) return 0;
    if (sendToTurn(reason)) return 1;
    if (destination.empty() || !common::isSeparator(destination.back())) destination += PathSeparator();
    auto folder = openDestination(destination, ui);
    if (!folder) {
        if (reason) *reason = "the destination folder cannot be made";
        return 1;
    }
    noteReached(name, false);
    if (keepsExisting(*folder, name, target.size(), ui)) return kEntryKept;
    platform::FileMeta linkMeta = meta.fileMeta();
    linkMeta.mode.reset();
    if (auto why = folder->createSymlink(name, target, linkMeta)) {
        if (reason) *reason = why.reason();
        return 1;
    }
    platform::SafePathError unused;
    if (auto* run = ParallelOutput::current())
        if (auto st = folder->inspect(name, unused)) run->noteWritten(name, st->st_dev, st->st_ino);
    return 0;
}

int WriteEntryHardLink(std::string_view name, std::string& destination, std::string_view targetName,
                       common::Interaction& ui, std::string* reason) {
    auto fail = [&](int status, std::string text) {
        if (reason) *reason = std::move(text);
        return status;
    };
    if (!isSafeEntryName(name)) return fail(1, unsafeNameReason());
    const auto targetParts = platform::entryPathParts(targetName);
    if (!isSafeEntryName(targetName) || !targetParts)
        return fail(1, "its link target leads outside the destination folder (" + std::string(targetName) + ")");
    if (DiscardOutput::active()) return 0;
    if (sendToTurn(reason)) return 1;
    ParallelOutput* run = ParallelOutput::current();
    const auto written = run ? run->writtenFile(targetName) : std::nullopt;
    const std::string notWritten = "its link target " + std::string(targetName) + " was not extracted";
    if (!written) return fail(kLinkTargetNotWritten, notWritten);
    if (destination.empty() || !common::isSeparator(destination.back())) destination += PathSeparator();
    auto folder = openDestination(destination, ui);
    if (!folder) return fail(1, "the destination folder cannot be made");
    noteReached(name, false);
    platform::SafePathError unused;
    const auto source = folder->inspect(targetName, unused);
    if (keepsExisting(*folder, name, source ? static_cast<std::uint64_t>(source->st_size) : 0, ui)) return kEntryKept;
    struct stat expected {};
    expected.st_dev = written->first;
    expected.st_ino = written->second;
    const auto why = folder->createHardLink(name, targetName, &expected);
    if (why.problem == platform::SafePathProblem::LinkTarget) return fail(kLinkTargetNotWritten, notWritten);
    if (why) return fail(1, why.reason());
    run->noteWritten(name, written->first, written->second);
    return 0;
}

std::string writeFailedText(std::string_view name, std::string_view reason) {
    std::string text = "error writing file";
    if (!name.empty()) text += " " + std::string(name);
    if (!reason.empty()) text += ": " + std::string(reason);
    return text;
}

// Reverses the packing of `unixToDos`: 22621 and 28079 give 2024-02-29 13:45:30. Fields are filled
// in even when the date is not real, so callers must look at `valid`.
DateTime DosToDate(std::uint16_t dosDate, std::uint16_t dosTime) {
    DateTime v;
    v.year = 1980 + (dosDate >> 9);
    v.month = (dosDate >> 5) & 15;
    v.day = dosDate & 31;
    v.hour = dosTime >> 11;
    v.minute = (dosTime >> 5) & 63;
    v.second = (dosTime & 31) * 2;
    // The bit fields can hold more than a clock or calendar allows, such as hour 31, minute 63 or
    // second 62. The month is tested before `daysInMonth`, which relies on it.
    v.valid = v.month >= 1 && v.month <= 12 && v.day >= 1 && v.day <= daysInMonth(v.year, v.month) && v.hour < 24 &&
              v.minute < 60 && v.second < 60;
    return v;
}

bool SetEntryTimes(const std::string& path, std::uint16_t dosDate, std::uint16_t dosTime) {
    struct timespec times[2];
    if (!entryTimes(dosDate, dosTime, times)) return false;
    // If the path is a symbolic link, the link's own times are set and its target is left alone.
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void reportNotExtracted(common::Interaction& ui, std::string_view name, std::string_view reason) {
    ui.showMessage(common::MessageKind::Warning, kTitle, std::string(name) + ": " + std::string(reason));
}

std::string damagedText(std::string_view name, std::string_view fault) {
    std::string text = "Entry [" + std::string(name) + "] is damaged and was not extracted";
    if (!fault.empty()) text += ": " + std::string(fault);
    return text;
}

void reportDamaged(common::Interaction& ui, std::string_view name, std::string_view fault) {
    ui.showMessage(common::MessageKind::Warning, kTitle, damagedText(name, fault));
}

void CheckAndWrite(std::string_view name, std::string& toPath, std::span<const std::uint8_t> data,
                   std::uint32_t expectedCrc, std::uint64_t expectedSize, std::uint16_t dosDate,
                   std::uint16_t dosTime, common::Interaction& ui) {
    CheckAndWrite(name, toPath, data, expectedCrc, expectedSize, EntryMeta::fromDos(dosDate, dosTime), ui);
}

void CheckAndWrite(std::string_view name, std::string& toPath, std::span<const std::uint8_t> data,
                   std::uint32_t expectedCrc, std::uint64_t expectedSize, const EntryMeta& meta,
                   common::Interaction& ui) {
    // Checked before anything is made: a damaged entry leaves no file under its name.
    if (!data.empty() && common::crc32(data) != expectedCrc) return reportDamaged(ui, name, "CRC calculation failed");
    if (data.empty() && expectedCrc != 0) return reportDamaged(ui, name, "CRC error");
    if (data.size() != expectedSize) return reportDamaged(ui, name, "Error in decompressed size");
    std::string reason;
    const int status = WriteEntryFile(name, toPath, data, meta, ui, &reason);
    if (status != 0 && status != kEntryKept) ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
}

} // namespace readers
