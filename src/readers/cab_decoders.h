#pragma once
// Decoders of the Cabinet folder methods (written from Microsoft's MS-CAB, MS-MCI (MSZIP) and
// LZX DELTA descriptions, and the Quantum notes). A folder's data comes in data blocks of at most
// 32 KB each; every decoder takes one block's packed bytes at a time and fills exactly the
// block's stated size, its window and models carried from block to block. A new decoder starts
// each folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace readers {

class CabBlockDecoder {
public:
    virtual ~CabBlockDecoder() = default;
    /// Decodes one data block into all of `out`; null, or why the data is damaged. After a
    /// failure the decoder is spent.
    virtual const char* decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
};

/// Most bytes one data block decodes to.
inline constexpr std::size_t kCabBlockBytes = 32768;

std::unique_ptr<CabBlockDecoder> makeStoredBlockDecoder();
std::unique_ptr<CabBlockDecoder> makeMszipDecoder();
/// Null for a window outside 2^15 .. 2^21.
std::unique_ptr<CabBlockDecoder> makeLzxDecoder(int windowBits);
/// Null for a window outside 2^10 .. 2^21.
std::unique_ptr<CabBlockDecoder> makeQuantumDecoder(int windowBits);

/// A data block's checksum: the XOR of its 32-bit little-endian words, a last partial word taken
/// with its bytes the other way round. The block's is that of its data, continued (`seed`) over
/// its two size fields.
std::uint32_t cabBlockChecksum(const std::uint8_t* data, std::size_t size, std::uint32_t seed);

// Reasons the Cabinet decoders give (besides those of legacy_input.h).
inline constexpr const char* kCabBlockSize = "a data block does not decode to its stated size";
inline constexpr const char* kCabBlockChecksum = "a data block fails its checksum";
inline constexpr const char* kCabMszipSignature = "a data block lacks its CK signature";
inline constexpr const char* kCabBadBlockType = "a block of an unknown type";
inline constexpr const char* kCabFromPrevious = "the data begins in an earlier cabinet of the set";

} // namespace readers
