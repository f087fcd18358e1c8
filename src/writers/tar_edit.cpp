/*
 * Builds a new TAR stream beside the target file and commits it as the last step, for creation and
 * editing alike. run() takes the lock, settles the filter, and opens an Output whose TarWriter
 * feeds a compressor that feeds the file. For an edit, copyMembers() first pulls 512-byte blocks
 * from a RawReader and passes on the kept members as raw bytes; addTree() then appends the new
 * entries. The writer must finish before the filter, and the filter before the commit. A failure
 * on the way returns before the commit.
 */
#include "writers/tar_edit.h"

#include "common/pipeline.h"
#include "common/text.h"
#include "platform/archive_lock.h"
#include "writers/beside_file.h"
#include "writers/tar_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace writers {

namespace {

namespace fs = std::filesystem;

struct Suffix {
    const char* text;
    Filter filter;
};
// No suffix here ends with another one, so at most one row can match a name and the order of rows
// does not matter.
constexpr Suffix kSuffixes[] = {{".tar", Filter::None},      {".tar.gz", Filter::Gzip},   {".tgz", Filter::Gzip},
                                {".tar.xz", Filter::Xz},      {".txz", Filter::Xz},        {".tar.zst", Filter::Zstd},
                                {".tzst", Filter::Zstd},      {".tar.bz2", Filter::Bzip2}, {".tbz2", Filter::Bzip2},
                                {".tbz", Filter::Bzip2}};


/// The decompressed bytes of an archive, read by libarchive's filters in pieces.
class RawReader {
public:
    ~RawReader() {
        if (a_) archive_read_free(a_);
    }
    // Call once per object: the handle is made here and freed in the destructor. The raw format
    // presents the decompressed stream as one entry, so the TAR headers arrive as plain data for
    // copyMembers() to parse. Statuses below ARCHIVE_WARN fail; a mere warning, or the end of the
    // archive, passes.
    bool open(const std::string& path, std::string& error) {
        a_ = archive_read_new();
        archive_read_support_filter_all(a_);
        archive_read_support_format_raw(a_);
        archive_read_support_format_empty(a_);
        archive_entry* entry = nullptr;
        if (archive_read_open_filename(a_, path.c_str(), 1 << 20) != ARCHIVE_OK ||
            archive_read_next_header(a_, &entry) < ARCHIVE_WARN) {
            error = "cannot read " + path + " (" + text() + ")";
            return false;
        }
        return true;
    }
    /// Fills `n` bytes; the count read (less at the end), or -1.
    long long read(char* out, std::size_t n) {
        std::size_t done = 0;
        // archive_read_data may hand back less than asked, so the loop goes on until `n` bytes or
        // the end. Callers can then take a short count as a truncated archive.
        while (done < n) {
            la_ssize_t got = archive_read_data(a_, out + done, n - done);
            if (got < 0) return -1;
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<long long>(done);
    }
    std::string text() const {
        const char* e = a_ ? archive_error_string(a_) : nullptr;
        return e ? e : "unknown error";
    }

private:
    archive* a_ = nullptr;
};

// Reads both forms of a numeric header field. With the top bit set, the bytes after the first form
// a big-endian number: 0x80, zeros, then 0x02 0x00 gives 512. Otherwise leading blanks and NULs
// are passed over and octal digits are read up to the first other character, so "0000644" gives
// 420 and a blank field gives 0.
std::uint64_t parseNumber(const char* field, std::size_t width) {
    const auto first = static_cast<unsigned char>(field[0]);
    std::uint64_t value = 0;
    if (first & 0x80) { // base-256, as GNU tar writes large numbers
        for (std::size_t i = 1; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(field[i]);
        return value;
    }
    std::size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\0')) ++i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = (value << 3) | static_cast<unsigned>(field[i] - '0');
    return value;
}

// The checksum is the sum of the header's unsigned bytes with its own eight bytes (148 to 155)
// counted as blanks, because the sum was taken before it was stored there.
bool checksumOk(const char* h) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < kTarBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    return parseNumber(h + 148, 8) == sum;
}

// A text field filled to its full width has no NUL, so the length is bounded by `width`: a name of
// exactly 100 bytes comes back whole.
std::string field(const char* p, std::size_t width) { return std::string(p, strnlen(p, width)); }

/// An entry name as listed: no "./" or "/" in front, no "/" at the end.
std::string normalName(std::string name) {
    while (common::startsWith(name, "./")) name.erase(0, 2);
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// True for the entry itself and for what lies below it. The '/' test keeps neighbours apart:
// "docs" covers "docs/a.txt" but not "docs2/a.txt". Both names must have been through
// normalName(), or a "./" in front spoils the match.
bool covers(const std::string& outer, const std::string& name, bool folder = true) {
    return name == outer || (folder && name.size() > outer.size() && common::startsWith(name, outer) && name[outer.size()] == '/');
}

/// The values of the records in a pax extended header.
void paxValues(const std::string& data, std::string& path, std::string& link, std::optional<std::uint64_t>& size) {
    // A record reads "19 path=docs/a.txt" plus a line end, where 19 counts the whole record, its
    // own digits included. With `space` at 2, the text between blank and line end is 19 - 2 - 2 =
    // 15 bytes long. A length of zero or one past the data stops the parse and keeps the values
    // found so far. When a key repeats, the later value wins.
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t space = data.find(' ', at);
        if (space == std::string::npos) return;
        const std::uint64_t length = std::strtoull(data.c_str() + at, nullptr, 10);
        if (length == 0 || at + length > data.size()) return;
        const std::string record = data.substr(space + 1, at + length - space - 2);
        const std::size_t eq = record.find('=');
        if (eq != std::string::npos) {
            const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
            // GNU.sparse.name counts as a path too, since a sparse member as
            // TarWriter::writeSparse() stores it has a GNUSparseFile.0 path in its header and the
            // listed name in this record.
            if (key == "path" || key == "GNU.sparse.name") path = value;
            else if (key == "linkpath") link = value;
            else if (key == "size") size = std::strtoull(value.c_str(), nullptr, 10);
        }
        at += length;
    }
}

// `found[i]` tells whether `names[i]` covered a member, so both vectors have the same length and
// order. run() normalises the names in place; the index still leads back to the spelling the
// caller used.
struct Removal {
    std::vector<std::string> names; // as asked
    std::vector<bool> found;
};

// The layers of the output, declared from the bottom up: `tar` writes into `filter`, which writes
// into `fdSink`, which writes to the descriptor of `file`. Members are destroyed in reverse order,
// so a layer goes before the one it writes to. Reordering the fields would break that.
struct Output {
    BesideFile file;
    std::unique_ptr<FdSink> fdSink;
    std::unique_ptr<Sink> filter;
    std::unique_ptr<TarWriter> tar;
    bool open(const std::string& archive, Filter kind, int level, std::string& error) {
        if (!file.open(archive)) {
            error = file.error();
            return false;
        }
        fdSink = std::make_unique<FdSink>(file.fd());
        const unsigned workers = filterWorkers();
        filter = makeFilter(kind, level, *fdSink, workers);
        // Checked before the filter may be moved behind a thread, while a failed setup can still
        // be reported as the reason for not opening.
        if (!filter->error().empty()) {
            error = filter->error();
            return false;
        }
        // Files are read while the compressor works, unless one thread is asked for.
        if (workers > 1 && kind != Filter::None) filter = onItsOwnThread(std::move(filter));
        tar = std::make_unique<TarWriter>(*filter);
        // A folder being added may hold the archive itself, and the file being written.
        struct stat st {};
        // Both files are known by device and inode, so they are recognised under whatever path the
        // walk meets them. The empty reason makes TarWriter::add() pass over the temporary
        // silently, while the archive itself is listed among the skipped objects.
        if (::fstat(file.fd(), &st) == 0) tar->exclude(st.st_dev, st.st_ino, {});
        if (::stat(archive.c_str(), &st) == 0) tar->exclude(st.st_dev, st.st_ino, "the archive itself; not added");
        return true;
    }
};

std::string writeFailure(const std::string& archive, const std::string& reason) {
    return "cannot write " + archive + " (" + reason + "); nothing was changed";
}

/// Copies the members of `source` into `out` except the removed ones and those `added` replaces.
bool copyMembers(const std::string& archive, RawReader& source, TarWriter& out, Removal& removal,
                 const std::vector<TarInput>& added, std::string& error, const std::function<bool()>& keepGoing) {
    // State for the member to come builds up across loop turns: extended headers fill `pending`
    // and the name, link and size variables, and the next ordinary header uses them up and clears
    // them.
    std::vector<char> block(kTarBlock);
    std::string pending; // extended headers of the member to come
    std::string paxPath, paxLink, longName, longLink;
    std::optional<std::uint64_t> paxSize; // the data's size when the header's field cannot hold it
    bool paxSeen = false;                 // the member to come has a pax extended header
    std::set<std::string> dropped;
    std::uint64_t offset = 0;
    std::vector<char> piece(std::size_t{1} << 20);
    // Setting `error` marks the input as the cause. After a failed write the function returns
    // false with `error` still empty, and run() then takes the reason from the writer.
    auto damaged = [&](const std::string& why) {
        error = archive + " is damaged (" + why + "); nothing was changed";
        return false;
    };
    for (;;) {
        // Between members the user may stop the rewrite: the archive stays as it was.
        if (keepGoing && !keepGoing()) {
            error = kTarCancelled;
            return false;
        }
        const long long got = source.read(block.data(), kTarBlock);
        if (got < 0) return damaged(source.text());
        if (got == 0 && pending.empty()) return true; // no end blocks: tar reads it so too
        // A clean end falls on a block boundary with no extended header waiting. Anything else,
        // including an end right after an extended header, means the archive was cut off.
        if (got != static_cast<long long>(kTarBlock)) return damaged("it ends inside a header at byte " + std::to_string(offset));
        // The first all-zero block ends the copy and is not written: new entries must come before
        // the end marker, and TarWriter::finish() writes a fresh one.
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; })) {
            if (!pending.empty()) return damaged("extended headers name no entry at byte " + std::to_string(offset));
            return true;
        }
        if (!checksumOk(block.data())) return damaged("the header at byte " + std::to_string(offset) + " fails its checksum");
        offset += kTarBlock;
        const char type = block[156];
        const bool extension = type == 'x' || type == 'L' || type == 'K' || type == 'g';
        // A pax size belongs to the member, not to another extended header that stands between the
        // two. A 10 GiB file needs it: writeHeader() puts 0 in the octal field and the true size
        // in the pax record.
        const std::uint64_t size = !extension && paxSize ? *paxSize : parseNumber(block.data() + 124, 12);
        // Data fills whole blocks: a size of 513 takes 1024 bytes, a size of 512 takes 512, and 0
        // takes none.
        const std::uint64_t padded = (size + kTarBlock - 1) / kTarBlock * kTarBlock;
        if (type == 'x' || type == 'L' || type == 'K' || type == 'g') {
            // Extended headers are held in memory, so a size field asking for more than 16 MiB is
            // refused before anything is allocated.
            if (padded > (std::uint64_t{1} << 24)) return damaged("an extended header of " + std::to_string(size) + " bytes");
            std::string data(static_cast<std::size_t>(padded), '\0');
            if (source.read(data.data(), data.size()) != static_cast<long long>(data.size()))
                return damaged("it ends inside an extended header");
            offset += padded;
            const std::string value = data.substr(0, static_cast<std::size_t>(size));
            if (type == 'g') { // applies to every member: always kept
                if (!out.writeRecords(block.data(), kTarBlock) || !out.writeRecords(data.data(), data.size())) return false;
                continue;
            }
            if (type == 'x') paxValues(value, paxPath, paxLink, paxSize);
            paxSeen = paxSeen || type == 'x';
            // GNU long names are stored with a closing NUL that their size counts; it is cut off
            // so that the name compares equal to others.
            if (type == 'L') longName = value.substr(0, strnlen(value.c_str(), value.size()));
            if (type == 'K') longLink = value.substr(0, strnlen(value.c_str(), value.size()));
            // Kept as raw blocks, padding included, until the member's fate is known. Header and
            // member are then copied or dropped together; a stray extended header would otherwise
            // apply to the following member.
            pending.append(block.data(), kTarBlock);
            pending += data;
            continue;
        }
        std::string member(block.data(), kTarBlock);
        // Old GNU sparse headers carry more of their map in blocks after the header.
        bool extended = type == 'S' && block[482] != 0;
        // Byte 504 of a map block tells whether another follows. These blocks are not counted in
        // the size field, so they must be taken here, or they would be mistaken for file data.
        while (extended) {
            if (source.read(block.data(), kTarBlock) != static_cast<long long>(kTarBlock)) return damaged("it ends inside a sparse map");
            offset += kTarBlock;
            member.append(block.data(), kTarBlock);
            extended = block[504] != 0;
        }
        // A pax path wins over a GNU long name, and both win over the header's own field, which
        // may hold a shortened name.
        std::string name = !paxPath.empty() ? paxPath : !longName.empty() ? longName : "";
        if (name.empty()) {
            const std::string prefix = field(member.data() + 345, 155), leaf = field(member.data(), 100);
            // An 'S' header uses the prefix area for other fields, yet its magic starts with
            // "ustar" too, so its type must rule the prefix out.
            const bool ustar = std::memcmp(member.data() + 257, "ustar", 5) == 0 && type != 'S';
            name = ustar && !prefix.empty() ? prefix + "/" + leaf : leaf;
        }
        std::string link = !paxLink.empty() ? paxLink : !longLink.empty() ? longLink : field(member.data() + 157, 100);
        name = normalName(name);
        link = normalName(link);
        bool keep = true;
        // No early exit: a member may fall under several removed names, and each has to be marked.
        // When "docs" and "docs/a.txt" are both asked for, stopping at the first would report the
        // second as missing.
        for (std::size_t i = 0; i < removal.names.size(); ++i)
            if (covers(removal.names[i], name)) {
                removal.found[i] = true;
                keep = false;
            }
        // An added folder replaces the old one as a whole: adding "docs" also drops an old
        // "docs/b.txt" that the new folder lacks. `input.name` is compared as given, so it must
        // already have the form normalName() yields.
        for (const auto& input : added)
            if (covers(input.name, name)) keep = false;
        // A hard link holds just the name of an earlier member, and would point at nothing once
        // that member is left out. Links to a member that is being replaced are refused in the
        // same way.
        if (keep && type == '1' && dropped.count(link)) {
            error = "[" + name + "] is a hard link to [" + link + "], which would be gone; delete both or neither. Nothing was changed";
            return false;
        }
        if (!keep) dropped.insert(name);
        if (keep && (!out.writeRecords(pending.data(), pending.size()) || !out.writeRecords(member.data(), member.size())))
            return false;
        // Saved before the reset, as the test for data below still needs it. The reset itself must
        // come after name, link and size are used, or the next member would inherit them.
        const bool hadPax = paxSeen;
        paxSeen = false;
        pending.clear();
        paxSize.reset();
        paxPath.clear();
        paxLink.clear();
        longName.clear();
        longLink.clear();
        // Links, folders, FIFOs and devices carry no data whatever their size field says; a hard link
        // with an extended header may carry its file's data, as pax allows.
        const bool data = !(type == '2' || type == '3' || type == '4' || type == '5' || type == '6') &&
                          (type != '1' || hadPax);
        // The source is a stream, so a dropped member's data is still read to reach the next
        // header; just the write is left out.
        for (std::uint64_t done = 0, left = data ? padded : 0; done < left;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left - done));
            if (source.read(piece.data(), want) != static_cast<long long>(want))
                return damaged("it ends inside the data of [" + name + "]");
            if (keep && !out.writeRecords(piece.data(), want)) return false;
            done += want;
        }
        offset += data ? padded : 0;
    }
}

TarResult run(const std::string& archive, std::optional<Filter> kind, int level, const std::vector<std::string>& removed,
              const std::vector<TarInput>& added, bool editing, const TarProgress& progress,
              const std::function<bool()>& keepGoing = {}) {
    TarResult result;
    std::error_code ec;
    std::unique_ptr<platform::ArchiveLock> lock;
    // A link whose target is missing counts as not existing, because the second test follows
    // links.
    const bool exists = fs::exists(fs::symlink_status(archive, ec)) && fs::exists(archive, ec);
    if (editing || exists) {
        if (editing && !exists) {
            result.error = "cannot open " + archive + " (" + std::strerror(ENOENT) + ")";
            return result;
        }
        struct stat st {};
        if (::stat(archive.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            result.error = archive + " is not a regular file";
            return result;
        }
        // Taken before the content is looked at, so that filter and members are read under the
        // lock. A new archive has nothing to lock and goes on with a null `lock`.
        lock = platform::ArchiveLock::acquire(archive, result.error);
        if (!lock) return result;
    }
    if (editing) {
        // An edit keeps the compression the content shows, whatever the file's name says. `kind`
        // must be set by here, since the clean-up below and the output both dereference it.
        kind = filterOfFile(archive);
        if (!kind) {
            result.error = "cannot read " + archive + " (" + std::strerror(errno) + ")";
            return result;
        }
    }
    // Nobody else writes the archive now: a temporary of its name that no one holds is a leftover.
    if (lock) platform::removeStaleTemporaries(archive, filterMagic(*kind));
    Output out;
    if (!out.open(archive, *kind, level, result.error)) {
        result.error = writeFailure(archive, result.error);
        return result;
    }
    if (progress) out.tar->onEntry = progress;
    if (keepGoing) out.tar->onPiece = keepGoing;
    if (editing) {
        RawReader source;
        // The old archive is read while the new one grows beside it. `source` goes out of scope at
        // the end of this block, before the additions and the commit.
        if (!source.open(archive, result.error)) return result;
        Removal removal{removed, std::vector<bool>(removed.size(), false)};
        for (auto& name : removal.names) name = normalName(name);
        std::string error;
        if (!copyMembers(archive, source, *out.tar, removal, added, error, keepGoing)) {
            result.error = error.empty() ? writeFailure(archive, out.tar->error()) : error;
            return result;
        }
        // Known only once the whole archive has been read. Returning here leaves the rewritten
        // copy uncommitted, so one misspelt name cancels the entire edit.
        for (std::size_t i = 0; i < removed.size(); ++i)
            if (!removal.found[i]) {
                result.error = "There is no entry [" + removed[i] + "] in " + archive + "; nothing was changed";
                return result;
            }
    }
    for (const auto& input : added)
        if (!out.tar->addTree(input.path, input.name)) {
            // The cause is told by the wording of TarWriter's messages: "cannot read" in front or
            // " while it was read" inside means the input. Changing those texts in tar_writer.cpp
            // changes the sorting here.
            const std::string& e = out.tar->error();
            // A failed write is the archive's; anything else names the input already.
            if (e == kTarCancelled) result.error = e;
            else if (e.rfind("cannot read", 0) == 0 || e.find(" while it was read") != std::string::npos)
                result.error = e + "; nothing was changed";
            else result.error = writeFailure(archive, e);
            return result;
        }
    // The order matters: the writer's end blocks have to pass through the filter before the filter
    // closes its own stream. If the first call fails, the second is not made.
    if (!out.tar->finish() || !out.filter->finish()) {
        result.error = writeFailure(archive, out.tar->error().empty() ? out.filter->error() : out.tar->error());
        return result;
    }
    // `lock` is null when a new archive is created. `ok` is set after this point, so a true result
    // means the commit went through.
    if (!out.file.commit(lock.get())) {
        result.error = writeFailure(archive, out.file.error());
        return result;
    }
    result.skipped = out.tar->skipped();
    result.ok = true;
    return result;
}

} // namespace

// Case is ignored, so "A.TAR.GZ" is gzip. Something must stand before the suffix: a file called
// just ".tar.gz" yields no filter.
std::optional<Filter> tarFilterForName(const std::string& name) {
    const std::string lower = common::toLowerAscii(name);
    for (const auto& s : kSuffixes)
        if (common::endsWith(lower, s.text) && lower.size() > std::strlen(s.text)) return s.filter;
    return std::nullopt;
}

// std::nullopt means the open failed, and run() reads errno for the reason. Content without a
// known magic, even an empty file, counts as plain TAR. O_NONBLOCK keeps the open from waiting for
// a writer if the path is a FIFO.
std::optional<Filter> filterOfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char head[8] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    const std::string_view bytes(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    for (Filter f : {Filter::Gzip, Filter::Xz, Filter::Zstd, Filter::Bzip2})
        if (common::startsWith(bytes, filterMagic(f))) return f;
    return Filter::None;
}

unsigned filterWorkers() {
    // As xz -T0 and zstd -T0: every core, unless BRAMBLE_THREADS says otherwise.
    if (const char* env = std::getenv("BRAMBLE_THREADS"); env && *env) return common::extractionWorkers();
    // Also reached when BRAMBLE_THREADS is set but empty.
    return common::usableCores();
}

TarResult createTar(const std::string& archive, Filter filter, int level, const std::vector<TarInput>& inputs,
                    const TarProgress& progress,
                    const std::function<bool()>& keepGoing) {
    return run(archive, filter, level, {}, inputs, false, progress, keepGoing);
}

TarResult editTar(const std::string& archive, int level, const std::vector<std::string>& removed,
                  const std::vector<TarInput>& added, const TarProgress& progress,
                  const std::function<bool()>& keepGoing) {
    // No filter is passed: run() finds it from the content once it holds the lock.
    return run(archive, std::nullopt, level, removed, added, true, progress, keepGoing);
}

} // namespace writers
