// `Cls_LZH`: LZH/LHA archives of header levels 0 to 2 (size, checksum, "-lhN-" id, sizes, time
// stamp, attribute, level, then the name in the base header or in the extended headers of levels
// 1 and 2), extracted with the decoders of lzh_decoder.
#include "readers/input_file.h"
#include "readers/legacy_reader.h"
#include "readers/lzh_decoder.h"

#include "common/bytes.h"
#include "common/text.h"

#include <array>
#include <optional>
#include <utility>

namespace readers {

namespace {

constexpr std::uint8_t kLzhSmallestHeader = 24;
constexpr std::size_t kFixedBytes = 22; // through the level byte and the name length of levels 0 and 1
constexpr std::uint8_t kExtFileName = 0x01, kExtFolderName = 0x02, kExtUnixMode = 0x50, kExtUnixTime = 0x54;

std::string lzhMethod(std::string_view id) {
    static constexpr std::array<std::pair<const char*, const char*>, 12> kNames = {{
        {"lzs", "LZSS with 2kb window"},
        {"lz4", "no compression"},
        {"lz5", "LZSS with 4kb window"},
        {"lhd", "no compression (this is a directory, not a file!)"},
        {"lh0", "no compression (could be a directory or a file)"},
        {"lh1", "LZH with 4kb window, dynamic Huffman"},
        {"lh2", "LZH with 8kb window, dynamic Huffman"},
        {"lh3", "LZH with 8kb window, static Huffman"},
        {"lh4", "LZH with 4kb window, static canonical Huffman"},
        {"lh5", "LZH with 8kb window, static canonical Huffman"},
        {"lh6", "LZH with 32kb window, static canonical Huffman"},
        {"lh7", "LZH with 64kb window, static canonical Huffman"},
    }};
    for (const auto& [key, text] : kNames)
        if (id == key) return text;
    return "Unknown";
}

/// What the extended headers of levels 1 and 2 say (each: type byte, data, 16-bit size of the
/// next one counting its size field and type; 0 ends the chain).
struct Extended {
    std::string folder, file;
    std::optional<std::int64_t> unixTime;
    std::optional<std::uint32_t> unixMode; // st_mode, type bits included
    bool hasFile = false;
};

/// Reads the chain whose first size is `size`, from the reader's position up to `limit`.
void readExtended(InputFile& in, std::uint16_t size, std::uint64_t limit, Extended& x) {
    for (int guard = 0; in.ok() && size >= 3 && in.tell() + size <= limit && guard < 256; ++guard) {
        const std::uint8_t type = in.u8();
        std::string data = in.text(size - 3u);
        if (type == kExtFileName) {
            x.file = data;
            x.hasFile = true;
        } else if (type == kExtFolderName) {
            // 0xFF separates folders; a "\\" may be the second byte of a Shift_JIS character,
            // so that one is turned into "/" only once the name is decoded.
            for (char& c : data)
                if (static_cast<unsigned char>(c) == 0xFF) c = '/';
            x.folder = data;
        } else if (type == kExtUnixMode && data.size() >= 2) {
            x.unixMode = common::le16(reinterpret_cast<const std::uint8_t*>(data.data()));
        } else if (type == kExtUnixTime && data.size() >= 4) {
            x.unixTime = common::le32(reinterpret_cast<const std::uint8_t*>(data.data()));
        }
        size = in.u16();
    }
}

/// The entry's name from its folder and file name bytes. LZH has no charset marker and comes
/// from Japan: names that are not UTF-8 (ASCII included) are Shift_JIS when they decode as such,
/// else read as any other archive's.
std::string lzhName(const std::string& folderBytes, const std::string& fileBytes) {
    std::string folder, file;
    if (common::isValidUtf8(folderBytes) && common::isValidUtf8(fileBytes)) {
        folder = folderBytes;
        file = fileBytes;
    } else if (auto f = common::shiftJisToUtf8(folderBytes), n = common::shiftJisToUtf8(fileBytes); f && n) {
        folder = std::move(*f);
        file = std::move(*n);
    } else {
        folder = archiveText(folderBytes);
        file = archiveText(fileBytes);
    }
    for (char& c : folder)
        if (c == '\\') c = '/';
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + file;
}

/// st_mode of an entry: the Unix permission header's (its type from the entry when it has none),
/// else the MS-DOS attribute's read-only bit.
std::uint32_t entryMode(std::optional<std::uint32_t> unixMode, std::uint8_t dosAttribute, bool isDir) {
    const std::uint32_t type = isDir ? 0040000u : 0100000u;
    if (unixMode && *unixMode != 0) return (*unixMode & 0170000) ? *unixMode : (type | *unixMode);
    if (isDir) return 0040777;
    return (dosAttribute & 0x01) ? 0100444 : 0100666;
}

LzMethod decoderOf(std::string_view id, bool& stored, bool& known) {
    stored = id == "lh0" || id == "lz4";
    known = true;
    if (id == "lh1") return LzMethod::Lh1;
    if (id == "lh4") return LzMethod::Lh4;
    if (id == "lh5") return LzMethod::Lh5;
    if (id == "lh6") return LzMethod::Lh6;
    if (id == "lh7") return LzMethod::Lh7;
    if (id == "lzs") return LzMethod::Lzs;
    if (id == "lz5") return LzMethod::Lz5;
    known = stored;
    return LzMethod::Lh5;
}

// Method codes kept in the parts.
constexpr int kStored = 1000, kUnknown = -1;

class LzhReader final : public LegacyReader {
public:
    using LegacyReader::LegacyReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginLegacyRead(path);
        InputFile in(path);
        while (in.isOpen() && in.ok() && in.remaining() > 0) {
            const std::uint64_t start = in.tell();
            if (readHeader(in, path)) continue;
            // What stands there is a header ("-l" at its place) that cannot be read: the entries
            // from there on are lost, which extraction says. Other bytes (the end's zero, padding)
            // end the list cleanly.
            std::uint8_t head[4] = {};
            headersEndEarly_ = in.readAt(start, head, sizeof head) == sizeof head && head[0] != 0 && head[2] == '-' &&
                               head[3] == 'l';
            break;
        }
        endRead(!entries_.empty(), kKindLzh);
        return 0;
    }
    bool hasEncryption() const override { return false; }

protected:
    std::unique_ptr<EntryDecoder> makeDecoder(const EntryPart& part, ByteSource& source) override {
        if (part.method == kStored) return std::make_unique<StoredDecoder>(source, part.sizeBytes);
        if (part.method == kUnknown) return nullptr;
        return makeLzDecoder(static_cast<LzMethod>(part.method), source, part.sizeBytes);
    }
    Checksum checksumKind() const override { return Checksum::Crc16; }

private:
    /// One header and its entry; false when the header cannot be read, which ends the list.
    bool readHeader(InputFile& in, const std::string& path) {
        const std::uint64_t start = in.tell();
        std::uint8_t head[kFixedBytes] = {};
        if (in.readAt(start, head, kFixedBytes) != kFixedBytes) return false;
        const std::uint8_t level = head[20];
        if (head[0] == 0 || level > 2 || (level < 2 && head[0] < kLzhSmallestHeader)) return false;
        if (head[2] != '-' || head[3] != 'l' || head[6] != '-') return false;
        const std::string id(reinterpret_cast<const char*>(head + 3), 3);
        ListedEntry e;
        e.packedBytes = common::le32(head + 7);
        e.sizeBytes = common::le32(head + 11);
        const std::uint32_t stamp = common::le32(head + 15);
        e.attributes = head[19];
        Extended x;
        std::uint64_t dataStart = 0, dataBytes = e.packedBytes, next = 0;
        if (level == 2) {
            // Level 2: 16-bit size of the whole header, Unix time, names in the extended headers.
            const std::uint64_t headerEnd = start + common::le16(head);
            x.unixTime = stamp;
            in.seek(start + 21);
            e.crc = in.u16();
            in.skip(1); // OS id
            readExtended(in, in.u16(), headerEnd, x);
            dataStart = headerEnd;
        } else {
            e.dosTime = static_cast<std::uint16_t>(stamp);
            e.dosDate = static_cast<std::uint16_t>(stamp >> 16);
            const std::uint64_t baseEnd = start + 2 + head[0];
            in.seek(start + 21);
            const std::uint8_t nameLength = in.u8();
            x.file = in.text(nameLength);
            e.crc = in.u16();
            if (level == 1) {
                // Level 1: the extended headers follow the base header and count in the packed size.
                in.seek(baseEnd - 2);
                readExtended(in, in.u16(), baseEnd + e.packedBytes, x);
                dataStart = in.tell();
                const std::uint64_t extendedBytes = dataStart - baseEnd;
                if (extendedBytes > e.packedBytes) return false;
                dataBytes = e.packedBytes - extendedBytes;
            } else {
                // Level 0 may end with a Unix extension: 'U', a version byte, the Unix time, then
                // the mode, user and group.
                if (in.tell() + 6 <= baseEnd && in.u8() == 'U') {
                    in.skip(1);
                    x.unixTime = in.u32();
                    if (in.tell() + 2 <= baseEnd) x.unixMode = in.u16();
                }
                dataStart = baseEnd;
            }
        }
        if (!in.ok()) return false;
        if (x.unixTime) unixToDos(*x.unixTime, e.dosDate, e.dosTime);
        next = dataStart + dataBytes;
        e.name = lzhName(x.folder, x.file);
        e.packedBytes = dataBytes;
        e.method = lzhMethod(id);
        e.isDir = id == "lhd" || (e.sizeBytes == 0 && common::endsWith(e.name, "/"));
        // LHa for UNIX stores a symbolic link as an "lhd" entry named "NAME|TARGET"; the name is
        // split once decoded, where a "|" can no longer be the second byte of a character.
        if (x.unixMode && (*x.unixMode & 0170000) == 0120000) {
            if (const auto bar = e.name.find('|'); bar != std::string::npos) {
                e.linkTarget = e.name.substr(bar + 1);
                e.name.resize(bar);
                e.isDir = false;
            }
        }
        e.comment = "Not Supported";
        e.dataPosition = dataStart;
        bool stored = false, known = false;
        const LzMethod method = decoderOf(id, stored, known);
        EntryPart part{path, dataStart, dataBytes, e.sizeBytes, e.crc,
                       stored ? kStored : known ? static_cast<int>(method) : kUnknown, false, 0};
        EntryMeta meta = EntryMeta::fromDos(e.dosDate, e.dosTime);
        if (x.unixTime) meta.mtime = platform::FileTime{*x.unixTime, 0};
        meta.mode = entryMode(x.unixMode, head[19], e.isDir);
        if (x.unixMode && *x.unixMode != 0) e.unixMode = *meta.mode;
        addEntry(std::move(e), {std::move(part)}, std::move(meta));
        // Data cut short ends the list after this entry (which extraction then names as damaged).
        in.seek(next);
        return true;
    }
};

} // namespace

std::unique_ptr<ForeignReader> makeLzhReader(CurrentArchive& archive) { return std::make_unique<LzhReader>(archive); }

} // namespace readers
