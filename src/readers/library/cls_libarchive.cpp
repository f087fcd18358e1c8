// Archives read through libarchive: ISO 9660 images (Rock Ridge and Joliet names), cpio (newc,
// odc, binary; compressed ones too), ar, xar, rpm packages (their payload tree, as rpm2cpio | cpio
// gives it) and Debian packages (their data tree, as dpkg-deb -x gives it, with the control files
// under "DEBIAN/", as dpkg-deb -e names that folder).
//
// libarchive reads sequentially: listing is one pass that keeps only the table, extraction a second
// pass that writes each marked entry in pieces as its data goes by, so no entry is held whole.
#include "readers/library/cls_libarchive.h"

#include "readers/table_reader.h"

#include "common/names.h"
#include "common/text.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>

namespace readers {

namespace {

constexpr std::string_view kTitle = "Bramble";
// The class below has a member named archive(); the library type goes by this name instead.
using Archive = struct archive;
constexpr std::size_t kReadBlock = 256 * 1024;

struct ArchiveCloser {
    void operator()(Archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<Archive, ArchiveCloser>;

/// The formats this reader serves; the own readers keep TAR, ZIP and the rest.
/// The compression filters, named one by one: the library's "all" would run external programs
/// for a few kinds it has no code for.
void supportFilters(Archive* a) {
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    archive_read_support_filter_lzip(a);
    archive_read_support_filter_zstd(a);
    archive_read_support_filter_lz4(a);
    archive_read_support_filter_compress(a);
    archive_read_support_filter_rpm(a);
}

ArchivePtr openOuter(const std::string& path) {
    ArchivePtr a(archive_read_new());
    if (!a) return nullptr;
    supportFilters(a.get());
    archive_read_support_format_iso9660(a.get());
    archive_read_support_format_cpio(a.get());
    archive_read_support_format_ar(a.get());
    archive_read_support_format_xar(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), kReadBlock) != ARCHIVE_OK) return nullptr;
    return a;
}

/// A member of an outer archive (a Debian package's data.tar.xz) read as an archive of its own.
struct NestedSource {
    Archive* outer;
    std::array<std::uint8_t, 64 * 1024> buffer;
};

la_ssize_t nestedRead(Archive*, void* data, const void** block) {
    auto* source = static_cast<NestedSource*>(data);
    la_ssize_t got = archive_read_data(source->outer, source->buffer.data(), source->buffer.size());
    *block = source->buffer.data();
    return got;
}

ArchivePtr openNested(NestedSource& source) {
    ArchivePtr a(archive_read_new());
    if (!a) return nullptr;
    supportFilters(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open(a.get(), &source, nullptr, nestedRead, nullptr) != ARCHIVE_OK) return nullptr;
    return a;
}

/// "./usr/bin/x" and "/usr/bin/x" become "usr/bin/x"; "." and "./" become empty (the root itself).
std::string relativeName(std::string_view name) {
    while (true) {
        if (name.starts_with("./")) name.remove_prefix(2);
        else if (name.starts_with("/")) name.remove_prefix(1);
        else break;
    }
    if (name == ".") return {};
    return std::string(name);
}

std::string entryName(archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = archive_entry_pathname(entry);
    return archiveText(utf8 ? utf8 : raw ? raw : "");
}

bool isControlMember(std::string_view name) { return name.starts_with("control.tar"); }
bool isDataMember(std::string_view name) { return name.starts_with("data.tar"); }

std::string kindOf(Archive* a, bool debian) {
    for (int i = 0; i < archive_filter_count(a); ++i)
        if (archive_filter_code(a, i) == ARCHIVE_FILTER_RPM) return "RPM";
    if (debian) return "DEB";
    switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ISO9660: return "ISO 9660";
    case ARCHIVE_FORMAT_CPIO: return "CPIO";
    case ARCHIVE_FORMAT_AR: return "AR";
    case ARCHIVE_FORMAT_XAR: return "XAR";
    default: return "";
    }
}

std::string errorText(Archive* a) {
    const char* text = archive_error_string(a);
    return text && *text ? text : "the archive's data is damaged";
}

/// An entry's data as the writer takes it, from the library's blocks: gaps between blocks are
/// zeros (sparse files), and nothing goes past the size the entry states (the xar reader's last
/// block may lie beyond it).
class EntryData {
public:
    EntryData(Archive* a, std::uint64_t size) : a_(a), size_(size) {}

    /// Bytes put in `buffer`; 0 at the end; -1 when the data is damaged (`error()` says why).
    long long produce(std::uint8_t* buffer, std::size_t capacity) {
        std::size_t filled = 0;
        while (filled < capacity && position_ < size_) {
            if (left_ == 0 && !ended_) {
                const void* block = nullptr;
                std::size_t bytes = 0;
                la_int64_t offset = 0;
                int r = archive_read_data_block(a_, &block, &bytes, &offset);
                if (r == ARCHIVE_EOF) {
                    ended_ = true;
                    blockAt_ = size_;
                } else if (r < ARCHIVE_WARN) {
                    error_ = errorText(a_);
                    return -1;
                } else {
                    block_ = static_cast<const std::uint8_t*>(block);
                    left_ = bytes;
                    blockAt_ = offset < 0 ? position_ : static_cast<std::uint64_t>(offset);
                    if (blockAt_ < position_) {
                        error_ = "its data blocks overlap";
                        return -1;
                    }
                }
            }
            const std::size_t room = capacity - filled;
            if (position_ < blockAt_) {
                // A hole before the next block (or before the end).
                auto zeros = static_cast<std::size_t>(std::min<std::uint64_t>({room, blockAt_ - position_, size_ - position_}));
                std::fill_n(buffer + filled, zeros, std::uint8_t{0});
                filled += zeros;
                position_ += zeros;
                continue;
            }
            if (left_ == 0) break;
            auto take = static_cast<std::size_t>(std::min<std::uint64_t>({room, left_, size_ - position_}));
            std::copy_n(block_, take, buffer + filled);
            block_ += take;
            left_ -= take;
            blockAt_ += take;
            filled += take;
            position_ += take;
            if (position_ == size_) left_ = 0;
        }
        if (filled == 0 && position_ < size_) {
            error_ = "its data ends before the entry does";
            return -1;
        }
        return static_cast<long long>(filled);
    }
    const std::string& error() const { return error_; }

private:
    Archive* a_;
    std::uint64_t size_, position_ = 0, blockAt_ = 0;
    const std::uint8_t* block_ = nullptr;
    std::size_t left_ = 0;
    bool ended_ = false;
    std::string error_;
};

/// What the table keeps of an entry beyond the common row.
/// What the listing does not keep of an entry. Its link target (the symbolic link's, else the
/// hard link's) is the listed entry's.
struct Extra {
    static constexpr std::uint32_t kNoCarrier = UINT32_MAX;
    std::int64_t mtime = 0;
    std::uint32_t mtimeNanos = 0;
    mode_t mode = 0;
    /// cpio keeps a hard-linked file's data with the last of its names: the earlier names, listed
    /// empty, get it from that entry.
    std::uint32_t carrier = kNoCarrier;
    bool carriesData = false;
    bool hasTime = false;
    bool symlink = false;  // it has a symbolic link target (the listed one)
    bool hardLink = false; // it is a hard link of an earlier entry (named in `hardLinks_` when `symlink`)
};

class LibArchiveReader final : public TableReader {
public:
    using TableReader::TableReader;

    std::int16_t Get_Contents(const std::string& path, common::Interaction& ui) override {
        beginRead(path);
        extras_.clear();
        byName_ = {};
        named_ = 0;
        hardLinks_.clear();
        kind_.clear();
        if (path.empty()) return -1;
        bool whole = walk(path, [this](Archive* a, archive_entry* entry, const std::string& name) {
            add(a, entry, name);
            return true;
        });
        // A damaged archive lists what comes before the damage, and says where it is.
        if (!whole && !kind_.empty()) {
            std::string after = entries_.empty() ? std::string() : " after " + entries_.back().name;
            ui.showMessage(common::MessageKind::Warning, kTitle, archive_.ArchivePath + ": damaged" + after + ": " + walkError_);
        }
        endRead(!kind_.empty(), kKindLibrary);
        return 0;
    }

    std::string kindText() const override { return kind_; }
    bool CanUnpack() const override { return true; }
    bool hasPackedSize() const override { return false; }
    bool hasCrc() const override { return false; }
    bool hasEncryption() const override { return kind_ == "XAR"; }
    std::int16_t unpack(const Marks& marks, const std::string& toPath, common::Interaction& ui) override {
        if (archive_.ArchiveCount == 0 || marks.size() != static_cast<std::size_t>(archive_.ArchiveCount)) return -10;
        archive_.EntryData.clear();
        std::size_t index = 0;
        // The library reads in order, so every entry runs in its turn on this thread.
        ParallelOutput out(toPath, ui, &writeFailedText, true);
        bool ok = walk(archive_.ArchivePath, [&](Archive* a, archive_entry*, const std::string&) {
            const std::size_t i = index++;
            if (i >= entries_.size() || out.cancelRequested()) return false; // the user's stop ends the reading
            extract(out, a, i, marks, toPath, ui);
            return true;
        });
        out.drain();
        if (!ok) ui.showMessage(common::MessageKind::Plain, kTitle, archive_.ArchivePath + ": " + walkError_);
        return 0;
    }

private:
    using Visit = std::function<bool(Archive*, archive_entry*, const std::string&)>;

    /// Calls `visit` for every entry in archive order (a Debian package's control files first,
    /// then its data tree), with the archive positioned at the entry's data. False when the
    /// archive could not be read to its end (`walkError_` says why).
    bool walk(const std::string& path, const Visit& visit) {
        walkError_.clear();
        ArchivePtr a = openOuter(path);
        if (!a) {
            walkError_ = "cannot be read";
            return false;
        }
        archive_entry* entry = nullptr;
        bool first = true, debian = false;
        while (true) {
            int r = archive_read_next_header(a.get(), &entry);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) {
                walkError_ = errorText(a.get());
                return false;
            }
            std::string name = entryName(entry);
            if (first) {
                debian = (archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR &&
                         name == "debian-binary";
                if (kind_.empty()) kind_ = kindOf(a.get(), debian);
                first = false;
            }
            if (debian) {
                // The format marker is no part of the package's tree.
                if (name == "debian-binary") continue;
                if (!isControlMember(name) && !isDataMember(name)) {
                    if (!visit(a.get(), entry, name)) return true;
                    continue;
                }
                if (!walkMember(a.get(), isControlMember(name) ? "DEBIAN/" : "", visit)) return false;
                continue;
            }
            if (relativeName(name).empty()) continue; // the image's root itself
            if (!visit(a.get(), entry, name)) return true;
        }
        if (first && kind_.empty()) {
            // An empty archive still has a format once the end was read.
            kind_ = kindOf(a.get(), false);
        }
        return true;
    }

    bool walkMember(Archive* outer, const std::string& prefix, const Visit& visit) {
        NestedSource source{outer, {}};
        ArchivePtr inner = openNested(source);
        if (!inner) {
            walkError_ = errorText(outer);
            return false;
        }
        archive_entry* entry = nullptr;
        while (true) {
            int r = archive_read_next_header(inner.get(), &entry);
            if (r == ARCHIVE_EOF) return true;
            if (r < ARCHIVE_WARN) {
                walkError_ = errorText(inner.get());
                return false;
            }
            std::string name = relativeName(entryName(entry));
            if (name.empty()) continue;
            if (!visit(inner.get(), entry, prefix + name)) return true;
        }
    }

    void add(Archive*, archive_entry* entry, const std::string& rawName) {
        ListedEntry e;
        Extra x;
        e.name = relativeName(rawName);
        // ar members of deterministic archives carry only permission bits.
        const mode_t mode = archive_entry_filetype(entry) == 0 ? (archive_entry_perm(entry) | AE_IFREG)
                                                               : archive_entry_mode(entry);
        x.mode = mode;
        e.isDir = S_ISDIR(mode);
        if (e.isDir && !e.name.empty() && e.name.back() != '/') e.name.push_back('/');
        e.sizeBytes = e.isDir ? 0 : static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
        e.packedBytes = e.sizeBytes;
        e.method = "Stored";
        std::string link, hardlink;
        if (const char* target = archive_entry_symlink(entry)) link = target;
        if (const char* target = archive_entry_hardlink(entry)) hardlink = relativeName(archiveText(target));
        if (archive_entry_mtime_is_set(entry)) {
            x.hasTime = true;
            x.mtime = archive_entry_mtime(entry);
            x.mtimeNanos = static_cast<std::uint32_t>(archive_entry_mtime_nsec(entry));
            unixToDos(x.mtime, e.dosDate, e.dosTime);
        }
        e.encrypted = archive_entry_is_encrypted(entry) != 0;
        e.attributes = static_cast<std::uint32_t>(mode & 07777);
        e.systemMadeBy = "UNIX";
        e.unixMode = static_cast<std::uint32_t>(mode);
        if (!link.empty()) e.linkTarget = link;
        else if (!hardlink.empty()) e.linkTarget = hardlink;
        x.symlink = !link.empty();
        x.hardLink = !hardlink.empty();
        if (x.symlink && x.hardLink) hardLinks_.emplace(entries_.size(), hardlink);
        if (!hardlink.empty() && e.sizeBytes > 0) {
            if (auto found = lastNamed(hardlink)) {
                x.carriesData = true;
                extras_[*found].carrier = static_cast<std::uint32_t>(entries_.size());
            }
        }
        entries_.push_back(e);
        extras_.push_back(x);
    }

    /// The symbolic link target of entry `i`, or empty.
    std::string linkOf(std::size_t i) const {
        if (!extras_[i].symlink) return {};
        return std::string(entries_.linkTarget(i).value_or(std::string_view()));
    }
    /// The earlier entry that entry `i` is a hard link of, or empty.
    std::string hardLinkOf(std::size_t i) const {
        if (!extras_[i].hardLink) return {};
        if (extras_[i].symlink) return hardLinks_.at(i);
        return std::string(entries_.linkTarget(i).value_or(std::string_view()));
    }

    /// The last entry so far named `name`. The names are indexed (by their hash) only once an
    /// archive has a hard link that carries data, from then on as they come.
    std::optional<std::size_t> lastNamed(const std::string& name) {
        for (; named_ < entries_.size(); ++named_) byName_.emplace(std::hash<std::string>{}(entries_.name(named_)), named_);
        std::optional<std::size_t> last;
        auto [from, to] = byName_.equal_range(std::hash<std::string>{}(name));
        for (auto it = from; it != to; ++it)
            if ((!last || it->second > *last) && entries_.name(it->second) == name) last = it->second;
        return last;
    }

    EntryMeta metaOf(std::size_t i) const {
        EntryMeta meta = EntryMeta::fromDos(entries_.row(i).dosDate, entries_.row(i).dosTime);
        const Extra& x = extras_[i];
        meta.mode = static_cast<std::uint32_t>(x.mode);
        meta.entryBytes = entries_.row(i).sizeBytes;
        if (x.hasTime) meta.mtime = platform::FileTime{x.mtime, static_cast<std::uint32_t>(x.mtimeNanos)};
        return meta;
    }

    void extract(ParallelOutput& out, Archive* a, std::size_t i, const Marks& marks, const std::string& toPath,
                 common::Interaction& ui) {
        const ListedEntry e = entries_[i];
        const Extra& x = extras_[i];
        if (x.carrier != Extra::kNoCarrier) return; // in the turn of the entry that carries the data
        if (e.isDir) {
            if (marks[i])
                out.folder(e.name, [&toPath, &ui, name = e.name] {
                    ExtractFolderEntry(toPath, name, ui);
                    return true;
                }, metaOf(i));
            return;
        }
        // The names that get this entry's data: its own, and those of earlier empty names linked to it.
        std::vector<std::size_t> names;
        if (x.carriesData)
            for (std::size_t j = 0; j < i; ++j)
                if (extras_[j].carrier == i && marks[j]) names.push_back(j);
        if (marks[i]) names.push_back(i);
        if (names.empty()) return;
        out.inTurn(e.name, [&] {
            extractInTurn(a, i, names, toPath, ui);
            return true;
        });
    }

    void extractInTurn(Archive* a, std::size_t i, const std::vector<std::size_t>& names, const std::string& toPath,
                       common::Interaction& ui) {
        const ListedEntry e = entries_[i];
        const Extra& x = extras_[i];
        auto say = [&](const std::string& text) { ui.showMessage(common::MessageKind::Plain, kTitle, text); };
        auto notExtracted = [&](std::string_view why) {
            for (std::size_t j : names) reportNotExtracted(ui, entries_[j].name, why);
        };
        std::string destination = toPath, reason;
        const std::string hardlink = hardLinkOf(i);
        if (S_ISLNK(x.mode)) {
            const int status = WriteEntrySymlink(e.name, destination, linkOf(i), metaOf(i), ui, &reason);
            if (status != 0 && status != kEntryKept) say(writeFailedText(e.name, reason));
            return;
        }
        if (!hardlink.empty() && !x.carriesData) {
            const int status = WriteEntryHardLink(e.name, destination, hardlink, ui, &reason);
            if (status == kLinkTargetNotWritten) notExtracted("hard link of " + hardlink + ", which was not extracted");
            else if (status != 0 && status != kEntryKept) say(writeFailedText(e.name, reason));
            return;
        }
        if (!S_ISREG(x.mode)) return notExtracted("special files (devices, FIFOs, sockets) are not extracted");
        if (e.encrypted) return notExtracted("encrypted entries are not supported");

        const std::string first(entries_.name(names.front()));
        EntryData data(a, e.sizeBytes);
        const int status = WriteEntryStream(
            first, destination, [&](std::uint8_t* buffer, std::size_t capacity) { return data.produce(buffer, capacity); },
            metaOf(i), ui, &reason);
        if (status == 0) {
            // The other names of a cpio link group become links of the one written.
            for (std::size_t k = 1; k < names.size(); ++k) {
                std::string again = toPath, why;
                const int linked = WriteEntryHardLink(entries_[names[k]].name, again, first, ui, &why);
                if (linked != 0 && linked != kEntryKept) say(writeFailedText(entries_[names[k]].name, why));
            }
            return;
        }
        if (status == kEntryKept) return;
        if (!data.error().empty()) {
            for (std::size_t j : names) reportDamaged(ui, entries_[j].name, data.error());
            return;
        }
        for (std::size_t j : names) say(writeFailedText(entries_[j].name, reason));
    }

    BlockVector<Extra> extras_; // beside entries_, one for one
    std::unordered_multimap<std::size_t, std::size_t> byName_; // name hash: entry
    std::size_t named_ = 0;                                    // entries in `byName_`
    std::unordered_map<std::size_t, std::string> hardLinks_;    // of entries that are symbolic links too
    std::string kind_;
    std::string walkError_;
};

} // namespace

bool isLibArchiveKind(const std::string& path) {
    ArchivePtr a = openOuter(path);
    if (!a) return false;
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    return r == ARCHIVE_OK || r == ARCHIVE_WARN || r == ARCHIVE_EOF;
}

std::unique_ptr<ForeignReader> makeLibArchiveReader(CurrentArchive& archive) {
    return std::make_unique<LibArchiveReader>(archive);
}

} // namespace readers
