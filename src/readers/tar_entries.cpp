/*
 * Turns a parsed TAR member into a list row and into the metadata for its extracted file, and
 * separately tests a raw block by its checksum before anything has been parsed.
 */
#include "readers/tar_entries.h"

namespace readers {

ListedEntry tarListedEntry(const tar::Member& m) {
    ListedEntry e;
    e.name = archiveText(m.name);
    unixToDos(m.mtime, e.dosDate, e.dosTime);
    // For a sparse member these differ: dataBytes counts the stored pieces, realSize the file with
    // its holes.
    e.packedBytes = m.dataBytes;
    e.sizeBytes = m.realSize;
    e.attributes = m.mode & 07777;
    e.unixMode = m.unixMode();
    if (m.isLink()) e.linkTarget = archiveText(m.link);
    e.method = "Stored";
    e.type = m.type;
    e.isDir = m.isFolder();
    e.comment = "Not Supported";
    e.dataPosition = m.dataPosition;
    return e;
}

EntryMeta tarEntryMeta(const tar::Member& m) {
    EntryMeta meta;
    meta.entryBytes = m.realSize;
    meta.mode = m.mode;
    meta.mtime = platform::FileTime{m.mtime, m.mtimeNanoseconds};
    if (m.sparse) {
        meta.sparse = m.sparseMap;
        meta.sparseSize = m.realSize;
    }
    return meta;
}

bool isTarHeader(std::span<const std::uint8_t> block) {
    constexpr std::size_t kChecksumAt = 148, kChecksumBytes = 8;
    if (block.size() < tar::kBlockBytes) return false;
    std::uint64_t stored = 0;
    bool digits = false;
    for (std::size_t i = kChecksumAt; i < kChecksumAt + kChecksumBytes; ++i) {
        const std::uint8_t c = block[i];
        if (c >= '0' && c <= '7') {
            stored = stored * 8 + (c - '0');
            digits = true;
        } else if (c != ' ' && c != 0) {
            // Stricter than checksumHolds, which counts a stray character as 0.
            return false;
        } else if (digits) {
            // Blanks before the digits are skipped, one after them ends the number.
            break;
        }
    }
    if (!digits) return false;
    std::uint64_t sum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < tar::kBlockBytes; ++i) {
        const std::uint8_t b = i >= kChecksumAt && i < kChecksumAt + kChecksumBytes ? std::uint8_t(' ') : block[i];
        sum += b;
        // A byte of 0xE9 adds 233 to sum but -23 here; pure ASCII headers give equal sums.
        signedSum += static_cast<std::int8_t>(b);
    }
    return stored == sum || static_cast<std::int64_t>(stored) == signedSum;
}

} // namespace readers
