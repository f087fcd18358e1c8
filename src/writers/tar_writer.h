#pragma once
// A TAR writer: ustar headers where ustar holds the entry, pax extended headers where it cannot
// (long or non-ASCII names and link targets, sizes of 8 GiB and more, large ids, negative or
// fractional times); modes, ids and owner names as tar stores them; symbolic links; hard links
// (the first name with the data, later names as links, found by device and inode); folders;
// sparse files as pax sparse 1.0 (their data only, holes found by SEEK_DATA/SEEK_HOLE); FIFOs and
// devices as their types. Files are read in pieces: memory stays the same whatever their size.
#include "writers/sinks.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace writers {

inline constexpr std::size_t kTarBlock = 512;
/// The error of a run its progress function stopped.
inline constexpr const char* kTarCancelled = "Cancelled";

class TarWriter {
public:
    explicit TarWriter(Sink& out) : out_(out) {}

    /// Adds the object at `path` (a link as a link) as `name` ("a/b", no trailing "/"), and for a
    /// folder everything below it in name order. False with `error()` naming the file.
    bool addTree(const std::string& path, const std::string& name);
    /// Adds the object at `path` alone.
    bool add(const std::string& path, const std::string& name);
    /// Appends whole records taken from another TAR archive.
    bool writeRecords(const char* data, std::size_t size);
    /// The end-of-archive blocks, padded to a whole record of 10 240 bytes as tar pads.
    bool finish();

    const std::string& error() const { return error_; }
    /// Objects that TAR cannot hold (sockets), each with its name and reason.
    const std::vector<std::string>& skipped() const { return skipped_; }
    /// Called with each entry's path before it is written; false stops the run ("Cancelled").
    std::function<bool(const std::string&)> onEntry;
    /// Asked between the pieces of a file's data; false stops the run ("Cancelled").
    std::function<bool()> onPiece;
    /// Files not to add (device, inode): the archive being written and the one it replaces.
    void exclude(dev_t device, ino_t inode, std::string why) { excluded_[{device, inode}] = std::move(why); }

private:
    bool put(const char* data, std::size_t size);
    bool writeHeader(const std::string& name, char type, const struct stat& st, std::uint64_t size,
                     const std::string& link, std::vector<std::pair<std::string, std::string>> extra = {});
    bool writeFileData(int fd, const std::string& path, std::uint64_t size);
    bool writeSparse(int fd, const std::string& path, const std::string& name, const struct stat& st);
    bool fail(std::string what);
    /// The buffer files are read through, made once.
    std::vector<char>& piece();
    std::string userName(uid_t uid);
    std::string groupName(gid_t gid);

    Sink& out_;
    std::uint64_t written_ = 0;
    std::map<std::pair<dev_t, ino_t>, std::string> linked_; // first name of every multiply-linked file
    std::map<std::pair<dev_t, ino_t>, std::string> excluded_;
    std::map<uid_t, std::string> users_;
    std::map<gid_t, std::string> groups_;
    std::string error_;
    std::vector<std::string> skipped_;
    std::vector<char> piece_;
};

/// The pax record "LEN key=value\n".
std::string paxRecord(const std::string& key, const std::string& value);

} // namespace writers
