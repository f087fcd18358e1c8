// `Cls_GZip`: GZIP files (RFC 1952). The listing shows the first member's header with the CRC
// and size of the file's last 8 bytes; extraction decodes every member in turn, as gzip does,
// and checks each against its own trailer.
#include "readers/gzip_member.h"
#include "readers/input_file.h"
#include "readers/table_reader.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/names.h"
#include "common/text.h"

#include <array>
#include <cstring>

namespace readers {

namespace {

// Turns a gzip file into a list with one entry and can write that entry's decoded content to disk.
// Get_Contents parses the header, fills the entry and keeps the header in header_, because a later
// extraction needs its encryption bytes. unpack then depends on that state: it reopens the archive
// by path, loads everything from the data position into EntryData, decrypts it if flagged and lets
// a MemberStream feed WriteEntryStream. The buffer is shared archive state, so unpack empties it
// before and after use.
constexpr std::string_view kTitle = "Bramble";
constexpr std::uint8_t kGzipFlagEncrypted = 32;

/// The member name when the header stores none: from the archive's file name.
std::string derivedName(const std::string& archivePath) {
    // The search runs on the upper-case copy but the cut is made in the original, so the name
    // keeps its case. "Site.tar.GZ" gives "Site.tar" and "site.tgz" gives "site.tar". With no
    // known ending the result is empty, and extract has to supply a name.
    std::string file = common::FileNamePart(archivePath);
    std::string upper = common::toUpperAscii(file);
    if (auto at = upper.find(".GZ"); at != std::string::npos) return file.substr(0, at);
    if (auto at = upper.find(".Z"); at != std::string::npos) return file.substr(0, at);
    if (auto at = upper.find(".TGZ"); at != std::string::npos) return file.substr(0, at) + ".tar";
    if (auto at = upper.find(".TAZ"); at != std::string::npos) return file.substr(0, at) + ".tar";
    return {};
}

class GZipReader final : public TableReader {
public:
    using TableReader::TableReader;

    // An empty path returns -1. A file that won't open returns 0 with no entry and without
    // reaching endRead, so the return value alone does not show that a listing exists.
    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginRead(path);
        if (path.empty()) return -1;
        InputFile in(path);
        if (!in.isOpen()) return 0;
        // Headers are small; a name or comment beyond this much is not a header any archiver writes.
        std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), kGzipHeadLimit)));
        in.readAt(0, head.data(), head.size());
        GzipHeader h = parseGzipHeader(head);
        header_ = h;

        ListedEntry e;
        e.name = h.hasName ? archiveText(h.name) : derivedName(path);
        e.comment = archiveText(h.comment);
        std::uint64_t used = h.dataOffset;
        // The 8 trailer bytes are not counted as packed data. A 1000-byte file whose data starts
        // at 20 gives 972, and a file too short for header and trailer gives 0 instead of wrapping
        // around.
        e.packedBytes = in.size() >= used + 8 ? in.size() - used - 8 : 0;
        if (in.size() >= 8) {
            std::array<std::uint8_t, 8> trailer{};
            // CRC-32 comes first, then the length, both little-endian. The format stores the
            // length modulo 2^32, so it wraps for content of 4 GiB or more.
            in.readAt(in.size() - 8, trailer.data(), trailer.size());
            e.crc = common::le32(trailer.data());
            e.sizeBytes = common::le32(trailer.data() + 4);
        }
        e.method = h.method == 8 ? "Deflate" : "Unknown";
        unixToDos(h.mtime, e.dosDate, e.dosTime);
        e.encrypted = (h.flags & kGzipFlagEncrypted) != 0;
        e.systemMadeBy = gzipSystem(h.os);
        e.dataPosition = used;
        entries_.push_back(std::move(e));
        // Read back from the stored entry because e has just been moved from.
        archive_.ArchiveComment = entries_.front().comment;
        endRead(true, kKindGZip);
        return 0;
    }

    std::string CommentsPack() const override { return entries_.empty() ? std::string() : entries_.front().comment; }
    bool CanUnpack() const override { return true; }
    bool hasEncryption() const override { return true; }

    // Returns -10 when nothing is listed and -1 when the password is refused. Open and write
    // failures are only shown as messages and still return 0. Just the first mark counts, as there
    // is one entry.
    std::int16_t unpack(const Marks& marks, const std::string& toPath, common::Interaction& ui) override {
        if (archive_.ArchiveCount == 0 || entries_.empty()) return -10;
        archive_.EntryData.clear();
        std::int16_t result = 0;
        if (!marks.empty() && marks.front()) result = extract(toPath, ui);
        archive_.EntryData.clear();
        // clear alone keeps the capacity, which can be as large as the whole archive; this asks
        // for the memory to be released.
        archive_.EntryData.shrink_to_fit();
        return result;
    }

private:
    std::int16_t extract(const std::string& toPath, common::Interaction& ui) {
        const ListedEntry& e = entries_.front();
        // The members' compressed data, trailers and any further members, from the first data
        // byte on: mapped, and decrypted piece by piece as it is decoded.
        GzipData data(archive_.ArchivePath, e.dataPosition);
        if (!data.ok()) {
            ui.showMessage(common::MessageKind::Plain, kTitle, "error writing file");
            return 0;
        }

        if (e.encrypted) {
            auto status = startDecryption(data, e.crc, ui);
            if (status != 0) return status;
        }

        std::string name = e.name.empty() ? common::FileNamePart(archive_.ArchivePath) + ".out" : e.name;
        MemberStream members(data, e.crc, static_cast<std::uint32_t>(e.sizeBytes), ui);
        std::string destination = toPath, reason;
        int written = WriteEntryStream(
            name, destination,
            [&](std::uint8_t* buffer, std::size_t capacity) { return members.produce(buffer, capacity); },
            e.dosDate, e.dosTime, ui, &reason, e.sizeBytes);
        if (members.failed()) reportDamaged(ui, name, members.fault());
        else if (written != 0 && written != kEntryKept)
            ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
        return 0;
    }

    /// The encryption extension (flag 32): 12 header bytes before the data, the traditional ZIP
    /// cipher over the rest of the member.
    std::int16_t startDecryption(GzipData& data, std::uint32_t crc, common::Interaction& ui) {
        std::string password = ui.askPassword("Password requered", "Give Password");
        if (password.empty() || !data.startDecryption(header_.encryptionHeader, password, crc)) {
            if (!ui.passwordUnavailable()) ui.showMessage(common::MessageKind::Plain, kTitle, "Password is incorrect");
            return -1;
        }
        return 0;
    }

    GzipHeader header_;
};

} // namespace

std::unique_ptr<ForeignReader> makeGZipReader(CurrentArchive& archive) { return std::make_unique<GZipReader>(archive); }

} // namespace readers
