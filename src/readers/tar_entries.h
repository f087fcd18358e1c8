#pragma once
// What the plain and the compressed TAR readers make of a member alike: its row in the list, the
// metadata its file gets, and the test that a block is a TAR header at all.
#include "readers/disk_io.h"
#include "readers/table_reader.h"
#include "readers/tar_format.h"

#include <span>

namespace readers {

/// The member's row: name, time, sizes, mode, link target, type.
ListedEntry tarListedEntry(const tar::Member& m);
/// The mode, the time and, for a sparse file, its map.
EntryMeta tarEntryMeta(const tar::Member& m);
/// True when `block` (512 bytes) is a TAR header: its checksum field matches the sum of its bytes
/// (the field counted as spaces; unsigned, or signed as some old writers summed).
bool isTarHeader(std::span<const std::uint8_t> block);

} // namespace readers
