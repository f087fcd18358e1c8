#include "readers/tar_format.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace readers::tar {

namespace {

/// Long-name, long-link and pax records beyond this are not names any archiver writes.
constexpr std::uint64_t kRecordLimit = 1 << 20;
/// Records before one member: more is a loop of headers, not an archive.
constexpr int kMaxRecords = 32;
/// Pieces of one sparse file; GNU tar's maps are far smaller.
constexpr std::size_t kMaxSparsePieces = 1 << 20;

// ustar header layout (POSIX.1-1988 / pax), and the GNU fields in the ustar prefix area.
constexpr std::size_t kNameAt = 0, kNameBytes = 100, kModeAt = 100, kSizeAt = 124, kMtimeAt = 136, kChksumAt = 148, kTypeAt = 156,
                      kLinkAt = 157, kLinkBytes = 100, kMagicAt = 257, kPrefixAt = 345, kPrefixBytes = 155;
constexpr std::size_t kGnuSparseAt = 386, kGnuSparseEntries = 4, kGnuIsExtendedAt = 482, kGnuRealSizeAt = 483;
constexpr std::size_t kGnuExtensionEntries = 21, kGnuExtensionIsExtendedAt = 504, kSparseEntryBytes = 24;
static_assert(kGnuSparseAt + kGnuSparseEntries * kSparseEntryBytes == kGnuIsExtendedAt);
static_assert(kGnuExtensionEntries * kSparseEntryBytes == kGnuExtensionIsExtendedAt);

using Block = std::array<std::uint8_t, kBlockBytes>;

std::string_view field(const Block& block, std::size_t at, std::size_t bytes) {
    return {reinterpret_cast<const char*>(block.data() + at), bytes};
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
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned digit = c >= '0' && c <= '7' ? static_cast<unsigned>(c - '0') : 0;
        if (value >> 60) return UINT64_MAX;
        value = value * 8 + digit;
    }
    return value;
}

/// Size fields: GNU tar writes values too large for octal in base-256 (high bit set).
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

/// Time fields may be negative (before 1970): base-256 in two's complement.
std::int64_t signedNumberField(std::string_view raw) {
    if (!raw.empty() && static_cast<unsigned char>(raw[0]) == 0xFF) {
        std::int64_t value = -1;
        for (std::size_t i = 1; i < raw.size(); ++i)
            value = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << 8 | static_cast<unsigned char>(raw[i]));
        return value;
    }
    const std::uint64_t value = numberField(raw);
    return value > std::uint64_t(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

/// A pax time: "[-]seconds[.fraction]", to whole seconds and nanoseconds (rounded down).
bool paxTime(std::string_view text, std::int64_t& seconds, std::uint32_t& nanoseconds) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const auto dot = text.find('.');
    const auto whole = decimal(text.substr(0, dot));
    if (!whole || *whole > std::uint64_t(INT64_MAX)) return false;
    std::uint32_t ns = 0;
    if (dot != std::string_view::npos) {
        std::string_view fraction = text.substr(dot + 1);
        std::uint32_t scale = 100'000'000;
        for (std::size_t i = 0; i < fraction.size(); ++i) {
            if (fraction[i] < '0' || fraction[i] > '9') return false;
            if (i < 9) ns += static_cast<std::uint32_t>(fraction[i] - '0') * scale;
            scale /= 10;
        }
    }
    seconds = static_cast<std::int64_t>(*whole);
    nanoseconds = ns;
    if (negative) {
        seconds = -seconds;
        if (ns) {
            seconds -= 1;
            nanoseconds = 1'000'000'000 - ns;
        }
    }
    return true;
}

/// Per-member values a pax header ("length key=value\n" records) sets.
struct Pax {
    std::optional<std::string> path, linkpath, sparseName;
    std::optional<std::uint64_t> size, sparseRealSize, sparseMajor;
    std::optional<std::int64_t> mtime;
    std::uint32_t mtimeNanoseconds = 0;
    // GNU sparse 0.0 repeats offset/numbytes records; 0.1 keeps them in one map.
    std::vector<std::uint64_t> sparseNumbers;
    bool sparseMap = false, sparseTooLarge = false;
};

void addSparseNumber(Pax& pax, std::uint64_t n) {
    if (pax.sparseNumbers.size() >= 2 * kMaxSparsePieces) pax.sparseTooLarge = true;
    else pax.sparseNumbers.push_back(n);
}

void parsePax(std::string_view text, Pax& pax) {
    while (!text.empty()) {
        auto space = text.find(' ');
        if (space == std::string_view::npos) return;
        const auto length = decimal(text.substr(0, space));
        if (!length || *length <= space + 1 || *length > text.size()) return;
        std::string_view record = text.substr(space + 1, *length - space - 1);
        if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
        text.remove_prefix(*length);
        const auto eq = record.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = record.substr(0, eq);
        const auto value = record.substr(eq + 1);
        if (key == "path") pax.path = std::string(value);
        else if (key == "linkpath") pax.linkpath = std::string(value);
        else if (key == "size") pax.size = decimal(value);
        else if (key == "mtime") {
            std::int64_t seconds = 0;
            std::uint32_t ns = 0;
            if (paxTime(value, seconds, ns)) {
                pax.mtime = seconds;
                pax.mtimeNanoseconds = ns;
            }
        } else if (key == "GNU.sparse.name") pax.sparseName = std::string(value);
        else if (key == "GNU.sparse.size" || key == "GNU.sparse.realsize") pax.sparseRealSize = decimal(value);
        else if (key == "GNU.sparse.major") pax.sparseMajor = decimal(value);
        else if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") {
            pax.sparseMap = true;
            addSparseNumber(pax, decimal(value).value_or(UINT64_MAX));
        } else if (key == "GNU.sparse.map") {
            pax.sparseMap = true;
            for (std::size_t at = 0; at <= value.size();) {
                auto comma = value.find(',', at);
                if (comma == std::string_view::npos) comma = value.size();
                addSparseNumber(pax, decimal(value.substr(at, comma - at)).value_or(UINT64_MAX));
                at = comma + 1;
            }
        }
        // uid, gid, uname, gname, atime, ctime: ownership is not restored, access times are now.
    }
}

std::uint64_t padded(std::uint64_t size) {
    return size > UINT64_MAX - kBlockBytes ? UINT64_MAX : (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

/// A record's text (its first `kRecordLimit` bytes), the input moved past its padding.
bool readRecord(Input& in, std::uint64_t size, std::string& text) {
    const std::size_t want = static_cast<std::size_t>(std::min(size, kRecordLimit));
    text.assign(want, '\0');
    if (!in.read(reinterpret_cast<std::uint8_t*>(text.data()), want)) return false;
    return in.skip(padded(size) - want);
}

/// Old GNU sparse entries (offset, bytes) of a header or extension block, up to an empty one.
void gnuSparseEntries(const Block& block, std::size_t at, std::size_t count, Member& m) {
    for (std::size_t i = 0; i < count; ++i, at += kSparseEntryBytes) {
        if (block[at] == 0) return;
        if (m.sparseMap.size() >= kMaxSparsePieces) {
            m.damaged = true;
            return;
        }
        m.sparseMap.push_back({numberField(field(block, at, 12)), numberField(field(block, at + 12, 12))});
    }
}

/// The map of pax sparse 1.0 at the start of the data: decimal lines, the count of pieces then
/// offset and size of each, padded to a whole block.
bool readSparseMapInData(Input& in, Member& m) {
    std::vector<std::uint64_t> numbers;
    std::optional<std::uint64_t> count;
    std::string current;
    std::uint64_t mapBytes = 0;
    Block block{};
    while (!count || numbers.size() < 2 * *count) {
        if (mapBytes + kBlockBytes > m.dataBytes || !in.read(block.data(), block.size())) return false;
        mapBytes += kBlockBytes;
        for (std::uint8_t byte : block) {
            if (count && numbers.size() == 2 * *count) break;
            if (byte != '\n') {
                if (byte < '0' || byte > '9' || current.size() > 20) return false;
                current.push_back(static_cast<char>(byte));
                continue;
            }
            const auto n = decimal(current);
            current.clear();
            if (!n) return false;
            if (!count) {
                if (*n > kMaxSparsePieces) return false;
                count = *n;
            } else {
                numbers.push_back(*n);
            }
        }
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) m.sparseMap.push_back({numbers[i], numbers[i + 1]});
    m.dataBytes -= mapBytes;
    return true;
}

/// The header's own checksum holds: the sum of its bytes with the checksum field counted as
/// spaces, taken unsigned (POSIX) or signed (some old writers), as GNU tar accepts either.
bool checksumHolds(const Block& block) {
    const std::uint64_t stored = octalField(field(block, kChksumAt, 8));
    std::uint64_t unsignedSum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
        const std::uint8_t byte = i >= kChksumAt && i < kChksumAt + 8 ? std::uint8_t(' ') : block[i];
        unsignedSum += byte;
        signedSum += static_cast<std::int8_t>(byte);
    }
    return stored == unsignedSum || static_cast<std::int64_t>(stored) == signedSum;
}

bool hasGnuMagic(const Block& block) { return field(block, kMagicAt, 8) == std::string_view("ustar  \0", 8); }
bool hasUstarMagic(const Block& block) { return field(block, kMagicAt, 6) == std::string_view("ustar\0", 6); }

} // namespace

bool Member::isFolder() const {
    return type == '5' || type == 'D' || (!isLink() && !isSpecial() && dataBytes == 0 && common::endsWith(name, "/"));
}

std::uint32_t Member::unixMode() const {
    std::uint32_t kind = 0100000;
    if (isFolder()) kind = 0040000;
    else if (type == '2') kind = 0120000;
    else if (type == '3') kind = 0020000;
    else if (type == '4') kind = 0060000;
    else if (type == '6') kind = 0010000;
    return kind | (mode & 07777);
}

bool readMember(Input& in, Member& m, bool* cut) {
    m = {};
    std::optional<std::string> longName, longLink;
    Pax pax;
    Block block{};
    // Bytes that end inside a header or a record were cut there: what followed is missing.
    auto cutOff = [&] {
        if (cut) *cut = true;
        return false;
    };
    if (cut) *cut = false;
    for (int records = 0;; ++records) {
        if (records > kMaxRecords) return false;
        const std::optional<bool> end = in.atEnd();
        if (records == 0 && end.value_or(false)) return false;
        // After a record, or with bytes known to be left, a block that cannot be read was cut.
        if (!in.read(block.data(), block.size())) return records > 0 || end.has_value() ? cutOff() : false;
        const std::string name = withoutZeros(field(block, kNameAt, kNameBytes));
        if (name.empty()) return false; // the zero blocks at the end
        const char type = static_cast<char>(block[kTypeAt]);
        const std::uint64_t size = numberField(field(block, kSizeAt, 12));
        if (type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g') {
            std::string record;
            if (!readRecord(in, size, record)) return cutOff();
            if (type == 'L') longName = untilZero(record);
            else if (type == 'K') longLink = untilZero(record);
            else if (type != 'g') parsePax(record, pax); // global headers: not per-member values
            continue;
        }

        m.type = type;
        m.checksumOk = checksumHolds(block);
        if (pax.sparseName) m.name = *pax.sparseName;
        else if (longName) m.name = *longName;
        else if (pax.path) m.name = *pax.path;
        else {
            // Only POSIX ustar has a prefix here; GNU tar keeps other fields in that area.
            const std::string prefix = hasUstarMagic(block) ? untilZero(field(block, kPrefixAt, kPrefixBytes)) : "";
            m.name = prefix.empty() ? name : prefix + "/" + name;
        }
        if (pax.linkpath) m.link = *pax.linkpath;
        else if (longLink) m.link = *longLink;
        else m.link = untilZero(field(block, kLinkAt, kLinkBytes));
        m.mode = static_cast<std::uint32_t>(octalField(field(block, kModeAt, 8)) & 07777);
        m.mtime = pax.mtime ? *pax.mtime : signedNumberField(field(block, kMtimeAt, 12));
        m.mtimeNanoseconds = pax.mtime ? pax.mtimeNanoseconds : 0;
        m.dataBytes = pax.size ? *pax.size : size;

        if (type == 'S' && hasGnuMagic(block)) {
            m.sparse = true;
            m.realSize = numberField(field(block, kGnuRealSizeAt, 12));
            gnuSparseEntries(block, kGnuSparseAt, kGnuSparseEntries, m);
            // Extension blocks follow while the last one read says so.
            for (bool extended = block[kGnuIsExtendedAt] != 0; extended;) {
                if (!in.read(block.data(), block.size())) return cutOff();
                gnuSparseEntries(block, 0, kGnuExtensionEntries, m);
                extended = block[kGnuExtensionIsExtendedAt] != 0;
            }
        }
        const std::uint64_t start = in.tell();
        const std::uint64_t total = m.isLink() ? 0 : padded(m.dataBytes); // links carry no data whatever their size says
        if (m.isLink()) m.dataBytes = 0;
        if (pax.sparseMajor == 1 && !m.isLink()) {
            m.sparse = true;
            m.realSize = pax.sparseRealSize.value_or(0);
            if (!readSparseMapInData(in, m)) {
                m.damaged = true;
                m.dataBytes = 0;
            }
        } else if (pax.sparseMap) {
            m.sparse = true;
            m.realSize = pax.sparseRealSize.value_or(0);
            if (pax.sparseTooLarge || pax.sparseNumbers.size() % 2 != 0) m.damaged = true;
            for (std::size_t i = 0; i + 1 < pax.sparseNumbers.size(); i += 2)
                m.sparseMap.push_back({pax.sparseNumbers[i], pax.sparseNumbers[i + 1]});
        }
        m.dataPosition = in.tell();
        const std::uint64_t consumed = m.dataPosition - start;
        m.paddedBytes = total > consumed ? total - consumed : 0;
        if (m.sparse) {
            std::uint64_t stored = 0;
            for (const auto& piece : m.sparseMap) stored += std::min(piece.bytes, UINT64_MAX - stored);
            if (!platform::validSparseMap(m.sparseMap, m.realSize) || stored != m.dataBytes) m.damaged = true;
        } else {
            m.realSize = m.dataBytes;
        }
        return true;
    }
}

bool skipData(Input& in, const Member& m) {
    const std::uint64_t at = in.tell();
    if (at < m.dataPosition) return false;
    const std::uint64_t read = at - m.dataPosition;
    return read <= m.paddedBytes && in.skip(m.paddedBytes - read);
}

} // namespace readers::tar
