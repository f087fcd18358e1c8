// `Cls_Arj`: ARJ archives, read by walking their headers (ARJ technical notes: basic header of
// "60 EA", its size, the fixed part of `first header size` bytes, name, comment, header CRC, then
// extended headers) across the volumes of a set (NAME.ARJ, NAME.A01, NAME.A02 ...), and extracted
// with the decoders of lzh_decoder.
#include "readers/input_file.h"
#include "readers/legacy_reader.h"
#include "readers/lzh_decoder.h"

#include <array>
#include <cctype>
#include <filesystem>

namespace readers {

namespace {

constexpr std::uint16_t kArjHeaderId = 0xEA60;
constexpr std::uint8_t kArjFlagGarbled = 1, kArjFlagFolder = 2, kArjFlagVolume = 4, kArjFlagExtFile = 8;
constexpr std::uint8_t kArjTypeFolder = 3;
constexpr int kArjMaxVolumes = 1000;

/// The volume after `path` in a set: .ARJ gives .A01, .A01 gives .A02, .A99 gives .100; the
/// letter keeps the case of the first volume's extension. Empty when there is no such name.
std::string nextVolume(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.size() - dot != 4 || path.find('/', dot) != std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    const char a = std::isupper(static_cast<unsigned char>(ext[0])) ? 'A' : 'a';
    int number = 0;
    if (std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2]))) {
        number = std::isdigit(static_cast<unsigned char>(ext[0])) ? std::stoi(ext) : std::stoi(ext.substr(1));
    }
    ++number;
    if (number >= 1000) return {};
    char buf[16];
    if (number < 100) std::snprintf(buf, sizeof buf, "%c%02d", a, number);
    else std::snprintf(buf, sizeof buf, "%03d", number);
    return path.substr(0, dot + 1) + buf;
}
constexpr std::uint8_t kArjHostUnix = 2;

std::string arjMethod(std::uint8_t method) {
    static constexpr std::array<const char*, 5> kNames = {"No Compression", "Maximum", "Normal", "Small", "Fastest"};
    return method < kNames.size() ? kNames[method] : "Unknown";
}

std::string arjSystem(std::uint8_t host) {
    static constexpr std::array<const char*, 10> kNames = {
        "MS-DOS and OS/2 (FAT / VFAT / FAT32 file systems)", "Primos", "UNIX", "Amiga", "MAC-OS", "OS/2",
        "Apple GS", "Atari ST", "Next", "VAX VMS"};
    return host < kNames.size() ? kNames[host] : "unKnown";
}

/// Skips the chain of extended headers (each: 16-bit size, bytes, 32-bit CRC; size 0 ends it);
/// the first one's bytes come back in `first` when asked for.
void skipExtendedHeaders(InputFile& in, std::string* first = nullptr) {
    for (int i = 0; in.ok() && i < 64; ++i) {
        std::uint16_t size = in.u16();
        if (size == 0) return;
        if (first && i == 0) {
            *first = in.text(size);
            in.skip(4);
        } else {
            in.skip(std::uint64_t(size) + 4);
        }
    }
}

/// What ARJ for UNIX stores of a "UNIX special" entry (file type 6) in its first extended header:
/// "U", a zero byte, then the kind in the top three bits of a byte and the data's length in its
/// low five (31: a 16-bit length follows), then the data (a link's target).
struct UnixSpecial {
    int kind = -1; // 0 FIFO, 1 hard link, 2 symbolic link, others devices
    std::string data;
};

UnixSpecial unixSpecial(std::string_view header) {
    UnixSpecial out;
    if (header.size() < 3 || header[0] != 'U') return out;
    const auto b = static_cast<std::uint8_t>(header[2]);
    std::size_t length = b & 0x1Fu, at = 3;
    if (length == 0x1F) {
        if (header.size() < 5) return out;
        length = std::size_t(static_cast<std::uint8_t>(header[3])) | std::size_t(static_cast<std::uint8_t>(header[4])) << 8;
        at = 5;
    }
    if (header.size() - at < length) return out;
    out.kind = b >> 5;
    out.data = std::string(header.substr(at, length));
    return out;
}
constexpr std::uint8_t kArjTypeUnixSpecial = 6;

// Passwords of garbled archives.
constexpr std::string_view kArjPasswordTitle = "Garbled ARJ archive";
constexpr std::string_view kArjPasswordPrompt = "Enter the password of the garbled files:";

// Method codes kept in the parts.
constexpr int kStored = 1000, kUnknown = -1;

class ArjReader final : public LegacyReader {
public:
    using LegacyReader::LegacyReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginLegacyRead(path);
        bool known = false;
        bool continues = false; // the last entry goes on in the next volume
        std::string volume = path;
        for (int n = 0; n < kArjMaxVolumes && !volume.empty(); ++n) {
            InputFile in(volume);
            if (!in.isOpen() || in.size() <= 1 || in.u16() != kArjHeaderId) break;
            std::uint16_t mainSize = in.u16();
            in.skip(std::uint64_t(mainSize) + 4);
            skipExtendedHeaders(in);
            known = true;
            while (in.ok() && in.u16() == kArjHeaderId && in.ok()) {
                std::uint16_t basicSize = in.u16();
                if (basicSize == 0 || !in.ok()) break;
                if (!readEntry(in, basicSize, volume, continues)) {
                    headersEndEarly_ = true; // a header is there, but cannot be read
                    break;
                }
            }
            if (!continues) break;
            volume = nextVolume(volume);
            std::error_code ec;
            if (volume.empty() || !std::filesystem::is_regular_file(volume, ec)) {
                // The split file cannot be completed: it is listed, but refused when extracted.
                if (!entries_.empty()) addPartToLast(missingPart(volume));
                break;
            }
        }
        endRead(known, kKindArj);
        return 0;
    }

protected:
    std::unique_ptr<EntryDecoder> makeDecoder(const EntryPart& part, ByteSource& source) override {
        if (part.method == kStored) return std::make_unique<StoredDecoder>(source, part.sizeBytes);
        if (part.method == kUnknown) return nullptr;
        return makeLzDecoder(static_cast<LzMethod>(part.method), source, part.sizeBytes);
    }
    Checksum checksumKind() const override { return Checksum::Crc32; }
    std::string askPassword(common::Interaction& ui) override {
        return ui.askPassword(kArjPasswordTitle, kArjPasswordPrompt);
    }

private:
    static EntryPart missingPart(const std::string& volume) {
        return EntryPart{volume, 0, 0, 0, 0, kUnknown, false, 0, true};
    }

    /// One header and its entry; false when the header cannot be read.
    bool readEntry(InputFile& in, std::uint16_t basicSize, const std::string& volume, bool& continues) {
        const std::uint64_t start = in.tell();
        const std::uint64_t end = start + basicSize;
        if (end > in.size()) return false;
        ListedEntry e;
        std::uint8_t firstSize = in.u8();
        std::uint8_t version = in.u8();
        std::uint8_t minVersion = in.u8();
        std::uint8_t host = in.u8();
        std::uint8_t flags = in.u8();
        std::uint8_t method = in.u8();
        std::uint8_t fileType = in.u8();
        std::uint8_t garbleModifier = in.u8();
        e.dosTime = in.u16();
        e.dosDate = in.u16();
        e.packedBytes = in.u32();
        e.sizeBytes = in.u32();
        e.crc = in.u32();
        in.skip(2); // name position
        const std::uint16_t accessMode = in.u16();
        in.skip(2); // host data
        // Where this part begins in the whole file (parts after the first of a split file).
        const std::uint64_t partStart = (flags & kArjFlagExtFile) ? in.u32() : 0;
        // Newer ARJ versions put more fields in the fixed part; the name follows all of them.
        if (firstSize >= 30 && start + firstSize <= end) in.seek(start + firstSize);
        if (!in.ok() || in.tell() > end) return false;
        auto limit = static_cast<std::size_t>(end - in.tell());
        e.name = archiveText(in.zeroText(limit));
        if (!in.ok() || in.tell() > end) return false;
        e.comment = archiveText(in.zeroText(static_cast<std::size_t>(end - in.tell())));
        in.seek(end);
        in.skip(4); // header CRC
        std::string firstExtended;
        skipExtendedHeaders(in, &firstExtended);
        if (!in.ok()) return false;
        // ARJ for UNIX stores Unix seconds where the DOS version stores DOS words, and the
        // permission bits where it stores the DOS attributes.
        std::optional<std::int64_t> unixTime;
        if (host == kArjHostUnix) {
            unixTime = std::int64_t(std::uint32_t(e.dosDate) << 16 | e.dosTime);
            unixToDos(*unixTime, e.dosDate, e.dosTime);
        }
        e.method = arjMethod(method);
        e.isDir = (flags & kArjFlagFolder) != 0 || fileType == kArjTypeFolder;
        if (host == kArjHostUnix && fileType == kArjTypeUnixSpecial) {
            const UnixSpecial special = unixSpecial(firstExtended);
            e.isDir = false;
            if (special.kind == 1 || special.kind == 2) e.linkTarget = archiveText(special.data);
            e.type = special.kind == 2 ? '2' : special.kind == 1 ? '1' : special.kind == 0 ? '6' : '3';
        }
        e.encrypted = (flags & kArjFlagGarbled) != 0;
        e.versionMadeBy = versionText(version);
        e.versionNeeded = versionText(minVersion);
        e.systemMadeBy = arjSystem(host);
        e.systemNeeded = "unKnown";
        e.dataPosition = in.tell();
        const int code = method == 0 ? kStored
                         : method <= 3 ? static_cast<int>(LzMethod::Arj)
                         : method == 4 ? static_cast<int>(LzMethod::Arj4)
                                       : kUnknown;
        EntryPart part{volume, e.dataPosition, e.packedBytes, e.sizeBytes, e.crc, code,
                       (flags & kArjFlagGarbled) != 0, garbleModifier};
        EntryMeta meta = EntryMeta::fromDos(e.dosDate, e.dosTime);
        if (unixTime) meta.mtime = platform::FileTime{*unixTime, 0};
        // The type bits of ARJ's mode are its own: the header's file type says folder or file.
        const std::uint32_t type = e.isDir ? 0040000u : 0100000u;
        if (host == kArjHostUnix) {
            const std::uint32_t kind = e.type == '2' ? 0120000u : e.type == '6' ? 0010000u : e.type == '3' ? 0020000u : type;
            meta.mode = e.unixMode = kind | (accessMode & 07777u);
        } else {
            meta.mode = e.isDir ? 0040777u : (accessMode & 0x01) ? 0100444u : 0100666u;
        }
        const std::uint64_t next = e.dataPosition + e.packedBytes;
        // The rest of a file split over volumes: one more part of the entry listed already. A
        // volume that does not go on with it leaves that entry incomplete.
        const bool merge = continues && (flags & kArjFlagExtFile) && !entries_.empty() &&
                           entries_.name(entries_.size() - 1) == e.name &&
                           entries_.row(entries_.size() - 1).sizeBytes == partStart;
        if (continues && !merge && !entries_.empty()) addPartToLast(missingPart(volume));
        if (merge) {
            addPartToLast(part); // before the entry's sizes grow: its first part has the old ones
            ListedEntry whole = entries_.back();
            whole.packedBytes += e.packedBytes;
            whole.sizeBytes += e.sizeBytes;
            entries_.replace(entries_.size() - 1, whole);
        } else if (partStart > 0) {
            // A later part of a file whose beginning is not in this set: listed, never written.
            addEntry(std::move(e), {missingPart(volume), std::move(part)}, std::move(meta));
        } else {
            addEntry(std::move(e), {std::move(part)}, std::move(meta));
        }
        continues = (flags & kArjFlagVolume) != 0;
        // Data cut short ends the list after this entry (which extraction then names as damaged).
        in.seek(next);
        return true;
    }
};

} // namespace

std::unique_ptr<ForeignReader> makeArjReader(CurrentArchive& archive) { return std::make_unique<ArjReader>(archive); }

} // namespace readers
