// `Cls_Cab`: Microsoft Cabinet files (CFHEADER, CFFOLDER records, CFFILE entries, CFDATA blocks;
// MS-CAB format description). Files carry no packed size or CRC of their own: each data block
// has a checksum instead. A cabinet that names a next one has it read from beside it, so a set
// is listed and extracted as one archive; a folder split over two cabinets continues in the
// first folder of the next.
#include "readers/cab_decoders.h"
#include "readers/input_file.h"
#include "readers/legacy_reader.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <vector>

namespace readers {

namespace {

constexpr std::uint64_t kCabHeaderBytes = 36;
constexpr std::uint16_t kCabPrevCabinet = 1, kCabNextCabinet = 2, kCabReserve = 4;
constexpr std::uint16_t kCabFolderAttribute = 16;
constexpr std::uint16_t kContinuedFromPrev = 0xFFFD, kContinuedToNext = 0xFFFE, kContinuedBoth = 0xFFFF;
constexpr std::size_t kMostCabinets = 1000; // a set that names itself in a loop stops here
constexpr std::size_t kMostPackedBytes = 4 * 65536; // a block and the pieces it continues in

enum CabMethodCode { kCabStored = 0, kCabMszip = 1, kCabQuantum = 2, kCabLzx = 3 };

std::string cabMethod(std::uint16_t type) {
    static constexpr std::array<const char*, 4> kNames = {"No Compression", "MsZip", "Quantum", "Lzx"};
    unsigned low = type & 0x0Fu;
    return low < kNames.size() ? kNames[low] : "Unknown";
}

/// Where one cabinet keeps a stretch of a folder's data blocks.
struct DataRun {
    std::string path;
    std::uint64_t offset = 0;
    std::uint16_t blocks = 0;
    std::uint8_t dataReserve = 0;
};

struct CabFolder {
    std::uint16_t type = 0;
    std::vector<DataRun> runs;
    bool incomplete = false; // continues into a cabinet that is not there
};

struct CabFileRecord {
    ListedEntry entry;
    std::uint32_t offsetInFolder = 0;
    std::uint16_t folder = 0;
};

struct Cabinet {
    std::string path;
    std::uint16_t flags = 0;
    std::uint8_t version[2] = {0, 0};
    std::uint8_t dataReserve = 0;
    std::string prev, next;
    std::vector<CabFolder> folders;
    std::vector<CabFileRecord> files;
};

/// Reads one cabinet's header, folders and files; false without the signature.
bool readCabinet(const std::string& path, Cabinet& cab) {
    InputFile in(path);
    if (!in.isOpen() || in.size() < kCabHeaderBytes || in.text(4) != "MSCF") return false;
    cab.path = path;
    in.skip(12);
    std::uint32_t firstFile = in.u32();
    in.skip(4);
    cab.version[1] = in.u8();
    cab.version[0] = in.u8();
    auto folders = static_cast<std::int16_t>(in.u16());
    auto files = static_cast<std::int16_t>(in.u16());
    cab.flags = in.u16();
    in.skip(4); // set id, cabinet number
    std::uint8_t folderReserve = 0;
    if (cab.flags & kCabReserve) {
        std::uint16_t headerReserve = in.u16();
        folderReserve = in.u8();
        cab.dataReserve = in.u8();
        in.skip(headerReserve);
    }
    if (cab.flags & kCabPrevCabinet) {
        cab.prev = in.zeroText(256);
        in.zeroText();
    }
    if (cab.flags & kCabNextCabinet) {
        cab.next = in.zeroText(256);
        in.zeroText();
    }
    for (int i = 0; i < folders && in.ok(); ++i) {
        CabFolder f;
        DataRun run{path, in.u32(), in.u16(), cab.dataReserve};
        f.type = in.u16();
        f.runs.push_back(std::move(run));
        in.skip(folderReserve);
        if (in.ok()) cab.folders.push_back(std::move(f));
    }
    if (!in.ok()) return true;
    in.seek(firstFile);
    const std::string version = std::to_string(cab.version[0]) + "." + std::to_string(cab.version[1]);
    for (int i = 0; i < files && in.ok(); ++i) {
        CabFileRecord r;
        ListedEntry& e = r.entry;
        e.sizeBytes = in.u32();
        r.offsetInFolder = in.u32();
        r.folder = in.u16();
        e.dosDate = in.u16();
        e.dosTime = in.u16();
        std::uint16_t attributes = in.u16();
        e.name = archiveText(in.zeroText(0xFFFF));
        if (!in.ok()) break;
        e.attributes = attributes;
        e.isDir = (attributes & kCabFolderAttribute) != 0;
        e.versionMadeBy = "Unknown";
        e.versionNeeded = version;
        e.systemNeeded = "Unknown";
        cab.files.push_back(std::move(r));
    }
    return true;
}

/// The next cabinet of a set: the name it is given beside the first, else the one name there
/// that differs from it only in case (sets made on Windows name their parts freely).
std::string findBeside(const std::string& first, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(first).parent_path();
    std::error_code ec;
    const fs::path exact = folder / name;
    if (fs::is_regular_file(exact, ec)) return exact.string();
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    };
    const std::string wanted = lower(name);
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == wanted && it->is_regular_file(ec)) return it->path().string();
    return {};
}

bool continuesToNext(const Cabinet& cab) {
    return std::any_of(cab.files.begin(), cab.files.end(), [](const CabFileRecord& r) {
        return r.folder == kContinuedToNext || r.folder == kContinuedBoth;
    });
}
bool continuesFromPrev(const Cabinet& cab) {
    return std::any_of(cab.files.begin(), cab.files.end(), [](const CabFileRecord& r) {
        return r.folder == kContinuedFromPrev || r.folder == kContinuedBoth;
    });
}

/// A folder's data decoded block by block, read on from where the last file ended.
class FolderStream {
public:
    FolderStream(const CabFolder& folder, std::size_t index) : folder_(folder), index_(index) {
        const int windowBits = (folder.type >> 8) & 0x1F;
        switch (folder.type & 0x0F) {
        case kCabStored: decoder_ = makeStoredBlockDecoder(); break;
        case kCabMszip: decoder_ = makeMszipDecoder(); break;
        case kCabQuantum: decoder_ = makeQuantumDecoder(windowBits); break;
        case kCabLzx: decoder_ = makeLzxDecoder(windowBits); break;
        default: break;
        }
    }
    bool known() const { return decoder_ != nullptr; }
    std::size_t index() const { return index_; }
    std::uint64_t position() const { return position_; }
    const char* error() const { return error_; }

    /// Up to `capacity` bytes; 0 at the end of the folder or after an error.
    std::size_t read(std::uint8_t* out, std::size_t capacity) {
        if (at_ == block_.size() && !nextBlock()) return 0;
        const std::size_t n = std::min(capacity, block_.size() - at_);
        std::copy_n(block_.data() + at_, n, out);
        at_ += n;
        position_ += n;
        return n;
    }

private:
    bool nextBlock() {
        if (error_ || !decoder_) return false;
        packed_.clear();
        std::uint16_t size = 0;
        // A block split between two cabinets states its size (nonzero) only in its last piece.
        while (size == 0) {
            while (run_ < folder_.runs.size() && blockInRun_ == folder_.runs[run_].blocks) {
                ++run_;
                blockInRun_ = 0;
                input_.reset();
            }
            if (run_ == folder_.runs.size()) {
                if (folder_.incomplete) error_ = kLegacyMissingPart;
                else if (!packed_.empty()) error_ = kDataEndsEarly;
                return false;
            }
            const DataRun& run = folder_.runs[run_];
            if (!input_) {
                input_ = std::make_unique<InputFile>(run.path);
                input_->seek(run.offset);
            }
            const std::uint32_t stored = input_->u32();
            const std::uint16_t packedBytes = input_->u16();
            size = input_->u16();
            const std::array<std::uint8_t, 4> sizes = {std::uint8_t(packedBytes), std::uint8_t(packedBytes >> 8), std::uint8_t(size),
                     std::uint8_t(size >> 8)};
            input_->skip(run.dataReserve);
            const std::size_t start = packed_.size();
            if (start + packedBytes > kMostPackedBytes) {
                error_ = kCabBlockSize;
                return false;
            }
            packed_.resize(start + packedBytes);
            if (!input_->read(packed_.data() + start, packedBytes) || !input_->ok()) {
                error_ = kDataEndsEarly;
                return false;
            }
            ++blockInRun_;
            if (stored != 0 &&
                stored != cabBlockChecksum(sizes.data(), sizes.size(), cabBlockChecksum(packed_.data() + start, packedBytes, 0))) {
                error_ = kCabBlockChecksum;
                return false;
            }
        }
        if (size > kCabBlockBytes) {
            error_ = kCabBlockSize;
            return false;
        }
        block_.resize(size);
        at_ = 0;
        if (const char* why = decoder_->decodeBlock(packed_, block_)) {
            error_ = why;
            block_.clear();
            return false;
        }
        return true;
    }

    const CabFolder& folder_;
    std::size_t index_;
    std::unique_ptr<CabBlockDecoder> decoder_;
    std::unique_ptr<InputFile> input_;
    std::size_t run_ = 0;
    std::uint16_t blockInRun_ = 0;
    std::vector<std::uint8_t> packed_;
    std::vector<std::uint8_t> block_;
    std::size_t at_ = 0;
    std::uint64_t position_ = 0;
    const char* error_ = nullptr;
};

/// One file's bytes out of its folder's stream.
class CabEntryDecoder final : public EntryDecoder {
public:
    CabEntryDecoder(FolderStream& stream, std::uint64_t offset, std::uint64_t sizeBytes)
        : stream_(stream), skip_(offset - stream.position()), left_(sizeBytes) {}

    std::size_t read(std::uint8_t* out, std::size_t capacity) override {
        while (skip_ > 0) {
            const std::size_t n = stream_.read(out, std::size_t(std::min<std::uint64_t>(skip_, capacity)));
            if (n == 0) return stop();
            skip_ -= n;
        }
        if (left_ == 0) return 0;
        const std::size_t n = stream_.read(out, std::size_t(std::min<std::uint64_t>(left_, capacity)));
        if (n == 0) return stop();
        left_ -= n;
        return n;
    }

private:
    std::size_t stop() {
        error_ = stream_.error() ? stream_.error() : kDataEndsEarly;
        return 0;
    }
    FolderStream& stream_;
    std::uint64_t skip_, left_;
};

/// Yields nothing: an empty file (no reason), or one that cannot be decoded (`why`).
class NothingDecoder final : public EntryDecoder {
public:
    explicit NothingDecoder(const char* why) { error_ = why; }
    std::size_t read(std::uint8_t*, std::size_t) override { return 0; }
};

constexpr int kFromPrevMethod = -1, kNoFolderMethod = -2;
constexpr const char* kCabNoFolder = "its folder is not in the cabinet";

class CabReader final : public LegacyReader {
public:
    using LegacyReader::LegacyReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginLegacyRead(path);
        folders_.clear();
        stream_.reset();
        Cabinet cab;
        const bool known = readCabinet(path, cab);
        if (known) addSet(path, firstOfSet(path, std::move(cab)));
        endRead(known, kKindCab);
        return 0;
    }
    bool hasPackedSize() const override { return false; }
    bool hasCrc() const override { return false; }
    bool hasEncryption() const override { return false; }

protected:
    std::unique_ptr<EntryDecoder> makeDecoder(const EntryPart& part, ByteSource&) override {
        // An empty file needs no data, and leaves the folder's stream where it is.
        if (part.sizeBytes == 0) return std::make_unique<NothingDecoder>(nullptr);
        if (part.method == kFromPrevMethod) return std::make_unique<NothingDecoder>(kCabFromPrevious);
        if (part.method == kNoFolderMethod) return std::make_unique<NothingDecoder>(kCabNoFolder);
        const auto folder = std::size_t(part.method);
        if (folder >= folders_.size()) return nullptr;
        if (!stream_ || stream_->index() != folder || stream_->position() > part.offset || stream_->error()) {
            stream_ = std::make_unique<FolderStream>(folders_[folder], folder);
            if (!stream_->known()) {
                stream_.reset();
                return nullptr;
            }
        }
        return std::make_unique<CabEntryDecoder>(*stream_, part.offset, part.sizeBytes);
    }
    Checksum checksumKind() const override { return Checksum::None; }
    bool entriesDecodeIndependently() const override { return false; } // the folder's stream is shared

private:
    /// The cabinet where the data of the opened one begins: a part opened from the middle of a
    /// set is read from the earliest part beside it that it continues.
    static Cabinet firstOfSet(const std::string& path, Cabinet cab) {
        std::set<std::string> seen{path};
        while ((cab.flags & kCabPrevCabinet) && continuesFromPrev(cab) && seen.size() < kMostCabinets) {
            const std::string prev = findBeside(path, cab.prev);
            Cabinet earlier;
            if (prev.empty() || seen.count(prev) != 0 || !readCabinet(prev, earlier)) break;
            seen.insert(prev);
            cab = std::move(earlier);
        }
        return cab;
    }

    /// Lists the cabinet `first` and the cabinets after it.
    void addSet(const std::string& path, Cabinet first) {
        std::string method = first.folders.empty() ? "Unknown" : cabMethod(first.folders[0].type);
        std::set<std::string> seen{first.path};
        Cabinet cab = std::move(first);
        for (bool firstCab = true;; firstCab = false) {
            // Folder numbers of this cabinet in the set's list; a continued first folder joins
            // the last one listed.
            std::vector<std::size_t> map;
            for (std::size_t i = 0; i < cab.folders.size(); ++i) {
                if (i == 0 && !firstCab && !folders_.empty() && continuesFromPrev(cab)) {
                    folders_.back().runs.push_back(cab.folders[0].runs[0]);
                    map.push_back(folders_.size() - 1);
                    continue;
                }
                map.push_back(folders_.size());
                folders_.push_back(cab.folders[i]);
            }
            for (CabFileRecord& r : cab.files) {
                const bool fromPrev = r.folder == kContinuedFromPrev || r.folder == kContinuedBoth;
                if (fromPrev && !firstCab) continue; // listed with the cabinet before
                std::size_t local = r.folder;
                if (r.folder == kContinuedToNext) local = cab.folders.empty() ? 0 : cab.folders.size() - 1;
                else if (fromPrev) local = 0;
                int folder = local < map.size() ? int(map[local]) : kNoFolderMethod;
                if (fromPrev) folder = kFromPrevMethod;
                r.entry.method = method;
                EntryPart part{cab.path, r.offsetInFolder, 0, r.entry.sizeBytes, 0, folder, false, 0};
                addEntry(std::move(r.entry), {std::move(part)});
            }
            if (!(cab.flags & kCabNextCabinet) || seen.size() >= kMostCabinets) break;
            const bool continues = continuesToNext(cab);
            const std::string next = findBeside(path, cab.next);
            Cabinet following;
            if (next.empty() || seen.count(next) != 0 || !readCabinet(next, following)) {
                if (continues && !folders_.empty()) folders_.back().incomplete = true;
                break;
            }
            seen.insert(next);
            cab = std::move(following);
        }
    }

    std::vector<CabFolder> folders_;
    std::unique_ptr<FolderStream> stream_;
};

} // namespace

std::uint32_t cabBlockChecksum(const std::uint8_t* data, std::size_t size, std::uint32_t seed) {
    std::uint32_t sum = seed;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4)
        sum ^= std::uint32_t(data[i]) | std::uint32_t(data[i + 1]) << 8 | std::uint32_t(data[i + 2]) << 16 |
               std::uint32_t(data[i + 3]) << 24;
    std::uint32_t last = 0;
    for (; i < size; ++i) last = last << 8 | data[i];
    return sum ^ last;
}

std::unique_ptr<ForeignReader> makeCabReader(CurrentArchive& archive) { return std::make_unique<CabReader>(archive); }

} // namespace readers
