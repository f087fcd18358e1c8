#pragma once
// CRC-32 of large buffers with carry-less multiplication where the processor has it (folding four
// 128-bit lanes, then Barrett reduction); the same value as common::crc32Update, several times faster.
// The trailer check of every opening reads the whole archive, so this is what listing costs.
#include <cstddef>
#include <cstdint>

namespace formats {

/// Continues a running CRC-32 exactly as common::crc32Update does.
std::uint32_t crc32Fast(std::uint32_t crc, const void* data, std::size_t size);

/// Continues a running Adler-32 (start with 1) exactly as zlib's adler32 does, 32 bytes a step
/// with AVX2 where the processor has it: every entry of an own archive ends in one.
std::uint32_t adler32Fast(std::uint32_t adler, const void* data, std::size_t size);

} // namespace formats
