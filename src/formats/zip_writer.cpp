/*
 * Creates ZIP archives and adds to, deletes from and lists existing ones. Inputs become path and
 * name pairs; worker callbacks read and pack them, and finish callbacks write them into a
 * temporary file that replaces the target only after the central directory is complete. The
 * `Central` records tie the steps together: each entry gets one when it is written or read from
 * the old directory, and the directory is built from them at the end. An edit first takes the
 * archive's lock, then reads the old directory and copies kept entries byte for byte without
 * repacking them. The new file is therefore built in a fixed order: begin, kept data, new data,
 * directory, commit.
 */
#include "formats/zip_writer.h"

#include "common/crc32.h"
#include "common/names.h"
#include "common/pipeline.h"
#include "common/text.h"
#include "formats/messages.h"
#include "platform/archive_lock.h"
#include "platform/leftovers.h"
#include "platform/zip_aes.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace formats::zip {

namespace {

using common::MessageKind;

// Written through `put32`, so the low byte reaches the disk first: 0x04034b50 becomes the bytes 50
// 4B 03 04, which read "PK" followed by 3 and 4.
constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50,
                        kZip64EndSig = 0x06064b50, kZip64LocatorSig = 0x07064b50;
// Both the largest 32-bit value and the marker that sends a reader to the Zip64 data. A value
// equal to it would be taken for the marker, which is why the tests use `>= k32` and not `>`.
constexpr std::uint64_t k32 = 0xFFFFFFFFu;
// A large file goes in pieces of this size, each packed on its own worker.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
// The farthest a deflate match can reach back. A later piece of a large file needs this many bytes
// of what precedes it to compress as well as in one stream.
constexpr std::size_t kWindowBytes = 32768;
// The high byte names the system (3 for Unix), which tells readers to take the upper half of the
// external attributes as a Unix mode. The low byte is the format version times ten.
constexpr std::uint16_t kMadeByUnix = (3u << 8) | 63u;
constexpr std::uint16_t kFlagEncrypted = 1u << 0, kFlagUtf8 = 1u << 11;
// 99 says only that the data is AES encrypted; the method that packed the data before encryption
// is then kept in the 0x9901 extra field.
constexpr std::uint16_t kStored = 0, kDeflated = 8, kAesMethod = 99;

std::string errnoText(int err) { return std::strerror(err); }

// ---- little-endian building ----

void put16(std::string& out, std::uint64_t v) {
    // Keeps the low 16 bits and drops the rest without notice, so a value that may be larger has
    // to be clamped or checked before it gets here.
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, v & k32);
    put32(out, v >> 32);
}
// Assembles the value from single bytes, so `p` needs no alignment and the result does not depend
// on the machine's byte order. The caller must know that the bytes are there.
std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const unsigned char* p) { return get16(p) | (static_cast<std::uint32_t>(get16(p + 2)) << 16); }
std::uint64_t get64(const unsigned char* p) { return get32(p) | (static_cast<std::uint64_t>(get32(p + 4)) << 32); }

// Reads exactly `n` bytes or returns false. After a false, `errno` tells the cases apart: 0 means
// the file ended early, any other value is a read error, and `packPiece` words its message by
// this. `pread` leaves the file position alone, so several workers can share one descriptor.
bool readFull(int fd, std::uint64_t offset, void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = 0;
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Takes the sequence length from the lead byte and checks that the right number of continuation
// bytes follows. For C3 A9, 0xC3 >> 5 is 6, so n is 2, and 0xA9 & 0xC0 is 0x80, so the pair
// passes. A stray continuation byte gives n = 0 and fails, as does a sequence cut off by the end.
// An empty string passes.
bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}
bool ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---- the central record ----

/// What the central directory says of one entry; for a copied entry its other fields and its
/// extra data (without the Zip64 field, which is made anew) are kept as they were.
struct Central {
    std::uint16_t madeBy = kMadeByUnix, needed = 20, flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t crc = 0;
    // Held in 64 bits throughout; narrowing to the 32-bit fields happens only when the headers are
    // built. For an encrypted entry, `packed` also counts the bytes the encryption adds around the
    // data.
    std::uint64_t packed = 0, size = 0, offset = 0;
    std::uint16_t internal = 0;
    std::uint32_t external = 0;
    std::string name, extra, comment;
    // Copied entries: where their local part (header, data, descriptor) lies in the old archive.
    std::uint64_t sourceStart = 0, sourceLength = 0;
};

/// The Zip64 field for the values that do not fit, in the order the format gives them.
std::string zip64Field(const Central& c) {
    // Each value is present only when its 32-bit field is full, so the field's length varies. An
    // entry with small sizes at an offset of 5 GiB gets an 8-byte body and a 12-byte field. With
    // nothing too large the result is empty and no field is written.
    std::string body;
    if (c.size >= k32) put64(body, c.size);
    if (c.packed >= k32) put64(body, c.packed);
    if (c.offset >= k32) put64(body, c.offset);
    if (body.empty()) return {};
    std::string field;
    put16(field, 0x0001);
    put16(field, body.size());
    return field + body;
}

std::string centralBytes(const Central& c) {
    const std::string zip64 = zip64Field(c);
    std::string out;
    put32(out, kCentralSig);
    put16(out, c.madeBy);
    // Reading a Zip64 field takes version 4.5, so the needed version is raised to at least 45. An
    // entry that asks for more, such as 51 for AES, keeps its own number.
    put16(out, zip64.empty() ? c.needed : std::max<std::uint16_t>(c.needed, 45));
    put16(out, c.flags);
    put16(out, c.method);
    put16(out, c.time);
    put16(out, c.date);
    put32(out, c.crc);
    // A value too large for 32 bits is written as all ones, which sends the reader to the Zip64
    // field made above. The limits here and in `zip64Field` must agree, or a marker would stand
    // without its value.
    put32(out, std::min(c.packed, k32));
    put32(out, std::min(c.size, k32));
    put16(out, c.name.size());
    put16(out, zip64.size() + c.extra.size());
    put16(out, c.comment.size());
    put16(out, 0); // disk
    put16(out, c.internal);
    put32(out, c.external);
    put32(out, std::min(c.offset, k32));
    out += c.name;
    out += zip64;
    out += c.extra;
    out += c.comment;
    return out;
}

/// Extra fields of `extra` other than those of `id`.
std::string withoutField(std::string_view extra, std::uint16_t id) {
    // Walks fields made of a 2-byte id, a 2-byte length and the data. With a 16-byte 0x0001 field
    // followed by a 5-byte 0x5455 field, removing 0x0001 drops the first 20 bytes and keeps the
    // last 9.
    std::string kept;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + at);
        const std::size_t length = get16(p + 2);
        if (at + 4 + length > extra.size()) {
            kept.append(extra.substr(at)); // not fields: kept as they are
            break;
        }
        if (get16(p) != id) kept.append(extra.substr(at, 4 + length));
        at += 4 + length;
    }
    return kept;
}

// ---- the file being written ----

/// The archive being made: a temporary beside its final path, renamed over the target only when
/// complete.
class OutFile {
public:
    // `commit` clears `temporary_` once the rename is done, so any earlier return or exception
    // ends here with the temporary removed and the target as it was.
    ~OutFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }

    // Must succeed before anything is written. It also notes the identity of the new file and of
    // the one it will replace, which `EntryWriter::add` compares with each input so that the
    // archive does not pack itself.
    bool begin(const fs::path& target) {
        target_ = platform::rewriteTarget(target);
        fs::path folder = target_.parent_path();
        if (folder.empty()) folder = ".";
        // Named with our process id and held locked while it is written (what a killed run left
        // is removed by the next writer in this folder).
        std::string pattern;
        fd_ = platform::makeTemporaryBeside(target_, pattern);
        if (fd_ < 0) return fail("cannot write in " + folder.string() + " (" + errnoText(errno) + ")");
        temporary_ = pattern;
        platform::takeModeOf(fd_, target_); // the archive keeps its owner and mode
        ::fstat(fd_, &self_);
        // A failed `stat` leaves the structure zeroed, and an inode of 0 is what `add` reads as
        // "no file is being replaced".
        if (::stat(target_.c_str(), &old_) != 0) old_ = {};
        return true;
    }

    // Appends at `written_`, whatever the descriptor's own position is. The first error stays in
    // `error_` and turns later writes into failures that touch nothing, so a caller may check the
    // result late.
    bool write(const void* data, std::size_t n) {
        const auto* p = static_cast<const char*>(data);
        while (n > 0 && error_.empty()) {
            const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(written_));
            if (put < 0 && errno == EINTR) continue;
            // A write that returns 0 without an error would repeat for ever, so it is reported as
            // a full disk.
            if (put <= 0) return fail(errnoText(put < 0 ? errno : ENOSPC));
            p += put;
            n -= static_cast<std::size_t>(put);
            written_ += static_cast<std::uint64_t>(put);
        }
        return error_.empty();
    }
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }

    // Overwrites bytes already in the file and leaves `written_` alone, so the next append still
    // goes to the end. `writePiece` uses it to fill in header fields known only after the data.
    bool patch(std::uint64_t offset, std::string_view bytes) {
        if (!error_.empty()) return false;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return fail(errnoText(put < 0 ? errno : ENOSPC));
            done += static_cast<std::size_t>(put);
        }
        return true;
    }

    /// Appends `length` bytes of `in` from `offset`: in the kernel where it can, else by hand.
    bool copy(int in, std::uint64_t offset, std::uint64_t length) {
        // `done` is shared by both loops: the second one continues where the kernel copy stopped,
        // so a fall back in the middle neither repeats nor skips bytes.
        std::uint64_t done = 0;
        while (done < length && error_.empty()) {
            auto from = static_cast<off_t>(offset + done), to = static_cast<off_t>(written_);
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, std::uint64_t{1} << 30));
            const ssize_t n = ::copy_file_range(in, &from, fd_, &to, want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : 0;
                // These errors mean that the kernel cannot copy between these two files, and the
                // loop below takes over. Any other error is real and ends the copy. A result of 0
                // also leads to the loop below, where a source that is too short shows up as a
                // failed read.
                if (err != 0 && err != EXDEV && err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
                    return fail(errnoText(err));
                break;
            }
            done += static_cast<std::uint64_t>(n);
            written_ += static_cast<std::uint64_t>(n);
        }
        std::vector<char> buffer(std::size_t{1} << 20);
        while (done < length && error_.empty()) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
            if (!readFull(in, offset + done, buffer.data(), want))
                return fail("the archive cannot be read (" + errnoText(errno ? errno : EIO) + ")");
            if (!write(buffer.data(), want)) return false;
            done += want;
        }
        return error_.empty();
    }

    /// Renames the file over the target; with `lock`, the archive's lock moves onto it.
    bool commit(platform::ArchiveLock* lock) {
        // The order matters: the file is closed first because a delayed write error can surface
        // there, then renamed over the target, and only then does the lock move. A failure before
        // the rename leaves the old archive in place.
        if (!error_.empty()) return false;
        if (const char* text = std::getenv("BRAMBLE_TEST_PAUSE_BEFORE_REPLACE_MS"); text && *text)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(text, nullptr, 10)));
        // A second descriptor keeps the lock taken in begin() alive past close().
        const int locked = lock ? ::dup(fd_) : -1;
        const int fd = fd_;
        // Cleared before `close`, so the destructor does not close the same number again, even
        // when `close` reports an error.
        fd_ = -1;
        if (::close(fd) != 0) {
            if (locked >= 0) ::close(locked);
            return fail(errnoText(errno));
        }
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            // Saved at once because the `close` that follows may change `errno`.
            const int err = errno;
            if (locked >= 0) ::close(locked);
            return fail(errnoText(err));
        }
        if (lock) lock->moveTo(locked);
        // The temporary name no longer exists after the rename; an empty string keeps the
        // destructor from trying to unlink it.
        temporary_.clear();
        return true;
    }

    std::uint64_t written() const { return written_; }
    const std::string& error() const { return error_; }
    const struct stat& self() const { return self_; }
    /// The file the new one replaces (st_ino 0 when there is none).
    const struct stat& replaced() const { return old_; }

private:
    // Keeps the first error, since later ones tend to be its consequences. It returns false so
    // that callers can report and leave in one statement.
    bool fail(std::string what) {
        if (error_.empty()) error_ = std::move(what);
        return false;
    }

    fs::path target_, temporary_;
    int fd_ = -1;
    // Bytes appended so far, which is also the offset of the next append. Local header offsets and
    // the start of the directory are taken from it.
    std::uint64_t written_ = 0;
    std::string error_;
    struct stat self_ {}, old_ {};
};

// ---- packing ----

std::pair<std::uint16_t, std::uint16_t> dosTime(std::time_t t) {
    std::tm tm {};
    // The year field counts from 1980, so an earlier time, or one that cannot be converted,
    // becomes the first day of that year at midnight.
    if (!::localtime_r(&t, &tm) || tm.tm_year < 80) return {0, (1u << 5) | 1u}; // 1980-01-01
    // The year has 7 bits, so 1980 + 127 = 2107 is the last that fits (`tm_year` 207). Later times
    // are clamped to the last second of that year.
    if (tm.tm_year > 207) tm = std::tm{59, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
    // Five bits of hour, six of minute and five of seconds halved. 13:45:31 gives 26624 + 1440 +
    // 15 = 28079 and reads back as 13:45:30; the full second is kept in the 0x5455 field that
    // `writeLocal` adds.
    const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const auto date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return {time, date};
}

/// One worker's libdeflate compressor for a level, made once.
libdeflate_compressor* compressorFor(int level) {
    struct Owned {
        std::map<int, libdeflate_compressor*> byLevel;
        ~Owned() {
            for (auto& [l, c] : byLevel) libdeflate_free_compressor(c);
        }
    };
    // A compressor holds working memory that two threads must not use at once, so each thread has
    // its own set, freed when the thread ends.
    thread_local Owned owned;
    auto& slot = owned.byLevel[level];
    // A failed allocation leaves the slot null, so the next call for this level tries again. The
    // caller has to check for null.
    if (!slot) slot = libdeflate_alloc_compressor(level);
    return slot;
}

/// Leaves new bytes unset: a buffer sized for the worst case costs only the pages written.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
    // Containers ask an allocator for its version for other types through this member; without it
    // they could end up with the plain allocator and lose the behaviour below.
    template <typename U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    // `new U` without parentheses leaves a byte uninitialised, where `U()` would zero it. `resize`
    // on `Bytes` therefore adds bytes of unknown content that must be written before they are
    // read.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Bytes = std::vector<unsigned char, UnsetAllocator<unsigned char>>;

/// Gives back what a buffer sized for the worst case did not use.
void tighten(Bytes& bytes) {
    // Under 64 KiB of slack the buffer stays as it is. Above that the bytes move to a buffer of
    // their own size, because a packed piece can wait for its turn and would hold the unused space
    // meanwhile.
    if (bytes.capacity() - bytes.size() < (std::size_t{64} << 10)) return;
    Bytes tight(bytes.begin(), bytes.end());
    bytes.swap(tight);
}

/// One piece of a file as a worker leaves it.
struct Piece {
    // `raw` holds the file's bytes and `packed` their deflated form. For a piece of a large file
    // an empty `raw` is a signal: the piece shrank and only `packed` was kept. When `error` is set
    // the other members are not to be used.
    Bytes raw, packed;
    std::uint32_t crc = 0;
    std::string error;
};

/// Reads `length` bytes at `offset` of `fd` (and the window before it when `dictionary`) and packs
/// them: whole through libdeflate when `whole`, else through zlib as one piece of a stream that
/// goes on (`last` ends it).
Piece packPiece(int fd, const std::string& path, std::uint64_t offset, std::size_t length, int level, bool whole,
                bool last) {
    Piece piece;
    // Only a later piece of a large file needs bytes from before its start. The second piece
    // begins at 4194304 and so reads 32768 extra bytes; a whole file or a first piece reads none.
    const std::size_t before = whole || offset == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(offset, kWindowBytes));
    piece.raw.resize(before + length);
    if (!readFull(fd, offset - before, piece.raw.data(), before + length)) {
        piece.error = errno ? path + " cannot be read (" + errnoText(errno) + ")"
                            : path + " changed while it was read (it is shorter now)";
        return piece;
    }
    const unsigned char* data = piece.raw.data() + before;
    // Covers this piece's own bytes without the window before them. `writePiece` joins these
    // values into the CRC of the whole file.
    piece.crc = common::crc32Update(0, data, length);
    // At level 0, or for an empty file, `packed` stays empty, which the writing side takes as
    // "store it".
    if (level > 0 && length > 0) {
        if (whole) {
            libdeflate_compressor* c = compressorFor(level);
            if (!c) {
                piece.error = "out of memory while packing " + path;
                return piece;
            }
            piece.packed.resize(libdeflate_deflate_compress_bound(c, length));
            const std::size_t n = libdeflate_deflate_compress(c, data, length, piece.packed.data(), piece.packed.size());
            piece.packed.resize(n); // 0 when it did not fit: stored
            tighten(piece.packed);
        } else {
            z_stream z {};
            // Negative window bits ask for raw deflate without zlib's header and checksum, which
            // is what a ZIP entry holds. 15 gives a window of 32768 bytes, matching
            // `kWindowBytes`.
            if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                piece.error = "out of memory while packing " + path;
                return piece;
            }
            // The window the stream had before this piece: matches reach back as in one stream.
            if (before > 0) deflateSetDictionary(&z, piece.raw.data(), static_cast<uInt>(before));
            // `deflateBound` estimates a stream that is finished in one go; the extra 64 bytes
            // leave room for the marker that a sync flush adds.
            piece.packed.resize(deflateBound(&z, static_cast<uLong>(length)) + 64);
            z.next_in = const_cast<unsigned char*>(data);
            z.avail_in = static_cast<uInt>(length);
            z.next_out = piece.packed.data();
            z.avail_out = static_cast<uInt>(piece.packed.size());
            int code = Z_OK;
            // A sync flush ends the piece on a byte boundary without closing the stream, so the
            // pieces can be written one after another as one deflate stream; only the last is
            // finished. `Z_OK` with no output space left means that more may be pending, so the
            // buffer doubles and the same flush is repeated.
            while ((code = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH)) == Z_OK && z.avail_out == 0) {
                const std::size_t used = piece.packed.size();
                piece.packed.resize(used * 2);
                z.next_out = piece.packed.data() + used;
                z.avail_out = static_cast<uInt>(piece.packed.size() - used);
            }
            piece.packed.resize(piece.packed.size() - z.avail_out);
            deflateEnd(&z);
            // The two flush modes end differently: a finished stream reports `Z_STREAM_END`, a
            // flushed one `Z_OK`.
            if (code != (last ? Z_STREAM_END : Z_OK)) {
                piece.error = "packing " + path + " failed";
                return piece;
            }
            tighten(piece.packed);
            // A piece that shrank is written packed, unless its entry is stored (read again then).
            if (piece.packed.size() < length) {
                // Swapping with an empty buffer releases the memory, which `clear` would not do.
                // `writePiece` relies on `raw` being empty to recognise a piece that shrank.
                Bytes().swap(piece.raw);
                return piece;
            }
        }
    }
    // The window in front served only as a dictionary. It is removed so that `raw` holds exactly
    // `length` bytes, ready to be written if the entry is stored.
    if (before > 0) piece.raw.erase(piece.raw.begin(), piece.raw.begin() + static_cast<std::ptrdiff_t>(before));
    return piece;
}

/// An entry being written: shared by the finishes of its pieces (the calling thread only).
struct EntryWrite {
    Central central;
    // `localOffset` is where the local header starts, needed to patch it later. `dataStart` lies
    // just behind the header, before the encryption's preamble, so the packed size measured from
    // it includes everything encryption adds.
    std::uint64_t localOffset = 0, dataStart = 0;
    bool zip64Local = false;
    // Set by the first piece and binding for the rest, since an entry has a single method.
    bool stored = false;
    std::uint16_t realMethod = 0;
    // Set only while an encrypted entry is being written; null otherwise, which is how the data
    // steps tell the two cases apart.
    std::unique_ptr<platform::ZipAesEncryptor> aes;
    std::uint32_t crc = 0;
    std::uint64_t done = 0;
    std::int64_t mtime = 0;
};

/// Writes entries after one another through the pipeline; the central records collect in order.
class EntryWriter {
public:
    // The total is at least 1 because `progress` divides by it. `out`, `settings` and `ui` are
    // held by reference and must outlive the writer.
    EntryWriter(OutFile& out, const ZipSettings& settings, common::Interaction& ui, std::uint64_t totalBytes)
        : out_(out), settings_(settings), ui_(ui), pipeline_(&ui), total_(std::max<std::uint64_t>(totalBytes, 1)) {}

    std::vector<Central> centrals;

    /// Queues one input; false once the run stopped.
    bool add(const ZipInput& input) {
        if (pipeline_.stopped()) return false;
        struct stat st {};
        if (::lstat(input.path.c_str(), &st) != 0) return fail(input.path + " cannot be read (" + errnoText(errno) + ")");
        // The archive being written is never put into itself, nor the one it replaces.
        if (st.st_dev == out_.self().st_dev && st.st_ino == out_.self().st_ino) return true;
        // Device and inode together identify the file, so the old archive is recognised under
        // another name or through a hard link too. Returning true skips this input and lets the
        // run go on.
        if (out_.replaced().st_ino != 0 && st.st_dev == out_.replaced().st_dev && st.st_ino == out_.replaced().st_ino) {
            ui_.showMessage(MessageKind::Information, msg::kTitleBramble,
                            input.path + " is the archive being written; it was left out");
            return true;
        }
        // Shared because the callbacks below run after this call has returned, and all pieces of a
        // large file work on the same entry.
        auto entry = std::make_shared<EntryWrite>();
        Central& c = entry->central;
        c.name = input.name;
        // The upper 16 bits carry the Unix type and permissions, the low byte the DOS attributes
        // for folder and read-only. A regular file with mode 0644 gives 0x81A40000, a folder with
        // 0755 gives 0x41ED0010.
        c.external = (static_cast<std::uint32_t>(st.st_mode) << 16) | (S_ISDIR(st.st_mode) ? 0x10u : 0u) |
                     ((st.st_mode & 0222) == 0 ? 0x01u : 0u);
        std::tie(c.time, c.date) = dosTime(st.st_mtime);
        // The flag promises that the name is UTF-8. Plain ASCII does not need it, and a name that
        // is not valid UTF-8 is stored as its raw bytes without it.
        if (!ascii(c.name) && validUtf8(c.name)) c.flags |= kFlagUtf8;
        entry->mtime = st.st_mtime;
        // A folder has nothing to pack, yet it goes through the same queue so that its record
        // keeps its place among the files around it.
        if (S_ISDIR(st.st_mode))
            return pipeline_.submit(0, [this, entry] { return Finish([this, entry] { return writeWhole(entry, {}, 0, true); }); });
        // The link's target text becomes the entry's data and is stored unpacked; the mode kept
        // above marks the entry as a link.
        if (S_ISLNK(st.st_mode)) {
            const std::string path = input.path;
            return pipeline_.submit(0, [this, entry, path]() -> common::OrderedPipeline::Finish {
                std::string target(4096, '\0');
                const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
                if (n < 0) {
                    const std::string error = path + " cannot be read (" + errnoText(errno) + ")";
                    return [this, error] { return fail(error); };
                }
                target.resize(static_cast<std::size_t>(n));
                return [this, entry, target] {
                    Piece p;
                    const auto* bytes = reinterpret_cast<const unsigned char*>(target.data());
                    p.raw.assign(bytes, bytes + target.size());
                    p.crc = common::crc32Update(0, p.raw.data(), p.raw.size());
                    return writeWhole(entry, std::move(p), 0, true);
                };
            });
        }
        if (!S_ISREG(st.st_mode)) {
            ui_.showMessage(MessageKind::Warning, msg::kTitleBramble,
                            input.path + " is not a file, link or folder; it was left out");
            return true;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const std::string path = input.path;
        const int level = settings_.level;
        // Workers start once the run is more than a small one.
        pipeline_.noteWork(size);
        // A file of up to 4 MiB is packed in one call and its sizes are known before its header is
        // written. Only larger files need the pieces and the patching in `writePiece`.
        if (size <= kPieceBytes) {
            // Counts the raw bytes plus a packed buffer of about the same size: a file of 1 MiB
            // gives 2101248.
            const auto cost = 2 * size + 4096;
            return pipeline_.submit(cost, [this, entry, path, size, level]() -> Finish {
                // The path may have changed since `lstat`. `O_NOFOLLOW` refuses a link put in its
                // place, and `O_NONBLOCK` keeps the open from waiting on a pipe; the `fstat` below
                // then checks that it is still a regular file.
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
                if (fd < 0) {
                    const std::string error = path + " cannot be read (" + errnoText(errno) + ")";
                    return [this, error] { return fail(error); };
                }
                struct stat now {};
                Piece p;
                if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) p.error = path + " is no longer a file";
                else p = packPiece(fd, path, 0, static_cast<std::size_t>(size), level, true, true);
                ::close(fd);
                // Held through a pointer so that copying the callback does not copy the buffers.
                auto shared = std::make_shared<Piece>(std::move(p));
                return [this, entry, shared, size] { return writeWhole(entry, std::move(*shared), size, false); };
            });
        }
        // A large file: pieces packed apart, joined in order into one stream.
        const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (raw < 0) return fail(path + " cannot be read (" + errnoText(errno) + ")");
        // One descriptor serves all pieces of the file and is closed when the last callback
        // holding it is gone. Since reads name their own offset, workers do not disturb each
        // other.
        auto fd = std::shared_ptr<int>(new int(raw), [](int* f) {
            ::close(*f);
            delete f;
        });
        struct stat now {};
        if (::fstat(*fd, &now) != 0 || !S_ISREG(now.st_mode)) return fail(path + " is no longer a file");
        // Rounds up: 10 MiB makes 3 pieces of 4, 4 and 2 MiB. An exact multiple gets no empty
        // piece at the end.
        const std::uint64_t pieces = (size + kPieceBytes - 1) / kPieceBytes;
        for (std::uint64_t i = 0; i < pieces; ++i) {
            const std::uint64_t offset = i * kPieceBytes;
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size - offset));
            const bool last = i + 1 == pieces;
            const auto cost = 2 * static_cast<std::uint64_t>(length) + kWindowBytes + (std::uint64_t{1} << 18);
            // The finish also takes the descriptor, offset and length, because a stored entry may
            // have to read this piece again.
            const bool ok = pipeline_.submit(cost, [this, entry, fd, path, offset, length, level, last, size, i]() -> Finish {
                auto shared = std::make_shared<Piece>(packPiece(*fd, path, offset, length, level, false, last));
                return [this, entry, shared, size, i, last, fd, path, offset, length] {
                    return writePiece(entry, std::move(*shared), size, i == 0, last, *fd, path, offset, length);
                };
            });
            if (!ok) return false;
        }
        return true;
    }

    /// Waits for every queued entry; false when one failed (after its message) or the user stopped.
    bool finish() {
        // The finishes fill `centrals`, `error_` and `cancelled_`, so these are complete only
        // after the drain.
        pipeline_.drain();
        return !pipeline_.stopped() && error_.empty() && !cancelled();
    }
    const std::string& error() const { return error_; }
    /// The user's Cancel, seen by the bar or by the pipeline while it waited for a worker.
    bool cancelled() const { return cancelled_ || pipeline_.cancelled(); }

private:
    using Finish = common::OrderedPipeline::Finish;

    bool fail(const std::string& error) {
        if (error_.empty()) error_ = error;
        return false;
    }

    bool progress(const std::string& name, std::uint64_t bytes) {
        done_ += bytes;
        ui_.busyFile(name);
        // Capped at 100, as the total was taken from sizes read earlier and may no longer match.
        // With a total of 200, 50 units done show as 25. A false answer is the user's Cancel and
        // ends the run.
        if (!ui_.busyProgress(std::min<std::uint64_t>(100, done_ * 100 / total_))) {
            cancelled_ = true;
            return false;
        }
        return true;
    }

    /// The local header; sizes and CRC of an entry in pieces are filled in at its end.
    bool writeLocal(EntryWrite& e, std::uint64_t size, std::uint64_t packed, std::uint32_t crc) {
        Central& c = e.central;
        // Taken before the header is written, while the end of the file is still the place where
        // this entry begins. The caller must already have set the method, because the flags and
        // the needed version depend on it.
        c.offset = out_.written();
        e.localOffset = c.offset;
        // A packed entry can outgrow its file a little: Zip64 for anything near the limit.
        e.zip64Local = size >= k32 - (std::uint64_t{16} << 20);
        // Folder entries have no data and stay unencrypted. `writeWhole` uses the same test when
        // it adds the encryption's overhead, and the two must agree or the header would give a
        // wrong size.
        const bool encrypted = !settings_.password.empty() && !c.name.ends_with('/');
        std::string extra;
        // A local Zip64 field carries both sizes, the unpacked one first. It must stay the first
        // extra field, because `writePiece` works out the place of the packed size from the end of
        // the name.
        if (e.zip64Local) {
            put16(extra, 0x0001);
            put16(extra, 16);
            put64(extra, size);
            put64(extra, packed);
        }
        std::string tail; // the fields both headers carry
        const std::int64_t mtime = e.mtime;
        // The field holds a signed 32-bit time. A file outside that range keeps only the coarser
        // DOS time.
        if (mtime >= INT32_MIN && mtime <= INT32_MAX) {
            put16(tail, 0x5455);
            put16(tail, 5);
            tail.push_back(1); // modification time
            put32(tail, static_cast<std::uint32_t>(static_cast<std::int32_t>(mtime)));
        }
        e.realMethod = c.method;
        // Remembered because encryption replaces `c.method` with 99 below, while the flags and the
        // needed version still depend on the method underneath.
        const std::uint16_t real = c.method;
        if (encrypted) {
            c.flags |= kFlagEncrypted;
            put16(tail, 0x9901);
            // Seven bytes of data follow: 2 for the version, 2 for the vendor letters, 1 for the
            // key strength and 2 for the real method.
            put16(tail, 7);
            put16(tail, 2); // AE-2: the CRC is left out, the code authenticates
            tail += "AE";
            tail.push_back(3); // AES-256
            put16(tail, c.method);
            c.method = kAesMethod;
            c.crc = 0;
            std::string error;
            e.aes = platform::ZipAesEncryptor::start(settings_.password, error);
            if (!e.aes) return fail(error);
        }
        if (real == kDeflated) {
            // Bits 1 and 2 tell how hard deflate worked: 2 for the highest levels, 6 for the
            // fastest and 0 in between. They inform the reader and do not change how the data is
            // unpacked.
            const int level = settings_.level;
            c.flags |= level >= 8 ? 2 : level <= 2 ? 6 : 0;
        }
        // The highest requirement wins: 10 for folders and stored data, 20 for deflate, 45 for
        // Zip64 and 51 for AES. An entry that is both encrypted and Zip64 needs 51, which covers
        // both.
        c.needed = std::max<std::uint16_t>(c.name.ends_with('/') || real == kStored ? 10 : 20,
                                           encrypted ? 51 : e.zip64Local ? 45 : 0);
        // Only the shared fields go to the central record. The local Zip64 field is left out
        // because `centralBytes` makes its own, with other contents.
        c.extra = tail;
        std::string head;
        put32(head, kLocalSig);
        put16(head, c.needed);
        put16(head, c.flags);
        put16(head, c.method);
        put16(head, c.time);
        put16(head, c.date);
        put32(head, encrypted ? 0 : crc);
        // With Zip64 both size fields hold the marker and the real values stand in the extra
        // field. Without it, an entry in pieces passes 0 as its packed size here and gets the true
        // one at its end.
        put32(head, e.zip64Local ? k32 : packed);
        put32(head, e.zip64Local ? k32 : size);
        put16(head, c.name.size());
        put16(head, extra.size() + tail.size());
        head += c.name;
        head += extra;
        head += tail;
        if (!out_.write(head)) return false;
        e.dataStart = out_.written();
        if (e.aes && !out_.write(e.aes->preamble())) return false;
        return true;
    }

    bool writeData(EntryWrite& e, Bytes& bytes) {
        // Encrypts in place, so the buffer no longer holds the file's bytes afterwards. The CRC
        // has to be taken before this, which `packPiece` and the link branch of `add` do.
        if (e.aes) e.aes->encrypt(bytes.data(), bytes.size());
        return out_.write(bytes.data(), bytes.size());
    }

    bool endEntry(EntryWrite& e) {
        if (e.aes) {
            // The authentication code follows the last data byte, and is written before the packed
            // size is measured because it counts towards it.
            const auto code = e.aes->finish();
            if (!out_.write(code.data(), code.size())) return false;
            e.aes.reset();
        }
        e.central.packed = out_.written() - e.dataStart;
        // The record is moved away here. Callers that still need the name or the sizes read them
        // from `centrals.back()`.
        centrals.push_back(std::move(e.central));
        return out_.error().empty() || fail(out_.error());
    }

    /// An entry of one piece (a small file, a link's target, a folder): everything known at once.
    bool writeWhole(const std::shared_ptr<EntryWrite>& entry, Piece piece, std::uint64_t size, bool plain) {
        if (!piece.error.empty()) return fail(piece.error);
        EntryWrite& e = *entry;
        Central& c = e.central;
        // Packed data is used only when it is strictly smaller; at equal size the entry is stored.
        // `plain` keeps links and folders stored in any case.
        const bool deflate = !plain && !piece.packed.empty() && piece.packed.size() < piece.raw.size();
        c.method = deflate ? kDeflated : kStored;
        c.crc = piece.crc;
        // Taken from the bytes in hand and not from `size`, which is 0 for a link although its
        // target text is not empty.
        c.size = piece.raw.size();
        Bytes& data = deflate ? piece.packed : piece.raw;
        // This header is not patched later, so the packed size must be exact now. It is the data
        // plus the fixed number of bytes that encryption adds, for entries that are encrypted.
        const std::uint64_t packed = data.size() + (settings_.password.empty() || c.name.ends_with('/') ? 0 : platform::ZipAesEncryptor::kOverhead);
        if (!writeLocal(e, c.size, packed, c.crc) || !writeData(e, data) || !endEntry(e))
            return out_.error().empty() ? false : fail("cannot write the archive (" + out_.error() + ")");
        return progress(centrals.back().name, size + 1);
    }

    bool writePiece(const std::shared_ptr<EntryWrite>& entry, Piece piece, std::uint64_t size, bool first, bool last,
                    int fd, const std::string& path, std::uint64_t offset, std::size_t length) {
        if (!piece.error.empty()) return fail(piece.error);
        EntryWrite& e = *entry;
        Central& c = e.central;
        if (first) {
            // The first piece decides: what does not shrink there is stored whole.
            e.stored = !piece.raw.empty();
            // `packPiece` leaves `raw` filled when packing did not make the piece smaller, and
            // also at level 0, so either case makes the entry stored.
            c.method = e.stored ? kStored : kDeflated;
            c.size = size;
            // The packed size and the CRC are not known yet; zeros hold their places until the
            // last piece patches them.
            if (!writeLocal(e, size, 0, 0)) return out_.error().empty() ? false : fail("cannot write the archive (" + out_.error() + ")");
        }
        // In a stored entry a later piece may still have shrunk and dropped its raw bytes, so they
        // are read again. In a deflated entry a piece that did not shrink is still written packed,
        // because the stream must not be broken.
        if (e.stored && piece.raw.empty()) {
            piece.raw.resize(length);
            if (!readFull(fd, offset, piece.raw.data(), length))
                return fail(errno ? path + " cannot be read (" + errnoText(errno) + ")"
                                  : path + " changed while it was read (it is shorter now)");
        }
        // Works out the CRC of two joined parts from their CRCs and the length of the second, so
        // workers can compute theirs independently. This is right only when pieces arrive in file
        // order.
        e.crc = e.done == 0 ? piece.crc
                            : static_cast<std::uint32_t>(crc32_combine(e.crc, piece.crc, static_cast<z_off_t>(length)));
        e.done += length;
        if (!writeData(e, e.stored ? piece.raw : piece.packed))
            return fail("cannot write the archive (" + out_.error() + ")");
        if (last) {
            if (e.central.flags & kFlagEncrypted) c.crc = 0;
            else c.crc = e.crc;
            // Copied out before `endEntry` closes the entry. Past that call `c` is a moved-from
            // record, so the code below uses `done`.
            const std::uint64_t localOffset = e.localOffset;
            const bool zip64 = e.zip64Local;
            if (!endEntry(e)) return fail("cannot write the archive (" + out_.error() + ")");
            const Central& done = centrals.back();
            // CRC, packed size and size lie next to each other in the local header from byte 14
            // on, so one patch covers all three. A Zip64 entry gets only its CRC here, which
            // leaves the two size markers in place.
            std::string fields;
            put32(fields, done.crc);
            if (!zip64) {
                // The header has no Zip64 field to fall back on, so a packed size that reaches the
                // marker value cannot be recorded and the run fails.
                if (done.packed >= k32) return fail(done.name + " does not fit in the archive's sizes");
                put32(fields, done.packed);
                put32(fields, done.size);
            }
            bool ok = out_.patch(localOffset + 14, fields);
            if (zip64) {
                std::string packed;
                put64(packed, done.packed);
                // Skips the fixed 30 bytes, the name, the field's 4-byte head and the 8-byte
                // unpacked size. With a name of 10 bytes this is 52 bytes after the start of the
                // header.
                ok = ok && out_.patch(localOffset + 30 + done.name.size() + 4 + 8, packed);
            }
            if (!ok) return fail("cannot write the archive (" + out_.error() + ")");
        }
        // The extra unit on the last piece matches the one that `inputBytes` counts for each
        // input.
        return progress(last ? centrals.back().name : c.name, length + (last ? 1 : 0));
    }

    OutFile& out_;
    const ZipSettings& settings_;
    common::Interaction& ui_;
    common::OrderedPipeline pipeline_;
    std::uint64_t total_, done_ = 0;
    std::string error_;
    bool cancelled_ = false;
};

// ---- the end of the archive ----

bool writeDirectory(OutFile& out, const std::vector<Central>& centrals, std::string_view comment) {
    const std::uint64_t start = out.written();
    std::string block;
    for (const Central& c : centrals) {
        block += centralBytes(c);
        // Written out in stretches of about 1 MiB, so a directory with very many entries is not
        // held in memory as one block.
        if (block.size() >= (std::size_t{1} << 20)) {
            if (!out.write(block)) return false;
            block.clear();
        }
    }
    if (!out.write(block)) return false;
    const std::uint64_t size = out.written() - start, count = centrals.size();
    std::string end;
    // Any one of the three values reaching its marker makes the Zip64 end record necessary.
    // Archives below the limits leave it out and stay readable by simple tools.
    if (count >= 0xFFFF || size >= k32 || start >= k32) {
        const std::uint64_t at = out.written();
        put32(end, kZip64EndSig);
        // The record's length without its first 12 bytes, the signature and this field: 2 + 2 + 4
        // + 4 + 4 * 8 = 44.
        put64(end, 44);
        put16(end, kMadeByUnix);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, size);
        put64(end, start);
        put32(end, kZip64LocatorSig);
        put32(end, 0);
        // The locator points at the Zip64 record. It must come directly before the plain end
        // record, where `readExisting` looks for it.
        put64(end, at);
        put32(end, 1);
    }
    put32(end, kEndSig);
    put16(end, 0);
    put16(end, 0);
    put16(end, std::min<std::uint64_t>(count, 0xFFFF));
    put16(end, std::min<std::uint64_t>(count, 0xFFFF));
    put32(end, std::min(size, k32));
    put32(end, std::min(start, k32));
    put16(end, comment.size());
    end += comment;
    return out.write(end);
}

// ---- an archive read for editing ----

struct Existing {
    std::vector<Central> entries; // in the central directory's order
    std::uint64_t prefix = 0;     // bytes before the first entry (a self-extractor), copied as they are
    std::string comment;
};

/// Reads the central directory of `fd`; std::nullopt with `error` when it is not one this writer
/// can carry over exactly.
std::optional<Existing> readExisting(int fd, std::string& error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errnoText(errno);
        return std::nullopt;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // Enough for the end record (22 bytes), the longest comment (65535) and the Zip64 locator in
    // front (20), or the whole file when it is shorter.
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, 22 + 0xFFFF + 20);
    std::vector<unsigned char> tail(tailSize);
    if (!readFull(fd, fileSize - tailSize, tail.data(), tail.size())) {
        error = "it cannot be read";
        return std::nullopt;
    }
    std::optional<std::size_t> endAt;
    // Searches backwards for the last end record. In a tail of 100 bytes the first position tried
    // is 78, the last where 22 bytes fit. The comment must end exactly at the end of the file, so
    // signature bytes that merely occur inside a comment do not match. A file under 22 bytes skips
    // the loop.
    for (std::size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;)
        if (get32(&tail[i]) == kEndSig && i + 22 + get16(&tail[i + 20]) == tail.size()) {
            endAt = i;
            break;
        }
    if (!endAt) {
        error = "it has no end of central directory";
        return std::nullopt;
    }
    const unsigned char* e = &tail[*endAt];
    const std::uint64_t endPos = fileSize - tailSize + *endAt;
    Existing ex;
    ex.comment.assign(reinterpret_cast<const char*>(e + 22), get16(e + 20));
    if (get16(e + 4) != 0 || get16(e + 6) != 0) {
        error = "it is split over several files";
        return std::nullopt;
    }
    std::uint64_t count = get16(e + 10), cdSize = get32(e + 12), cdOffset = get32(e + 16);
    std::uint64_t cdEnd = endPos;
    if (*endAt >= 20 && get32(e - 20) == kZip64LocatorSig) {
        const std::uint64_t at = get64(e - 20 + 8);
        unsigned char z[56];
        // Once the Zip64 record is found, its count, size and offset replace the short ones, which
        // may only be markers, and the directory is taken to end where this record starts.
        if (!readFull(fd, at, z, sizeof z) || get32(z) != kZip64EndSig) {
            error = "its Zip64 end record is damaged";
            return std::nullopt;
        }
        count = get64(z + 32);
        cdSize = get64(z + 40);
        cdOffset = get64(z + 48);
        cdEnd = at;
    }
    // Checked before the subtraction below, which is unsigned and would otherwise wrap round to a
    // huge start position.
    if (cdSize > cdEnd) {
        error = "its central directory is damaged";
        return std::nullopt;
    }
    const std::uint64_t cdStart = cdEnd - cdSize;
    if (cdStart < cdOffset) {
        error = "its central directory is damaged";
        return std::nullopt;
    }
    // If the end record says the directory is at 5000 but it is found at 6000, the shift is 1000,
    // and it is added to every entry's offset below to give the true position in this file.
    const std::uint64_t shift = cdStart - cdOffset; // bytes put in front after it was made
    std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
    if (!readFull(fd, cdStart, cd.data(), cd.size())) {
        error = "its central directory cannot be read";
        return std::nullopt;
    }
    for (std::size_t at = 0; at < cd.size();) {
        if (at + 46 > cd.size() || get32(&cd[at]) != kCentralSig) {
            error = "its central directory is damaged";
            return std::nullopt;
        }
        const unsigned char* p = &cd[at];
        Central c;
        c.madeBy = get16(p + 4);
        c.needed = get16(p + 6);
        c.flags = get16(p + 8);
        c.method = get16(p + 10);
        c.time = get16(p + 12);
        c.date = get16(p + 14);
        c.crc = get32(p + 16);
        c.packed = get32(p + 20);
        c.size = get32(p + 24);
        const std::size_t nameLen = get16(p + 28), extraLen = get16(p + 30), commentLen = get16(p + 32);
        const std::uint32_t disk = get16(p + 34);
        c.internal = get16(p + 36);
        c.external = get32(p + 38);
        c.offset = get32(p + 42);
        // The three lengths come from the file itself, so their sum is compared with the rest of
        // the directory before the name, extra data and comment are read.
        if (at + 46 + nameLen + extraLen + commentLen > cd.size()) {
            error = "its central directory is damaged";
            return std::nullopt;
        }
        c.name.assign(reinterpret_cast<const char*>(p + 46), nameLen);
        const std::string extra(reinterpret_cast<const char*>(p + 46 + nameLen), extraLen);
        c.comment.assign(reinterpret_cast<const char*>(p + 46 + nameLen + extraLen), commentLen);
        // The Zip64 field holds, in order, the values whose own field is full.
        for (std::size_t x = 0; x + 4 <= extra.size();) {
            const auto* f = reinterpret_cast<const unsigned char*>(extra.data() + x);
            const std::size_t length = get16(f + 2);
            if (x + 4 + length > extra.size()) break;
            if (get16(f) == 0x0001) {
                std::size_t k = 4;
                // Takes 8 bytes only for a value whose own field holds the marker, in the order
                // size, packed, offset. If just the offset is marked, the first 8 bytes are the
                // offset. A field too short for the marked values is refused.
                auto take = [&](std::uint64_t& v) {
                    if (v != k32) return true;
                    if (k + 8 > 4 + length) return false;
                    v = get64(f + k);
                    k += 8;
                    return true;
                };
                if (!take(c.size) || !take(c.packed) || !take(c.offset)) {
                    error = "the Zip64 field of [" + c.name + "] is damaged";
                    return std::nullopt;
                }
            }
            x += 4 + length;
        }
        // Dropped because the entry may land at another offset in the new archive; `centralBytes`
        // makes a new field if one is still needed.
        c.extra = withoutField(extra, 0x0001);
        // 0xFFFF is a marker and not a disk number, so it is let through.
        if (disk != 0 && disk != 0xFFFF) {
            error = "it is split over several files";
            return std::nullopt;
        }
        c.offset += shift;
        ex.entries.push_back(std::move(c));
        at += 46 + nameLen + extraLen + commentLen;
    }
    // Catches a directory that is consistent in itself but holds more or fewer records than
    // announced.
    if (ex.entries.size() != count) {
        error = "its central directory does not hold the entries its end says";
        return std::nullopt;
    }
    // Each entry's local part runs up to the next one (or the directory): copied whole, with any
    // data descriptor. Parts that overlap cannot be carried over apart.
    std::vector<std::size_t> order(ex.entries.size());
    // Sorts indices and not the entries, so the directory's own order survives into the rewritten
    // archive.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ex.entries[a].offset < ex.entries[b].offset; });
    // Without entries, everything up to the directory counts as prefix.
    ex.prefix = order.empty() ? cdStart : ex.entries[order[0]].offset;
    for (std::size_t k = 0; k < order.size(); ++k) {
        Central& c = ex.entries[order[k]];
        const std::uint64_t next = k + 1 < order.size() ? ex.entries[order[k + 1]].offset : cdStart;
        unsigned char local[30];
        // `next` bounds the entry, so two records pointing at the same local header are refused
        // here: the first of them has no room for its 30 bytes.
        if (c.offset + 30 > next || !readFull(fd, c.offset, local, sizeof local) || get32(local) != kLocalSig) {
            error = "the local header of [" + c.name + "] is damaged";
            return std::nullopt;
        }
        // Uses the name and extra lengths of the local header, since its extra data can differ in
        // length from the central one.
        const std::uint64_t needed = std::uint64_t{30} + get16(local + 26) + get16(local + 28) + c.packed;
        if (c.offset + needed > next) {
            error = "the data of [" + c.name + "] overlaps the next entry";
            return std::nullopt;
        }
        c.sourceStart = c.offset;
        // With entries at 0 and 500 and the directory at 900, the lengths are 500 and 400. Bytes
        // between the end of the data and the next header thus travel with the entry before them.
        c.sourceLength = next - c.offset;
    }
    return ex;
}

std::string describeFailure(const fs::path& archive, const std::string& what) {
    return std::string(msg::kCreateErrorPrefix) + " " + archive.string() + ": " + what;
}

bool showFailure(common::Interaction& ui, const fs::path& archive, const std::string& what) {
    // The busy window goes first, so that it is not left standing around the message. The result
    // is always false, for use in a `return`.
    ui.busyHide();
    ui.showMessage(MessageKind::Critical, msg::kTitleBramble, describeFailure(archive, what));
    return false;
}

std::uint64_t inputBytes(const std::vector<ZipInput>& inputs) {
    std::uint64_t total = 0;
    for (const auto& input : inputs) {
        struct stat st {};
        if (::lstat(input.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
        // One unit per input, matching what the writer reports for each, so folders and empty
        // files move the bar too. An input that cannot be examined counts as this one unit; `add`
        // reports the error later.
        total += 1;
    }
    return total;
}

/// The problem with names and comment before anything is written; empty when there is none.
std::string limitsProblem(const std::vector<ZipInput>& inputs, const ZipSettings& settings) {
    // Name and comment lengths are 16-bit fields in the format, and `put16` would cut a longer
    // value silently. Checking here stops the run before a temporary file exists.
    for (const auto& input : inputs) {
        if (input.name.empty() || input.name == "/") return input.path + " has no name to store";
        if (input.name.size() > 0xFFFF) return "the name of " + input.path + " is longer than a ZIP entry's name can be";
    }
    if (settings.comment && settings.comment->size() > 0xFFFF)
        return "the comment is longer than a ZIP archive's comment can be (65 535 bytes)";
    if (settings.level < 0 || settings.level > 9) return "the level must lie between 0 and 9";
    return {};
}

/// Packs `inputs` after what `out` holds; the central records of `kept` come first.
bool packInto(OutFile& out, std::vector<Central> kept, const std::vector<ZipInput>& inputs, const ZipSettings& settings,
              const std::string& comment, const fs::path& archive, common::Interaction& ui) {
    ui.busyShow({});
    ui.busyMaximum(100);
    ui.busyProgress(0);
    ui.busyStatus(msg::kCompressing);
    std::vector<Central> centrals;
    {
        // Lives in its own block, so the writer and its pipeline are gone before the directory is
        // written.
        EntryWriter writer(out, settings, ui, inputBytes(inputs));
        bool ok = true;
        try {
            for (const auto& input : inputs)
                if (!(ok = writer.add(input))) break;
            // `finish` stands first in the condition so that it runs even when an `add` failed;
            // the other way round, queued work would not be waited for here.
            ok = writer.finish() && ok;
        } catch (const std::exception& e) {
            return showFailure(ui, archive, std::string("packing failed (") + e.what() + ")");
        }
        // Tested before the failure branch, because a cancelled run also reports false and should
        // end without an error message.
        if (writer.cancelled()) {
            ui.busyHide();
            return false;
        }
        if (!ok) return showFailure(ui, archive, writer.error().empty() ? "packing failed" : writer.error());
        centrals = std::move(writer.centrals);
    }
    // Kept entries already have their new offsets from `copyKept`. Putting them first keeps the
    // directory in the same order as the data groups in the file.
    kept.insert(kept.end(), std::make_move_iterator(centrals.begin()), std::make_move_iterator(centrals.end()));
    if (!writeDirectory(out, kept, comment)) return showFailure(ui, archive, "cannot write (" + out.error() + ")");
    return true;
}

} // namespace

// Accepts a single digit as it stands, or one of the listed names spelled exactly so, including
// case: "Best" gives 9, while "best" and "10" give no value.
std::optional<int> levelOf(std::string_view text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return text[0] - '0';
    static const std::pair<std::string_view, int> names[] = {
        {"No Compress", 0}, {"Low", 4}, {"Standard", 6}, {"High", 7}, {"Best", 9}};
    for (const auto& [name, level] : names)
        if (text == name) return level;
    return std::nullopt;
}

bool collectInputs(const std::vector<std::string>& paths, std::vector<ZipInput>& inputs, common::Interaction& ui) {
    std::set<std::string> names;
    // Seeded with what is already in the list, so a clash with an earlier call is found as well.
    // Entries added before a failure stay in `inputs`; after a false the list is incomplete.
    for (const auto& i : inputs) names.insert(i.name);
    auto addOne = [&](const std::string& path, const std::string& name) {
        if (!names.insert(name).second) {
            ui.showMessage(MessageKind::Critical, msg::kTitleBramble,
                           "[" + name + "] would be stored twice (" + path + "); nothing was archived");
            return false;
        }
        inputs.push_back({path, name});
        return true;
    };
    // A folder, then what lies in it in name order; links are stored, never followed.
    std::function<bool(const std::string&, const std::string&)> walk = [&](const std::string& folder,
                                                                           const std::string& name) {
        // The trailing "/" is what marks a folder entry in the rest of the code: it decides on
        // encryption, on the needed version and on how adding treats a name that already exists.
        if (!addOne(folder, name + "/")) return false;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            ui.showMessage(MessageKind::Critical, msg::kTitleBramble,
                           folder + " cannot be read (" + errnoText(errno) + "); nothing was archived");
            return false;
        }
        // The names are gathered and the directory closed before going deeper, so a deep tree does
        // not hold one open descriptor per level. Sorting makes the order independent of the file
        // system.
        std::vector<std::string> children;
        while (const dirent* d = ::readdir(dir)) {
            const std::string child = d->d_name;
            if (child != "." && child != "..") children.push_back(child);
        }
        ::closedir(dir);
        std::sort(children.begin(), children.end());
        for (const auto& child : children) {
            const std::string path = folder + "/" + child;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                ui.showMessage(MessageKind::Critical, msg::kTitleBramble,
                               path + " cannot be read (" + errnoText(errno) + "); nothing was archived");
                return false;
            }
            if (S_ISDIR(st.st_mode)) {
                if (!walk(path, name + "/" + child)) return false;
            } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
                if (!addOne(path, name + "/" + child)) return false;
            } else {
                ui.showMessage(MessageKind::Warning, msg::kTitleBramble,
                               path + " is not a file, link or folder; it was left out");
            }
        }
        return true;
    };
    for (const auto& given : paths) {
        // Turns "." and ".." into a real name by text alone, without resolving links. Trailing
        // slashes are cut because they would leave the file name empty: "docs/" must give "docs".
        std::string path = fs::absolute(fs::path(given)).lexically_normal().string();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            ui.showMessage(MessageKind::Critical, msg::kTitleBramble, given + ": no such file or folder");
            return false;
        }
        const std::string name = fs::path(path).filename().string();
        // Reached for the root folder, whose path has no last component.
        if (name.empty()) {
            ui.showMessage(MessageKind::Critical, msg::kTitleBramble, given + " has no name to store");
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!walk(path, name)) return false;
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            if (!addOne(path, name)) return false;
        } else {
            ui.showMessage(MessageKind::Warning, msg::kTitleBramble, path + " is not a file, link or folder; it was left out");
        }
    }
    return true;
}

bool createZip(const fs::path& archive, const std::vector<ZipInput>& inputs, const ZipSettings& settings,
               common::Interaction& ui) {
    if (inputs.empty()) return showFailure(ui, archive, "there are no files to archive");
    if (auto problem = limitsProblem(inputs, settings); !problem.empty()) return showFailure(ui, archive, problem);
    struct stat st {};
    // Asking does not delete anything. Even after a Yes the old archive stays until `commit`
    // renames the finished file over it, so a run that fails or is cancelled leaves it intact.
    if (::stat(archive.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return showFailure(ui, archive, "it exists and is not a file");
        const std::string question =
            std::string(msg::kReplaceArchiveHead) + archive.string() + std::string(msg::kReplaceArchiveTail);
        if (ui.ask(MessageKind::Critical, msg::kTitleCaution, question, common::Buttons::YesNo) != common::Answer::Yes) {
            ui.showMessage(MessageKind::Information, msg::kTitleBramble, msg::kCancelNewFile);
            return false;
        }
    }
    OutFile out;
    if (!out.begin(archive)) return showFailure(ui, archive, out.error());
    if (!packInto(out, {}, inputs, settings, settings.comment.value_or(""), archive, ui)) return false;
    if (!out.commit(nullptr)) return showFailure(ui, archive, "cannot write (" + out.error() + ")");
    ui.busyHide();
    return true;
}

namespace {

/// The start of every edit: the lock, the sweep of killed runs' temporaries and the archive read
/// under the lock.
struct Edit {
    // Declared first and so destroyed last: the destructor's body closes `fd` before the lock is
    // given up.
    std::unique_ptr<platform::ArchiveLock> lock;
    int fd = -1;
    Existing existing;
    ~Edit() {
        if (fd >= 0) ::close(fd);
    }
};

// The lock comes before the open and the read, so the directory read here belongs to the file that
// will be replaced and not to one another writer is about to swap out. Returns null after showing
// the reason; the caller only has to leave.
std::unique_ptr<Edit> beginEdit(const fs::path& archive, common::Interaction& ui) {
    auto edit = std::make_unique<Edit>();
    std::string error;
    edit->lock = platform::ArchiveLock::acquire(archive, error);
    if (!edit->lock) {
        showFailure(ui, archive, error);
        return nullptr;
    }
    fs::path folder = edit->lock->path().parent_path();
    platform::removeLeftovers(folder.empty() ? fs::path(".") : folder);
    edit->fd = ::open(edit->lock->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (edit->fd < 0) {
        showFailure(ui, archive, "cannot be read (" + errnoText(errno) + ")");
        return nullptr;
    }
    auto existing = readExisting(edit->fd, error);
    if (!existing) {
        showFailure(ui, archive, "it cannot be changed: " + error + "; nothing was changed");
        return nullptr;
    }
    edit->existing = std::move(*existing);
    return edit;
}

/// Copies the prefix and the entries of `keep` into `out`, their records pointing at the copies.
/// With `progress`, the bar moves at each stretch and its Cancel stops the copy (false).
bool copyKept(OutFile& out, const Edit& edit, std::vector<Central>& keep, common::Interaction* progress = nullptr) {
    // The prefix goes first and unchanged, so a self-extractor's program remains at the start of
    // the file.
    if (!out.copy(edit.fd, 0, edit.existing.prefix)) return false;
    // In the order of their data, so a copy is one stretch of the old file after another.
    std::vector<Central*> byOffset;
    // Pointers into `keep`, so that sorting by position leaves the directory order alone while the
    // new offsets still reach the records. `keep` must not grow while they are in use.
    for (auto& c : keep) byOffset.push_back(&c);
    std::sort(byOffset.begin(), byOffset.end(), [](const Central* a, const Central* b) { return a->sourceStart < b->sourceStart; });
    for (std::size_t i = 0; i < byOffset.size();) {
        // Neighbours in the old file go in one copy.
        std::size_t j = i;
        // Example without a prefix: kept entries at 0 (500 bytes), 500 (400) and 1200 (100) make
        // two copies, 0 to 900 and 1200 to 1300. Their new offsets are 0, 500 and 900.
        std::uint64_t end = byOffset[i]->sourceStart + byOffset[i]->sourceLength;
        const std::uint64_t newStart = out.written();
        while (j + 1 < byOffset.size() && byOffset[j + 1]->sourceStart == end) {
            ++j;
            end += byOffset[j]->sourceLength;
        }
        for (std::size_t k = i; k <= j; ++k) byOffset[k]->offset = newStart + (byOffset[k]->sourceStart - byOffset[i]->sourceStart);
        // Reports how many entries are already copied, so the caller sets the bar's maximum to the
        // number of kept entries.
        if (progress && !progress->busyProgress(i)) return false;
        if (!out.copy(edit.fd, byOffset[i]->sourceStart, end - byOffset[i]->sourceStart)) return false;
        i = j + 1;
    }
    return true;
}

// The entry must be longer than the folder, so a folder is not below itself, and the folder must
// end with "/", so "docs2/a" does not count as below "docs/".
bool below(std::string_view entry, std::string_view folder) {
    return entry.size() > folder.size() && entry.starts_with(folder) && folder.ends_with('/');
}

} // namespace

bool isZipFile(const fs::path& path) {
    // Without `O_NONBLOCK`, opening a pipe could wait for a writer; the check for a regular file
    // then rules it out.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char head[4] = {};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool read = regular && readFull(fd, 0, head, sizeof head);
    ::close(fd);
    if (!regular) return false;
    // An archive with entries normally starts with a local header, an empty one with the end
    // record.
    if (read && (get32(head) == kLocalSig || get32(head) == kEndSig)) return true;
    // Covers files that start with something else, such as a program in front of the archive, and
    // files shorter than 4 bytes: these count by their extension, in any letter case.
    return common::endsWith(common::toLowerAscii(path.filename().string()), ".zip");
}

// "docs" matches an entry "docs", the folder entry "docs/" and anything under it such as
// "docs/a.txt", but not "docs2". The folder need not have an entry of its own.
bool namesEntries(const std::vector<std::string>& entries, std::string_view name) {
    std::string folder(name);
    if (!folder.ends_with('/')) folder += '/';
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e == name || e == folder || below(e, folder); });
}

bool addToZip(const fs::path& archive, const std::vector<ZipInput>& given, const ZipSettings& settings,
              common::Interaction& ui) {
    if (given.empty()) return showFailure(ui, archive, "there are no files to add");
    if (auto problem = limitsProblem(given, settings); !problem.empty()) return showFailure(ui, archive, problem);
    auto edit = beginEdit(archive, ui);
    if (!edit) return false;
    std::set<std::string> stored;
    for (const auto& c : edit->existing.entries) stored.insert(c.name);
    std::vector<ZipInput> inputs;
    std::set<std::string> replaced;
    for (const auto& input : given) {
        // Only files and links are replaced. The old record is left out of `keep` below and the
        // new one is packed at the end, so the entry moves to the end of the archive.
        if (settings.replace && stored.count(input.name) && !input.name.ends_with('/')) {
            replaced.insert(input.name);
            inputs.push_back(input);
            continue;
        }
        if (!stored.count(input.name)) {
            inputs.push_back(input);
            continue;
        }
        // A folder already there stays as it is; a file or link of a stored name is refused.
        if (input.name.ends_with('/')) continue;
        ui.busyHide();
        ui.showMessage(MessageKind::Warning, msg::kTitleBramble,
                       "[" + input.name + "] is already in " + archive.string() + "; nothing was changed");
        return false;
    }
    // Reached when the given names were all folders already stored. There is nothing to write, so
    // the archive is not rewritten.
    if (inputs.empty()) return true;
    std::vector<Central> keep;
    for (const auto& c : edit->existing.entries)
        if (!replaced.count(c.name)) keep.push_back(c);
    OutFile out;
    if (!out.begin(archive)) return showFailure(ui, archive, out.error());
    // Kept data must be in place before `packInto` appends, since the offsets given to new entries
    // follow from what is already written.
    if (!copyKept(out, *edit, keep)) return showFailure(ui, archive, "cannot write (" + out.error() + "); nothing was changed");
    // Without a comment in the settings the old one is carried over; an empty one that is set
    // replaces it.
    if (!packInto(out, std::move(keep), inputs, settings, settings.comment.value_or(edit->existing.comment), archive, ui))
        return false;
    if (!out.commit(edit->lock.get())) return showFailure(ui, archive, "cannot write (" + out.error() + "); nothing was changed");
    ui.busyHide();
    return true;
}

// Reads without taking the lock and returns the names in directory order. It uses the same strict
// reader as the edits, so an archive they would refuse gives an error here too.
std::optional<std::vector<std::string>> zipEntryNames(const fs::path& archive, std::string& error) {
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errnoText(errno);
        return std::nullopt;
    }
    auto existing = readExisting(fd, error);
    ::close(fd);
    if (!existing) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& c : existing->entries) names.push_back(c.name);
    return names;
}

bool deleteFromZip(const fs::path& archive, const std::vector<std::string>& names, common::Interaction& ui) {
    auto edit = beginEdit(archive, ui);
    if (!edit) return false;
    std::vector<std::string> stored;
    for (const auto& c : edit->existing.entries) stored.push_back(c.name);
    // All names are checked before anything is written, so one unknown name rejects the whole
    // request.
    for (const auto& name : names)
        if (!namesEntries(stored, name))
            return showFailure(ui, archive,
                               std::string(msg::kEntryNotFound) + " [" + name + "]; nothing was changed");
    // Follows the same matching rule as `namesEntries`. The two must stay in step, or a name could
    // pass the check above and then delete nothing.
    auto gone = [&](const std::string& entry) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            std::string folder = name;
            if (!folder.ends_with('/')) folder += '/';
            return entry == name || entry == folder || below(entry, folder);
        });
    };
    std::vector<Central> keep;
    for (const auto& c : edit->existing.entries)
        if (!gone(c.name)) keep.push_back(c);
    if (keep.empty()) {
        // The last entries go with the archive, removed while it is still locked.
        if (::unlink(edit->lock->path().c_str()) != 0)
            return showFailure(ui, archive, "cannot be removed (" + errnoText(errno) + ")");
        return true;
    }
    OutFile out;
    if (!out.begin(archive)) return showFailure(ui, archive, out.error());
    ui.busyShow({});
    // Matches the entry count that `copyKept` reports as its progress.
    ui.busyMaximum(keep.size());
    const bool copied = copyKept(out, *edit, keep, &ui);
    ui.busyHide();
    // The user's Cancel: the new file goes, the archive stays as it was.
    if (!copied && ui.cancelRequested()) return false;
    // Evaluated from left to right, so the directory is written only after a complete copy, and
    // the rename happens only after a complete directory.
    if (!copied || !writeDirectory(out, keep, edit->existing.comment) || !out.commit(edit->lock.get()))
        return showFailure(ui, archive, "cannot write (" + out.error() + "); nothing was changed");
    return true;
}

} // namespace formats::zip
