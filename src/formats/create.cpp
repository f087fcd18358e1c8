#include "formats/create.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/interaction.h"
#include "common/names.h"
#include "common/pipeline.h"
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
private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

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

} // namespace

// ---- packing ----

PackedFiles::PackedFiles(PackedFiles&& other) noexcept
    : entries(std::move(other.entries)), spans(std::move(other.spans)), spoolFd(other.spoolFd),
      spoolBytes(other.spoolBytes), spoolCrc(other.spoolCrc) {
    other.spoolFd = -1;
}

PackedFiles::~PackedFiles() {
    if (spoolFd >= 0) ::close(spoolFd);
}

namespace {

// Output of a piece: the length prefix and zlib header in front, the Adler-32 behind.
constexpr std::size_t kPieceRoom = 4 + 2 + 4;

/// Output buffers of the pieces in flight, handed back for the next ones: fresh pages are slow to
/// touch, and a piece's output waits for its turn to be written.
class BufferPool {
public:
    using Buffer = std::unique_ptr<char[]>;
    Buffer take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                Buffer b = std::move(free_.back());
                free_.pop_back();
                return b;
            }
        }
        return Buffer(new char[capacity()]); // uninitialised on purpose: written before it is read
    }
    void give(Buffer b) {
        if (!b) return;
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(b));
    }
    static std::size_t capacity() { return pieceBound(kPieceBytes) + kPieceRoom; }

private:
    std::mutex mutex_;
    std::vector<Buffer> free_;
};

/// A file being packed: open once, read by the workers piece by piece.
struct Source {
    FileHandle file;
    std::string path;
    std::uint64_t size = 0;
    std::size_t pieces = 1;
};

/// What a worker made of one piece.
struct Piece {
    BufferPool* pool = nullptr;
    BufferPool::Buffer out;
    std::size_t outBytes = 0;      // of `out`: the packed piece with the prefix or trailer its worker knew
    std::size_t dataBytes = 0;     // of the file
    std::uint32_t dataCrc = 0, adler = 1, packedCrc = 0;
    std::int16_t attributes = 32;  // the first piece's
    std::string problem;
    Piece() = default;
    Piece(Piece&&) = default;
    Piece& operator=(Piece&&) = delete;
    Piece(const Piece&) = delete;
    ~Piece() {
        if (pool) pool->give(std::move(out));
    }
};

bool readFullAt(int fd, char* out, std::size_t n, std::uint64_t offset, std::size_t& got) {
    got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void putBe32(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

/// Packs piece `k` of `source` (runs on a worker).
void packPiece(const Source& source, std::size_t k, int level, BufferPool& pool, Piece& piece) {
    thread_local ReusedBuffer input;
    const std::uint64_t start = static_cast<std::uint64_t>(k) * kPieceBytes;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, source.size - start));
    const bool first = k == 0, last = k + 1 == source.pieces;
    const std::size_t dictionary = first || level == 0 ? 0 : kDeflateWindow;
    // One byte more at the end tells a file that grew since it was measured.
    const std::size_t want = dictionary + n + (last ? 1 : 0);
    char* in = input.reserve(kDeflateWindow + kPieceBytes + 1);
    std::size_t got = 0;
    if (!readFullAt(source.file.get(), in, want, start - dictionary, got)) {
        piece.problem = "Cannot read " + source.path + " (" + errnoText(errno) + ")";
        return;
    }
    if (got != dictionary + n) {
        piece.problem = "The file " + source.path + " changed while it was read";
        return;
    }
    const std::string_view data(in + dictionary, n);
    piece.dataBytes = n;
    piece.dataCrc = common::crc32Update(0, data.data(), n);
    if (first) piece.attributes = static_cast<std::int16_t>(platform::fileAttributes(source.path));
    if (n == 0) return; // an empty file: no bytes at all
    piece.adler = common::adler32Update(1, data.data(), n);
    piece.pool = &pool;
    piece.out = pool.take();
    char* out = piece.out.get();
    std::size_t o = 0;
    if (first) {
        common::putLe32(reinterpret_cast<std::uint8_t*>(out), static_cast<std::uint32_t>(source.size));
        const auto header = zlibHeader(level);
        out[4] = static_cast<char>(header[0]);
        out[5] = static_cast<char>(header[1]);
        o = 6;
    }
    int code = Z_OK;
    const auto made = deflatePiece({in, dictionary}, data, level, last, out + o, code);
    if (!made) {
        piece.problem = "Compression of " + source.path + " failed (zlib " + std::to_string(code) + ")";
        return;
    }
    o += *made;
    if (first && last) { // the whole stream: its Adler-32 is known here
        putBe32(out + o, piece.adler);
        o += 4;
    }
    piece.outBytes = o;
    piece.packedCrc = common::crc32Update(0, out, o);
}

/// Stands in for the window while the pipeline waits for a worker: it lets the caller breathe.
class WaitTicks final : public common::Interaction {
public:
    explicit WaitTicks(std::function<void()> tick) : tick_(std::move(tick)) {}
    void showMessage(common::MessageKind, std::string_view, std::string_view) override {}
    common::Answer ask(common::MessageKind, std::string_view, std::string_view, common::Buttons) override {
        return common::Answer::Cancel;
    }
    std::string askPassword(std::string_view, std::string_view) override { return {}; }
    std::optional<std::string> askText(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::optional<fs::path> chooseFolder(const fs::path&, std::string_view) override { return std::nullopt; }
    std::optional<fs::path> chooseFile(std::string_view, std::string_view, bool) override { return std::nullopt; }
    void busyShow(std::string_view) override {}
    void busyFile(std::string_view) override {}
    void busyStatus(std::string_view) override {}
    void busyMaximum(std::uint64_t) override {}
    bool busyProgress(std::uint64_t) override { return true; }
    void busyHide() override {}
    void processEvents() override { tick_(); }

private:
    std::function<void()> tick_;
};

int openSpool(const fs::path& beside, std::string& error) {
    // No name: nothing is left behind whatever happens. Beside the archive when possible, so the
    // copy into it stays on one file system.
    if (!beside.empty())
        if (int fd = ::open(beside.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) return fd;
    const fs::path folder = platform::ensureWorkingFolder() ? platform::workingFolder() : fs::temp_directory_path();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = (folder / "spool.XXXXXX").string();
        fd = ::mkstemp(pattern.data());
        if (fd >= 0) ::unlink(pattern.c_str());
    }
    if (fd < 0) error = "Cannot make a temporary file in " + folder.string() + " (" + errnoText(errno) + ")";
    return fd;
}

} // namespace

std::optional<PackedFiles> packFiles(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                                     int level, unsigned threads, std::string& error,
                                     const std::function<bool(std::size_t index)>& onFile,
                                     const std::function<void(std::size_t index)>& onStart,
                                     const fs::path& spoolBeside,
                                     const std::function<void(std::uint64_t bytes)>& onBytes) {
    const std::size_t count = paths.size();
    PackedFiles packed;
    packed.entries.resize(count);
    packed.spans.resize(count);
    packed.spoolFd = openSpool(spoolBeside, error);
    if (packed.spoolFd < 0) return std::nullopt;

    // The workers: as many as the pieces can use.
    std::uint64_t pieceCount = 0;
    for (const auto& path : paths) {
        struct stat st {};
        const std::uint64_t size = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        pieceCount += std::max<std::uint64_t>(1, (size + kPieceBytes - 1) / kPieceBytes);
    }
    if (threads == 0) threads = common::extractionWorkers();
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, pieceCount));

    std::size_t failedAt = count;
    std::string failure;
    bool cancelled = false;
    auto failWith = [&](std::size_t i, std::string problem) {
        if (i < failedAt) {
            failedAt = i;
            failure = std::move(problem);
        }
        return false;
    };
    // Ticks reach the caller at most every 50 ms, from the waits and from the finishes alike.
    auto lastTick = std::chrono::steady_clock::now();
    auto tick = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastTick < std::chrono::milliseconds(50)) return !cancelled;
        lastTick = now;
        if (onFile && !onFile(kPackTick)) cancelled = true;
        return !cancelled;
    };

    // Per entry as its pieces come in, in order.
    struct Running {
        std::uint32_t dataCrc = 0, adler = 1, packedCrc = 0;
    };
    std::vector<Running> running(count);
    std::uint64_t spoolEnd = 0;
    std::uint32_t spoolCrc = 0;
    auto toSpool = [&](const char* p, std::size_t n) {
        if (!writeFullAt(packed.spoolFd, p, n, spoolEnd)) return false;
        spoolEnd += n;
        spoolCrc = common::crc32Update(spoolCrc, p, n);
        return true;
    };

    BufferPool pool; // outlives the pipeline, whose dropped jobs give their buffers back
    WaitTicks waiting([&] { tick(); });
    try {
        // Each piece in flight holds its output until its turn: half the pipeline's budget keeps two
        // or more a worker busy and bounds the run's memory whatever the files' sizes.
        common::OrderedPipeline pipeline(&waiting, threads, common::kPipelineMemoryBytes / 2);
        for (std::size_t i = 0; i < count && !pipeline.stopped() && !cancelled; ++i) {
            if (onStart) onStart(i);
            auto source = std::make_shared<Source>();
            source->path = paths[i];
            packed.entries[i].name = names[i];
            // Not blocking: a FIFO put there since the files were checked is refused, not waited on.
            source->file = FileHandle(::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
            struct stat st {};
            std::string problem;
            if (!source->file) problem = "Cannot read " + paths[i] + " (" + errnoText(errno) + ")";
            else if (::fstat(source->file.get(), &st) != 0 || !S_ISREG(st.st_mode))
                problem = paths[i] + ": not a regular file (" + platform::fileKindText(st.st_mode) + ")";
            else if (st.st_size > std::numeric_limits<std::int32_t>::max())
                // The entry's length field is a signed 32-bit number.
                problem = "The file " + paths[i] + " is too large for an archive entry (2 GB at most)";
            if (!problem.empty()) {
                pipeline.drain(); // an earlier file's failure comes first
                failWith(i, std::move(problem));
                break;
            }
            source->size = static_cast<std::uint64_t>(st.st_size);
            source->pieces = static_cast<std::size_t>(std::max<std::uint64_t>(1, (source->size + kPieceBytes - 1) / kPieceBytes));
            for (std::size_t k = 0; k < source->pieces; ++k) {
                const std::uint64_t cost = pieceBound(kPieceBytes) + kPieceRoom;
                auto work = [&, source, i, k]() -> common::OrderedPipeline::Finish {
                    auto piece = std::make_shared<Piece>();
                    packPiece(*source, k, level, pool, *piece);
                    return [&, source, piece, i, k] {
                        if (cancelled) return false;
                        if (!piece->problem.empty()) return failWith(i, std::move(piece->problem));
                        EntryRecord& e = packed.entries[i];
                        Running& r = running[i];
                        const bool last = k + 1 == source->pieces;
                        if (k == 0) {
                            e.attributes = piece->attributes;
                            packed.spans[i].offset = spoolEnd;
                        }
                        if (piece->outBytes > 0 && !toSpool(piece->out.get(), piece->outBytes))
                            return failWith(i, "Cannot write the temporary file (" + errnoText(errno ? errno : ENOSPC) + ")");
                        r.dataCrc = static_cast<std::uint32_t>(
                            crc32_combine(r.dataCrc, piece->dataCrc, static_cast<z_off_t>(piece->dataBytes)));
                        r.adler = static_cast<std::uint32_t>(
                            adler32_combine(r.adler, piece->adler, static_cast<z_off_t>(piece->dataBytes)));
                        r.packedCrc = static_cast<std::uint32_t>(
                            crc32_combine(r.packedCrc, piece->packedCrc, static_cast<z_off_t>(piece->outBytes)));
                        if (onBytes) onBytes(piece->dataBytes);
                        if (!last) return tick();
                        if (source->pieces > 1) {
                            char trailer[4];
                            putBe32(trailer, r.adler);
                            if (!toSpool(trailer, sizeof trailer))
                                return failWith(i, "Cannot write the temporary file (" + errnoText(errno ? errno : ENOSPC) + ")");
                            r.packedCrc = static_cast<std::uint32_t>(
                                crc32_combine(r.packedCrc, common::crc32Update(0, trailer, sizeof trailer), 4));
                        }
                        e.size = static_cast<std::int64_t>(source->size);
                        e.crc = common::crcText(r.dataCrc);
                        e.packed = static_cast<std::int64_t>(spoolEnd - packed.spans[i].offset);
                        packed.spans[i].crc = r.packedCrc;
                        if (onFile && !onFile(i)) cancelled = true;
                        return !cancelled;
                    };
                };
                if (!pipeline.submit(cost, std::move(work))) break;
            }
        }
        pipeline.drain();
    } catch (const std::bad_alloc&) {
        error = "There is not enough memory to pack the files";
        return std::nullopt;
    } catch (const std::exception& e) { // no thread could be started
        error = std::string("The files cannot be packed (") + e.what() + ")";
        return std::nullopt;
    }
    if (failedAt < count) {
        error = failure;
        return std::nullopt;
    }
    if (cancelled) {
        error = "Cancelled";
        return std::nullopt;
    }
    packed.spoolBytes = spoolEnd;
    packed.spoolCrc = spoolCrc;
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
    platform::takeModeOf(fd_, target_); // the archive keeps its owner and mode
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

fs::path spoolFolderFor(const fs::path& archive) {
    const fs::path folder = platform::rewriteTarget(archive).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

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
    std::uint64_t totalBytes = 0, doneBytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(request.files[i], ec);
        totalBytes += (ec ? 0 : bytes) + 1; // an empty file counts too
    }
    std::set<std::size_t> inFlight;
    std::size_t shown = count;
    auto percent = [&] { return std::min<std::uint64_t>(100, doneBytes * 100 / totalBytes); };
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
            ++doneBytes; // its bytes were counted piece by piece
            // The line moves on to a file still being packed.
            if (shown == i && !inFlight.empty()) showFile(*inFlight.begin());
            else ui.processEvents();
            return ui.busyProgress(percent());
        },
        [&](std::size_t i) {
            inFlight.insert(i);
            if (shown == count || !inFlight.count(shown)) showFile(i);
        },
        spoolFolderFor(request.archivePath), [&](std::uint64_t bytes) { doneBytes += bytes; });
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
    // The spool holds the data area as it is to be: one copy, in the kernel.
    const ArchiveWriter::CopyRange spool{packed->spoolFd, 0, packed->spoolBytes, packed->spoolCrc};
    ok = ok && writer.copyRanges({&spool, 1});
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
