#pragma once
// `Cls_GetFileType`: decides which reader serves a file and forwards the reader interface to it.
// It owns the shared record of the loaded archive and at most one reader of each kind.
#include "readers/reader.h"

#include <array>
#include <memory>

namespace readers {

// NOLINTBEGIN(readability-identifier-naming): fixed names

namespace detail {
/// Holds the shared record so it exists before the reader base that refers to it.
struct RecordHolder {
    CurrentArchive record_;
};
} // namespace detail

class Cls_GetFileType final : private detail::RecordHolder, public ForeignReader {
public:
    Cls_GetFileType();
    ~Cls_GetFileType() override;

    /// Detection: a decompression layer by its magic bytes first (gzip, bzip2, xz, lzma, lzip,
    /// zstd, lz4, compress: a TAR inside is listed as its tree), then ".TAR", ".LZH"/".LHA" by the
    /// name, then the first bytes (1A ARC, "PK" ZIP, "MS" Cabinet, "Ra" RAR, 1F 8B GZIP with the
    /// encryption extension, 60 EA ARJ), then the kinds libarchive reads by their content (ISO
    /// 9660, cpio, ar, deb, rpm, xar). -1 empty path, -2 no known kind, else 0.
    std::int16_t Get_Contents(const std::string& ZipName, common::Interaction& ui) override;
    std::int32_t FileCount() const override;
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
    std::string CommentsPack() const override;
    bool CanUnpack() const override;
    std::int16_t unpack(const Marks& ZippedFile, const std::string& ToPath, common::Interaction& ui) override;

    bool hasPackedSize() const override;
    bool hasCrc() const override;
    bool hasEncryption() const override;
    /// A compressed TAR or compressed file in one reading (its listing comes with it); nullopt
    /// for every other kind.
    std::optional<std::int16_t> unpackAll(const std::string& ZipName, const std::string& ToPath,
                                          common::Interaction& ui) override;
    std::optional<std::uint32_t> attributes(std::int32_t FileNum) const override;
    std::optional<std::uint32_t> unixMode(std::int32_t FileNum) const override;
    std::optional<std::string> linkTarget(std::int32_t FileNum) const override;

    /// The reader serving the loaded archive, or null.
    const ForeignReader* current() const { return active(); }
    /// Name of the loaded kind ("ZIP", "GZIP", "TAR", "ARJ", "LZH/LHA", "RAR", "Cabinet", "ARC"),
    /// empty while nothing is loaded. ARC shares the Cabinet kind code; the name tells them apart.
    std::string kindName() const;

private:
    enum class Slot { Zip, GZip, Tar, Arj, Lzh, Arc, Cab, Rar, Library, SevenZip, SquashFs, Compressed, Count };
    ForeignReader& reader(Slot slot);
    /// Calls the reader of `slot` and makes it current when it set a kind.
    void tryReader(Slot slot, const std::string& path, common::Interaction& ui);
    /// The file starts with the magic of a decompression layer the compressed reader serves (and
    /// holds none of the kinds libarchive reads through that layer).
    static bool layered(const std::string& path);
    const ForeignReader* active() const { return archive_.ArchiveKind != kKindNone ? current_ : nullptr; }

    std::array<std::unique_ptr<ForeignReader>, static_cast<std::size_t>(Slot::Count)> readers_;
    ForeignReader* current_ = nullptr;
    Slot currentSlot_ = Slot::Count;
};

// NOLINTEND(readability-identifier-naming)

} // namespace readers
