// bramble-cli on an archive others touch too: two writers at once, a killed writer, links and
// modes, questions nobody can answer, damaged entries, passwords kept off the command line, a full
// disk during conversion.
#include "cli_run.h"
#include "formats/independent_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;
using independent::namesOf;
using independent::readBack;
using cli_tests::cli;
using cli_tests::has;
using cli_tests::cliPath;
using cli_tests::Result;
using cli_tests::spawnCli;

namespace {

// Wraps text in single quotes for /bin/sh. The shell expands nothing inside them, so the one
// character needing care is the quote itself: it closes the string, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// Runs a shell line with bramble-cli as $CLI, standard input from /dev/null unless the line says otherwise.
Result shell(const std::string& line) {
    Result r;
    // CLI is a shell variable set ahead of the line, so callers write "$CLI" in double quotes to
    // keep a path with spaces in one word. The status is that of the last command, which for a
    // pipeline means its last member.
    r.status = run("/bin/sh", {"-c", "CLI=" + quoted(cliPath()) + "; " + line}, &r.output);
    return r;
}

// Folds both ways of ending into one number: the exit code after a normal exit, the negated signal
// number after a kill. A child ended by SIGKILL (9) gives -9, which no exit code can equal.
int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

/// The temporaries `.NAME.XXXXXX` beside an archive.
std::vector<fs::path> temporariesOf(const fs::path& archive) {
    std::vector<fs::path> out;
    // The closing dot matters: for k.kel the prefix is ".k.kel.", so a temporary of k.kel2 does
    // not match. Searching backwards from position 0 makes rfind a starts-with test.
    const std::string prefix = "." + archive.filename().string() + ".";
    for (const auto& e : fs::directory_iterator(archive.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
}

/// Waits until a writer has its new archive complete beside the old one (it then pauses).
bool waitForTemporary(const fs::path& archive) {
    // Polls 1000 times with 10 ms between, about 10 seconds, then gives up, so a writer that never
    // gets going fails the test instead of hanging it.
    for (int i = 0; i < 1000; ++i) {
        for (const auto& t : temporariesOf(archive)) {
            std::error_code ec;
            // The size bound keeps small files with a matching name from ending the wait, such as
            // the 22-byte decoy in the killed-writer test.
            if (fs::file_size(t, ec) > 100) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// CRC-32 as eight upper-case hex digits, padded with zeros on the left. The damage test puts it in
// place of an archive's last eight bytes; the ninth byte of buf is for the terminating zero.
std::string crcTrailer(const std::string& bytes) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08lX", ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    return buf;
}

class CliSafety : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "one.txt", "first file");
        writeFile(dir / "two.txt", "second file");
        writeFile(dir / "x.txt", "added by the first writer");
        writeFile(dir / "y.txt", "added by the second writer");
    }
    // Builds an archive of one.txt and two.txt, in that order, through the command itself, with
    // extra options placed before the files. Failures use EXPECT because ASSERT returns without a
    // value and cannot stand in a function that returns a path.
    fs::path make(const std::string& name, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"create", (dir / name).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back((dir / "one.txt").string());
        args.push_back((dir / "two.txt").string());
        auto r = cli(args);
        EXPECT_EQ(r.status, 0) << r.output;
        return dir / name;
    }
    TempDir dir;
};

} // namespace

// Starts a second edit while the first one sits between writing its new archive and putting it in
// place. If the second worked from the old archive, one change would be lost: in "add then delete"
// the result would be one.txt alone instead of one.txt and x.txt.
TEST_F(CliSafety, TwoWritersAtOnceBothChangesKept) {
    struct Case {
        const char* name;
        std::vector<std::string> first, second;
        std::vector<std::string> expected;
    };
    // "@" stands for the archive path, which differs per kind and is filled in by withArchive. The
    // expected names are compared in order: kept entries first, then the added ones.
    const std::vector<Case> cases = {
        {"add then add", {"add", "@", (dir / "x.txt").string()}, {"add", "@", (dir / "y.txt").string()},
         {"one.txt", "two.txt", "x.txt", "y.txt"}},
        {"delete then add", {"delete", "@", "one.txt", "--yes"}, {"add", "@", (dir / "y.txt").string()},
         {"two.txt", "y.txt"}},
        {"add then delete", {"add", "@", (dir / "x.txt").string()}, {"delete", "@", "two.txt", "--yes"},
         {"one.txt", "x.txt"}},
    };
    for (const auto& c : cases)
        for (const char* kind : {"kel", "dun"}) {
            SCOPED_TRACE(std::string(c.name) + " " + kind);
            const fs::path archive = make(std::string("both.") + kind);
            auto withArchive = [&](std::vector<std::string> args) {
                for (auto& a : args)
                    if (a == "@") a = archive.string();
                return args;
            };
            // The first writer pauses with its new archive written and the old one still in place.
            const pid_t first = spawnCli({"BRAMBLE_TEST_PAUSE_BEFORE_REPLACE_MS=700"}, withArchive(c.first));
            // Without this wait the second command could run before the first had read the
            // archive, and the two would not overlap at all.
            ASSERT_TRUE(waitForTemporary(archive));
            auto second = cli(withArchive(c.second));
            // The second command is run to its end before the first is reaped, so both have
            // finished when the archive is read back.
            EXPECT_EQ(waitFor(first), 0);
            EXPECT_EQ(second.status, 0) << second.output;
            EXPECT_EQ(namesOf(readBack(archive)), c.expected);
            EXPECT_TRUE(temporariesOf(archive).empty());
            // The next case uses the same file name again, and create asks before it replaces an
            // existing file.
            fs::remove(archive);
        }
}

// A writer killed before the replace must leave the old archive whole, and the next edit must
// clear away what the dead one left while sparing files that merely have a similar name.
TEST_F(CliSafety, AWriterKilledMidwayLeavesNothingTheNextEditKeeps) {
    const fs::path archive = make("k.kel");
    // The name fits the pattern of a temporary but the content is no archive, so a clean-up that
    // went by name alone would delete it.
    writeFile(dir / ".k.kel.Decoy1", "not an archive of ours");
    // The pause of a minute is longer than the 10 seconds the wait below can take, so the writer
    // is still holding back when the signal comes.
    const pid_t writer = spawnCli({"BRAMBLE_TEST_PAUSE_BEFORE_REPLACE_MS=60000"}, {"add", archive.string(), (dir / "x.txt").string()});
    ASSERT_TRUE(waitForTemporary(archive));
    ::kill(writer, SIGKILL);
    // A negative result proves that the signal ended the writer; an exit code would mean it had
    // finished or failed by itself first.
    EXPECT_EQ(waitFor(writer), -SIGKILL);
    ASSERT_EQ(temporariesOf(archive).size(), 2u); // the killed writer's and the decoy
    EXPECT_EQ(namesOf(readBack(archive)), (std::vector<std::string>{"one.txt", "two.txt"}));

    auto r = cli({"add", archive.string(), (dir / "y.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(namesOf(readBack(archive)), (std::vector<std::string>{"one.txt", "two.txt", "y.txt"}));
    // Comparing the whole list checks both sides at once: the killed writer's file is gone and the
    // decoy is still there.
    EXPECT_EQ(temporariesOf(archive), (std::vector<fs::path>{dir / ".k.kel.Decoy1"}));
}

// An edit that replaces the archive by a new file could lose its mode and owner, or put a plain
// file where the link was. Both an add and a delete go through the link before the checks.
TEST_F(CliSafety, EditsKeepModeOwnerAndTheTargetOfALink) {
    fs::create_directories(dir / "real");
    const fs::path archive = make("real/m.dun");
    ASSERT_EQ(::chmod(archive.c_str(), 0600), 0);
    // Giving a file to another user needs root, so the owner is set and checked only then; the
    // mode and link checks run for everyone.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(archive.c_str(), 4321, 4322), 0);
    }
    fs::create_symlink(archive, dir / "link.dun");

    auto r = cli({"add", (dir / "link.dun").string(), (dir / "x.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    r = cli({"delete", (dir / "link.dun").string(), "one.txt", "--yes"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(dir / "link.dun"));
    EXPECT_EQ(namesOf(readBack(archive)), (std::vector<std::string>{"two.txt", "x.txt"}));
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

// With /dev/null as input a question meets end of file at once. The command must then fail with 1,
// name the options that answer it and leave the files as they were, not take silence for a yes or
// a no.
TEST_F(CliSafety, AQuestionNobodyCanAnswerFailsTheCommand) {
    const fs::path archive = make("q.kel");
    const std::string before = readFile(archive);
    auto r = shell("\"$CLI\" delete " + quoted(archive.string()) + " one.txt </dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "--yes or --no")) << r.output;
    EXPECT_EQ(readFile(archive), before);

    ASSERT_EQ(cli({"extract", archive.string(), (dir / "out").string()}).status, 0);
    // Makes the existing file differ from the archived one, so an overwrite without an answer
    // would show in its content.
    writeFile(dir / "out/q/one.txt", "changed by the user");
    r = shell("\"$CLI\" extract " + quoted(archive.string()) + " " + quoted((dir / "out").string()) + " </dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(has(r.output, "All files sucess extract!!")) << r.output;
    EXPECT_TRUE(has(r.output, "--yes or --no")) << r.output;
    EXPECT_EQ(readFile(dir / "out/q/one.txt"), "changed by the user");
    // An answer given on the command line is one.
    EXPECT_EQ(cli({"extract", archive.string(), (dir / "out").string(), "--no"}).status, 0);
    // Asking for one.txt by name puts it at out/one.txt, not in out/q, so this call does not touch
    // the file changed above.
    EXPECT_EQ(cli({"extract", archive.string(), (dir / "out").string(), "one.txt", "--yes"}).status, 0);
    EXPECT_EQ(readFile(dir / "out/one.txt"), "first file");
}

// Shows that test unpacks the data and does not stop at the archive's checksum: the damage is made
// with a matching checksum, so only unpacking the entry can find it.
TEST_F(CliSafety, TestUnpacksEveryEntry) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    writeFile(dir / "one.txt", text);
    const fs::path archive = make("t.dun");
    auto r = cli({"test", archive.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "No error found in archive !"));
    std::string bytes = readFile(archive);
    // The marker is eight characters long, so data points at the first byte after it.
    const auto data = bytes.find("*&%#@6&8") + 8;
    // Flipping one bit is certain to change the byte, whatever it held.
    bytes[data + 30] = static_cast<char>(bytes[data + 30] ^ 0x40);
    // Cuts off the old checksum text so that a new one, computed over the damaged bytes, can take
    // its place.
    bytes.resize(bytes.size() - 8);
    writeFile(archive, bytes + crcTrailer(bytes));
    r = cli({"test", archive.string()});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Archive format is error !, maybe some data is corrupted.")) << r.output;
    EXPECT_TRUE(has(r.output, "entry [one.txt] is damaged")) << r.output;
}

TEST_F(CliSafety, PasswordsFromAFileOrStandardInput) {
    writeFile(dir / "pw.txt", "s3cret words\n");
    const fs::path archive = make("p.kel", {"--password-file", (dir / "pw.txt").string()});
    // The file ends in a newline but the stored password does not: one line end after the password
    // is not part of it.
    EXPECT_TRUE(independent::digestMatches(readBack(archive).passwordField, "s3cret words"));
    auto r = shell("printf 's3cret words\\n' | \"$CLI\" list " + quoted(archive.string()) + " --password-file -");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "two.txt")) << r.output;
    r = shell("printf 'wrong\\n' | \"$CLI\" list " + quoted(archive.string()) + " --password-file -");
    EXPECT_EQ(r.status, 1) << r.output;
    // The same password without a newline at the end must work too, this time for a command that
    // changes the archive.
    r = shell("printf 's3cret words' | \"$CLI\" add " + quoted(archive.string()) + " " + quoted((dir / "x.txt").string()) +
              " --password-file -");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(namesOf(readBack(archive)).size(), 3u);
    // Without a terminal there is nobody to type the password.
    r = shell("\"$CLI\" create " + quoted((dir / "n.kel").string()) + " --ask-password " +
              quoted((dir / "one.txt").string()) + " </dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "--password-file")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "n.kel"));
    // Two sources for one password are a usage error, status 2; a password file that cannot be
    // found is a failure at run time, status 1.
    EXPECT_EQ(cli({"list", archive.string(), "--password", "a", "--password-file", "-"}).status, 2);
    EXPECT_EQ(cli({"list", archive.string(), "--password-file", (dir / "missing").string()}).status, 1);
}

// Each case lets a different output file hit the limit, and in both the target folder must end up
// empty while the source archive stays.
TEST_F(CliSafety, KelConvertOnAFullDiskLeavesNoHalfInstaller) {
    // The file size limit stands in for a full disk: the installer program is about 1.3 MB.
    const auto stub = fs::file_size(testing_support::binDir() / "Plugin/TUR.rpl");
    // Sized from the real stub so the limits follow the build. With a stub of 1.3 MB the noise is
    // 1.7 MB and the first limit 1.4 MB: the stub is below it, the data is not. The second limit,
    // half the stub, stops the program itself.
    std::string noise(stub + 400000, '\0');
    // A fixed seed gives the same bytes on each run.
    std::mt19937 rng(7);
    for (auto& c : noise) c = static_cast<char>(rng());
    struct Case {
        const char* name;
        std::string content;
        std::uintmax_t limit;
        const char* failed;
    };
    const std::vector<Case> cases = {
        {"Data.dat does not fit", noise, stub + 100000, "Data.dat"},
        {"Setup.exe does not fit", "small", stub / 2, "Setup.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "one.txt", c.content);
        fs::remove(dir / "f.kel");
        // Stored without compression, so the size of the data follows from the size of the input.
        const fs::path archive = make("f.kel", {"--level", "No Compress"});
        fs::remove_all(dir / "setup");
        fs::create_directories(dir / "setup");
        // By default SIGXFSZ kills a process that writes past the limit. Ignored, a state that
        // exec passes on, it lets the write fail with "File too large", which the command can
        // report as it would a full disk. prlimit counts in bytes.
        auto r = shell("trap '' XFSZ; exec prlimit --fsize=" + std::to_string(c.limit) + " \"$CLI\" convert " +
                       quoted(archive.string()) + " " + quoted((dir / "setup").string()) + " --yes");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r.output, (dir / "setup" / c.failed).string())) << r.output;
        EXPECT_TRUE(has(r.output, "File too large")) << r.output;
        EXPECT_FALSE(has(r.output, "sucessfully")) << r.output;
        EXPECT_TRUE(fs::is_empty(dir / "setup")) << "something half made was left";
        EXPECT_TRUE(fs::exists(archive));
    }
}

// The name has no extension to replace, so .exe must be appended. Swapping the last three
// characters of "pack" would give "pexe", which is why that name is checked as well.
TEST_F(CliSafety, TheSelfExtractorOfAnArchiveWithoutExtensionIsNamedExe) {
    const fs::path archive = make("pack.dun");
    fs::rename(archive, dir / "pack");
    auto r = cli({"convert", (dir / "pack").string(), "--yes"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "pack.exe"));
    EXPECT_FALSE(fs::exists(dir / "pexe"));
    // The exit status and the unpacked file show that the result is a working program, not merely
    // a file with the right name.
    ASSERT_EQ(run((dir / "pack.exe").string(), {(dir / "unpacked").string()}, &r.output), 0) << r.output;
    EXPECT_EQ(readFile(dir / "unpacked/two.txt"), "second file");
}
