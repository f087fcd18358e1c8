// One large Deflate stream (a .gz, two concatenated members, a .tar.gz, a ZIP entry) extracted by
// bramble-cli with one worker and with several: the same files, and on damage the same message.
#include "frame_support.h"

using namespace frame_test;

namespace {

const fs::path kCli = testing_support::binDir() / "bramble-cli";

// A failed ASSERT leaves only this helper, so the calling test runs on after a failed command and
// fails at a later step.
void shell(const fs::path& dir, const std::string& command) {
    std::string output;
    ASSERT_EQ(testing_support::run("sh", {"-c", command}, &output, dir), 0) << command << ": " << output;
}

/// Incompressible runs (stored blocks), text and repeats far apart: well over the size at which
/// one stream is decoded on several cores.
std::string largeContent() {
    std::string s;
    std::uint32_t x = 99;
    // Each inner pass adds exactly one byte, so the size grows in steps of 65536 and stops at
    // exactly 26 MiB, 416 blocks. The kinds cycle 0 to 4: two blocks of random bytes, two of text,
    // one of copies.
    while (s.size() < (26u << 20)) {
        const std::size_t kind = s.size() / 65536 % 5;
        for (int i = 0; i < 65536; ++i) {
            // Unsigned overflow wraps, which this generator relies on. With the fixed start value
            // every call returns the same content.
            x = x * 1103515245u + 12345u;
            if (kind < 2) s.push_back(static_cast<char>(x >> 24));
            else if (kind < 4) s += (x >> 28) < 9 ? static_cast<char>('a' + (x >> 24) % 26) : ' ';
            else s.push_back(s[s.size() - 1 - (x >> 16) % 30000]);
        }
    }
    return s;
}

int extract(const fs::path& dir, const std::string& archive, const std::string& out, const char* threads,
            std::string* output) {
    testing_support::ScopedEnv env;
    env.set("BRAMBLE_THREADS", threads);
    return testing_support::run(kCli.string(), {"extract", archive, out}, output, dir);
}

TEST(ParallelInflateCli, LargeStreamsExtractAsWithOneWorker) {
    for (const char* tool : {"gzip", "tar", "zip"})
        if (!testing_support::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    fs::create_directories(dir / "src");
    const std::string content = largeContent();
    writeFile(dir / "src/big.bin", content);
    shell(dir.path(), "gzip -6 -c src/big.bin > big.bin.gz");
    // Gzip members may simply be joined: the extracted file must hold the content twice, under the
    // archive's name without .gz.
    shell(dir.path(), "gzip -n -6 -c src/big.bin > part1 && gzip -n -1 -c src/big.bin > part2 && cat part1 part2 > two.gz && rm part1 && rm part2");
    shell(dir.path(), "tar -czf big.tar.gz src");
    shell(dir.path(), "zip -q -6 big.zip src/big.bin");
    // Random blocks alone keep about 10 MiB, so a smaller file means the content no longer gives a
    // large stream.
    ASSERT_GT(fs::file_size(dir / "big.bin.gz"), std::uintmax_t(8) << 20);
    struct Case {
        const char* archive;
        const char* file;
        std::string expected;
    };
    const std::vector<Case> cases = {{"big.bin.gz", "big.bin", content},
                                     {"two.gz", "two", content + content},
                                     {"big.tar.gz", "src/big.bin", content},
                                     {"big.zip", "src/big.bin", content}};
    for (const Case& c : cases) {
        for (const char* threads : {"1", "2", "4"}) {
            SCOPED_TRACE(std::string(c.archive) + " with " + threads + " workers");
            const std::string out = std::string("out-") + threads + "-" + c.archive;
            std::string output;
            ASSERT_EQ(extract(dir.path(), c.archive, out, threads, &output), 0) << output;
            // Compared inside EXPECT_TRUE so that a mismatch doesn't print tens of megabytes.
            EXPECT_TRUE(readFile(dir / out / c.file) == c.expected);
        }
    }
}

TEST(ParallelInflateCli, DamageInsideALargeStreamIsReportedAsWithOneWorker) {
    if (!testing_support::haveProgram("gzip")) GTEST_SKIP() << "gzip is not installed";
    TempDir dir;
    writeFile(dir / "big.bin", largeContent());
    shell(dir.path(), "gzip -6 -c big.bin > big.bin.gz");
    std::string gz = readFile(dir / "big.bin.gz");
    // The last offset still lies ahead of the 8-byte gzip trailer, so it damages the end of the
    // compressed data and not the stored checksum.
    for (std::size_t at : {gz.size() / 3, gz.size() / 2 + 12345, gz.size() - 100}) {
        SCOPED_TRACE(at);
        std::string bad = gz;
        bad[at] = static_cast<char>(bad[at] ^ 0x55);
        writeFile(dir / "bad.gz", bad);
        std::string one, four;
        // Both folders go before each round, or files left by the previous offset would enter the
        // tree comparison.
        fs::remove_all(dir / "o1");
        fs::remove_all(dir / "o4");
        const int s1 = extract(dir.path(), "bad.gz", "o1", "1", &one);
        const int s4 = extract(dir.path(), "bad.gz", "o4", "4", &four);
        EXPECT_NE(s1, 0) << one;
        EXPECT_EQ(s1, s4);
        // The runs write to different folders, so this holds only while the messages don't name
        // the destination.
        EXPECT_EQ(one, four);
        EXPECT_EQ(tree(dir / "o1"), tree(dir / "o4"));
    }
}

} // namespace
