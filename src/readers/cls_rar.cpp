// `Cls_Rar`: lists RAR archives of the block format that opens with the marker block
// 52 61 72 21 1A 07 00 (RAR 1.5 to 4.x), block by block. It cannot extract.
#include "readers/input_file.h"
#include "readers/table_reader.h"

#include <array>

namespace readers {

namespace {

constexpr std::array<std::uint8_t, 7> kRarMarker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr std::uint8_t kRarMainBlock = 0x73, kRarFileBlock = 0x74, kRarEndBlock = 0x7B;
constexpr std::uint16_t kRarBaseHeaderBytes = 7;
constexpr std::uint16_t kRarFlagComment = 2, kRarFlagEncrypted = 4, kRarFolderBits = 0xE0, kRarLongBlock = 0x8000;

std::string rarMethod(std::uint8_t method) {
    static constexpr std::array<const char*, 6> kNames = {"No Compression", "Fastest", "Fast", "Normal", "Good",
                                                          "Maximum"};
    return method >= 48 && method < 48 + kNames.size() ? kNames[method - 48u] : "Unknown";
}

std::string rarSystem(std::uint8_t host) {
    static constexpr std::array<const char*, 4> kNames = {"MS-DOS", "Win32", "OS/2", "UNIX"};
    return host < kNames.size() ? kNames[host] : "unKnown";
}

/// A name field may hold "ANSI name \0 encoded Unicode name"; the part before the zero is the name.
std::string beforeZero(std::string s) {
    auto zero = s.find('\0');
    if (zero != std::string::npos) s.resize(zero);
    return s;
}

class RarReader final : public TableReader {
public:
    using TableReader::TableReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction& ui) override {
        beginRead(path);
        comment_.clear();
        InputFile in(path);
        bool known = false;
        if (in.isOpen() && in.size() > 6) {
            std::array<std::uint8_t, 7> marker{};
            if (in.read(marker.data(), marker.size()) && marker == kRarMarker) {
                known = true;
                walkBlocks(in, ui);
            }
        }
        endRead(known, kKindRar);
        archive_.ArchiveComment = comment_;
        return 0;
    }
    std::string CommentsPack() const override { return comment_; }

private:
    // Each block is left by its own HEAD_SIZE (plus the data that follows file blocks and long
    // blocks), so optional fields such as extended times or salt do not put the walk out of step.
    void walkBlocks(InputFile& in, common::Interaction& ui) {
        while (in.tell() + 1 < in.size()) {
            const std::uint64_t start = in.tell();
            in.skip(2); // HEAD_CRC
            std::uint8_t type = in.u8();
            std::uint16_t flags = in.u16();
            std::uint16_t headSize = in.u16();
            if (!in.ok()) {
                truncated(ui);
                return;
            }
            if (headSize < kRarBaseHeaderBytes || type == kRarEndBlock) return;
            const std::uint64_t headEnd = start + headSize;
            std::uint64_t dataBytes = 0;
            if (type == kRarMainBlock) {
                in.skip(6);
                if ((flags & kRarFlagComment) && headEnd > in.tell()) comment_ = archiveText(in.zeroText(headEnd - in.tell()));
            } else if (type == kRarFileBlock) {
                dataBytes = readFile(in, flags, headEnd);
                if (!in.ok()) {
                    truncated(ui);
                    return;
                }
            } else if (flags & kRarLongBlock) {
                dataBytes = in.u32();
            }
            if (headEnd > in.size()) {
                truncated(ui);
                return;
            }
            in.seek(headEnd);
            in.skip(dataBytes);
            if (!in.ok()) return; // the data of the last block runs past the end: nothing more to list
        }
    }

    std::uint64_t readFile(InputFile& in, std::uint16_t flags, std::uint64_t headEnd) {
        ListedEntry e;
        e.packedBytes = in.u32();
        e.sizeBytes = in.u32();
        std::uint8_t host = in.u8();
        e.crc = in.u32();
        std::uint32_t stamp = in.u32();
        e.dosTime = static_cast<std::uint16_t>(stamp);
        e.dosDate = static_cast<std::uint16_t>(stamp >> 16);
        std::uint8_t version = in.u8();
        std::uint8_t method = in.u8();
        std::uint16_t nameBytes = in.u16();
        e.attributes = in.u32();
        e.name = archiveText(beforeZero(in.text(nameBytes)));
        if (!in.ok() || in.tell() > headEnd) {
            if (in.tell() > headEnd) in.seek(in.size() + 1);
            return 0;
        }
        if (flags & kRarFlagComment) e.comment = archiveText(in.zeroText(headEnd - in.tell()));
        e.method = rarMethod(method);
        e.isDir = (flags & kRarFolderBits) == kRarFolderBits;
        e.encrypted = (flags & kRarFlagEncrypted) != 0;
        e.versionMadeBy = "Unknown";
        e.versionNeeded = versionText(version);
        e.systemMadeBy = rarSystem(host);
        e.systemNeeded = "Unknown";
        e.dataPosition = headEnd;
        std::uint64_t packed = e.packedBytes;
        entries_.push_back(std::move(e));
        return packed;
    }

    void truncated(common::Interaction& ui) {
        ui.showMessage(common::MessageKind::Critical, "ERROR", "Error: Input past end of file");
    }

    std::string comment_;
};

} // namespace

std::unique_ptr<ForeignReader> makeRarReader(CurrentArchive& archive) { return std::make_unique<RarReader>(archive); }

} // namespace readers
