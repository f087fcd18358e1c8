#pragma once
// The "made on" system names of gzip and ZIP headers. Both formats number the first ten systems
// alike (PKWARE took gzip's list); from 10 on each has its own.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace readers {

/// The name of system `code`: one of the ten shared names, else `later[code - 10]`, else "UnKnown".
inline std::string hostSystemName(std::uint8_t code, std::span<const char* const> later) {
    static constexpr std::array<const char*, 10> kShared = {
        "MS-DOS and OS/2 (FAT / VFAT / FAT32 file systems)",
        "Amiga",
        "2 - OpenVMS",
        "UNIX",
        "VM/CMS",
        "Atari ST",
        "OS/2 H.P.F.S.",
        "Macintosh",
        "Z-System",
        "CP/M"};
    if (code < kShared.size()) return kShared[code];
    const std::size_t i = code - kShared.size();
    return i < later.size() ? later[i] : "UnKnown";
}

} // namespace readers
