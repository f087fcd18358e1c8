// `Cls_Arj`: lists ARJ archives by walking their headers (ARJ technical notes: basic header of
// "60 EA", its size, the fixed part of `first header size` bytes, name, comment, header CRC, then
// extended headers).
#include "readers/input_file.h"
#include "readers/table_reader.h"

#include <array>

namespace readers {

namespace {

constexpr std::uint16_t kArjHeaderId = 0xEA60;
constexpr std::uint8_t kArjFlagGarbled = 1, kArjFlagFolder = 2, kArjFlagExtFile = 8;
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

/// Skips the chain of extended headers (each: 16-bit size, bytes, 32-bit CRC; size 0 ends it).
void skipExtendedHeaders(InputFile& in) {
    for (int i = 0; in.ok() && i < 64; ++i) {
        std::uint16_t size = in.u16();
        if (size == 0) return;
        in.skip(std::uint64_t(size) + 4);
    }
}

class ArjReader final : public TableReader {
public:
    using TableReader::TableReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginRead(path);
        InputFile in(path);
        bool known = false;
        if (in.isOpen() && in.size() > 1 && in.u16() == kArjHeaderId) {
            std::uint16_t mainSize = in.u16();
            in.skip(std::uint64_t(mainSize) + 4);
            skipExtendedHeaders(in);
            known = true;
            while (in.ok() && in.u16() == kArjHeaderId && in.ok()) {
                std::uint16_t basicSize = in.u16();
                if (basicSize == 0 || !in.ok()) break;
                if (!readEntry(in, basicSize)) break;
            }
        }
        endRead(known, kKindArj);
        return 0;
    }

private:
    bool readEntry(InputFile& in, std::uint16_t basicSize) {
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
        in.skip(2); // file type, reserved
        e.dosTime = in.u16();
        e.dosDate = in.u16();
        e.packedBytes = in.u32();
        e.sizeBytes = in.u32();
        e.crc = in.u32();
        in.skip(6); // name position, access mode, host data
        if (flags & kArjFlagExtFile) in.skip(4);
        // Newer ARJ versions put more fields in the fixed part; the name follows all of them.
        if (firstSize >= 30 && start + firstSize <= end) in.seek(start + firstSize);
        if (!in.ok() || in.tell() > end) return false;
        auto limit = static_cast<std::size_t>(end - in.tell());
        e.name = archiveText(in.zeroText(limit));
        if (!in.ok() || in.tell() > end) return false;
        e.comment = archiveText(in.zeroText(static_cast<std::size_t>(end - in.tell())));
        in.seek(end);
        in.skip(4); // header CRC
        skipExtendedHeaders(in);
        if (!in.ok()) return false;
        // ARJ for UNIX stores Unix seconds where the DOS version stores DOS words.
        if (host == kArjHostUnix) unixToDos(std::int64_t(std::uint32_t(e.dosDate) << 16 | e.dosTime), e.dosDate, e.dosTime);
        e.method = arjMethod(method);
        e.isDir = (flags & kArjFlagFolder) != 0;
        e.encrypted = (flags & kArjFlagGarbled) != 0;
        e.versionMadeBy = versionText(version);
        e.versionNeeded = versionText(minVersion);
        e.systemMadeBy = arjSystem(host);
        e.systemNeeded = "unKnown";
        e.dataPosition = in.tell();
        entries_.push_back(std::move(e));
        in.seek(entries_.back().dataPosition + entries_.back().packedBytes);
        return in.ok();
    }
};

} // namespace

std::unique_ptr<ForeignReader> makeArjReader(CurrentArchive& archive) { return std::make_unique<ArjReader>(archive); }

} // namespace readers
