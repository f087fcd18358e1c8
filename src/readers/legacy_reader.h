#pragma once
// Extraction shared by the readers of the old kinds (ARJ, LZH, ARC, and any reader whose entries
// are parts of packed data decoded one after another): each marked file is decoded part by part
// straight into the output writer, its checksum checked as it passes. A damaged entry is
// reported with the reason, its file is removed, and the run goes on with the next entry.
#include "readers/legacy_input.h"
#include "readers/table_reader.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace readers {

/// One stretch of packed data of an entry; a file split over the volumes of a set has several.
struct EntryPart {
    std::string path;               // the archive file holding this part
    std::uint64_t offset = 0;       // where the packed bytes begin
    std::uint64_t packedBytes = 0;
    std::uint64_t sizeBytes = 0;    // what the part decodes to
    std::uint32_t checksum = 0;     // CRC-32 or CRC-16 of the decoded part
    int method = 0;                 // the reader's own method code
    bool garbled = false;           // ARJ: enciphered with the archive's password
    std::uint8_t garbleModifier = 0;
    bool missing = false;           // lies in a volume that is not there
};

// Messages of the old-kind readers (title "Bramble"); each follows the entry's name and ": ".
inline constexpr const char* kLegacyCrcError = "CRC error";
inline constexpr const char* kLegacyWrongPassword = "CRC error (wrong password?)";
inline constexpr const char* kLegacyUnknownMethod = "compressed with a method this program does not know";
inline constexpr const char* kLegacyNoPassword = "garbled, and no password was given";
inline constexpr const char* kLegacyMissingPart = "part of it lies in a volume of the set that is missing or out of order";
inline constexpr std::string_view kLegacyHeadersEndEarly =
    "The archive's list of entries ends at a header this program cannot read: the entries after it are not extracted";

class LegacyReader : public TableReader {
public:
    using TableReader::TableReader;

    bool CanUnpack() const override { return true; }
    /// A Unix time the header stores, to the second (UTC, as the listing shows TAR times); else
    /// the DOS words.
    DateTime FileDateTime(std::int32_t n) const override;
    std::int16_t unpack(const Marks& ZippedFile, const std::string& ToPath, common::Interaction& ui) override;

protected:
    /// What `EntryPart::checksum` holds; None for formats that check their data elsewhere (a
    /// decoder then reports damage through its error).
    enum class Checksum { Crc32, Crc16, None };

    /// The decoder of one part, or null for a method the reader does not decode.
    virtual std::unique_ptr<EntryDecoder> makeDecoder(const EntryPart& part, ByteSource& source) = 0;
    virtual Checksum checksumKind() const = 0;
    /// False when an entry's decoding goes on from where the previous entry's ended (a Cabinet
    /// folder is one stream): such entries are decoded in turn on the calling thread.
    virtual bool entriesDecodeIndependently() const { return true; }
    /// The password of garbled parts; the empty text when the user gives none.
    virtual std::string askPassword(common::Interaction& ui) {
        (void)ui;
        return {};
    }

    /// Clears the parts along with the table.
    void beginLegacyRead(const std::string& path);
    /// Adds a listed entry with its parts; without `meta` its file gets the DOS time alone.
    void addEntry(const ListedEntry& entry, const std::vector<EntryPart>& parts,
                  const std::optional<EntryMeta>& meta = std::nullopt);
    /// One more part of the entry added last.
    void addPartToLast(const EntryPart& part);
    /// The parts of entry `i` (0-based), in order.
    std::vector<EntryPart> partsOf(std::size_t i) const;
    /// The mode and time entry `i` is written with.
    EntryMeta metaOf(std::size_t i) const;
    /// The list ended at a header that does not fit, before the archive's end: an extraction
    /// says so after its entries.
    bool headersEndEarly_ = false;

private:
    // Parts and metadata are kept compactly too. Nearly every entry has one part, in the
    // archive's file, at the entry's data position and of the entry's sizes: of such a part only
    // what the entry does not tell is kept. The parts of any other entry are kept whole.
    struct OnePart {
        std::uint32_t checksum = 0;
        std::int32_t method = 0;
        std::uint8_t garbleModifier = 0;
        bool garbled = false, missing = false;
        bool kept = false; // this entry's parts are in `otherParts_` instead
    };
    struct MetaRow {
        std::int64_t seconds = 0;
        std::uint32_t nanoseconds = 0, mode = 0;
        std::uint16_t dosDate = 0, dosTime = 0;
        bool hasMode = false, hasTime = false;
    };
    bool fitsOnePart(const std::vector<EntryPart>& parts, const EntryTable::Row& entry) const;
    BlockVector<OnePart> oneParts_; // parallel to entries_
    std::unordered_map<std::size_t, std::vector<EntryPart>> otherParts_;
    std::optional<std::string> archiveFile_; // the file of the parts in `oneParts_`
    BlockVector<MetaRow> metas_;           // parallel to entries_
    std::unordered_map<std::size_t, std::pair<std::vector<platform::SparseExtent>, std::uint64_t>> sparseMaps_; // map, size

    /// Decodes and writes one file entry (under `asName` when given: a hard link's copy); false
    /// when it failed (after its message).
    bool extractFile(std::size_t index, const std::string& toPath, common::Interaction& ui,
                     const std::string* asName = nullptr);
    /// A hard link entry in its turn: a second name of the file an earlier entry wrote in this run,
    /// else a copy of that entry's data, else the entry named with its reason.
    void hardLink(std::size_t index, const std::string& toPath, common::Interaction& ui);

    std::optional<std::string> password_;
    bool passwordRefused_ = false;
};

} // namespace readers
