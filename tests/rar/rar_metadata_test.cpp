// Unix metadata of RAR archives made by `rar a -ol` (modes, symbolic links, exact times),
// extracted by bramble-cli with either implementation of the UnRAR interface and compared with
// the source tree and with what bsdtar writes.
#include "rar_testdata.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;

/// What lstat says of one entry.
struct Node {
    mode_t mode = 0; // type and permission bits
    // Stays empty for everything but a symbolic link, so targets can be compared for files and
    // folders too.
    std::string target;
    // For a link this is the time of the link itself, not of what it points to.
    timespec mtime{};
};

/// Every entry below `root` by its name relative to it, links not followed.
std::map<std::string, Node> scan(const fs::path& root) {
    std::map<std::string, Node> out;
    // A root that was not made gives an empty map, so the caller's size check fails instead of the
    // iterator throwing.
    if (!fs::exists(root)) return out;
    // By default the iterator does not descend into links to directories: a link such as lndir
    // appears once, as itself, and the contents of its target are not listed again under it.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        Node n{st.st_mode, {}, st.st_mtim};
        if (S_ISLNK(st.st_mode)) n.target = fs::read_symlink(e.path()).string();
        // Keys are relative, for example "tree/sub/a.txt", so trees under different roots can be
        // compared name by name.
        out[e.path().lexically_relative(root).string()] = n;
    }
    return out;
}

/// The umask for the test's programs, the old one back afterwards.
class ScopedUmask {
public:
    // umask sets the mask of the whole process and returns the former one. Child programs inherit
    // it, so the extractors started in this scope run under the same mask.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    // A copy would put the old mask back a second time, possibly in the middle of another scope.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// Sets access and modification time, on the link itself when p is one. A failed ASSERT_EQ only
// returns from this function, so callers need ASSERT_NO_FATAL_FAILURE to stop the test as well.
void setTime(const fs::path& p, long seconds, long nanos) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class RarMetadata : public ::testing::TestWithParam<rartest::Implementation> {
protected:
    void SetUp() override {
        RARTEST_REQUIRE_LIBRARY(GetParam());
        // This skips every test of the fixture, including the one that reads ready-made archives.
        if (!testing_support::haveProgram("rar")) GTEST_SKIP() << "rar is not installed (scripts/install-deps.sh)";
        // Without the environment variable the program is looked for beside the running test
        // executable, which /proc/self/exe links to.
        fs::path dir = std::getenv("BRAMBLE_BIN_DIR") ? testing_support::binDir()
                                                     : fs::read_symlink("/proc/self/exe").parent_path();
        cli = (dir / "bramble-cli").string();
        // Extraction happens in a separate process, so the implementation is chosen here, before a
        // test starts the program.
        rartest::chooseForPrograms(GetParam());
    }
    // A fatal assertion cannot be used in a function that returns a value, so after an unexpected
    // exit status the test goes on with the text it got. Tests of refused entries pass 1 as the
    // expected status.
    std::string extract(const fs::path& archive, const fs::path& dest, int expected = 0) {
        std::string out;
        EXPECT_EQ(run(cli, {"extract", archive.string(), dest.string()}, &out), expected) << out;
        return out;
    }
    std::string cli;
};

TEST_P(RarMetadata, SourceTreeComesOutAsBsdtarWritesIt) {
    if (!testing_support::haveProgram("bsdtar")) GTEST_SKIP() << "bsdtar missing";
    TempDir work;
    const fs::path src = work / "src";
    fs::create_directories(src / "tree/sub");
    fs::create_directories(src / "tree/empty");
    writeFile(src / "tree/run.sh", "#!/bin/sh\necho run\n");
    writeFile(src / "tree/ro.txt", "read only\n");
    writeFile(src / "tree/sub/a.txt", "data\n");
    fs::create_symlink("sub/a.txt", src / "tree/lnfile");
    fs::create_symlink("sub", src / "tree/lndir");
    fs::create_symlink("/etc/hostname", src / "tree/lnabs");
    fs::create_symlink("../ro.txt", src / "tree/sub/up");
    // setuid and setgid are never given; the umask is.
    const std::map<std::string, mode_t> modes = {{"tree/run.sh", 04755}, {"tree/ro.txt", 0444},
                                                 {"tree/sub/a.txt", 0640}, {"tree/sub", 02750},
                                                 {"tree/empty", 0700},     {"tree", 0755}};
    // Modes are set after all files are written: an ordinary user could not open ro.txt for
    // writing once it is 0444.
    for (const auto& [name, mode] : modes) fs::permissions(src / name, static_cast<fs::perms>(mode));
    // Times come last because creating an entry changes the modification time of its folder. The
    // ten names get times one hour apart, 1600003600 to 1600036000, so a time given to the wrong
    // entry is noticed.
    long second = 1600000000;
    for (const char* name : {"tree/run.sh", "tree/ro.txt", "tree/sub/a.txt", "tree/lnfile", "tree/lndir",
                             "tree/lnabs", "tree/sub/up", "tree/sub", "tree/empty", "tree"})
        ASSERT_NO_FATAL_FAILURE(setTime(src / name, second += 3600, 123456789));
    std::string out;
    // Run from src so that stored names start with "tree", as the keys of the scanned source do.
    // The -ol switch stores links as links instead of the files they point to.
    ASSERT_EQ(run("rar", {"a", "-idq", "-ol", "-r", (work / "x.rar").string(), "tree"}, &out, src), 0) << out;

    const mode_t mask = 027;
    // Set only after the source tree and the archive are made, and in force for both extractions
    // below.
    ScopedUmask umask(mask);
    extract(work / "x.rar", work / "out");
    fs::create_directories(work / "bsdtar");
    // With -p bsdtar restores stored permissions without applying the umask, which is why its
    // modes are masked by hand before they are compared.
    ASSERT_EQ(run("bsdtar", {"-xpf", (work / "x.rar").string()}, &out, work / "bsdtar"), 0) << out;

    const auto want = scan(src), got = scan(work / "out"), ref = scan(work / "bsdtar");
    // Equal counts, together with the lookup of each source name below, mean that nothing extra
    // was extracted.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, w] : want) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(got.count(name));
        ASSERT_TRUE(ref.count(name));
        const Node &g = got.at(name), &r = ref.at(name);
        EXPECT_EQ(g.mode & S_IFMT, w.mode & S_IFMT);
        EXPECT_EQ(g.mode & S_IFMT, r.mode & S_IFMT);
        EXPECT_EQ(g.target, w.target);
        EXPECT_EQ(g.target, r.target);
        // Permission bits of links are left out, as Linux gives links 0777 whatever the umask is.
        if (!S_ISLNK(w.mode)) {
            // The left side keeps the setuid, setgid and sticky bits, so one that came through
            // would fail here. Under 027, run.sh goes from 04755 to 0750 and sub from 02750 to
            // 0750.
            EXPECT_EQ(g.mode & 07777, w.mode & 0777 & ~mask);
            EXPECT_EQ(g.mode & 07777, r.mode & 0777 & ~mask);
        }
        // bsdtar keeps whole seconds of RAR 5 times; the library gives 100 ns steps.
        EXPECT_EQ(g.mtime.tv_sec, w.mtime.tv_sec);
        EXPECT_EQ(g.mtime.tv_sec, r.mtime.tv_sec);
        // The integer division cuts to whole steps: 123456789 becomes 123456700.
        EXPECT_EQ(g.mtime.tv_nsec, w.mtime.tv_nsec / 100 * 100);
    }
    // The absolute link is made as stored, and nothing is read or written through it.
    EXPECT_EQ(fs::read_symlink(work / "out/tree/lnabs"), "/etc/hostname");
}

TEST_P(RarMetadata, AFileThroughAnEarlierLinkIsRefusedByName) {
    TempDir work;
    fs::create_directories(work / "outside");
    fs::create_directories(work / "a");
    // Here ln is a real folder, which lets rar store a file under the same name that the other
    // tree has as a link.
    fs::create_directories(work / "b/ln");
    fs::create_symlink(work / "outside", work / "a/ln");
    writeFile(work / "a/ok.txt", "fine\n");
    writeFile(work / "b/ln/evil.txt", "through the link\n");
    std::string out;
    ASSERT_EQ(run("rar", {"a", "-idq", "-ol", (work / "h.rar").string(), "ln", "ok.txt"}, &out, work / "a"), 0) << out;
    // This adds to the existing h.rar, so the archive holds both the link ln and a file whose path
    // leads through it.
    ASSERT_EQ(run("rar", {"a", "-idq", (work / "h.rar").string(), "ln/evil.txt"}, &out, work / "b"), 0) << out;

    // One refused entry gives exit status 1, but the rest is still extracted: the link and ok.txt
    // are checked below.
    const std::string said = extract(work / "h.rar", work / "dest", 1);
    EXPECT_NE(said.find("ln/evil.txt"), std::string::npos) << said;
    EXPECT_NE(said.find("a symbolic link is in its path (ln)"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(work / "outside"));
    EXPECT_EQ(fs::read_symlink(work / "dest/ln"), work / "outside");
    EXPECT_EQ(testing_support::readFile(work / "dest/ok.txt"), "fine\n");
}

TEST_P(RarMetadata, AHardLinkWhoseFileIsNotInTheArchiveIsNamed) {
    TempDir work;
    fs::create_directories(work / "a");
    writeFile(work / "a/one", "data\n");
    fs::create_hard_link(work / "a/one", work / "a/two");
    writeFile(work / "one", "a file of the user's, outside the destination\n");
    std::string out;
    ASSERT_EQ(run("rar", {"a", "-idq", "-oh", "h.rar", "a"}, &out, work.path()), 0) << out;
    // With -oh the second name was stored as a reference to the first. Deleting a/one leaves a/two
    // pointing at a name the archive no longer has.
    ASSERT_EQ(run("rar", {"d", "-idq", "h.rar", "a/one"}, &out, work.path()), 0) << out;
    fs::create_directories(work / "dest/a");
    writeFile(work / "dest/a/one", "the user's own\n"); // there, but not extracted by this run

    const std::string said = extract(work / "h.rar", work / "dest", 1);
    EXPECT_NE(said.find("a/two: "), std::string::npos) << said;
    EXPECT_NE(said.find("its link target is not a file extracted here (a/one)"), std::string::npos) << said;
    // symlink_status does not follow links, so even a dangling link at a/two would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "dest/a/two")));
    // A count of 1 shows that the user's file was not given a second name.
    EXPECT_EQ(fs::hard_link_count(work / "dest/a/one"), 1u);
}

TEST_P(RarMetadata, Rar4UnixAndWindowsArchives) {
    if (!fs::is_directory(rartest::dataDir())) GTEST_SKIP() << "no RAR test data";
    if (!testing_support::haveProgram("bsdtar")) GTEST_SKIP() << "bsdtar missing";
    TempDir work;
    const mode_t mask = 022;
    ScopedUmask umask(mask);
    // RAR 4 made on Unix: modes, the link (its target kept as the entry's data) and times as bsdtar.
    const fs::path unix4 = rartest::dataDir() / "test_read_format_rar.rar";
    extract(unix4, work / "out");
    fs::create_directories(work / "bsdtar");
    std::string out;
    ASSERT_EQ(run("bsdtar", {"-xpf", unix4.string()}, &out, work / "bsdtar"), 0) << out;
    const auto got = scan(work / "out"), ref = scan(work / "bsdtar");
    // There is no source tree for this archive, so bsdtar's result serves as the reference for
    // names, types, modes and times.
    ASSERT_EQ(got.size(), ref.size());
    for (const auto& [name, r] : ref) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(got.count(name));
        const Node& g = got.at(name);
        EXPECT_EQ(g.mode & S_IFMT, r.mode & S_IFMT);
        EXPECT_EQ(g.target, r.target);
        if (!S_ISLNK(r.mode)) {
            EXPECT_EQ(g.mode & 07777, r.mode & 0777 & ~mask);
        }
        EXPECT_EQ(g.mtime.tv_sec, r.mtime.tv_sec);
    }
    EXPECT_EQ(got.at("testlink").target, "test.txt");
    // The listing names the target too, though the library gives RAR 4's to nobody.
    ASSERT_EQ(run(cli, {"list", "--json", unix4.string()}, &out), 0) << out;
    EXPECT_NE(out.find("\"name\": \"testlink\", "), std::string::npos) << out;
    // The mode is printed in decimal: 41471 is 0120777, the link type 0120000 plus permissions
    // 0777.
    EXPECT_NE(out.find("\"mode\": 41471, \"link\": \"test.txt\"}"), std::string::npos) << out;

    // Made on Windows: the read-only attribute takes every write bit away, the others keep theirs.
    extract(rartest::dataDir() / "test_read_format_rar5_win32.rar", work / "win");
    const auto win = scan(work / "win");
    // Checked first because at() throws for a missing name.
    ASSERT_TRUE(win.count("test2.bin") && win.count("test1.bin"));
    EXPECT_EQ(win.at("test2.bin").mode & 0222, 0u);
    // Under the mask 022, 0666 becomes 0644.
    EXPECT_EQ(win.at("test1.bin").mode & 0777, 0666 & ~mask);
}

INSTANTIATE_TEST_SUITE_P(Both, RarMetadata, ::testing::ValuesIn(rartest::implementations()),
                         [](const ::testing::TestParamInfo<rartest::Implementation>& i) { return i.param.name; });

} // namespace
