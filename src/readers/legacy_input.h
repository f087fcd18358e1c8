#pragma once
// Input and output plumbing of the decoders for the old archive kinds (ARJ, LZH, ARC): a byte
// source over one range of an archive file (optionally ungarbled), an MSB-first and an LSB-first
// bit reader that feed zeros past the end and count them, the pull interface every decoder
// offers, and the CRC-16 of LZH and ARC.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace readers {

/// Where packed bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Up to `capacity` bytes; 0 at the end.
    virtual std::size_t read(std::uint8_t* out, std::size_t capacity) = 0;
};

/// Bytes held in memory (tests, fuzzing).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(std::uint8_t* out, std::size_t capacity) override;

private:
    std::span<const std::uint8_t> data_;
};

/// `bytes` bytes at `offset` of a file. A file that is missing or shorter than the range ends the
/// source early; `complete()` then says false.
class FileRangeSource final : public ByteSource {
public:
    FileRangeSource(const std::string& path, std::uint64_t offset, std::uint64_t bytes);
    ~FileRangeSource() override;
    FileRangeSource(const FileRangeSource&) = delete;
    FileRangeSource& operator=(const FileRangeSource&) = delete;

    std::size_t read(std::uint8_t* out, std::size_t capacity) override;
    bool complete() const { return left_ == 0; }
    /// ARJ garbling (arj -g): each byte XOR (password byte + modifier), the password repeated.
    void setGarble(std::string password, std::uint8_t modifier);

private:
    int fd_ = -1;
    std::uint64_t at_ = 0, left_ = 0;
    std::string password_;
    std::size_t passwordAt_ = 0;
    std::uint8_t modifier_ = 0;
};

/// Pulls bytes from a source through a buffer; past the end it yields zeros and counts them.
class ByteFeed {
public:
    explicit ByteFeed(ByteSource& source) : source_(source), buffer_(new std::uint8_t[kBufferBytes]) {}
    std::uint8_t next() {
        if (at_ == length_ && !refill()) {
            ++pastEnd_;
            return 0;
        }
        return buffer_[at_++];
    }
    /// Zero bytes handed out after the source ended.
    std::size_t pastEnd() const { return pastEnd_; }
    bool atEnd() {
        return at_ == length_ && !refill();
    }

private:
    static constexpr std::size_t kBufferBytes = 64 * 1024;
    bool refill() {
        at_ = 0;
        length_ = source_.read(buffer_.get(), kBufferBytes);
        return length_ != 0;
    }
    ByteSource& source_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t at_ = 0, length_ = 0, pastEnd_ = 0;
};

/// Bits taken from the high end of each byte first (LZH, ARJ, ARC's 12-bit codes).
class MsbBitReader {
public:
    explicit MsbBitReader(ByteSource& source) : feed_(source) {}
    /// The next `n` bits (1 to 32) without taking them.
    std::uint32_t peek(int n) {
        if (count_ < n) fill();
        return static_cast<std::uint32_t>(buffer_ >> (64 - n));
    }
    void drop(int n) {
        if (count_ < n) fill();
        buffer_ <<= n;
        count_ -= n;
    }
    std::uint32_t bits(int n) {
        if (n == 0) return 0;
        std::uint32_t v = peek(n);
        drop(n);
        return v;
    }
    /// True once the decoder has taken bits that lie past the end of the data.
    bool overrun() const { return feed_.pastEnd() * 8 > static_cast<std::size_t>(count_); }

private:
    void fill() {
        while (count_ <= 56) {
            buffer_ |= std::uint64_t(feed_.next()) << (56 - count_);
            count_ += 8;
        }
    }
    ByteFeed feed_;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

/// Bits taken from the low end of each byte first (ARC's squeezed and crunched data).
class LsbBitReader {
public:
    explicit LsbBitReader(ByteSource& source) : feed_(source) {}
    std::uint32_t bits(int n) {
        while (count_ < n) {
            buffer_ |= std::uint64_t(feed_.next()) << count_;
            count_ += 8;
        }
        auto v = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t(1) << n) - 1));
        buffer_ >>= n;
        count_ -= n;
        return v;
    }
    /// Whole bytes, dropping any bits left of the current one.
    std::uint8_t byte() {
        buffer_ = 0;
        count_ = 0;
        return feed_.next();
    }
    bool overrun() const { return feed_.pastEnd() * 8 > static_cast<std::size_t>(count_); }
    bool atEnd() { return count_ == 0 && feed_.atEnd(); }

private:
    ByteFeed feed_;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

/// What every decoder of an entry offers: decoded bytes pulled in pieces, up to the entry's size.
class EntryDecoder {
public:
    virtual ~EntryDecoder() = default;
    /// Up to `capacity` bytes; 0 once the entry is complete or the data turned out damaged (then
    /// `error()` says why).
    virtual std::size_t read(std::uint8_t* out, std::size_t capacity) = 0;
    /// Why decoding stopped early; null while all is well.
    const char* error() const { return error_; }

protected:
    const char* error_ = nullptr;
};

/// Copies the source as it is (stored entries).
class StoredDecoder final : public EntryDecoder {
public:
    StoredDecoder(ByteSource& source, std::uint64_t sizeBytes) : source_(source), left_(sizeBytes) {}
    std::size_t read(std::uint8_t* out, std::size_t capacity) override;

private:
    ByteSource& source_;
    std::uint64_t left_;
};

// Reasons decoders give.
inline constexpr const char* kDataEndsEarly = "the data ends before the file does";
inline constexpr const char* kBadCodeTable = "a code table describes no code";
inline constexpr const char* kBadCode = "a code that the table does not hold";
inline constexpr const char* kDistanceBeforeStart = "a copy reaches before the start of the file";

/// CRC-16 of LZH and ARC (reflected polynomial A001, initial value 0).
std::uint16_t crc16Update(std::uint16_t crc, const std::uint8_t* data, std::size_t size);

} // namespace readers
