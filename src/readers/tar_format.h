#pragma once
// TAR headers (ustar, GNU and pax) read member by member from any source of the archive's bytes:
// a file, or a decompressed stream. The records that only describe the next member (GNU long
// names and long link names, pax extended headers, GNU sparse extension blocks, the sparse map of
// pax sparse 1.0 at the start of the data) are folded into that member.
//
//     tar::Member m;
//     while (tar::readMember(in, m)) { use(m); if (!tar::skipData(in, m)) break; }
#include "platform/safe_write.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace readers::tar {

inline constexpr std::size_t kBlockBytes = 512;

/// The archive's bytes in order, as the header walk reads them.
class Input {
public:
    virtual ~Input() = default;
    /// Exactly `bytes` bytes, else false.
    virtual bool read(std::uint8_t* into, std::size_t bytes) = 0;
    /// Moves `bytes` forward; false when the archive ends first.
    virtual bool skip(std::uint64_t bytes) = 0;
    /// Bytes read or skipped so far.
    virtual std::uint64_t tell() const = 0;
    /// Whether any byte is left, where the source can tell without reading (a file can; a
    /// stream may not): only then is a partial header at the end told from a clean end.
    virtual std::optional<bool> atEnd() const { return std::nullopt; }
};

/// One member as its headers describe it. Names and link targets are the stored bytes.
struct Member {
    std::string name;
    char type = '0';
    std::uint32_t mode = 0;          ///< the header's mode field (permission bits; no type bits)
    std::int64_t mtime = 0;          ///< seconds since 1970 UTC
    std::uint32_t mtimeNanoseconds = 0;
    std::string link;                ///< link target (type 1 and 2)
    std::uint64_t dataBytes = 0;     ///< bytes of data that follow in the archive
    std::uint64_t dataPosition = 0;  ///< where they begin (`Input::tell`)
    bool sparse = false;
    std::vector<platform::SparseExtent> sparseMap;
    std::uint64_t realSize = 0;      ///< the file's size: `dataBytes`, or a sparse file's full size
    bool damaged = false;            ///< a header that cannot be right (a sparse map that does not fit)
    bool checksumOk = true;          ///< its header block passes its checksum (POSIX unsigned, or signed)
    std::uint64_t paddedBytes = 0;   ///< bytes from `dataPosition` to the next header

    bool isLink() const { return type == '1' || type == '2'; }
    bool isSpecial() const { return type == '3' || type == '4' || type == '6'; }
    bool isFolder() const;
    /// st_mode: the type from the type flag and the permission bits of the mode field.
    std::uint32_t unixMode() const;
};

/// Reads the headers of the next member; false at the archive's end (a zero block, the end of
/// the bytes) or when its headers are cut off (then `cut`, when given, is set). On true, `in`
/// stands at the member's data.
bool readMember(Input& in, Member& member, bool* cut = nullptr);
/// Moves past the member's data (what is left of it when some was read) and its padding.
bool skipData(Input& in, const Member& member);

} // namespace readers::tar
