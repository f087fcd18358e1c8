// bramble-cli create, add and delete of TAR (every filter) and 7z archives, checked and extracted
// by the standard tools.
#include "support/test_support.h"
#include "writers/tree_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace writer_tests {
namespace {

using testing_support::haveProgram;
using testing_support::run;
using testing_support::TempDir;

// Runs bramble-cli as a separate process and checks its exit status, its messages and the archives
// it leaves. cli() starts the program and tool() starts the standard programs that judge the
// result; both return an Outcome, whose output also serves as the failure message. The TAR tests
// run once for each row of kTarKinds, while 7z has its own fixture. The fault tests make a rewrite
// fail or kill it, then compare the archive byte for byte with a copy read earlier and look for
// leftover temporaries.
std::string cliPath() {
#ifdef BRAMBLE_CLI_DIR
    // The compiled-in directory counts only while BRAMBLE_BIN_DIR is unset; a set variable, even
    // an empty one, leads to binDir() below.
    if (!std::getenv("BRAMBLE_BIN_DIR")) return (fs::path(BRAMBLE_CLI_DIR) / "bramble-cli").string();
#endif
    return (testing_support::binDir() / "bramble-cli").string();
}

struct Outcome {
    int status;
    std::string output;
};

// In these tests status 0 means done, 1 that the work failed and 2 that the arguments were
// refused.
Outcome cli(const std::vector<std::string>& args) {
    Outcome r;
    r.status = run(cliPath(), args, &r.output);
    return r;
}

Outcome tool(const std::string& program, const std::vector<std::string>& args, const fs::path& where = {}) {
    Outcome r;
    r.status = run(program, args, &r.output, where);
    return r;
}

// Makes one shell word of any text. Inside single quotes nothing is special but the quote itself,
// so each one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// The temporaries `.NAME.XXXXXX` beside an archive.
std::vector<fs::path> temporariesOf(const fs::path& archive) {
    std::vector<fs::path> found;
    // For keep.tar.xz the prefix is ".keep.tar.xz."; the leading dot leaves out the archive
    // itself. The archive need not exist, but its folder must, or the iterator throws.
    const std::string prefix = "." + archive.filename().string() + ".";
    for (const auto& e : fs::directory_iterator(archive.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    return found;
}

/// One source tree for the whole suite: its sparse file is over 4 GiB.
class Source {
public:
    // The tree is built on the first call and shared by later ones, so a run that skips these
    // tests never pays for it. Tests must only read it.
    static const fs::path& root() {
        static Source source;
        return source.dir_.path();
    }

private:
    // 5 << 30 is 5368709120 bytes, a size that does not fit in 32 bits; the listing test looks for
    // this very number. dir_ is ready before the constructor body runs, although it is declared
    // below.
    Source() { makeTree(dir_ / "tree", std::uint64_t{5} << 30); }
    TempDir dir_;
};

struct TarKind {
    const char* suffix;
    const char* tester; // the filter's own test, or nullptr
    const char* testFlag;
};

const TarKind kTarKinds[] = {{".tar", nullptr, nullptr},     {".tar.gz", "gzip", "-t"}, {".tgz", "gzip", "-t"},
                             {".tar.xz", "xz", "-t"},         {".txz", "xz", "-t"},      {".tar.zst", "zstd", "-qt"},
                             {".tzst", "zstd", "-qt"},        {".tar.bz2", "bzip2", "-t"}, {".tbz2", "bzip2", "-t"}};

class TarCli : public testing::TestWithParam<TarKind> {
protected:
    void SetUp() override {
        for (const char* program : {"tar", "bsdtar"})
            if (!haveProgram(program)) GTEST_SKIP() << program << " is not installed";
        // A missing compressor skips only the kinds that need it; the others still run.
        if (GetParam().tester && !haveProgram(GetParam().tester)) GTEST_SKIP() << GetParam().tester << " is not installed";
        archive = dir / (std::string("made") + GetParam().suffix);
    }
    // Asks independent readers: the filter's own program checks the compressed stream, then GNU
    // tar and bsdtar each walk all the entries. Neither tar is told the filter, so both must
    // recognise it themselves.
    void expectIntact() {
        if (GetParam().tester) {
            auto r = tool(GetParam().tester, {GetParam().testFlag, archive.string()});
            EXPECT_EQ(r.status, 0) << r.output;
        }
        auto r = tool("tar", {"-tvf", archive.string()});
        EXPECT_EQ(r.status, 0) << r.output;
        r = tool("bsdtar", {"-tvf", archive.string()});
        EXPECT_EQ(r.status, 0) << r.output;
    }
    std::vector<std::string> names() {
        auto r = tool("tar", {"-tf", archive.string()});
        std::vector<std::string> lines;
        std::size_t at = 0;
        // Takes the text up to each newline, so "a\nb\n" gives "a" and "b"; text after the last
        // newline would be dropped. Folders keep the slash tar prints after them.
        for (std::size_t end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(r.output.substr(at, end - at));
        return lines;
    }
    TempDir dir;
    fs::path archive;
};

TEST_P(TarCli, MadeTreeIsReadAndExtractedByTarAndBsdtarAsItWas) {
    auto r = cli({"create", archive.string(), (Source::root() / "tree").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    expectIntact();
    r = tool("tar", {"-tvf", archive.string()});
    // The entry is called "tree/hard"; " link to " is tar's own wording for a hard link.
    EXPECT_TRUE(has(r.output, "tree/hard link to tree/a.txt")) << r.output;
    EXPECT_TRUE(has(r.output, "tree/link -> a.txt")) << r.output;
    EXPECT_TRUE(has(r.output, "-rwxr-xr-x")) << r.output;
    // The sparse file must be listed with its full length, though only its data is stored.
    EXPECT_TRUE(has(r.output, "5368709120")) << r.output;
    EXPECT_TRUE(has(r.output, kUnicodeName)) << r.output;
    // Our own readers take it too.
    r = cli({"test", archive.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // Holes stay holes: the archive holds the sparse file's data only.
    EXPECT_LT(fs::file_size(archive), std::uintmax_t{1} << 20);

    fs::create_directories(dir / "by-tar");
    // -p restores the stored modes without applying the umask, which the tree comparison would
    // otherwise notice.
    r = tool("tar", {"-xpf", archive.string(), "-C", (dir / "by-tar").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    expectSameTree(Source::root(), dir / "by-tar");
    fs::create_directories(dir / "by-bsdtar");
    r = tool("bsdtar", {"-xpf", archive.string(), "-C", (dir / "by-bsdtar").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    expectSameTree(Source::root(), dir / "by-bsdtar");
}

TEST_P(TarCli, AddAndDeleteRewriteTheArchiveForTheStandardTools) {
    fs::create_directories(dir / "more/inner");
    writeFile(dir / "extra.txt", "extra\n");
    writeFile(dir / "more/inner/b.txt", "bee\n");
    writeFile(dir / "one.txt", "one\n");
    ASSERT_EQ(cli({"create", archive.string(), (dir / "one.txt").string()}).status, 0);
    ::chmod(archive.c_str(), 0640);
    auto r = cli({"add", archive.string(), (dir / "extra.txt").string(), (dir / "more").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    expectIntact();
    // The order matters: old entries keep their place, new ones follow in the order of the
    // arguments, and a folder comes before its contents.
    EXPECT_EQ(names(), (std::vector<std::string>{"one.txt", "extra.txt", "more/", "more/inner/", "more/inner/b.txt"}));
    // The same name again replaces the entry; through a link, the link stays and its target changes.
    writeFile(dir / "extra.txt", "newer\n");
    fs::create_symlink(archive, dir / ("link" + std::string(GetParam().suffix)));
    ASSERT_EQ(cli({"add", (dir / ("link" + std::string(GetParam().suffix))).string(), (dir / "extra.txt").string()}).status, 0);
    // A rewrite that renamed its new file over the given path would replace the link by a regular
    // file.
    EXPECT_TRUE(fs::is_symlink(dir / ("link" + std::string(GetParam().suffix))));
    // Naming a folder removes what is below it as well, so these two arguments take away four of
    // the five entries.
    r = cli({"delete", archive.string(), "more", "one.txt"});
    ASSERT_EQ(r.status, 0) << r.output;
    expectIntact();
    EXPECT_EQ(names(), (std::vector<std::string>{"extra.txt"}));
    // -O writes the content to standard output, which shows that the second add stored the new
    // text and not just the name.
    r = tool("tar", {"-xOf", archive.string(), "extra.txt"});
    EXPECT_EQ(r.output, "newer\n");
    // The mode set after creation has to outlive three rewrites: two adds and one delete.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
    EXPECT_TRUE(temporariesOf(archive).empty());

    // What cannot be done changes nothing.
    const std::string before = readFile(archive);
    r = cli({"delete", archive.string(), "not-there"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "[not-there]")) << r.output;
    r = cli({"add", archive.string(), (dir / "missing").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "missing")) << r.output;
    // One comparison at the end covers both refused commands.
    EXPECT_EQ(readFile(archive), before);
}

// Test names may hold only letters, digits and underscores, so the dots are left out: ".tar.gz"
// becomes "targz". The names must stay distinct, as they do for these suffixes.
INSTANTIATE_TEST_SUITE_P(Kinds, TarCli, testing::ValuesIn(kTarKinds), [](const auto& kind) {
    std::string name;
    for (const char* p = kind.param.suffix; *p; ++p)
        if (*p != '.') name += *p;
    return name;
});

TEST(TarCliRules, AKindThatCannotCarryIsToldSo) {
    TempDir dir;
    writeFile(dir / "a.txt", "a");
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    const Case cases[] = {
        {{"--password", "p"}, "a TAR archive cannot carry a password"},
        {{"--comment", "c"}, "a TAR archive cannot carry a comment"},
        {{"--level", "12"}, "--level takes 0-9"},
    };
    // The options under test go between the archive name and the input file.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"create", (dir / "x.tar.gz").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back((dir / "a.txt").string());
        auto r = cli(args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(has(r.output, c.text)) << r.output;
    }
    // All three cases name the same archive, so one check after the loop shows that none of them
    // created it.
    EXPECT_FALSE(fs::exists(dir / "x.tar.gz"));
    auto r = cli({"create", (dir / "x.7z").string(), "--comment", "c", (dir / "a.txt").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.output, "a 7z archive cannot carry a comment")) << r.output;
}

TEST(TarCliRules, LevelsChooseTheFilterLevel) {
    TempDir dir;
    std::string text;
    // The lines repeat after 97, about 2 KB, well within deflate's 32 KB window, so the text
    // compresses strongly and the levels have room to differ.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + " of some text\n";
    writeFile(dir / "t.txt", text);
    ASSERT_EQ(cli({"create", (dir / "fast.tar.gz").string(), "--level", "1", (dir / "t.txt").string()}).status, 0);
    ASSERT_EQ(cli({"create", (dir / "best.tar.gz").string(), "--level", "9", (dir / "t.txt").string()}).status, 0);
    ASSERT_EQ(cli({"create", (dir / "none.tar.gz").string(), "--level", "0", (dir / "t.txt").string()}).status, 0);
    EXPECT_LT(fs::file_size(dir / "best.tar.gz"), fs::file_size(dir / "fast.tar.gz"));
    // Level 0 stores without compressing, so the headers make the archive larger than the text
    // itself. gzip must still accept it.
    EXPECT_GT(fs::file_size(dir / "none.tar.gz"), text.size());
    auto r = tool("gzip", {"-dc", (dir / "none.tar.gz").string()});
    EXPECT_EQ(r.status, 0);
}

// ---- failed steps leave the archive as it was ----

class TarFaults : public testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("tar")) GTEST_SKIP() << "tar is not installed";
        writeFile(dir / "one.txt", "one\n");
        archive = dir / "keep.tar.xz";
        ASSERT_EQ(cli({"create", archive.string(), (dir / "one.txt").string()}).status, 0);
        // The reference for the later comparisons; a test that changes the archive on purpose
        // would have to read it again.
        before = readFile(archive);
    }
    // Runs a line in a shell, for limits and signal settings that must apply to the program but
    // not to the test process. The line reaches the program as "$CLI".
    Outcome shell(const std::string& line) {
        Outcome r;
        r.status = run("/bin/sh", {"-c", "CLI=" + quoted(cliPath()) + "; " + line}, &r.output);
        return r;
    }
    /// A file of `bytes` that no compressor shrinks.
    void makeNoise(const fs::path& path, std::size_t bytes) {
        std::string data(bytes, '\0');
        // The start value must not be zero, since these shifts and xors turn zero into zero. Being
        // fixed, it gives the same bytes on every run.
        std::uint64_t x = 88172645463325252ULL;
        for (auto& c : data) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        writeFile(path, data);
    }
    TempDir dir;
    fs::path archive;
    std::string before;
};

TEST_F(TarFaults, AFullDiskLeavesTheArchiveAndNoTemporary) {
    // The 4 MiB of noise cannot fit: 1024 blocks are at most 1 MiB, whether the shell counts 512
    // or 1024 bytes a block. exec keeps both the limit and the ignored signal for the program.
    makeNoise(dir / "big.bin", 4 << 20);
    // SIGXFSZ ignored: the write fails with EFBIG as on a full disk.
    auto r = shell("trap '' XFSZ; ulimit -f 1024; exec \"$CLI\" add " + quoted(archive.string()) + " " +
                   quoted((dir / "big.bin").string()));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "File too large")) << r.output;
    EXPECT_TRUE(has(r.output, "nothing was changed")) << r.output;
    EXPECT_EQ(readFile(archive), before);
    EXPECT_TRUE(temporariesOf(archive).empty());
    r = shell("trap '' XFSZ; ulimit -f 1024; exec \"$CLI\" create " + quoted((dir / "new.tar").string()) + " " +
              quoted((dir / "big.bin").string()));
    EXPECT_EQ(r.status, 1) << r.output;
    // A failed create must not leave a partial file under the final name either.
    EXPECT_FALSE(fs::exists(dir / "new.tar"));
    EXPECT_TRUE(temporariesOf(dir / "new.tar").empty());
}

TEST_F(TarFaults, AnUnreadableInputIsNamedAndChangesNothing) {
    // Permission bits do not stop root from reading, so under root the program has to run as
    // another user for the failure to occur.
    const bool root = ::geteuid() == 0;
    if (root && !haveProgram("setpriv")) GTEST_SKIP() << "running as root without setpriv(1)";
    writeFile(dir / "secret.txt", "secret");
    fs::permissions(dir / "secret.txt", fs::perms::none);
    // The other user must be able to create files in the folder and write the archive; otherwise
    // the command could fail for a reason other than the unreadable input.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(archive, static_cast<fs::perms>(0666));
    before = readFile(archive);
    // The readable file comes first, so the failure concerns the second of two inputs and the
    // first must not be added alone.
    std::vector<std::string> args = {"add", archive.string(), (dir / "one.txt").string(), (dir / "secret.txt").string()};
    Outcome r;
    if (root) {
        // The options of setpriv and the program's path go in front; what was already in args
        // becomes the program's own arguments.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", cliPath()});
        r = tool("setpriv", args);
    } else {
        r = cli(args);
    }
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "secret.txt (Permission denied)")) << r.output;
    EXPECT_EQ(readFile(archive), before);
    EXPECT_TRUE(temporariesOf(archive).empty());
}

TEST_F(TarFaults, AKilledRewriteLeavesTheArchiveAndTheNextOneSweepsItsTemporary) {
    // 48 MiB of noise, one thread and level 9 make the rewrite long enough to be caught in the
    // middle.
    makeNoise(dir / "big.bin", 48 << 20);
    const std::string program = cliPath();
    // The strings are built before the fork, so the child only sets a variable and calls exec. If
    // exec fails, _exit ends the child without running the test framework's code a second time.
    const std::string a = archive.string(), input = (dir / "big.bin").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("BRAMBLE_THREADS", "1", 1);
        ::execl(program.c_str(), program.c_str(), "add", a.c_str(), input.c_str(), "--level", "9", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed once its temporary holds data.
    bool started = false;
    // Polls every 5 ms, 3000 times at most, which is at least 15 seconds of waiting before it
    // gives up.
    for (int i = 0; i < 3000 && !started; ++i) {
        for (const auto& t : temporariesOf(archive)) started = started || fs::file_size(t) > 0;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    // The child is collected before the assertions, which may leave the test early and would then
    // leave a zombie.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the rewrite never began";
    // A child that ended by itself has no signal in its status, and the checks below would then
    // prove nothing about an interrupted rewrite.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the rewrite ended before it was killed";
    EXPECT_EQ(readFile(archive), before);
    // SIGKILL cannot be caught, so the program had no chance to remove its temporary. Exactly one
    // must remain, or the sweep below would have nothing to show.
    EXPECT_EQ(temporariesOf(archive).size(), 1u);
    writeFile(dir / "two.txt", "two\n");
    auto r = cli({"add", a, (dir / "two.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(temporariesOf(archive).empty());
    r = tool("tar", {"-tf", a});
    // big.bin is absent: the next add starts from the old archive and takes nothing from the
    // interrupted one.
    EXPECT_EQ(r.output, "one.txt\ntwo.txt\n");
}

// ---- 7z ----

class SevenZipCli : public testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("7z")) GTEST_SKIP() << "7z is not installed";
        // The library is looked for in two places, and either will do; finding the 7z command
        // alone is not enough.
        if (!fs::exists("/usr/lib/p7zip/7z.so") && !fs::exists("/usr/lib/7zip/7z.so"))
            GTEST_SKIP() << "the 7-Zip library is not installed";
    }
    TempDir dir;
};

TEST_F(SevenZipCli, MadeTreeIsTestedAndExtractedBy7zAsItWas) {
    // 7z writes the tree's 5 GiB sparse file out whole.
    if (fs::space(dir.path()).available < (std::uintmax_t(12) << 30))
        GTEST_SKIP() << "less than 12 GiB free for 7z's extraction of the 5 GiB file";
    const fs::path archive = dir / "made.7z";
    // Level 1 keeps the time spent on a 5 GiB file down.
    auto r = cli({"create", archive.string(), "--level", "1", (Source::root() / "tree").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    r = tool("7z", {"t", archive.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    fs::create_directories(dir / "out");
    r = tool("7z", {"x", "-o" + (dir / "out").string(), archive.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    // 7z keeps times to 100 ns; it has no hard links: the second name comes out as a copy.
    expectSameTree(Source::root(), dir / "out", {.links = true, .hardLinks = false, .timeUnitNs = 100});
}

TEST_F(SevenZipCli, APasswordEncryptsTheDataAndEncryptNamesTheNames) {
    writeFile(dir / "a.txt", "secret text");
    const fs::path archive = dir / "p.7z";
    auto r = cli({"create", archive.string(), "--password", "PASS", "--encrypt-names", (dir / "a.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    // The text must not appear in the archive's raw bytes.
    EXPECT_FALSE(has(readFile(archive), "secret text"));
    r = tool("7z", {"t", "-pPASS", archive.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // Listing needs no password when only the data is encrypted. With the names encrypted too, a
    // wrong one must make the listing fail and reveal no name.
    r = tool("7z", {"l", "-pwrong", archive.string()});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_FALSE(has(r.output, "a.txt")) << r.output;
    fs::create_directories(dir / "out");
    r = tool("7z", {"x", "-pPASS", "-o" + (dir / "out").string(), archive.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir / "out/a.txt"), "secret text");
}

TEST_F(SevenZipCli, APasswordFileIsReadAndAPromptWithoutTerminalFails) {
    writeFile(dir / "a.txt", "text");
    // The line end is not part of the password: 7z opens the archive with FROMFILE alone.
    writeFile(dir / "pw", "FROMFILE\n");
    auto r = cli({"create", (dir / "f.7z").string(), "--password-file", (dir / "pw").string(), (dir / "a.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    r = tool("7z", {"t", "-pFROMFILE", (dir / "f.7z").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // Standard input is /dev/null, so nobody can answer the prompt. The program must fail instead
    // of waiting, and its message must mention the option that works without a prompt.
    r = tool("/bin/sh", {"-c", "exec " + quoted(cliPath()) + " create " + quoted((dir / "g.7z").string()) +
                                   " --ask-password " + quoted((dir / "a.txt").string()) + " </dev/null"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "--password-file")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "g.7z"));
}

TEST_F(SevenZipCli, AddAndDeleteUseTheLibrarysUpdate) {
    writeFile(dir / "a.txt", "a");
    writeFile(dir / "b.txt", "b");
    fs::create_directories(dir / "f/g");
    writeFile(dir / "f/g/c.txt", "c");
    const fs::path archive = dir / "e.7z";
    ASSERT_EQ(cli({"create", archive.string(), (dir / "a.txt").string()}).status, 0);
    auto r = cli({"add", archive.string(), (dir / "b.txt").string(), (dir / "f").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    r = cli({"delete", archive.string(), "a.txt"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = tool("7z", {"t", archive.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    // -ba leaves out the heading, which has a "Path = " line of its own for the archive, so only
    // entries are searched.
    r = tool("7z", {"l", "-ba", "-slt", archive.string()});
    EXPECT_FALSE(has(r.output, "Path = a.txt")) << r.output;
    EXPECT_TRUE(has(r.output, "Path = b.txt")) << r.output;
    // A file below an added folder is stored with its path from that folder on, not with its full
    // path on disk.
    EXPECT_TRUE(has(r.output, "Path = f/g/c.txt")) << r.output;
    const std::string before = readFile(archive);
    r = cli({"add", archive.string(), (dir / "missing").string()});
    EXPECT_EQ(r.status, 1);
    // A missing input must leave a 7z archive untouched to the byte, the same rule as for TAR.
    EXPECT_EQ(readFile(archive), before);
}

} // namespace
} // namespace writer_tests
