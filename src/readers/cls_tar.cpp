// `Cls_Tar`: TAR archives (ustar, GNU and pax). Long names come from the ustar prefix, GNU
// long-name records and pax headers; those records are not entries. Links and special files are
// listed but never followed or written. Entries are copied to disk in fixed-size pieces.
#include "readers/input_file.h"
#include "readers/table_reader.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <optional>

namespace readers {

namespace {

constexpr std::string_view kTitle = "Bramble";
constexpr std::size_t kBlockBytes = 512;
/// Long-name and pax records beyond this are not names any archiver writes.
constexpr std::uint64_t kRecordLimit = 1 << 20;

// ustar header layout (POSIX.1-1988 / pax).
constexpr std::size_t kNameAt = 0, kNameBytes = 100, kModeAt = 100, kSizeAt = 124, kMtimeAt = 136, kChksumAt = 148,
                      kTypeAt = 156, kMagicAt = 257, kPrefixAt = 345, kPrefixBytes = 155;

std::string field(const std::array<std::uint8_t, kBlockBytes>& block, std::size_t at, std::size_t bytes) {
    return std::string(reinterpret_cast<const char*>(block.data() + at), bytes);
}

std::string withoutZeros(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '\0') out.push_back(c);
    return out;
}

std::string untilZero(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

/// Octal numbers as the archive's writers pad them: zero bytes dropped, spaces trimmed, leading
/// "0"s dropped; a character that is not a digit counts 0.
std::uint64_t octalField(std::string_view raw) {
    std::string s = withoutZeros(raw);
    auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return 0;
    s = s.substr(first, s.find_last_not_of(' ') - first + 1);
    s.erase(0, s.find_first_not_of('0') == std::string::npos ? s.size() : s.find_first_not_of('0'));
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : 0;
        value = value * 8 + digit;
    }
    return value;
}

/// Size and time fields: GNU tar writes values too large for octal in base-256 (high bit set).
std::uint64_t numberField(std::string_view raw) {
    if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80) != 0) {
        if (static_cast<unsigned char>(raw[0]) == 0xFF) return 0; // negative
        std::uint64_t value = static_cast<unsigned char>(raw[0]) & 0x7Fu;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (value >> 56) return UINT64_MAX;
            value = value << 8 | static_cast<unsigned char>(raw[i]);
        }
        return value;
    }
    return octalField(raw);
}

/// Per-entry values a pax header ("length key=value\n" records) may override.
struct PaxValues {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime;
};

void parsePax(std::string_view text, PaxValues& pax) {
    while (!text.empty()) {
        auto space = text.find(' ');
        if (space == std::string_view::npos) return;
        std::uint64_t length = 0;
        for (char c : text.substr(0, space)) {
            if (c < '0' || c > '9') return;
            length = length * 10 + static_cast<unsigned>(c - '0');
            if (length > text.size()) return;
        }
        if (length <= space + 1 || length > text.size()) return;
        std::string_view record = text.substr(space + 1, length - space - 1);
        if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
        auto eq = record.find('=');
        if (eq != std::string_view::npos) {
            auto key = record.substr(0, eq);
            auto value = record.substr(eq + 1);
            if (key == "path") pax.path = std::string(value);
            if (key == "size" || key == "mtime") {
                std::uint64_t n = 0;
                bool ok = !value.empty();
                for (char c : value.substr(0, value.find('.'))) {
                    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                        ok = false;
                        break;
                    }
                    n = n * 10 + static_cast<unsigned>(c - '0');
                }
                if (ok && key == "size") pax.size = n;
                if (ok && key == "mtime") pax.mtime = static_cast<std::int64_t>(n);
            }
        }
        text.remove_prefix(length);
    }
}

std::uint64_t paddedBytes(std::uint64_t size) {
    return size > UINT64_MAX - kBlockBytes ? UINT64_MAX : (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

bool isLink(char type) { return type == '1' || type == '2'; }
bool isSpecial(char type) { return type == '3' || type == '4' || type == '6'; }

constexpr std::string_view kCutInHeader =
    "The archive ends inside an entry's header: the entries from there on are missing";

/// The header's own checksum holds: the sum of its bytes with the checksum field counted as spaces,
/// taken unsigned (POSIX) or signed (some old writers), as GNU tar accepts either.
bool headerChecksumHolds(const std::array<std::uint8_t, kBlockBytes>& block, std::uint64_t stored) {
    std::uint64_t unsignedSum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
        const std::uint8_t byte = i >= kChksumAt && i < kChksumAt + 8 ? std::uint8_t(' ') : block[i];
        unsignedSum += byte;
        signedSum += static_cast<std::int8_t>(byte);
    }
    return stored == unsignedSum || static_cast<std::int64_t>(stored) == signedSum;
}

/// Why an entry of a kind this reader does not make is left out.
std::string_view notMadeReason(char type) {
    switch (type) {
    case '1': return "hard links are not extracted";
    case '2': return "symbolic links are not extracted";
    case '6': return "FIFOs are not extracted";
    default: return "device files are not extracted";
    }
}

class TarReader final : public TableReader {
public:
    using TableReader::TableReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginRead(path);
        checksum_.clear();
        headerOk_.clear();
        cutInHeader_ = false;
        InputFile in(path);
        if (in.isOpen()) walk(in);
        endRead(!entries_.empty(), kKindTar);
        return 0;
    }

    bool CanUnpack() const override { return true; }
    bool hasCrc() const override { return false; }
    bool hasEncryption() const override { return false; }

    std::int16_t unpack(const Marks& marks, const std::string& toPath, common::Interaction& ui) override {
        if (archive_.ArchiveCount == 0 || marks.size() != static_cast<std::size_t>(archive_.ArchiveCount)) return -10;
        archive_.EntryData.clear();
        InputFile in(archive_.ArchivePath);
        ParallelOutput out(toPath, ui);
        for (std::size_t i = 0; i < entries_.size() && i < marks.size(); ++i) {
            if (!marks[i]) continue;
            const ListedEntry& e = entries_[i];
            if (!headerOk_[i]) {
                out.inTurn(e.name, [&e, &ui] {
                    reportDamaged(ui, e.name, "its header fails its checksum");
                    return true;
                });
                continue;
            }
            if (isLink(e.type) || isSpecial(e.type)) {
                out.inTurn(e.name, [&e, &ui] {
                    reportNotExtracted(ui, e.name, notMadeReason(e.type));
                    return true;
                });
                continue;
            }
            if (e.isDir) {
                out.folder(e.name, [&e, &toPath, &ui] {
                    ExtractFolderEntry(toPath, e.name, ui);
                    return true;
                });
                continue;
            }
            // Only the file's unbuffered reads are used here: several workers share it.
            out.submit(kCopyJobBytes, e.name, [&in, &e, &toPath](common::Interaction& log) {
                extractFile(in, e, toPath, log);
                return true;
            });
        }
        out.drain();
        // Whatever came after the cut is lost: never a clean run.
        if (cutInHeader_ && std::find(marks.begin(), marks.end(), true) != marks.end())
            ui.showMessage(common::MessageKind::Warning, kTitle, kCutInHeader);
        archive_.EntryData.clear();
        return 0;
    }

private:
    void walk(InputFile& in) {
        std::optional<std::string> longName;
        PaxValues pax;
        std::array<std::uint8_t, kBlockBytes> block{};
        for (;;) {
            const std::uint64_t at = in.tell();
            if (!in.read(block.data(), block.size())) {
                cutInHeader_ = at < in.size(); // a part of a header: the archive was cut there
                break;
            }
            std::string name = withoutZeros(field(block, kNameAt, kNameBytes));
            if (name.empty()) break;
            const char type = static_cast<char>(block[kTypeAt]);
            std::uint64_t size = numberField(field(block, kSizeAt, 12));
            const std::uint64_t dataPosition = in.tell();

            if (type == 'L' || type == 'x' || type == 'X') {
                std::string record = in.text(static_cast<std::size_t>(std::min(size, kRecordLimit)));
                if (type == 'L') longName = untilZero(record);
                else parsePax(record, pax);
            } else if (type != 'K' && type != 'g') {
                ListedEntry e;
                if (longName) e.name = *longName;
                else if (pax.path) e.name = *pax.path;
                else {
                    // Only POSIX ustar has a prefix here; GNU tar keeps other fields in that area.
                    std::string prefix = field(block, kMagicAt, 6) == std::string("ustar\0", 6)
                                             ? untilZero(field(block, kPrefixAt, kPrefixBytes))
                                             : std::string();
                    e.name = prefix.empty() ? name : prefix + "/" + name;
                }
                e.name = archiveText(e.name);
                if (pax.size) size = *pax.size;
                std::int64_t mtime = pax.mtime ? *pax.mtime : static_cast<std::int64_t>(numberField(field(block, kMtimeAt, 12)));
                unixToDos(mtime, e.dosDate, e.dosTime);
                e.packedBytes = e.sizeBytes = size;
                e.attributes = static_cast<std::uint32_t>(octalField(field(block, kModeAt, 8)) & 07777);
                e.method = "Stored";
                e.type = type;
                e.isDir = (size == 0 && common::endsWith(e.name, "/")) || type == '5';
                e.comment = "Not Supported";
                e.dataPosition = dataPosition;
                const std::uint64_t checksum = octalField(field(block, kChksumAt, 8));
                checksum_.push_back(static_cast<std::uint32_t>(checksum));
                headerOk_.push_back(headerChecksumHolds(block, checksum));
                entries_.push_back(std::move(e));
                longName.reset();
                pax = {};
            }
            // Links carry no data whatever their size field says; everything else is padded to blocks.
            std::uint64_t skip = isLink(type) ? 0 : paddedBytes(size);
            if (skip > in.size()) break;
            in.seek(dataPosition + skip);
            if (!in.ok()) break;
        }
    }

    /// The writer's chunk, the memory a copying job holds.
    static constexpr std::uint64_t kCopyJobBytes = 256 * 1024;

    static void extractFile(InputFile& in, const ListedEntry& e, const std::string& toPath, common::Interaction& ui) {
        const std::uint64_t available =
            e.dataPosition < in.size() ? std::min<std::uint64_t>(e.sizeBytes, in.size() - e.dataPosition) : 0;
        // A file the archive ends in the middle of is damaged: no part of it is left.
        if (available != e.sizeBytes) {
            reportDamaged(ui, e.name, "the archive ends inside its data");
            return;
        }
        std::uint64_t copied = 0;
        std::string destination = toPath, reason;
        int status = WriteEntryStream(
            e.name, destination,
            [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
                std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, available - copied));
                if (want == 0) return 0;
                std::size_t got = in.readAt(e.dataPosition + copied, buffer, want);
                if (got == 0) return -1;
                copied += got;
                return static_cast<long long>(got);
            },
            e.dosDate, e.dosTime, ui, &reason, e.sizeBytes);
        if (status != 0 && status != kEntryKept) ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(e.name, reason));
    }

    std::vector<std::uint32_t> checksum_; // as stored
    std::vector<bool> headerOk_;          // the entry's header passed its checksum
    bool cutInHeader_ = false;            // the file ends inside a header block
};

} // namespace

std::unique_ptr<ForeignReader> makeTarReader(CurrentArchive& archive) { return std::make_unique<TarReader>(archive); }

} // namespace readers
