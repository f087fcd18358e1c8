// hatch-cli under faults: concurrent writers, inputs that are not regular files, full disks for
// the self-extracting conversions, and messages that say what is true.
#include "plugin_support.h"

#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

using namespace hatch_test;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

/// Runs two hatch-cli command lines at once; their statuses ORed together.
int together(const std::string& first, const std::string& second, std::string* out, const fs::path& cwd) {
    // The path is single-quoted, so a build folder with spaces in its name survives the shell.
    const std::string cli = "'" + cliPath().string() + "' ";
    // Both commands go to the background before either is waited for, so their runs can overlap.
    // Each status is kept as soon as its own wait ends. The final OR gives 0 only when both gave
    // 0; statuses 1 and 2 would give 3. The argument strings go in unquoted, so the file names in
    // them must need no quoting.
    const std::string line = cli + first + " & a=$!; " + cli + second + " & b=$!; wait $a; ra=$?; wait $b; rb=$?; exit $((ra | rb))";
    out->clear();
    return run("/bin/sh", {"-c", line}, out, cwd);
}

/// Entry paths of an archive as hatch-cli lists them (JSON "path" fields).
std::vector<std::string> entries(const fs::path& cwd, const std::string& archive) {
    std::string out;
    // A failed listing comes back as one odd entry holding the command's output, so the caller's
    // comparison fails and prints the reason.
    if (cli({"list", archive, "--json"}, &out, cwd) != 0) return {"<list failed: " + out + ">"};
    std::vector<std::string> names;
    // The marker is 9 characters long, quotes and space included, so stepping over it lands on the
    // first character of the path. The next search starts from there.
    for (std::size_t at = out.find("\"path\": \""); at != std::string::npos; at = out.find("\"path\": \"", at)) {
        at += 9;
        // The path runs up to the next quote and is taken as printed, without undoing JSON
        // escapes.
        names.push_back(out.substr(at, out.find('"', at) - at));
    }
    // Sorted, so callers compare sets of names and do not depend on the order inside the archive;
    // expected lists must be sorted too.
    std::sort(names.begin(), names.end());
    return names;
}

// Looks at the folder's own entries only, not below them, and takes any name containing ".hatch-"
// as a temporary.
bool noTemporaries(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".hatch-") != std::string::npos) return false;
    return true;
}

} // namespace

// A writer that read the archive before the other one finished, then wrote its own version, would
// lose the other's change. Ten rounds of paired commands on one archive would show that as a name
// missing from the listing or one too many.
TEST(HatchCliFaults, ConcurrentWritersEachSeeTheOthersResult) {
    TempDir dir;
    std::string out;
    writeFile(dir / "base.txt", "base");
    ASSERT_EQ(cli({"add", "c.7z", "base.txt"}, &out, dir.path()), 0) << out;
    // A model of what the archive should hold, changed along with each pair of commands.
    std::vector<std::string> expected{"base.txt"};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string a = "a" + std::to_string(round) + ".txt", b = "b" + std::to_string(round) + ".txt";
        // Big enough that the two rewrites overlap in time.
        writeFile(dir / a, randomBytes(300000));
        writeFile(dir / b, randomBytes(300000));
        // Zero here means that both adds succeeded: the second has to wait its turn, not give up.
        ASSERT_EQ(together("add c.7z " + a, "add c.7z " + b, &out, dir.path()), 0) << out;
        expected.push_back(a);
        expected.push_back(b);
        // One adds, one deletes what the last round added.
        const std::string c = "c" + std::to_string(round) + ".txt";
        writeFile(dir / c, randomBytes(200000));
        // The delete names the file added by the pair just above, while the add brings in a
        // different one. The result is therefore the same whichever command goes first.
        ASSERT_EQ(together("add c.7z " + c, "delete c.7z " + b, &out, dir.path()), 0) << out;
        expected.push_back(c);
        expected.erase(std::find(expected.begin(), expected.end(), b));
        std::sort(expected.begin(), expected.end());
        // Each round leaves two more names, a and c: 3 after round 0, 21 after round 9.
        ASSERT_EQ(entries(dir.path(), "c.7z"), expected);
    }
    EXPECT_TRUE(noTemporaries(dir.path()));

    // Two writers making the archive at once: neither change is lost either.
    writeFile(dir / "x.txt", randomBytes(300000));
    writeFile(dir / "y.txt", randomBytes(300000));
    // No n.7z exists when the two start, so whichever comes second must find the archive the first
    // one made and add to it.
    ASSERT_EQ(together("add n.7z x.txt", "add n.7z y.txt", &out, dir.path()), 0) << out;
    EXPECT_EQ(entries(dir.path(), "n.7z"), (std::vector<std::string>{"x.txt", "y.txt"}));
}

// The archive's bytes are compared before and after, so even a rewrite with the same entries would
// be noticed.
TEST(HatchCliFaults, AWriterThatCannotGetTheLockSaysSoAndChangesNothing) {
    TempDir dir;
    std::string out;
    writeFile(dir / "one.txt", "one");
    writeFile(dir / "two.txt", "two");
    ASSERT_EQ(cli({"add", "l.7z", "one.txt"}, &out, dir.path()), 0) << out;
    const std::string before = readFile(dir / "l.7z");
    // flock(1) holds the archive as another writer would.
    if (!testing_support::haveProgram("flock")) GTEST_SKIP() << "flock(1) is not installed";
    ::setenv("BRAMBLE_LOCK_WAIT_MS", "200", 1);
    // The timings depend on each other. The background flock holds the archive for 2 seconds, the
    // half second of sleep lets it get the lock first, and the 200 ms set above must run out
    // before the lock is released. The status is saved in s because the following wait, which lets
    // the holder finish, would overwrite it.
    const std::string line = "flock l.7z sleep 2 & sleep 0.5; '" + cliPath().string() + "' add l.7z two.txt; s=$?; wait; exit $s";
    const int status = run("/bin/sh", {"-c", line}, &out, dir.path());
    ::unsetenv("BRAMBLE_LOCK_WAIT_MS");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("is being changed by another program"), std::string::npos) << out;
    EXPECT_EQ(readFile(dir / "l.7z"), before);
}

// Deleting a folder takes the entries below it as well, and a list with one unknown name deletes
// nothing.
TEST(HatchCliFaults, DeleteRemovesEntriesAndFoldersOrChangesNothing) {
    TempDir dir;
    std::string out;
    writeTree(dir / "src", sampleTree());
    ASSERT_EQ(cli({"add", "d.7z", "src"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"delete", "d.7z", "src/docs"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(entries(dir.path(), "d.7z"),
              (std::vector<std::string>{"src", "src/caf\xC3\xA9 \xF0\x9F\x98\x80.txt", "src/empty.txt"}));
    const std::string before = readFile(dir / "d.7z");
    // The first name exists and the second does not. The existing one must stay too, which the
    // byte comparison below proves.
    EXPECT_EQ(cli({"delete", "d.7z", "src/empty.txt", "src/nothing.txt"}, &out, dir.path()), 1);
    EXPECT_NE(out.find("Entry not found - src/nothing.txt"), std::string::npos) << out;
    EXPECT_EQ(readFile(dir / "d.7z"), before);

    // Hidden names stay hidden after a delete.
    ASSERT_EQ(cli({"add", "e.7z", "src", "--password", "pw", "--encrypt-names"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"delete", "e.7z", "src/empty.txt", "--password", "pw"}, &out, dir.path()), 0) << out;
    // An empty password file stands for no password. If the delete had rewritten the archive with
    // readable names, this listing would succeed.
    EXPECT_EQ(cli({"list", "e.7z", "--password-file", "/dev/null"}, &out, dir.path()), 1) << out;
    if (haveSevenZip()) {
        bool ok = true;
        EXPECT_TRUE(sevenZipList(dir / "e.7z", "", &ok).empty());
        EXPECT_EQ(sevenZipList(dir / "e.7z", "pw", &ok).size(), 6u);
    }
}

// Opening a FIFO that has no writer blocks, and /dev/zero has no end, so the type has to be
// checked before the first read. Every command that takes an input path is tried.
TEST(HatchCliFaults, WhatIsNotARegularFileIsRefusedBeforeAnythingIsRead) {
    TempDir dir;
    std::string out;
    writeFile(dir / "plain.txt", "plain");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directories(dir / "tree");
    writeFile(dir / "tree" / "ok.txt", "ok");
    // This one lies inside a folder to be added, so it is met only while the tree is walked, next
    // to a regular file that could be packed.
    ASSERT_EQ(::mkfifo((dir / "tree" / "inner").c_str(), 0600), 0);
    ASSERT_EQ(cli({"add", "keep.7z", "plain.txt"}, &out, dir.path()), 0) << out;
    const std::string keep = readFile(dir / "keep.7z");
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // Each would hang or spin if it were read; the test's own timeout catches that.
    for (const Case& c : {Case{{"list", "pipe"}, "Not a regular file (a FIFO) - pipe"},
                          Case{{"list", "/dev/zero"}, "Not a regular file (a character device) - /dev/zero"},
                          Case{{"extract", "pipe", "out"}, "Not a regular file (a FIFO) - pipe"},
                          Case{{"list", "tree"}, "Is a folder - tree"},
                          Case{{"to-sfx", "pipe"}, "Not a regular file (a FIFO) - pipe"},
                          Case{{"from-sfx", "/dev/zero"}, "Not a regular file (a character device) - /dev/zero"},
                          Case{{"add", "new.7z", "pipe"}, "Not a regular file (a FIFO) - " + (dir / "pipe").string()},
                          Case{{"add", "keep.7z", "tree"},
                               "Not a regular file (a FIFO) - " + (dir / "tree" / "inner").string()},
                          Case{{"add", "pipe", "plain.txt"}, "Not a regular file (a FIFO) - pipe"}}) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(cli(c.args, &out, dir.path()), 1);
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        // These words begin both success messages, "created" and "updated", so one search rules
        // out either.
        EXPECT_EQ(out.find("Archive has been"), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(dir / "new.7z"));
    EXPECT_EQ(readFile(dir / "keep.7z"), keep);
    // Adding to the FIFO itself must not put a regular file in its place.
    EXPECT_EQ(fs::status(dir / "pipe").type(), fs::file_type::fifo);
    EXPECT_TRUE(noTemporaries(dir.path()));
}

// Each message must name the real cause: a zip file is not called missing, and a missing password
// is not called a wrong one.
TEST(HatchCliFaults, MessagesSayWhatIsTrue) {
    TempDir dir;
    std::string out;
    writeFile(dir / "a.txt", "a");
    ASSERT_EQ(run("zip", {"-q", "t.zip", "a.txt"}, &out, dir.path()), 0) << out;
    // The two archives need the password at different points: p.7z already for its names, q.7z
    // only for the contents, so its entry can be named in the message.
    ASSERT_EQ(cli({"add", "p.7z", "a.txt", "--password", "pw", "--encrypt-names"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"add", "q.7z", "a.txt", "--password", "pw"}, &out, dir.path()), 0) << out;
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // Standard input is no terminal here: a password can only come from an option.
    for (const Case& c :
         {Case{{"list", "t.zip"}, "Not a 7z archive - t.zip"},
          Case{{"list", "missing.7z"}, "File not found - missing.7z"},
          Case{{"list", "p.7z"}, "p.7z needs a password: give --password-file"},
          Case{{"extract", "q.7z", "out"}, "q.7z needs a password: give --password-file"},
          Case{{"extract", "q.7z", "out"}, "Password required - a.txt"}}) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(cli(c.args, &out, dir.path()), 1);
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    // The refused extraction must not leave an empty or undecrypted file behind.
    EXPECT_FALSE(fs::exists(dir / "out" / "a.txt"));
}

TEST(HatchCliFaults, AnUnreadableArchiveSaysPermissionDenied) {
    // Root reads every file: it runs the command as nobody instead.
    const bool root = ::geteuid() == 0;
    if (root && !testing_support::haveProgram("setpriv")) GTEST_SKIP() << "running as root without setpriv(1)";
    TempDir dir;
    std::string out;
    writeFile(dir / "a.txt", "a");
    ASSERT_EQ(cli({"add", "p.7z", "a.txt"}, &out, dir.path()), 0) << out;
    // The other user must be able to pass through the temporary folder; otherwise the refusal
    // would come from the folder and not from the archive.
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    // For root, owner-only access is enough to shut out the other user. An ordinary user owns the
    // file, so every permission bit has to go.
    fs::permissions(dir / "p.7z", root ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none);
    std::vector<std::string> args{"list", "p.7z"};
    // The user, the group and the extra groups are all dropped, so no right of root's is left to
    // open the file with.
    const int status = root ? run("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", cliPath().string(),
                                              "list", "p.7z"},
                                  &out, dir.path())
                            : cli(args, &out, dir.path());
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Could not open file (Permission denied) - p.7z"), std::string::npos) << out;
}

// Both directions of the conversion are stopped part way by a file-size limit, first with no
// target present and then with one that must survive.
TEST(HatchCliFaults, SfxConversionsOnAFullDiskLeaveNothingHalfMade) {
    TempDir dir;
    std::string out;
    writeFile(dir / "noise.bin", randomBytes(300000));
    ASSERT_EQ(cli({"add", "f.7z", "noise.bin", "--level", "save"}, &out, dir.path()), 0) << out;
    // Enough for the module's first part only: the write fails as on a full disk.
    const int status = withFileSizeLimit(200000, [&] { return cli({"to-sfx", "f.7z"}, &out, dir.path()); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Could not create SFX (File too large) - f.exe"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "f.exe"));
    EXPECT_TRUE(noTemporaries(dir.path()));

    // An existing program is replaced only when the user says so; a failed replacement keeps it.
    ASSERT_EQ(cli({"to-sfx", "f.7z"}, &out, dir.path()), 0) << out;
    const std::string program = readFile(dir / "f.exe");
    // One byte more is enough: the archive, and so the program made from it, must now differ from
    // the saved one. The last comparison of programs below relies on that.
    writeFile(dir / "noise.bin", randomBytes(300001));
    ASSERT_EQ(cli({"add", "f.7z", "noise.bin"}, &out, dir.path()), 0) << out;
    // Neither --yes nor --no is given and there is no terminal to ask on, so the command must stop
    // and name the two options.
    EXPECT_EQ(cli({"to-sfx", "f.7z"}, &out, dir.path()), 1);
    EXPECT_NE(out.find("give --yes or --no"), std::string::npos) << out;
    EXPECT_NE(out.find("File exists - f.exe"), std::string::npos) << out;
    EXPECT_EQ(cli({"to-sfx", "f.7z", "--no"}, &out, dir.path()), 1);
    EXPECT_EQ(readFile(dir / "f.exe"), program);
    // The user agreed to the replacement but the write fails, so the old program must still be
    // whole. That rules out truncating it before the new one is complete.
    EXPECT_EQ(withFileSizeLimit(200000, [&] { return cli({"to-sfx", "f.7z", "--yes"}, &out, dir.path()); }), 1);
    EXPECT_EQ(readFile(dir / "f.exe"), program);
    ASSERT_EQ(cli({"to-sfx", "f.7z", "--yes"}, &out, dir.path()), 0) << out;
    EXPECT_NE(readFile(dir / "f.exe"), program);
    // The replacement has to be runnable by its owner, like any program.
    EXPECT_EQ(fs::status(dir / "f.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    // Back out of the program: the same rules.
    fs::rename(dir / "f.7z", dir / "orig.7z");
    // The rename above freed the name f.7z, which from-sfx derives from f.exe, so a file found
    // there afterwards could only be a partial one.
    EXPECT_EQ(withFileSizeLimit(100000, [&] { return cli({"from-sfx", "f.exe"}, &out, dir.path()); }), 1);
    EXPECT_NE(out.find("Could not write file (File too large) - f.7z"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "f.7z"));
    ASSERT_EQ(cli({"from-sfx", "f.exe"}, &out, dir.path()), 0) << out;
    // The archive taken out of the program must match the one put in, byte for byte.
    EXPECT_EQ(readFile(dir / "f.7z"), readFile(dir / "orig.7z"));
    EXPECT_EQ(cli({"from-sfx", "f.exe"}, &out, dir.path()), 1);
    EXPECT_NE(out.find("File exists - f.7z"), std::string::npos) << out;
    ASSERT_EQ(cli({"from-sfx", "f.exe", "--yes"}, &out, dir.path()), 0) << out;
    EXPECT_TRUE(noTemporaries(dir.path()));
}

// A killed process cannot clean up after itself, so that work falls to the next conversion of the
// same archive.
TEST(HatchCliFaults, AKilledConversionLeavesNoProgramAndTheNextOneSweepsItsTemporary) {
    TempDir dir;
    std::string out;
    writeFile(dir / "k.txt", "k");
    ASSERT_EQ(cli({"add", "k.7z", "k.txt"}, &out, dir.path()), 0) << out;
    ::setenv("HATCH_TEST_KILL_AFTER_WRITE", "1", 1);
    const int killed = cli({"to-sfx", "k.7z"}, &out, dir.path());
    ::unsetenv("HATCH_TEST_KILL_AFTER_WRITE");
    EXPECT_NE(killed, 0);
    EXPECT_FALSE(fs::exists(dir / "k.exe"));
    // The leftover must be there at this point; without it the sweep checked below would prove
    // nothing.
    EXPECT_FALSE(noTemporaries(dir.path()));
    ASSERT_EQ(cli({"to-sfx", "k.7z"}, &out, dir.path()), 0) << out;
    EXPECT_TRUE(noTemporaries(dir.path()));
    EXPECT_TRUE(fs::exists(dir / "k.exe"));
}
