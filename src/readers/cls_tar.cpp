// `Cls_Tar`: TAR archives (ustar, GNU and pax), walked by the shared header walk. Links and
// special files are listed but never followed or written. Entries are copied to disk in
// fixed-size pieces.
#include "readers/input_file.h"
#include "readers/table_reader.h"
#include "readers/tar_headers.h"

#include "common/text.h"

#include <array>
#include <optional>

namespace readers {

namespace {

constexpr std::string_view kTitle = "Bramble";

/// The archive file as a walk's source; a skip past its end stops the walk.
class FileTarSource final : public TarSource {
public:
    explicit FileTarSource(InputFile& in) : in_(in) {}
    bool read(void* out, std::size_t n) override { return in_.read(out, n); }
    bool skip(std::uint64_t n) override {
        if (n > in_.size()) return false;
        in_.seek(in_.tell() + n);
        return in_.ok();
    }
    std::uint64_t tell() const override { return in_.tell(); }

private:
    InputFile& in_;
};

class TarReader final : public TableReader {
public:
    using TableReader::TableReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginRead(path);
        checksum_.clear();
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
            if (isTarLink(e.type) || isTarSpecial(e.type)) continue;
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
        archive_.EntryData.clear();
        return 0;
    }

private:
    void walk(InputFile& in) {
        FileTarSource source(in);
        walkTarHeaders(source, [this](ListedEntry& e, std::uint32_t checksum, std::uint64_t&) {
            checksum_.push_back(checksum);
            entries_.push_back(std::move(e));
            return true;
        });
    }

    /// The writer's chunk, the memory a copying job holds.
    static constexpr std::uint64_t kCopyJobBytes = 256 * 1024;

    static void extractFile(InputFile& in, const ListedEntry& e, const std::string& toPath, common::Interaction& ui) {
        const std::uint64_t available =
            e.dataPosition < in.size() ? std::min<std::uint64_t>(e.sizeBytes, in.size() - e.dataPosition) : 0;
        if (available != e.sizeBytes) ui.showMessage(common::MessageKind::Plain, kTitle, "Error in decompressed size");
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
            e.dosDate, e.dosTime, ui, &reason);
        if (status != 0) ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(e.name, reason));
    }

    std::vector<std::uint32_t> checksum_; // kept, not verified
};

} // namespace

std::unique_ptr<ForeignReader> makeTarReader(CurrentArchive& archive) { return std::make_unique<TarReader>(archive); }

} // namespace readers
