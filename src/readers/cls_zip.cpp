#include "readers/cls_zip.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/text.h"
#include "readers/codecs/parallel_inflate.h"
#include "readers/codecs/zip_aes.h"
#include "readers/codecs/zip_codec.h"
#include "readers/reduce.h"
#include "readers/host_system.h"
#include "readers/zip_crypto.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace readers {

namespace {

// Application note 4.3: record signatures and fixed sizes.
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kMaxCommentSize = 65535;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kAesMethod = 99;
// Extra fields of Unix metadata and names (application note 4.5, 4.6).
constexpr std::uint16_t kNtfsExtraId = 0x000A;
constexpr std::uint16_t kTimestampExtraId = 0x5455;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
// Host systems of "version made by" whose external attributes carry st_mode in the high half.
constexpr std::uint8_t kHostUnix = 3, kHostDarwin = 19;
// FILETIME (100 ns ticks since 1601-01-01) of 1970-01-01.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;

constexpr std::uint16_t kFlagEncrypted = 1;
constexpr std::uint16_t kFlagDescriptor = 8;
constexpr std::uint16_t kFlagStrongEncryption = 0x40;

constexpr std::string_view kTitle = "Bramble";

// Entries up to this size are decoded whole, then checked and written; larger ones stream
// through the decoder's window and are checked as they pass.
constexpr std::uint64_t kWholeEntryLimit = std::uint64_t(1) << 20;
// Most an entry that must be decrypted whole before its decoder sees it may take.
constexpr std::uint64_t kWholeDecryptLimit = std::uint64_t(64) << 20;
// The longest target a symbolic link may hold (PATH_MAX less its terminating zero).
constexpr std::uint64_t kMaxLinkTarget = 4095;
// Room read beyond a small entry's local header for its name and extra field.
constexpr std::uint64_t kLocalFieldsGuess = 512;

/// The archive's bytes: one file, or the parts of a split archive read as one run of bytes.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            Part part;
            part.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st{};
            if (part.fd < 0 || ::fstat(part.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                if (part.fd >= 0) ::close(part.fd);
                close();
                return;
            }
            part.start = size_;
            part.size = std::uint64_t(st.st_size);
            size_ += part.size;
            parts_.push_back(part);
        }
    }
    ~ArchiveFile() { close(); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    bool isOpen() const { return !parts_.empty(); }
    /// The one file's descriptor (for mapping); -1 for a split archive.
    int fd() const { return parts_.size() == 1 ? parts_[0].fd : -1; }
    std::uint64_t size() const { return size_; }
    std::size_t partCount() const { return parts_.size(); }
    /// Where part `disk` starts in the joined bytes (the end for a number past the last).
    std::uint64_t partStart(std::size_t disk) const { return disk < parts_.size() ? parts_[disk].start : size_; }
    /// Up to `n` bytes at `pos`; how many were read.
    std::size_t readAt(std::uint64_t pos, void* out, std::size_t n) const {
        auto* dst = static_cast<std::uint8_t*>(out);
        std::size_t done = 0;
        while (done < n && pos + done < size_) {
            const std::uint64_t at = pos + done;
            auto it = std::upper_bound(parts_.begin(), parts_.end(), at,
                                       [](std::uint64_t v, const Part& p) { return v < p.start; });
            const Part& part = *(it - 1);
            const auto want = std::size_t(std::min<std::uint64_t>(n - done, part.start + part.size - at));
            const auto got = ::pread(part.fd, dst + done, want, off_t(at - part.start));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += std::size_t(got);
        }
        return done;
    }
    std::string readText(std::uint64_t pos, std::size_t n) const {
        std::string s(n, '\0');
        s.resize(readAt(pos, s.data(), n));
        return s;
    }
    void close() {
        for (const Part& p : parts_) ::close(p.fd);
        parts_.clear();
        size_ = 0;
    }

private:
    struct Part {
        int fd = -1;
        std::uint64_t start = 0, size = 0;
    };
    std::vector<Part> parts_;
    std::uint64_t size_ = 0;
};

/// A buffer that grows without initialising and is reused from entry to entry.
class ScratchBuffer {
public:
    std::uint8_t* get(std::size_t n) {
        n = std::max<std::size_t>(n, 1);
        if (n > capacity_) {
            data_.reset();
            data_.reset(new std::uint8_t[n]);
            capacity_ = n;
        }
        return data_.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
};

/// A read-only view of part of the archive file, mapped so that large entries are not copied.
class Mapping {
public:
    Mapping(int fd, std::uint64_t offset, std::size_t length) {
        const auto page = std::uint64_t(::sysconf(_SC_PAGESIZE));
        const std::uint64_t aligned = offset / page * page;
        lead_ = offset - aligned;
        length_ = length + std::size_t(lead_);
        addr_ = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd, off_t(aligned));
        if (addr_ == MAP_FAILED) return;
        ::madvise(addr_, length_, MADV_SEQUENTIAL);
        data_ = static_cast<const std::uint8_t*>(addr_) + (offset - aligned);
    }
    ~Mapping() {
        if (addr_ != MAP_FAILED) ::munmap(addr_, length_);
    }
    /// Gives back the pages before `offset` (of the mapped range) that were read: the memory they
    /// count for is released, and a later read would fetch them again. Only in steps of 1 MiB.
    void releaseBefore(std::uint64_t offset) {
        const auto page = std::uint64_t(::sysconf(_SC_PAGESIZE));
        const std::uint64_t end = std::min<std::uint64_t>(offset + lead_, length_) / page * page;
        if (addr_ == MAP_FAILED || end < released_ + (std::uint64_t(1) << 20)) return;
        ::madvise(static_cast<char*>(addr_) + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }
    /// Gives back every page read so far; later steps go on as before.
    void releaseAll() {
        if (addr_ != MAP_FAILED) ::madvise(addr_, length_, MADV_DONTNEED);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    const std::uint8_t* data() const { return data_; }

private:
    void* addr_ = MAP_FAILED;
    std::size_t length_ = 0;
    std::uint64_t lead_ = 0, released_ = 0;
    const std::uint8_t* data_ = nullptr;
};

std::string archiveName(std::string_view bytes) { return common::decodeLegacyText(bytes); }

/// The data of the first extra field with `id`, or nullopt.
std::optional<std::string_view> extraField(std::string_view extra, std::uint16_t id) {
    common::ByteReader r(common::asBytes(extra));
    while (r.remaining() >= 4) {
        const std::uint16_t fieldId = r.u16le();
        const std::uint16_t size = r.u16le();
        if (size > r.remaining()) return std::nullopt;
        const std::size_t at = r.position();
        r.skip(size);
        if (fieldId == id) return extra.substr(at, size);
    }
    return std::nullopt;
}

/// Widens the fields that hold FFFFFFFF from the ZIP64 extended information (application note 4.5.3).
void applyZip64(ZipEntry& e, std::string_view extra) {
    common::ByteReader r(common::asBytes(extra));
    while (r.remaining() >= 4) {
        const std::uint16_t id = r.u16le();
        const std::uint16_t size = r.u16le();
        common::ByteReader field = r.sub(size);
        if (!r.ok()) return;
        if (id != kZip64ExtraId) continue;
        if (e.sizeBytes == 0xFFFFFFFFu && field.remaining() >= 8) e.sizeBytes = field.u64le();
        if (e.packedBytes == 0xFFFFFFFFu && field.remaining() >= 8) e.packedBytes = field.u64le();
        if (e.localHeaderOffset == 0xFFFFFFFFu && field.remaining() >= 8) e.localHeaderOffset = field.u64le();
        if (e.diskStart == 0xFFFFu && field.remaining() >= 4) e.diskStart = field.u32le();
        return;
    }
}

} // namespace

std::string zipEntryName(std::string_view stored, std::string_view extra) {
    // 0x7075: version 1, CRC-32 of the stored name, the name in UTF-8. A CRC that does not match
    // means the name was changed by a tool that did not know the field: the stored one holds.
    if (auto field = extraField(extra, kUnicodePathExtraId); field && field->size() > 5) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(field->data());
        const std::string_view unicode = field->substr(5);
        if (p[0] == 1 && common::le32(p + 1) == common::crc32(stored) && common::isValidUtf8(unicode))
            return std::string(unicode);
    }
    // The UTF-8 flag (bit 11) adds nothing: a name that is valid UTF-8 is taken as such with or
    // without it (many writers leave it clear), and one flagged but not valid falls back too.
    if (common::isValidUtf8(stored)) return std::string(stored);
    return common::cp437ToUtf8(stored);
}

std::pair<std::uint32_t, bool> zipMode(std::uint16_t madeBy, std::uint32_t externalAttributes, bool folder) {
    const std::uint8_t host = std::uint8_t(madeBy >> 8);
    std::uint32_t mode = externalAttributes >> 16;
    if ((host == kHostUnix || host == kHostDarwin) && mode != 0) {
        // Some writers leave the type out: the name says folder or file.
        if ((mode & 0170000) == 0) mode |= folder ? 0040000u : 0100000u;
        return {mode, true};
    }
    const std::uint32_t dos = externalAttributes & 0xFFu;
    if (folder || (dos & 0x10)) return {0040777u, false};
    return {(dos & 0x01) ? 0100444u : 0100666u, false};
}

void readZipMetadata(ZipEntry& e) {
    std::tie(e.mode, e.unixModeStored) = zipMode(e.madeBy, e.externalAttributes, !e.name.empty() && e.name.back() == '/');

    e.mtimeSeconds.reset();
    e.mtimeNanoseconds = 0;
    // NTFS field: 4 reserved bytes, then tags; tag 1 (24 bytes) holds mtime, atime, ctime.
    if (auto field = extraField(e.extra, kNtfsExtraId)) {
        common::ByteReader r(common::asBytes(*field));
        r.skip(4);
        while (r.ok() && r.remaining() >= 4) {
            const std::uint16_t tag = r.u16le(), size = r.u16le();
            common::ByteReader value = r.sub(size);
            if (!r.ok() || tag != 1 || size < 24) continue;
            const auto ticks = static_cast<std::int64_t>(value.u64le());
            if (ticks <= 0) break;
            const std::int64_t since1970 = ticks - kFileTimeOf1970;
            std::int64_t seconds = since1970 / 10000000, rest = since1970 % 10000000;
            if (rest < 0) {
                rest += 10000000;
                --seconds;
            }
            e.mtimeSeconds = seconds;
            e.mtimeNanoseconds = std::uint32_t(rest * 100);
            return;
        }
    }
    // Extended timestamp: flags, then the times they name, modification time first (signed
    // 32-bit seconds, UTC). The central copy holds only the modification time.
    if (auto field = extraField(e.extra, kTimestampExtraId); field && field->size() >= 5) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(field->data());
        if (p[0] & 1) e.mtimeSeconds = static_cast<std::int32_t>(common::le32(p + 1));
    }
}

namespace {

/// The fields local and central headers share, from the flags to the uncompressed size.
void readSharedFields(common::ByteReader& r, ZipEntry& e) {
    e.flags = r.u16le();
    e.method = r.u16le();
    e.dosTime = r.u16le();
    e.dosDate = r.u16le();
    e.crc = r.u32le();
    e.packedBytes = r.u32le();
    e.sizeBytes = r.u32le();
}

/// Parses one central directory header at the reader's position; false when it is not one or is cut short.
bool readCentralHeader(common::ByteReader& r, ZipEntry& e) {
    if (r.remaining() < kCentralHeaderSize || r.u32le() != kCentralSignature) return false;
    e.madeBy = r.u16le();
    e.needed = r.u16le();
    readSharedFields(r, e);
    const std::uint16_t nameLen = r.u16le(), extraLen = r.u16le(), commentLen = r.u16le();
    e.diskStart = r.u16le();
    e.internalAttributes = r.u16le();
    e.externalAttributes = r.u32le();
    e.localHeaderOffset = r.u32le();
    const std::string storedName = r.text(nameLen);
    e.extra = r.text(extraLen);
    const std::string storedComment = r.text(commentLen);
    if (!r.ok()) return false;
    e.name = zipEntryName(storedName, e.extra);
    e.comment = common::isValidUtf8(storedComment) ? storedComment : common::cp437ToUtf8(storedComment);
    applyZip64(e, e.extra);
    readZipMetadata(e);
    return true;
}

/// Fields of a local header (after its signature) as an entry, for archives without a directory.
ZipEntry localEntry(common::ByteReader& r, std::uint64_t offset) {
    ZipEntry e;
    e.needed = r.u16le();
    e.madeBy = e.needed;
    readSharedFields(r, e);
    const std::uint16_t nameLen = r.u16le(), extraLen = r.u16le();
    const std::string storedName = r.text(nameLen);
    e.extra = r.text(extraLen);
    e.name = zipEntryName(storedName, e.extra);
    e.localHeaderOffset = offset;
    applyZip64(e, e.extra);
    readZipMetadata(e);
    return e;
}

struct EndRecord {
    std::uint64_t position = 0; // of the end record in the file
    std::uint64_t count = 0;
    std::uint32_t disk = 0; // the number of the part holding the end record
    std::uint64_t directorySize = 0, directoryOffset = 0;
    std::string comment;
};

/// Finds the end of central directory record by searching backwards over the largest possible
/// comment; the last candidate whose directory lies before it wins.
std::optional<EndRecord> findEndRecord(const ArchiveFile& file) {
    if (file.size() < kEndRecordSize) return std::nullopt;
    const std::uint64_t span = std::min<std::uint64_t>(file.size(), kEndRecordSize + kMaxCommentSize);
    const std::uint64_t start = file.size() - span;
    std::vector<std::uint8_t> tail(std::size_t(span), 0);
    if (file.readAt(start, tail.data(), tail.size()) != tail.size()) return std::nullopt;
    for (std::size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
        if (tail[i] != 'P' || common::le32(&tail[i]) != kEndSignature) continue;
        EndRecord end;
        end.position = start + i;
        const std::uint8_t* p = &tail[i];
        // A split archive counts offsets from the start of the part that holds the record.
        const bool split = file.partCount() > 1;
        end.disk = common::le16(p + 4);
        const std::uint64_t directoryPart = split ? file.partStart(common::le16(p + 6)) : 0;
        end.count = common::le16(p + 8);
        end.directorySize = common::le32(p + 12);
        end.directoryOffset = common::le32(p + 16);
        const std::size_t commentLen = std::min<std::size_t>(common::le16(p + 20), tail.size() - i - kEndRecordSize);
        if (end.directorySize > end.position) continue;
        end.comment = archiveName(std::string_view(reinterpret_cast<const char*>(p + kEndRecordSize), commentLen));
        // ZIP64: the locator just before the end record points at the 64-bit end record.
        if ((end.count == 0xFFFF || end.directoryOffset == 0xFFFFFFFFu || end.directorySize == 0xFFFFFFFFu) &&
            end.position >= kZip64LocatorSize) {
            std::array<std::uint8_t, kZip64LocatorSize> loc{};
            std::array<std::uint8_t, kZip64EndSize> rec{};
            if (file.readAt(end.position - kZip64LocatorSize, loc.data(), loc.size()) == loc.size() &&
                common::le32(loc.data()) == kZip64LocatorSignature &&
                file.readAt((split ? file.partStart(common::le32(loc.data() + 4)) : 0) + common::le64(loc.data() + 8),
                            rec.data(), rec.size()) == rec.size() &&
                common::le32(rec.data()) == kZip64EndSignature) {
                end.count = common::le64(rec.data() + 24);
                end.directorySize = common::le64(rec.data() + 40);
                end.directoryOffset = common::le64(rec.data() + 48);
                if (split) end.directoryOffset += file.partStart(common::le32(rec.data() + 20));
                return end;
            }
        }
        end.directoryOffset += directoryPart;
        return end;
    }
    return std::nullopt;
}

std::uint32_t signatureAt(const ArchiveFile& file, std::uint64_t pos) {
    std::array<std::uint8_t, 4> b{};
    return file.readAt(pos, b.data(), 4) == 4 ? common::le32(b.data()) : 0;
}

/// The next offset from `pos` on that holds a local, central or descriptor signature.
std::optional<std::uint64_t> findNextHeader(const ArchiveFile& file, std::uint64_t pos) {
    std::vector<std::uint8_t> chunk(1 << 16);
    while (pos + 4 <= file.size()) {
        const std::size_t n = file.readAt(pos, chunk.data(), chunk.size());
        if (n < 4) return std::nullopt;
        for (std::size_t i = 0; i + 4 <= n; ++i) {
            if (chunk[i] != 'P' || chunk[i + 1] != 'K') continue;
            const std::uint32_t sig = common::le32(&chunk[i]);
            if (sig == kLocalSignature || sig == kCentralSignature || sig == kDescriptorSignature) return pos + i;
        }
        pos += n - 3;
    }
    return std::nullopt;
}

} // namespace

std::string zipMethodName(std::uint16_t method) {
    static constexpr std::array<const char*, 13> kNames = {
        "No Compression",  "Shrunk",   "Reduce Factor 1", "Reduce Factor 2",    "Reduce Factor 3",
        "Reduce Factor 4", "Imploded", "Tokenized",       "Deflated",           "Enhanced Deflating",
        "PKWARE Imploding", "Reserved", "BZip2"};
    if (method < kNames.size()) return kNames[method];
    switch (method) {
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 20: return "Zstandard";
    case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return "Unknown";
    }
}

std::string zipMethodText(const ZipEntry& entry) {
    if (entry.method != kAesMethod) return zipMethodName(entry.method);
    const auto field = codecs::zipAesField(entry.extra);
    if (!field) return zipMethodName(entry.method);
    std::string inner;
    switch (field->method) {
    case 0: inner = "Store"; break;
    case 8: inner = "Deflate"; break;
    case 9: inner = "Deflate64"; break;
    default: inner = zipMethodName(field->method);
    }
    return "AES-" + std::to_string(field->keyBits()) + " " + inner;
}

namespace {

bool isFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string numbered(const std::string& base, std::string_view lead, unsigned n, std::size_t width) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return base + "." + std::string(lead) + digits;
}

/// The number of the part that holds the end record of `path` (the last part of a spanned set).
std::optional<unsigned> endRecordDisk(const std::string& path) {
    const ArchiveFile file({path});
    if (!file.isOpen()) return std::nullopt;
    const auto end = findEndRecord(file);
    if (!end) return std::nullopt;
    return end->disk;
}

} // namespace

ZipVolumes zipVolumes(const std::string& path) {
    ZipVolumes v;
    v.parts = {path};
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return v;
    const std::string base = path.substr(0, dot);
    const std::string ext = path.substr(dot + 1);
    const bool zipEnding = common::toUpperAscii(ext) == "ZIP";
    const bool zNumber = ext.size() >= 3 && (ext[0] == 'z' || ext[0] == 'Z') && allDigits(std::string_view(ext).substr(1));
    if (zNumber || (zipEnding && (isFile(base + ".z01") || isFile(base + ".Z01")))) {
        // NAME.z01, NAME.z02, ... then NAME.zip, which holds the directory and says how many came before.
        const char z = zNumber ? ext[0] : (isFile(base + ".z01") ? 'z' : 'Z');
        std::string last = zipEnding ? path : base + (z == 'Z' ? ".ZIP" : ".zip");
        if (!zipEnding && !isFile(last) && isFile(base + (z == 'Z' ? ".zip" : ".ZIP"))) last = base + (z == 'Z' ? ".zip" : ".ZIP");
        v.parts.clear();
        if (!isFile(last)) {
            v.missing = last;
            return v;
        }
        unsigned before = 0;
        if (const auto disk = endRecordDisk(last)) before = *disk;
        else while (isFile(numbered(base, std::string(1, z), before + 1, 2))) ++before;
        for (unsigned n = 1; n <= before; ++n) {
            const std::string part = numbered(base, std::string(1, z), n, 2);
            if (!isFile(part)) {
                v.missing = part;
                return v;
            }
            v.parts.push_back(part);
        }
        v.parts.push_back(last);
        return v;
    }
    if (ext.size() >= 3 && allDigits(ext)) {
        // NAME.001, NAME.002, ...: the bytes of one archive cut in pieces.
        const std::size_t width = ext.size();
        const bool zipBase = base.size() > 4 && common::toUpperAscii(base.substr(base.size() - 4)) == ".ZIP";
        if (!isFile(numbered(base, "", 1, width)) && !(zipBase && ext != numbered("", "", 1, width).substr(1)))
            return v; // a name that ends in digits, not one of a set
        v.parts.clear();
        unsigned n = 1;
        for (; isFile(numbered(base, "", n, width)); ++n) v.parts.push_back(numbered(base, "", n, width));
        if (v.parts.empty()) {
            v.missing = numbered(base, "", 1, width);
            return v;
        }
        // A gap: a later part is there, this one is not.
        for (unsigned later = n + 1; later <= n + 3; ++later)
            if (isFile(numbered(base, "", later, width))) {
                v.missing = numbered(base, "", n, width);
                return v;
            }
        v.next = numbered(base, "", n, width);
    }
    return v;
}

bool looksLikeZipPart(const std::string& path) {
    const ZipVolumes v = zipVolumes(path);
    if (v.parts.size() == 1 && v.next.empty() && v.missing.empty()) return false; // not named as a part
    if (!v.missing.empty()) return true; // named as one: the reader names what is missing
    std::array<std::uint8_t, 2> head{};
    const ArchiveFile first({v.parts.front()});
    return first.readAt(0, head.data(), head.size()) == 2 && head[0] == 'P' && head[1] == 'K';
}

/// Why an entry of `method` is not extracted: its name and number, as the user's tools name them.
std::string unsupportedMethodText(std::uint16_t method) {
    return "method " + zipMethodName(method) + " (" + std::to_string(method) + ") is not supported";
}

std::string zipSystemName(std::uint8_t system) {
    static constexpr std::array<const char*, 9> kLater = {"Windows NTFS", "MVS (OS/390 - Z/OS)", "VSE", "Acorn Risc", "VFAT", "Alternate MVS", "BeOS", "Tandem", "OS/400"};
    return hostSystemName(system, kLater);
}

Cls_Zip::Cls_Zip(CurrentArchive& archive) : ForeignReader(archive) {}
Cls_Zip::~Cls_Zip() = default;

const ZipTable::Row* Cls_Zip::row(std::int32_t FileNum) const {
    if (archive_.ArchiveKind != kKindZip) return nullptr;
    auto i = indexOf(FileNum, entries_.size());
    return i ? &entries_.row(*i) : nullptr;
}

std::string Cls_Zip::FileName(std::int32_t n) const {
    return row(n) ? entries_.name(std::size_t(n - 1)) : std::string();
}
bool Cls_Zip::IsDir(std::int32_t n) const {
    const ZipTable::Row* e = row(n);
    return e && e->packedBytes == 0 && entries_.isFolderName(std::size_t(n - 1));
}
std::uint64_t Cls_Zip::Compressed_Size(std::int32_t n) const { return row(n) ? row(n)->packedBytes : 0; }
std::uint64_t Cls_Zip::UnCompressed_Size(std::int32_t n) const { return row(n) ? row(n)->sizeBytes : 0; }
std::uint32_t Cls_Zip::CRC32(std::int32_t n) const { return row(n) ? row(n)->crc : 0; }
std::string Cls_Zip::Method(std::int32_t n) const {
    const ZipTable::Row* e = row(n);
    if (!e) return std::string();
    return e->method == kAesMethod ? zipMethodText(entries_[std::size_t(n - 1)]) : zipMethodName(e->method);
}
DateTime Cls_Zip::FileDateTime(std::int32_t n) const {
    const ZipTable::Row* e = row(n);
    if (!e) return DateTime{};
    if (e->mtimeSeconds != ZipTable::Row::kNoTime) {
        // UTC seconds, shown in local time as the DOS words are.
        const auto t = static_cast<time_t>(e->mtimeSeconds);
        struct tm local{};
        if (::localtime_r(&t, &local))
            return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                            local.tm_hour, local.tm_min, local.tm_sec, true};
    }
    return DosToDate(e->dosDate, e->dosTime);
}
bool Cls_Zip::Encrypted(std::int32_t n) const { return row(n) && (row(n)->flags & kFlagEncrypted); }
std::string Cls_Zip::VersionMadeBy(std::int32_t n) const {
    return row(n) ? versionText(std::uint8_t(row(n)->madeBy)) : std::string();
}
std::string Cls_Zip::VersionNeeded(std::int32_t n) const {
    return row(n) ? versionText(std::uint8_t(row(n)->needed)) : std::string();
}
std::string Cls_Zip::SystemMadeBy(std::int32_t n) const {
    return row(n) ? zipSystemName(std::uint8_t(row(n)->madeBy >> 8)) : std::string();
}
std::string Cls_Zip::SystemNeeded(std::int32_t n) const {
    return row(n) ? zipSystemName(std::uint8_t(row(n)->needed >> 8)) : std::string();
}
std::string Cls_Zip::CommentsFile(std::int32_t n) const {
    return row(n) ? std::string(entries_.comment(std::size_t(n - 1))) : std::string();
}

std::optional<std::uint32_t> Cls_Zip::attributes(std::int32_t n) const {
    const ZipTable::Row* e = row(n);
    if (!e) return std::nullopt;
    const std::uint8_t system = std::uint8_t(e->madeBy >> 8);
    if (system == 3) {
        // UNIX mode bits in the high half.
        const std::uint32_t mode = e->externalAttributes >> 16;
        if ((mode & 0170000) == 0040000) return 16u;
        return 32u | ((mode & 0200) ? 0u : 1u);
    }
    return e->externalAttributes & 0xFFu;
}

std::int16_t Cls_Zip::Get_Contents(const std::string& ZipName, common::Interaction& ui) {
    linkTargets_.clear();
    archive_.ArchivePath = ZipName;
    archive_.ArchiveComment.clear();
    archive_.ArchiveKind = kKindNone;
    archive_.ArchiveCount = 0;
    entries_.clear();
    const ZipVolumes volumes = zipVolumes(ZipName);
    parts_ = volumes.parts;
    directoryStart_ = directoryEnd_ = UINT64_MAX;
    if (!volumes.missing.empty()) {
        ui.showMessage(common::MessageKind::Warning, kTitle, std::string(kZipMissingPart) + volumes.missing);
        archive_.ArchiveCount = 0;
        archive_.ArchiveKind = kKindZip;
        return 0;
    }
    ArchiveFile file(parts_);
    if (!file.isOpen()) return 0;

    bool cutShort = false;
    // Reads central headers from `start` while they keep coming (at most `expected`).
    // Reads central headers from `start` while they keep coming (at most `expected`), a piece of
    // the directory at a time: a large directory is never held whole.
    // `bias`: what data in front of the archive moves every offset by.
    auto readDirectory = [&](std::uint64_t start, std::uint64_t bytes, std::uint64_t expected, std::uint64_t bias) {
        bytes = std::min(bytes, file.size() - std::min(start, file.size()));
        constexpr std::size_t kPieceBytes = 256 << 10;
        std::vector<std::uint8_t> piece;
        std::uint64_t pieceStart = start; // where piece[0] is in the file
        std::size_t at = 0;               // the next header in `piece`
        // At least `want` bytes from `at` in `piece` where the directory has them; the bytes there.
        auto fill = [&](std::size_t want) -> std::size_t {
            if (piece.size() - at >= want) return piece.size() - at;
            piece.erase(piece.begin(), piece.begin() + std::ptrdiff_t(at));
            pieceStart += at;
            at = 0;
            const std::uint64_t left = start + bytes - (pieceStart + piece.size());
            const std::size_t more = std::size_t(std::min<std::uint64_t>(std::max(want - piece.size(), kPieceBytes), left));
            const std::size_t had = piece.size();
            piece.resize(had + more);
            piece.resize(had + file.readAt(pieceStart + had, piece.data() + had, more));
            return piece.size();
        };
        while (entries_.size() < expected) {
            std::size_t need = kCentralHeaderSize;
            if (fill(need) >= need)
                need += std::size_t(common::le16(&piece[at + 28])) + common::le16(&piece[at + 30]) + common::le16(&piece[at + 32]);
            const std::size_t have = std::min(fill(need), need);
            common::ByteReader r(std::span<const std::uint8_t>(piece.data() + at, have));
            ZipEntry e;
            if (!readCentralHeader(r, e)) {
                cutShort = true;
                break;
            }
            at += need;
            e.localHeaderOffset += bias;
            if (file.partCount() > 1) e.localHeaderOffset += file.partStart(e.diskStart);
            e.diskStart = 0;
            entries_.push_back(e);
        }
    };

    if (auto end = findEndRecord(file)) {
        // Data put in front of the archive (self-extractors) moves every offset: find the
        // directory right before the end record when it is not where the record says.
        std::uint64_t bias = 0;
        std::uint64_t start = end->directoryOffset;
        if (signatureAt(file, start) != kCentralSignature && end->count > 0 &&
            signatureAt(file, end->position - end->directorySize) == kCentralSignature) {
            start = end->position - end->directorySize;
            bias = start - end->directoryOffset;
        }
        readDirectory(start, end->position > start ? end->position - start : 0, end->count, bias);
        directoryStart_ = start;
        directoryEnd_ = end->position;
        archive_.ArchiveComment = end->comment;
    } else if (volumes.parts.size() > 1 || !volumes.next.empty()) {
        // The parts found end before the archive does.
        ui.showMessage(common::MessageKind::Warning, kTitle, std::string(kZipMissingPart) + volumes.next);
        archive_.ArchiveCount = 0;
        archive_.ArchiveKind = kKindZip;
        return 0;
    } else {
        // No end record (a damaged or cut archive): walk the local headers up to the directory.
        ZipTable locals;
        std::optional<std::uint64_t> directory;
        bool unknownShown = false;
        std::uint64_t pos = 0;
        while (pos + 4 <= file.size()) {
            const std::uint32_t sig = signatureAt(file, pos);
            if (sig == kLocalSignature) {
                std::array<std::uint8_t, kLocalHeaderSize - 4> head{};
                if (file.readAt(pos + 4, head.data(), head.size()) != head.size()) break;
                const std::uint16_t nameLen = common::le16(&head[22]), extraLen = common::le16(&head[24]);
                const std::string nameAndExtra = file.readText(pos + kLocalHeaderSize, std::size_t(nameLen) + extraLen);
                std::string fields(reinterpret_cast<const char*>(head.data()), head.size());
                fields += nameAndExtra;
                common::ByteReader r(common::asBytes(fields));
                ZipEntry e = localEntry(r, pos);
                pos += kLocalHeaderSize + nameLen + extraLen + e.packedBytes;
                locals.push_back(e);
            } else if (sig == kDescriptorSignature) {
                pos += 4 + 12;
            } else if (sig == kCentralSignature) {
                directory = pos;
                break;
            } else {
                if (!unknownShown) ui.showMessage(common::MessageKind::Plain, kTitle, kZipUnknownHeader);
                unknownShown = true;
                // Entries with data descriptors carry no size here: look for the next header.
                auto next = findNextHeader(file, pos + 1);
                if (!next) break;
                pos = *next;
            }
        }
        if (directory) {
            directoryStart_ = *directory;
            directoryEnd_ = file.size();
            readDirectory(*directory, file.size() - *directory, UINT64_MAX, 0);
            cutShort = false; // the directory simply ends where the end record went missing
        } else {
            entries_ = std::move(locals);
        }
    }
    if (cutShort) ui.showMessage(common::MessageKind::Plain, kTitle, kZipErrorInZipfile);

    archive_.ArchiveCount = std::int32_t(std::min<std::size_t>(entries_.size(), INT32_MAX));
    archive_.ArchiveKind = kKindZip;
    return 0;
}

void ZipTable::push_back(const ZipEntry& e) {
    Row row;
    row.packedBytes = e.packedBytes;
    row.sizeBytes = e.sizeBytes;
    row.localHeaderOffset = e.localHeaderOffset;
    row.mtimeSeconds = e.mtimeSeconds.value_or(Row::kNoTime);
    row.crc = e.crc;
    row.externalAttributes = e.externalAttributes;
    row.mtimeNanoseconds = e.mtimeNanoseconds;
    row.madeBy = e.madeBy;
    row.needed = e.needed;
    row.flags = e.flags;
    row.method = e.method;
    row.dosTime = e.dosTime;
    row.dosDate = e.dosDate;
    // The extra field has given its sizes, name, mode and time: only a WinZip AES entry reads it again.
    row.text = e.method == kAesMethod ? arena_.add(e.name, {e.comment, e.extra}) : arena_.add(e.name, {e.comment});
    rows_.push_back(row);
}

const ZipEntry ZipTable::operator[](std::size_t i) const {
    const Row& row = rows_[i];
    ZipEntry e;
    e.madeBy = row.madeBy;
    e.needed = row.needed;
    e.flags = row.flags;
    e.method = row.method;
    e.dosTime = row.dosTime;
    e.dosDate = row.dosDate;
    e.crc = row.crc;
    e.packedBytes = row.packedBytes;
    e.sizeBytes = row.sizeBytes;
    e.externalAttributes = row.externalAttributes;
    e.localHeaderOffset = row.localHeaderOffset;
    e.name = arena_.name(row.text);
    e.comment = std::string(arena_.part(row.text, 0));
    e.extra = std::string(arena_.part(row.text, 1));
    std::tie(e.mode, e.unixModeStored) = zipMode(e.madeBy, e.externalAttributes, !e.name.empty() && e.name.back() == '/');
    if (row.mtimeSeconds != Row::kNoTime) e.mtimeSeconds = row.mtimeSeconds;
    e.mtimeNanoseconds = row.mtimeNanoseconds;
    return e;
}

EntryMeta zipEntryMeta(const ZipEntry& e) {
    EntryMeta meta = EntryMeta::fromDos(e.dosDate, e.dosTime);
    meta.mode = e.mode;
    if (e.mtimeSeconds) meta.mtime = platform::FileTime{*e.mtimeSeconds, e.mtimeNanoseconds};
    return meta;
}

/// One `unpack` run: the open archive, the password, and buffers reused from entry to entry.
struct Cls_Zip::Run {
    common::Interaction& ui;
    const ArchiveFile& file;
    Inflater& inflater;
    std::string toPath;
    std::optional<std::string> password;
    ScratchBuffer packed, output;
    /// The whole archive mapped, when it could be: small entries are read from it in place.
    const std::uint8_t* mapped = nullptr;
    /// When set, a link entry's checked target is kept here instead of being made on disk.
    std::optional<std::string>* linkCapture = nullptr;

    enum class Outcome { Next, Stop };

    Run(common::Interaction& u, const ArchiveFile& f, Inflater& i, const std::string& to)
        : ui(u), file(f), inflater(i), toPath(to) {}

    void message(std::string_view text) { ui.showMessage(common::MessageKind::Plain, kTitle, text); }

    /// The CRC or size fault of data checked as it passed (large entries); empty when it is whole.
    static std::string streamedFault(const ZipEntry& e, std::uint32_t crc, std::uint64_t bytes) {
        if (bytes > 0 && crc != e.crc) return "CRC calculation failed";
        if (bytes == 0 && e.crc != 0) return "CRC error";
        if (bytes != e.sizeBytes) return "Error in decompressed size";
        return {};
    }

    /// 0 when written; otherwise the failure is shown with the entry's name and the reason. A
    /// source that found damage (`fault` set) ends with -1: the entry is named as damaged and its
    /// file removed (a link entry is not made).
    int writeStream(const ZipEntry& e, const ChunkSource& source, const std::string& fault) {
        if (e.isSymlink()) {
            const int status = linkFromStream(e, source);
            if (!fault.empty()) reportDamaged(ui, e.name, fault);
            return status;
        }
        std::string destination = toPath, reason;
        EntryMeta meta = zipEntryMeta(e);
        meta.entryBytes = e.sizeBytes; // the size the overwrite question names
        const int status = WriteEntryStream(e.name, destination, source, meta, ui, &reason);
        if (!fault.empty()) reportDamaged(ui, e.name, fault);
        else if (status != 0 && status != kEntryKept) message(writeFailedText(e.name, reason));
        return status;
    }

    /// Checks and writes one decoded entry: a file, or a symbolic link whose target is the data.
    void finish(const ZipEntry& e, std::span<const std::uint8_t> data) {
        if (!e.isSymlink()) {
            CheckAndWrite(e.name, toPath, data, e.crc, e.sizeBytes, zipEntryMeta(e), ui);
            return;
        }
        // A damaged target would point somewhere else: no link is made.
        if (common::crc32(data) != e.crc) return reportDamaged(ui, e.name, "CRC calculation failed");
        if (data.size() != e.sizeBytes) return reportDamaged(ui, e.name, "Error in decompressed size");
        makeLink(e, std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    }

    /// A link entry whose data passes through a source that checks it: the link is made once the
    /// source has ended without a fault (0 when made).
    int linkFromStream(const ZipEntry& e, const ChunkSource& source) {
        std::string target;
        std::array<std::uint8_t, 4096> buffer{};
        for (;;) {
            const long long n = source(buffer.data(), buffer.size());
            if (n < 0) return 1; // the source has named the fault
            if (n == 0) break;
            target.append(reinterpret_cast<const char*>(buffer.data()), std::size_t(n));
            if (target.size() > kMaxLinkTarget) {
                reportNotExtracted(ui, e.name, kZipLinkTooLong);
                return 1;
            }
        }
        return makeLink(e, target);
    }

    /// Makes the symbolic link `e` holding `target` (or keeps the target for the listing).
    int makeLink(const ZipEntry& e, const std::string& target) {
        if (linkCapture) {
            *linkCapture = target;
            return 0;
        }
        std::string destination = toPath, reason;
        const int status = WriteEntrySymlink(e.name, destination, target, zipEntryMeta(e), ui, &reason);
        if (status != 0 && status != kEntryKept) message(writeFailedText(e.name, reason));
        return status;
    }

    /// Password check and decryption of the whole entry in `data`; false ends the run.
    bool decrypt(const ZipEntry& e, std::span<std::uint8_t>& data) {
        if (!password) {
            std::string answer = ui.askPassword(kZipPasswordTitle, kZipPasswordPrompt);
            if (answer.empty()) return false;
            password = std::move(answer);
        }
        Cls_Encrypt cipher;
        cipher.ZipPrepareKey(data, *password);
        const std::uint8_t check = (e.flags & kFlagDescriptor) ? std::uint8_t(e.dosTime >> 8) : std::uint8_t(e.crc >> 24);
        if (data.size() < Cls_Encrypt::kHeaderSize || data[Cls_Encrypt::kHeaderSize - 1] != check) {
            password.reset();
            return false;
        }
        data = data.subspan(Cls_Encrypt::kHeaderSize);
        cipher.ZipDecryptArray(data);
        return true;
    }

    /// The packed bytes of an entry from the archive, in pieces, decrypted on the way when it is
    /// encrypted (WinZip AES, or the traditional cipher).
    class Pieces final : public codecs::PackedSource {
    public:
        Pieces(const ArchiveFile& file, const std::uint8_t* mapped, std::uint64_t start, std::uint64_t bytes)
            : file_(file), mapped_(mapped), pos_(start), left_(bytes) {}
        codecs::ZipAesDecryptor* aes = nullptr;
        Cls_Encrypt* traditional = nullptr;
        bool shortRead = false;

        std::span<const std::uint8_t> next() override {
            if (left_ == 0) return {};
            constexpr std::size_t kPiece = 256 * 1024;
            const auto n = std::size_t(std::min<std::uint64_t>(left_, kPiece));
            std::span<std::uint8_t> piece;
            if (mapped_ && !aes && !traditional) {
                releaseBehind();
                const std::span<const std::uint8_t> view(mapped_ + pos_, n);
                pos_ += n;
                left_ -= n;
                return view;
            }
            if (!buffer_) buffer_.reset(new std::uint8_t[n]); // the first piece is the largest
            const std::size_t got = file_.readAt(pos_, buffer_.get(), n);
            if (got < n) {
                shortRead = true;
                left_ = 0;
            } else {
                left_ -= n;
            }
            pos_ += got;
            piece = {buffer_.get(), got};
            if (aes) aes->decrypt(piece);
            if (traditional) traditional->ZipDecryptArray(piece);
            return piece;
        }

    private:
        /// Gives back the mapped pages of the pieces read before the last one, so that one large
        /// entry holds only a few pieces of the archive in memory. Unwritten pages of a private
        /// file mapping read back the same bytes, should anyone still look at them.
        void releaseBehind() {
            constexpr std::uint64_t kStep = 4u << 20;
            const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
            const auto before = reinterpret_cast<std::uintptr_t>(mapped_ + pos_) / page * page;
            const std::uintptr_t from = std::max(released_, (reinterpret_cast<std::uintptr_t>(mapped_ + start_) + page - 1) / page * page);
            if (before < from + kStep) return;
            ::madvise(reinterpret_cast<void*>(from), before - from, MADV_DONTNEED);
            released_ = before;
        }

        const ArchiveFile& file_;
        const std::uint8_t* mapped_;
        std::uint64_t pos_, left_, start_ = pos_;
        std::uintptr_t released_ = 0;
        std::unique_ptr<std::uint8_t[]> buffer_;
    };

    /// Asks for the password when none was given yet in this run; false when none was typed.
    bool havePassword() {
        if (password) return true;
        std::string answer = ui.askPassword(kZipPasswordTitle, kZipPasswordPrompt);
        if (answer.empty()) return false;
        password = std::move(answer);
        return true;
    }

    /// A WinZip AES entry whose method only our own whole-buffer decoders know (Deflate64,
    /// Reduce): decrypted and authenticated whole, then decoded and checked before it is written.
    Outcome decryptedWhole(const ZipEntry& e, Pieces& pieces, std::uint64_t bytes, std::uint16_t method,
                           codecs::ZipAesDecryptor& keys, std::uint64_t codeAt, const codecs::ZipAesField& aes) {
        if (bytes > kWholeDecryptLimit || e.sizeBytes > kWholeDecryptLimit) {
            reportNotExtracted(ui, e.name, unsupportedMethodText(method) + " inside WinZip AES encryption for entries over 64 MiB");
            return Outcome::Next;
        }
        std::uint8_t* plain = packed.get(std::size_t(bytes));
        std::size_t got = 0;
        for (auto piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
            std::memcpy(plain + got, piece.data(), piece.size());
            got += piece.size();
        }
        std::array<std::uint8_t, codecs::kZipAesCodeSize> code{};
        if (got != bytes || file.readAt(codeAt, code.data(), code.size()) != code.size() || !keys.authentic(code)) {
            reportDamaged(ui, e.name, kZipAesAuthenticationFailed);
            return Outcome::Next;
        }
        const std::span<const std::uint8_t> input(plain, got);
        std::size_t produced = 0;
        std::uint8_t* out = nullptr;
        if (method == 9) {
            const auto capacity = std::size_t(std::min(e.sizeBytes, inflateBound(input.size(), true)));
            out = output.get(capacity);
            const InflateResult r = inflater.decode(input, {out, capacity}, true);
            if (r.failed() || r.code != 0) {
                const auto text = inflateMessage(r);
                reportDamaged(ui, e.name, text.empty() ? std::string_view("the data cannot be decoded") : text);
                return Outcome::Next;
            }
            produced = r.bytesWritten;
        } else {
            const auto capacity = std::size_t(std::min(e.sizeBytes, reduceBound(input.size())));
            out = output.get(capacity);
            produced = unreduce(input, method - 1, {out, capacity});
        }
        const std::span<const std::uint8_t> data(out, produced);
        // AE-2 stores no CRC: the authentication code, checked above, stands for it.
        const std::uint32_t expectedCrc = aes.version == 1 ? e.crc : common::crc32(data);
        if (e.isSymlink()) {
            // A damaged target would point somewhere else: no link is made.
            if (common::crc32(data) != expectedCrc || data.size() != e.sizeBytes)
                reportDamaged(ui, e.name, "CRC calculation failed");
            else
                makeLink(e, std::string(reinterpret_cast<const char*>(data.data()), data.size()));
            return Outcome::Next;
        }
        CheckAndWrite(e.name, toPath, data, expectedCrc, e.sizeBytes, zipEntryMeta(e), ui);
        return Outcome::Next;
    }

    /// An entry decoded and checked as its bytes pass: a library's method, an AES entry, a large
    /// entry of a split archive. Nothing is left under its name unless every check passed (the
    /// CRC, the size, the AES authentication code).
    Outcome streamed(const ZipEntry& e, std::uint64_t dataStart, std::uint64_t packedBytes, std::uint16_t method,
                     const std::optional<codecs::ZipAesField>& aes) {
        std::uint64_t start = dataStart, bytes = packedBytes;
        codecs::ZipAesDecryptor aesKeys;
        Cls_Encrypt cipher;
        const bool encrypted = (e.flags & kFlagEncrypted) != 0;
        if (aes) {
            if (!codecs::zipAesAvailable()) {
                reportNotExtracted(ui, e.name, "WinZip AES encryption needs libcrypto (package libssl3), which could not be loaded");
                return Outcome::Next;
            }
            const std::size_t saltBytes = aes->saltSize();
            const std::size_t overhead = saltBytes + codecs::kZipAesVerifierSize + codecs::kZipAesCodeSize;
            std::vector<std::uint8_t> head(saltBytes + codecs::kZipAesVerifierSize);
            if (packedBytes < overhead || file.readAt(dataStart, head.data(), head.size()) != head.size()) {
                reportDamaged(ui, e.name, "the encrypted data is cut short");
                return Outcome::Next;
            }
            if (!havePassword() ||
                !aesKeys.start(*password, *aes, std::span(head).first(saltBytes), std::span(head).subspan(saltBytes))) {
                password.reset();
                if (!ui.passwordUnavailable()) message(kZipPasswordIncorrect); // else the prompt said why
                return Outcome::Stop;
            }
            start += head.size();
            bytes -= overhead;
        } else if (encrypted) {
            std::array<std::uint8_t, Cls_Encrypt::kHeaderSize> head{};
            if (packedBytes < head.size() || file.readAt(dataStart, head.data(), head.size()) != head.size()) {
                reportDamaged(ui, e.name, "the encrypted data is cut short");
                return Outcome::Next;
            }
            if (!havePassword()) {
                if (!ui.passwordUnavailable()) message(kZipPasswordIncorrect); // else the prompt said why
                return Outcome::Stop;
            }
            cipher.ZipPrepareKey(head, *password);
            const std::uint8_t check =
                (e.flags & kFlagDescriptor) ? std::uint8_t(e.dosTime >> 8) : std::uint8_t(e.crc >> 24);
            if (head.back() != check) {
                password.reset();
                if (!ui.passwordUnavailable()) message(kZipPasswordIncorrect); // else the prompt said why
                return Outcome::Stop;
            }
            start += head.size();
            bytes -= head.size();
        }
        Pieces pieces(file, mapped, start, bytes);
        if (aes) pieces.aes = &aesKeys;
        else if (encrypted) pieces.traditional = &cipher;
        if (!codecs::zipStreamMethod(method)) return decryptedWhole(e, pieces, bytes, method, aesKeys, start + bytes, *aes);
        const codecs::ZipStreamEntry info{method, e.flags, e.sizeBytes, bytes, e.crc};
        const auto decoder = codecs::makeZipDecoder(info, pieces);
        const bool checkCrc = !(aes && aes->version == 2); // AE-2 stores no CRC: the code stands for it
        std::uint32_t crc = 0;
        std::uint64_t total = 0;
        std::string fault;
        auto refuse = [&](std::string reason) {
            fault = std::move(reason);
            return -1LL;
        };
        writeStream(e, [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
            const long long n = decoder->read(buffer, capacity);
            if (n < 0) return refuse(decoder->error());
            if (n > 0) {
                total += std::uint64_t(n);
                if (total > e.sizeBytes) return refuse("the data is longer than the size the archive states");
                crc = common::crc32Update(crc, buffer, std::size_t(n));
                return n;
            }
            if (aes) {
                while (!pieces.next().empty()) {
                }
                std::array<std::uint8_t, codecs::kZipAesCodeSize> code{};
                if (pieces.shortRead ||
                    file.readAt(start + bytes, code.data(), code.size()) != code.size() || !aesKeys.authentic(code))
                    return refuse(kZipAesAuthenticationFailed);
            }
            if (pieces.shortRead) return refuse("the data ends before its stated size");
            if (total != e.sizeBytes) return refuse("Error in decompressed size");
            if (checkCrc && crc != e.crc) return refuse("CRC calculation failed");
            return 0;
        }, fault);
        return Outcome::Next;
    }

    Outcome extract(const ZipEntry& e) {
        // Local header: signature, 26 bytes, then its own name and extra field. A small entry comes
        // in the same read as its header.
        // Encrypted entries are decrypted in place: they are read into a buffer of their own.
        std::uint8_t* block = nullptr;
        const std::uint8_t* view = nullptr;
        std::size_t viewBytes = 0;
        if (e.packedBytes <= kWholeEntryLimit && e.localHeaderOffset < file.size()) {
            const auto want = std::size_t(std::min<std::uint64_t>(
                file.size() - e.localHeaderOffset, kLocalHeaderSize + kLocalFieldsGuess + e.packedBytes));
            if (mapped && !(e.flags & kFlagEncrypted)) {
                view = mapped + e.localHeaderOffset;
                viewBytes = want;
            } else {
                view = block = packed.get(want);
                viewBytes = file.readAt(e.localHeaderOffset, block, want);
            }
        }
        const std::size_t blockBytes = block ? viewBytes : 0;
        std::array<std::uint8_t, kLocalHeaderSize> head{};
        if (viewBytes >= kLocalHeaderSize) std::memcpy(head.data(), view, kLocalHeaderSize);
        else if (file.readAt(e.localHeaderOffset, head.data(), head.size()) != head.size()) head.fill(0);
        if (common::le32(head.data()) != kLocalSignature) {
            reportDamaged(ui, e.name, kZipErrorInZipfile);
            return Outcome::Next;
        }
        const std::uint64_t dataStart =
            e.localHeaderOffset + kLocalHeaderSize + common::le16(&head[26]) + common::le16(&head[28]);
        // Never more than the file holds, whatever the directory claims.
        const std::uint64_t available = file.size() > dataStart ? file.size() - dataStart : 0;
        const auto packedBytes = std::size_t(std::min(e.packedBytes, available));
        const bool encrypted = (e.flags & kFlagEncrypted) != 0;
        const std::uint16_t method = e.method;
        // A link's target is small: it is decoded whole and checked before the link is made.
        if (e.isSymlink() && (e.sizeBytes > kMaxLinkTarget || packedBytes > kWholeEntryLimit)) {
            reportNotExtracted(ui, e.name, kZipLinkTooLong);
            return Outcome::Next;
        }

        if (encrypted && (e.flags & kFlagStrongEncryption)) {
            reportNotExtracted(ui, e.name, "PKWARE strong encryption is not supported");
            return Outcome::Next;
        }
        std::optional<codecs::ZipAesField> aes;
        if (method == kAesMethod) {
            aes = codecs::zipAesField(e.extra);
            if (!aes) {
                reportDamaged(ui, e.name, "the WinZip AES field of the entry is missing or damaged");
                return Outcome::Next;
            }
            const bool own = aes->method == 9 || (aes->method >= 2 && aes->method <= 5);
            if (!own && !codecs::zipStreamMethod(aes->method)) {
                reportNotExtracted(ui, e.name, unsupportedMethodText(aes->method) + " inside WinZip AES encryption");
                return Outcome::Next;
            }
            return streamed(e, dataStart, packedBytes, aes->method, aes);
        }
        const bool ownDecoder = method == 0 || method == 8 || method == 9 || (method >= 2 && method <= 5);
        if (!ownDecoder && !codecs::zipStreamMethod(method)) {
            reportNotExtracted(ui, e.name, unsupportedMethodText(method));
            return Outcome::Next;
        }
        // The methods of the libraries, and entries spread over the parts of a split archive
        // (no one mapping shows their bytes), stream in pieces.
        // Large encrypted ones too, so that no entry is read whole.
        if (!ownDecoder ||
            ((file.partCount() > 1 || encrypted) && packedBytes > kWholeEntryLimit && (method == 0 || method == 8)))
            return streamed(e, dataStart, packedBytes, method, std::nullopt);

        // Large stored entries go from the file to the output in chunks.
        if (method == 0 && !encrypted && packedBytes > kWholeEntryLimit) {
            std::uint64_t pos = dataStart, left = packedBytes, total = 0;
            std::uint32_t crc = 0;
            std::string fault;
            writeStream(e, [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
                const std::size_t n = file.readAt(pos, buffer, std::size_t(std::min<std::uint64_t>(capacity, left)));
                pos += n;
                left -= n;
                total += n;
                crc = common::crc32Update(crc, buffer, n);
                if (n == 0) fault = streamedFault(e, crc, total);
                return fault.empty() ? static_cast<long long>(n) : -1;
            }, fault);
            return Outcome::Next;
        }

        // The packed bytes: mapped when large and only read, else read into a reused buffer.
        std::unique_ptr<Mapping> mapping;
        std::span<std::uint8_t> data;
        std::span<const std::uint8_t> input;
        if (!encrypted && packedBytes > kWholeEntryLimit) {
            mapping = std::make_unique<Mapping>(file.fd(), dataStart, packedBytes);
            if (mapping->data()) input = {mapping->data(), packedBytes};
        }
        if (!input.data() && !block && view && dataStart - e.localHeaderOffset + packedBytes <= viewBytes)
            input = {view + (dataStart - e.localHeaderOffset), packedBytes};
        if (!input.data()) {
            const std::uint64_t inBlock = dataStart - e.localHeaderOffset;
            if (block && inBlock + packedBytes <= blockBytes) {
                data = {block + inBlock, packedBytes};
            } else {
                std::uint8_t* buf = packed.get(packedBytes);
                data = {buf, file.readAt(dataStart, buf, packedBytes)};
            }
            if (encrypted && !decrypt(e, data)) {
                if (!ui.passwordUnavailable()) message(kZipPasswordIncorrect); // else the prompt said why
                return Outcome::Stop;
            }
            input = data;
        }

        if (method == 0) {
            finish(e, input);
            return Outcome::Next;
        }
        if (method >= 2 && method <= 5) {
            const auto capacity = std::size_t(std::min(e.sizeBytes, reduceBound(input.size())));
            std::uint8_t* out = output.get(capacity);
            const std::size_t produced = unreduce(input, method - 1, {out, capacity});
            finish(e, {out, produced});
            return Outcome::Next;
        }

        const bool deflate64 = method == 9;
        if (e.sizeBytes <= kWholeEntryLimit) {
            const auto capacity = std::size_t(std::min(e.sizeBytes, inflateBound(input.size(), deflate64)));
            std::uint8_t* out = output.get(capacity);
            const InflateResult r = inflater.decode(input, {out, capacity}, deflate64);
            if (auto text = inflateMessage(r); !text.empty() || r.failed()) {
                reportDamaged(ui, e.name, text.empty() ? std::string_view("the data cannot be decoded") : text);
                return Outcome::Next;
            }
            finish(e, {out, r.bytesWritten});
            return Outcome::Next;
        }

        // Large entries stream through the decoder's window (a very large plain one on several cores).
        codecs::DeflateStream stream(inflater);
        stream.start(input, deflate64, e.sizeBytes, !encrypted);
        std::span<const std::uint8_t> pending;
        std::uint32_t crc = 0;
        std::uint64_t total = 0;
        std::string fault;
        writeStream(e, [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
            std::size_t filled = 0;
            while (filled < capacity) {
                if (pending.empty()) {
                    pending = stream.next();
                    // The packed pages read so far are not needed again: one entry of any size
                    // holds only a little of the archive in memory.
                    if (mapping) mapping->releaseBefore(stream.result().bytesRead);
                    if (pending.empty()) {
                        const InflateResult& r = stream.result();
                        if (auto text = inflateMessage(r); !text.empty() || r.failed()) {
                            fault = text.empty() ? std::string("the data cannot be decoded") : std::string(text);
                            return -1;
                        }
                        break;
                    }
                }
                const std::size_t n = std::min(capacity - filled, pending.size());
                std::memcpy(buffer + filled, pending.data(), n);
                pending = pending.subspan(n);
                filled += n;
            }
            crc = common::crc32Update(crc, buffer, filled);
            total += filled;
            if (filled == 0) fault = streamedFault(e, crc, total);
            return fault.empty() ? static_cast<long long>(filled) : -1;
        }, fault);
        return Outcome::Next;
    }
};

namespace {

/// Memory a job of the pipeline holds for `e` while it decodes: the packed bytes and the output of
/// a small entry, else the stream's chunk and window (the packed bytes of a large one are mapped).
std::uint64_t jobCost(const ZipEntry& e) {
    constexpr std::uint64_t kStreamBytes = 512 * 1024;
    // The libraries' decoders hold their dictionaries (touched only as far as the entry reaches).
    std::uint16_t method = e.method;
    if (method == kAesMethod) {
        const auto field = codecs::zipAesField(e.extra);
        method = field ? field->method : 0;
        if (method == 9 || (method >= 2 && method <= 5)) return e.packedBytes + e.sizeBytes; // decrypted whole
    }
    switch (method) {
    case 12: return kStreamBytes + (4 << 20);
    case 14: case 20: case 93: case 95: return kStreamBytes + std::min<std::uint64_t>(e.sizeBytes, 64 << 20);
    case 98: return kStreamBytes + (32 << 20);
    default: break;
    }
    if (e.sizeBytes > kWholeEntryLimit || e.packedBytes > kWholeEntryLimit) return kStreamBytes;
    return e.packedBytes + e.sizeBytes + kLocalFieldsGuess;
}

/// The entries whose bytes (local header and data) overlap those of an entry before them in the
/// file or the central directory: a record pointing at another's data is a zip bomb, never a
/// real archive. Of records sharing bytes the first in the file keeps them.
/// `mapped`, when given, is the whole archive: the headers are read there, with no call each.
std::vector<bool> overlappingEntries(const ZipTable& entries, const ArchiveFile& file,
                                     std::uint64_t directoryStart, std::uint64_t directoryEnd,
                                     const std::uint8_t* mapped) {
    struct Span {
        std::uint64_t start, end;
        std::size_t index;
        bool damaged;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipTable::Row& e = entries.row(i);
        std::array<std::uint8_t, kLocalHeaderSize> head{};
        bool read = false;
        if (mapped && e.localHeaderOffset <= file.size() && file.size() - e.localHeaderOffset >= head.size()) {
            std::memcpy(head.data(), mapped + e.localHeaderOffset, head.size());
            read = true;
        } else {
            read = file.readAt(e.localHeaderOffset, head.data(), head.size()) == head.size();
        }
        const bool header = read && common::le32(head.data()) == kLocalSignature;
        const std::uint64_t data = e.localHeaderOffset + kLocalHeaderSize + common::le16(&head[26]) + common::le16(&head[28]);
        // A record without a local header covers nothing, and data said to run past the end of
        // the file is damage, not a second use of bytes: their extraction says what is wrong.
        // Either still counts where it starts inside bytes already used.
        const bool damaged = !header || data + e.packedBytes > file.size();
        spans.push_back({e.localHeaderOffset, damaged ? e.localHeaderOffset + 1 : data + e.packedBytes, i, damaged});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.index < b.index; });
    std::vector<bool> refused(entries.size(), false);
    std::uint64_t covered = 0;
    for (const Span& s : spans) {
        const bool inDirectory = directoryStart != UINT64_MAX && s.start < directoryEnd && s.end > directoryStart;
        if (s.start < covered || inDirectory) {
            refused[s.index] = true;
            continue;
        }
        if (!s.damaged) covered = std::max(covered, s.end);
    }
    return refused;
}

} // namespace

std::optional<std::uint32_t> Cls_Zip::unixMode(std::int32_t n) const {
    const ZipTable::Row* e = row(n);
    if (!e) return std::nullopt;
    const auto [mode, stored] = zipMode(e->madeBy, e->externalAttributes, entries_.isFolderName(std::size_t(n - 1)));
    if (!stored) return std::nullopt;
    return mode;
}

std::optional<std::string> Cls_Zip::linkTarget(std::int32_t n) const {
    const ZipTable::Row* e = row(n);
    // An encrypted link's target is not read without its password.
    if (!e || (e->flags & kFlagEncrypted)) return std::nullopt;
    if ((zipMode(e->madeBy, e->externalAttributes, entries_.isFolderName(std::size_t(n - 1))).first & 0170000) != 0120000) return std::nullopt;
    const auto index = std::size_t(n - 1);
    if (auto known = linkTargets_.find(index); known != linkTargets_.end()) return known->second;
    std::optional<std::string> target;
    const ArchiveFile file(parts_);
    if (file.isOpen()) {
        common::DeferredInteraction quiet; // a damaged target is reported when it is extracted
        thread_local Inflater inflater;
        Run run(quiet, file, inflater, std::string());
        run.linkCapture = &target;
        run.extract(entries_[index]);
    }
    linkTargets_[index] = target;
    return target;
}

std::int16_t Cls_Zip::unpack(const Marks& ZippedFile, const std::string& ToPath, common::Interaction& ui) {
    if (archive_.ArchiveCount == 0 || std::size_t(archive_.ArchiveCount) != ZippedFile.size() ||
        archive_.ArchiveKind != kKindZip)
        return -10;
    archive_.EntryData.clear();
    std::int16_t result = 0;
    {
        const ArchiveFile file(parts_);
        Run run(ui, file, inflater_, ToPath);
        if (!file.isOpen()) {
            run.message(kZipErrorInZipfile);
            return result;
        }
        // Entries are decoded and written by the pipeline's workers (a new file right at its
        // place, one that replaces a file beside it, placed in its turn) and reported here in
        // archive order. Encrypted entries (a password may be asked) run whole in their turn on
        // this thread.
        std::optional<Mapping> whole; // outlives the workers
        if (file.size() > 0 && file.size() < SIZE_MAX / 2) whole.emplace(file.fd(), 0, std::size_t(file.size()));
        const std::uint8_t* mapped = whole ? whole->data() : nullptr;
        run.mapped = mapped;
        ParallelOutput out(ToPath, ui);
        out.noHardLinks(); // a ZIP entry is never one
        // The mapping's pages that no entry still to come reads are given back as the run goes,
        // so that memory does not grow with the archive: the lowest offset from each entry on.
        const std::size_t count = std::min(entries_.size(), ZippedFile.size());
        std::vector<std::uint64_t> lowestFrom(count + 1, file.size());
        for (std::size_t i = count; i-- > 0;)
            lowestFrom[i] = ZippedFile[i] ? std::min(lowestFrom[i + 1], entries_.row(i).localHeaderOffset) : lowestFrom[i + 1];
        std::vector<std::size_t> given; // the entry of each one given to `out`, in order
        auto release = [&](std::size_t next) {
            if (!whole) return;
            const std::size_t turns = out.turnsTaken();
            whole->releaseBefore(lowestFrom[turns < given.size() ? given[turns] : next]);
        };
        const std::vector<bool> refused = overlappingEntries(entries_, file, directoryStart_, directoryEnd_, mapped);
        // In a large archive the headers' pages count for nothing until the entries read them.
        if (whole && file.size() > (std::uint64_t(16) << 20)) whole->releaseAll();
        for (std::size_t i = 0; i < count; ++i) {
            if (!ZippedFile[i]) continue;
            release(i);
            given.push_back(i);
            const ZipEntry e = entries_[i]; // a copy: the steps below may run after this loop
            if (refused[i]) {
                if (!out.inTurn(e.name, [&run, e] {
                        reportNotExtracted(run.ui, e.name, kZipOverlapped);
                        return true;
                    }))
                    break;
                continue;
            }
            if (IsDir(std::int32_t(i + 1))) {
                out.folder(e.name, [&ToPath, &ui, &run, e] {
                    std::string reason;
                    if (!MakeEntryFolder(ToPath, e.name, ui, &reason) && !reason.empty())
                        run.message("error creating directory " + e.name + ": " + reason);
                    return true;
                }, zipEntryMeta(e));
                continue;
            }
            const std::uint16_t method = e.method == kAesMethod ? std::uint16_t(0) : e.method;
            if (!(method == 9 || (method >= 2 && method <= 5) || codecs::zipStreamMethod(method)))
                result = -10; // named by the entry's own message
            // Once the password has opened a WinZip AES entry, the others decode on the workers
            // too: their keys come from the password and their own salt. Links are made in their
            // turn: entries below one wait for it, and are refused.
            const bool ask = ((e.flags & kFlagEncrypted) && !(e.method == kAesMethod && run.password)) || e.isSymlink();
            const bool go = ask ? out.inTurn(e.name, [&run, e] { return run.extract(e) != Run::Outcome::Stop; })
                                : out.submit(jobCost(e), e.name,
                                             [&file, &ToPath, e, mapped, password = run.password](common::Interaction& log) {
                                                 thread_local Inflater inflater;
                                                 Run job(log, file, inflater, ToPath);
                                                 job.mapped = mapped;
                                                 job.password = password;
                                                 return job.extract(e) != Run::Outcome::Stop;
                                             });
            if (!go) break;
        }
        if (!out.drain()) result = -1;
    }
    archive_.EntryData.clear();
    return result;
}

std::unique_ptr<ForeignReader> makeZipReader(CurrentArchive& archive) { return std::make_unique<Cls_Zip>(archive); }

} // namespace readers
