#pragma once
// CRC-32 of large buffers with carry-less multiplication where the processor has it (folding four
// 128-bit lanes, then Barrett reduction); the same value as common::crc32Update, several times faster.
// The trailer check of every opening reads the whole archive, so this is what listing costs.
#include <cstddef>
#include <cstdint>

namespace formats {

/// Continues a running CRC-32 exactly as common::crc32Update does.
std::uint32_t crc32Fast(std::uint32_t crc, const void* data, std::size_t size);

} // namespace formats
