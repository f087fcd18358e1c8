#pragma once
// Entry codec: one file to its packed form (signed 32-bit little-endian length + zlib stream) and back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// ---- streams packed in pieces ----
//
// A large file is cut into pieces packed apart (on several cores) and joined into one zlib stream:
// each piece is raw Deflate made as if it followed the 32 KiB before it, ending on a byte boundary
// (a sync flush) unless it is the last; the Adler-32 of the pieces is combined. A file of one piece
// gives compress2's stream exactly, and so does every file at level 0.

/// Bytes of a piece: sixteen stored blocks of 65535 bytes, so that stored pieces join into the very
/// blocks compress2 makes.
inline constexpr std::size_t kPieceBytes = 16 * 65535;
/// Deflate's window: what a piece is packed after.
inline constexpr std::size_t kDeflateWindow = 32768;

/// Room deflatePiece needs for `n` bytes of input.
std::size_t pieceBound(std::size_t n);
/// The two bytes that open the zlib stream compress2 makes at `level`.
std::array<std::uint8_t, 2> zlibHeader(int level);
/// Raw Deflate of `data` at `level` following `dictionary` (at most kDeflateWindow bytes), into `out`
/// (pieceBound(data.size()) bytes). The count written, or std::nullopt with zlib's code in `code`.
std::optional<std::size_t> deflatePiece(std::string_view dictionary, std::string_view data, int level, bool last,
                                        char* out, int& code);

/// PackFile: source file to target packed file; busy window progress when `progress` is given.
/// Returns zlib's code; a source that cannot be read or a target that cannot be written gives Z_ERRNO.
int PackFile(const std::filesystem::path& source, const std::filesystem::path& target, int level, // NOLINT
             common::Interaction* progress);
/// UnpackFile: packed file to plain file; source and target may be the same path.
int UnpackFile(const std::filesystem::path& source, const std::filesystem::path& target, // NOLINT
               common::Interaction* progress);

} // namespace formats
