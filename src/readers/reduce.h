#pragma once
// `Mod_Reduce`: ZIP methods 2 to 5 ("Reduce Factor 1" to 4), the follower-set coding followed by
// the DLE length/distance expander of PKWARE's application note (section on reducing).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace readers {

/// Most bytes `compressedBytes` of reduced data can expand to.
std::uint64_t reduceBound(std::uint64_t compressedBytes);

/// Decodes reduced data with compression factor `factor` (1 to 4) into `out`, stopping when `out`
/// is full or the input runs out. A copy that reaches back before the first output byte gives zero
/// bytes for that part, as the archivers that wrote Reduce did.
/// @return the number of bytes produced
std::size_t unreduce(std::span<const std::uint8_t> in, int factor, std::span<std::uint8_t> out);

/// `UnReduce`: decodes `data` in place for ZIP method `method` (2 to 5); the output is capped at
/// `lastOutputIndex` + 1 bytes. Always 0.
int UnReduce(std::vector<std::uint8_t>& data, int method, // NOLINT(readability-identifier-naming): fixed name
             std::int64_t lastOutputIndex);

} // namespace readers
