#include "formats/create.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/interaction.h"
#include "common/names.h"
#include "formats/convert.h"
#include "formats/engine.h"
#include "formats/engine_internal.h"
#include "formats/entry_codec.h"
#include "formats/archive_file.h"
#include "formats/helpers.h"
#include "platform/archive_lock.h"
#include "platform/leftovers.h"
#include "platform/platform.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace formats {

namespace {

std::atomic<std::int64_t> gWriteBudget{-1}; // bytes left before a simulated full disk; -1: no limit

std::string errnoText(int err) { return std::strerror(err); }

/// A buffer that keeps its pages between uses: fresh pages are slow to touch on these machines.
class ReusedBuffer {
public:
    char* reserve(std::size_t n) {
        if (n > capacity_) {
            data_.reset(new char[n]); // uninitialised on purpose: it is written before it is read
            capacity_ = n;
        }
        return data_.get();
    }
    void release() {
        data_.reset();
        capacity_ = 0;
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

bool readFull(int fd, char* out, std::size_t n, std::size_t& got) {
    got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool writeFullAt(int fd, const char* p, std::size_t n, std::uint64_t offset) {
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        offset += static_cast<std::uint64_t>(r);
    }
    return true;
}

// Files above this size are packed one at a time with one shared pair of buffers, so peak memory
// stays near twice the largest file however many workers run.
constexpr std::size_t kLargeFile = std::size_t{8} << 20;

} // namespace

// ---- packing ----

PackedFiles::PackedFiles(PackedFiles&& other) noexcept
    : entries(std::move(other.entries)), spans(std::move(other.spans)), spoolFd(other.spoolFd) {
    other.spoolFd = -1;
}

PackedFiles::~PackedFiles() {
    if (spoolFd >= 0) ::close(spoolFd);
}

std::optional<PackedFiles> packFiles(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                                     int level, unsigned threads, std::string& error,
                                     const std::function<bool(std::size_t index)>& onFile,
                                     const std::function<void(std::size_t index)>& onStart) {
    const std::size_t count = paths.size();
    PackedFiles packed;
    packed.entries.resize(count);
    packed.spans.resize(count);
    // The spool lives in the working folder and has no name, so nothing is left behind.
    const fs::path spoolFolder = platform::ensureWorkingFolder() ? platform::workingFolder() : fs::temp_directory_path();
    packed.spoolFd = ::open(spoolFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (packed.spoolFd < 0) {
        std::string pattern = (spoolFolder / "spool.XXXXXX").string();
        packed.spoolFd = ::mkstemp(pattern.data());
        if (packed.spoolFd >= 0) ::unlink(pattern.c_str());
    }
    if (packed.spoolFd < 0) {
        error = "Cannot make a temporary file in " + spoolFolder.string() + " (" + errnoText(errno) + ")";
        return std::nullopt;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::size_t> finished, started;
    std::size_t failedIndex = count;
    std::string failure;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> spoolEnd{0};
    std::mutex largeMutex;
    ReusedBuffer largeIn, largeOut;

    auto packOne = [&](std::size_t i, ReusedBuffer& smallIn, ReusedBuffer& smallOut) -> std::string {
        EntryRecord& e = packed.entries[i];
        e.name = names[i];
        // Not blocking: a FIFO put there since the files were checked is refused, not waited on.
        int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return "Cannot read " + paths[i] + " (" + errnoText(errno) + ")";
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return paths[i] + ": not a regular file (" + platform::fileKindText(st.st_mode) + ")";
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (st.st_size > std::numeric_limits<std::int32_t>::max()) {
            ::close(fd);
            return "The file " + paths[i] + " is too large for an archive entry (2 GB at most)";
        }
        const auto size = static_cast<std::size_t>(st.st_size);
        const bool large = size > kLargeFile;
        std::unique_lock<std::mutex> largeLock(largeMutex, std::defer_lock);
        if (large) largeLock.lock();
        ReusedBuffer& in = large ? largeIn : smallIn;
        ReusedBuffer& out = large ? largeOut : smallOut;
        std::size_t got = 0;
        char* input = in.reserve(size + 1);
        // One byte more than the size tells a file that grew since it was measured.
        bool ok = readFull(fd, input, size + 1, got);
        int err = errno;
        ::close(fd);
        if (!ok) return "Cannot read " + paths[i] + " (" + errnoText(err) + ")";
        if (got != size) return "The file " + paths[i] + " changed while it was read";
        e.size = static_cast<std::int64_t>(size);
        e.crc = common::crcText(common::crc32Update(0, input, size));
        e.attributes = static_cast<std::int16_t>(platform::fileAttributes(paths[i]));
        if (size == 0) {
            e.packed = 0;
            return {};
        }
        uLongf capacity = compressBound(static_cast<uLong>(size));
        char* output = out.reserve(capacity + 4);
        common::putLe32(reinterpret_cast<std::uint8_t*>(output), static_cast<std::uint32_t>(size));
        int code = compress2(reinterpret_cast<Bytef*>(output + 4), &capacity, reinterpret_cast<const Bytef*>(input),
                             static_cast<uLong>(size), level);
        if (code != Z_OK) return "Compression of " + paths[i] + " failed (zlib " + std::to_string(code) + ")";
        const std::size_t packedSize = capacity + 4;
        const std::uint64_t at = spoolEnd.fetch_add(packedSize);
        if (!writeFullAt(packed.spoolFd, output, packedSize, at))
            return "Cannot write the temporary file (" + errnoText(errno ? errno : ENOSPC) + ")";
        e.packed = static_cast<std::int64_t>(packedSize);
        packed.spans[i] = {at, common::crc32Update(0, output, packedSize)};
        if (large) {
            // Another large file may never come; give the pages back rather than hold them idle.
            if (next.load() >= count) {
                largeIn.release();
                largeOut.release();
            }
        }
        return {};
    };

    auto worker = [&] {
        ReusedBuffer in, out;
        while (!stop.load()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) break;
            if (onStart) {
                std::lock_guard<std::mutex> lock(mutex);
                started.push_back(i);
                changed.notify_all();
            }
            std::string problem = packOne(i, in, out);
            std::lock_guard<std::mutex> lock(mutex);
            if (!problem.empty()) {
                if (i < failedIndex) {
                    failedIndex = i;
                    failure = std::move(problem);
                }
                stop = true;
            }
            finished.push_back(i);
            changed.notify_all();
        }
    };

    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

    std::size_t reported = 0;
    bool cancelled = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (reported < count && !stop.load()) {
            if (!changed.wait_for(lock, std::chrono::milliseconds(50),
                                  [&] { return !finished.empty() || !started.empty() || stop.load(); })) {
                lock.unlock();
                bool goOn = !onFile || onFile(kPackTick);
                lock.lock();
                if (!goOn) {
                    cancelled = true;
                    stop = true;
                }
                continue;
            }
            while (!started.empty() && !stop.load()) {
                const std::size_t i = started.front();
                started.pop_front();
                lock.unlock();
                onStart(i);
                lock.lock();
            }
            while (!finished.empty() && !stop.load()) {
                std::size_t i = finished.front();
                finished.pop_front();
                ++reported;
                lock.unlock();
                bool goOn = !onFile || onFile(i);
                lock.lock();
                if (!goOn) {
                    cancelled = true;
                    stop = true;
                }
            }
        }
    }
    for (auto& t : pool) t.join();
    if (failedIndex < count) {
        error = failure;
        return std::nullopt;
    }
    if (cancelled) {
        error = "Cancelled";
        return std::nullopt;
    }
    return packed;
}

// ---- writing ----

ArchiveWriter::~ArchiveWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool ArchiveWriter::fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
}

bool ArchiveWriter::writeRaw(const char* p, std::size_t n) {
    std::int64_t budget = gWriteBudget.load();
    if (budget >= 0) {
        auto allowed = static_cast<std::size_t>(std::min<std::int64_t>(budget, static_cast<std::int64_t>(n)));
        gWriteBudget = budget - static_cast<std::int64_t>(allowed);
        if (allowed < n) {
            if (allowed > 0 && !writeFullAt(fd_, p, allowed, written_)) return fail(errnoText(errno));
            written_ += allowed;
            return fail(errnoText(ENOSPC));
        }
    }
    if (!writeFullAt(fd_, p, n, written_)) return fail(errnoText(errno ? errno : ENOSPC));
    written_ += n;
    return true;
}

bool ArchiveWriter::begin(const fs::path& target, Format format, std::string_view headerText) {
    // A link is kept: the file it points to is the one rewritten.
    target_ = platform::rewriteTarget(target);
    fs::path folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    // Locked while it is written (the lock goes with the file when it replaces the archive), and
    // named with our process id: what a killed run left is told apart from anyone else's file.
    std::string pattern;
    fd_ = platform::makeTemporaryBeside(target_, pattern);
    if (fd_ < 0) return fail("Cannot write in " + folder.string() + " (" + errnoText(errno) + ")");
    temporary_ = pattern;
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // The archive keeps its owner and mode; a group that cannot be kept gets no access.
        mode_t mode = old.st_mode & 07777;
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd_, old.st_uid, old.st_gid) != 0 &&
            ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0 && old.st_gid != ::getegid())
            mode &= ~static_cast<mode_t>(S_IRWXG);
        ::fchmod(fd_, mode);
    } else {
        ::fchmod(fd_, 0666 & ~platform::fileCreationMask());
    }
    std::string head = assembleArchive(format, headerText, {});
    if (!append(head)) return false;
    dataOffset_ = written_;
    return true;
}

bool ArchiveWriter::append(std::string_view bytes) {
    if (fd_ < 0) return fail("The archive is not open for writing");
    if (!writeRaw(bytes.data(), bytes.size())) return false;
    crc_ = common::crc32Update(crc_, bytes.data(), bytes.size());
    return true;
}

namespace {
/// copy_file_range of one range; returns the count copied before it stopped (errno tells why).
std::uint64_t kernelCopy(int in, std::uint64_t inOffset, int out, std::uint64_t outOffset, std::uint64_t length) {
    auto from = static_cast<off_t>(inOffset), to = static_cast<off_t>(outOffset);
    std::uint64_t done = 0;
    errno = 0;
    while (done < length) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, std::uint64_t{1} << 30));
        ssize_t n = ::copy_file_range(in, &from, out, &to, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}
bool fallbackError(int err) { return err == 0 || err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Writeback is started every this many bytes as the copy goes: when the new file replaces an
// archive, ext4 would otherwise allocate and flush all of it inside rename(); this way the flusher
// works on another core while the copy goes on.
constexpr std::uint64_t kFlushBytes = std::uint64_t{16} << 20;

/// Copies `length` bytes of `in` from `inOffset` to `outOffset` of `out` in the kernel, by hand where
/// the kernel cannot; an empty string on success.
std::string copyRange(int in, std::uint64_t inOffset, int out, std::uint64_t outOffset, std::uint64_t length) {
    std::uint64_t done = kernelCopy(in, inOffset, out, outOffset, length);
    const int err = errno;
    if (done < length && !fallbackError(err)) return errnoText(err);
    char* buf = chunkBuffer(0);
    while (done < length) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, length - done));
        if (!readAt(in, inOffset + done, buf, want)) return "Cannot read the archive (" + errnoText(errno) + ")";
        if (!writeFullAt(out, buf, want, outOffset + done)) return errnoText(errno ? errno : ENOSPC);
        done += want;
    }
    return {};
}
} // namespace

bool ArchiveWriter::copyRanges(std::span<const CopyRange> ranges) {
    if (fd_ < 0) return fail("The archive is not open for writing");
    const bool kernel = gWriteBudget.load() < 0 &&
                        std::all_of(ranges.begin(), ranges.end(), [](const CopyRange& r) { return r.crc.has_value(); });
    for (const CopyRange& r : ranges) {
        std::uint32_t rangeCrc = 0; // worked out here only when the caller does not know it
        if (kernel) {
            // The kernel copies; the bytes never pass through this process.
            for (std::uint64_t pos = 0; pos < r.length;) {
                const std::uint64_t n = std::min(kFlushBytes, r.length - pos);
                if (std::string failed = copyRange(r.fd, r.offset + pos, fd_, written_, n); !failed.empty())
                    return fail(failed);
                pos += n;
                written_ += n;
                if (written_ - flushed_ >= kFlushBytes) startWriteback();
            }
        } else {
            char* buf = chunkBuffer(0);
            for (std::uint64_t pos = 0; pos < r.length;) {
                auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, r.length - pos));
                if (!readAt(r.fd, r.offset + pos, buf, want))
                    return fail("Cannot read the archive (" + errnoText(errno) + ")");
                if (!writeRaw(buf, want)) return false;
                if (!r.crc) rangeCrc = common::crc32Update(rangeCrc, buf, want);
                pos += want;
            }
        }
        crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, r.crc.value_or(rangeCrc), static_cast<z_off_t>(r.length)));
    }
    return true;
}

void ArchiveWriter::startWriteback() {
    // A hint only: its result does not matter.
    ::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
}

void ArchiveWriter::foldCrc(std::uint32_t correction) { crc_ ^= correction; }

bool ArchiveWriter::commit(platform::ArchiveLock* lock) {
    if (fd_ < 0) return fail("The archive is not open for writing");
    std::string trailer = common::crcText(crc_);
    if (!writeRaw(trailer.data(), trailer.size())) return false;
    startWriteback();
    testing::pauseBeforeReplacing();
    // A second descriptor keeps the lock taken in begin() alive past close().
    const int locked = lock ? ::dup(fd_) : -1;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        if (locked >= 0) ::close(locked);
        return fail(errnoText(errno));
    }
    // Holding the file being replaced lets its blocks be freed off this thread.
    const int replaced = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        if (replaced >= 0) ::close(replaced);
        if (locked >= 0) ::close(locked);
        return fail(errnoText(err));
    }
    if (lock) lock->moveTo(locked);
    platform::closeInBackground(replaced);
    temporary_.clear();
    return true;
}

std::uint32_t crcOfTail(std::uint32_t wholeCrc, std::uint32_t headCrc, std::uint64_t lengthB) {
    // crc(A B) = combine(crc(A), crc(B), |B|) = shift(crc(A), |B|) ^ crc(B).
    return wholeCrc ^ static_cast<std::uint32_t>(crc32_combine(headCrc, 0, static_cast<z_off_t>(lengthB)));
}

namespace {
// Product modulo the CRC-32 polynomial, in the reflected form where bit 31 holds x^0.
std::uint32_t mulModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}
} // namespace

std::uint32_t crcOfHead(std::uint32_t wholeCrc, std::uint32_t tailCrc, std::uint64_t lengthB) {
    // shift(crc(A), |B|) = crc(A B) ^ crc(B); undone by multiplying with x^-8 once per byte of B.
    constexpr std::uint32_t kInverseX = 0xDB710641u; // (P - 1) / x: x times it is 1 modulo P
    std::uint32_t factor = kInverseX;
    for (int i = 0; i < 3; ++i) factor = mulModP(factor, factor); // x^-8
    std::uint32_t value = wholeCrc ^ tailCrc;
    for (std::uint64_t n = lengthB; n != 0; n >>= 1) {
        if (n & 1) value = mulModP(value, factor);
        factor = mulModP(factor, factor);
    }
    return value;
}

std::string nameProblem(std::string_view name) {
    if (name.empty()) return "a file has an empty entry name";
    std::string problem = headerTextProblem(name, false);
    if (problem.empty()) problem = headerTextProblem(name, true);
    return problem.empty() ? std::string() : "the name [" + std::string(name) + "] cannot be stored: " + problem;
}

std::string commentProblem(std::string_view comment) {
    std::string problem = headerTextProblem(comment, true);
    return problem.empty() ? std::string() : "the comment cannot be stored: " + problem;
}

namespace testing {
void failArchiveWritesAfter(std::optional<std::uint64_t> bytes) {
    gWriteBudget = bytes ? static_cast<std::int64_t>(*bytes) : -1;
}

} // namespace testing

// ---- CreateArchive ----

bool Engine::CreateArchive(NewArchiveRequest& request, common::Interaction& ui, std::string& log) {
    using common::MessageKind;
    StateGuard guard(state_); // a failed creation leaves the state of the archive opened before
    state_.lists = {};
    state_.data = {};
    state_.dataWithTrailer = {};
    state_.split = std::string(1, '0');
    auto fail = [&](const std::string& description) {
        ui.busyHide();
        log += std::string(msg::kCreateErrorPrefix) + description + "\r\n";
        ui.showMessage(MessageKind::Critical, msg::kTitleBramble, std::string(msg::kCreateErrorPrefix) + description);
        return false;
    };

    // Everything the header cannot hold is refused before anything is asked or written.
    const std::size_t count = request.files.size();
    if (count == 0) return fail("there are no files to archive");
    if (request.bases.size() != count) return fail("the file list and the folder list differ in length");
    if (count > kMaxEntries)
        return fail("an archive holds at most " + std::to_string(kMaxEntries) + " files, " + std::to_string(count) +
                    " were given");
    // A FIFO or a device would hang the packing: every input is a regular file, checked first.
    for (const auto& file : request.files)
        if (const std::string problem = platform::inputProblem(file); !problem.empty() && problem != "no such file")
            return fail(file + ": " + problem);
    std::vector<std::string> names(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The base is the start of the path; only that occurrence goes (a folder may repeat deeper down).
        const std::string& path = request.files[i];
        const std::string& base = request.bases[i];
        names[i] = !base.empty() && path.starts_with(base) && platform::isFile(path)
                       ? common::nativeToEntry(std::string_view(path).substr(base.size()))
                       : RelativeName(path, base);
        if (names[i].empty()) return fail("File not found: " + request.files[i]);
        if (auto problem = nameProblem(names[i]); !problem.empty()) return fail(problem);
    }
    if (auto problem = commentProblem(request.comment); !problem.empty()) return fail(problem);

    // The old archive stays in place until its successor is complete.
    if (platform::isFile(request.archivePath)) {
        std::string question = std::string(msg::kReplaceArchiveHead) + request.archivePath.string() +
                               std::string(msg::kReplaceArchiveTail);
        if (ui.ask(MessageKind::Critical, msg::kTitleCaution, question, common::Buttons::YesNo) != common::Answer::Yes) {
            ui.showMessage(MessageKind::Information, msg::kTitleBramble, msg::kCancelNewFile);
            log += std::string(msg::kCancelCreateLog) + "\r\n";
            return false;
        }
    }

    if (request.password.size() < 2) request.password = std::string(1, '-');
    const std::string passwordField = request.password == "-" ? "-" : makePasswordField(request.password);
    if (passwordField.empty()) return fail("no random numbers are available for the password");

    ui.busyShow({});
    ui.busyMaximum(100);
    ui.busyProgress(0);
    // Progress counts bytes, so that one large file does not hold the bar still while the small
    // ones race by; the file line names a file while it is being packed, not after.
    std::vector<std::uint64_t> sizes(count);
    std::uint64_t totalBytes = 0, doneBytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(request.files[i], ec);
        sizes[i] = ec ? 0 : bytes;
        totalBytes += sizes[i] + 1; // an empty file counts too
    }
    std::set<std::size_t> inFlight;
    std::size_t shown = count;
    auto percent = [&] { return doneBytes * 100 / totalBytes; };
    auto showFile = [&](std::size_t i) {
        shown = i;
        ui.busyFile(request.files[i]);
        ui.busyStatus(msg::kCompressing);
        ui.processEvents();
    };
    std::string error;
    auto packed = packFiles(
        request.files, names, CompressionLevel(request.compression), 0, error,
        [&](std::size_t i) {
            if (i == kPackTick) {
                ui.processEvents();
                return ui.busyProgress(percent());
            }
            inFlight.erase(i);
            doneBytes += sizes[i] + 1;
            // The line moves on to a file still being packed.
            if (shown == i && !inFlight.empty()) showFile(*inFlight.begin());
            else ui.processEvents();
            return ui.busyProgress(percent());
        },
        [&](std::size_t i) {
            inFlight.insert(i);
            showFile(i);
        });
    if (!packed) {
        if (error == "Cancelled") {
            ui.busyHide();
            log += "Cancelled: " + request.archivePath.string() + "\r\n";
            return false;
        }
        return fail(error);
    }

    ListTexts lists = ListTexts::of(packed->entries);
    ArchiveWriter writer;
    bool ok = writer.begin(request.archivePath, format_,
                           buildHeaderText(format_, passwordField, count, lists, "0", request.comment));
    std::vector<ArchiveWriter::CopyRange> pieces;
    pieces.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        pieces.push_back({packed->spoolFd, packed->spans[i].offset, static_cast<std::uint64_t>(packed->entries[i].packed),
                          packed->spans[i].crc});
    ok = ok && writer.copyRanges(pieces);
    if (!ok || !writer.commit())
        return fail("cannot write " + request.archivePath.string() + " (" + writer.error() + ")");

    state_.entries = std::move(packed->entries);
    state_.entryCount = static_cast<int>(count);
    state_.lists = std::move(lists);
    state_.passwordField = passwordField;
    state_.passwordFlag = hasPassword(passwordField) ? "Yes\r\n" : "No";
    state_.comment = request.comment;
    state_.archivePath = request.archivePath;
    guard.keep();
    log += "Created " + request.archivePath.string() + "\r\n";

    if (format_ == Format::Dun)
        ConvertToSelfExtractor(request.archivePath, vavStubPath(), request.convertToVav, log, ui);
    return true;
}

} // namespace formats
