#pragma once
// The one interface every foreign archive reader implements, the kind codes and the record of
// the archive loaded at the moment, which all readers share.
//
// Entries are numbered from 1 (`FileNum`). A property asked with 0, a number above the count or
// while nothing is loaded yields 0, false or the empty text.
#include "common/interaction.h"
#include "readers/disk_io.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace readers {

/// Kind codes set by the reader whose directory read succeeded (only 0 / non-zero is acted upon).
enum : std::uint8_t {
    kKindNone = 0,
    kKindZip = 1,
    kKindGZip = 2,
    kKindTar = 3,
    kKindArj = 4,
    kKindLzh = 5,
    kKindRar = 6,
    kKindCab = 7, // Cabinet, and ARC as well
    kKindLibrary = 8, // the kinds read through libarchive; the reader names each
};

/// `KindNames`, indexed by kind code (index 0 is empty).
inline constexpr const char* kKindNames[9] = {"", "ZIP", "GZIP", "TAR", "ARJ", "LZH/LHA", "RAR", "Cabinet", ""};

/// The archive loaded at the moment; loading any archive through any reader replaces it.
struct CurrentArchive {
    std::uint8_t ArchiveKind = kKindNone;   // NOLINT(readability-identifier-naming): fixed name
    std::int32_t ArchiveCount = 0;          // NOLINT(readability-identifier-naming): fixed name
    std::string ArchiveComment;             // NOLINT(readability-identifier-naming): fixed name
    std::string ArchivePath;                // NOLINT(readability-identifier-naming): fixed name
    /// The data of one entry while it is extracted; emptied before and after each run.
    std::vector<std::uint8_t> EntryData;    // NOLINT(readability-identifier-naming): fixed name
};

/// Marks for `unpack`: entry i (1-based) is extracted when `marks[i - 1]` is true; the number of
/// marks is `marks.size()`.
using Marks = std::vector<bool>;

// NOLINTBEGIN(readability-identifier-naming): the members keep their fixed names

/// The reader interface. Readers are created with the shared record and keep their own entry
/// table until their next `Get_Contents`. Messages go through the interaction given to the call.
class ForeignReader {
public:
    explicit ForeignReader(CurrentArchive& archive) : archive_(archive) {}
    virtual ~ForeignReader() = default;
    ForeignReader(const ForeignReader&) = delete;
    ForeignReader& operator=(const ForeignReader&) = delete;

    /// Reads the archive's directory; 0 on success (also when nothing was found), -1 for an empty path.
    virtual std::int16_t Get_Contents(const std::string& ZipName, common::Interaction& ui) = 0;
    virtual std::int32_t FileCount() const = 0;
    virtual std::string FileName(std::int32_t FileNum) const = 0;
    virtual bool IsDir(std::int32_t FileNum) const = 0;
    virtual std::uint64_t Compressed_Size(std::int32_t FileNum) const = 0;
    virtual std::uint64_t UnCompressed_Size(std::int32_t FileNum) const = 0;
    /// 0 where the format has none.
    virtual std::uint32_t CRC32(std::int32_t FileNum) const = 0;
    virtual std::string Method(std::int32_t FileNum) const = 0;
    virtual DateTime FileDateTime(std::int32_t FileNum) const = 0;
    virtual bool Encrypted(std::int32_t FileNum) const = 0;
    virtual std::string VersionMadeBy(std::int32_t FileNum) const = 0;
    virtual std::string VersionNeeded(std::int32_t FileNum) const = 0;
    virtual std::string SystemMadeBy(std::int32_t FileNum) const = 0;
    virtual std::string SystemNeeded(std::int32_t FileNum) const = 0;
    virtual std::string CommentsFile(std::int32_t FileNum) const = 0;
    virtual std::string CommentsPack() const = 0;
    virtual bool CanUnpack() const = 0;
    /// Extracts every marked entry into `ToPath`; readers that cannot unpack empty `EntryData`
    /// and return 0.
    virtual std::int16_t unpack(const Marks& ZippedFile, const std::string& ToPath, common::Interaction& ui) = 0;
    /// No reader creates archives.
    virtual std::int16_t Pack(const std::string& /*ZipName*/, const std::vector<std::string>& /*Files*/,
                              int /*CompType*/, int /*CompLevel*/, bool /*IncludeDir*/) {
        return 0;
    }

    // Which properties the format really stores (machine listings print the others as null).
    virtual bool hasPackedSize() const { return true; }
    virtual bool hasCrc() const { return true; }
    virtual bool hasEncryption() const { return true; }
    /// The kind's name where the reader tells it itself: one reader serving several kinds
    /// ("ISO 9660", "CPIO" ...) or layered kinds ("TAR+GZIP", "XZ" ...); else empty.
    virtual std::string kindText() const { return {}; }
    /// Lists and extracts every entry of the archive at `path` in one reading, for formats that
    /// can only be read in order; nullopt when this reader does not (then `Get_Contents` and
    /// `unpack`, which read the archive twice).
    virtual std::optional<std::int16_t> unpackAll(const std::string& /*ZipName*/, const std::string& /*ToPath*/,
                                                  common::Interaction& /*ui*/) {
        return std::nullopt;
    }
    /// The entry's attribute value where the format stores one.
    virtual std::optional<std::uint32_t> attributes(std::int32_t /*FileNum*/) const { return std::nullopt; }
    /// The entry's Unix mode (st_mode: type and permission bits) where the format stores one.
    virtual std::optional<std::uint32_t> unixMode(std::int32_t /*FileNum*/) const { return std::nullopt; }
    /// The target of a link entry as stored: a symbolic link's text, or for a hard link the name of
    /// the earlier entry it names (its `unixMode` tells which).
    virtual std::optional<std::string> linkTarget(std::int32_t /*FileNum*/) const { return std::nullopt; }

    CurrentArchive& archive() const { return archive_; }

protected:
    /// 0-based index of `FileNum` into a table of `count` rows, or nullopt when out of range.
    static std::optional<std::size_t> indexOf(std::int32_t FileNum, std::size_t count) {
        if (FileNum < 1 || static_cast<std::size_t>(FileNum) > count) return std::nullopt;
        return static_cast<std::size_t>(FileNum) - 1;
    }

    CurrentArchive& archive_;
};

// NOLINTEND(readability-identifier-naming)

/// "v / 10" "." "v % 10" (20 gives "2.0", 45 gives "4.5").
std::string versionText(std::uint8_t version);

/// `Cls_Zip`; made by the dispatcher the first time a ZIP archive is met.
std::unique_ptr<ForeignReader> makeZipReader(CurrentArchive& archive);
/// The other readers (`Cls_GZip`, `Cls_Tar`, `Cls_Arj`, `Cls_LZH`, `Cls_Arc`, `Cls_Cab`, `Cls_Rar`).
std::unique_ptr<ForeignReader> makeGZipReader(CurrentArchive& archive);
std::unique_ptr<ForeignReader> makeTarReader(CurrentArchive& archive);
std::unique_ptr<ForeignReader> makeArjReader(CurrentArchive& archive);
std::unique_ptr<ForeignReader> makeLzhReader(CurrentArchive& archive);
std::unique_ptr<ForeignReader> makeArcReader(CurrentArchive& archive);
std::unique_ptr<ForeignReader> makeCabReader(CurrentArchive& archive);
std::unique_ptr<ForeignReader> makeRarReader(CurrentArchive& archive);
/// Compressed TAR archives (as their tree) and single compressed files of every layer.
std::unique_ptr<ForeignReader> makeCompressedReader(CurrentArchive& archive);

} // namespace readers
