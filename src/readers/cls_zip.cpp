#include "readers/cls_zip.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/text.h"
#include "readers/codecs/parallel_inflate.h"
#include "readers/reduce.h"
#include "readers/zip_crypto.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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

constexpr std::uint16_t kFlagEncrypted = 1;
constexpr std::uint16_t kFlagDescriptor = 8;

constexpr std::string_view kTitle = "Bramble";

// Entries up to this size are decoded whole, then checked and written; larger ones stream
// through the decoder's window and are checked as they pass.
constexpr std::uint64_t kWholeEntryLimit = std::uint64_t(1) << 20;
// Room read beyond a small entry's local header for its name and extra field.
constexpr std::uint64_t kLocalFieldsGuess = 512;

class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st{};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = std::uint64_t(st.st_size);
        else close();
    }
    ~ArchiveFile() { close(); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    /// Up to `n` bytes at `pos`; how many were read.
    std::size_t readAt(std::uint64_t pos, void* out, std::size_t n) const {
        if (fd_ < 0 || pos >= size_) return 0;
        auto* dst = static_cast<std::uint8_t*>(out);
        std::size_t done = 0;
        while (done < n) {
            const auto got = ::pread(fd_, dst + done, n - done, off_t(pos + done));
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
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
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
        return;
    }
}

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
    e.name = archiveName(r.text(nameLen));
    e.extra = r.text(extraLen);
    e.comment = archiveName(r.text(commentLen));
    if (!r.ok()) return false;
    applyZip64(e, e.extra);
    return true;
}

/// Fields of a local header (after its signature) as an entry, for archives without a directory.
ZipEntry localEntry(common::ByteReader& r, std::uint64_t offset) {
    ZipEntry e;
    e.needed = r.u16le();
    e.madeBy = e.needed;
    readSharedFields(r, e);
    const std::uint16_t nameLen = r.u16le(), extraLen = r.u16le();
    e.name = archiveName(r.text(nameLen));
    e.extra = r.text(extraLen);
    e.localHeaderOffset = offset;
    applyZip64(e, e.extra);
    return e;
}

struct EndRecord {
    std::uint64_t position = 0; // of the end record in the file
    std::uint64_t count = 0;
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
                file.readAt(common::le64(loc.data() + 8), rec.data(), rec.size()) == rec.size() &&
                common::le32(rec.data()) == kZip64EndSignature) {
                end.count = common::le64(rec.data() + 24);
                end.directorySize = common::le64(rec.data() + 40);
                end.directoryOffset = common::le64(rec.data() + 48);
            }
        }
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
    return method < kNames.size() ? kNames[method] : "Unknown";
}

/// Why an entry of `method` is not extracted: its name and number, as the user's tools name them.
std::string unsupportedMethodText(std::uint16_t method) {
    if (method == 99) return "WinZip AES encryption is not supported";
    std::string name = zipMethodName(method);
    if (name == "Unknown") {
        switch (method) {
        case 14: name = "LZMA"; break;
        case 19: name = "IBM LZ77"; break;
        case 93: name = "Zstandard"; break;
        case 94: name = "MP3"; break;
        case 95: name = "xz"; break;
        case 96: name = "JPEG"; break;
        case 97: name = "WavPack"; break;
        case 98: name = "PPMd"; break;
        default: break;
        }
    }
    return "method " + name + " (" + std::to_string(method) + ") is not supported";
}

std::string zipSystemName(std::uint8_t system) {
    static constexpr std::array<const char*, 19> kNames = {
        "MS-DOS and OS/2 (FAT / VFAT / FAT32 file systems)",
        "Amiga",
        "2 - OpenVMS",
        "UNIX",
        "VM/CMS",
        "Atari ST",
        "OS/2 H.P.F.S.",
        "Macintosh",
        "Z-System",
        "CP/M",
        "Windows NTFS",
        "MVS (OS/390 - Z/OS)",
        "VSE",
        "Acorn Risc",
        "VFAT",
        "Alternate MVS",
        "BeOS",
        "Tandem",
        "OS/400"};
    return system < kNames.size() ? kNames[system] : "UnKnown";
}

Cls_Zip::Cls_Zip(CurrentArchive& archive) : ForeignReader(archive) {}
Cls_Zip::~Cls_Zip() = default;

const ZipEntry* Cls_Zip::row(std::int32_t FileNum) const {
    if (archive_.ArchiveKind != kKindZip) return nullptr;
    auto i = indexOf(FileNum, entries_.size());
    return i ? &entries_[*i] : nullptr;
}

std::string Cls_Zip::FileName(std::int32_t n) const { return row(n) ? row(n)->name : std::string(); }
bool Cls_Zip::IsDir(std::int32_t n) const {
    const ZipEntry* e = row(n);
    return e && e->packedBytes == 0 && !e->name.empty() && e->name.back() == '/';
}
std::uint64_t Cls_Zip::Compressed_Size(std::int32_t n) const { return row(n) ? row(n)->packedBytes : 0; }
std::uint64_t Cls_Zip::UnCompressed_Size(std::int32_t n) const { return row(n) ? row(n)->sizeBytes : 0; }
std::uint32_t Cls_Zip::CRC32(std::int32_t n) const { return row(n) ? row(n)->crc : 0; }
std::string Cls_Zip::Method(std::int32_t n) const { return row(n) ? zipMethodName(row(n)->method) : std::string(); }
DateTime Cls_Zip::FileDateTime(std::int32_t n) const {
    return row(n) ? DosToDate(row(n)->dosDate, row(n)->dosTime) : DateTime{};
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
std::string Cls_Zip::CommentsFile(std::int32_t n) const { return row(n) ? row(n)->comment : std::string(); }

std::optional<std::uint32_t> Cls_Zip::attributes(std::int32_t n) const {
    const ZipEntry* e = row(n);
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
    archive_.ArchivePath = ZipName;
    archive_.ArchiveComment.clear();
    archive_.ArchiveKind = kKindNone;
    archive_.ArchiveCount = 0;
    entries_.clear();
    ArchiveFile file(ZipName);
    if (!file.isOpen()) return 0;

    bool cutShort = false;
    // Reads central headers from `start` while they keep coming (at most `expected`).
    auto readDirectory = [&](std::uint64_t start, std::uint64_t bytes, std::uint64_t expected) {
        bytes = std::min(bytes, file.size() - std::min(start, file.size()));
        std::vector<std::uint8_t> dir(std::size_t(bytes), 0);
        dir.resize(file.readAt(start, dir.data(), dir.size()));
        common::ByteReader r(dir);
        entries_.reserve(std::size_t(std::min<std::uint64_t>(expected, bytes / kCentralHeaderSize)));
        while (entries_.size() < expected) {
            ZipEntry e;
            if (!readCentralHeader(r, e)) {
                cutShort = true;
                break;
            }
            entries_.push_back(std::move(e));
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
        readDirectory(start, end->position > start ? end->position - start : 0, end->count);
        for (auto& e : entries_) e.localHeaderOffset += bias;
        archive_.ArchiveComment = end->comment;
    } else {
        // No end record (a damaged or cut archive): walk the local headers up to the directory.
        std::vector<ZipEntry> locals;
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
                locals.push_back(std::move(e));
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
            readDirectory(*directory, file.size() - *directory, UINT64_MAX);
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
    /// file removed.
    int writeStream(const ZipEntry& e, const ChunkSource& source, const std::string& fault) {
        std::string destination = toPath, reason;
        const int status =
            WriteEntryStream(e.name, destination, source, e.dosDate, e.dosTime, ui, &reason, e.sizeBytes);
        if (!fault.empty()) reportDamaged(ui, e.name, fault);
        else if (status != 0 && status != kEntryKept) message(writeFailedText(e.name, reason));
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

        // Never passed over in silence (methods 1, 6, 7 and 10 also set the run's result).
        if (method != 0 && method != 8 && method != 9 && (method < 2 || method > 5)) {
            reportNotExtracted(ui, e.name, unsupportedMethodText(method));
            return Outcome::Next;
        }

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
            CheckAndWrite(e.name, toPath, input, e.crc, e.sizeBytes, e.dosDate, e.dosTime, ui);
            return Outcome::Next;
        }
        if (method >= 2 && method <= 5) {
            const auto capacity = std::size_t(std::min(e.sizeBytes, reduceBound(input.size())));
            std::uint8_t* out = output.get(capacity);
            const std::size_t produced = unreduce(input, method - 1, {out, capacity});
            CheckAndWrite(e.name, toPath, {out, produced}, e.crc, e.sizeBytes, e.dosDate, e.dosTime, ui);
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
            CheckAndWrite(e.name, toPath, {out, r.bytesWritten}, e.crc, e.sizeBytes, e.dosDate, e.dosTime, ui);
            return Outcome::Next;
        }

        // Large entries stream through the decoder's window (a very large one on several cores).
        codecs::DeflateStream stream(inflater);
        stream.start(input, deflate64, e.sizeBytes);
        std::span<const std::uint8_t> pending;
        std::uint32_t crc = 0;
        std::uint64_t total = 0;
        std::string fault;
        writeStream(e, [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
            std::size_t filled = 0;
            while (filled < capacity) {
                if (pending.empty()) {
                    pending = stream.next();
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
    if (e.sizeBytes > kWholeEntryLimit || e.packedBytes > kWholeEntryLimit) return kStreamBytes;
    return e.packedBytes + e.sizeBytes + kLocalFieldsGuess;
}

} // namespace

std::int16_t Cls_Zip::unpack(const Marks& ZippedFile, const std::string& ToPath, common::Interaction& ui) {
    if (archive_.ArchiveCount == 0 || std::size_t(archive_.ArchiveCount) != ZippedFile.size() ||
        archive_.ArchiveKind != kKindZip)
        return -10;
    archive_.EntryData.clear();
    std::int16_t result = 0;
    {
        const ArchiveFile file(archive_.ArchivePath);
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
        // The mapping's pages that no entry still to come reads are given back as the run goes,
        // so that memory does not grow with the archive: the lowest offset from each entry on.
        const std::size_t count = std::min(entries_.size(), ZippedFile.size());
        std::vector<std::uint64_t> lowestFrom(count + 1, file.size());
        for (std::size_t i = count; i-- > 0;)
            lowestFrom[i] = ZippedFile[i] ? std::min(lowestFrom[i + 1], entries_[i].localHeaderOffset) : lowestFrom[i + 1];
        std::vector<std::size_t> given; // the entry of each one given to `out`, in order
        auto release = [&](std::size_t next) {
            if (!whole) return;
            const std::size_t turns = out.turnsTaken();
            whole->releaseBefore(lowestFrom[turns < given.size() ? given[turns] : next]);
        };
        for (std::size_t i = 0; i < count; ++i) {
            if (!ZippedFile[i]) continue;
            release(i);
            given.push_back(i);
            const ZipEntry& e = entries_[i];
            if (IsDir(std::int32_t(i + 1))) {
                out.folder(e.name, [&ToPath, &ui, &run, &e] {
                    std::string reason;
                    if (!MakeEntryFolder(ToPath, e.name, ui, &reason) && !reason.empty())
                        run.message("error creating directory " + e.name + ": " + reason);
                    return true;
                });
                continue;
            }
            if (e.method == 1 || e.method == 6 || e.method == 7 || e.method == 10) result = -10;
            const bool go = (e.flags & kFlagEncrypted)
                                ? out.inTurn(e.name, [&run, &e] { return run.extract(e) != Run::Outcome::Stop; })
                                : out.submit(jobCost(e), e.name, [&file, &ToPath, &e, mapped](common::Interaction& log) {
                                      thread_local Inflater inflater;
                                      Run job(log, file, inflater, ToPath);
                                      job.mapped = mapped;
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
