#pragma once
// Decoders of SEA's ARC methods (written from the ARC 5 format notes): 1-2 stored, 3 packed
// (run-length with the DLE byte 90 hex), 4 squeezed (Huffman tree in the header, then the
// run-length step), 5-7 crunched (fixed 12-bit LZW with a hashed string table; 6 and 7 then the
// run-length step; 7 with the faster hash), 8 crunched with dynamic LZW (9 to 12 bits, as
// compress, then the run-length step) and 9 squashed (9 to 13 bits, no run-length step).
#include "readers/legacy_input.h"

#include <cstdint>
#include <memory>

namespace readers {

/// A decoder for `sizeBytes` bytes of ARC method `method` from `source`; null for a method of
/// another number.
std::unique_ptr<EntryDecoder> makeArcDecoder(int method, ByteSource& source, std::uint64_t sizeBytes);

} // namespace readers
