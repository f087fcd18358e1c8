#pragma once
// Traditional PKWARE encryption of ZIP entries (application note, "Traditional PKWARE Decryption"),
// and the CRC-32 class whose table the key updates use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace readers {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

/// CRC-32 of ZIP, GZIP and IEEE 802.3 (reflected polynomial EDB88320).
class Cls_CRC32 { // NOLINT(readability-identifier-naming): fixed name
public:
    /// CRC-32 of a whole array (zlib's word-wise routine, not a byte-per-step table walk).
    std::uint32_t CalcCRC32File(std::span<const std::uint8_t> byteArray) const; // NOLINT: fixed name
    std::uint32_t GetcrcTable(int tabNum) const;                                // NOLINT: fixed name
    void ResetCRC32() { running_ = 0xFFFFFFFFu; }                               // NOLINT: fixed name
    void CalcCRC32Byte(std::uint8_t newVal) { running_ = step(running_, newVal); } // NOLINT: fixed name
    std::uint32_t CRC32() const { return ~running_; }                          // NOLINT: fixed name
    void CRC32(std::uint32_t crcValue) { running_ = ~crcValue; }               // NOLINT: fixed name

    /// One table step of the raw (uncomplemented) register.
    static std::uint32_t step(std::uint32_t crc, std::uint8_t byte) { return kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

    static constexpr std::array<std::uint32_t, 256> kTable = makeCrcTable();

private:
    std::uint32_t running_ = 0xFFFFFFFFu;
};

/// The three-key stream cipher. `ZipPrepareKey` starts an entry; `ZipDecryptArray` continues it.
class Cls_Encrypt { // NOLINT(readability-identifier-naming): fixed name
public:
    static constexpr std::size_t kHeaderSize = 12;

    /// Sets the keys from `passWord` (its bytes as they are) and decrypts the 12-byte encryption header
    /// at the front of `data` in place (fewer when `data` is shorter).
    void ZipPrepareKey(std::span<std::uint8_t> data, std::string_view passWord); // NOLINT: fixed name
    /// Decrypts `data` in place, continuing from the current keys.
    void ZipDecryptArray(std::span<std::uint8_t> data); // NOLINT: fixed name
    /// Encrypts in place with the current keys (test archives and round trips).
    void encryptArray(std::span<std::uint8_t> data);
    /// Sets the keys from a password without touching any data.
    void initKeys(std::string_view passWord);

private:
    void updateKeys(std::uint8_t plain) {
        key0_ = Cls_CRC32::step(key0_, plain);
        key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1u;
        key2_ = Cls_CRC32::step(key2_, std::uint8_t(key1_ >> 24));
    }
    std::uint8_t streamByte() const {
        const std::uint32_t temp = (key2_ | 2u) & 0xFFFFu;
        return std::uint8_t((temp * (temp ^ 1u)) >> 8);
    }
    std::uint32_t key0_ = 0x12345678u, key1_ = 0x23456789u, key2_ = 0x34567890u;
};

} // namespace readers
