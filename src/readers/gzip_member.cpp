/*
 * Parses GZIP member headers and turns a mapped file into a stream of decoded, checked bytes.
 * `GzipData` maps the file and, once `startDecryption` has accepted a password, decrypts it step
 * by step. `MemberStream` pulls from it: `produce` starts a member, decodes a chunk, hands it out
 * in pieces and checks the trailer when the member ends. Offsets in both classes count from the
 * start of `bytes()`, the first member's compressed data. Decryption must be started before the
 * stream is constructed, because the constructor looks at `encrypted()` just once.
 */
#include "readers/gzip_member.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "readers/codecs/parallel_inflate.h"
#include "readers/inflate64.h"
#include "readers/host_system.h"
#include "readers/zip_crypto.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace readers {

namespace {

constexpr std::uint8_t kFlagHeaderCrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16, kFlagEncrypted = 32;
// Four bytes of CRC, then four bytes of decoded size, both little-endian.
constexpr std::size_t kTrailerBytes = 8;
/// How far encrypted data is decrypted ahead of what the decoder has taken in.
constexpr std::size_t kDecryptAheadBytes = std::size_t(8) << 20;
/// The decoder reads at most this far past what it has taken in.
constexpr std::size_t kReadBeyondTaken = 8;

// The closing zero is consumed but not stored, which leaves `r` at the next field.
std::string zeroTerminated(common::ByteReader& r) {
    std::string s;
    while (r.ok()) {
        if (r.remaining() == 0) {
            r.skip(1); // clears ok(): the text has no end
            break;
        }
        auto c = r.u8();
        if (c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

// The size is tested first, so an empty or one-byte rest is simply not a member.
bool startsMember(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

} // namespace

// Reads on to the end without stopping at an error, so the fields count only when both `magicOk`
// and `complete` are true. With flags 8 and the name "a.txt", ten fixed bytes and six for the name
// and its zero give a `dataOffset` of 16.
GzipHeader parseGzipHeader(std::span<const std::uint8_t> bytes) {
    GzipHeader h;
    common::ByteReader r(bytes);
    h.magicOk = r.u8() == 0x1F && r.u8() == 0x8B;
    std::uint8_t method = r.u8();
    h.method = method == 8 ? 8 : 99;
    h.flags = r.u8();
    h.mtime = r.u32le();
    h.extraFlags = r.u8();
    h.os = r.u8();
    // The optional fields carry no tags: their order in the file is fixed, and these tests must
    // keep it.
    if (h.flags & kFlagExtra) h.extra = r.text(r.u16le());
    if (h.flags & kFlagName) {
        h.name = zeroTerminated(r);
        h.hasName = true;
    }
    if (h.flags & kFlagComment) h.comment = zeroTerminated(r);
    if (h.flags & kFlagHeaderCrc) h.headerCrc = r.u16le();
    if (h.flags & kFlagEncrypted) {
        auto enc = r.bytes(h.encryptionHeader.size());
        std::copy(enc.begin(), enc.end(), h.encryptionHeader.begin());
    }
    h.complete = r.ok();
    h.dataOffset = r.position();
    return h;
}

// `ok_` is set only at the very end, so each early return leaves the object unusable with `error_`
// filled in.
GzipData::GzipData(const std::string& path, std::uint64_t dataOffset) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before the check for a
    // regular file could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = "not a regular file";
        ::close(fd);
        return;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // Clamped so that the subtraction for `size_` cannot wrap when the offset lies past the file's
    // end.
    offset_ = std::min(dataOffset, fileSize);
    mapped_ = static_cast<std::size_t>(fileSize);
    // `mmap` refuses a length of zero, so an empty file is left unmapped and still counts as ok,
    // with empty `bytes()`. The mapping starts at the file's beginning because its offset must be
    // a multiple of the page size.
    if (mapped_ > 0) {
        // Private and writable: decrypted pages are this process's own, the file stays as it is.
        addr_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        if (addr_ == MAP_FAILED) {
            error_ = std::strerror(errno);
            // Keeps the destructor from unmapping MAP_FAILED.
            addr_ = nullptr;
            mapped_ = 0;
            ::close(fd);
            return;
        }
        ::madvise(addr_, mapped_, MADV_SEQUENTIAL);
        data_ = static_cast<std::uint8_t*>(addr_) + offset_;
        size_ = static_cast<std::size_t>(fileSize - offset_);
    }
    ::close(fd);
    // The mapping stays valid after the descriptor is closed.
    ok_ = true;
}

GzipData::~GzipData() {
    if (addr_) ::munmap(addr_, mapped_);
}

bool GzipData::startDecryption(const std::array<std::uint8_t, 12>& encryptionHeader, const std::string& password,
                               std::uint32_t crc) {
    // Preparing the key works on this copy, and the last byte is compared afterwards. A `crc` of
    // 0xA1B2C3D4 needs 0xA1 there. One byte lets about one wrong password in 256 through; the
    // check against the trailer's CRC then catches it.
    std::array<std::uint8_t, 12> header = encryptionHeader;
    auto cipher = std::make_unique<Cls_Encrypt>();
    cipher->ZipPrepareKey(header, password);
    if (header[11] != static_cast<std::uint8_t>(crc >> 24)) return false;
    // Stored only after a match, so a refused password leaves `encrypted()` as it was and another
    // can be tried.
    cipher_ = std::move(cipher);
    decrypted_ = 0;
    encryptedEnd_ = size_ > kTrailerBytes ? size_ - kTrailerBytes : 0;
    return true;
}

// Goes forward only and takes each byte once, since the cipher's state depends on the bytes before
// and a second pass would garble the data. After 60 bytes, an `end` of 100 decrypts bytes 60 to
// 99, and repeating the call does nothing.
void GzipData::decryptTo(std::size_t end) {
    if (!cipher_) return;
    end = std::min(end, encryptedEnd_);
    if (end <= decrypted_) return;
    cipher_->ZipDecryptArray(std::span<std::uint8_t>(data_ + decrypted_, end - decrypted_));
    decrypted_ = end;
}

void GzipData::releaseBefore(std::size_t offset) {
    if (!addr_) return;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Converted to a position in the file and rounded down to a whole page, so the page still in
    // use stays. With `offset_` 30, `offset` 2,000,000 and pages of 4096 bytes, `end` is
    // 1,998,848.
    const std::uint64_t end = std::min<std::uint64_t>(offset_ + offset, mapped_) / page * page;
    // Waits until at least 1 MiB can go, which keeps the number of system calls low.
    if (end < released_ + (std::uint64_t(1) << 20)) return;
    // A private page given back reads as the file again: only pages no one reads again go.
    ::madvise(static_cast<char*>(addr_) + released_, static_cast<std::size_t>(end - released_), MADV_DONTNEED);
    released_ = end;
}

// `sequential` must be declared before `inflater`, which is constructed with a reference to it.
struct MemberStream::Decoder {
    Inflater sequential;
    codecs::DeflateStream inflater{sequential};
    std::span<const std::uint8_t> pending; ///< decoded bytes not yet handed out
};

MemberStream::MemberStream(std::span<const std::uint8_t> data, std::uint32_t lastCrc, std::uint32_t lastSize,
                           common::Interaction& ui)
    : data_(data), lastCrc_(lastCrc), lastSize_(lastSize), ui_(ui), decoder_(std::make_unique<Decoder>()) {}

MemberStream::MemberStream(GzipData& data, std::uint32_t lastCrc, std::uint32_t lastSize, common::Interaction& ui)
    : MemberStream(data.bytes(), lastCrc, lastSize, ui) {
    // Stays null for plain data, which turns off both decryption and the release of pages in
    // `produce`.
    if (data.encrypted()) source_ = &data;
}

// Defaulted here, where `Decoder` is complete, as its `unique_ptr` requires.
MemberStream::~MemberStream() = default;

// `capacity` must not be 0, because a return of 0 means the end. Bytes are handed out before their
// member's trailer is checked, so the caller can rely on the output only once 0 has come back.
long long MemberStream::produce(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        if (failed_) return -1;
        auto& pending = decoder_->pending;
        if (!pending.empty()) {
            std::size_t take = std::min(capacity, pending.size());
            std::memcpy(buffer, pending.data(), take);
            pending = pending.subspan(take);
            return static_cast<long long>(take);
        }
        if (!active_) {
            if (done_) return 0;
            // `done_` is set by now, so the next round returns 0.
            if (!startNextMember()) continue;
        }
        if (source_) {
            // Decrypted ahead of the decoder by far more than any encoder's blocks need for one
            // window of output; a stream that reads past it is refused, never decoded from
            // undecrypted bytes.
            const std::size_t taken = offset_ + decoder_->sequential.inputTaken();
            source_->decryptTo(taken + kDecryptAheadBytes);
            source_->releaseBefore(taken);
        }
        auto chunk = decoder_->inflater.next();
        // Applies only while encrypted data remains ahead. The decoder may have looked
        // `kReadBeyondTaken` bytes further than it reports: with 8,388,608 bytes decrypted, more
        // than 8,388,600 taken is a failure.
        if (source_ && source_->decrypted() < source_->encryptedEnd() &&
            offset_ + decoder_->sequential.inputTaken() + kReadBeyondTaken > source_->decrypted()) {
            fault_ = "the compressed data is corrupt (it reads too far ahead of its output)";
            failed_ = true;
            return -1;
        }
        // An empty chunk means the member has stopped, well or badly. A stop that is neither an
        // error nor `Finished` goes on to `finishMember` as incomplete.
        if (chunk.empty()) {
            const InflateResult& result = decoder_->inflater.result();
            if (auto message = inflateMessage(result); !message.empty() || result.failed()) {
                fault_ = message.empty() ? std::string("the data cannot be decoded") : std::string(message);
                failed_ = true;
                return -1;
            }
            finishMember(result.stop == InflateStop::Finished, result.bytesRead);
            continue;
        }
        crc_ = common::crc32Update(crc_, chunk.data(), chunk.size());
        produced_ += chunk.size();
        pending = chunk;
    }
}

bool MemberStream::startNextMember() {
    // The first member's header is already behind the start of `data_`; only later members have
    // one to parse here.
    if (!first_) {
        auto rest = data_.subspan(offset_);
        GzipHeader h = startsMember(rest) ? parseGzipHeader(rest) : GzipHeader{};
        // Padding or other bytes that form no whole header end the stream without an error.
        if (!h.complete) {
            done_ = true;
            return false;
        }
        offset_ += h.dataOffset;
    }
    first_ = false;
    crc_ = 0;
    produced_ = 0;
    // No size a header states limits the output: only what the input can decode to.
    auto input = data_.subspan(offset_);
    // Decrypted as it goes: only the sequential decoder reads it in order.
    decoder_->inflater.start(input, false, inflateBound(input.size(), false), source_ == nullptr);
    active_ = true;
    return true;
}

// With `offset_` 0, 100 bytes read and 108 bytes of data, the CRC comes from bytes 100 to 103, the
// size from 104 to 107, and the stream is done.
void MemberStream::finishMember(bool complete, std::size_t bytesRead) {
    active_ = false;
    std::uint32_t crc = lastCrc_, size = lastSize_;
    const std::size_t trailer = offset_ + bytesRead;
    // If the compressed data ends early, the eight bytes behind it are still in the encrypted part
    // and must be decrypted before they are read as a trailer.
    if (source_) source_->decryptTo(trailer + kTrailerBytes);
    if (complete && trailer + kTrailerBytes <= data_.size()) {
        crc = common::le32(&data_[trailer]);
        size = common::le32(&data_[trailer + 4]);
        offset_ = trailer + kTrailerBytes;
        if (offset_ >= data_.size()) done_ = true;
    } else {
        // Without a whole trailer there is no known place where another member could start.
        done_ = true;
    }
    // An encrypted file holds one member.
    if (source_) done_ = true;
    // A member that does not match its trailer fails the whole output: no damaged file is left.
    if (produced_ > 0 && crc_ != crc) fault_ = "CRC calculation failed";
    else if (produced_ == 0 && crc != 0) fault_ = "CRC error";
    else if (static_cast<std::uint32_t>(produced_) != size) fault_ = "Error in decompressed size";
    // The size was compared modulo 2^32, as its field has four bytes: 4,294,967,301 decoded bytes
    // match a stored 5. `produce` tests `failed_` before `done_`, so a mismatch in the last member
    // is still reported as -1.
    if (!fault_.empty()) failed_ = true;
}

// Only these four names are given here; the lookup itself is left to `hostSystemName`.
std::string gzipSystem(std::uint8_t os) {
    static constexpr std::array<const char*, 4> kLater = {"Tops-20", "NTFS filesystem", "QDos", "Acorn Risc"};
    return hostSystemName(os, kLater);
}

} // namespace readers
