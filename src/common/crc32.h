#pragma once
// Standard CRC-32 (reflected polynomial EDB88320, init and final XOR FFFFFFFF), as ZIP and zlib use,
// and zlib's Adler-32.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common {

/// Continues a running CRC: start with 0, feed chunks in order. Every extraction checks one, so
/// large buffers take the processor's carry-less multiplication where it has it.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size);
/// Continues a running Adler-32 (start with 1) exactly as zlib's adler32 does, 32 bytes a step
/// with AVX2 where the processor has it: every entry of an own archive ends in one.
std::uint32_t adler32Update(std::uint32_t adler, const void* data, std::size_t size);
inline std::uint32_t crc32(std::span<const std::uint8_t> data) { return crc32Update(0, data.data(), data.size()); }
inline std::uint32_t crc32(std::string_view data) { return crc32Update(0, data.data(), data.size()); }

/// 8 upper-case hexadecimal digits with leading zeros ("352441C2").
std::string crcText(std::uint32_t crc);
/// Upper-case hexadecimal without leading zeros ("ABC").
std::string hexUpper(std::uint64_t value);

} // namespace common
