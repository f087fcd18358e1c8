#pragma once
// A walk over the block headers of one RAR volume (RAR 4 and RAR 5), without touching file data.
// It gives what libarchive does not: the archive flags (volume, solid, encrypted headers), the
// archive comment, the end-of-volume mark, and per file header the packed size, CRC, host system,
// unpack version, method and raw attributes.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace rar {

struct RarFileRecord {
    std::string name;             // as stored (RAR 5 UTF-8; RAR 4 the 8-bit name)
    std::uint64_t packSize = 0;   // this volume's part
    std::uint64_t unpSize = 0;
    unsigned hostOs = 0;          // RAR 4 numbering (2 Win32, 3 Unix)
    std::uint32_t crc = 0;
    bool hasCrc = false;
    std::uint32_t dosTime = 0;    // RAR 4 only
    std::int64_t mtime = 0;       // seconds since 1970, 0 when unknown (RAR 5)
    std::uint32_t mtimeNanos = 0;
    unsigned unpVer = 0;
    unsigned method = 0;          // 0x30 (stored) .. 0x35 (best)
    std::uint32_t attributes = 0; // raw: Windows bits or Unix mode, by host
    unsigned dictKiB = 0;
    bool directory = false, encrypted = false, solid = false, splitBefore = false, splitAfter = false;
};

struct RarVolumeInfo {
    int version = 0;              // 4 or 5; 0 when the file is no RAR archive
    bool volume = false, firstVolume = false, solid = false, encryptedHeaders = false;
    bool locked = false, recovery = false, newNumbering = false;
    bool moreVolumes = false;     // the end block says a next volume follows
    bool mainHeaderBroken = false;
    // Comment: state 0 none, 1 read, else an ERAR_ number (unknown format, bad data).
    unsigned commentState = 0;
    std::string comment;
    std::vector<RarFileRecord> files; // file headers in stored order
};

/// Walks the headers of the volume at `path`. A file that cannot be opened gives version 0 and
/// `openFailed` true.
RarVolumeInfo scanRarVolume(const std::string& path, bool* openFailed = nullptr);

/// Name of the volume after `path` ("x.part1.rar" -> "x.part2.rar", "x.rar" -> "x.r00" -> "x.r01").
std::string nextVolumeName(const std::string& path, bool newNumbering);

/// DOS date/time word pair of a time (local time), and back.
std::uint32_t toDosTime(std::time_t time);
std::time_t fromDosTime(std::uint32_t dos);

} // namespace rar
