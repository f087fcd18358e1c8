// bramble-cli create, add and delete of ZIP archives, checked by the standard tools: unzip, zipinfo,
// 7z and bsdtar read what was written, extract it, and the result is compared with the source tree.
#include "cli/cli_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cli_tests::cli;
using cli_tests::cliPath;
using cli_tests::has;
using cli_tests::Result;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

// Quotes one word for /bin/sh: a single quote inside is written as close, escaped quote, open
// again, so paths pass through unexpanded.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Result shell(const std::string& line) {
    Result r;
    r.status = run("/bin/sh", {"-c", "CLI=" + quoted(cliPath()) + "; " + line}, &r.output);
    return r;
}

// Runs an outside program without a shell, so its arguments need no quoting. The folder matters
// for unpackers called without a target option, which write to where they run.
Result tool(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd = {}) {
    Result r;
    r.status = run(program, args, &r.output, cwd);
    return r;
}

bool haveTools(std::initializer_list<const char*> names) {
    return std::all_of(names.begin(), names.end(), [](const char* n) { return testing_support::haveProgram(n); });
}

// The sequence of mt19937 for a given seed is fixed by the standard, so the content is the same on
// each run while being no good for compression.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::string text(std::size_t lines) {
    std::string s;
    // Steps through the numbers below the prime 100003, so the lines do not repeat for the first
    // 100003 of them: i = 1 gives 7919, i = 13 gives 102947 % 100003 = 2944. The words around the
    // number keep the text easy to compress.
    for (std::size_t i = 0; i < lines; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of some source text\n";
    return s;
}

void setTime(const fs::path& p, std::time_t t) {
    // Access and modification time are both set, in whole seconds. AT_SYMLINK_NOFOLLOW would
    // change a link itself and not its target.
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

/// A tree with what a user's folder holds: an executable, a read-only file, links, a hard link,
/// UTF-8 names, an empty folder, an empty file and files larger than one packing piece.
void makeTree(const fs::path& root) {
    fs::create_directories(root / "sub/deeper");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "grüße");
    writeFile(root / "a.txt", "hello\n");
    writeFile(root / "run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((root / "run.sh").c_str(), 0755);
    writeFile(root / "ro.txt", "read only\n");
    writeFile(root / "zero", "");
    writeFile(root / "grüße/ñandú.txt", "ünïcödé\n");
    writeFile(root / "sub/text.txt", text(40000));
    std::string numbers; // libdeflate packs this with blocks of literals only
    for (int i = 1; i <= 100000; ++i) numbers += std::to_string(i) + "\n";
    writeFile(root / "sub/nums.txt", numbers);
    writeFile(root / "sub/deeper/big.txt", text(400000));      // ~13 MB: packed in pieces
    writeFile(root / "sub/noise.bin", randomBytes(6u << 20, 7)); // does not shrink: stored
    // One link with a target and one without. The second would fail if the archiver opened the
    // target instead of storing the link.
    fs::create_symlink("a.txt", root / "link");
    fs::create_symlink("/nowhere/at/all", root / "dangling");
    // A hard link shares its inode with a.txt, so the time set on a.txt below is the time of both
    // names.
    fs::create_hard_link(root / "a.txt", root / "hard");
    setTime(root / "a.txt", 981173106); // 2001-02-03
    setTime(root / "sub/text.txt", 1262304000);
    ::chmod((root / "ro.txt").c_str(), 0444);
}

/// Compares what was extracted with the source: kinds, bytes, link targets, permission bits and
/// (for files and links) modification times.
void expectSameTree(const fs::path& source, const fs::path& copy, bool folderModes) {
    std::vector<fs::path> seen;
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(source);
        seen.push_back(rel);
        const fs::path other = copy / rel;
        struct stat a {}, b {};
        // lstat describes a link itself. With stat the dangling link would fail, and a link
        // unpacked as a copy of its target would go unnoticed.
        ASSERT_EQ(::lstat(it->path().c_str(), &a), 0);
        ASSERT_EQ(::lstat(other.c_str(), &b), 0) << rel << " missing";
        EXPECT_EQ(a.st_mode & S_IFMT, b.st_mode & S_IFMT) << rel;
        if (S_ISLNK(a.st_mode)) {
            EXPECT_EQ(fs::read_symlink(it->path()), fs::read_symlink(other)) << rel;
        } else if (S_ISREG(a.st_mode)) {
            EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777) << rel;
            EXPECT_EQ(a.st_mtime, b.st_mtime) << rel;
            // Compared inside EXPECT_TRUE so that a difference prints the name and not megabytes
            // of content.
            EXPECT_TRUE(readFile(it->path()) == readFile(other)) << rel << " differs";
        } else if (folderModes) {
            EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777) << rel;
        }
    }
    std::size_t copied = 0;
    for (auto it = fs::recursive_directory_iterator(copy); it != fs::recursive_directory_iterator(); ++it) ++copied;
    // Each source entry was already found in the copy, so a different count means that the copy
    // has extra ones.
    EXPECT_EQ(copied, seen.size());
}

// Returns the lines that end in a newline; anything after the last one is dropped, so "a\nb" gives
// just "a".
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t n = s.find('\n'); n != std::string::npos; n = s.find('\n', start)) {
        out.push_back(s.substr(start, n - start));
        start = n + 1;
    }
    return out;
}

// Temporaries of the ZIP writer are recognised by ".bramble-" in the name. Tests use this to see
// that nothing is left after a failure and to notice a writer at work.
std::vector<std::string> leftoversIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".bramble-") != std::string::npos) names.push_back(e.path().filename());
    return names;
}

// Gives each test a fresh folder with the sample tree, and skips the test when one of the checking
// tools is not installed.
class ZipCreate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTools({"unzip", "zipinfo", "7z", "bsdtar"})) GTEST_SKIP() << "needs unzip, zipinfo, 7z and bsdtar";
        makeTree(dir / "tree");
    }
    // Must be declared before dir, which is initialised from it; the folder lives as long as this
    // object.
    testing_support::TempDir temp;
    const fs::path dir = temp.path();
};

// The archive is checked three ways: the tools' own integrity tests, the fields zipinfo shows, and
// a full extraction by bsdtar, unzip and bramble-cli, each compared with the source tree.
TEST_F(ZipCreate, TreeIsReadAndExtractedByTheStandardToolsAsItWas) {
    const fs::path zip = dir / "tree.zip";
    auto r = cli({"create", zip.string(), (dir / "tree").string()});
    ASSERT_EQ(r.status, 0) << r.output;

    auto t = tool("unzip", {"-t", zip.string()});
    EXPECT_EQ(t.status, 0) << t.output;
    t = tool("7z", {"t", zip.string()});
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_TRUE(has(t.output, "Everything is Ok")) << t.output;
    // Our own reader takes every entry too.
    r = cli({"test", zip.string()});
    EXPECT_EQ(r.status, 0) << r.output;

    // Made on Unix, with modes, links as links, folders as entries, names from the folder's own on.
    t = tool("zipinfo", {zip.string()});
    ASSERT_EQ(t.status, 0) << t.output;
    std::map<std::string, std::string> rows;
    // Keeps the entry rows, which start with a ten-character mode such as -rwxr-xr-x, and drops
    // the heading and total lines. The name is what follows the last space, which works because no
    // name in the tree contains one.
    for (const auto& line : lines(t.output))
        if (line.size() > 10 && (line[0] == '-' || line[0] == 'd' || line[0] == 'l'))
            rows[line.substr(line.rfind(' ') + 1)] = line;
    // Stops here if the rows were not parsed; the lookups with [] below would otherwise quietly
    // add empty rows.
    ASSERT_TRUE(rows.count("tree/run.sh")) << t.output;
    EXPECT_TRUE(rows["tree/run.sh"].starts_with("-rwxr-xr-x")) << rows["tree/run.sh"];
    EXPECT_TRUE(has(rows["tree/run.sh"], " unx ")) << rows["tree/run.sh"];
    EXPECT_TRUE(rows["tree/ro.txt"].starts_with("-r--r--r--")) << rows["tree/ro.txt"];
    EXPECT_TRUE(rows["tree/link"].starts_with("lrwxrwxrwx")) << rows["tree/link"];
    // Folders are entries of their own, with a slash at the end of the name. Without them the
    // empty folder would be lost.
    EXPECT_TRUE(rows["tree/empty/"].starts_with("d")) << t.output;
    // Noise that deflate cannot shrink must be stored as it is, while the large text further down
    // must be deflated.
    EXPECT_TRUE(has(rows["tree/sub/noise.bin"], " stor ")) << rows["tree/sub/noise.bin"];
    EXPECT_TRUE(has(rows["tree/sub/deeper/big.txt"], " defN ")) << rows["tree/sub/deeper/big.txt"];
    EXPECT_TRUE(rows.count("tree/grüße/ñandú.txt")) << t.output;
    EXPECT_TRUE(rows.count("tree/zero")) << t.output;
    // Small archives need no Zip64.
    t = tool("zipinfo", {"-v", zip.string()});
    EXPECT_FALSE(has(t.output, "PKWARE 64-bit")) << "Zip64 where it is not needed";
    // This extra field keeps times as UTC seconds. The older time field of ZIP counts in steps of
    // two seconds and has no time zone, too coarse for the exact comparison of times below.
    EXPECT_TRUE(has(t.output, "ID 0x5455 (universal time)")) << t.output;

    fs::create_directories(dir / "bsdtar");
    // With -p bsdtar restores the stored permissions in full, so here the folder modes are
    // compared too.
    t = tool("bsdtar", {"-xpf", zip.string()}, dir / "bsdtar");
    ASSERT_EQ(t.status, 0) << t.output;
    expectSameTree(dir / "tree", dir / "bsdtar/tree", true);

    fs::create_directories(dir / "unzip");
    t = tool("unzip", {"-q", zip.string()}, dir / "unzip");
    ASSERT_EQ(t.status, 0) << t.output;
    expectSameTree(dir / "tree", dir / "unzip/tree", false);

    // Bramble's own extraction gives the same tree back.
    r = cli({"extract", zip.string(), (dir / "own").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    expectSameTree(dir / "tree", dir / "own/tree", false);
}

// Packing in parallel must not show in the result: the same tree has to give the same bytes with
// the default number of workers and with one.
TEST_F(ZipCreate, OneWorkerWritesTheSameArchive) {
    const fs::path many = dir / "many.zip", one = dir / "one.zip";
    ASSERT_EQ(cli({"create", many.string(), (dir / "tree").string()}).status, 0);
    testing_support::ScopedEnv env;
    // Set only after the first archive is made, so that one still runs with the default.
    env.set("BRAMBLE_THREADS", "1");
    ASSERT_EQ(cli({"create", one.string(), (dir / "tree").string()}).status, 0);
    EXPECT_TRUE(readFile(many) == readFile(one)) << "the archive depends on the number of workers";
}

// Counts thread starts from outside the program through strace, because the archive alone, being
// the same either way, cannot tell whether the workers ran.
TEST_F(ZipCreate, ALargeFileIsPackedOnTheWorkersUnlessOneIsAsked) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to see the workers start";
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no workers to start";
    const fs::path big = dir / "big.txt";
    writeFile(big, text(700000)); // about 24 MB: more than a small run
    const fs::path log = dir / "threads.log";
    // Threads started by the run, seen as clone calls.
    auto started = [&](const std::string& threads) {
        // The setting is part of the name (big.zip, big1.zip), so the second run does not meet the
        // first one's archive and its question.
        const fs::path zip = dir / ("big" + threads + ".zip");
        // LeakSanitizer cannot run under ptrace (and would start its own thread at the end).
        const std::string env = std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ") +
                                (threads.empty() ? "env -u BRAMBLE_THREADS" : "env BRAMBLE_THREADS=" + threads);
        // -f follows threads and children, and -qq leaves out strace's notes on attaching and
        // exiting, so the log has a line per clone call and counting newlines counts the calls.
        auto r = shell(env + " strace -f -qq -e trace=clone,clone3 -o " + quoted(log.string()) + " \"$CLI\" create " +
                       quoted(zip.string()) + " " + quoted(big.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        // The pipeline's status is that of cmp, so this fails when the unpacked bytes differ from
        // the source.
        auto t = shell("unzip -p " + quoted(zip.string()) + " big.txt | cmp - " + quoted(big.string()));
        EXPECT_EQ(t.status, 0) << t.output;
        const std::string calls = readFile(log);
        return std::count(calls.begin(), calls.end(), '\n');
    };
    EXPECT_GT(started(""), 0) << "the workers never started";
    EXPECT_EQ(started("1"), 0) << "BRAMBLE_THREADS=1 started threads";
}

// Levels go by number or by name. 10 lies outside the range and "fast" is no known name; both are
// usage errors and must not leave a file behind.
TEST_F(ZipCreate, LevelsAndTheirChecks) {
    struct Case {
        std::string level;
        int status;
        bool packed; // the text file deflated
    };
    const Case cases[] = {{"0", 0, false}, {"1", 0, true}, {"9", 0, true}, {"No Compress", 0, false},
                          {"Best", 0, true}, {"10", 2, false}, {"fast", 2, false}};
    for (const auto& c : cases) {
        const fs::path zip = dir / ("level-" + c.level + ".zip");
        auto r = cli({"create", zip.string(), "--level", c.level, (dir / "tree/sub/text.txt").string()});
        ASSERT_EQ(r.status, c.status) << c.level << ": " << r.output;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(zip));
            continue;
        }
        auto t = tool("zipinfo", {zip.string()});
        // The search stops at "def" because the letter after it varies with the level. Level 0 and
        // "No Compress" must not show it, as the data is stored.
        EXPECT_EQ(has(t.output, " def"), c.packed)
            << c.level << ": " << t.output;
        EXPECT_EQ(tool("unzip", {"-t", zip.string()}).status, 0) << c.level;
    }
}

TEST_F(ZipCreate, PasswordGivesAes256ThatSevenZipOpensAndCommentIsStored) {
    const fs::path zip = dir / "secret.zip";
    // The newline at the end of the file is not part of the password: 7z opens the archive below
    // without it.
    writeFile(dir / "pass", "Geh31m ist es\n");
    auto r = cli({"create", zip.string(), "--password-file", (dir / "pass").string(), "--comment", "for Anna",
                  (dir / "tree").string()});
    ASSERT_EQ(r.status, 0) << r.output;

    auto t = tool("7z", {"l", "-slt", "-pGeh31m ist es", zip.string()});
    EXPECT_TRUE(has(t.output, "AES-256")) << t.output;
    // A reader that ignored the password would pass the good case as well; the wrong one proves
    // that the check is real.
    t = tool("7z", {"t", "-pwrong", zip.string()});
    EXPECT_NE(t.status, 0) << "a wrong password was taken";
    fs::create_directories(dir / "out");
    t = tool("7z", {"x", "-pGeh31m ist es", zip.string()}, dir / "out");
    ASSERT_EQ(t.status, 0) << t.output;
    // The names cover an empty file, a small one, the one packed in pieces, one that is stored and
    // one with letters beyond ASCII, so each of these goes through encryption.
    for (const char* name : {"a.txt", "zero", "sub/text.txt", "sub/deeper/big.txt", "sub/noise.bin", "grüße/ñandú.txt"})
        EXPECT_TRUE(readFile(dir / "tree" / name) == readFile(dir / "out/tree" / name)) << name;
    // An encrypted link must come back as a link, not as a file holding the target's name.
    EXPECT_EQ(fs::read_symlink(dir / "out/tree/link"), "a.txt");

    // Our own reader decrypts it too.
    r = cli({"test", zip.string(), "--password-file", (dir / "pass").string()});
    EXPECT_EQ(r.status, 0) << r.output;

    // unzip shows the comment without being given the password, so the comment is readable by
    // anyone who has the file.
    t = tool("unzip", {"-z", zip.string()});
    EXPECT_TRUE(has(t.output, "for Anna")) << t.output;
}

// The classic end record counts entries in 16 bits, at most 65535. With 65600 files and the folder
// itself the count does not fit, and a Zip64 end record has to carry it.
TEST_F(ZipCreate, MoreThan65535EntriesGetAZip64End) {
    fs::create_directories(dir / "many");
    for (int i = 0; i < 65600; ++i) {
        std::ofstream(dir / "many" / std::to_string(i)) << i;
    }
    const fs::path zip = dir / "many.zip";
    auto r = cli({"create", zip.string(), (dir / "many").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    auto t = tool("unzip", {"-tq", zip.string()});
    EXPECT_EQ(t.status, 0) << t.output;
    t = tool("7z", {"t", zip.string()});
    EXPECT_TRUE(has(t.output, "Files: 65600")) << t.output;
    const std::string bytes = readFile(zip);
    // Looks for the signature of the Zip64 end record in the raw bytes, because a tolerant reader
    // could list all files even without one.
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "no Zip64 end record";
}

// Sizes beyond 32 bits must be written as Zip64, and the file must be streamed, not held in
// memory. 5 GiB is 5368709120 bytes against a 32-bit limit of 4294967295.
TEST_F(ZipCreate, FileOver4GiBInSmallMemory) {
    if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "needs /usr/bin/time for the peak memory";
    fs::create_directories(dir / "huge");
    const fs::path big = dir / "huge/sparse.img";
    {
        std::ofstream(big) << "head";
    }
    // Growing the file leaves a hole that reads as zeros and takes next to no disk space.
    fs::resize_file(big, (std::uint64_t{5} << 30));
    {
        // Appended after the hole, so data beyond the 4 GiB mark is compared as well, not just
        // zeros.
        std::ofstream(big, std::ios::app) << "tail";
    }
    const fs::path zip = dir / "huge.zip";
    // %M is the peak resident memory in KiB. -o writes it to a file of its own, apart from what
    // the command prints.
    auto r = shell("/usr/bin/time -f %M -o " + quoted((dir / "peak").string()) + " \"$CLI\" create " +
                   quoted(zip.string()) + " " + quoted((dir / "huge").string()));
    ASSERT_EQ(r.status, 0) << r.output;
    const long peakKiB = std::stol(readFile(dir / "peak"));
#ifndef __SANITIZE_ADDRESS__
    // The bound is 100 MiB, a small part of the 5 GiB read, so holding the file in memory would go
    // far past it.
    EXPECT_LT(peakKiB, 100 * 1024) << "peak memory " << peakKiB << " KiB";
#else
    // AddressSanitizer keeps freed memory in quarantine: the bound holds for ordinary builds only.
    (void)peakKiB;
#endif

    auto t = tool("zipinfo", {"-v", zip.string()});
    EXPECT_TRUE(has(t.output, "PKWARE 64-bit")) << t.output;
    // Streams the entry straight into cmp, so no second copy of 5 GiB is written to disk.
    t = shell("unzip -p " + quoted(zip.string()) + " huge/sparse.img | cmp - " + quoted(big.string()));
    EXPECT_EQ(t.status, 0) << t.output;
    t = tool("7z", {"t", zip.string()});
    EXPECT_TRUE(has(t.output, "Everything is Ok")) << t.output;
}

// ---- add and delete ----

class ZipEdit : public ZipCreate {
protected:
    void SetUp() override {
        ZipCreate::SetUp();
        // A skip in the base class returns just from that function, so it must be asked for here;
        // otherwise the set-up would go on without the tree.
        if (IsSkipped()) return;
        archive = dir / "box.zip";
        ASSERT_EQ(cli({"create", archive.string(), (dir / "tree").string()}).status, 0);
        writeFile(dir / "new.txt", text(1000));
        fs::create_directories(dir / "more/inner");
        writeFile(dir / "more/inner/x", "x");
    }
    // zipinfo -1 prints bare entry names, one on each line, so the tests see the content through a
    // tool other than bramble-cli.
    std::vector<std::string> names() {
        auto t = tool("zipinfo", {"-1", archive.string()});
        return lines(t.output);
    }
    fs::path archive;
};

// Takes one archive through an add, a delete of a folder and a file, and a delete of all that is
// left, with outside tools reading it after the first two.
TEST_F(ZipEdit, AddCopiesTheEntriesThereAndDeleteTakesFoldersWhole) {
    const std::string before = readFile(archive);
    // The old entries run up to the central directory; they are copied byte for byte.
    const std::size_t cd = before.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(cd, std::string::npos);
    auto r = cli({"add", archive.string(), (dir / "new.txt").string(), (dir / "more").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string after = readFile(archive);
    // New entries go where the old directory began, so everything before that point must be
    // unchanged.
    EXPECT_TRUE(after.compare(0, cd, before, 0, cd) == 0) << "kept entries were rewritten";
    auto t = tool("unzip", {"-t", archive.string()});
    EXPECT_EQ(t.status, 0) << t.output;
    auto now = names();
    EXPECT_NE(std::find(now.begin(), now.end(), "new.txt"), now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), "more/inner/x"), now.end());

    // A folder name takes everything below it, though the command names none of the files inside.
    r = cli({"delete", archive.string(), "tree/sub", "new.txt", "--yes"});
    ASSERT_EQ(r.status, 0) << r.output;
    t = tool("unzip", {"-t", archive.string()});
    EXPECT_EQ(t.status, 0) << t.output;
    t = tool("7z", {"t", archive.string()});
    EXPECT_TRUE(has(t.output, "Everything is Ok")) << t.output;
    now = names();
    for (const auto& n : now) EXPECT_FALSE(n.starts_with("tree/sub") || n == "new.txt") << n;
    EXPECT_NE(std::find(now.begin(), now.end(), "tree/a.txt"), now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), "more/inner/x"), now.end());

    // The last entries go with the archive, after the question that says so.
    r = cli({"delete", archive.string(), "tree", "more", "--yes"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Archive will deleted")) << r.output;
    EXPECT_FALSE(fs::exists(archive));
}

// Each refusal must leave the archive the same byte for byte and no temporary beside it.
TEST_F(ZipEdit, RefusedEditsChangeNothing) {
    const std::string before = readFile(archive);
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"add", archive.string(), (dir / "tree").string()}, "[tree/a.txt] is already in"},
        {{"add", archive.string(), (dir / "missing").string()}, "no such file"},
        {{"delete", archive.string(), "tree/nothing", "--yes"}, "not in the archive [tree/nothing]"},
        {{"delete", archive.string(), "tree/a.txt", "--no"}, ""}, // the question answered No
        {{"create", archive.string(), (dir / "new.txt").string(), "--no"}, "Cancel to create new file !!"},
    };
    for (const auto& c : cases) {
        auto r = cli(c.args);
        // An empty text marks the edit that was declined by the user: its output and status are
        // not checked, just that the archive is unchanged.
        if (!c.said.empty()) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(has(r.output, c.said)) << r.output;
        }
        EXPECT_TRUE(readFile(archive) == before) << c.args[0] << " " << c.args[2];
    }
    EXPECT_TRUE(leftoversIn(dir).empty());

    // Another writer holds the archive: the edit waits, then says so.
    const int held = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    testing_support::ScopedEnv env;
    // Shortens the wait for the lock to 200 ms so the test need not sit through the normal one.
    env.set("BRAMBLE_LOCK_WAIT_MS", "200");
    auto r = cli({"add", archive.string(), (dir / "new.txt").string()});
    ::close(held);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "is being changed by another program")) << r.output;
    EXPECT_TRUE(readFile(archive) == before);
}

// Four promises of a rewrite: the mode stays, a link stays a link, and both a write error and an
// unreadable source leave the old archive alone.
TEST_F(ZipEdit, KeepsModeAndLinkAndFailsWholeOnAFullDiskOrAnUnreadableFile) {
    fs::create_directories(dir / "real");
    // Moves the archive and puts a link under its old name, so the commands below are given the
    // link while the real file lies in another folder.
    fs::rename(archive, dir / "real/box.zip");
    ::chmod((dir / "real/box.zip").c_str(), 0640);
    fs::create_symlink(dir / "real/box.zip", archive);
    auto r = cli({"add", archive.string(), (dir / "new.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(archive));
    struct stat st {};
    // stat follows the link, so this reads the mode of the real archive.
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string before = readFile(archive);
    // The archive already holds 6 MiB of stored noise and the added file is 3 MiB of more noise,
    // so the rewrite cannot stay under the limit of 2048 blocks. With SIGXFSZ ignored the write
    // returns an error instead of killing the command.
    writeFile(dir / "large.bin", randomBytes(3u << 20, 11));
    // A full disk: the file-size limit stops the rewrite midway.
    r = shell("trap '' XFSZ; ulimit -f 2048; \"$CLI\" add " + quoted(archive.string()) + " " +
              quoted((dir / "large.bin").string()));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "large")) << r.output;
    EXPECT_TRUE(readFile(archive) == before);
    // Looks in the folder of the real file, since that is where the rewrite puts its temporary,
    // not beside the link.
    EXPECT_TRUE(leftoversIn(dir / "real").empty());

    writeFile(dir / "secret.txt", "no access");
    ::chmod((dir / "secret.txt").c_str(), 0);
    // A file with mode 0 stops an ordinary user but not root, so the two cases need different ways
    // to run the command.
    if (::geteuid() == 0) {
        // root reads everything: the add runs as nobody, on an archive nobody may write.
        if (!testing_support::haveProgram("setpriv")) GTEST_SKIP() << "needs setpriv to run as another user";
        ::chmod(dir.c_str(), 0777);
        ::chmod((dir / "real").c_str(), 0777);
        ::chmod((dir / "real/box.zip").c_str(), 0666);
        // The folder was opened up along with the archive because a rewrite creates a new file
        // beside it. The source file is then the one thing this user is kept from.
        r = shell("setpriv --reuid=65534 --regid=65534 --clear-groups \"$CLI\" add " + quoted(archive.string()) + " " +
                  quoted((dir / "secret.txt").string()));
    } else {
        r = cli({"add", archive.string(), (dir / "secret.txt").string()});
    }
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "secret.txt")) << r.output;
    EXPECT_TRUE(has(r.output, "Permission denied")) << r.output;
    EXPECT_TRUE(readFile(archive) == before);
    EXPECT_TRUE(leftoversIn(dir / "real").empty());
}

// The same memory bound for an add. 2 GiB is 2147483648 bytes, one more than a signed 32-bit
// number can hold.
TEST_F(ZipEdit, AddOfA2GiBFileInSmallMemory) {
    if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "needs /usr/bin/time for the peak memory";
    const fs::path big = dir / "disk.img";
    {
        std::ofstream(big) << "start";
    }
    fs::resize_file(big, std::uint64_t{2} << 30);
    auto r = shell("/usr/bin/time -f %M -o " + quoted((dir / "peak").string()) + " \"$CLI\" add " +
                   quoted(archive.string()) + " " + quoted(big.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    const long peakKiB = std::stol(readFile(dir / "peak"));
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(peakKiB, 100 * 1024) << "peak memory " << peakKiB << " KiB";
#else
    (void)peakKiB;
#endif
    auto t = tool("unzip", {"-tq", archive.string()});
    EXPECT_EQ(t.status, 0) << t.output;
}

// The ZIP counterpart of the killed writer: the old archive must survive, and the next edit, here
// a delete, must remove the dead one's temporary.
TEST_F(ZipEdit, AKilledRewriteLeavesTheArchiveAndTheNextEditSweepsItsTemporary) {
    const std::string before = readFile(archive);
    // Forks by hand because the test needs the process id to kill the command midway. Should exec
    // fail, the child ends at once with 127 and does not go on running the tests.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("BRAMBLE_TEST_PAUSE_BEFORE_REPLACE_MS", "20000", 1);
        const std::string program = cliPath();
        ::execl(program.c_str(), program.c_str(), "add", archive.c_str(), (dir / "new.txt").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed once its new file is complete and waits to replace the archive.
    for (int i = 0; i < 500 && leftoversIn(dir).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The temporary can be seen before it is fully written; the extra 300 ms give it time to
    // finish. Waiting takes at most about 10 seconds before this, well inside the writer's pause
    // of 20.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(readFile(archive) == before);
    // Exactly one file proves that the kill came before the replace; with none there would be
    // nothing for the next edit to sweep.
    ASSERT_EQ(leftoversIn(dir).size(), 1u) << "the killed run's temporary";

    auto r = cli({"delete", archive.string(), "tree/zero", "--yes"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(leftoversIn(dir).empty()) << "the temporary of the killed run stays";
    EXPECT_EQ(tool("unzip", {"-t", archive.string()}).status, 0);
}

} // namespace
