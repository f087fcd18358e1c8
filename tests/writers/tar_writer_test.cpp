// The TAR writer and the filters on their own: pax where ustar cannot hold an entry, and
// compressed streams that the standard decompressors read as one.
#include "support/test_support.h"
#include "writers/sinks.h"
#include "writers/tar_edit.h"
#include "writers/tar_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace writers {
namespace {

namespace fs = std::filesystem;
using testing_support::haveProgram;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;

// The length at the front of a pax record counts its own digits. For "path" and "a", the space,
// key, equals sign, value and newline make 8 characters, and the one digit makes 9.
TEST(PaxRecord, CountsItsOwnLength) {
    EXPECT_EQ(paxRecord("path", "a"), "9 path=a\n");
    // 8 + 90 characters would be 98 with a two-digit length, so it has 100 with three digits.
    const std::string value(89, 'x');
    const std::string record = paxRecord("path", value);
    EXPECT_EQ(record.size(), std::stoul(record.substr(0, record.find(' '))));
    // The range crosses the point where the length gains a digit. With n = 89 the rest of the
    // record is 97 characters and the total 99. With n = 90 it is 98, two digits would make 100,
    // which needs three, so the record is 101 long.
    for (std::size_t n = 80; n < 110; ++n) {
        const std::string r = paxRecord("mtime", std::string(n, '1'));
        EXPECT_EQ(r.size(), std::stoul(r.substr(0, r.find(' ')))) << n;
    }
}

/// Writes `data` through a filter into `path` with `workers`.
void writeThrough(Filter filter, int level, unsigned workers, const fs::path& path, const std::string& data) {
    // Callers reuse one path for several cases, so O_TRUNC matters: without it a shorter stream
    // would keep the tail of the one before it.
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    FdSink file(fd);
    auto sink = makeFilter(filter, level, file, workers);
    // Feeds the filter in uneven pieces, the last one shorter, so that writes do not line up with
    // power-of-two blocks. Empty data skips the loop and leaves finish() to produce the whole
    // stream.
    for (std::size_t at = 0; at < data.size(); at += 70001)
        ASSERT_TRUE(sink->write(data.data() + at, std::min<std::size_t>(70001, data.size() - at)));
    ASSERT_TRUE(sink->finish()) << sink->error();
    ::close(fd);
}

TEST(Filters, EveryFilterOfManyBlocksIsOneStreamForItsTool) {
    std::string data;
    // About 10 MB: several jobs of zstd's workers too.
    for (long long i = 0; i < 900000; ++i) data += "row " + std::to_string(i * 7919 % 100003) + "\n";
    struct Case {
        Filter filter;
        const char* program;
        int level;
    };
    const Case cases[] = {{Filter::Gzip, "gzip", 6}, {Filter::Gzip, "gzip", 0}, {Filter::Gzip, "gzip", 9},
                          {Filter::Xz, "xz", 1},     {Filter::Zstd, "zstd", 3}, {Filter::Zstd, "zstd", 9},
                          {Filter::Bzip2, "bzip2", 1}, {Filter::Bzip2, "bzip2", 9}};
    TempDir dir;
    for (const auto& c : cases)
        for (unsigned workers : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.program) + " level " + std::to_string(c.level) + " workers " + std::to_string(workers));
            // A missing tool drops just its own cases; the rest of the table still runs.
            if (!haveProgram(c.program)) continue;
            const fs::path packed = dir / "packed";
            writeThrough(c.filter, c.level, workers, packed, data);
            std::string out;
            EXPECT_EQ(run(c.program, {"-t", packed.string()}, &out), 0) << out;
            out.clear();
            // The shell is there for the redirections: the tool reads standard input, and about 10
            // MB of plain text goes to a file instead of into `out`.
            EXPECT_EQ(run("/bin/sh", {"-c", std::string(c.program) + " -dc < '" + packed.string() + "' > '" +
                                                (dir / "plain").string() + "'"}, &out), 0) << out;
            EXPECT_EQ(readFile(dir / "plain"), data);
        }
    // Nothing in is still a stream.
    for (const auto& c : cases) {
        if (!haveProgram(c.program)) continue;
        writeThrough(c.filter, c.level, 2, dir / "empty", "");
        std::string out;
        EXPECT_EQ(run(c.program, {"-t", (dir / "empty").string()}, &out), 0) << c.program << out;
    }
}

TEST(TarWriter, PaxHoldsWhatUstarCannot) {
    if (!haveProgram("bsdtar") || !haveProgram("tar")) GTEST_SKIP() << "tar and bsdtar are needed";
    TempDir dir;
    // A ustar name field holds 100 bytes and its prefix 155, split at a slash. Neither 150-byte
    // component fits the name field, so these paths need pax records.
    const std::string deep = std::string(150, 'p') + "/" + std::string(150, 'q');
    fs::create_directories(dir / "in" / deep);
    writeFile(dir / "in" / deep / "leaf.txt", "deep");
    writeFile(dir / "in/before-1970", "old");
    // The nanoseconds always count forward from the seconds, so -2 s plus 0.75 s is the time
    // -1.25.
    const struct timespec old[2] = {{-2, 750000000}, {-2, 750000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in/before-1970").c_str(), old, 0), 0);
    writeFile(dir / "in/fraction", "new");
    // One nanosecond past the second survives only if all nine decimals are written and read back.
    const struct timespec fine[2] = {{1700000000, 1}, {1700000000, 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in/fraction").c_str(), fine, 0), 0);
    // The target is 133 bytes, as é takes two in UTF-8, and the ustar link field holds 100.
    // Nothing exists at the target, so the link has to be archived without following it.
    fs::create_symlink(std::string(130, 't') + "/é", dir / "in/far");
    const fs::path archive = dir / "p.tar";
    {
        const int fd = ::open(archive.c_str(), O_CREAT | O_WRONLY, 0644);
        FdSink file(fd);
        TarWriter tar(file);
        ASSERT_TRUE(tar.addTree((dir / "in").string(), "in")) << tar.error();
        ASSERT_TRUE(tar.finish());
        ::close(fd);
    }
    // Tar pads an archive to whole records of 20 blocks of 512 bytes, which is 10240.
    EXPECT_EQ(fs::file_size(archive) % 10240, 0u);
    for (const char* program : {"tar", "bsdtar"}) {
        SCOPED_TRACE(program);
        const fs::path out = dir / program;
        fs::create_directories(out);
        std::string text;
        ASSERT_EQ(run(program, {"-xpf", archive.string(), "-C", out.string()}, &text), 0) << text;
        EXPECT_EQ(readFile(out / "in" / deep / "leaf.txt"), "deep");
        EXPECT_EQ(fs::read_symlink(out / "in/far"), std::string(130, 't') + "/é");
        struct stat st {};
        ASSERT_EQ(::stat((out / "in/fraction").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 1);
        // "-1.25" as GNU tar writes it: libarchive reads negative fractions otherwise.
        if (std::string(program) == "tar") {
            ASSERT_EQ(::stat((out / "in/before-1970").c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, -2);
            EXPECT_EQ(st.st_mtim.tv_nsec, 750000000);
        }
    }
}

TEST(TarWriter, ASocketIsNamedAndLeftOut) {
    TempDir dir;
    fs::create_directories(dir / "in");
    const std::string path = (dir / "in/sock").string();
    std::string out;
    // The socket's file outlives the Python process, since closing a bound socket does not unlink
    // its path. Binding also fails when the temporary path exceeds the short limit on socket
    // addresses, and then the test is skipped.
    if (run("python3", {"-c", "import socket; s=socket.socket(socket.AF_UNIX); s.bind('" + path + "')"}, &out) != 0)
        GTEST_SKIP() << "cannot make a socket: " << out;
    const int fd = ::open((dir / "s.tar").c_str(), O_CREAT | O_WRONLY, 0644);
    FdSink file(fd);
    TarWriter tar(file);
    // Leaving out an entry is not a failure: addTree still returns true, and the entry is reported
    // through skipped().
    ASSERT_TRUE(tar.addTree((dir / "in").string(), "in"));
    ASSERT_TRUE(tar.finish());
    ::close(fd);
    ASSERT_EQ(tar.skipped().size(), 1u);
    EXPECT_NE(tar.skipped()[0].find("sock"), std::string::npos);
    EXPECT_NE(tar.skipped()[0].find("socket"), std::string::npos);
}

/// A ustar header block with its checksum.
std::string header(const std::string& name, char type, std::uint64_t size) {
    std::string h(kTarBlock, '\0');
    h.replace(0, name.size(), name);
    std::snprintf(h.data() + 100, 8, "%07o", 0644);
    std::snprintf(h.data() + 108, 8, "%07o", 0);
    std::snprintf(h.data() + 116, 8, "%07o", 0);
    std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(h.data() + 136, 12, "%011o", 1600000000);
    h[156] = type;
    // The literal is split because "\000" would be read as a single octal escape. The explicit
    // length 8 keeps the embedded NUL.
    h.replace(257, 8, std::string("ustar\0" "00", 8));
    // The checksum is defined over the header with its own field read as eight spaces, so they
    // must be in place before the sum.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    // Plain char may be signed, and bytes above 127 would then lower the sum.
    for (char c : h) sum += static_cast<unsigned char>(c);
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    h[155] = ' ';
    return h;
}

TEST(TarEdit, AMembersPaxSizeIsTheSizeItsDataIsCopiedBy) {
    if (!haveProgram("tar")) GTEST_SKIP() << "tar is not installed";
    TempDir dir;
    // As pax writes a size its header cannot hold: the field says 0, the extended header the truth.
    std::string records = paxRecord("size", "600") + paxRecord("path", "big.txt");
    // The size is taken before the padding below: the two records are 12 and 16 bytes, so the
    // header says 28, not 512.
    std::string bytes = header("PaxHeaders/big.txt", 'x', records.size());
    records.resize(kTarBlock, '\0');
    bytes += records + header("big.txt", '0', 0);
    std::string data(600, 'b');
    // 600 bytes of data occupy two blocks. An editor that went by the header's 0 would take the
    // first block of data for the next header.
    data.resize(1024, '\0');
    bytes += data + header("small.txt", '0', 5) + std::string("small") + std::string(kTarBlock - 5, '\0');
    bytes += std::string(2 * kTarBlock, '\0');
    writeFile(dir / "p.tar", bytes);
    writeFile(dir / "new.txt", "new");
    // Removing the member after big.txt and appending another forces the editor to find where
    // big.txt's data really ends.
    const TarResult result = editTar((dir / "p.tar").string(), -1, {"small.txt"}, {{(dir / "new.txt").string(), "new.txt"}});
    ASSERT_TRUE(result.ok) << result.error;
    std::string out;
    ASSERT_EQ(run("tar", {"-tf", (dir / "p.tar").string()}, &out), 0) << out;
    EXPECT_EQ(out, "big.txt\nnew.txt\n");
    out.clear();
    ASSERT_EQ(run("tar", {"-xOf", (dir / "p.tar").string(), "big.txt"}, &out), 0);
    EXPECT_EQ(out, std::string(600, 'b'));
}

TEST(TarEdit, ADamagedArchiveIsNamedAndKept) {
    TempDir dir;
    std::string bytes = header("a.txt", '0', 5) + std::string("alpha") + std::string(kTarBlock - 5, '\0');
    // Byte 150 lies inside the checksum field, and flipping its lowest bit turns one octal digit
    // into another, so the field still parses but gives a different sum.
    bytes[150] ^= 1; // the checksum no longer matches
    writeFile(dir / "d.tar", bytes);
    const TarResult result = editTar((dir / "d.tar").string(), -1, {"a.txt"}, {});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("is damaged (the header at byte 0 fails its checksum)"), std::string::npos) << result.error;
    // A refused edit must leave the archive byte for byte as it was.
    EXPECT_EQ(readFile(dir / "d.tar"), bytes);
    // Cut inside a member's data.
    writeFile(dir / "d.tar", header("a.txt", '0', 5000) + std::string(600, 'x'));
    // The header is valid but promises 5000 bytes where 600 follow. The call fails even with
    // nothing to remove or add.
    const TarResult cut = editTar((dir / "d.tar").string(), -1, {}, {});
    EXPECT_FALSE(cut.ok);
    EXPECT_NE(cut.error.find("ends inside the data of [a.txt]"), std::string::npos) << cut.error;
}

} // namespace
} // namespace writers
