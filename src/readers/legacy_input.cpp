/*
 * Supplies packed bytes to the decoders from memory or from a range of a file, passes stored data
 * through, and computes a table-driven CRC-16. A source may return fewer bytes than asked and
 * returns 0 when it ends, so StoredDecoder keeps pulling until its request is met or the source
 * runs dry.
 */
#include "readers/legacy_input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace readers {

std::size_t MemorySource::read(std::uint8_t* out, std::size_t capacity) {
    std::size_t n = std::min(capacity, data_.size());
    if (n > 0) std::memcpy(out, data_.data(), n);
    data_ = data_.subspan(n);
    return n;
}

FileRangeSource::FileRangeSource(const std::string& path, std::uint64_t offset, std::uint64_t bytes)
    : at_(offset), left_(bytes) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileRangeSource::~FileRangeSource() {
    if (fd_ >= 0) ::close(fd_);
}

void FileRangeSource::setGarble(std::string password, std::uint8_t modifier) {
    password_ = std::move(password);
    passwordAt_ = 0;
    modifier_ = modifier;
}

std::size_t FileRangeSource::read(std::uint8_t* out, std::size_t capacity) {
    if (fd_ < 0 || left_ == 0) return 0;
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_));
    ssize_t got;
    do {
        got = ::pread(fd_, out, want, static_cast<off_t>(at_));
    } while (got < 0 && errno == EINTR);
    // An error and an early end of the file both look like the end of the source; left_ stays
    // above 0, so complete() says false.
    if (got <= 0) return 0;
    auto n = static_cast<std::size_t>(got);
    at_ += n;
    left_ -= n;
    if (!password_.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] ^= static_cast<std::uint8_t>(static_cast<std::uint8_t>(password_[passwordAt_]) + modifier_);
            // The index carries over between calls, so the result does not depend on how reads are
            // split: password "AB" with modifier 1 gives the key bytes 42, 43, 42 hex and so on.
            if (++passwordAt_ == password_.size()) passwordAt_ = 0;
        }
    }
    return n;
}

std::size_t StoredDecoder::read(std::uint8_t* out, std::size_t capacity) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_));
    std::size_t done = 0;
    while (done < want) {
        std::size_t n = source_.read(out + done, want - done);
        if (n == 0) {
            error_ = kDataEndsEarly;
            break;
        }
        done += n;
    }
    left_ -= done;
    return done;
}

namespace {
// Built at compile time: entry i is the CRC of the single byte i, from eight shift steps, low bit
// first.
constexpr std::array<std::uint16_t, 256> kCrc16Table = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}();
} // namespace

// The caller passes the previous result back in, so data may be checked in pieces.
std::uint16_t crc16Update(std::uint16_t crc, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace readers
