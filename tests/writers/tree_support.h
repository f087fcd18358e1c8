#pragma once
// The tree every writer test archives, and its comparison with what a standard tool extracted.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace writer_tests {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

inline const std::string kLongFolder(120, 'd');
inline const std::string kUnicodeName = "ünïcødé ファイル.txt";

inline void setTime(const fs::path& path, long seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// A tree with an executable, a read-only file, a symbolic link, a hard link, UTF-8 and long names,
/// an empty folder, a 0-byte file and (when `sparseBytes`) a sparse file of that size with data
/// in its middle; every object with a time of its own (fractions of a second too).
inline void makeTree(const fs::path& root, std::uint64_t sparseBytes) {
    fs::create_directories(root / "empty");
    fs::create_directories(root / "sub" / kLongFolder);
    writeFile(root / "a.txt", "alpha\n");
    writeFile(root / "run.sh", "#!/bin/sh\necho run\n");
    ::chmod((root / "run.sh").c_str(), 0755);
    writeFile(root / "ro.txt", "read only\n");
    writeFile(root / "zero", "");
    writeFile(root / "sub" / kUnicodeName, "unicode\n");
    writeFile(root / "sub" / kLongFolder / (std::string(110, 'f') + ".txt"), "long\n");
    fs::create_symlink("a.txt", root / "link");
    fs::create_hard_link(root / "a.txt", root / "hard");
    if (sparseBytes) {
        const int fd = ::open((root / "sparse").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sparseBytes)), 0);
        ASSERT_EQ(::pwrite(fd, "middle", 6, static_cast<off_t>(sparseBytes / 2)), 6);
        ::close(fd);
    }
    setTime(root / "a.txt", 1577934245, 123456700);
    setTime(root / "run.sh", 1600000000, 0);
    setTime(root / "ro.txt", 1500000000, 500000000);
    setTime(root / "link", 1400000000, 0);
    ::chmod((root / "ro.txt").c_str(), 0444);
    for (const auto& folder : {root / "sub" / kLongFolder, root / "sub", root / "empty", root})
        setTime(folder, 1300000000, 0);
}

struct Compare {
    bool links = true;       // symbolic links come out as links
    bool hardLinks = true;   // hard links come out as one file
    long timeUnitNs = 1;     // times kept to this precision
};

/// Compares two trees: types, modes, sizes, content, link targets, hard links and times.
inline void expectSameTree(const fs::path& a, const fs::path& b, const Compare& how = {}) {
    std::vector<fs::path> names;
    for (auto it = fs::recursive_directory_iterator(a); it != fs::recursive_directory_iterator(); ++it)
        names.push_back(fs::relative(it->path(), a));
    std::size_t found = 0;
    for (auto it = fs::recursive_directory_iterator(b); it != fs::recursive_directory_iterator(); ++it) ++found;
    EXPECT_EQ(found, names.size()) << b;
    for (const auto& name : names) {
        SCOPED_TRACE(name.string());
        struct stat x {}, y {};
        ASSERT_EQ(::lstat((a / name).c_str(), &x), 0);
        ASSERT_EQ(::lstat((b / name).c_str(), &y), 0) << "missing";
        if (S_ISLNK(x.st_mode) && !how.links) {
            EXPECT_TRUE(S_ISREG(y.st_mode));
            continue;
        }
        EXPECT_EQ(x.st_mode, y.st_mode);
        EXPECT_EQ(x.st_size, y.st_size);
        auto t = [&](const struct stat& s) {
            return (static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec) / how.timeUnitNs;
        };
        EXPECT_EQ(t(x), t(y));
        if (S_ISLNK(x.st_mode)) {
            EXPECT_EQ(fs::read_symlink(a / name), fs::read_symlink(b / name));
        }
        if (S_ISREG(x.st_mode) && x.st_size < (1 << 20)) {
            EXPECT_EQ(readFile(a / name), readFile(b / name));
        }
        if (S_ISREG(x.st_mode) && x.st_size >= (1 << 20)) {
            // A large sparse file: compared where either of them holds data; reading holes is cheap.
            const int fa = ::open((a / name).c_str(), O_RDONLY), fb = ::open((b / name).c_str(), O_RDONLY);
            std::vector<char> pa(1 << 20), pb(1 << 20);
            for (int mapped : {fa, fb})
                for (off_t at = 0; at < y.st_size;) {
                    const off_t data = ::lseek(mapped, at, SEEK_DATA);
                    if (data < 0) break;
                    const off_t hole = ::lseek(mapped, data, SEEK_HOLE);
                    for (off_t p = data; p < hole;) {
                        const auto n = static_cast<std::size_t>(std::min<off_t>(hole - p, 1 << 20));
                        ASSERT_EQ(::pread(fb, pb.data(), n, p), static_cast<ssize_t>(n));
                        ASSERT_EQ(::pread(fa, pa.data(), n, p), static_cast<ssize_t>(n));
                        ASSERT_EQ(std::memcmp(pa.data(), pb.data(), n), 0) << "at " << p;
                        p += static_cast<off_t>(n);
                    }
                    at = hole;
                }
            ::close(fa);
            ::close(fb);
        }
    }
    if (how.hardLinks) {
        struct stat x {}, y {};
        ASSERT_EQ(::stat((b / "tree/a.txt").c_str(), &x), 0);
        ASSERT_EQ(::stat((b / "tree/hard").c_str(), &y), 0);
        EXPECT_EQ(x.st_ino, y.st_ino) << "the hard link is one file";
    }
}

} // namespace writer_tests
