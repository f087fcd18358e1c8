#pragma once
// What an extracted tree holds beyond its bytes: kinds, modes, link targets and times of every
// file, link and folder, to compare Bramble's extraction with the reference tools'.
#include "support/test_support.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace unix_tree {

namespace fs = std::filesystem;

struct Node {
    char kind = '?';            // 'f' file, 'd' folder, 'l' symbolic link
    unsigned permissions = 0;   // mode & 07777 (0 for links: they have none of their own)
    std::string target;         // of a link
    std::uint64_t size = 0;     // of a file
    std::int64_t seconds = 0;   // modification time
    long nanoseconds = 0;
    bool operator==(const Node&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Node& n) {
    out << n.kind << ' ' << std::oct << n.permissions << std::dec;
    if (n.kind == 'l') out << " -> " << n.target;
    if (n.kind == 'f') out << ' ' << n.size << " bytes";
    return out << " @" << n.seconds << '.' << n.nanoseconds;
}

/// Every entry below `root` by its relative path, nothing followed.
inline std::map<std::string, Node> snapshot(const fs::path& root, bool withNanoseconds = true) {
    std::map<std::string, Node> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        Node n;
        n.seconds = st.st_mtim.tv_sec;
        n.nanoseconds = withNanoseconds ? st.st_mtim.tv_nsec : 0;
        if (S_ISLNK(st.st_mode)) {
            n.kind = 'l';
            n.target = fs::read_symlink(it->path(), ec).string();
        } else {
            n.kind = S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : '?';
            n.permissions = st.st_mode & 07777;
            if (n.kind == 'f') n.size = std::uint64_t(st.st_size);
        }
        out[it->path().lexically_relative(root).string()] = n;
    }
    return out;
}

/// Sets a path's modification time without following a link ("touch -h -d").
inline void touch(const fs::path& path, const std::string& when) {
    std::string output;
    testing_support::run("touch", {"-h", "-d", when, path.string()}, &output);
}

/// A source tree as a Linux user has one: an executable script, a read-only file, a folder of its
/// own mode, links to a file and to a folder (relative) and one absolute, each with its own time.
inline void makeSourceTree(const fs::path& src) {
    fs::create_directories(src / "sub");
    testing_support::writeFile(src / "run.sh", "#!/bin/sh\necho hi\n");
    testing_support::writeFile(src / "ro.txt", "read only\n");
    testing_support::writeFile(src / "plain.txt", "plain\n");
    testing_support::writeFile(src / "sub/deep.txt", "deep\n");
    fs::create_symlink("plain.txt", src / "link-file");
    fs::create_symlink("sub", src / "link-dir");
    fs::create_symlink("/etc/passwd", src / "abs");
    ::chmod((src / "run.sh").c_str(), 0755);
    ::chmod((src / "ro.txt").c_str(), 0444);
    ::chmod((src / "sub").c_str(), 0750);
    // Odd seconds: a DOS time (two-second steps) cannot hold them.
    for (const char* f : {"run.sh", "ro.txt", "plain.txt", "sub/deep.txt"}) touch(src / f, "2021-03-04 05:06:07.123456789 UTC");
    for (const char* l : {"link-file", "link-dir", "abs"}) touch(src / l, "2020-01-02 03:04:05 UTC");
    touch(src / "sub", "2019-05-06 07:08:09 UTC");
}

/// The names `makeSourceTree` made, for the archivers' command lines.
inline const std::vector<std::string>& sourceNames() {
    static const std::vector<std::string> names = {"run.sh", "ro.txt", "plain.txt", "sub", "link-file", "link-dir", "abs"};
    return names;
}

} // namespace unix_tree
