// `Cls_Cab`: lists Microsoft Cabinet files (CFHEADER, CFFOLDER records, CFFILE entries; MS-CAB
// format description). Files carry no packed size or CRC of their own.
#include "readers/input_file.h"
#include "readers/table_reader.h"

#include <array>

namespace readers {

namespace {

constexpr std::uint64_t kCabHeaderBytes = 36;
constexpr std::uint16_t kCabPrevCabinet = 1, kCabNextCabinet = 2, kCabReserve = 4;
constexpr std::uint16_t kCabFolderAttribute = 16;

std::string cabMethod(std::uint16_t type) {
    static constexpr std::array<const char*, 4> kNames = {"No Compression", "MsZip", "Quantum", "Lzx"};
    unsigned low = type & 0x0Fu;
    return low < kNames.size() ? kNames[low] : "Unknown";
}

class CabReader final : public TableReader {
public:
    using TableReader::TableReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginRead(path);
        InputFile in(path);
        bool known = false;
        if (in.isOpen() && in.size() >= kCabHeaderBytes && in.text(4) == "MSCF") {
            known = true;
            readCabinet(in);
        }
        endRead(known, kKindCab);
        return 0;
    }
    bool hasPackedSize() const override { return false; }
    bool hasCrc() const override { return false; }
    bool hasEncryption() const override { return false; }

private:
    void readCabinet(InputFile& in) {
        in.skip(12);
        std::uint32_t firstFile = in.u32();
        in.skip(4);
        std::uint8_t minor = in.u8();
        std::uint8_t major = in.u8();
        auto folders = static_cast<std::int16_t>(in.u16());
        auto files = static_cast<std::int16_t>(in.u16());
        std::uint16_t flags = in.u16();
        in.skip(4); // set id, cabinet number
        std::uint8_t folderReserve = 0;
        if (flags & kCabReserve) {
            std::uint16_t headerReserve = in.u16();
            folderReserve = in.u8();
            in.skip(1);
            in.skip(headerReserve);
        }
        if (flags & kCabPrevCabinet) {
            in.zeroText();
            in.zeroText();
        }
        if (flags & kCabNextCabinet) {
            in.zeroText();
            in.zeroText();
        }
        std::string method = "Unknown";
        for (int i = 0; i < folders && in.ok(); ++i) {
            in.skip(6);
            std::uint16_t type = in.u16();
            if (i == 0 && in.ok()) method = cabMethod(type);
            in.skip(folderReserve);
        }
        if (!in.ok()) return;
        in.seek(firstFile);
        const std::string version = std::to_string(major) + "." + std::to_string(minor);
        for (int i = 0; i < files && in.ok(); ++i) {
            ListedEntry e;
            e.sizeBytes = in.u32();
            in.skip(6); // offset in folder, folder number
            e.dosDate = in.u16();
            e.dosTime = in.u16();
            std::uint16_t attributes = in.u16();
            e.name = archiveText(in.zeroText(0xFFFF));
            if (!in.ok()) break;
            e.attributes = attributes;
            e.isDir = (attributes & kCabFolderAttribute) != 0;
            e.method = method;
            e.versionMadeBy = "Unknown";
            e.versionNeeded = version;
            e.systemNeeded = "Unknown";
            entries_.push_back(std::move(e));
        }
    }
};

} // namespace

std::unique_ptr<ForeignReader> makeCabReader(CurrentArchive& archive) { return std::make_unique<CabReader>(archive); }

} // namespace readers
