#pragma once
// Decoders of the LZ77 family that LHA and ARJ share: the static canonical Huffman blocks of
// -lh4- to -lh7- and ARJ methods 1 to 3, the adaptive Huffman of -lh1-, LArc's -lzs- and -lz5-,
// and ARJ's method 4 ("fastest"). Written from the LHA and ARJ format notes (Okumura's LZHUF,
// Yoshizaki's LHA, Jung's ARJ technical information).
#include "readers/legacy_input.h"

#include <cstdint>
#include <memory>

namespace readers {

enum class LzMethod {
    Lh1,  // 4 KB window, adaptive Huffman lengths and literals, fixed position codes
    Lh4,  // 4 KB window, static Huffman blocks
    Lh5,  // 8 KB
    Lh6,  // 32 KB
    Lh7,  // 64 KB
    Lzs,  // LArc: 2 KB window, 1-bit flags, 11-bit positions
    Lz5,  // LArc: 4 KB window, flag bytes, 12-bit positions, preset dictionary
    Arj,  // ARJ methods 1 to 3: static Huffman blocks, 26 624-byte window
    Arj4, // ARJ method 4: unary-prefixed lengths and positions
};

/// A decoder for `sizeBytes` bytes of `method` read from `source` (which must outlive it).
std::unique_ptr<EntryDecoder> makeLzDecoder(LzMethod method, ByteSource& source, std::uint64_t sizeBytes);

} // namespace readers
