// `Cls_Tar`: TAR archives (ustar, GNU and pax), their headers read by `tar_format.h`. Files come
// out with their mode and time, GNU sparse files with their holes, symbolic links as links with
// their stored target and hard links as second names of the files this run wrote (or copies of
// their data). Devices and FIFOs are named as not extracted. Entries are copied to disk in
// fixed-size pieces.
#include "readers/input_file.h"
#include "readers/table_reader.h"
#include "readers/tar_entries.h"
#include "readers/tar_format.h"

#include "common/text.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <unordered_map>

namespace readers {

namespace {

constexpr std::string_view kTitle = "Bramble";
/// Hard links naming hard links: more steps than this is a loop.
constexpr int kMaxLinkSteps = 16;
constexpr std::string_view kCutInHeader =
    "The archive ends inside an entry's header: the entries from there on are missing";

/// The archive file as the header walk reads it.
class FileInput final : public tar::Input {
public:
    explicit FileInput(InputFile& file) : file_(file) {}
    bool read(std::uint8_t* into, std::size_t bytes) override { return file_.read(into, bytes); }
    bool skip(std::uint64_t bytes) override {
        if (bytes > file_.remaining()) return false;
        file_.seek(file_.tell() + bytes);
        return file_.ok();
    }
    std::uint64_t tell() const override { return file_.tell(); }
    std::optional<bool> atEnd() const override { return file_.remaining() == 0; }

private:
    InputFile& file_;
};

/// An entry name as the destination sees it ("./a//b" is "a/b"), for matching link targets.
std::string placeOf(std::string_view name) {
    std::string out;
    if (auto parts = platform::entryPathParts(name))
        for (const auto& part : *parts) out += (out.empty() ? "" : "/") + part;
    return out;
}

EntryMeta metaOf(const tar::Member& m) { return tarEntryMeta(m); }

class TarReader final : public TableReader {
public:
    using TableReader::TableReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction&) override {
        beginRead(path);
        times_.clear();
        flags_.clear();
        rawLinks_.clear();
        sparseMaps_.clear();
        cutInHeader_ = false;
        InputFile in(path);
        if (in.isOpen()) walk(in);
        endRead(!entries_.empty(), kKindTar);
        return 0;
    }

    /// The stored time to the second (UTC, as the listing has always shown TAR times), not
    /// rounded to the two seconds of DOS words.
    DateTime FileDateTime(std::int32_t n) const override {
        const auto i = indexOf(n, times_.size());
        if (!i) return {};
        const std::time_t t = static_cast<std::time_t>(times_[*i].mtime);
        std::tm tm{};
        if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999) return {};
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, true};
    }

    bool CanUnpack() const override { return true; }
    bool hasCrc() const override { return false; }
    bool hasEncryption() const override { return false; }

    std::int16_t unpack(const Marks& marks, const std::string& toPath, common::Interaction& ui) override {
        if (archive_.ArchiveCount == 0 || marks.size() != static_cast<std::size_t>(archive_.ArchiveCount)) return -10;
        archive_.EntryData.clear();
        InputFile in(archive_.ArchivePath);
        // Several workers copy from it at once, at their own offsets.
        const FileRanges data(in.fd());
        ParallelOutput out(toPath, ui);
        bool hardLinks = false;
        for (std::size_t i = 0; i < entries_.size() && !hardLinks; ++i) hardLinks = entries_.row(i).type == '1';
        if (!hardLinks) out.noHardLinks();
        for (std::size_t i = 0; i < entries_.size() && i < marks.size(); ++i) {
            if (!marks[i]) continue;
            // Copies: the steps below may run after this loop, on a worker or in their turn.
            const ListedEntry e = entries_[i];
            const tar::Member m = member(i);
            if (!m.checksumOk) {
                out.inTurn(e.name, [e, &ui] {
                    reportDamaged(ui, e.name, "its header fails its checksum");
                    return true;
                });
            } else if (m.isSpecial()) {
                out.inTurn(e.name, [e, m, &ui] {
                    if (DiscardOutput::active()) return true; // a test: there is no data to check
                    reportNotExtracted(ui, e.name, m.type == '6' ? "FIFOs are not extracted" : "device files are not extracted");
                    return true;
                });
            } else if (m.type == '2') {
                out.inTurn(e.name, [e, m, &toPath, &ui] {
                    std::string destination = toPath, reason;
                    const int status = WriteEntrySymlink(e.name, destination, m.link, metaOf(m), ui, &reason);
                    if (status != 0 && status != kEntryKept)
                        ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(e.name, reason));
                    return true;
                });
            } else if (m.type == '1') {
                out.inTurn(e.name, [this, &in, &data, i, &toPath, &ui] {
                    hardLink(in, data, i, toPath, ui);
                    return true;
                });
            } else if (e.isDir) {
                out.folder(e.name, [e, &toPath, &ui] {
                    ExtractFolderEntry(toPath, e.name, ui);
                    return true;
                }, metaOf(m));
            } else {
                out.submit(std::min<std::uint64_t>(m.dataBytes, kCopyJobBytes) + kJobBytes, e.name,
                           [&in, &data, e, m, &toPath](common::Interaction& log) {
                    extractFile(data, in.size(), e.name, m, toPath, log);
                    return true;
                }, m.dataBytes);
            }
        }
        out.drain();
        // Whatever came after the cut is lost: never a clean run.
        if (cutInHeader_ && std::find(marks.begin(), marks.end(), true) != marks.end())
            ui.showMessage(common::MessageKind::Warning, kTitle, kCutInHeader);
        archive_.EntryData.clear();
        return 0;
    }

private:
    void walk(InputFile& file) {
        FileInput in(file);
        tar::Member m;
        while (tar::readMember(in, m, &cutInHeader_)) {
            const ListedEntry e = tarListedEntry(m);
            const std::size_t index = entries_.size();
            entries_.push_back(e);
            times_.push_back({m.mtime, m.mtimeNanoseconds, m.mode});
            flags_.push_back(static_cast<std::uint8_t>((m.sparse ? kSparse : 0) | (m.damaged ? kDamaged : 0) |
                                                       (m.checksumOk ? 0 : kBadChecksum)));
            if (m.isLink() && (!e.linkTarget || *e.linkTarget != m.link)) rawLinks_.emplace(index, m.link);
            if (m.sparse && !m.sparseMap.empty()) sparseMaps_.emplace(index, m.sparseMap);
            if (!tar::skipData(in, m)) break;
        }
    }

    /// The member of entry `i` as its headers gave it (its name aside: the entry has it).
    tar::Member member(std::size_t i) const {
        const EntryTable::Row& row = entries_.row(i);
        tar::Member m;
        m.type = row.type;
        m.mode = times_[i].mode;
        m.mtime = times_[i].mtime;
        m.mtimeNanoseconds = times_[i].nanoseconds;
        if (auto raw = rawLinks_.find(i); raw != rawLinks_.end()) m.link = raw->second;
        else if (auto link = entries_.linkTarget(i)) m.link = std::string(*link);
        m.dataBytes = row.packedBytes;
        m.dataPosition = row.dataPosition;
        m.sparse = (flags_[i] & kSparse) != 0;
        if (auto map = sparseMaps_.find(i); map != sparseMaps_.end()) m.sparseMap = map->second;
        m.realSize = row.sizeBytes;
        m.damaged = (flags_[i] & kDamaged) != 0;
        m.checksumOk = (flags_[i] & kBadChecksum) == 0;
        return m;
    }

    /// A hard link in its turn: a second name of the file an earlier entry wrote in this run, else
    /// a copy of that entry's data from the archive, else the entry named with its reason.
    void hardLink(const InputFile& in, const FileRanges& data, std::size_t index, const std::string& toPath,
                  common::Interaction& ui) const {
        const std::string name(entries_.name(index));
        std::string destination = toPath, reason;
        const std::string target = archiveText(member(index).link);
        const int status = WriteEntryHardLink(name, destination, target, ui, &reason);
        if (status == 0 || status == kEntryKept) return;
        if (status == kLinkTargetNotWritten) {
            if (const std::optional<tar::Member> source = linkedFile(index)) {
                if (source->type != '2') return extractFile(data, in.size(), name, *source, toPath, ui);
                // A second name of a link not made: a link of its own with the same target.
                reason.clear();
                const int made = WriteEntrySymlink(name, destination, source->link, metaOf(*source), ui, &reason);
                if (made == 0 || made == kEntryKept) return;
            }
        }
        ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
    }

    /// The earlier file entry a hard link names (through other hard links), or nullopt.
    std::optional<tar::Member> linkedFile(std::size_t index) const {
        for (int step = 0; step < kMaxLinkSteps; ++step) {
            const std::string target = placeOf(archiveText(member(index).link));
            std::size_t found = index;
            for (std::size_t j = index; j-- > 0;)
                if (placeOf(entries_.name(j)) == target) {
                    found = j;
                    break;
                }
            if (found == index || target.empty()) return std::nullopt;
            tar::Member m = member(found);
            if (m.type != '1') return m.isSpecial() || m.isFolder() ? std::nullopt : std::optional<tar::Member>(std::move(m));
            index = found;
        }
        return std::nullopt;
    }

    /// The writer's chunk, the most memory a copying job holds (a small one: its bytes, read with
    /// those of its neighbours into the worker's window), and what its turn keeps of it.
    static constexpr std::uint64_t kCopyJobBytes = 256 * 1024;
    static constexpr std::uint64_t kJobBytes = 512;

    static void extractFile(const FileRanges& data, std::uint64_t archiveBytes, const std::string& name,
                            const tar::Member& m, const std::string& toPath, common::Interaction& ui) {
        if (m.damaged) return reportDamaged(ui, name, "its sparse map is damaged");
        const std::uint64_t available =
            m.dataPosition < archiveBytes ? std::min<std::uint64_t>(m.dataBytes, archiveBytes - m.dataPosition) : 0;
        // A file the archive ends in the middle of is damaged: no part of it is left.
        if (available != m.dataBytes) return reportDamaged(ui, name, "the archive ends inside its data");
        std::string destination = toPath, reason;
        const int status = WriteEntryCopy(name, destination, data, m.dataPosition, m.dataBytes, metaOf(m), ui, &reason);
        if (status != 0 && status != kEntryKept)
            ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
    }

    // Beside entries_, one for one: what the listing does not keep of each member.
    struct Times {
        std::int64_t mtime = 0;
        std::uint32_t nanoseconds = 0;
        std::uint32_t mode = 0; // the header's mode field
    };
    enum : std::uint8_t { kSparse = 1, kDamaged = 2, kBadChecksum = 4 };
    BlockVector<Times> times_;
    BlockVector<std::uint8_t, 65536> flags_;
    std::unordered_map<std::size_t, std::string> rawLinks_; // link targets that are not valid UTF-8
    std::unordered_map<std::size_t, std::vector<platform::SparseExtent>> sparseMaps_;
    bool cutInHeader_ = false;         // the file ends inside a member's headers
};

} // namespace

std::unique_ptr<ForeignReader> makeTarReader(CurrentArchive& archive) { return std::make_unique<TarReader>(archive); }

} // namespace readers
