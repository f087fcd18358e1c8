/*
 * Turns files, folders, links and devices into TAR members and sends them block by block to a
 * sink. addTree() walks a folder and calls add(), which picks the member type and goes through
 * writeHeader(), then writeFileData() or writeSparse() for contents. Values that a ustar field
 * cannot hold go into a pax extended header in front. Output passes through put(), whose byte
 * count lets finish() pad the end, so finish() must come last and once. The first error is kept,
 * and false travels up to the caller.
 */
#include "writers/tar_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace writers {

namespace {

// The most read from a file at once, and so also how much writeFileData() handles between two
// questions to `onPiece`.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// 20 blocks of 512 bytes make the 10240-byte record that finish() fills up to.
constexpr std::size_t kRecordBytes = 20 * kTarBlock;

/// Writes `value` as zero-padded octal filling `width - 1` digits and a NUL; false when it does not fit.
bool putOctal(char* field, std::size_t width, std::uint64_t value) {
    // Width 8 leaves 7 digits, so the largest value is 2097151; width 12 leaves 11 digits, one
    // byte short of 8 GiB. The test for 22 digits avoids a shift by 64 or more bits, which is
    // undefined. On failure the field is untouched, and the caller puts 0 there and the value into
    // a pax record.
    const std::size_t digits = width - 1;
    if (digits < 22 && value >> (3 * digits) != 0) return false;
    for (std::size_t i = digits; i-- > 0;) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    field[digits] = '\0';
    return true;
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Adds no NUL and cuts what does not fit, so the field must be zeroed beforehand, and a text of
// full width ends without a terminator.
void putText(char* field, std::size_t width, const std::string& text) {
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The system gives a time before the epoch as a floored second plus positive nanoseconds. For
// -1.25 that is -2 and 750000000: the whole part becomes -(-2 + 1) = 1, the fraction 1000000000 -
// 750000000 = 250000000, and the text "-1.25".
std::string timeText(std::int64_t seconds, long nanoseconds) {
    std::string text = std::to_string(seconds);
    if (nanoseconds > 0) {
        if (seconds < 0) {
            // pax times are a decimal number: -1.25 is 1.25 seconds before the epoch.
            text = "-" + std::to_string(-(seconds + 1));
            nanoseconds = 1000000000L - nanoseconds;
        }
        std::string fraction = std::to_string(nanoseconds);
        // The zeros in front keep the fraction's scale: 5000000 nanoseconds become "005000000" and
        // then "005", not "5".
        fraction.insert(0, 9 - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

std::string errnoText(int err) { return std::strerror(err); }

/// Splits `name` into ustar's prefix and name fields; false when it does not fit.
bool splitName(const std::string& name, std::string& prefix, std::string& leaf) {
    if (name.size() <= 100) {
        prefix.clear();
        leaf = name;
        return true;
    }
    // Takes the first slash that leaves at most 100 bytes behind it. A 150-byte name with slashes
    // at 20 and 60 is cut at 60, since 129 bytes would remain after the first; that gives a prefix
    // of 60 and a leaf of 89. The slash is stored in neither field, as readers put it back when
    // joining them.
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        if (slash > 155) break;
        if (name.size() - slash - 1 <= 100 && slash > 0 && slash + 1 < name.size()) {
            prefix = name.substr(0, slash);
            leaf = name.substr(slash + 1);
            return true;
        }
    }
    return false;
}

} // namespace

// The length in front counts its own digits, so it is raised until it agrees with itself. With a
// body of 98 bytes it goes from 99 to 100, where the third digit makes the sum 101, and 101 holds.
std::string paxRecord(const std::string& key, const std::string& value) {
    const std::size_t body = key.size() + value.size() + 3; // blank, '=', line end
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) length = std::to_string(length).size() + body;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// One buffer for both ways of writing file data, allocated at first use. Its content does not
// outlast the next read.
std::vector<char>& TarWriter::piece() {
    if (piece_.empty()) piece_.resize(kPieceBytes);
    return piece_;
}

// Keeps the first message, because later failures tend to be consequences of it. Returning false
// lets callers report and leave in one statement.
bool TarWriter::fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
}

// `written_` counts bytes before compression. finish() derives its padding from it, so output that
// went straight to `out_` would throw the record size off.
bool TarWriter::put(const char* data, std::size_t size) {
    if (!out_.write(data, size)) return fail(out_.error());
    written_ += size;
    return true;
}

// For members copied unchanged from another archive. They are counted like the writer's own; the
// caller must pass whole blocks, or the headers that follow lose their 512-byte alignment.
bool TarWriter::writeRecords(const char* data, std::size_t size) { return put(data, size); }

// Names are cached per id, also the empty one for an id without a known user, so a tree of many
// files asks the user database once per owner. `pw.pw_name` points into `buffer`, hence the copy
// before returning.
std::string TarWriter::userName(uid_t uid) {
    auto found = users_.find(uid);
    if (found != users_.end()) return found->second;
    struct passwd pw {}, *result = nullptr;
    std::vector<char> buffer(16384);
    std::string name;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) == 0 && result) name = pw.pw_name;
    return users_[uid] = name;
}

std::string TarWriter::groupName(gid_t gid) {
    auto found = groups_.find(gid);
    if (found != groups_.end()) return found->second;
    struct group gr {}, *result = nullptr;
    std::vector<char> buffer(16384);
    std::string name;
    if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &result) == 0 && result) name = gr.gr_name;
    return groups_[gid] = name;
}

// Fields are filled first, and whatever does not fit is collected in `pax`, which may already hold
// records from the caller, as for sparse files. The extended header is written before the member's
// own header, because it applies to the one that follows.
bool TarWriter::writeHeader(const std::string& name, char type, const struct stat& st, std::uint64_t size,
                            const std::string& link, std::vector<std::pair<std::string, std::string>> pax) {
    char h[kTarBlock] = {};
    std::string prefix, leaf;
    // The header keeps the first 100 bytes as a fallback for readers without pax support; the full
    // name is in the record.
    if (!isAscii(name) || !splitName(name, prefix, leaf)) {
        pax.emplace_back("path", name);
        leaf = name.substr(0, 100);
        prefix.clear();
    }
    putText(h, 100, leaf);
    // Permission bits with setuid, setgid and sticky; the kind of object is left out here, as the
    // type byte carries it.
    putOctal(h + 100, 8, st.st_mode & 07777);
    if (!putOctal(h + 108, 8, st.st_uid)) {
        pax.emplace_back("uid", std::to_string(st.st_uid));
        putOctal(h + 108, 8, 0);
    }
    if (!putOctal(h + 116, 8, st.st_gid)) {
        pax.emplace_back("gid", std::to_string(st.st_gid));
        putOctal(h + 116, 8, 0);
    }
    if (!putOctal(h + 124, 12, size)) {
        pax.emplace_back("size", std::to_string(size));
        putOctal(h + 124, 12, 0);
    }
    const std::int64_t seconds = st.st_mtim.tv_sec;
    // Fractions, times before 1970 and seconds too large for 11 octal digits need a record. The
    // field itself may not have been written when this condition stops early, so the next line
    // fills it: with the whole seconds where possible, else with 0.
    if (st.st_mtim.tv_nsec != 0 || seconds < 0 || !putOctal(h + 136, 12, static_cast<std::uint64_t>(seconds)))
        pax.emplace_back("mtime", timeText(seconds, st.st_mtim.tv_nsec));
    if (seconds < 0 || !putOctal(h + 136, 12, static_cast<std::uint64_t>(seconds))) putOctal(h + 136, 12, 0);
    h[156] = type;
    if (!link.empty()) {
        // An overlong target is cut in the field, and the record holds it in full.
        if (link.size() > 100 || !isAscii(link)) pax.emplace_back("linkpath", link);
        putText(h + 157, 100, link);
    }
    // The literal is in two parts because "\000" would be read as a single octal escape. Its eight
    // bytes are the magic with its NUL and the version "00".
    std::memcpy(h + 257, "ustar\0" "00", 8);
    const std::string user = userName(st.st_uid), group = groupName(st.st_gid);
    if (user.size() > 32 || !isAscii(user)) pax.emplace_back("uname", user);
    else putText(h + 265, 32, user);
    if (group.size() > 32 || !isAscii(group)) pax.emplace_back("gname", group);
    else putText(h + 297, 32, group);
    if (type == '3' || type == '4') {
        putOctal(h + 329, 8, major(st.st_rdev));
        putOctal(h + 337, 8, minor(st.st_rdev));
    }
    putText(h + 345, 155, prefix);

    // Must run after every other field is set, since it sums the whole block with blanks in its
    // own place. The sum is at most 512 * 255 = 130560, which is 377000 in octal and fits the six
    // digits; a NUL and a blank follow.
    auto checksum = [](char* block) {
        std::memset(block + 148, ' ', 8);
        unsigned sum = 0;
        for (std::size_t i = 0; i < kTarBlock; ++i) sum += static_cast<unsigned char>(block[i]);
        std::snprintf(block + 148, 8, "%06o", sum & 0777777);
        block[155] = ' ';
    };
    if (!pax.empty()) {
        std::string records;
        for (const auto& [key, value] : pax) records += paxRecord(key, value);
        char x[kTarBlock] = {};
        // One name for every extended header: it repeats, so it costs nothing once compressed.
        putText(x, 100, "././@PaxHeader");
        putOctal(x + 100, 8, 0644);
        putOctal(x + 108, 8, 0);
        putOctal(x + 116, 8, 0);
        // The size without padding, so it has to be taken before `records` is extended to whole
        // blocks below. Otherwise a reader would parse the zeros as records.
        putOctal(x + 124, 12, records.size());
        // The member's own time is reused, so the extended header does not depend on when the
        // archive is written.
        std::memcpy(x + 136, h + 136, 12);
        x[156] = 'x';
        std::memcpy(x + 257, "ustar\0" "00", 8);
        checksum(x);
        records.resize((records.size() + kTarBlock - 1) / kTarBlock * kTarBlock, '\0');
        if (!put(x, kTarBlock) || !put(records.data(), records.size())) return false;
    }
    checksum(h);
    return put(h, kTarBlock);
}

// The header with `size` is already out, so exactly that many bytes must follow. A file that grows
// is cut at `size`; one that shrinks is an error, as the next header would otherwise be read as
// its data.
bool TarWriter::writeFileData(int fd, const std::string& path, std::uint64_t size) {
    std::vector<char>& buffer = piece();
    std::uint64_t done = 0;
    while (done < size) {
        if (onPiece && !onPiece()) return fail(kTarCancelled);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read " + path + " (" + errnoText(errno) + ")");
        if (n == 0) return fail(path + " became shorter while it was read; nothing was written");
        if (!put(buffer.data(), static_cast<std::size_t>(n))) return false;
        done += static_cast<std::uint64_t>(n);
    }
    // The outer remainder turns a full 512 into 0: a size of 1000 gets 24 zeros, a size of 1024
    // none.
    const std::size_t pad = static_cast<std::size_t>((kTarBlock - size % kTarBlock) % kTarBlock);
    static const char zeros[kTarBlock] = {};
    return put(zeros, pad);
}

// Writes the GNU sparse format 1.0: a text map of the data pieces, padded to a block, then the
// pieces themselves. A 1 MiB file with data in its first 4096 bytes has the map 0+4096 and
// 1048576+0, and takes 512 + 4096 bytes in the archive.
bool TarWriter::writeSparse(int fd, const std::string& path, const std::string& name, const struct stat& st) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> map;
    for (off_t at = 0; static_cast<std::uint64_t>(at) < size;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) break; // only a hole is left
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        // Without an answer about holes, the rest of the file counts as data, which costs space
        // but loses nothing.
        if (hole < 0) hole = static_cast<off_t>(size);
        map.emplace_back(static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole - data));
        at = hole;
    }
    // The map ends at the file's end: a last empty piece when the file ends in a hole.
    if (map.empty() || map.back().first + map.back().second < size) map.emplace_back(size, 0);
    std::string text = std::to_string(map.size()) + "\n";
    std::uint64_t stored = 0;
    for (const auto& [offset, length] : map) {
        text += std::to_string(offset) + "\n" + std::to_string(length) + "\n";
        stored += length;
    }
    text.resize((text.size() + kTarBlock - 1) / kTarBlock * kTarBlock, '\0');
    const std::size_t slash = name.rfind('/');
    // "docs/disk.img" is stored as "docs/GNUSparseFile.0/disk.img". A reader that does not know
    // the sparse records then unpacks map and pieces under that path, and not as a wrong
    // "disk.img".
    const std::string stand = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) +
                              "GNUSparseFile.0/" + (slash == std::string::npos ? name : name.substr(slash + 1));
    std::vector<std::pair<std::string, std::string>> pax = {{"GNU.sparse.major", "1"},
                                                            {"GNU.sparse.minor", "0"},
                                                            {"GNU.sparse.name", name},
                                                            {"GNU.sparse.realsize", std::to_string(size)}};
    // The member's size is the padded map plus the stored pieces, so both had to be worked out
    // before the header; the file's full length goes into GNU.sparse.realsize.
    if (!writeHeader(stand, '0', st, text.size() + stored, {}, std::move(pax))) return false;
    if (!put(text.data(), text.size())) return false;
    std::vector<char>& buffer = piece();
    // The pieces follow one another without gaps. Padding comes once, after the last, and depends
    // on `stored` alone since the map already fills whole blocks.
    for (const auto& [offset, length] : map) {
        for (std::uint64_t done = 0; done < length;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
            ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail("cannot read " + path + " (" + errnoText(errno) + ")");
            if (n == 0) return fail(path + " became shorter while it was read; nothing was written");
            if (!put(buffer.data(), static_cast<std::size_t>(n))) return false;
            done += static_cast<std::uint64_t>(n);
        }
    }
    static const char zeros[kTarBlock] = {};
    return put(zeros, static_cast<std::size_t>((kTarBlock - stored % kTarBlock) % kTarBlock));
}

// Returns true for objects left out on purpose, so the walk goes on; false ends the run. lstat()
// describes a symbolic link itself, so links are stored as links and not followed.
bool TarWriter::add(const std::string& path, const std::string& name) {
    if (onEntry && !onEntry(path)) return fail(kTarCancelled);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail("cannot read " + path + " (" + errnoText(errno) + ")");
    if (auto found = excluded_.find({st.st_dev, st.st_ino}); found != excluded_.end()) {
        if (!found->second.empty()) skipped_.push_back(path + ": " + found->second);
        return true;
    }
    if (S_ISDIR(st.st_mode)) return writeHeader(name + "/", '5', st, 0, {});
    if (S_ISLNK(st.st_mode)) {
        // The extra 256 bytes leave room if the target grows after lstat(), or if the reported
        // size is 0. readlink() adds no NUL, so the string is cut to the count it returns.
        std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return fail("cannot read the link " + path + " (" + errnoText(errno) + ")");
        target.resize(static_cast<std::size_t>(n));
        return writeHeader(name, '2', st, 0, target);
    }
    if (S_ISSOCK(st.st_mode)) {
        skipped_.push_back(path + ": a socket, which TAR cannot hold; not added");
        return true;
    }
    // The first name met for an inode is stored with its content, later ones as hard links to that
    // name. `linked_` lives as long as the writer, so this also works across separate addTree()
    // calls. Folders never get here, though their link count is usually above 1.
    if (st.st_nlink > 1) {
        auto [it, first] = linked_.emplace(std::make_pair(st.st_dev, st.st_ino), name);
        if (!first) return writeHeader(name, '1', st, 0, it->second);
    }
    if (S_ISFIFO(st.st_mode)) return writeHeader(name, '6', st, 0, {});
    if (S_ISCHR(st.st_mode)) return writeHeader(name, '3', st, 0, {});
    if (S_ISBLK(st.st_mode)) return writeHeader(name, '4', st, 0, {});
    // A regular file; opened without blocking, in case it was replaced by a FIFO meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fail("cannot read " + path + " (" + errnoText(errno) + ")");
    struct stat now {};
    // The path may have been given to another object between lstat() and open(). From here on the
    // descriptor is used, so size, header and data belong to the same file.
    bool ok = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_ino == st.st_ino;
    if (!ok) {
        ::close(fd);
        return fail(path + " changed while it was read; nothing was written");
    }
    const auto size = static_cast<std::uint64_t>(now.st_size);
    // `st_blocks` counts units of 512 bytes: 8 blocks are 4096 bytes, so a 1 MiB file with 8
    // blocks has holes. On a filesystem that compresses, the test can hold without any hole; the
    // map then has one piece for the whole file.
    if (size > 0 && static_cast<std::uint64_t>(now.st_blocks) * 512 < size)
        ok = writeSparse(fd, path, name, now);
    else
        ok = writeHeader(name, '0', now, size, {}) && writeFileData(fd, path, size);
    ::close(fd);
    return ok;
}

// A folder's own entry comes before its contents. Anything that is not a folder ends after add(),
// and so does a link to a folder, which keeps the walk from running in circles.
bool TarWriter::addTree(const std::string& path, const std::string& name) {
    if (!add(path, name)) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return fail("cannot read the folder " + path + " (" + errnoText(errno) + ")");
    std::vector<std::string> children;
    // readdir() returns null both at the end and on failure; errno tells them apart if it was
    // cleared before. It is saved ahead of closedir(), which may change it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") children.push_back(child);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return fail("cannot read the folder " + path + " (" + errnoText(err) + ")");
    // Directory order varies between filesystems; sorting by bytes gives the same tree the same
    // order of members. The folder is closed by now, so deep trees do not use up descriptors.
    std::sort(children.begin(), children.end());
    for (const auto& child : children)
        if (!addTree(path + "/" + child, name + "/" + child)) return false;
    return true;
}

// Two zero blocks mark the end, then zeros fill the last record: with 1536 bytes written, 1024
// make 2560, and 7680 more reach 10240. This ends the TAR stream alone; the sink below has its own
// finish(), which the caller runs next.
bool TarWriter::finish() {
    std::string end(2 * kTarBlock, '\0');
    const std::uint64_t total = written_ + end.size();
    end.resize(end.size() + static_cast<std::size_t>((kRecordBytes - total % kRecordBytes) % kRecordBytes), '\0');
    return put(end.data(), end.size());
}

} // namespace writers
