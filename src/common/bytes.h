/*
 * Converts between integers and little-endian bytes by shifting, so the result does not depend on
 * the processor's own byte order. ByteReader sends each read through take(), which checks the
 * length and moves the position before any byte is touched. ByteWriter builds its wider fields
 * from u8(), low half first. The reader and asBytes() only view memory, so the caller must keep
 * the underlying bytes alive and unmoved.
 */
#pragma once
// Little-endian readers and a bounds-checked cursor over untrusted bytes.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace common {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(std::uint16_t(p[0]) | std::uint16_t(p[1]) << 8); }
inline std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift, because an int could not hold a top byte of 80 hex or
    // more shifted by 24.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }
inline void putLe16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
// 0x12345678 is stored as 78 56 34 12.
inline void putLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); p[2] = std::uint8_t(v >> 16); p[3] = std::uint8_t(v >> 24);
}

/// A short read yields zeros and clears ok() for good; check once per record.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    // take() has already advanced the position, so the byte just claimed lies behind it.
    std::uint8_t u8() { return take(1) ? data_[pos_ - 1] : 0; }
    std::uint16_t u16le() { return take(2) ? le16(&data_[pos_ - 2]) : 0; }
    std::uint32_t u32le() { return take(4) ? le32(&data_[pos_ - 4]) : 0; }
    std::uint64_t u64le() { return take(8) ? le64(&data_[pos_ - 8]) : 0; }
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (!take(n)) return {};
        return data_.subspan(pos_ - n, n);
    }
    std::string text(std::size_t n) {
        auto b = bytes(n);
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
    void skip(std::size_t n) { take(n); }
    // If n is more than what remains, the child is empty and its own ok() still starts true; the
    // failure is recorded in this reader.
    ByteReader sub(std::size_t n) { return ByteReader(bytes(n)); }
    void seek(std::size_t pos) {
        // Seeking to exactly the end is allowed. Seeking back after a failure moves the position,
        // but reads still yield zeros.
        if (pos > data_.size()) { ok_ = false; pos_ = data_.size(); } else pos_ = pos;
    }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t size() const { return data_.size(); }
    bool ok() const { return ok_; }

private:
    bool take(std::size_t n) {
        // pos_ never exceeds the size, so the subtraction cannot wrap, whereas pos_ + n could for
        // a huge n.
        if (!ok_ || n > data_.size() - pos_) {
            ok_ = false;
            pos_ = data_.size();
            return false;
        }
        pos_ += n;
        return true;
    }
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

/// Appends little-endian fields to a byte string; mirrors ByteReader for builders and writers.
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); return *this; }
    ByteWriter& u16le(std::uint16_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
    ByteWriter& u32le(std::uint32_t v) { return u16le(std::uint16_t(v)).u16le(std::uint16_t(v >> 16)); }
    ByteWriter& u64le(std::uint64_t v) { return u32le(std::uint32_t(v)).u32le(std::uint32_t(v >> 32)); }
    ByteWriter& text(std::string_view s) { out_.append(s); return *this; }
    ByteWriter& zeros(std::size_t n) { out_.append(n, '\0'); return *this; }
    const std::string& str() const { return out_; }
    // Moves the buffer out, so call it last; the writer's content should not be relied on
    // afterwards.
    std::string take() { return std::move(out_); }
    std::size_t size() const { return out_.size(); }

private:
    std::string out_;
};

inline std::span<const std::uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace common
