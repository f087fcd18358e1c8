#pragma once
// The TAR header walk (ustar, GNU and pax) the plain TAR reader and the compressed TAR reader
// share, over any source of blocks: the archive file, or a decompressed stream read once in order.
#include "readers/table_reader.h"

#include <cstdint>
#include <functional>
#include <span>

namespace readers {

inline constexpr std::size_t kTarBlockBytes = 512;

/// Where a TAR walk reads: exactly the bytes asked for, in order.
class TarSource {
public:
    virtual ~TarSource() = default;
    /// Exactly `n` bytes into `out`, or false.
    virtual bool read(void* out, std::size_t n) = 0;
    /// Passes over `n` bytes; false when the source ends first.
    virtual bool skip(std::uint64_t n) = 0;
    /// Bytes read or passed over so far.
    virtual std::uint64_t tell() const = 0;
};

/// Called for every entry (long-name and pax records are not entries) with its row, where its
/// data begins (`dataPosition` is set) and the header's checksum field; it may read up to the
/// entry's data from the source and adds what it read to `dataRead`. False stops the walk.
using TarVisitor = std::function<bool(ListedEntry& entry, std::uint32_t checksum, std::uint64_t& dataRead)>;

/// Walks the headers up to the first empty name (the end blocks) or the end of the source.
void walkTarHeaders(TarSource& source, const TarVisitor& visit);

/// True when `block` is a TAR header: its checksum field matches the sum of its bytes (the
/// field counted as spaces; unsigned, or signed as some old writers summed).
bool isTarHeader(std::span<const std::uint8_t> block);

/// Bytes an entry of `size` takes in the archive: whole blocks.
std::uint64_t tarPaddedBytes(std::uint64_t size);
/// Hard and symbolic links carry no data whatever their size field says.
inline bool isTarLink(char type) { return type == '1' || type == '2'; }
/// Character and block devices and FIFOs.
inline bool isTarSpecial(char type) { return type == '3' || type == '4' || type == '6'; }

} // namespace readers
