/*
 * Implements the password cipher for ZIP entries, whose three keys advance with every byte, and
 * the CRC calls beside it.
 */
#include "readers/zip_crypto.h"

#include "common/crc32.h"

#include <algorithm>

namespace readers {

std::uint32_t Cls_CRC32::CalcCRC32File(std::span<const std::uint8_t> byteArray) const {
    return common::crc32(byteArray);
}

std::uint32_t Cls_CRC32::GetcrcTable(int tabNum) const {
    return tabNum >= 0 && tabNum < 256 ? kTable[std::size_t(tabNum)] : 0;
}

void Cls_Encrypt::initKeys(std::string_view passWord) {
    key0_ = 0x12345678u;
    key1_ = 0x23456789u;
    key2_ = 0x34567890u;
    for (char ch : passWord) updateKeys(static_cast<std::uint8_t>(ch));
}

void Cls_Encrypt::ZipPrepareKey(std::span<std::uint8_t> data, std::string_view passWord) {
    initKeys(passWord);
    // Decrypting the header also advances the keys, so the entry's data must follow through
    // ZipDecryptArray without another initKeys.
    ZipDecryptArray(data.first(std::min(kHeaderSize, data.size())));
}

void Cls_Encrypt::ZipDecryptArray(std::span<std::uint8_t> data) {
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(b ^ streamByte());
        updateKeys(b);
    }
}

void Cls_Encrypt::encryptArray(std::span<std::uint8_t> data) {
    for (auto& b : data) {
        // The keys advance on the plain byte, so it is saved before the XOR overwrites it;
        // decryption has it only afterwards.
        const std::uint8_t plain = b;
        b = static_cast<std::uint8_t>(b ^ streamByte());
        updateKeys(plain);
    }
}

} // namespace readers
