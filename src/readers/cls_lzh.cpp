// `Cls_LZH`: lists LZH/LHA archives of header levels 0 and 1 (size byte, checksum, "-lhN-" id,
// sizes, DOS stamp, attribute, level, name, CRC-16), skipping the compressed data.
#include "readers/input_file.h"
#include "readers/table_reader.h"

#include "common/text.h"

#include <array>
#include <utility>

namespace readers {

namespace {

constexpr std::uint8_t kLzhSmallestHeader = 24;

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

std::uint8_t headerHigh(InputFile& in, std::uint64_t start) {
    std::uint8_t high = 0;
    in.readAt(start + 1, &high, 1);
    return high;
}

/// The name of a level-2 header: directory (type 2, parts split by FF) and file name (type 1)
/// from the chain of extended headers that ends at `headerEnd`.
std::string levelTwoName(InputFile& in, std::uint64_t headerEnd) {
    std::string folder, file;
    std::uint16_t size = in.u16();
    while (in.ok() && size >= 3 && in.tell() + size <= headerEnd) {
        std::uint8_t type = in.u8();
        std::string data = in.text(size - 3u);
        if (type == 1) file = data;
        if (type == 2) {
            for (char& c : data)
                if (static_cast<unsigned char>(c) == 0xFF) c = '/';
            folder = data;
            if (!folder.empty() && folder.back() != '/') folder += '/';
        }
        size = in.u16();
    }
    return folder + file;
}

class LzhReader final : public TableReader {
public:
    using TableReader::TableReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginRead(path);
        InputFile in(path);
        while (in.isOpen() && in.ok() && in.remaining() > 0) {
            const std::uint64_t start = in.tell();
            std::uint8_t headerSize = in.u8();
            if (headerSize < kLzhSmallestHeader) break;
            in.skip(1); // header checksum (level 0, 1) or high byte of the size (level 2)
            std::string id = in.text(5);
            if (!in.ok() || id[0] != '-' || id[1] != 'l' || id[4] != '-') break;
            ListedEntry e;
            e.packedBytes = in.u32();
            e.sizeBytes = in.u32();
            std::uint32_t stamp = in.u32();
            e.attributes = in.u8();
            std::uint8_t level = in.u8();
            std::uint64_t next = 0;
            if (level == 2) {
                // Level 2: 16-bit header size, Unix time, names in the extended headers.
                unixToDos(stamp, e.dosDate, e.dosTime);
                e.crc = in.u16();
                in.skip(1); // OS id
                const std::uint64_t headerEnd = start + (headerSize | std::uint64_t(headerHigh(in, start)) << 8);
                e.name = archiveText(levelTwoName(in, headerEnd));
                next = headerEnd + e.packedBytes;
            } else {
                e.dosTime = static_cast<std::uint16_t>(stamp);
                e.dosDate = static_cast<std::uint16_t>(stamp >> 16);
                std::uint8_t nameLength = in.u8();
                e.name = archiveText(in.text(nameLength));
                e.crc = in.u16();
                next = start + 2 + headerSize + e.packedBytes;
            }
            if (!in.ok()) break;
            std::string method = id.substr(1, 3);
            e.method = lzhMethod(method);
            e.isDir = method == "lhd" || (e.sizeBytes == 0 && common::endsWith(e.name, "/"));
            e.comment = "Not Supported";
            e.dataPosition = in.tell();
            entries_.push_back(std::move(e));
            in.seek(next);
        }
        endRead(!entries_.empty(), kKindLzh);
        return 0;
    }
    bool hasEncryption() const override { return false; }
};

} // namespace

std::unique_ptr<ForeignReader> makeLzhReader(CurrentArchive& archive) { return std::make_unique<LzhReader>(archive); }

} // namespace readers
