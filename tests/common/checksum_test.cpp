// CRC-32 and Adler-32 against zlib, through the folded and vectorised paths and their tails.
#include "common/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

TEST(Checksums, CrcAgreesWithZlib) {
    // Large enough for the longest read below: 69990 bytes from offset 8 end at 69998.
    std::string bytes(70000, '\0');
    std::uint32_t seed = 99;
    // Unsigned arithmetic wraps, so the bytes are the same on each run. The top byte is taken
    // because the low bits of such a generator repeat after few steps.
    for (auto& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    for (std::size_t length : {0u, 1u, 15u, 16u, 64u, 255u, 256u, 257u, 1000u, 4099u, 65536u, 69990u})
        for (std::size_t offset : {0u, 1u, 3u, 8u}) {
            auto* p = reinterpret_cast<const Bytef*>(bytes.data() + offset);
            // A start value other than zero shows that a running CRC is carried on correctly, even
            // for length 0.
            auto want = static_cast<std::uint32_t>(::crc32(0x1234u, p, static_cast<uInt>(length)));
            EXPECT_EQ(common::crc32Update(0x1234u, p, length), want) << length << " at " << offset;
        }
}

TEST(Checksums, AdlerAgreesWithZlib) {
    // All 0xFF bytes give the largest lane sums between reductions.
    for (char fill : {'\xFF', '\0', 'r'}) {
        std::string bytes(200000, fill);
        std::uint32_t seed = 7;
        if (fill == 'r')
            for (auto& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        // zlib adds up at most 5552 bytes before it must reduce its sums, so lengths on both sides
        // of that and its double, 11104, are tried.
        for (std::size_t length : {0u, 1u, 31u, 32u, 63u, 64u, 65u, 5551u, 5552u, 5553u, 11104u, 70001u, 199990u})
            for (std::size_t offset : {0u, 1u, 7u}) {
                auto* p = reinterpret_cast<const Bytef*>(bytes.data() + offset);
                for (std::uint32_t start : {1u, 0xFFF0FFF0u % 65521u * 65537u % 0xFFFFFFFFu, 0x12345678u % (65521u << 16)}) {
                    // Both halves of an Adler-32 value must stay below 65521. The second start
                    // value works out as 0xFFE1FFE1, which puts both halves at 65505, close under
                    // the limit.
                    const std::uint32_t from = ((start >> 16) % 65521u) << 16 | (start & 0xFFFF) % 65521u;
                    auto want = static_cast<std::uint32_t>(::adler32(from, p, static_cast<uInt>(length)));
                    EXPECT_EQ(common::adler32Update(from, p, length), want) << length << " at " << offset << " fill " << int(fill);
                }
            }
    }
}
