// bramble-cli under faults: runs killed midway (extraction of every kind, convert, an add of several
// files) and what the next run of the same kind leaves; inputs that are not regular files; an
// archive in a folder that cannot be written.
#include "cli_run.h"
#include "formats/independent_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using cli_tests::cli;
using cli_tests::cliPath;
using cli_tests::has;
using cli_tests::Result;
using cli_tests::spawnCli;
using independent::namesOf;
using independent::readBack;
using testing_support::haveProgram;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// SIGKILL cannot be caught, so the program gets no chance to clean up. Waiting for the process
// matters as much as the signal: once waitpid returns, it writes no more and the locks it held are
// gone, so the folder can be inspected.
void killAndWait(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

/// Every file below `folder` whose name passes `pick`.
std::vector<fs::path> filesBelow(const fs::path& folder, const std::function<bool(const std::string&)>& pick) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The folder may be missing or changing while a program works in it. An error ends the walk
    // without throwing, and what was found up to then is returned.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && pick(it->path().filename().string())) out.push_back(it->path());
    // Directory order is unspecified; sorting makes results and failure messages repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Prefix of the files an extraction writes to before they get their real names.
bool isStaging(const std::string& name) { return name.starts_with(".bramble-part-"); }
// Matches the temporary of one target only: for "p.exe" a name that starts with ".p.exe.bramble-".
// A user's ".p.exe.Ab12Cd" does not match.
bool isTemporaryOf(const std::string& name, const std::string& target) {
    return name.starts_with("." + target + ".bramble-");
}

/// Waits until a file below `folder` passes `pick`.
bool waitForFile(const fs::path& folder, const std::function<bool(const std::string&)>& pick) {
    // A thousand rounds of 10 ms: about ten seconds, plus the time of the scans, before the wait
    // is given up with false.
    for (int i = 0; i < 1000; ++i) {
        if (!filesBelow(folder, pick).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/// A bit of text of some length, so that entries take several writes.
std::string content(const std::string& seed, std::size_t size) {
    // Every line carries the offset at which it starts, so lost or shifted data shows up in a
    // comparison. The result may exceed `size` by part of a line: content("alpha", 10) adds "alpha
    // 0\n", then "alpha 8\n", and returns 16 bytes.
    std::string out;
    while (out.size() < size) out += seed + " " + std::to_string(out.size()) + "\n";
    return out;
}

// Gives each test a fresh folder with three source files under src/, and keeps their contents in
// memory as the standard that extracted files are held against.
class CliFaults : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "src/sub");
        // The keys are paths below src/ with "/", the same form realFiles() returns, so the two
        // maps can be compared directly.
        files = {{"sub/a.txt", content("alpha", 300000)}, {"sub/b.txt", content("bravo", 200000)},
                 {"c.txt", content("charlie", 100000)}};
        for (const auto& [name, data] : files) writeFile(dir / "src" / name, data);
    }
    /// Every file below `folder` (by name below it) that is not one of ours in the making.
    std::map<std::string, std::string> realFiles(const fs::path& folder) {
        std::map<std::string, std::string> out;
        // Unfinished files are left out by name alone. A cut-off file under any other name stays
        // in the result, where the comparison finds it.
        for (const auto& f : filesBelow(folder, [](const std::string& n) { return !isStaging(n); }))
            out[fs::relative(f, folder).string()] = readFile(f);
        return out;
    }
    TempDir dir;
    std::map<std::string, std::string> files;
};

} // namespace

TEST_F(CliFaults, AKilledExtractionLeavesNoPartOfAFileUnderItsNameAndTheNextRunSweeps) {
    struct Kind {
        const char* name;
        const char* archive;
        std::vector<std::string> make; // a command run in src/, "@" the archive
        const char* tool;
    };
    const std::vector<Kind> kinds = {
        {"KEL", "t.kel", {cliPath(), "create", "@", "sub", "c.txt"}, nullptr},
        {"DUN", "t.dun", {cliPath(), "create", "@", "sub", "c.txt"}, nullptr},
        {"ZIP", "t.zip", {"zip", "-q", "-r", "@", "sub", "c.txt"}, "zip"},
        {"TAR", "t.tar", {"tar", "-cf", "@", "sub", "c.txt"}, "tar"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        if (kind.tool && !haveProgram(kind.tool)) {
            ADD_FAILURE() << kind.tool << " is not installed (scripts/install-deps.sh installs it)";
            continue;
        }
        const fs::path archive = dir / kind.archive;
        // The command is copied so that "@" can be replaced in the copy; the program itself,
        // make[0], is passed to run() separately.
        std::vector<std::string> args(kind.make.begin() + 1, kind.make.end());
        for (auto& a : args)
            if (a == "@") a = archive.string();
        std::string out;
        // The tool runs inside src/, so the entries are named "sub/a.txt" and "c.txt", without the
        // path of the temporary folder.
        ASSERT_EQ(run(kind.make[0], args, &out, dir / "src"), 0) << out;
        // The folders are there already, so that the files go to the workers.
        const fs::path dest = dir / (std::string("out-") + kind.name);
        // Every kind extracts straight into DEST.
        const fs::path base = dest;
        fs::create_directories(base / "sub");
        // The pause of 60000 ms is far longer than the ten seconds waitForFile() allows. Once an
        // unfinished file is seen, the kill falls inside the pause and not after the end of the
        // run.
        const pid_t pid = spawnCli({"BRAMBLE_TEST_PAUSE_IN_FILE_MS=60000", "BRAMBLE_THREADS=4"},
                                   {"extract", archive.string(), dest.string(), "--yes"});
        ASSERT_TRUE(waitForFile(dest, isStaging));
        killAndWait(pid);
        // Whatever has a real name is whole.
        for (const auto& [name, data] : realFiles(base)) {
            SCOPED_TRACE(name);
            // This check must come first: files[name] would insert an empty entry for an unknown
            // name and so change the standard used for the comparison after the second run.
            ASSERT_TRUE(files.count(name));
            // Compared as a bool so that a failure prints a size and not several hundred thousand
            // characters.
            EXPECT_TRUE(data == files[name]) << data.size() << " bytes";
        }
        // Makes sure that the kill did leave something behind. Otherwise the check that the next
        // run removes it would pass without testing anything.
        ASSERT_FALSE(filesBelow(dest, isStaging).empty());

        // The next extraction into that folder removes what the killed one left.
        auto r = cli({"extract", archive.string(), dest.string(), "--yes"});
        EXPECT_EQ(r.status, 0) << r.output;
        // The maps must be equal both ways: all three files there with their content, and nothing
        // else under a real name.
        EXPECT_TRUE(realFiles(base) == files) << ::testing::PrintToString(filesBelow(dest, [](const std::string&) { return true; }));
        EXPECT_TRUE(filesBelow(dest, isStaging).empty());
    }
}

TEST_F(CliFaults, AKilledConvertLeavesNoHalfProgramAndTheNextConvertSweeps) {
    // A user's own file shaped like a temporary, starting with the signature, is never removed.
    const std::string users = "KEL!the user's own notes";
    for (const char* kind : {"kel", "dun"}) {
        SCOPED_TRACE(kind);
        const fs::path archive = dir / (std::string("p.") + kind);
        auto r = cli({"create", archive.string(), (dir / "src/sub").string(), (dir / "src/c.txt").string()});
        ASSERT_EQ(r.status, 0) << r.output;
        const bool dun = std::string(kind) == "dun";
        // The two kinds put their result in different places: a dun archive becomes p.exe beside
        // itself, a kel archive becomes Data.dat in the folder given.
        const fs::path folder = dun ? dir.path() : dir / "installer";
        const std::string target = dun ? "p.exe" : "Data.dat";
        fs::create_directories(folder);
        // The decoy sits where the sweep looks and begins with the target's name, but lacks the
        // ".bramble-" part.
        writeFile(folder / ("." + target + ".Ab12Cd"), users);
        // The same arguments serve the killed run and the one that follows. Only the kel kind
        // takes a destination folder.
        std::vector<std::string> args = {"convert", archive.string()};
        if (!dun) args.push_back(folder.string());
        args.push_back("--yes");
        const pid_t pid = spawnCli({"BRAMBLE_TEST_PAUSE_BEFORE_REPLACE_MS=60000"}, args);
        // The temporary must exist before the kill; killed any earlier, the run might leave
        // nothing for the next one to sweep.
        ASSERT_TRUE(waitForFile(folder, [&](const std::string& n) { return isTemporaryOf(n, target); }));
        killAndWait(pid);
        // The target did not exist before this run, so finding it now would mean that it was put
        // in place before it was due.
        EXPECT_FALSE(fs::exists(folder / target));
        EXPECT_TRUE(fs::exists(archive));

        r = cli(args);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(fs::exists(folder / target));
        // The killed run's temporary and the second run's own must both be gone, while the decoy
        // keeps its content to the byte.
        EXPECT_TRUE(filesBelow(folder, [&](const std::string& n) { return isTemporaryOf(n, target); }).empty());
        EXPECT_EQ(readFile(folder / ("." + target + ".Ab12Cd")), users);
    }
}

TEST_F(CliFaults, AnAddOfSeveralFilesKilledMidwayLeavesTheOldArchiveOrTheNewOne) {
    const fs::path archive = dir / "m.kel";
    auto r = cli({"create", archive.string(), (dir / "src/c.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* n : {"x1.txt", "x2.txt", "x3.txt"}) writeFile(dir / n, content(n, 1000));
    // The only two states allowed: the old archive, or the one with all three files. A list such
    // as c.txt and x1.txt would show that files are added one at a time.
    const std::vector<std::string> before = {"c.txt"}, after = {"c.txt", "x1.txt", "x2.txt", "x3.txt"};
    // Killed while the new archive waits to replace the old one, then well after the first
    // replacement would have been made: never anything in between.
    for (int afterMs : {0, 600}) {
        SCOPED_TRACE(afterMs);
        const pid_t pid = spawnCli({"BRAMBLE_TEST_PAUSE_BEFORE_REPLACE_MS=400"},
                                   {"add", archive.string(), (dir / "x1.txt").string(), (dir / "x2.txt").string(),
                                    (dir / "x3.txt").string()});
        ASSERT_TRUE(waitForFile(dir.path(), [](const std::string& n) { return isTemporaryOf(n, "m.kel"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        killAndWait(pid);
        // The archive is read by the tests' independent reader, so the verdict does not rest on
        // bramble-cli reading its own output.
        const auto names = namesOf(readBack(archive));
        EXPECT_TRUE(names == before || names == after) << ::testing::PrintToString(names);
        // Once the new archive is in place, another add would meet names that are already there,
        // which is a different case from the one tested here.
        if (names == after) break;
    }
    // One rewrite for the lot: the names are checked before anything is written.
    r = cli({"add", archive.string(), (dir / "x1.txt").string(), (dir / "src/c.txt").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(namesOf(readBack(archive)) == before || namesOf(readBack(archive)) == after);
}

TEST_F(CliFaults, DeletingSeveralEntriesIsOneRewrite) {
    const fs::path archive = dir / "d.dun";
    auto r = cli({"create", archive.string(), (dir / "src/sub").string(), (dir / "src/c.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    // An entry that is not there refuses the whole command.
    r = cli({"delete", archive.string(), "c.txt", "nowhere.txt", "--yes"});
    EXPECT_EQ(r.status, 1);
    // Stored names use a backslash as separator and keep the order of creation. The command below
    // still names its entry with "/", as a user would type it.
    EXPECT_EQ(namesOf(readBack(archive)), (std::vector<std::string>{"sub\\a.txt", "sub\\b.txt", "c.txt"}));
    r = cli({"delete", archive.string(), "c.txt", "sub/a.txt", "--yes"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto left = readBack(archive);
    // A fatal check, because the next line takes entries[0] and needs exactly this entry to be
    // there.
    ASSERT_EQ(namesOf(left), (std::vector<std::string>{"sub\\b.txt"}));
    // The rewrite must carry over the remaining entry's data unchanged, not just its name.
    EXPECT_EQ(left.entries[0].content, files["sub/b.txt"]);
    r = cli({"test", archive.string()});
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(CliFaults, WhatIsNotARegularFileIsRefusedBeforeAnythingIsRead) {
    const fs::path archive = dir / "a.kel";
    auto r = cli({"create", archive.string(), (dir / "src/c.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
    // A command that opens its input before looking at its type would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    struct Input {
        std::string path, problem;
    };
    // Reading /dev/zero has no end, so that input shows up a command that reads before it checks.
    // The FIFO and the device must stay the first two: the create checks below take them by index.
    const std::vector<Input> inputs = {{(dir / "fifo").string(), "not a regular file (a FIFO)"},
                                       {"/dev/zero", "not a regular file (a character device)"},
                                       {(dir / "folder").string(), "is a folder"}};
    for (const auto& input : inputs) {
        // In the first eight commands the bad path stands where the archive belongs. In the last
        // it is the second file to add to a good archive, after a valid one, which must not be
        // added either.
        const std::vector<std::vector<std::string>> commands = {
            {"list", input.path},
            {"test", input.path},
            {"info", input.path},
            {"scan", input.path},
            {"extract", input.path, (dir / "x").string()},
            {"add", input.path, (dir / "src/c.txt").string()},
            {"delete", input.path, "c.txt", "--yes"},
            {"convert", input.path, (dir / "x").string(), "--yes"},
            {"add", archive.string(), (dir / "src/sub/a.txt").string(), input.path},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(::testing::PrintToString(command));
            // A hang is a failure too.
            std::vector<std::string> args = {"20", cliPath()};
            args.insert(args.end(), command.begin(), command.end());
            std::string out;
            // `timeout` exits with 124 when the limit is reached, so a hang cannot be mistaken for
            // the expected status 1.
            EXPECT_EQ(run("timeout", args, &out), 1) << out;
            EXPECT_TRUE(has(out, input.path + ": " + input.problem)) << out;
        }
    }
    // Nothing was added by the refused adds, and the archive is not left locked.
    EXPECT_EQ(namesOf(readBack(archive)), (std::vector<std::string>{"c.txt"}));
    // As an input of create, a FIFO or a device is refused; inside a folder it is skipped by name.
    for (const auto& input : {inputs[0], inputs[1]}) {
        std::string out;
        // The folder among the inputs is left out here because a folder is a proper input of
        // create.
        EXPECT_EQ(run("timeout", {"20", cliPath(), "create", (dir / "n.kel").string(), input.path}, &out), 1) << out;
        EXPECT_TRUE(has(out, input.path + ": " + input.problem)) << out;
    }
    ASSERT_EQ(::mkfifo((dir / "src/sub/pipe").c_str(), 0600), 0);
    std::string out;
    // The same kind of object that is an error when named directly is only reported when met
    // inside a folder: the run succeeds and the archive holds the two regular files.
    EXPECT_EQ(run("timeout", {"20", cliPath(), "create", (dir / "n.kel").string(), (dir / "src/sub").string()}, &out), 0)
        << out;
    EXPECT_TRUE(has(out, "Skipped " + (dir / "src/sub/pipe").string() + ": not a regular file (a FIFO)")) << out;
    EXPECT_EQ(namesOf(readBack(dir / "n.kel")), (std::vector<std::string>{"sub\\a.txt", "sub\\b.txt"}));
    // A FIFO at the new archive's place is not replaced.
    ASSERT_EQ(::mkfifo((dir / "q.kel").c_str(), 0600), 0);
    // Given `--yes`, the run must still refuse: agreeing to replace a file does not extend to
    // something that is not a file.
    EXPECT_EQ(run("timeout", {"20", cliPath(), "create", (dir / "q.kel").string(), (dir / "src/c.txt").string(), "--yes"},
                  &out),
              1);
    EXPECT_TRUE(has(out, (dir / "q.kel").string() + ": not a regular file (a FIFO)")) << out;
    struct stat st {};
    // lstat() looks at the object itself without following a link, so this proves that the FIFO is
    // still there under its name.
    EXPECT_TRUE(::lstat((dir / "q.kel").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

namespace {

// Used both as user id and as group id.
constexpr uid_t kNobody = 65534;

/// Runs bramble-cli as a user without special rights: as root, as nobody (root reads and removes
/// whatever it likes); the folder must be reachable for that user.
Result cliWithoutRights(const std::vector<std::string>& args) {
    Result r;
    // A user other than root is already subject to permissions, so the command can run directly
    // and setpriv is not needed.
    if (::geteuid() != 0) return cli(args);
    // Changing the user id alone would keep the supplementary groups of root, which might still
    // grant access; they are dropped as well.
    std::vector<std::string> all = {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                                    "--clear-groups", cliPath()};
    all.insert(all.end(), args.begin(), args.end());
    r.status = run("setpriv", all, &r.output);
    return r;
}

} // namespace

TEST_F(CliFaults, AnUnreadableArchiveSaysPermissionDenied) {
    if (::geteuid() == 0 && !haveProgram("setpriv")) GTEST_SKIP() << "running as root without setpriv";
    // Mode 0755 lets the other user pass through the temporary folder. Without it, access could
    // fail at the folder, and the test would not be about the archive's own mode.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path archive = dir / "u.kel";
    auto r = cli({"create", archive.string(), (dir / "src/c.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    // With no permission bits at all even the owner is refused, so the test works for an ordinary
    // user and, through setpriv, for root.
    ASSERT_EQ(::chmod(archive.c_str(), 0), 0);
    for (const char* command : {"list", "test", "extract"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, archive.string()};
        if (std::string(command) == "extract") args.push_back((dir / "x").string());
        r = cliWithoutRights(args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r.output, archive.string() + ": permission denied")) << r.output;
        // An archive that cannot be opened must not be reported as one whose content was read and
        // not recognised.
        EXPECT_FALSE(has(r.output, "not an archive of a known kind")) << r.output;
    }
}

TEST_F(CliFaults, DeletingTheLastEntryInAFolderThatCannotBeWrittenSaysWhatFailed) {
    if (::geteuid() == 0 && !haveProgram("setpriv")) GTEST_SKIP() << "running as root without setpriv";
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path folder = dir / "ro", archive = folder / "one.kel";
    fs::create_directories(folder);
    auto r = cli({"create", archive.string(), (dir / "src/c.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    if (::geteuid() == 0) {
        // Folder and archive are handed to the user the command will run as. What stops the
        // deletion is then the folder's mode alone, not someone else's ownership.
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(archive.c_str(), kNobody, kNobody), 0);
    }
    // Removing a file needs write permission on its folder, not on the file. Without it for
    // anyone, the archive can be read but not removed.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // c.txt is the only entry, so deleting it means removing the archive file itself; hence the
    // message names the archive and not the entry.
    r = cliWithoutRights({"delete", archive.string(), "c.txt", "--yes"});
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "cannot delete " + archive.string() + " (Permission denied)")) << r.output;
    EXPECT_EQ(namesOf(readBack(archive)), (std::vector<std::string>{"c.txt"}));

    // The removal takes the archive's lock: while another program holds it, nothing is removed.
    const int held = ::open(archive.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::string out;
    // `env` sets the variable for this one run, with a wait of 100 ms so that the refusal comes
    // quickly.
    EXPECT_EQ(run("/usr/bin/env", {"BRAMBLE_LOCK_WAIT_MS=100", cliPath(), "delete", archive.string(), "c.txt", "--yes"},
                  &out),
              1);
    EXPECT_TRUE(has(out, "is being changed by another program")) << out;
    EXPECT_TRUE(fs::exists(archive));
    ::close(held);
    // With the lock released and the folder writable the same deletion succeeds, and the archive
    // disappears with its last entry.
    r = cli({"delete", archive.string(), "c.txt", "--yes"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(archive));
}

TEST_F(CliFaults, AProtectedArchiveWithNoOneToAskNamesPasswordFile) {
    // The newline that ends the line is not part of the password: the rar and zip archives below
    // are made with the bare word and have to open with the same input.
    writeFile(dir / "pw", "s3cret\n");
    std::vector<fs::path> archives;
    for (const char* name : {"p.kel", "p.dun"}) {
        auto r = cli({"create", (dir / name).string(), "--password-file", (dir / "pw").string(),
                      (dir / "src/c.txt").string()});
        ASSERT_EQ(r.status, 0) << r.output;
        archives.push_back(dir / name);
    }
    // rar and zip only widen the test when they are installed; the two kinds made by bramble-cli
    // are tested in any case.
    if (haveProgram("rar")) {
        std::string out;
        // -hp encrypts the headers too, so even listing the names needs the password. With zip's
        // -P only the data is encrypted.
        ASSERT_EQ(run("rar", {"a", "-ma5", "-hps3cret", "-idq", (dir / "p.rar").string(), "c.txt"}, &out, dir / "src"), 0)
            << out;
        archives.push_back(dir / "p.rar");
    }
    if (haveProgram("zip")) {
        std::string out;
        ASSERT_EQ(run("zip", {"-q", "-P", "s3cret", (dir / "p.zip").string(), "c.txt"}, &out, dir / "src"), 0) << out;
        archives.push_back(dir / "p.zip");
    }
    for (const auto& archive : archives) {
        for (const char* command : {"list", "extract"}) {
            // A ZIP archive lists its names without the password.
            if (archive.extension() == ".zip" && std::string(command) == "list") continue;
            SCOPED_TRACE(archive.filename().string() + " " + command);
            std::string line = "'" + cliPath() + "' " + command + " '" + archive.string() + "'";
            if (std::string(command) == "extract") line += " '" + (dir / "x").string() + "'";
            std::string out;
            // No terminal: standard input from /dev/null, no controlling terminal either.
            EXPECT_EQ(run("setsid", {"-w", "/bin/sh", "-c", line + " </dev/null"}, &out), 1) << out;
            EXPECT_TRUE(has(out, "needs a password: give --password-file")) << out;
            // A password that was not given must not be reported as a wrong one, nor the archive
            // as damaged, whichever reader produced the message.
            EXPECT_FALSE(has(out, "Invalid Password")) << out;
            EXPECT_FALSE(has(out, "Wrong archive password")) << out;
            EXPECT_FALSE(has(out, "Password is incorrect")) << out;
            EXPECT_FALSE(has(out, "damaged")) << out;
        }
        // Given on standard input, it opens.
        std::string out;
        // Here "-" makes standard input the password file. Every archive is extracted into the
        // same folder y and holds c.txt, so from the second one on the file already exists;
        // `--yes` settles that, since standard input is taken by the password.
        EXPECT_EQ(run("/bin/sh", {"-c", "echo s3cret | '" + cliPath() + "' extract '" + archive.string() + "' '" +
                                            (dir / "y").string() + "' --password-file - --yes"},
                      &out),
                  0)
            << out;
    }
}
