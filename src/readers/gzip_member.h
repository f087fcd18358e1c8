#pragma once
// GZIP member headers (RFC 1952) and the decoding of the members of one file in turn.
#include "common/interaction.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace readers {

class Cls_Encrypt;

/// Bytes of a file read to parse the first member's header.
inline constexpr std::size_t kGzipHeadLimit = 1 << 20;

struct GzipHeader {
    bool magicOk = false;
    bool complete = false;       ///< every field named by the flags was present
    std::uint8_t method = 99;    ///< 8, or 99 for anything else
    std::uint8_t flags = 0;
    std::uint32_t mtime = 0;
    std::uint8_t extraFlags = 0, os = 0;
    std::string extra, name, comment;
    bool hasName = false;
    std::uint16_t headerCrc = 0;
    std::array<std::uint8_t, 12> encryptionHeader{};
    std::size_t dataOffset = 0;  ///< where the compressed data begins, from the member's first byte
};

/// Parses a member header at the start of `bytes` (which begins with 1F 8B for a real member).
GzipHeader parseGzipHeader(std::span<const std::uint8_t> bytes);
/// The header's operating-system byte as the listing names it ("UnKnown" past the table).
std::string gzipSystem(std::uint8_t os);

/// A GZIP file's members from the first one's compressed data on, mapped, never read whole. When
/// that member carries the encryption extension, its data (all but the file's last 8 bytes, the
/// trailer) is decrypted in place in a private copy of the mapping, a stretch at a time just
/// ahead of the decoder, and the pages behind the decoder are given back.
class GzipData {
public:
    GzipData(const std::string& path, std::uint64_t dataOffset);
    ~GzipData();
    GzipData(const GzipData&) = delete;
    GzipData& operator=(const GzipData&) = delete;

    /// False when the file cannot be opened or mapped (`error()` says why).
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    /// Starts decryption with the 12-byte header of the extension; false when the password's
    /// check byte does not match the high byte of `crc`.
    bool startDecryption(const std::array<std::uint8_t, 12>& encryptionHeader, const std::string& password,
                         std::uint32_t crc);
    bool encrypted() const { return cipher_ != nullptr; }
    /// Decrypts the data up to `end` (from the start of `bytes()`), never into the trailer.
    void decryptTo(std::size_t end);
    /// How far the data is decrypted; everything when it was never encrypted.
    std::size_t decrypted() const { return cipher_ ? decrypted_ : size_; }
    /// Where the encrypted data ends (the trailer's start).
    std::size_t encryptedEnd() const { return cipher_ ? encryptedEnd_ : size_; }
    /// Gives back the pages before `offset`, which no one reads again.
    void releaseBefore(std::size_t offset);

private:
    void* addr_ = nullptr;
    std::size_t mapped_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0, decrypted_ = 0, encryptedEnd_ = 0;
    std::uint64_t offset_ = 0, released_ = 0;
    std::unique_ptr<Cls_Encrypt> cipher_;
    bool ok_ = false;
    std::string error_;
};

/// Hands out the decoded bytes of every member of `data` (the first member's compressed data
/// onwards) chunk by chunk. Each member is checked against its trailer with the readers' messages;
/// a member without a whole trailer is checked against `lastCrc` and `lastSize` (the file's
/// last 8 bytes). Bytes after the last member that do not start another member are ignored.
/// Over an encrypted `GzipData`, the first member is decrypted as it is decoded and is the only one.
class MemberStream {
public:
    MemberStream(std::span<const std::uint8_t> data, std::uint32_t lastCrc, std::uint32_t lastSize,
                 common::Interaction& ui);
    MemberStream(GzipData& data, std::uint32_t lastCrc, std::uint32_t lastSize, common::Interaction& ui);
    ~MemberStream();
    MemberStream(const MemberStream&) = delete;
    MemberStream& operator=(const MemberStream&) = delete;

    /// Up to `capacity` bytes into `buffer`; 0 at the end, -1 when a member failed to decode or
    /// did not match its trailer's CRC or size.
    long long produce(std::uint8_t* buffer, std::size_t capacity);
    bool failed() const { return failed_; }
    /// What was wrong when `failed()`.
    const std::string& fault() const { return fault_; }

    struct Decoder;

private:
    bool startNextMember();
    /// Checks the member just decoded against its trailer and moves on to what follows it.
    void finishMember(bool complete, std::size_t bytesRead);

    std::span<const std::uint8_t> data_;
    GzipData* source_ = nullptr; ///< when decrypted as it is decoded
    std::uint32_t lastCrc_, lastSize_;
    common::Interaction& ui_;
    std::unique_ptr<Decoder> decoder_;
    std::size_t offset_ = 0;
    bool first_ = true, active_ = false, done_ = false, failed_ = false;
    std::uint32_t crc_ = 0;
    std::uint64_t produced_ = 0;
    std::string fault_;
};

} // namespace readers
