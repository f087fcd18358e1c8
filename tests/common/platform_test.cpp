#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

TEST(SafeJoin, RefusesEscapes) {
    struct Case { const char* name; bool ok; const char* rel; };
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
    EXPECT_EQ(fileAttributes(dir / ".h"), 34);
    EXPECT_EQ(fileAttributes(dir.path()), 16);
    setFileAttributes(dir / "a.txt", 33);
    struct stat st {};
    ::stat((dir / "a.txt").c_str(), &st);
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
    testing_support::writeFile(workingFolder() / "x.temp", "a");
    removeWorkingFolder();
    EXPECT_FALSE(fs::exists(dir / "work"));
}

TEST(Processes, RunAndFind) {
    std::string out;
    EXPECT_EQ(runAndWait("sh", {"-c", "echo hi; exit 3"}, {}, &out), 3);
    EXPECT_EQ(out, "hi\n");
    EXPECT_TRUE(findProgram("sh").has_value());
    EXPECT_FALSE(findProgram("no-such-program-here").has_value());
    EXPECT_EQ(runAndWait("no-such-program-here", {}), 127);
}

TEST(CloseInBackground, EveryDescriptorHandedOverIsClosed) {
    // The write ends of pipes: the read ends see end of file only once the write ends are closed.
    int readEnds[3];
    for (int& r : readEnds) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        r = fds[0];
        closeInBackground(fds[1]);
    }
    closeInBackground(-1); // nothing to close
    for (int r : readEnds) {
        char c;
        EXPECT_EQ(::read(r, &c, 1), 0); // blocks until closed; a descriptor left open hangs the test
        ::close(r);
    }
}
