// bramble-cli create and add of KEL and DUN at sizes that matter: a file at the entry size limit in
// little memory, a tree over the entry limit, any number of workers.
#include "cli_run.h"
#include "formats/independent_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;
using cli_tests::cli;
using cli_tests::has;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

/// The largest file an entry can hold: its length field is a signed 32-bit number.
constexpr std::uint64_t kLargestEntry = 2147483647;

struct Measured {
    int status = -1;
    long peakKiB = 0; // the child's VmHWM
    std::string output;
};

/// bramble-cli with `args`, and the most memory it held, as /usr/bin/time reports it: a process
/// forked from this one would count this one's memory too.
Measured cliMeasured(const fs::path& scratch, const std::vector<std::string>& args) {
    const std::string report = (scratch / "peak.txt").string();
    std::vector<std::string> line = {"-f", "%M", "-o", report, cli_tests::cliPath()};
    line.insert(line.end(), args.begin(), args.end());
    Measured m;
    m.status = testing_support::run("/usr/bin/time", line, &m.output);
    // A status other than 0 comes with a line before the figure.
    std::string text = readFile(report);
    const auto lastLine = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
    m.peakKiB = std::atol(text.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1));
    return m;
}

/// A file of `size` bytes that takes no room (a hole).
void sparseFile(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

/// True when the file holds `size` zero bytes and nothing else.
bool allZeros(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    if (fs::file_size(path, ec) != size || ec) return false;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 20), zeros(1 << 20, '\0');
    bool ok = true;
    for (ssize_t n; ok && (n = ::read(fd, buf.data(), buf.size())) > 0;)
        ok = std::memcmp(buf.data(), zeros.data(), static_cast<std::size_t>(n)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TEST(CliOwnCreate, AFileAtTheEntrySizeLimitIsCreatedAndAddedInLittleMemory) {
    if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time (package time) is not installed";
    TempDir dir;
    sparseFile(dir / "in/huge.bin", kLargestEntry);
    writeFile(dir / "in/small.txt", "small");
    // The program's own start takes about 60 MiB under AddressSanitizer: there the growth is checked.
    auto base = cliMeasured(dir.path(), {"create", (dir / "base.kel").string(), (dir / "in/small.txt").string()});
    ASSERT_EQ(base.status, 0) << base.output;
    ASSERT_GT(base.peakKiB, 0);
    auto withinLimits = [&](const Measured& m) {
        EXPECT_LT(m.peakKiB - base.peakKiB, 64 * 1024) << m.peakKiB << " KiB";
        if (!kSanitized) {
            EXPECT_LT(m.peakKiB, 100 * 1024) << m.peakKiB << " KiB";
        }
    };

    auto made = cliMeasured(dir.path(), {"create", (dir / "made.kel").string(), (dir / "in/huge.bin").string()});
    ASSERT_EQ(made.status, 0) << made.output;
    withinLimits(made);
    ASSERT_EQ(cli({"create", (dir / "grown.dun").string(), (dir / "in/small.txt").string()}).status, 0);
    auto grown = cliMeasured(dir.path(), {"add", (dir / "grown.dun").string(), (dir / "in/huge.bin").string()});
    ASSERT_EQ(grown.status, 0) << grown.output;
    withinLimits(grown);

    auto r = cli({"test", (dir / "grown.dun").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    r = cli({"list", (dir / "grown.dun").string(), "--json"});
    EXPECT_TRUE(has(r.output, "huge.bin") && has(r.output, std::to_string(kLargestEntry))) << r.output;
    r = cli({"extract", (dir / "made.kel").string(), (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(allZeros(dir / "out/huge.bin", kLargestEntry));

    // One byte more does not fit the length field: named, and nothing is made or changed.
    sparseFile(dir / "in/over.bin", kLargestEntry + 1);
    const auto before = fs::file_size(dir / "grown.dun");
    r = cli({"create", (dir / "over.kel").string(), (dir / "in/over.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, (dir / "in/over.bin").string() + " is too large for an archive entry (2 GB at most)")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "over.kel"));
    r = cli({"add", (dir / "grown.dun").string(), (dir / "in/over.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "too large for an archive entry (2 GB at most)")) << r.output;
    EXPECT_EQ(fs::file_size(dir / "grown.dun"), before);
}

TEST(CliOwnCreate, ATreeOverTheEntryLimitIsRefusedBeforeAFileIsRead) {
    // Files no entry can hold: had any been opened for packing, it would have been refused for its size.
    TempDir dir;
    for (int i = 0; i < 1100; ++i) sparseFile(dir / "tree" / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)), 3ull << 30);
    auto r = cli({"create", (dir / "many.kel").string(), (dir / "tree").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "an archive holds at most 1001 files, 1100 were given")) << r.output;
    EXPECT_FALSE(has(r.output, "too large")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "many.kel"));
}

TEST(CliOwnCreate, OneWorkerAndManyMakeTheSameArchive) {
    TempDir dir;
    std::string big;
    for (std::uint64_t i = 0; big.size() < (3u << 20); ++i) big += "row " + std::to_string(i * 2654435761u) + "\n";
    writeFile(dir / "tree/big.txt", big);
    for (std::size_t i = 0; i < 40; ++i)
        writeFile(dir / "tree/sub" / ("s" + std::to_string(i)), std::string(100 * i + 1, static_cast<char>('a' + i % 26)));
    std::string made[3];
    const char* workers[] = {"1", "2", "6"};
    for (int k = 0; k < 3; ++k) {
        testing_support::ScopedEnv env;
        env.set("BRAMBLE_THREADS", workers[k]);
        const fs::path archive = dir / ("w" + std::string(workers[k]) + ".dun");
        auto r = cli({"create", archive.string(), "--level", "Best", (dir / "tree").string()});
        ASSERT_EQ(r.status, 0) << r.output;
        made[k] = readFile(archive);
    }
    EXPECT_TRUE(made[0] == made[1] && made[0] == made[2]);
    auto a = independent::readBack(dir / "w6.dun");
    ASSERT_EQ(a.entries.size(), 41u);
    const auto names = independent::namesOf(a);
    const auto at = std::find(names.begin(), names.end(), "tree\\big.txt");
    ASSERT_NE(at, names.end());
    EXPECT_TRUE(a.entries[static_cast<std::size_t>(at - names.begin())].content == big);
    EXPECT_EQ(cli({"test", (dir / "w1.dun").string()}).status, 0);
}

TEST(CliOwnCreate, ConversionsOfALargeArchiveCopyItWithoutHoldingIt) {
    if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time (package time) is not installed";
    TempDir dir;
    std::string noise(96u << 20, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(noise.data() + i, &x, 8);
    }
    writeFile(dir / "in/noise.bin", noise);
    writeFile(dir / "in/small.txt", "small");
    // The same steps on a small archive: what the stub programs take is the same (a sanitizer's
    // build makes them large).
    auto smallVav = cliMeasured(dir.path(), {"create", (dir / "small.dun").string(), "--vav", (dir / "in/small.txt").string()});
    ASSERT_EQ(smallVav.status, 0) << smallVav.output;
    ASSERT_EQ(cli({"create", (dir / "small.kel").string(), (dir / "in/small.txt").string()}).status, 0);
    auto smallInstaller = cliMeasured(dir.path(), {"convert", (dir / "small.kel").string(), (dir / "small").string(), "--yes"});
    ASSERT_EQ(smallInstaller.status, 0) << smallInstaller.output;

    // Stored: the archive is as large as the file, and holding it whole would show.
    auto vav = cliMeasured(dir.path(), {"create", (dir / "big.dun").string(), "--level", "No Compress", "--vav",
                                        (dir / "in/noise.bin").string()});
    ASSERT_EQ(vav.status, 0) << vav.output;
    EXPECT_LT(vav.peakKiB - smallVav.peakKiB, 64 * 1024) << vav.peakKiB << " KiB";
    std::string output;
    ASSERT_EQ(testing_support::run((dir / "big.exe").string(), {(dir / "vav").string()}, &output), 0) << output;
    EXPECT_TRUE(readFile(dir / "vav/noise.bin") == noise);

    ASSERT_EQ(cli({"create", (dir / "big.kel").string(), "--level", "No Compress", (dir / "in/noise.bin").string()}).status, 0);
    auto installer = cliMeasured(dir.path(), {"convert", (dir / "big.kel").string(), (dir / "setup").string(), "--yes"});
    ASSERT_EQ(installer.status, 0) << installer.output;
    EXPECT_LT(installer.peakKiB - smallInstaller.peakKiB, 64 * 1024) << installer.peakKiB << " KiB";
    EXPECT_TRUE(readFile(dir / "setup/Data.dat") == readFile(dir / "big.kel"));
}
