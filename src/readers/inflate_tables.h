#pragma once
// The fast Deflate decoder's tables and inner loop, shared with the parallel decoder: it decodes
// the start of a chunk into 16-bit symbols (values above 255 stand for the unknown bytes before
// the chunk) with the same loop that decodes bytes, so both read any stream alike.
#include <array>
#include <cstddef>
#include <cstdint>

namespace readers::inflate_fast {

// Decode table entries (32 bits):
//   bits 0-7   bits to consume: code length plus extra bits (for a subtable pointer: the main-table bits)
//   bits 8-12  code length (for a subtable pointer: the subtable's index bits)
//   bit 13     end of block
//   bit 14     subtable pointer
//   bit 15     literal
//   bits 16-31 value: literal byte, length base, distance base, precode symbol or subtable start
inline constexpr std::uint32_t kEob = 1u << 13;
inline constexpr std::uint32_t kSubtable = 1u << 14;
inline constexpr std::uint32_t kLiteral = 1u << 15;

// Table sizes: ENOUGH (zlib's examples/enough.c) for the symbol count, main-table bits and
// longest code. Changing a *TableBits means changing its *Enough too.
inline constexpr unsigned kLitlenTableBits = 11;
inline constexpr unsigned kLitlenEnough = 2342; // enough 288 11 15
inline constexpr unsigned kDistTableBits = 8;
inline constexpr unsigned kDistEnough = 402; // enough 32 8 15

// The literal/length and distance tables of a block, side by side so that one register reaches both.
struct CodeTables {
    std::array<std::uint32_t, kLitlenEnough> litlen;
    std::array<std::uint32_t, kDistEnough> dist;
};

/// A dynamic block's tables (Deflate, not Deflate64) from its code lengths, exactly as the
/// sequential decoder accepts them; false where it reports a tree error.
bool buildBlockTables(CodeTables& codes, const std::uint8_t* litlenLens, unsigned numLitlen,
                      const std::uint8_t* distLens, unsigned numDist);
/// The fixed block's tables (Deflate).
const CodeTables& fixedBlockTables();

enum class FastEnd { Margin, BlockEnd, BadDistance, LongCopy };

/// Bit reader and output of `decodeWide`: `bitbuf` holds `bitsleft` bits (bits above may be those
/// of the next input bytes).
struct WideRegs {
    const std::uint8_t* in;
    std::uint16_t* out;
    std::uint64_t bitbuf;
    unsigned bitsleft;
};

/// Input bytes the loop may read past `inFast`, and symbols it may write past `outFast`.
inline constexpr std::ptrdiff_t kWideInMargin = 48;
inline constexpr std::ptrdiff_t kWideOutMargin = 3 + 258 + 48;

/// Decodes one block's symbols into 16-bit values until its end (BlockEnd), a copy reaching before
/// `win` (BadDistance), or `in` past `inFast` or `out` past `outFast` (Margin, at a symbol boundary).
FastEnd decodeWide(WideRegs& r, const CodeTables& codes, const std::uint8_t* inFast, std::uint16_t* outFast,
                   const std::uint16_t* win);

} // namespace readers::inflate_fast
