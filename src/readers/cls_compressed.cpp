// Compressed TAR archives and single compressed files, for every decompression layer. A stream
// whose first block is a TAR header is listed and extracted as that TAR's entries (the kind
// reads "TAR+GZIP", "TAR+XZ" ...); anything else is one entry named after the archive without
// its suffix. Listing reads the stream once and keeps only the table; extraction reads it again
// in order and hands each entry to the extraction pipeline, so memory stays bounded whatever the
// archive's size.
#include "readers/codecs/stream_decoder.h"
#include "readers/gzip_member.h"
#include "readers/table_reader.h"
#include "readers/tar_entries.h"
#include "readers/tar_format.h"

#include "common/crc32.h"
#include "common/names.h"
#include "common/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace readers {

namespace {

using codecs::Layer;

constexpr std::string_view kTitle = "Bramble";
/// Entries up to this size are read whole and written on a worker; larger ones are written on
/// this thread straight from the stream, so no entry is ever held whole.
constexpr std::uint64_t kWholeEntryBytes = std::uint64_t(8) << 20;
constexpr std::size_t kPieceBytes = 256 * 1024;

std::string layerMethod(Layer layer) {
    switch (layer) {
    case Layer::Gzip: return "Deflate";
    case Layer::Bzip2: return "BZip2";
    case Layer::Xz: return "XZ";
    case Layer::Lzma: return "LZMA";
    case Layer::Lzip: return "LZIP";
    case Layer::Zstd: return "Zstandard";
    case Layer::Lz4: return "LZ4";
    case Layer::Compress: return "LZW";
    case Layer::None: break;
    }
    return {};
}

/// The single entry's name from the archive's file name. gzip keeps the GZIP reader's rule (the
/// text before the first ".GZ", ".Z", or ".TGZ"/".TAZ" made ".tar"); the other layers drop their
/// own suffix at the end of the name, and their TAR forms (".txz" ...) become ".tar".
std::string derivedName(const std::string& archivePath, Layer layer) {
    const std::string file = common::FileNamePart(archivePath);
    const std::string upper = common::toUpperAscii(file);
    if (layer == Layer::Gzip) {
        if (auto at = upper.find(".GZ"); at != std::string::npos) return file.substr(0, at);
        if (auto at = upper.find(".Z"); at != std::string::npos) return file.substr(0, at);
        if (auto at = upper.find(".TGZ"); at != std::string::npos) return file.substr(0, at) + ".tar";
        if (auto at = upper.find(".TAZ"); at != std::string::npos) return file.substr(0, at) + ".tar";
        return {};
    }
    struct Suffix {
        Layer layer;
        const char* suffix;
        bool tar;
    };
    static constexpr Suffix kSuffixes[] = {
        {Layer::Bzip2, ".BZ2", false},  {Layer::Bzip2, ".BZ", false},   {Layer::Bzip2, ".TBZ2", true},
        {Layer::Bzip2, ".TBZ", true},   {Layer::Xz, ".XZ", false},      {Layer::Xz, ".TXZ", true},
        {Layer::Lzma, ".LZMA", false},  {Layer::Lzma, ".TLZ", true},    {Layer::Lzip, ".LZ", false},
        {Layer::Zstd, ".ZST", false},   {Layer::Zstd, ".ZSTD", false},  {Layer::Zstd, ".TZST", true},
        {Layer::Lz4, ".LZ4", false},    {Layer::Compress, ".Z", false}, {Layer::Compress, ".TAZ", true},
    };
    for (const auto& s : kSuffixes) {
        if (s.layer != layer || !common::endsWith(upper, s.suffix)) continue;
        const std::string stem = file.substr(0, file.size() - std::string_view(s.suffix).size());
        if (stem.empty()) continue;
        return s.tar ? stem + ".tar" : stem;
    }
    return {};
}

/// As the TAR reader says it of a plain archive cut inside a header.
constexpr std::string_view kCutInHeader =
    "The archive ends inside an entry's header: the entries from there on are missing";

std::string writtenBeforeFaultText(std::string_view name, std::string_view fault) {
    // A test writes nothing: the entry decoded before the fault was found.
    if (DiscardOutput::active())
        return "Entry [" + std::string(name) + "] decoded before a fault of the archive was found and may be damaged: " +
               std::string(fault);
    return "Entry [" + std::string(name) + "] was written before a fault of the archive was found and may be damaged: " +
           std::string(fault);
}

/// The decoded stream as the TAR header walk reads it, through a small buffer (the walk asks
/// whether bytes are left). The block read to recognise the TAR comes first.
class StreamInput final : public tar::Input {
public:
    StreamInput(codecs::StreamDecoder& decoder, std::span<const std::uint8_t> head)
        : decoder_(decoder), buffer_(kPieceBytes) {
        std::copy(head.begin(), head.end(), buffer_.begin());
        end_ = head.size();
    }

    bool read(std::uint8_t* into, std::size_t n) override {
        while (n > 0) {
            const long long got = take(into, n);
            if (got <= 0) return false;
            into += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool skip(std::uint64_t n) override {
        while (n > 0) {
            if (!fill()) return false;
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - at_));
            at_ += step;
            position_ += step;
            n -= step;
        }
        return true;
    }
    std::uint64_t tell() const override { return position_; }
    std::optional<bool> atEnd() const override { return !fill(); }

    /// Up to `n` bytes: what the buffer holds, else straight from the decoder.
    long long take(std::uint8_t* out, std::size_t n) {
        long long got;
        if (at_ < end_ || n < buffer_.size()) {
            if (!fill()) return decoder_.damage().empty() ? 0 : -1;
            got = static_cast<long long>(std::min(n, end_ - at_));
            std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), got, out);
            at_ += static_cast<std::size_t>(got);
        } else {
            got = decoder_.read(out, n);
        }
        if (got > 0) position_ += static_cast<std::uint64_t>(got);
        return got;
    }

private:
    /// True when the buffer holds a byte, reading more when it is empty.
    bool fill() const {
        if (at_ < end_) return true;
        const long long got = decoder_.read(buffer_.data(), buffer_.size());
        if (got <= 0) return false;
        at_ = 0;
        end_ = static_cast<std::size_t>(got);
        return true;
    }

    codecs::StreamDecoder& decoder_;
    mutable std::vector<std::uint8_t> buffer_;
    mutable std::size_t at_ = 0, end_ = 0;
    std::uint64_t position_ = 0;
};

class CompressedReader final : public TableReader {
public:
    using TableReader::TableReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction& ui) override {
        beginRead(path);
        layer_ = Layer::None;
        tar_ = false;
        cutInHeader_ = false;
        damage_.clear();
        goodBytes_ = UINT64_MAX;
        if (path.empty()) return -1;
        codecs::MappedInput input(path);
        if (!input.ok()) return 0;
        const auto bytes = input.bytes();
        const Layer layer = codecs::detectLayer(bytes.first(std::min<std::size_t>(bytes.size(), 4096)));
        if (layer == Layer::None) return 0;
        auto decoder = codecs::makeDecoder(layer, bytes);
        std::array<std::uint8_t, tar::kBlockBytes> block{};
        const std::size_t head = readHead(*decoder, block);
        // lzma-alone has no magic: a file that does not even start to decode is not one.
        if (layer == Layer::Lzma && head == 0 && !decoder->damage().empty()) return 0;
        layer_ = layer;
        if (head == block.size() && isTarHeader(block)) {
            tar_ = true;
            StreamInput in(*decoder, block);
            tar::Member m;
            bool cut = false;
            while (tar::readMember(in, m, &cut)) {
                entries_.push_back(tarListedEntry(m));
                input.releaseBefore(decoder->consumed());
                if (!tar::skipData(in, m)) {
                    cut = true;
                    break;
                }
            }
            drainInto(*decoder, input, nullptr);
            cutInHeader_ = cut && decoder->damage().empty();
        } else {
            listSingle(path, bytes, block, head, *decoder, input);
        }
        if (!decoder->damage().empty()) {
            damage_ = decoder->damage();
            goodBytes_ = decoder->checked();
        }
        endRead(true, tar_ ? kKindTar : kKindGZip);
        return 0;
    }

    std::optional<std::int16_t> unpackAll(const std::string& path, const std::string& toPath,
                                          common::Interaction& ui) override {
        beginRead(path);
        layer_ = Layer::None;
        tar_ = false;
        cutInHeader_ = false;
        damage_.clear();
        goodBytes_ = UINT64_MAX;
        codecs::MappedInput input(path);
        if (path.empty() || !input.ok()) return std::nullopt;
        const auto bytes = input.bytes();
        const Layer layer = codecs::detectLayer(bytes.first(std::min<std::size_t>(bytes.size(), 4096)));
        if (layer == Layer::None) return std::nullopt;
        auto decoder = codecs::makeDecoder(layer, bytes);
        std::array<std::uint8_t, tar::kBlockBytes> block{};
        const std::size_t head = readHead(*decoder, block);
        if (layer == Layer::Lzma && head == 0 && !decoder->damage().empty()) return std::nullopt;
        layer_ = layer;
        if (head < block.size() || !isTarHeader(block)) {
            // One entry: its name and time need no decoding, its size is what extracting it decodes.
            describeSingle(path, bytes);
            endRead(true, kKindGZip);
            decoder.reset(); // its buffers are not needed while the entry is decoded again
            auto again = codecs::makeDecoder(layer_, bytes);
            extractSingle(*again, input, toPath, ui);
            ListedEntry single = entries_.front();
            single.sizeBytes = again->produced();
            entries_.replace(0, single);
            return 0;
        }
        tar_ = true;
        extractTreeAtOnce(*decoder, input, block, toPath, ui);
        endRead(true, kKindTar);
        return 0;
    }

    std::string kindText() const override {
        const std::string name(codecs::layerName(layer_));
        return tar_ ? "TAR+" + name : name;
    }
    std::string CommentsPack() const override { return archive_.ArchiveComment; }
    bool CanUnpack() const override { return true; }
    bool hasCrc() const override { return !tar_ && layer_ == Layer::Gzip; }
    bool hasEncryption() const override { return false; }

    std::int16_t unpack(const Marks& marks, const std::string& toPath, common::Interaction& ui) override {
        if (archive_.ArchiveCount == 0 || entries_.empty() || marks.size() != entries_.size()) return -10;
        archive_.EntryData.clear();
        codecs::MappedInput input(archive_.ArchivePath);
        if (!input.ok()) {
            for (std::size_t i = 0; i < entries_.size(); ++i)
                if (marks[i] && !entries_[i].isDir)
                    reportDamaged(ui, entries_[i].name, input.error());
            return 0;
        }
        auto decoder = codecs::makeDecoder(layer_, input.bytes());
        if (tar_) extractTree(*decoder, input, marks, toPath, ui);
        else if (marks.front()) extractSingle(*decoder, input, toPath, ui);
        return 0;
    }

private:
    static std::size_t readHead(codecs::StreamDecoder& decoder, std::array<std::uint8_t, tar::kBlockBytes>& block) {
        std::size_t head = 0;
        while (head < block.size()) {
            const long long got = decoder.read(block.data() + head, block.size() - head);
            if (got <= 0) break;
            head += static_cast<std::size_t>(got);
        }
        return head;
    }

    /// Lists and writes every member in one reading. A fault the format's check finds only after
    /// some files were written names each of them that the check did not confirm.
    void extractTreeAtOnce(codecs::StreamDecoder& decoder, codecs::MappedInput& input,
                           const std::array<std::uint8_t, tar::kBlockBytes>& block, const std::string& toPath,
                           common::Interaction& ui) {
        StreamInput in(decoder, block);
        std::vector<std::pair<std::string, std::uint64_t>> written; // files with data, and where their data ends
        bool stopped = false, cut = false;
        {
            ParallelOutput out(toPath, ui, &writeFailedText, false, pipelineBudget(decoder));
            tar::Member m;
            while (tar::readMember(in, m, &cut)) {
                input.releaseBefore(decoder.consumed());
                entries_.push_back(tarListedEntry(m));
                const ListedEntry e = entries_.back();
                if (!extractMember(in, decoder, input, out, e, m, toPath, ui, stopped)) break;
                if (stopped) break;
                if (!m.isLink() && !m.isSpecial() && !e.isDir && m.dataBytes > 0)
                    written.emplace_back(e.name, m.dataPosition + m.dataBytes);
                if (!tar::skipData(in, m)) {
                    cut = true;
                    break;
                }
            }
            out.drain();
        }
        drainInto(decoder, input, nullptr);
        const std::string archiveName = common::FileNamePart(archive_.ArchivePath);
        if (!decoder.damage().empty()) {
            damage_ = decoder.damage();
            bool named = false;
            for (const auto& [name, end] : written)
                if (end > decoder.checked()) {
                    ui.showMessage(common::MessageKind::Warning, kTitle, writtenBeforeFaultText(name, damage_));
                    named = true;
                }
            if (!named && !stopped)
                ui.showMessage(common::MessageKind::Warning, kTitle, "The archive " + archiveName + " is damaged: " + damage_);
        } else if (cut && !stopped) {
            ui.showMessage(common::MessageKind::Warning, kTitle, std::string(kCutInHeader));
        }
    }

    /// Reads the rest of the stream (checking it to its end); counts and sums what it gives.
    static void drainInto(codecs::StreamDecoder& decoder, codecs::MappedInput& input, std::uint32_t* crc) {
        std::vector<std::uint8_t> scratch(kPieceBytes);
        for (;;) {
            const long long got = decoder.read(scratch.data(), scratch.size());
            if (got <= 0) break;
            if (crc) *crc = common::crc32Update(*crc, scratch.data(), static_cast<std::size_t>(got));
            input.releaseBefore(decoder.consumed());
        }
    }

    void listSingle(const std::string& path, std::span<const std::uint8_t> bytes,
                    const std::array<std::uint8_t, tar::kBlockBytes>& block, std::size_t head,
                    codecs::StreamDecoder& decoder, codecs::MappedInput& input) {
        describeSingle(path, bytes);
        std::uint32_t crc = common::crc32Update(0, block.data(), head);
        drainInto(decoder, input, &crc);
        ListedEntry single = entries_.front();
        single.sizeBytes = decoder.produced();
        single.crc = layer_ == Layer::Gzip ? crc : 0;
        entries_.replace(0, single);
    }

    /// The single entry's row, all but what only decoding tells (its size and CRC).
    void describeSingle(const std::string& path, std::span<const std::uint8_t> bytes) {
        ListedEntry e;
        e.method = layerMethod(layer_);
        e.packedBytes = bytes.size();
        // As the decompressors write it: the compressed file's mode and time (gzip: the member's time).
        singleMeta_ = {};
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            unixToDos(st.st_mtime, e.dosDate, e.dosTime);
            singleMeta_.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
            singleMeta_.mtime = platform::FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
        }
        e.name = derivedName(path, layer_);
        if (layer_ == Layer::Gzip) {
            const GzipHeader h = parseGzipHeader(bytes.first(std::min(bytes.size(), kGzipHeadLimit)));
            if (h.hasName) e.name = archiveText(h.name);
            e.comment = archiveText(h.comment);
            e.systemMadeBy = gzipSystem(h.os);
            unixToDos(h.mtime, e.dosDate, e.dosTime);
            singleMeta_.mtime.reset();
            singleMeta_.dosDate = e.dosDate;
            singleMeta_.dosTime = e.dosTime;
            e.packedBytes = bytes.size() >= h.dataOffset + 8 ? bytes.size() - h.dataOffset - 8 : 0;
            archive_.ArchiveComment = e.comment;
        }
        entries_.push_back(std::move(e));
    }

    void extractSingle(codecs::StreamDecoder& decoder, codecs::MappedInput& input, const std::string& toPath,
                       common::Interaction& ui) {
        const ListedEntry& e = entries_.front();
        const std::string name = e.name.empty() ? common::FileNamePart(archive_.ArchivePath) + ".out" : e.name;
        std::string destination = toPath, reason;
        const int status = WriteEntryStream(
            name, destination,
            [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
                const long long got = decoder.read(buffer, capacity);
                input.releaseBefore(decoder.consumed());
                return got;
            },
            singleMeta_, ui, &reason);
        if (!decoder.damage().empty()) reportDamaged(ui, name, decoder.damage());
        else if (status != 0 && status != kEntryKept)
            ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
    }

    void extractTree(codecs::StreamDecoder& decoder, codecs::MappedInput& input, const Marks& marks,
                     const std::string& toPath, common::Interaction& ui) {
        StreamInput in(decoder, {});
        ParallelOutput out(toPath, ui, &writeFailedText, false, pipelineBudget(decoder));
        std::size_t index = 0;
        bool stopped = false;
        auto tell = [&ui, &out](const std::string& name, const std::string& fault) {
            return out.inTurn(name, [&ui, name, fault] {
                reportDamaged(ui, name, fault);
                return true;
            });
        };
        auto streamFault = [&decoder](const char* otherwise) {
            return decoder.damage().empty() ? std::string(otherwise) : decoder.damage();
        };
        tar::Member m;
        while (!stopped && index < entries_.size() && tar::readMember(in, m)) {
            input.releaseBefore(decoder.consumed());
            const std::size_t i = index++;
            const ListedEntry& e = entries_[i];
            if (marks[i] && !extractMember(in, decoder, input, out, e, m, toPath, ui, stopped)) break;
            if (stopped || !tar::skipData(in, m)) break;
        }
        // Entries the stream no longer reached (it was cut or damaged after the listing).
        if (!decoder.damage().empty() || stopped) {
            const std::string reason = streamFault("the archive ends before it");
            for (std::size_t i = index; i < entries_.size(); ++i)
                if (marks[i] && !entries_[i].isDir && !isSpecialType(entries_[i].type))
                    tell(entries_[i].name, reason);
        }
        out.drain();
        if (cutInHeader_ && decoder.damage().empty() && !stopped)
            ui.showMessage(common::MessageKind::Warning, kTitle, std::string(kCutInHeader));
    }

    /// The pipeline's budget less what the decoder holds ahead, so that both together stay in it.
    static std::uint64_t pipelineBudget(const codecs::StreamDecoder& decoder) {
        constexpr std::uint64_t kLeast = common::kPipelineMemoryBytes / 4;
        const std::uint64_t ahead = decoder.aheadBytes();
        return ahead >= common::kPipelineMemoryBytes - kLeast ? kLeast : common::kPipelineMemoryBytes - ahead;
    }

    static bool isSpecialType(char type) { return type == '3' || type == '4' || type == '6'; }

    /// One marked member, as the TAR reader writes it; its data (when it has some) is read from
    /// `in` here. False stops the run.
    bool extractMember(StreamInput& in, codecs::StreamDecoder& decoder, codecs::MappedInput& input,
                       ParallelOutput& out, const ListedEntry& e, const tar::Member& m, const std::string& toPath,
                       common::Interaction& ui, bool& stopped) {
        const std::string name = e.name;
        const EntryMeta meta = tarEntryMeta(m);
        auto tell = [&ui, &out, &name](std::string fault) {
            return out.inTurn(name, [&ui, name, fault = std::move(fault)] {
                reportDamaged(ui, name, fault);
                return true;
            });
        };
        if (!m.checksumOk) return tell("its header fails its checksum");
        if (m.isSpecial()) {
            const char* what = m.type == '6' ? "FIFOs are not extracted" : "device files are not extracted";
            return out.inTurn(name, [&ui, name, what] {
                if (DiscardOutput::active()) return true; // a test: there is no data to check
                reportNotExtracted(ui, name, what);
                return true;
            });
        }
        if (m.type == '2') {
            return out.inTurn(name, [&ui, &toPath, name, target = m.link, meta] {
                std::string destination = toPath, reason;
                if (WriteEntrySymlink(name, destination, target, meta, ui, &reason) != 0)
                    ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
                return true;
            });
        }
        if (m.type == '1') {
            // The stream cannot go back for the target's data: a second name of the file this run
            // wrote, or the entry named with its reason.
            return out.inTurn(name, [&ui, &toPath, name, target = archiveText(m.link)] {
                std::string destination = toPath, reason;
                const int status = WriteEntryHardLink(name, destination, target, ui, &reason);
                if (status != 0) ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
                return true;
            });
        }
        if (e.isDir) {
            return out.folder(name, [&ui, &toPath, name] {
                ExtractFolderEntry(toPath, name, ui);
                return true;
            }, meta);
        }
        if (m.damaged) return tell("its sparse map is damaged");
        // A stream that failed its check when listed: only what a check confirmed is written.
        if (m.dataPosition + m.dataBytes > goodBytes_) return tell(damage_);
        auto fault = [&decoder]() {
            return decoder.damage().empty() ? std::string("the archive ends inside it") : decoder.damage();
        };
        if (m.dataBytes <= kWholeEntryBytes) {
            // Left unfilled: the stream overwrites every byte.
            const auto size = static_cast<std::size_t>(m.dataBytes);
            auto data = std::make_shared_for_overwrite<std::uint8_t[]>(size);
            if (!in.read(data.get(), size)) {
                stopped = true;
                tell(fault());
                return false;
            }
            return out.submit(m.dataBytes, name, [data, size, name, meta, &toPath](common::Interaction& log) {
                std::string destination = toPath, reason;
                if (WriteEntryFile(name, destination, std::span<const std::uint8_t>(data.get(), size), meta, log,
                                   &reason) != 0)
                    log.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
                return true;
            });
        }
        // Large: written in its turn on this thread, piece by piece straight from the stream.
        const bool go = out.inTurn(name, [&] {
            std::uint64_t copied = 0;
            std::string destination = toPath, reason;
            const int status = WriteEntryStream(
                name, destination,
                [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
                    const std::uint64_t left = m.dataBytes - copied;
                    if (left == 0) return 0;
                    const long long got = in.take(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left)));
                    if (got <= 0) return -1;
                    copied += static_cast<std::uint64_t>(got);
                    input.releaseBefore(decoder.consumed());
                    return got;
                },
                meta, ui, &reason);
            if (copied < m.dataBytes && (!decoder.damage().empty() || decoder.ended())) {
                stopped = true;
                reportDamaged(ui, name, fault());
            } else if (status != 0 && status != kEntryKept) {
                ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
            }
            return true;
        });
        // The walk goes on from where the step left the stream: it must have run first.
        return out.drain() && go;
    }

    Layer layer_ = Layer::None;
    EntryMeta singleMeta_;
    /// The listing met the end of the stream inside a TAR header.
    bool cutInHeader_ = false;
    bool tar_ = false;
    std::string damage_;
    /// Decoded bytes the listing found confirmed when the stream failed (else all).
    std::uint64_t goodBytes_ = UINT64_MAX;
};

} // namespace

std::unique_ptr<ForeignReader> makeCompressedReader(CurrentArchive& archive) {
    return std::make_unique<CompressedReader>(archive);
}

} // namespace readers
