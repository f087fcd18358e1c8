/*
 * Decides which reader can handle a file and passes later queries on to it. A load, through
 * `Get_Contents` or `unpackAll`, first clears the kind in the shared `record_`, then lets one or
 * more readers try the file. A reader counts as successful when it has set a kind in that record,
 * and it then becomes `current_`. The query methods go through `active()`, so before a successful
 * load they give empty values instead of touching a reader. Readers are made on first use and kept
 * for later files.
 */
#include "readers/get_file_type.h"

#include "common/text.h"
#include "readers/cls_zip.h"
#include "readers/codecs/stream_decoder.h"
#include "readers/input_file.h"
#include "readers/library/cls_libarchive.h"
#include "readers/library/cls_sevenzip.h"

#include <array>

namespace readers {

namespace {

/// First two bytes, little-endian, to the reader they select.
struct Signature {
    // The file's first byte is the low half, so the constants read backwards: a file starting with
    // 50 4B ("PK") has the value 0x4B50.
    std::uint16_t value;
    // Held as an `int` because `Slot` is private to `Cls_GetFileType` and cannot be named at this
    // scope.
    int slot;
};

} // namespace

Cls_GetFileType::Cls_GetFileType() : ForeignReader(record_) {}
// Members are destroyed before bases, so the readers go while the `record_` they were made with
// still exists.
Cls_GetFileType::~Cls_GetFileType() = default;

// Makes the reader on the first request and returns the same one afterwards. `slot` must be a real
// kind: `Slot::Count` is the size of `readers_`, one past its last element.
ForeignReader& Cls_GetFileType::reader(Slot slot) {
    auto& r = readers_[static_cast<std::size_t>(slot)];
    if (!r) {
        switch (slot) {
        case Slot::Zip: r = makeZipReader(record_); break;
        case Slot::GZip: r = makeGZipReader(record_); break;
        case Slot::Tar: r = makeTarReader(record_); break;
        case Slot::Arj: r = makeArjReader(record_); break;
        case Slot::Lzh: r = makeLzhReader(record_); break;
        case Slot::Arc: r = makeArcReader(record_); break;
        case Slot::Cab: r = makeCabReader(record_); break;
        case Slot::Rar: r = makeRarReader(record_); break;
        case Slot::Library: r = makeLibArchiveReader(record_); break;
        case Slot::SevenZip: r = makeSevenZipReader(record_); break;
        case Slot::SquashFs: r = makeSquashFsReader(record_); break;
        case Slot::Compressed: r = makeCompressedReader(record_); break;
        case Slot::Count: break;
        }
    }
    return *r;
}

// Success is read from the record, not from the return value of the reader's `Get_Contents`. The
// kind should therefore be `kKindNone` beforehand, and a failed attempt also drops the reader that
// was current.
void Cls_GetFileType::tryReader(Slot slot, const std::string& path, common::Interaction& ui) {
    ForeignReader& r = reader(slot);
    r.Get_Contents(path, ui);
    current_ = record_.ArchiveKind != kKindNone ? &r : nullptr;
    currentSlot_ = current_ ? slot : Slot::Count;
}

std::string Cls_GetFileType::kindName() const {
    if (!active()) return {};
    // Tested by slot and before the table, because the kind code alone would give the Cabinet
    // name.
    if (currentSlot_ == Slot::Arc) return "ARC";
    if (std::string own = current_->kindText(); !own.empty()) return own;
    return record_.ArchiveKind < std::size(kKindNames) ? kKindNames[record_.ArchiveKind] : "";
}

// The tests run from cheap to costly: `isLibArchiveKind` is asked only once a layer was found. A
// gzip file with flags 40 (8 + 32) has the encryption bit set, so it gives false here and later
// reaches the GZIP reader by its signature 0x8B1F.
bool Cls_GetFileType::layered(const std::string& path) {
    std::array<std::uint8_t, 4096> head{};
    std::size_t got = 0;
    {
        InputFile in(path);
        got = in.readAt(0, head.data(), head.size());
    }
    // Only the `got` bytes really read are examined, so the zeros behind a short file's end do not
    // count as content.
    const auto layer = codecs::detectLayer(std::span<const std::uint8_t>(head.data(), got));
    // gzip's encryption extension (flag 32) stays with the GZIP reader, which can decrypt it.
    const bool encryptedGzip = layer == codecs::Layer::Gzip && got > 3 && (head[3] & 32) != 0;
    // A compressed cpio, ISO, ar or xar is libarchive's kind, read through the same filter.
    return layer != codecs::Layer::None && !encryptedGzip && !isLibArchiveKind(path);
}

std::optional<std::int16_t> Cls_GetFileType::unpackAll(const std::string& ZipName, const std::string& ToPath,
                                                       common::Interaction& ui) {
    // Cleared before the test for a layer, so even when nullopt is returned the archive loaded
    // earlier can no longer be queried.
    record_.ArchiveKind = kKindNone;
    current_ = nullptr;
    currentSlot_ = Slot::Count;
    if (ZipName.empty() || !layered(ZipName)) return std::nullopt;
    ForeignReader& r = reader(Slot::Compressed);
    auto result = r.unpackAll(ZipName, ToPath, ui);
    // The reader becomes current whatever `result` says, as long as it set a kind: the listing
    // made during unpacking can then be queried.
    if (record_.ArchiveKind != kKindNone) {
        current_ = &r;
        currentSlot_ = Slot::Compressed;
    }
    return result;
}

std::int16_t Cls_GetFileType::Get_Contents(const std::string& ZipName, common::Interaction& ui) {
    record_.ArchiveKind = kKindNone;
    // The kind is already cleared here, so `active()` is null and the old `current_` is out of
    // reach.
    if (ZipName.empty()) return -1;
    current_ = nullptr;
    if (layered(ZipName)) {
        tryReader(Slot::Compressed, ZipName, ui);
        // A layer that the reader could not use is no final answer: the tests by name and by
        // content still follow.
        if (record_.ArchiveKind != kKindNone) return 0;
    }
    // "a.tar" gives ".TAR". A name shorter than four characters is taken whole and matches no
    // ending.
    std::string ending = common::toUpperAscii(ZipName.size() >= 4 ? ZipName.substr(ZipName.size() - 4) : ZipName);
    if (ending == ".TAR") tryReader(Slot::Tar, ZipName, ui);
    if (ending == ".LZH" || ending == ".LHA") tryReader(Slot::Lzh, ZipName, ui);
    // A misleading ending does no harm: when the reader set no kind, the content decides below.
    if (record_.ArchiveKind != kKindNone) return 0;

    // Zeros stay in place when the file has fewer than two bytes, and they match none of the
    // signatures.
    std::uint8_t first[2] = {0, 0};
    {
        InputFile in(ZipName);
        in.readAt(0, first, 2);
    }
    // A single byte is weak evidence, so a failed attempt goes on to the other tests.
    if (first[0] == 0x1A) {
        tryReader(Slot::Arc, ZipName, ui);
        if (record_.ArchiveKind != kKindNone) return 0;
    }
    // A middle or last part of a split ZIP starts anywhere in the archive's bytes: its name and
    // the first part say what it is.
    if (!(first[0] == 'P' && first[1] == 'K') && looksLikeZipPart(ZipName)) {
        // From here on, except for the libarchive kinds, a match is final: 0 says that the kind
        // was recognised, and the record's kind tells whether the reader loaded it.
        tryReader(Slot::Zip, ZipName, ui);
        return 0;
    }
    static constexpr Signature kSignatures[] = {
        {0x4B50, static_cast<int>(Slot::Zip)}, {0x534D, static_cast<int>(Slot::Cab)},
        {0x6152, static_cast<int>(Slot::Rar)}, {0x8B1F, static_cast<int>(Slot::GZip)},
        {0xEA60, static_cast<int>(Slot::Arj)},
    };
    // Bytes 1F 8B give 0x1F | 0x8B00 = 0x8B1F, which selects the GZIP reader.
    const std::uint16_t value = static_cast<std::uint16_t>(first[0] | first[1] << 8);
    for (const auto& s : kSignatures) {
        if (s.value != value) continue;
        auto slot = static_cast<Slot>(s.slot);
        // Until a ZIP reader is built in, a ZIP file counts as of no known kind.
        auto& zip = readers_[static_cast<std::size_t>(Slot::Zip)];
        // The reader made here stays in its slot, so `reader()` finds it and does not have to
        // dereference a null one. The `break` leaves the loop, and the content tests below still
        // get their turn.
        if (slot == Slot::Zip && !zip && !(zip = makeZipReader(record_))) break;
        tryReader(slot, ZipName, ui);
        return 0;
    }
    if (isSevenZipArchive(ZipName)) {
        tryReader(Slot::SevenZip, ZipName, ui);
        return 0;
    }
    if (isSquashFsImage(ZipName)) {
        tryReader(Slot::SquashFs, ZipName, ui);
        return 0;
    }
    if (isLibArchiveKind(ZipName)) {
        tryReader(Slot::Library, ZipName, ui);
        if (record_.ArchiveKind != kKindNone) return 0;
    }
    // Failed attempts may have written to the shared record, so the kind and the count are cleared
    // before reporting that no kind was found.
    record_.ArchiveKind = kKindNone;
    record_.ArchiveCount = 0;
    current_ = nullptr;
    return -2;
}

// Answered from the shared record, without asking the reader.
std::int32_t Cls_GetFileType::FileCount() const { return active() ? record_.ArchiveCount : 0; }

// Expands to an `if` and a separate `return`, so it has to form the end of a function body and
// cannot be the branch of another `if`.
#define FORWARD(call, empty) \
    if (const ForeignReader* r = active()) return r->call; \
    return empty

std::string Cls_GetFileType::FileName(std::int32_t n) const { FORWARD(FileName(n), {}); }
bool Cls_GetFileType::IsDir(std::int32_t n) const { FORWARD(IsDir(n), false); }
std::uint64_t Cls_GetFileType::Compressed_Size(std::int32_t n) const { FORWARD(Compressed_Size(n), 0); }
std::uint64_t Cls_GetFileType::UnCompressed_Size(std::int32_t n) const { FORWARD(UnCompressed_Size(n), 0); }
std::uint32_t Cls_GetFileType::CRC32(std::int32_t n) const { FORWARD(CRC32(n), 0); }
std::string Cls_GetFileType::Method(std::int32_t n) const { FORWARD(Method(n), {}); }
DateTime Cls_GetFileType::FileDateTime(std::int32_t n) const { FORWARD(FileDateTime(n), {}); }
bool Cls_GetFileType::Encrypted(std::int32_t n) const { FORWARD(Encrypted(n), false); }
std::string Cls_GetFileType::VersionMadeBy(std::int32_t n) const { FORWARD(VersionMadeBy(n), {}); }
std::string Cls_GetFileType::VersionNeeded(std::int32_t n) const { FORWARD(VersionNeeded(n), {}); }
std::string Cls_GetFileType::SystemMadeBy(std::int32_t n) const { FORWARD(SystemMadeBy(n), {}); }
std::string Cls_GetFileType::SystemNeeded(std::int32_t n) const { FORWARD(SystemNeeded(n), {}); }
std::string Cls_GetFileType::CommentsFile(std::int32_t n) const { FORWARD(CommentsFile(n), {}); }
std::string Cls_GetFileType::CommentsPack() const { FORWARD(CommentsPack(), {}); }
bool Cls_GetFileType::CanUnpack() const { FORWARD(CanUnpack(), false); }
bool Cls_GetFileType::hasPackedSize() const { FORWARD(hasPackedSize(), false); }
bool Cls_GetFileType::hasCrc() const { FORWARD(hasCrc(), false); }
bool Cls_GetFileType::hasEncryption() const { FORWARD(hasEncryption(), false); }
// Nullopt, unlike 0, cannot be mistaken for a real attribute value.
std::optional<std::uint32_t> Cls_GetFileType::attributes(std::int32_t n) const {
    FORWARD(attributes(n), std::nullopt);
}

std::optional<std::uint32_t> Cls_GetFileType::unixMode(std::int32_t n) const { FORWARD(unixMode(n), std::nullopt); }

std::optional<std::string> Cls_GetFileType::linkTarget(std::int32_t n) const { FORWARD(linkTarget(n), std::nullopt); }

#undef FORWARD

std::int16_t Cls_GetFileType::unpack(const Marks& ZippedFile, const std::string& ToPath, common::Interaction& ui) {
    if (active() == nullptr) return 0;
    return current_->unpack(ZippedFile, ToPath, ui);
}

} // namespace readers
