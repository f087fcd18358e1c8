#pragma once
// `Cls_Zip`: lists ZIP archives from their central directory and extracts stored, Deflate,
// Deflate64 and Reduce entries, with traditional PKWARE decryption.
#include "readers/entry_table.h"
#include "readers/inflate64.h"
#include "readers/reader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace readers {

/// One central directory record (application note 4.3.12), sizes widened by the ZIP64 extra field.
struct ZipEntry {
    std::uint16_t madeBy = 0, needed = 0, flags = 0, method = 0;
    std::uint16_t dosTime = 0, dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t packedBytes = 0, sizeBytes = 0;
    /// The part of a split archive its local header is in (once listed, `localHeaderOffset`
    /// counts from the first part and this is 0), and the internal attributes (not kept).
    std::uint32_t diskStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeaderOffset = 0;
    /// `extra`: the extra field; once listed, kept only for WinZip AES entries (nothing else reads
    /// it after the listing).
    std::string name, extra, comment;
    /// st_mode (type and permission bits): from the external attributes' high half when made on
    /// Unix, else from the DOS attributes (read-only: no write bits).
    std::uint32_t mode = 0;
    bool unixModeStored = false; // `mode` came from a Unix mode, not from DOS attributes
    /// Modification time in UTC from the NTFS (0x000a) or extended-timestamp (0x5455) field;
    /// without either the DOS words (local time) hold it.
    std::optional<std::int64_t> mtimeSeconds;
    std::uint32_t mtimeNanoseconds = 0;
    bool isSymlink() const { return (mode & 0170000) == 0120000; }
};

/// The ZIP reader's entries, stored compactly: the fixed fields in rows, the name, comment and
/// (WinZip AES entries only) extra field in a text arena.
class ZipTable {
public:
    /// The fixed fields (the mode follows from the attributes and the name).
    struct Row {
        static constexpr std::int64_t kNoTime = INT64_MIN; // `mtimeSeconds` when the DOS words hold the time
        TextArena::Ref text = 0; // name, comment, extra
        std::uint64_t packedBytes = 0, sizeBytes = 0, localHeaderOffset = 0;
        std::int64_t mtimeSeconds = kNoTime;
        std::uint32_t crc = 0, externalAttributes = 0, mtimeNanoseconds = 0;
        std::uint16_t madeBy = 0, needed = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
    };

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    void clear() {
        rows_.clear();
        arena_.clear();
    }
    void push_back(const ZipEntry& e);
    /// Entry `i` whole (a copy).
    const ZipEntry operator[](std::size_t i) const;
    const Row& row(std::size_t i) const { return rows_[i]; }
    Row& row(std::size_t i) { return rows_[i]; }
    std::string name(std::size_t i) const { return arena_.name(rows_[i].text); }
    std::string_view comment(std::size_t i) const { return arena_.part(rows_[i].text, 0); }
    /// The name ends in "/".
    bool isFolderName(std::size_t i) const { return arena_.isFolderName(rows_[i].text); }

    /// Walks the entries as copies (`for (const ZipEntry& e : table)`).
    class Iterator {
    public:
        Iterator(const ZipTable& t, std::size_t i) : table_(&t), i_(i) {}
        ZipEntry operator*() const { return (*table_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return i_ != other.i_; }

    private:
        const ZipTable* table_;
        std::size_t i_;
    };
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, size()}; }

private:
    BlockVector<Row> rows_;
    NameArena arena_;
};

/// The entry name from its stored bytes: the Info-ZIP Unicode path field (0x7075) when its CRC
/// matches the stored name, else the bytes when they are valid UTF-8, else code page 437.
std::string zipEntryName(std::string_view stored, std::string_view extra);
/// Mode and modification time of `e` from its made-by system, attributes and extra field.
void readZipMetadata(ZipEntry& e);
/// st_mode from the made-by system and external attributes (`folder`: the name ends in "/"), and
/// whether it was stored as a Unix mode.
std::pair<std::uint32_t, bool> zipMode(std::uint16_t madeBy, std::uint32_t externalAttributes, bool folder);
/// What the writers give the entry's file, link or folder: its mode and time.
EntryMeta zipEntryMeta(const ZipEntry& e);

/// "No Compression", "Shrunk", ... "BZip2", "LZMA", "Zstandard", "XZ", "PPMd" ..., else "Unknown".
std::string zipMethodName(std::uint16_t method);
/// The method column: the method's name, or for a WinZip AES entry its key size and the method
/// inside ("AES-256 Deflate").
std::string zipMethodText(const ZipEntry& entry);

/// The parts of the split archive that `path` is one of (`NAME.z01` ... `NAME.zip`, or
/// `NAME.001` ...), in order; just `path` for a whole archive. `missing` names a part that is
/// not there; `next` the part that would follow the last one found, for a set of `NAME.001`
/// parts (whose count no part records).
struct ZipVolumes {
    std::vector<std::string> parts;
    std::string missing, next;
};
ZipVolumes zipVolumes(const std::string& path);
/// True when `path` is named as a part of a split ZIP archive and its set begins as a ZIP does.
bool looksLikeZipPart(const std::string& path);
/// The host system named by the high byte of a version field, else "UnKnown".
std::string zipSystemName(std::uint8_t system);

// Message texts of the ZIP reader.
inline constexpr const char* kZipUnknownHeader = "Unknown header";
inline constexpr const char* kZipErrorInZipfile = "Error in zipfile";
inline constexpr const char* kZipPasswordTitle = "Password required";
inline constexpr const char* kZipPasswordPrompt = "Please write valid password!";
inline constexpr const char* kZipPasswordIncorrect = "Password is incorrect";
inline constexpr const char* kZipOverlapped = "invalid zip file with overlapped components (possible zip bomb)";
inline constexpr const char* kZipAesAuthenticationFailed =
    "the WinZip AES authentication code does not match (the data is damaged or altered)";
inline constexpr std::string_view kZipMissingPart = "Missing part of the split archive: ";
// A symbolic link entry that is not made (after the entry's name and ": ").
inline constexpr const char* kZipLinkTooLong = "the link's target is too long, the link was not made";

// NOLINTBEGIN(readability-identifier-naming): the members keep their fixed names
class Cls_Zip final : public ForeignReader {
public:
    explicit Cls_Zip(CurrentArchive& archive);
    ~Cls_Zip() override;

    std::int16_t Get_Contents(const std::string& ZipName, common::Interaction& ui) override;
    std::int32_t FileCount() const override { return archive_.ArchiveKind == kKindZip ? archive_.ArchiveCount : 0; }
    std::string FileName(std::int32_t FileNum) const override;
    bool IsDir(std::int32_t FileNum) const override;
    std::uint64_t Compressed_Size(std::int32_t FileNum) const override;
    std::uint64_t UnCompressed_Size(std::int32_t FileNum) const override;
    std::uint32_t CRC32(std::int32_t FileNum) const override;
    std::string Method(std::int32_t FileNum) const override;
    DateTime FileDateTime(std::int32_t FileNum) const override;
    bool Encrypted(std::int32_t FileNum) const override;
    std::string VersionMadeBy(std::int32_t FileNum) const override;
    std::string VersionNeeded(std::int32_t FileNum) const override;
    std::string SystemMadeBy(std::int32_t FileNum) const override;
    std::string SystemNeeded(std::int32_t FileNum) const override;
    std::string CommentsFile(std::int32_t FileNum) const override;
    std::string CommentsPack() const override { return archive_.ArchiveComment; }
    bool CanUnpack() const override { return true; }
    std::int16_t unpack(const Marks& ZippedFile, const std::string& ToPath, common::Interaction& ui) override;
    std::optional<std::uint32_t> attributes(std::int32_t FileNum) const override;
    /// The mode of an entry made on Unix.
    std::optional<std::uint32_t> unixMode(std::int32_t FileNum) const override;
    /// A link entry's target: its data, decoded and checked (read once, when first asked).
    std::optional<std::string> linkTarget(std::int32_t FileNum) const override;

    /// The entry table (0-based), for tests and machine listings.
    const ZipTable& entries() const { return entries_; }

    struct Run;

private:
    const ZipTable::Row* row(std::int32_t FileNum) const;

    ZipTable entries_;
    std::vector<std::string> parts_; // the files the archive's bytes are in
    std::uint64_t directoryStart_ = UINT64_MAX, directoryEnd_ = UINT64_MAX;
    Inflater inflater_;
    mutable std::unordered_map<std::size_t, std::optional<std::string>> linkTargets_;
};
// NOLINTEND(readability-identifier-naming)

} // namespace readers
