/*
 * Turns the block headers of one RAR volume into a RarVolumeInfo, and also works out next-volume
 * names and DOS times. scanRarVolume finds the signature and passes its offset to scan4 or scan5,
 * which step from block to block by adding header size and data size, so packed file data is
 * skipped and the archive comment is the one payload read. Both scans need the main header first,
 * though RAR 5 may have an encryption header in its place. Damage or ciphertext ends a scan early;
 * the caller sees it in the result's fields, next to whatever was gathered before that point.
 */
#include "rar/rar_headers.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "rar/unrar.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace rar {
namespace {

using common::ByteReader;

// Both signatures contain or end in a NUL byte, so their uses pass the length explicitly; a plain
// C string conversion would stop at the NUL.
constexpr char kSignature4[] = "Rar!\x1a\x07\x00";     // 7 bytes
constexpr char kSignature5[] = "Rar!\x1a\x07\x01\x00"; // 8 bytes
constexpr std::size_t kSfxSearch = 1 << 20;           // the library looks this far for the signature
constexpr std::size_t kMaxHeader5 = 2 << 20;          // RAR 5 headers are at most 2 MiB
constexpr std::size_t kMaxComment = 256 << 10;

// RAR 4 block types and flags (technote of RAR 3.x/4.x).
constexpr std::uint8_t kMainHead = 0x73, kFileHead = 0x74, kNewSubHead = 0x7a, kEndArcHead = 0x7b;
constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint16_t kMhdVolume = 0x0001, kMhdComment = 0x0002, kMhdLock = 0x0004, kMhdSolid = 0x0008,
                        kMhdNewNumbering = 0x0010, kMhdProtect = 0x0040, kMhdPassword = 0x0080,
                        kMhdFirstVolume = 0x0100;
constexpr std::uint16_t kFhdSplitBefore = 0x01, kFhdSplitAfter = 0x02, kFhdPassword = 0x04, kFhdSolid = 0x10,
                        kFhdDirMask = 0xe0, kFhdLarge = 0x100, kEarcNextVolume = 0x0001;

// RAR 5 header types and flags.
constexpr std::uint64_t kHead5Main = 1, kHead5File = 2, kHead5Service = 3, kHead5Crypt = 4, kHead5End = 5;
constexpr std::uint64_t kHfl5Extra = 0x1, kHfl5Data = 0x2, kHfl5SplitBefore = 0x8, kHfl5SplitAfter = 0x10;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// All or nothing: a short read counts as failure. A size of 0 succeeds, so an empty comment or an
// empty volume file is not taken for a read error.
bool readAt(std::FILE* f, std::uint64_t offset, void* into, std::size_t size) {
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(into, 1, size, f) == size;
}

// Reads a RAR 5 variable-length number: seven bits per byte, lowest group first, with the top bit
// set while more bytes follow. The bytes 0x96 0x01 give 0x16 + (1 << 7) = 150. At most ten bytes
// are taken. The 0 returned on failure looks like a real 0, so callers have to test ok() on the
// reader.
std::uint64_t vint(ByteReader& r) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        std::uint8_t b = r.u8();
        if (!r.ok()) return 0;
        value |= std::uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return value;
    }
    r.skip(r.remaining() + 1); // over-long number: poison the reader
    return 0;
}

/// Unpacks a compressed RAR 4 service block (the archive comment) by wrapping it as the only file
/// of a small archive that libarchive can read.
bool unpackRar4Block(const std::string& header, const std::string& packed, std::uint64_t unpSize, std::string& out) {
    common::ByteWriter w;
    w.text(std::string_view(kSignature4, 7));
    // Header size 0x0d = 13: two CRC bytes, the five bytes given here (type, flags, size) and six
    // zero bytes.
    std::string main = std::string("\x73\x00\x00\x0d\x00", 5) + std::string(6, '\0');
    w.u16le(static_cast<std::uint16_t>(common::crc32(main))).text(main);
    // Drops the old two-byte CRC and changes the block type from service to file. The CRC covers
    // the type byte, so it has to be computed again. Sizes, method and name stay as they were,
    // since both block types share one layout.
    std::string file = header.substr(2);
    file[0] = static_cast<char>(kFileHead);
    w.u16le(static_cast<std::uint16_t>(common::crc32(file))).text(file).text(packed);
    std::string end("\x7b\x00\x40\x07\x00", 5);
    w.u16le(static_cast<std::uint16_t>(common::crc32(end))).text(end);
    std::string image = w.take();

    // libarchive reads straight from the memory of image, which therefore has to outlive the
    // reader until archive_read_free.
    archive* a = archive_read_new();
    archive_read_support_format_rar(a);
    bool ok = false;
    archive_entry* entry = nullptr;
    if (archive_read_open_memory(a, image.data(), image.size()) == ARCHIVE_OK &&
        archive_read_next_header(a, &entry) >= ARCHIVE_WARN) {
        // The caller has already limited unpSize to kMaxComment, which keeps this allocation
        // small. Output shorter than announced counts as failure.
        out.assign(unpSize, '\0');
        la_ssize_t n = archive_read_data(a, out.data(), out.size());
        ok = n >= 0 && static_cast<std::uint64_t>(n) == unpSize;
    }
    archive_read_free(a);
    return ok;
}

// Sets commentState in every outcome: 1 with the text stored, otherwise an ERAR_ number with the
// comment left empty. The CRC is checked on the unpacked text, so it covers the stored and the
// compressed case alike.
void readComment4(std::FILE* f, std::uint64_t dataOffset, const std::string& header, const RarFileRecord& rec,
                  RarVolumeInfo& info) {
    // Both sizes come from the file and are used for allocations below, so they are limited first.
    if (rec.packSize > kMaxComment || rec.unpSize > kMaxComment) {
        info.commentState = ERAR_SMALL_BUF;
        return;
    }
    std::string packed(rec.packSize, '\0');
    if (!readAt(f, dataOffset, packed.data(), packed.size())) {
        info.commentState = ERAR_BAD_DATA;
        return;
    }
    std::string text;
    if (rec.method == 0x30) text = packed;
    else if (!unpackRar4Block(header, packed, rec.unpSize, text)) {
        info.commentState = ERAR_BAD_DATA;
        return;
    }
    if (rec.hasCrc && common::crc32(text) != rec.crc) {
        info.commentState = ERAR_BAD_DATA;
        return;
    }
    info.comment = text;
    info.commentState = 1;
}

/// RAR 4 file and service headers share one layout.
RarFileRecord parseFile4(ByteReader r, std::uint16_t flags) {
    RarFileRecord rec;
    // The reads follow the stored field order, so they cannot be rearranged. The high halves of
    // the sizes, present just with kFhdLarge, come after the attributes and before the name.
    std::uint64_t pack = r.u32le(), unp = r.u32le();
    rec.hostOs = r.u8();
    rec.crc = r.u32le();
    rec.hasCrc = true;
    rec.dosTime = r.u32le();
    // The DOS time holds local time, so the result depends on the time zone of the running system.
    rec.mtime = static_cast<std::int64_t>(fromDosTime(rec.dosTime));
    rec.unpVer = r.u8();
    rec.method = r.u8();
    std::uint16_t nameSize = r.u16le();
    rec.attributes = r.u32le();
    if (flags & kFhdLarge) {
        pack |= std::uint64_t(r.u32le()) << 32;
        unp |= std::uint64_t(r.u32le()) << 32;
    }
    std::string name = r.text(nameSize);
    // Whatever follows a NUL inside the name field is cut off, leaving the 8-bit name.
    rec.name = name.substr(0, name.find('\0'));
    rec.packSize = pack;
    rec.unpSize = unp;
    // The three mask bits hold the dictionary size; all of them set marks a directory instead.
    // Flags of 0x40 give 64 << 2 = 256 KiB, and the largest size code, 6, gives 4096 KiB.
    rec.directory = (flags & kFhdDirMask) == kFhdDirMask;
    rec.encrypted = flags & kFhdPassword;
    rec.solid = flags & kFhdSolid;
    rec.splitBefore = flags & kFhdSplitBefore;
    rec.splitAfter = flags & kFhdSplitAfter;
    rec.dictKiB = rec.directory ? 0 : 64u << ((flags & kFhdDirMask) >> 5);
    return rec;
}

void scan4(std::FILE* f, std::uint64_t offset, std::uint64_t fileSize, RarVolumeInfo& info) {
    info.version = 4;
    offset += 7;
    bool sawMain = false;
    while (offset + 7 <= fileSize) {
        std::uint8_t base[7];
        if (!readAt(f, offset, base, 7)) break;
        std::uint8_t type = base[2];
        std::uint16_t flags = common::le16(base + 3);
        std::uint16_t headSize = common::le16(base + 5);
        // A size below 7 could not even hold the fixed part of a header, and a size of 0 with no
        // data would keep the loop on the same offset forever. Before the main header such a size
        // marks the archive as broken; later it just ends the walk.
        if (headSize < 7 || offset + headSize > fileSize) {
            if (!sawMain) info.mainHeaderBroken = true;
            break;
        }
        std::string header(headSize, '\0');
        if (!readAt(f, offset, header.data(), headSize)) break;
        ByteReader r(common::asBytes(header));
        r.skip(7);
        std::uint64_t dataSize = 0;
        if (type == kFileHead || type == kNewSubHead) {
            RarFileRecord rec = parseFile4(r, flags);
            if (!r.ok()) break;
            dataSize = rec.packSize;
            if (type == kFileHead) info.files.push_back(rec);
            else if (rec.name == "CMT" && info.commentState == 0)
                readComment4(f, offset + headSize, header, rec, info);
        } else if (flags & kLongBlock) {
            dataSize = r.u32le();
        }
        if (type == kMainHead) {
            sawMain = true;
            // The stored CRC is the low 16 bits of a CRC-32 over the header from its type byte on,
            // so the two CRC bytes themselves are left out.
            auto crc = static_cast<std::uint16_t>(common::crc32(std::string_view(header).substr(2)));
            if (crc != common::le16(base)) {
                info.mainHeaderBroken = true;
                return;
            }
            info.volume = flags & kMhdVolume;
            info.firstVolume = flags & kMhdFirstVolume;
            info.solid = flags & kMhdSolid;
            info.locked = flags & kMhdLock;
            info.recovery = flags & kMhdProtect;
            info.newNumbering = flags & kMhdNewNumbering;
            // A state other than 0 also keeps a later CMT block from being read.
            if (flags & kMhdComment) info.commentState = ERAR_UNKNOWN_FORMAT; // old in-header comments
            if (flags & kMhdPassword) {
                info.encryptedHeaders = true;
                return; // the rest is ciphertext
            }
        } else if (!sawMain) {
            info.mainHeaderBroken = true;
            return;
        }
        if (type == kEndArcHead) {
            info.moreVolumes = flags & kEarcNextVolume;
            return;
        }
        offset += headSize + dataSize;
    }
    // Reached when the blocks run out or a break ends the walk; the returns above bypass it, so
    // encrypted headers leave moreVolumes false.
    if (!sawMain) info.mainHeaderBroken = true;
    if (info.volume) info.moreVolumes = true; // no end block: the volume was cut, more must follow
}

void scan5(std::FILE* f, std::uint64_t offset, std::uint64_t fileSize, RarVolumeInfo& info) {
    info.version = 5;
    info.newNumbering = true;
    offset += 8;
    bool sawMain = false;
    while (offset + 5 <= fileSize) {
        std::uint8_t start[16] = {};
        // Near the end of the file fewer than 16 bytes may be left. The loop condition guarantees
        // five, so at least one byte remains after the four CRC bytes.
        std::size_t startSize = static_cast<std::size_t>(std::min<std::uint64_t>(16, fileSize - offset));
        if (!readAt(f, offset, start, startSize)) break;
        ByteReader sr(std::span<const std::uint8_t>(start + 4, startSize - 4));
        std::uint64_t headSize = vint(sr);
        std::size_t sizeLength = sr.position();
        // The limit on headSize is tested before the sum, so a huge number from the file cannot
        // wrap the addition or cause a huge allocation below.
        if (!sr.ok() || headSize == 0 || headSize > kMaxHeader5 || offset + 4 + sizeLength + headSize > fileSize) {
            if (!sawMain) info.mainHeaderBroken = true;
            break;
        }
        // The size field counts neither the CRC nor itself, so both are added to get the full
        // header length.
        std::string header(4 + sizeLength + headSize, '\0');
        if (!readAt(f, offset, header.data(), header.size())) break;
        std::uint32_t storedCrc = common::le32(reinterpret_cast<const std::uint8_t*>(header.data()));
        ByteReader r(common::asBytes(std::string_view(header).substr(4 + sizeLength)));
        std::uint64_t type = vint(r), flags = vint(r);
        std::uint64_t extraSize = (flags & kHfl5Extra) ? vint(r) : 0;
        std::uint64_t dataSize = (flags & kHfl5Data) ? vint(r) : 0;
        if (!r.ok() || extraSize > r.remaining()) break;
        // Everything after this block is ciphertext, so the archive flags and the file list stay
        // at their defaults, and the main header is not reported as broken.
        if (type == kHead5Crypt) {
            info.encryptedHeaders = true;
            sawMain = true; // the main header follows encrypted
            return;
        }
        if (type == kHead5Main) {
            sawMain = true;
            if (common::crc32(std::string_view(header).substr(4)) != storedCrc) {
                info.mainHeaderBroken = true;
                return;
            }
            std::uint64_t arcFlags = vint(r);
            info.volume = arcFlags & 0x1;
            // Bit 0x2 is set on volumes after the first, so a volume without it is the first one.
            info.firstVolume = info.volume && !(arcFlags & 0x2);
            info.solid = arcFlags & 0x4;
            info.recovery = arcFlags & 0x8;
            info.locked = arcFlags & 0x10;
        } else if (!sawMain) {
            info.mainHeaderBroken = true;
            return;
        } else if (type == kHead5File || type == kHead5Service) {
            RarFileRecord rec;
            std::uint64_t fileFlags = vint(r);
            rec.unpSize = vint(r);
            rec.attributes = static_cast<std::uint32_t>(vint(r));
            if (fileFlags & 0x2) rec.mtime = r.u32le();
            if (fileFlags & 0x4) {
                rec.crc = r.u32le();
                rec.hasCrc = true;
            }
            std::uint64_t compression = vint(r);
            std::uint64_t host = vint(r);
            std::uint64_t nameSize = vint(r);
            if (!r.ok() || nameSize > r.remaining()) break;
            rec.name = r.text(static_cast<std::size_t>(nameSize));
            rec.packSize = dataSize;
            // Converted to the RAR 4 host numbering, so users of the record need not know the
            // archive version.
            rec.hostOs = host == 1 ? kHostUnix : kHostWin32;
            rec.directory = fileFlags & 0x1;
            rec.unpVer = (compression & 0x3f) == 0 ? 50 : 70;
            rec.method = 0x30 + static_cast<unsigned>((compression >> 7) & 7);
            rec.solid = compression & 0x40;
            // A size code of 3 gives 128 << 3 = 1024 KiB; the largest, 15, gives 4 GiB, which
            // still fits as a KiB count.
            rec.dictKiB = rec.directory ? 0 : 128u << ((compression >> 10) & 0xf);
            rec.splitBefore = flags & kHfl5SplitBefore;
            rec.splitAfter = flags & kHfl5SplitAfter;
            // Extra area: encryption (1) and exact times (3) matter here.
            ByteReader tail(common::asBytes(std::string_view(header).substr(header.size() - extraSize)));
            while (tail.ok() && tail.remaining() > 0) {
                std::uint64_t recSize = vint(tail);
                if (!tail.ok() || recSize == 0 || recSize > tail.remaining()) break;
                ByteReader rr = tail.sub(static_cast<std::size_t>(recSize));
                std::uint64_t recType = vint(rr);
                if (recType == 1) rec.encrypted = true;
                if (recType == 3) {
                    std::uint64_t tflags = vint(rr);
                    if (tflags & 0x2) {
                        if (tflags & 0x1) {
                            rec.mtime = rr.u32le();
                            // The creation and access times, when present, stand between the
                            // modification time and its nanoseconds. With flags 0x17 one of them
                            // is present, so four bytes are skipped.
                            int later = ((tflags & 0x4) ? 1 : 0) + ((tflags & 0x8) ? 1 : 0);
                            if (tflags & 0x10) {
                                rr.skip(4 * static_cast<std::size_t>(later));
                                rec.mtimeNanos = rr.u32le();
                            }
                        } else {
                            std::uint64_t ft = rr.u64le();
                            // Windows file time counts 100 ns steps from 1601; 11644473600 is the
                            // number of seconds from then to 1970. The remainder below one second
                            // becomes nanoseconds.
                            rec.mtime = static_cast<std::int64_t>(ft / 10000000) - 11644473600LL;
                            rec.mtimeNanos = static_cast<std::uint32_t>(ft % 10000000) * 100;
                        }
                        // A cut-off time record may have yielded a partial value, so the time goes
                        // back to unknown.
                        if (!rr.ok()) rec.mtime = 0;
                    }
                }
            }
            if (type == kHead5File) info.files.push_back(rec);
            else if (rec.name == "CMT" && info.commentState == 0) {
                std::uint64_t dataOffset = offset + header.size();
                // Just stored, unencrypted comments are read here; compressed ones are reported as
                // an unknown format.
                if (rec.method != 0x30 || rec.encrypted) info.commentState = ERAR_UNKNOWN_FORMAT;
                else if (dataSize > kMaxComment) info.commentState = ERAR_SMALL_BUF;
                else {
                    std::string text(static_cast<std::size_t>(dataSize), '\0');
                    if (!readAt(f, dataOffset, text.data(), text.size()) ||
                        (rec.hasCrc && common::crc32(text) != rec.crc))
                        info.commentState = ERAR_BAD_DATA;
                    else {
                        // The CRC covers the whole data, so the cut at the first NUL comes after
                        // the check.
                        info.comment = text.substr(0, text.find('\0'));
                        info.commentState = 1;
                    }
                }
            }
        } else if (type == kHead5End) {
            info.moreVolumes = vint(r) & 0x1;
            return;
        }
        offset += header.size() + dataSize;
    }
    if (!sawMain) info.mainHeaderBroken = true;
    if (info.volume) info.moreVolumes = true;
}

} // namespace

// Version 0 can mean an unopened file, a failed read or no signature; openFailed singles out the
// first case.
RarVolumeInfo scanRarVolume(const std::string& path, bool* openFailed) {
    RarVolumeInfo info;
    File f(std::fopen(path.c_str(), "rb"));
    if (openFailed) *openFailed = !f;
    if (!f) return info;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return info;
    auto fileSize = static_cast<std::uint64_t>(ftello(f.get()));
    // Plain archives start with the signature; only self-extracting ones need the longer search.
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 8)), '\0');
    if (!readAt(f.get(), 0, head.data(), head.size())) return info;
    if (head.rfind("Rar!\x1a\x07", 0) != 0) {
        head.assign(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kSfxSearch)), '\0');
        if (!readAt(f.get(), 0, head.data(), head.size())) return info;
    }
    // Self-extracting archives carry a program in front; the signature may start anywhere.
    for (std::size_t at = head.find("Rar!\x1a\x07"); at != std::string::npos; at = head.find("Rar!\x1a\x07", at + 1)) {
        std::string_view rest = std::string_view(head).substr(at);
        if (rest.substr(0, 8) == std::string_view(kSignature5, 8)) {
            scan5(f.get(), at, fileSize, info);
            return info;
        }
        if (rest.substr(0, 7) == std::string_view(kSignature4, 7)) {
            scan4(f.get(), at, fileSize, info);
            return info;
        }
    }
    return info;
}

std::string nextVolumeName(const std::string& path, bool newNumbering) {
    std::size_t slash = path.find_last_of('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.find_last_of('.');
    // A dot in a directory name is no extension: for "a.b/x" the name is treated as having none.
    if (dot == std::string::npos || dot < nameStart) dot = path.size();
    std::string name = path;
    if (newNumbering) {
        // The last group of digits before the extension is the volume number.
        std::size_t end = dot;
        while (end > nameStart && !std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
        if (end == nameStart) return path.substr(0, dot) + ".part2" + path.substr(dot);
        std::size_t i = end;
        while (i > nameStart) {
            // Adds one from the right with carry: "part09" becomes "part10", and "part9" becomes
            // "part10" by inserting a 1 once the digits run out. The number of digits is otherwise
            // kept.
            char& c = name[i - 1];
            if (c == '9') {
                c = '0';
                --i;
                if (i == nameStart || !std::isdigit(static_cast<unsigned char>(name[i - 1]))) {
                    name.insert(i, "1");
                    break;
                }
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                ++c;
                break;
            } else {
                break;
            }
        }
        return name;
    }
    // Old style: .rar, .r00 .. .r99, .s00 ..
    std::string ext = path.substr(dot);
    // An extension without two digits at its end, such as ".rar" or none, belongs to the first
    // volume, so ".r00" follows. The length test comes first because it protects the two index
    // accesses.
    if (ext.size() != 4 || !std::isdigit(static_cast<unsigned char>(ext[2])) ||
        !std::isdigit(static_cast<unsigned char>(ext[3])))
        return path.substr(0, dot) + ".r00";
    int number = (ext[2] - '0') * 10 + (ext[3] - '0') + 1;
    char letter = ext[1];
    // Two digits are full after 99, so the letter moves on: ".r99" is followed by ".s00".
    if (number == 100) {
        number = 0;
        ++letter;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%c%02d", letter, number);
    return path.substr(0, dot) + buf;
}

// Seconds are stored halved, so an odd second is lost: 15 is stored as 7 and comes back as 14.
// Times before 1980 cannot be expressed and become 1980-01-01.
std::uint32_t toDosTime(std::time_t time) {
    std::tm tm{};
    if (!localtime_r(&time, &tm) || tm.tm_year < 80) return (1u << 21) | (1u << 16); // 1980-01-01
    return static_cast<std::uint32_t>((tm.tm_year - 80) << 25 | (tm.tm_mon + 1) << 21 | tm.tm_mday << 16 |
                                      tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

std::time_t fromDosTime(std::uint32_t dos) {
    std::tm tm{};
    tm.tm_year = static_cast<int>((dos >> 25) & 0x7f) + 80;
    tm.tm_mon = static_cast<int>((dos >> 21) & 0xf) - 1;
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1f);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1f);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3f);
    tm.tm_sec = static_cast<int>(dos & 0x1f) * 2;
    // Lets mktime decide whether daylight saving applied on that date. mktime also normalises
    // fields out of range instead of refusing them, so a DOS value of 0 (month 0, day 0) becomes
    // 1979-11-30.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace rar
