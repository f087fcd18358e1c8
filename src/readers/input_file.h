#pragma once
// A read-only archive file for the header walkers: buffered little-endian reads that never go
// past the end of the file. A short read yields zeros and clears ok() for good.
#include <cstdint>
#include <cstdio>
#include <string>
#include <memory>

namespace readers {

class InputFile {
public:
    InputFile() = default;
    explicit InputFile(const std::string& path) { open(path); }
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    /// The descriptor, for reads that do not move the position (-1 when not open).
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t tell() const { return pos_; }
    std::uint64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
    bool ok() const { return ok_; }
    /// Positions past the end clear ok().
    void seek(std::uint64_t pos);
    void skip(std::uint64_t n) { seek(n > remaining() ? size_ + 1 : pos_ + n); }

    /// Exactly `n` bytes or false (then ok() is false and the position is at the end).
    bool read(void* out, std::size_t n);
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    /// `n` bytes as text (fewer at the end of the file, with ok() cleared).
    std::string text(std::size_t n);
    /// Bytes up to a zero byte (which is consumed), at most `limit` bytes; ok() cleared when the
    /// file ends first.
    std::string zeroText(std::size_t limit = 1 << 20);
    /// Up to `n` bytes at `pos` without moving; returns how many were read.
    std::size_t readAt(std::uint64_t pos, void* out, std::size_t n);

private:
    bool fill(std::uint64_t pos);

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    bool ok_ = true;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t bufferStart_ = 0;
    std::size_t bufferLength_ = 0;
};

} // namespace readers
