/*
 * Checks the platform layer against the real system: joining untrusted names to a folder, file
 * attributes, the private working folder, running and finding programs, closing descriptors and
 * telling whether a process has ended. The working folder is state of the whole process:
 * ensureWorkingFolder makes it, workingFolder then names it and removeWorkingFolder deletes it.
 * Tests that need a fresh one use TempRoot, which points TMPDIR elsewhere, forgets the current
 * folder and puts the variable back at the end. Files, links and child processes are real, so the
 * order in which a test sets them up matters.
 */
#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(SafeJoin, RefusesEscapes) {
    struct Case { const char* name; bool ok; const char* rel; };
    // Both slashes separate parts, so "..\evil" is refused like its forward form. "a\.." and "."
    // do not leave the destination but name the destination itself, which is no place for a file,
    // and are refused too.
    const Case cases[] = {
        {"docs\\a.txt", true, "docs/a.txt"}, {"docs/a.txt", true, "docs/a.txt"}, {"./a", true, "a"},
        {"..\\evil", false, ""},            {"a/../../b", false, ""},           {"/etc/passwd", false, ""},
        {"\\x", false, ""},                 {"C:\\x", false, ""},               {"", false, ""},
        {"a\\..", false, ""},               {".", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = safeJoin("/dest", c.name);
        EXPECT_EQ(r.has_value(), c.ok);
        // r is tested as well, so that a wrong refusal is reported by the check above and does not
        // dereference an empty optional.
        if (c.ok && r) {
            EXPECT_EQ(*r, fs::path("/dest") / c.rel);
        }
    }
}

TEST(Attributes, ReadOnlyHiddenArchiveFolder) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "a.txt", "x");
    testing_support::writeFile(dir / ".h", "x");
    EXPECT_EQ(fileAttributes(dir / "a.txt"), 32);
    // The values are sums of the DOS attribute bits: 32 archive plus 2 hidden for the leading dot
    // gives 34, a folder is 16, and 32 plus 1 read-only gives the 33 used below.
    EXPECT_EQ(fileAttributes(dir / ".h"), 34);
    EXPECT_EQ(fileAttributes(dir.path()), 16);
    setFileAttributes(dir / "a.txt", 33);
    struct stat st {};
    ::stat((dir / "a.txt").c_str(), &st);
    // The mode is looked at instead of trying to write, since root may write to a read-only file
    // and would hide a missing change.
    EXPECT_FALSE(st.st_mode & S_IWUSR);
    EXPECT_EQ(fileAttributes(dir / "a.txt"), 33);
    setFileAttributes(dir / "a.txt", 32);
    ::stat((dir / "a.txt").c_str(), &st);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
}

TEST(WorkingFolder, PrivateAndRemoved) {
    testing_support::TempDir dir;
    setWorkingFolderForTesting(dir / "work");
    ASSERT_TRUE(ensureWorkingFolder());
    // With a file inside, a plain rmdir would fail, so the removal has to take the contents as
    // well.
    testing_support::writeFile(workingFolder() / "x.temp", "a");
    removeWorkingFolder();
    EXPECT_FALSE(fs::exists(dir / "work"));
}

namespace {
/// TMPDIR pointed elsewhere for one test; the working folder starts afresh.
struct TempRoot {
    std::string old;
    bool had;
    explicit TempRoot(const fs::path& root) : had(std::getenv("TMPDIR") != nullptr) {
        if (had) old = std::getenv("TMPDIR");
        ::setenv("TMPDIR", root.c_str(), 1);
        // An empty path drops the folder chosen so far, so the next ensureWorkingFolder makes one
        // under the new TMPDIR.
        setWorkingFolderForTesting({});
    }
    ~TempRoot() {
        // This comes first, while the folder's path is still known; the reset below forgets it. A
        // TempRoot declared after its TempDir is destroyed before it, so the folder goes before
        // its parent.
        removeWorkingFolder();
        if (had) ::setenv("TMPDIR", old.c_str(), 1);
        else ::unsetenv("TMPDIR");
        setWorkingFolderForTesting({});
    }
};

// lstat does not follow links, so a link put in the folder's place shows its own mode and not that
// of its target. The mask drops the file type and keeps the permission, setuid, setgid and sticky
// bits.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}
} // namespace

TEST(WorkingFolder, NewPrivateFolderEveryTimeNeverAnOldPath) {
    testing_support::TempDir dir;
    TempRoot root(dir.path());
    ASSERT_TRUE(ensureWorkingFolder());
    const fs::path first = workingFolder();
    EXPECT_EQ(first.parent_path(), dir.path());
    EXPECT_TRUE(first.filename().string().starts_with("bramble-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(modeOf(first), 0700u);
    testing_support::writeFile(first / "x.temp", "a");

    // "Clear Temp Folder": the folder goes, and a link planted at its old path is never used.
    removeWorkingFolder();
    EXPECT_FALSE(fs::exists(first));
    fs::create_directories(dir / "planted");
    fs::create_directory_symlink(dir / "planted", first);
    ASSERT_TRUE(ensureWorkingFolder());
    EXPECT_NE(workingFolder(), first);
    EXPECT_EQ(modeOf(workingFolder()), 0700u);

    // A folder replaced behind our back is not taken again either.
    const fs::path second = workingFolder();
    fs::remove_all(second);
    fs::create_directory_symlink(dir / "planted", second);
    // A folder was already made, yet the call must look again: the path now leads through a link,
    // and using it would put private files into planted.
    ASSERT_TRUE(ensureWorkingFolder());
    EXPECT_NE(workingFolder(), second);
    EXPECT_TRUE(fs::is_empty(dir / "planted"));
}

TEST(WorkingFolder, NoPrivateFolderIsAClearFailureWithoutFallback) {
    TempRoot root("/proc"); // no one, not even root, makes folders there
    EXPECT_FALSE(ensureWorkingFolder());
    EXPECT_TRUE(workingFolder().empty());
    // Only the start is compared, as the reason after the colon comes from the system.
    EXPECT_TRUE(workingFolderError().starts_with("Cannot make a private working folder in /proc: ")) << workingFolderError();
}

TEST(WorkingFolder, StaleFoldersOfProgramsThatAreGoneAreRemovedAtTheNextStart) {
    testing_support::TempDir dir;
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string staleName = "bramble-" + std::to_string(gone) + "-aB3dE9";
    // The file is made read-only below. Deleting needs write permission on its folder, not on the
    // file, so the sweep must still manage it.
    testing_support::writeFile(dir / staleName / "secret.bin", "decrypted");
    ::chmod((dir / staleName / "secret.bin").c_str(), 0400);
    ::chmod((dir / staleName).c_str(), 0700);
    const std::string aliveName = "bramble-" + std::to_string(::getppid()) + "-aB3dE9"; // our parent runs
    fs::create_directories(dir / aliveName);
    ::chmod((dir / aliveName).c_str(), 0700);
    fs::create_directories(dir / "elsewhere");
    // The name has the right form and the id of a gone process, but it is a link. The sweep must
    // leave it alone and must not reach keep.txt through it.
    const std::string linkName = "bramble-" + std::to_string(gone) + "-zzzzzz";
    fs::create_directory_symlink(dir / "elsewhere", dir / linkName);
    testing_support::writeFile(dir / "elsewhere/keep.txt", "keep");
    fs::create_directories(dir / "bramble-test-abcdef"); // not one of ours

    // Comes after everything is planted: it resets the working folder, so the next
    // ensureWorkingFolder acts like a program start and sweeps this directory.
    TempRoot root(dir.path());
    ASSERT_TRUE(ensureWorkingFolder());
    EXPECT_FALSE(fs::exists(dir / staleName));
    EXPECT_TRUE(fs::exists(dir / aliveName));
    EXPECT_TRUE(fs::is_symlink(dir / linkName));
    EXPECT_EQ(testing_support::readFile(dir / "elsewhere/keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(dir / "bramble-test-abcdef"));
}

TEST(Processes, RunAndFind) {
    std::string out;
    EXPECT_EQ(runAndWait("sh", {"-c", "echo hi; exit 3"}, {}, &out), 3);
    EXPECT_EQ(out, "hi\n");
    EXPECT_TRUE(findProgram("sh").has_value());
    EXPECT_FALSE(findProgram("no-such-program-here").has_value());
    // 127 is the status a shell gives for a command it cannot find, so a missing program reads the
    // same as one missing inside sh.
    EXPECT_EQ(runAndWait("no-such-program-here", {}), 127);
}

TEST(CloseInBackground, EveryDescriptorHandedOverIsClosed) {
    // The write ends of pipes: the read ends see end of file only once the write ends are closed.
    int readEnds[3];
    for (int& r : readEnds) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        r = fds[0];
        // The descriptor now belongs to the background closer. The test must not touch its number
        // again, as a later pipe may be given the same one.
        closeInBackground(fds[1]);
    }
    closeInBackground(-1); // nothing to close
    for (int r : readEnds) {
        char c;
        EXPECT_EQ(::read(r, &c, 1), 0); // blocks until closed; a descriptor left open hangs the test
        ::close(r);
    }
}

TEST(Processes, AKilledProcessNotYetReapedCountsAsGone) {
    // Its files and locks are gone with it, so what it left may be cleaned up at once.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    // The child needs a moment to exit, so this polls for up to 200 * 5 ms = 1 second. A plain
    // kill(child, 0) would not do as the test, since it still succeeds for a zombie.
    for (int i = 0; i < 200 && !platform::processGone(child); ++i) ::usleep(5000);
    EXPECT_TRUE(platform::processGone(child)); // a zombie until the wait below
    int status = 0;
    // Getting the child's id back shows that it had not been reaped before, so the check above did
    // see a zombie.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(platform::processGone(child));
    // The running test process itself is the counterexample: an answer of true for every id would
    // fail here.
    EXPECT_FALSE(platform::processGone(::getpid()));
}
