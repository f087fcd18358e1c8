#pragma once
// Small encoders for the Cabinet tests, written from the format descriptions: LZX frames
// (verbatim, aligned-offset and uncompressed blocks, E8 translation) and Quantum frames, and a
// cabinet writer that lays out folders of such frames, reserved areas and sets.
#include <cstdint>
#include <string>
#include <vector>

namespace cab_encoders {

struct LzxOptions {
    int windowBits = 16;
    std::size_t blockBytes = 50000; // LZX blocks are independent of the 32 KB frames
    std::string blockTypes = "v";   // cycled: 'v' verbatim, 'a' aligned, 'u' uncompressed
    bool matches = true;
    bool fitted = true; // Huffman lengths fitted to the data (zero runs) rather than flat
    std::int32_t e8Size = 0; // nonzero: calls are translated as the compressor does
    std::uint32_t distanceSlack = 0; // added to every new copy distance (hostile streams)
};
/// One string per 32 KB frame (the last shorter).
std::vector<std::string> lzx(const std::string& data, const LzxOptions& options);

struct QuantumOptions {
    int windowBits = 16;
    bool matches = true;
};
std::vector<std::string> quantum(const std::string& data, const QuantumOptions& options);

/// Stored frames: the data cut in 32 KB pieces.
std::vector<std::string> stored(const std::string& data);

struct Folder {
    std::uint16_t type;              // 0 stored, 2 | bits << 8 Quantum, 3 | bits << 8 LZX
    std::vector<std::string> frames; // packed data blocks
    std::string data;                // what they decode to (for the block sizes)
};
struct File {
    std::string name;
    std::uint32_t size;
    std::uint32_t offset; // in its folder
    std::uint16_t folder;
};
struct Layout {
    std::uint16_t headerReserve = 0;
    std::uint8_t folderReserve = 0, dataReserve = 0;
    bool checksums = true;
};
std::string cabinet(const std::vector<Folder>& folders, const std::vector<File>& files, const Layout& layout = {});

} // namespace cab_encoders
