// `Cls_Arc`: ARC archives (each entry: 1A, method, 13-byte name, packed size, DOS date and
// time, CRC-16, original size; method 1 headers lack the original size), extracted with the
// decoders of arc_decoder.
#include "readers/arc_decoder.h"
#include "readers/input_file.h"
#include "readers/legacy_reader.h"

#include "common/text.h"

#include <array>

namespace readers {

namespace {

constexpr std::uint8_t kArcMarker = 0x1A;

std::string arcMethod(std::uint8_t method) {
    static constexpr std::array<const char*, 10> kNames = {
        "Unknown",
        "unpacked (obsolete)",
        "unpacked",
        "packed",
        "squeezed (after packing)",
        "crunched (obsolete)",
        "crunched (after packing) (obsolete)",
        "crunched (after packing, using faster hash algorithm)",
        "crunched (after packing, using dynamic LZW variations)",
        "Squashed c/o Brannock (no packing) (var. on crunching)"};
    return method < kNames.size() ? kNames[method] : "Unknown";
}

/// The name field: up to its first zero byte (arc for Unix leaves stray bytes after it), spaces
/// trimmed at both ends.
std::string trimmed(const std::string& s) {
    std::string out = s.substr(0, s.find('\0'));
    auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

class ArcReader final : public LegacyReader {
public:
    using LegacyReader::LegacyReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginLegacyRead(path);
        InputFile in(path);
        // A header that does not fit leaves whatever follows it unlisted, which extraction must
        // not pass over quietly; the end marker (method 0) and the file's end are clean ends.
        while (in.isOpen() && in.ok() && in.remaining() > 0) {
            std::uint8_t method = in.u8() == kArcMarker ? in.u8() : 0xFF;
            if (in.ok() && method == 0) break;
            headersEndEarly_ = !in.ok() || method > 9;
            if (headersEndEarly_) break;
            ListedEntry e;
            e.name = archiveText(trimmed(in.text(13)));
            e.packedBytes = in.u32();
            e.dosDate = in.u16();
            e.dosTime = in.u16();
            e.crc = in.u16();
            e.sizeBytes = method == 1 ? e.packedBytes : in.u32();
            headersEndEarly_ = !in.ok();
            if (headersEndEarly_) break;
            e.method = arcMethod(method);
            e.isDir = e.sizeBytes == 0 && common::endsWith(e.name, "/");
            e.comment = "Not Supported";
            e.dataPosition = in.tell();
            EntryPart part{path, e.dataPosition, e.packedBytes, e.sizeBytes, e.crc, method, false, 0};
            addEntry(std::move(e), {std::move(part)});
            in.skip(entries_.back().packedBytes);
        }
        endRead(!entries_.empty(), kKindCab);
        return 0;
    }
    bool hasEncryption() const override { return false; }

protected:
    std::unique_ptr<EntryDecoder> makeDecoder(const EntryPart& part, ByteSource& source) override {
        return makeArcDecoder(part.method, source, part.sizeBytes);
    }
    Checksum checksumKind() const override { return Checksum::Crc16; }
};

} // namespace

std::unique_ptr<ForeignReader> makeArcReader(CurrentArchive& archive) { return std::make_unique<ArcReader>(archive); }

} // namespace readers
