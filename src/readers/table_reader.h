#pragma once
// Common body of the readers whose properties are plain fields of one table row per entry
// (GZIP, TAR and the listing-only kinds). Each reader fills the rows in its `Get_Contents`.
#include "readers/entry_table.h"
#include "readers/reader.h"

#include <optional>
#include <string>
#include <vector>

namespace readers {

/// One listed entry with every property already in the form the interface gives it (what a
/// reader makes of a header; `EntryTable` keeps it compactly).
struct ListedEntry {
    std::string name;
    std::uint64_t packedBytes = 0;
    std::uint64_t sizeBytes = 0;
    std::uint32_t crc = 0;
    std::string method;
    std::uint16_t dosDate = 0, dosTime = 0;
    bool isDir = false;
    bool encrypted = false;
    std::string versionMadeBy = "UnKnown", versionNeeded = "UnKnown";
    std::string systemMadeBy = "UnKnown", systemNeeded = "UnKnown";
    std::string comment;
    std::optional<std::uint32_t> attributes;
    std::optional<std::uint32_t> unixMode;  ///< st_mode, type bits included
    std::optional<std::string> linkTarget;
    // Reader-private: where the entry's data begins, and the TAR type flag.
    std::uint64_t dataPosition = 0;
    char type = '0';
};

// NOLINTBEGIN(readability-identifier-naming): fixed member names
class TableReader : public ForeignReader {
public:
    using ForeignReader::ForeignReader;

    std::int32_t FileCount() const override { return static_cast<std::int32_t>(entries_.size()); }
    std::string FileName(std::int32_t n) const override {
        auto i = at(n);
        return i ? entries_.name(*i) : std::string();
    }
    bool IsDir(std::int32_t n) const override { return flag(n, EntryTable::kDir); }
    std::uint64_t Compressed_Size(std::int32_t n) const override { return at(n) ? entries_.row(*at(n)).packedBytes : 0; }
    std::uint64_t UnCompressed_Size(std::int32_t n) const override { return at(n) ? entries_.row(*at(n)).sizeBytes : 0; }
    std::uint32_t CRC32(std::int32_t n) const override { return at(n) ? entries_.row(*at(n)).crc : 0; }
    std::string Method(std::int32_t n) const override { return at(n) ? entries_.texts(*at(n)).method : std::string(); }
    DateTime FileDateTime(std::int32_t n) const override {
        auto i = at(n);
        return i ? DosToDate(entries_.row(*i).dosDate, entries_.row(*i).dosTime) : DateTime{};
    }
    bool Encrypted(std::int32_t n) const override { return flag(n, EntryTable::kEncrypted); }
    std::string VersionMadeBy(std::int32_t n) const override {
        return at(n) ? entries_.texts(*at(n)).versionMadeBy : std::string();
    }
    std::string VersionNeeded(std::int32_t n) const override {
        return at(n) ? entries_.texts(*at(n)).versionNeeded : std::string();
    }
    std::string SystemMadeBy(std::int32_t n) const override {
        return at(n) ? entries_.texts(*at(n)).systemMadeBy : std::string();
    }
    std::string SystemNeeded(std::int32_t n) const override {
        return at(n) ? entries_.texts(*at(n)).systemNeeded : std::string();
    }
    std::string CommentsFile(std::int32_t n) const override { return at(n) ? entries_.texts(*at(n)).comment : std::string(); }
    std::string CommentsPack() const override { return {}; }
    bool CanUnpack() const override { return false; }
    std::optional<std::uint32_t> attributes(std::int32_t n) const override {
        if (!flag(n, EntryTable::kHasAttributes)) return std::nullopt;
        return entries_.row(*at(n)).attributes;
    }
    std::optional<std::uint32_t> unixMode(std::int32_t n) const override {
        if (!flag(n, EntryTable::kHasUnixMode)) return std::nullopt;
        return entries_.row(*at(n)).unixMode;
    }
    std::optional<std::string> linkTarget(std::int32_t n) const override {
        auto i = at(n);
        if (!i) return std::nullopt;
        auto link = entries_.linkTarget(*i);
        return link ? std::optional<std::string>(std::string(*link)) : std::nullopt;
    }
    /// Listing-only kinds: nothing to extract.
    std::int16_t unpack(const Marks&, const std::string&, common::Interaction&) override {
        archive_.EntryData.clear();
        return 0;
    }

protected:
    /// 0-based row of entry `n`, or nullopt.
    std::optional<std::size_t> at(std::int32_t n) const { return indexOf(n, entries_.size()); }
    bool flag(std::int32_t n, std::uint8_t bit) const {
        auto i = at(n);
        return i && (entries_.row(*i).flags & bit) != 0;
    }
    /// Starts a directory read: forgets the old table and resets the shared record.
    void beginRead(const std::string& path) {
        entries_.clear();
        archive_.ArchivePath = path;
        archive_.ArchiveComment.clear();
        archive_.ArchiveKind = kKindNone;
        archive_.ArchiveCount = 0;
    }
    /// Ends a directory read: the kind is set when `known`, the count is the rows read.
    void endRead(bool known, std::uint8_t kind) {
        if (known) archive_.ArchiveKind = kind;
        archive_.ArchiveCount = static_cast<std::int32_t>(entries_.size());
    }

    EntryTable entries_;
};
// NOLINTEND(readability-identifier-naming)

/// Names and comments from archives: UTF-8 kept, anything else read as Windows-1252.
std::string archiveText(std::string_view bytes);

} // namespace readers
