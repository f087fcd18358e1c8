#pragma once
// Entry codec: one file to its packed form (signed 32-bit little-endian length + zlib stream) and back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace common { class Interaction; }

namespace formats {

/// "No Compress" 0, "Low" 4, "Standard" 6, "High" 7, "Best" 9, anything else 0 (exact, case-sensitive).
int CompressionLevel(std::string_view choice); // NOLINT(readability-identifier-naming): fixed name

/// zlib's compress2 over the whole buffer; replaces it with the compressed form. Returns zlib's code.
int CompressBytes(std::string& buffer, int level); // NOLINT(readability-identifier-naming): fixed name
/// zlib's uncompress into `expectedLength`; replaces the buffer. Returns zlib's code
/// (Z_DATA_ERROR when the stream is damaged or does not give exactly `expectedLength` bytes).
int UncompressBytes(std::string& buffer, std::int64_t expectedLength); // NOLINT(readability-identifier-naming)

/// The packed form of `source` (empty for an empty source). `code` gets zlib's result.
std::string packBytes(std::string_view source, int level, int* code = nullptr);

/// Unpacks a packed form into `out` (reused across calls: no fresh allocation per entry when it is big enough).
/// Returns Z_OK only when the stream is intact and yields exactly the length in its first four bytes.
int unpackBytes(std::string_view packed, std::string& out);

/// PackFile: source file to target packed file; busy window progress when `progress` is given.
/// Returns zlib's code; a source that cannot be read or a target that cannot be written gives Z_ERRNO.
int PackFile(const std::filesystem::path& source, const std::filesystem::path& target, int level, // NOLINT
             common::Interaction* progress);
/// UnpackFile: packed file to plain file; source and target may be the same path.
int UnpackFile(const std::filesystem::path& source, const std::filesystem::path& target, // NOLINT
               common::Interaction* progress);

} // namespace formats
