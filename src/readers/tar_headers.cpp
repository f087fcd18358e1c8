// The TAR header walk: ustar, GNU and pax headers. Long names come from the ustar prefix, GNU
// long-name records and pax headers; those records are not entries.
#include "readers/tar_headers.h"

#include "common/text.h"

#include <array>
#include <optional>

namespace readers {

namespace {


// Turns a stream of 512-byte TAR blocks into one visitor call per entry, reading strictly forward.
// Each pass reads a header block, decodes its fixed-position fields through the small text and
// number helpers, then either stores a record's contents or builds an entry. Long-name and pax
// records leave their values in state that outlives the pass, and the next real entry consumes and
// clears it. Every pass that goes on ends by skipping the unread data and padding, so the next
// read starts on a header.
constexpr std::size_t kBlockBytes = kTarBlockBytes;
/// Long-name and pax records beyond this are not names any archiver writes.
constexpr std::uint64_t kRecordLimit = 1 << 20;

// ustar header layout (POSIX.1-1988 / pax).
constexpr std::size_t kNameAt = 0, kNameBytes = 100, kModeAt = 100, kSizeAt = 124, kMtimeAt = 136, kChksumAt = 148,
                      kTypeAt = 156, kMagicAt = 257, kPrefixAt = 345, kPrefixBytes = 155;

// The explicit length keeps embedded zero bytes, so each caller decides whether to drop them or
// stop at the first.
std::string field(const std::array<std::uint8_t, kBlockBytes>& block, std::size_t at, std::size_t bytes) {
    return std::string(reinterpret_cast<const char*>(block.data() + at), bytes);
}

std::string withoutZeros(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '\0') out.push_back(c);
    return out;
}

// A field filled to its last byte has no terminator; `find` then gives npos and `substr` returns
// the whole field.
std::string untilZero(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

/// Octal numbers as the archive's writers pad them: zero bytes dropped, spaces trimmed, leading
/// "0"s dropped; a character that is not a digit counts 0.
std::uint64_t octalField(std::string_view raw) {
    // Example: "0000644" plus a zero byte becomes "644", which is 6*64 + 4*8 + 4 = 420. A field of
    // only zeros and spaces yields 0.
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
        // The marker bit is masked off and the remaining bytes are read big-endian: 0x80, six zero
        // bytes, 0x02 and four zero bytes give 2 * 2^32 = 8589934592.
        std::uint64_t value = static_cast<unsigned char>(raw[0]) & 0x7Fu;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            // The next shift would push set bits off the top, so the value saturates instead of
            // wrapping to a small number.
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

// Values land in `pax` as records are parsed, so a malformed record ends the parse but keeps what
// came before it. A repeated key takes its last accepted value.
void parsePax(std::string_view text, PaxValues& pax) {
    while (!text.empty()) {
        auto space = text.find(' ');
        if (space == std::string_view::npos) return;
        std::uint64_t length = 0;
        for (char c : text.substr(0, space)) {
            if (c < '0' || c > '9') return;
            length = length * 10 + static_cast<unsigned>(c - '0');
            // Stopping here also bounds `length` by the text, so a long run of digits cannot
            // overflow it.
            if (length > text.size()) return;
        }
        // The length counts its own digits, the space and the newline: "12 path=a/b\n" is 3 + 8 +
        // 1 = 12 bytes. A smaller length would make the subtraction below wrap, and a length of 0
        // would never advance the loop.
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
                // Fractions are cut off, so "1700000000.25" gives 1700000000. A minus sign is not
                // a digit, so a negative time is rejected and the header's own field is used.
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

} // namespace

std::uint64_t tarPaddedBytes(std::uint64_t size) {
    // Rounds up: 0 stays 0, 1 and 512 give 512, 513 gives 1024. Near the top of the range the
    // addition would wrap, so the result saturates.
    return size > UINT64_MAX - kBlockBytes ? UINT64_MAX : (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

bool isTarHeader(std::span<const std::uint8_t> block) {
    if (block.size() < kBlockBytes) return false;
    std::string stored(reinterpret_cast<const char*>(block.data() + kChksumAt), 8);
    // Without a digit the field would decode as 0 and could be compared as if it were a real
    // checksum.
    if (stored.find_first_of("01234567") == std::string::npos) return false;
    const std::uint64_t expected = octalField(stored);
    std::uint64_t sum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
        // The stored sum cannot include itself, so its eight bytes count as spaces; an all-zero
        // block therefore sums to 8 * 32 = 256.
        const std::uint8_t b = i >= kChksumAt && i < kChksumAt + 8 ? std::uint8_t(' ') : block[i];
        sum += b;
        signedSum += static_cast<std::int8_t>(b);
    }
    // The two sums differ only when a byte is 0x80 or above, each such byte counting 256 less in
    // the signed one.
    return expected == sum || static_cast<std::int64_t>(expected) == signedSum;
}

void walkTarHeaders(TarSource& source, const TarVisitor& visit) {
    std::optional<std::string> longName;
    PaxValues pax;
    std::array<std::uint8_t, kBlockBytes> block{};
    while (source.read(block.data(), block.size())) {
        std::string name = withoutZeros(field(block, kNameAt, kNameBytes));
        if (name.empty()) break;
        const char type = static_cast<char>(block[kTypeAt]);
        std::uint64_t size = numberField(field(block, kSizeAt, 12));
        // Taken right after the header block, so it is the offset of the first data byte.
        const std::uint64_t dataPosition = source.tell();
        std::uint64_t dataRead = 0;

        if (type == 'L' || type == 'x' || type == 'X') {
            // Caps the allocation at 1 MiB whatever size the header claims; the rest of a longer
            // record is skipped at the end of the pass.
            const std::size_t want = static_cast<std::size_t>(std::min(size, kRecordLimit));
            std::string record(want, '\0');
            if (!source.read(record.data(), record.size())) break;
            dataRead = want;
            if (type == 'L') longName = untilZero(record);
            else parsePax(record, pax);
        } else if (type != 'K' && type != 'g') {
            ListedEntry e;
            // A GNU long name wins over a pax path, and both win over the header's own prefix and
            // name.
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
            // Replaces the header's size for the skip below as well as for the row, since the next
            // header's position depends on it.
            if (pax.size) size = *pax.size;
            std::int64_t mtime = pax.mtime ? *pax.mtime : static_cast<std::int64_t>(numberField(field(block, kMtimeAt, 12)));
            unixToDos(mtime, e.dosDate, e.dosTime);
            e.packedBytes = e.sizeBytes = size;
            e.attributes = static_cast<std::uint32_t>(octalField(field(block, kModeAt, 8)) & 07777);
            e.method = "Stored";
            e.type = type;
            // Besides type 5, an empty entry whose name ends in a slash counts as a folder.
            e.isDir = (size == 0 && common::endsWith(e.name, "/")) || type == '5';
            e.comment = "Not Supported";
            e.dataPosition = dataPosition;
            // Cleared once used, so these values describe one entry and do not leak into the next.
            longName.reset();
            pax = {};
            if (!visit(e, static_cast<std::uint32_t>(octalField(field(block, kChksumAt, 8))), dataRead)) return;
        }
        // Links carry no data whatever their size field says; everything else is padded to blocks.
        const std::uint64_t padded = isTarLink(type) ? 0 : tarPaddedBytes(size);
        // The visitor's reads count too: with size 700 fully read, 1024 - 700 = 324 padding bytes
        // remain. The comparison comes first because the unsigned subtraction would otherwise
        // wrap.
        if (dataRead > padded || !source.skip(padded - dataRead)) break;
    }
}

} // namespace readers
