// hatch-cli as scripts use it: exit statuses, the list columns, JSON, and a round trip.
#include "plugin_support.h"

#include "platform/platform.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

using namespace hatch_test;
using testing_support::run;
using testing_support::TempDir;

namespace {

// A newline at the end of the text adds no empty last line, while empty lines in between are kept
// and would fail the column count.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

} // namespace

// The folder is given relative to the working folder, so entries carry the "src/" prefix and come
// out below out/src.
TEST(HatchCli, RoundTripWithNamesRelativeToTheCurrentFolder) {
    TempDir dir;
    writeTree(dir / "src", sampleTree());
    std::string out;
    ASSERT_EQ(cli({"add", "a.7z", "src", "--level", "fast", "--solid", "--password", "Pq7-secret", "--encrypt-names"}, &out,
                  dir.path()),
              0)
        << out;
    EXPECT_NE(out.find("Archive has been created in a.7z"), std::string::npos);
    // The password was on the command line and must not be echoed in the output.
    EXPECT_EQ(out.find("Pq7-secret"), std::string::npos);

    ASSERT_EQ(cli({"list", "a.7z", "--password", "Pq7-secret"}, &out, dir.path()), 0) << out;
    // Without this flag the loop would pass on a listing that lacks the file altogether.
    bool sawReadme = false;
    for (const auto& line : lines(out)) {
        std::vector<std::string> cols;
        std::istringstream in(line);
        for (std::string col; std::getline(in, col, '\t');) cols.push_back(col);
        // getline yields no item for an empty last column, so nine items also means that the ninth
        // column holds text.
        ASSERT_EQ(cols.size(), 9u) << line;
        // The first column holds the bare name and the second its folder with a closing slash;
        // together they make the stored path.
        if (cols[0] == "readme.txt") {
            sawReadme = true;
            EXPECT_EQ(cols[1], "src/docs/");
            // The size of "hello hatch" plus its newline: 5 + 1 + 5 + 1 = 12.
            EXPECT_EQ(cols[4], "12");
            EXPECT_EQ(cols[5], common::crcText(common::crc32(std::string("hello hatch\n"))));
        }
    }
    EXPECT_TRUE(sawReadme);
    ASSERT_EQ(cli({"list", "a.7z", "--password", "Pq7-secret", "--json"}, &out, dir.path()), 0);
    EXPECT_EQ(out.front(), '[');
    EXPECT_NE(out.find("\"path\": \"src/docs/readme.txt\""), std::string::npos);
    EXPECT_NE(out.find("\"crc\": \""), std::string::npos);

    ASSERT_EQ(cli({"extract", "a.7z", "out", "--password", "Pq7-secret"}, &out, dir.path()), 0) << out;
    EXPECT_TRUE(sameTree(readTree(dir / "out" / "src"), sampleTree()));
    ASSERT_EQ(cli({"extract", "a.7z", "sel", "src/docs/readme.txt", "--password", "Pq7-secret"}, &out, dir.path()), 0) << out;
    // Only the selected file may be written, although its folders have to be made for it; the
    // count of 1 covers the file alone.
    EXPECT_EQ(readTree(dir / "sel").size(), 1u);
}

// After the round trip through a program, a table of failing commands fixes the exit statuses
// scripts rely on: 1 when a well-formed command cannot be carried out, 2 when the command line
// itself is wrong.
TEST(HatchCli, SfxConversionsAndStatuses) {
    TempDir dir;
    writeTree(dir / "src", sampleTree());
    std::string out;
    ASSERT_EQ(cli({"add", "b.7z", "src", "--level", "fast"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"to-sfx", "b.7z"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(cli({"to-sfx", "b.7z"}, &out, dir.path()), 1); // b.exe exists: not replaced unasked
    EXPECT_NE(out.find("File exists - b.exe"), std::string::npos) << out;
    // Moving the archive away frees the name from-sfx writes to and keeps the original for
    // comparison.
    fs::rename(dir / "b.7z", dir / "orig.7z");
    ASSERT_EQ(cli({"from-sfx", "b.exe"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(testing_support::readFile(dir / "b.7z"), testing_support::readFile(dir / "orig.7z"));

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    // The name ends in .exe but the content is plain text, so the refusal has to come from looking
    // inside the file.
    testing_support::writeFile(dir / "plain.exe", "not a program");
    for (const Case& c : {Case{{"list", "missing.7z"}, 1, "File not found - missing.7z"},
                          Case{{"from-sfx", "plain.exe"}, 1, "File is not an 7z SFX archive - plain.exe"},
                          Case{{"add", "c.7z", "nothing-here"}, 1, "No files to add - "},
                          Case{{"list"}, 2, "usage"},
                          Case{{"frobnicate", "x"}, 2, "unknown command"},
                          Case{{"add", "c.7z", "src", "--level", "huge"}, 2, "unknown level"}}) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(cli(c.args, &out, dir.path()), c.status);
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    // Two rows try to create this archive, one with nothing to add and one with a bad option;
    // neither may leave a file.
    EXPECT_FALSE(fs::exists(dir / "c.7z"));
}

namespace {

/// Runs a shell command line (pipes and the `script` terminal in the password cases).
int shell(const std::string& line, std::string* out, const fs::path& cwd) {
    // Cleared so that text from an earlier command cannot satisfy a later search.
    out->clear();
    return run("/bin/sh", {"-c", line}, out, cwd);
}

// Gives the names and not just a yes or no, because the test of killed adds must tell which
// leftovers survive.
std::vector<std::string> temporariesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".hatch-") != std::string::npos) names.push_back(e.path().filename().string());
    // A directory is read in no fixed order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// An add to an existing archive is a merge: old entries stay unless a new file has the same name.
// The later parts repeat this for a private archive, one reached by a link and one with encrypted
// names.
TEST(HatchCli, AddToAnExistingArchiveKeepsItsEntries) {
    TempDir dir;
    testing_support::writeFile(dir / "one.txt", "one");
    testing_support::writeFile(dir / "two.txt", "two");
    std::string out;
    ASSERT_EQ(cli({"add", "h.7z", "one.txt"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"add", "h.7z", "two.txt"}, &out, dir.path()), 0) << out;
    EXPECT_NE(out.find("Archive has been updated in h.7z"), std::string::npos) << out;
    // A same-named entry is replaced by the new file; the others stay.
    testing_support::writeFile(dir / "one.txt", "one, edited");
    ASSERT_EQ(cli({"add", "h.7z", "one.txt"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"extract", "h.7z", "out"}, &out, dir.path()), 0) << out;
    EXPECT_TRUE(sameTree(readTree(dir / "out"), {{"one.txt", "one, edited"}, {"two.txt", "two"}}));

    // A private archive stays private, and one reached through a link is rewritten where it points.
    fs::permissions(dir / "h.7z", fs::perms::owner_read | fs::perms::owner_write);
    // The link's target is relative, so it has to be resolved from the folder the link lies in.
    fs::create_symlink("h.7z", dir / "link.7z");
    testing_support::writeFile(dir / "three.txt", "three");
    ASSERT_EQ(cli({"add", "link.7z", "three.txt"}, &out, dir.path()), 0) << out;
    // Putting the finished file straight over the given path would turn the link into a regular
    // file and leave h.7z without the new entry.
    EXPECT_TRUE(fs::is_symlink(dir / "link.7z"));
    // A rewritten archive is easily created with default permissions; the owner-only mode set
    // above has to be carried over.
    EXPECT_EQ(fs::status(dir / "h.7z").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(cli({"extract", "h.7z", "all"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(readTree(dir / "all").size(), 3u);

    // Names encrypted: the password opens the old entries, and they stay.
    ASSERT_EQ(cli({"add", "e.7z", "one.txt", "--password", "pw", "--encrypt-names"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"add", "e.7z", "two.txt", "--password", "pw", "--encrypt-names"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"extract", "e.7z", "enc", "--password", "pw"}, &out, dir.path()), 0) << out;
    EXPECT_TRUE(sameTree(readTree(dir / "enc"), {{"one.txt", "one, edited"}, {"two.txt", "two"}}));
}

// Each refused add must leave the disk as it was: no new archive, no changed bytes, no temporary.
// Both archives are saved first for the comparison at the end.
TEST(HatchCli, AddThatCannotBeDoneChangesNothing) {
    TempDir dir;
    testing_support::writeFile(dir / "small.txt", "small");
    testing_support::writeFile(dir / "notes.7z", "plain text, no archive");
    std::string out;
    ASSERT_EQ(cli({"add", "h.7z", "small.txt"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"add", "e.7z", "small.txt", "--password", "pw", "--encrypt-names"}, &out, dir.path()), 0) << out;
    const std::string h = testing_support::readFile(dir / "h.7z"), e = testing_support::readFile(dir / "e.7z");
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // The first two rows pair an existing file with a missing one. The good file must not be added
    // on its own, whether the archive is new or already there.
    for (const Case& c :
         {Case{{"add", "m.7z", "small.txt", "does-not-exist.bin"}, "File not found - " + (dir / "does-not-exist.bin").string()},
          Case{{"add", "h.7z", "small.txt", "does-not-exist.bin"}, "File not found - " + (dir / "does-not-exist.bin").string()},
          Case{{"add", "notes.7z", "small.txt"}, "Not a 7z archive - notes.7z"},
          Case{{"add", "e.7z", "small.txt", "--password", "wrong"}, "Wrong password - e.7z"},
          Case{{"add", "e.7z", "small.txt"}, "Password required - e.7z"}}) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        EXPECT_EQ(cli(c.args, &out, dir.path()), 1);
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        EXPECT_EQ(out.find("Archive has been"), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(dir / "m.7z"));
    EXPECT_EQ(testing_support::readFile(dir / "h.7z"), h);
    EXPECT_EQ(testing_support::readFile(dir / "e.7z"), e);
    // A file that only has the .7z ending is the user's own data and must not be overwritten with
    // a new archive.
    EXPECT_EQ(testing_support::readFile(dir / "notes.7z"), "plain text, no archive");
    EXPECT_TRUE(temporariesIn(dir.path()).empty());
}

// The new archive is written under a temporary name, so a process killed after writing leaves the
// old archive intact plus one leftover. The next add must clear up that leftover and nothing else.
TEST(HatchCli, KilledAddLeavesATemporaryTheNextAddRemoves) {
    TempDir dir;
    testing_support::writeFile(dir / "a.txt", "a");
    testing_support::writeFile(dir / "b.txt", randomBytes(100000));
    std::string out;
    ASSERT_EQ(cli({"add", "a.7z", "a.txt"}, &out, dir.path()), 0) << out;
    const std::string before = testing_support::readFile(dir / "a.7z");
    ::setenv("HATCH_TEST_KILL_AFTER_WRITE", "1", 1);
    const int killed = cli({"add", "a.7z", "b.txt"}, &out, dir.path());
    ::unsetenv("HATCH_TEST_KILL_AFTER_WRITE");
    EXPECT_NE(killed, 0);
    // Exactly one leftover has to exist here, or the removal checked below would have nothing to
    // remove.
    ASSERT_EQ(temporariesIn(dir.path()).size(), 1u);
    EXPECT_EQ(testing_support::readFile(dir / "a.7z"), before);

    // Only temporaries of our naming whose process has ended are removed.
    const std::string live = "a.7z.hatch-" + std::to_string(::getpid()) + "-7";
    testing_support::writeFile(dir / live, "being written");
    // This name shares the prefix but has no process number, so it must not be taken for a
    // leftover.
    testing_support::writeFile(dir / "a.7z.hatch-notes", "not ours");
    ASSERT_EQ(cli({"add", "a.7z", "b.txt"}, &out, dir.path()), 0) << out;
    std::vector<std::string> kept{"a.7z.hatch-notes", live};
    // The order depends on how the names compare, and temporariesIn returns its names sorted.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(temporariesIn(dir.path()), kept);
    ASSERT_EQ(cli({"extract", "a.7z", "out"}, &out, dir.path()), 0) << out;
    // The second add must succeed fully: a.txt from before and b.txt, which the killed run did not
    // get in.
    EXPECT_EQ(readTree(dir / "out").size(), 2u);
}

// Three ways for a write to fail, each with its own system error: a size limit, a path through a
// regular file, and a folder without write permission. None may be reported as damaged archive
// data.
TEST(HatchCli, FailedWritesSayWhatFailedAndLeaveNoPartialFile) {
    TempDir dir;
    testing_support::writeFile(dir / "noise.bin", randomBytes(400000));
    testing_support::writeFile(dir / "small.txt", "small");
    std::string out;
    ASSERT_EQ(cli({"add", "f.7z", "noise.bin", "small.txt", "--level", "save"}, &out, dir.path()), 0) << out;

    // A file-size limit fails the big file's writes as a full disk would.
    const int status = withFileSizeLimit(150000, [&] { return cli({"extract", "f.7z", "out"}, &out, dir.path()); });
    EXPECT_EQ(status, 1);
    // The expected text is built with strerror, so it matches the wording of the system the test
    // runs on.
    EXPECT_NE(out.find(std::string("Could not write file (") + std::strerror(EFBIG) + ") - out/noise.bin"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Data Error"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "out" / "noise.bin"));
    // One failed entry makes the status 1 but does not stop the others from being extracted.
    EXPECT_EQ(testing_support::readFile(dir / "out" / "small.txt"), "small");

    // A destination where nothing can be made.
    testing_support::writeFile(dir / "blocker", "a file");
    // A regular file cannot have anything below it, so making blocker/sub fails with ENOTDIR.
    EXPECT_EQ(cli({"extract", "f.7z", "blocker/sub"}, &out, dir.path()), 1);
    EXPECT_NE(out.find(std::string("Could not create file (") + std::strerror(ENOTDIR) + ") - blocker/sub/small.txt"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Data Error"), std::string::npos) << out;

    // A read-only destination (permissions bind only users other than root).
    if (::geteuid() != 0) {
        fs::create_directories(dir / "ro");
        // Mode 0555 lets the folder be listed and entered, but no file can be created in it.
        fs::permissions(dir / "ro", fs::perms(0555));
        EXPECT_EQ(cli({"extract", "f.7z", "ro"}, &out, dir.path()), 1);
        fs::permissions(dir / "ro", fs::perms(0755));
        EXPECT_NE(out.find(std::string("Could not create file (") + std::strerror(EACCES) + ") - ro/small.txt"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Data Error"), std::string::npos) << out;
        EXPECT_TRUE(fs::is_empty(dir / "ro"));
    }
}

// Modes stored in an archive are treated like those of newly created files: the user's umask takes
// bits away. The archive is made with 7z from files whose modes are as wide as possible, so there
// is something to take away.
TEST(HatchCli, ExtractNarrowsArchiveModesByTheUmask) {
    if (!haveSevenZip()) GTEST_SKIP() << "7z not installed";
    TempDir dir;
    testing_support::writeFile(dir / "src" / "run.sh", "#!/bin/sh\n");
    testing_support::writeFile(dir / "src" / "open.txt", "open");
    fs::permissions(dir / "src" / "run.sh", fs::perms::all);
    fs::permissions(dir / "src" / "open.txt", fs::perms(0666));
    fs::permissions(dir / "src", fs::perms::all);
    std::string out;
    ASSERT_EQ(run("7z", {"a", "m.7z", "src"}, &out, dir.path()), 0) << out;
    // The mask belongs to the process and is inherited by the command started next. It is put back
    // before the first assertion, since a failed ASSERT leaves the function at once.
    const mode_t oldMask = ::umask(022);
    const int status = cli({"extract", "m.7z", "out"}, &out, dir.path());
    ::umask(oldMask);
    ASSERT_EQ(status, 0) << out;
    auto perms = [&](const char* name) { return fs::status(dir / "out" / name).permissions() & fs::perms::all; };
    // With mask 022, write access for group and others is removed: 0777 becomes 0755, and 0666
    // becomes 0644 below.
    EXPECT_EQ(perms("src/run.sh"), fs::perms(0755));
    EXPECT_EQ(perms("src/open.txt"), fs::perms(0644));
    EXPECT_EQ(perms("src"), fs::perms(0755));
}

// The same password is given in every way the command accepts. Here e.7z hides its names, so even
// listing needs the password, while d.7z needs it only for extraction.
TEST(HatchCli, PasswordsFromOptionFileStandardInputAndTerminal) {
    TempDir dir;
    testing_support::writeFile(dir / "one.txt", "one");
    // The line end is part of the file but not of the password, so it has to be dropped on
    // reading.
    testing_support::writeFile(dir / "pw.txt", "pw\n");
    std::string out;
    ASSERT_EQ(cli({"add", "e.7z", "one.txt", "--password", "pw", "--encrypt-names"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"add", "d.7z", "one.txt", "--password", "pw"}, &out, dir.path()), 0) << out;
    const std::string exe = cliPath().string();
    const bool haveScript = testing_support::haveProgram("script");
    struct Case {
        const char* name;
        std::string line; // shell command line
        int status;
        const char* text;
    };
    // script runs its command on a pseudo-terminal and passes the piped text on as if typed; -e
    // makes it return the command's own exit status, and /dev/null takes the recording. New
    // passwords are typed twice, which is why those rows send two lines.
    const std::vector<Case> cases = {
        {"wrong", exe + " list e.7z --password bad", 1, "Wrong password - e.7z"},
        {"none without a terminal", exe + " list e.7z </dev/null", 1, "Password required - e.7z"},
        {"file", exe + " list e.7z --password-file pw.txt", 0, "one.txt"},
        {"missing file", exe + " list e.7z --password-file nope.txt", 1, "no password in 'nope.txt'"},
        {"standard input", "printf 'pw\\n' | " + exe + " list e.7z --password-file -", 0, "one.txt"},
        {"terminal", "printf 'pw\\n' | script -qec '" + exe + " list e.7z' /dev/null", 0, "one.txt"},
        {"terminal, data only", "printf 'pw\\n' | script -qec '" + exe + " extract d.7z t' /dev/null", 0, "t/one.txt"},
        {"terminal, new archive",
         "printf 'new\\nnew\\n' | script -qec '" + exe + " add p.7z one.txt --password-prompt --encrypt-names' /dev/null",
         0, "Archive has been created in p.7z"},
        {"terminal, typing slip",
         "printf 'new\\nnwe\\n' | script -qec '" + exe + " add q.7z one.txt --password-prompt' /dev/null", 1,
         "the passwords differ"},
        {"prompt without terminal", exe + " add q.7z one.txt --password-prompt </dev/null", 1, "needs a terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that need a terminal are left out where script is not installed; the others still
        // run.
        if (!haveScript && c.line.find("script") != std::string::npos) continue;
        EXPECT_EQ(shell(c.line, &out, dir.path()), c.status) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        // All archives named in these rows exist or are to be created, so this message would mean
        // that an option or its value was taken for a file name.
        EXPECT_EQ(out.find("File not found"), std::string::npos) << out;
    }
    if (haveScript) {
        EXPECT_EQ(testing_support::readFile(dir / "t" / "one.txt"), "one");
        // Proves that the typed password was the one used: "new" opens the archive and "pw" does
        // not.
        EXPECT_EQ(cli({"list", "p.7z", "--password", "new"}, &out, dir.path()), 0) << out;
        EXPECT_EQ(cli({"list", "p.7z", "--password", "pw"}, &out, dir.path()), 1) << out;
        // A typing slip and a missing terminal must both stop the add before anything is created.
        EXPECT_FALSE(fs::exists(dir / "q.7z"));
    }
}

// An archive entry must not be written outside the destination by way of a link already lying
// there. Two places are tried: a link in the middle of an entry's path, and a link exactly where a
// file belongs.
TEST(HatchCli, ExtractNeverFollowsALinkBelowTheDestination) {
    TempDir dir;
    testing_support::writeFile(dir / "src" / "docs" / "x.txt", "x");
    testing_support::writeFile(dir / "src" / "docs" / "sub" / "y.txt", "y");
    testing_support::writeFile(dir / "src" / "top.txt", "top");
    std::string out;
    // With --root src the stored names start below that folder: docs/x.txt, docs/sub/y.txt and
    // top.txt.
    ASSERT_EQ(cli({"add", "a.7z", "src/docs", "src/top.txt", "--root", "src"}, &out, dir.path()), 0) << out;

    // DEST/docs -> outside: the entries below it are refused by name, the others written.
    fs::create_directories(dir / "outside");
    testing_support::writeFile(dir / "outside" / "target.txt", "keep");
    // The read-only mode is a marker as well: a mode set through the link would show as a change
    // from 0444.
    fs::permissions(dir / "outside" / "target.txt", fs::perms(0444));
    fs::create_directories(dir / "dest");
    fs::create_directory_symlink(dir / "outside", dir / "dest" / "docs");
    // A link at a file's own place is replaced by the file; what it points to stays as it was.
    fs::create_symlink(dir / "outside" / "target.txt", dir / "dest" / "top.txt");
    // The status is 1 because the entries under docs are refused, although top.txt is written.
    EXPECT_EQ(cli({"extract", "a.7z", "dest"}, &out, dir.path()), 1);
    EXPECT_NE(out.find("Could not create file (a symbolic link is in its path (docs)) - dest/docs/x.txt"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("dest/docs/sub/y.txt"), std::string::npos) << out;
    EXPECT_TRUE(sameTree(readTree(dir / "outside"), {{"target.txt", "keep"}}));
    // Not even the folder sub may be made on the other side of the link.
    EXPECT_FALSE(fs::exists(dir / "outside" / "sub"));
    EXPECT_EQ(fs::status(dir / "outside" / "target.txt").permissions() & fs::perms::all, fs::perms(0444));
    // The link has to be removed first and a new file created, since opening the link for writing
    // would change target.txt.
    EXPECT_FALSE(fs::is_symlink(dir / "dest" / "top.txt"));
    EXPECT_EQ(testing_support::readFile(dir / "dest" / "top.txt"), "top");
    // The link that got in the way is the user's and stays in place.
    EXPECT_TRUE(fs::is_symlink(dir / "dest" / "docs"));
}

// A volume set is rewritten as a whole, so the new set can need fewer files than the old one. A
// leftover later volume would no longer belong to the set.
TEST(HatchCli, AddToAVolumeSetKeepsItsEntriesAndDropsVolumesNoLongerNeeded) {
    TempDir dir;
    testing_support::writeFile(dir / "a.bin", randomBytes(250000));
    testing_support::writeFile(dir / "c.txt", "c");
    std::string out;
    ASSERT_EQ(cli({"add", "v.7z", "a.bin", "--volume", "100000", "--level", "save"}, &out, dir.path()), 0) << out;
    // Random data does not shrink, so 250000 bytes in volumes of 100000 need three files: two full
    // ones and a third for the rest.
    ASSERT_TRUE(fs::exists(dir / "v.7z.003"));
    // The set is named without a number when adding; extraction below opens it by its first
    // volume.
    ASSERT_EQ(cli({"add", "v.7z", "c.txt", "--volume", "100000", "--level", "save"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"extract", "v.7z.001", "one"}, &out, dir.path()), 0) << out;
    // randomBytes gives the same bytes again for the same length, so calling it once more yields
    // the expected content.
    EXPECT_TRUE(sameTree(readTree(dir / "one"), {{"a.bin", randomBytes(250000)}, {"c.txt", "c"}}));

    // The big entry replaced by a small one: one volume holds it all, the old later ones go.
    testing_support::writeFile(dir / "a.bin", "small now");
    ASSERT_EQ(cli({"add", "v.7z", "a.bin", "--volume", "100000"}, &out, dir.path()), 0) << out;
    EXPECT_FALSE(fs::exists(dir / "v.7z.002"));
    EXPECT_FALSE(fs::exists(dir / "v.7z.003"));
    ASSERT_EQ(cli({"extract", "v.7z.001", "two"}, &out, dir.path()), 0) << out;
    EXPECT_TRUE(sameTree(readTree(dir / "two"), {{"a.bin", "small now"}, {"c.txt", "c"}}));
}

// The modes are set explicitly, so the expected texts do not depend on the umask of whoever runs
// the test.
TEST(HatchCli, ListDecodesAttributesAndGivesBrambleCliJsonFields) {
    TempDir dir;
    testing_support::writeFile(dir / "src/docs/run.sh", "#!/bin/sh\n");
    fs::permissions(dir / "src/docs/run.sh", fs::perms(0750));
    fs::permissions(dir / "src/docs", fs::perms(0755));
    std::string out;
    // Both option forms, and -q: no file names, no success line.
    ASSERT_EQ(cli({"add", "m.7z", "src", "--level=fast", "-q"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(out, "");

    ASSERT_EQ(cli({"list", "m.7z"}, &out, dir.path()), 0) << out;
    // Mode 0750 reads as rwx for the owner, r-x for the group and nothing for others; the leading
    // character tells a file from a folder.
    EXPECT_NE(out.find("run.sh\tsrc/docs/\t-rwxr-x---\t"), std::string::npos) << out;
    EXPECT_NE(out.find("docs\tsrc/\tdrwxr-xr-x\t"), std::string::npos) << out;
    ASSERT_EQ(cli({"list", "m.7z", "--json"}, &out, dir.path()), 0) << out;
    EXPECT_NE(out.find("\"path\": \"src/docs/run.sh\", \"index\": "), std::string::npos) << out;
    // The script's single line is 10 bytes long, newline included.
    EXPECT_NE(out.find("\"name\": \"src/docs/run.sh\", \"size\": 10, "), std::string::npos) << out;
    // bramble-cli's types: attributes as ls -l shows them, mode st_mode with its type bits.
    EXPECT_NE(out.find("\"attributes\": \"-rwxr-x---\", \"folder\": false, \"encrypted\": null"),
              std::string::npos)
        << out;
    // JSON gives the mode as a decimal number with the file type in it: octal 0100750 is 32768 +
    // 488 = 33256.
    EXPECT_NE(out.find("\"mode\": " + std::to_string(S_IFREG | 0750) + ", \"link\": null}"), std::string::npos) << out;
    EXPECT_NE(out.find("\"name\": \"src/docs/\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"folder\": true"), std::string::npos) << out;

    // A flag given a value is a mistake in the command line, hence status 2 and not 1.
    EXPECT_EQ(cli({"list", "m.7z", "--json=yes"}, &out, dir.path()), 2);
    EXPECT_NE(out.find("option '--json' takes no value"), std::string::npos) << out;
    // A password for an archive that needs none does no harm, and options may stand before or
    // after the destination.
    ASSERT_EQ(cli({"extract", "m.7z", "--password=unused", "out", "-v"}, &out, dir.path()), 0) << out;
    EXPECT_NE(out.find("src/docs/run.sh 10"), std::string::npos) << out;
    EXPECT_NE(out.find("hatch-cli: extracted "), std::string::npos) << out;
}

// The redrawn progress line is meant for people; in a pipe or a log its control codes would only
// be clutter.
TEST(HatchCli, AProgressLineOnATerminalOnly) {
    if (!testing_support::haveProgram("script")) GTEST_SKIP() << "script (util-linux) is needed for a terminal";
    TempDir dir;
    writeTree(dir / "src", sampleTree());
    const std::string line = "'" + cliPath().string() + "' add p.7z src --level=fast";
    std::string out;
    ASSERT_EQ(run("/bin/sh", {"-c", "script -qec \"" + line + "\" /dev/null"}, &out, dir.path()), 0) << out;
    // A carriage return followed by the erase-to-end-of-line code lets each progress text replace
    // the one before it.
    EXPECT_NE(out.find("\r\033[KAdding"), std::string::npos) << out;
    out.clear();
    // Both output streams go into the pipe, so neither is a terminal. The shell returns cat's
    // status, so it is the searches below that judge the extraction.
    ASSERT_EQ(run("/bin/sh", {"-c", "'" + cliPath().string() + "' extract p.7z out 2>&1 | cat"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(out.find("\033["), std::string::npos) << out;
    // File names are still printed without a terminal; only the redrawing is left out.
    EXPECT_NE(out.find("readme.txt"), std::string::npos) << out;
}
