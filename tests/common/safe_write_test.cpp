#include "platform/safe_write.h"
#include "support/test_support.h"

#include <algorithm>
#include <utility>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Returns void because the ASSERT macros need it. They leave only this helper, so a caller goes on
// after a failure here, though the test is marked as failed.
void writeAndCommit(SafeFolder& dest, std::string_view name, std::string_view data) {
    SafePathError why;
    auto file = dest.createFile(name, why);
    ASSERT_TRUE(file) << why.reason();
    ASSERT_EQ(::write(file->fd(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
    why = file->commit();
    ASSERT_FALSE(why) << why.reason();
}

// Sorted because a directory is read in no fixed order. Temporary files would appear here too, so
// comparing the full list also proves that none was left.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// stat follows links, so for a link this gives the mode of its target.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(SafeWrite, MakesFoldersWithTheirStoredNamesAndWritesTheFile) {
    TempDir dir;
    fs::create_directory(dir / "BIG");
    // The folder does not exist yet; by default opening it creates it.
    SafeFolder dest(dir / "out");
    ASSERT_TRUE(dest.isOpen()) << dest.error();
    // Backslash and slash both separate folders and the "." part disappears, so the file ends up
    // in big/Sub.
    writeAndCommit(dest, "big\\Sub/./lorem.txt", "lorem");
    EXPECT_EQ(readFile(dir / "out/big/Sub/lorem.txt"), "lorem");
    // The existing folder of another case is not taken for "big".
    fs::create_directory(dir / "out/BIG");
    // Now both big and BIG exist, and the stored name must lead to the one with exactly its
    // spelling.
    writeAndCommit(dest, "big/two.txt", "2");
    EXPECT_EQ(namesIn(dir / "out/big"), (std::vector<std::string>{"Sub", "two.txt"}));
    EXPECT_TRUE(fs::is_empty(dir / "out/BIG"));
    EXPECT_FALSE(dest.makeFolders("empty/inner"));
    EXPECT_TRUE(fs::is_directory(dir / "out/empty/inner"));
}

TEST(SafeWrite, ALinkOnTheWayRefusesTheEntryAndWritesNothingThere) {
    TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "dest/docsx");
    // The link is the second folder of the path, so the check has to cover each part and not only
    // the first.
    fs::create_directory_symlink(dir / "outside", dir / "dest/docsx/docs");
    SafeFolder dest(dir / "dest");
    SafePathError why;
    EXPECT_FALSE(dest.createFile("docsx/docs/x.txt", why));
    EXPECT_EQ(why.problem, SafePathProblem::LinkOnPath);
    // The text names the path as far as the link, relative to the destination, and not the whole
    // entry.
    EXPECT_EQ(why.reason(), "a symbolic link is in its path (docsx/docs)");
    why = dest.makeFolders("docsx/docs/sub");
    EXPECT_EQ(why.problem, SafePathProblem::LinkOnPath);
    // Even a mere look at an entry is refused behind a link, as the answer would describe a file
    // outside.
    EXPECT_FALSE(dest.inspect("docsx/docs/sub/y.txt", why));
    EXPECT_EQ(why.problem, SafePathProblem::LinkOnPath);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    // Other entries still go where they belong.
    writeAndCommit(dest, "docsx/z.txt", "z");
    EXPECT_EQ(readFile(dir / "dest/docsx/z.txt"), "z");
}

TEST(SafeWrite, ALinkAtTheFilesPlaceIsReplacedNeverFollowedOrChanged) {
    TempDir dir;
    writeFile(dir / "outside/target.txt", "keep");
    ::chmod((dir / "outside/target.txt").c_str(), 0444);
    fs::create_directories(dir / "dest");
    fs::create_symlink(dir / "outside/target.txt", dir / "dest/f.txt");
    SafeFolder dest(dir / "dest");
    SafePathError why;
    // The place is examined without following the link, so the result describes the link and not
    // target.txt.
    auto st = dest.inspect("f.txt", why);
    ASSERT_TRUE(st);
    EXPECT_TRUE(S_ISLNK(st->st_mode));

    SafePathError ro;
    auto file = dest.createFile("f.txt", ro);
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file->fd(), "new", 3), 3);
    // Asked for before the commit, so the file already has its final mode when it appears under
    // its name.
    EXPECT_TRUE(file->setReadOnly());
    EXPECT_FALSE(file->commit());
    EXPECT_FALSE(fs::is_symlink(dir / "dest/f.txt"));
    EXPECT_EQ(readFile(dir / "dest/f.txt"), "new");
    // No write bit is left for owner, group or others.
    EXPECT_EQ(modeOf(dir / "dest/f.txt") & 0222, 0u);
    EXPECT_EQ(readFile(dir / "outside/target.txt"), "keep");
    // Mode and content of the target are both checked: setting read-only through the link would
    // change the one, writing through it the other.
    EXPECT_EQ(modeOf(dir / "outside/target.txt"), 0444u);

    fs::create_symlink(dir / "outside/target.txt", dir / "dest/g.txt");
    EXPECT_FALSE(dest.removeFile("g.txt"));
    // symlink_status looks at the link itself. Plain exists would follow it and report on
    // target.txt instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dest/g.txt")));
    EXPECT_EQ(readFile(dir / "outside/target.txt"), "keep");
}

TEST(SafeWrite, RefusedNamesAndPlaces) {
    TempDir dir;
    writeFile(dir / "dest/plain", "x");
    fs::create_directories(dir / "dest/folder");
    SafeFolder dest(dir / "dest");
    struct Case {
        const char* name;
        SafePathProblem problem;
    };
    // "plain/x.txt" would need a file to act as a folder, and "folder" would put a file where a
    // folder is. "x/../.." climbs above the destination although it starts inside it, and "./."
    // leaves no name at all.
    const Case cases[] = {
        {"", SafePathProblem::UnsafeName},          {"/etc/passwd", SafePathProblem::UnsafeName},
        {"\\x", SafePathProblem::UnsafeName},       {"C:\\x", SafePathProblem::UnsafeName},
        {"a/../../b", SafePathProblem::UnsafeName}, {"./.", SafePathProblem::UnsafeName},
        {"plain/x.txt", SafePathProblem::FileOnPath}, {"folder", SafePathProblem::FolderAtPlace},
        {"x/../..", SafePathProblem::UnsafeName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SafePathError why;
        EXPECT_FALSE(dest.createFile(c.name, why));
        EXPECT_EQ(why.problem, c.problem);
        EXPECT_FALSE(why.reason().empty());
    }
    SafePathError why;
    // 300 bytes are more than the 255 that common Linux file systems allow for one name. The name
    // has no forbidden part, so the refusal comes from the system and its text is passed on.
    EXPECT_FALSE(dest.createFile(std::string(300, 'n'), why));
    EXPECT_EQ(why.problem, SafePathProblem::SystemError);
    EXPECT_EQ(why.reason(), "File name too long");
    // The refused names left nothing behind, neither a first folder such as a or x nor a temporary
    // file.
    EXPECT_EQ(namesIn(dir / "dest"), (std::vector<std::string>{"folder", "plain"}));
}

TEST(SafeWrite, PartialOutputIsRemoved) {
    TempDir dir;
    SafeFolder dest(dir / "dest");
    {
        SafePathError why;
        auto file = dest.createFile("a/cut.bin", why);
        ASSERT_TRUE(file);
        ASSERT_EQ(::write(file->fd(), "abc", 3), 3);
        // Two ways to give a file up are tried: an explicit discard, and going out of scope
        // without a commit.
        file->discard();
        auto dropped = dest.createFile("a/dropped.bin", why); // goes out of scope uncommitted
        ASSERT_TRUE(dropped);
    }
    // Checked after the block, when both files have been destroyed. The folder a, made on the way,
    // stays.
    EXPECT_TRUE(fs::is_empty(dir / "dest/a"));
    // A missing folder the user chose cannot be opened without `create`.
    SafeFolder missing(dir / "none", false);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// Staging files (written by extraction workers) placed later: the same rules as createFile.
TEST(SafeWrite, StagedFilesArePlacedWithTheSameRules) {
    TempDir dir;
    const fs::path dest = dir / "dest", outside = dir / "outside";
    fs::create_directories(outside);
    // Opening the folder creates dest, so this has to come before the links and the folder planted
    // in it.
    SafeFolder folder(dest);
    fs::create_symlink(outside, dest / "link");
    fs::create_symlink(outside / "target.txt", dest / "at-place.txt");
    fs::create_directories(dest / "folder.txt");
    writeFile(outside / "target.txt", "untouched");

    struct Case {
        const char* name;
        SafePathProblem problem;
    };
    // The two successes are a path whose folders do not exist yet and a link at the file's own
    // place, which is replaced. A link further up the path is refused.
    for (const Case& c : {Case{"a/b/new.txt", SafePathProblem::None}, Case{"at-place.txt", SafePathProblem::None},
                          Case{"link/x.txt", SafePathProblem::LinkOnPath},
                          Case{"folder.txt", SafePathProblem::FolderAtPlace},
                          Case{"../up.txt", SafePathProblem::UnsafeName}}) {
        SCOPED_TRACE(c.name);
        SafePathError why;
        // Called through a const reference, which shows that making a staging file does not change
        // the folder object. No entry name is given yet; place checks it later.
        auto file = std::as_const(folder).createStagingFile(why);
        ASSERT_TRUE(file) << why.reason();
        ASSERT_EQ(::write(file->fd(), "new", 3), 3);
        // Only here are the name checked and missing folders made, so a refused name costs no more
        // than the staging file.
        EXPECT_EQ(folder.place(*file, c.name).problem, c.problem);
        if (c.problem == SafePathProblem::None) {
            EXPECT_EQ(readFile(dest / c.name), "new");
        }
    }
    EXPECT_EQ(readFile(outside / "target.txt"), "untouched");
    // Neither up.txt nor x.txt may turn up outside, and target.txt stays the only file there.
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"target.txt"});
    // No staging file is left behind, placed or not.
    EXPECT_EQ(namesIn(dest), (std::vector<std::string>{"a", "at-place.txt", "folder.txt", "link"}));
    // The link gave way to a plain file with the new content.
    EXPECT_FALSE(fs::is_symlink(dest / "at-place.txt"));
}

TEST(SafeWrite, FolderTableMakesNewFilesInPlaceAndReplacesOthersBesideThem) {
    TempDir dir;
    writeFile(dir / "outside/target.txt", "keep");
    writeFile(dir / "dest/old/f.txt", "old");
    fs::create_symlink(dir / "outside/target.txt", dir / "dest/old/link.txt");
    fs::create_directories(dir / "dest/old/folder.txt");
    fs::create_directory_symlink(dir / "outside", dir / "dest/linked");
    writeFile(dir / "dest/plain", "a file");
    SafeFolder dest(dir / "dest");
    FolderTable table(dest);
    SafePathError why;
    std::vector<std::string> made;

    // New folders are made once and reported; the second file finds its folder open.
    auto folder = table.folderOf(*entryPathParts("new/sub/a.txt"), why, made);
    ASSERT_TRUE(folder) << why.reason();
    EXPECT_EQ(made, (std::vector<std::string>{"new", "new/sub"}));
    made.clear();
    EXPECT_EQ(table.folderOf(*entryPathParts("new\\sub\\b.txt"), why, made), folder);
    EXPECT_TRUE(made.empty());

    // Nothing there: the file is written beside its place (a kill never leaves part of it under
    // its name) and the commit moves it there without replacing anything.
    auto file = table.createFile(folder, "a.txt", why);
    ASSERT_TRUE(file) << why.reason();
    EXPECT_TRUE(file->inPlace());
    EXPECT_FALSE(fs::exists(dir / "dest/new/sub/a.txt"));
    ASSERT_EQ(::write(file->fd(), "new", 3), 3);
    EXPECT_FALSE(file->commit());
    EXPECT_EQ(readFile(dir / "dest/new/sub/a.txt"), "new");
    // Discarded before its commit, a file begun in place goes again.
    file = table.createFile(folder, "b.txt", why);
    ASSERT_TRUE(file);
    file->discard();
    EXPECT_EQ(namesIn(dir / "dest/new/sub"), (std::vector<std::string>{"a.txt"}));

    // A file or a link at the place: a temporary beside it, renamed over it, the link's target untouched.
    auto old = table.folderOf(*entryPathParts("old/x"), why, made);
    ASSERT_TRUE(old);
    for (const char* name : {"f.txt", "link.txt"}) {
        SCOPED_TRACE(name);
        file = table.createFile(old, name, why);
        ASSERT_TRUE(file) << why.reason();
        EXPECT_FALSE(file->inPlace());
        ASSERT_EQ(::write(file->fd(), "replaced", 8), 8);
        // Closed early, the file waits beside its place until the commit moves it.
        EXPECT_FALSE(file->closeFile());
        EXPECT_EQ(readFile(dir / "dest/old/f.txt"), std::string(name) == "f.txt" ? "old" : "replaced");
        EXPECT_FALSE(file->commit());
        EXPECT_FALSE(fs::is_symlink(dir / "dest/old" / name));
        EXPECT_EQ(readFile(dir / "dest/old" / name), "replaced");
    }
    EXPECT_EQ(readFile(dir / "outside/target.txt"), "keep");
    EXPECT_FALSE(table.createFile(old, "folder.txt", why));
    EXPECT_EQ(why.problem, SafePathProblem::FolderAtPlace);
    EXPECT_EQ(namesIn(dir / "dest/old"), (std::vector<std::string>{"f.txt", "folder.txt", "link.txt"}));

    // A link or a file on the way refuses the folder and makes nothing through it.
    EXPECT_FALSE(table.folderOf(*entryPathParts("linked/sub/x.txt"), why, made));
    EXPECT_EQ(why.problem, SafePathProblem::LinkOnPath);
    EXPECT_FALSE(table.folderOf(*entryPathParts("plain/x.txt"), why, made));
    EXPECT_EQ(why.problem, SafePathProblem::FileOnPath);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(namesIn(dir / "outside"), (std::vector<std::string>{"target.txt"}));
}

TEST(SafeWrite, ANewFileHasNoNameUntilItsCommitAndNeverTakesAPlaceInUse) {
    TempDir dir;
    writeFile(dir / "outside/target.txt", "keep");
    writeFile(dir / "dest/old.txt", "old");
    fs::create_symlink(dir / "outside/target.txt", dir / "dest/link.txt");
    fs::create_directories(dir / "dest/folder.txt");
    SafeFolder dest(dir / "dest");
    FolderTable table(dest);
    SafePathError why;
    std::vector<std::string> made;
    // A folder the table makes holds only what the run puts there; the destination was there.
    auto fresh = table.folderOf(*entryPathParts("new/x"), why, made);
    ASSERT_TRUE(fresh) << why.reason();
    auto old = table.folderOf(*entryPathParts("x"), why, made);
    ASSERT_TRUE(old) << why.reason();

    // Written, with its mode and time, while nothing in the folder shows it.
    auto file = table.createNewFile(fresh, "a.txt", why, 0640);
    ASSERT_TRUE(file) << why.reason();
    ASSERT_TRUE(file->inPlace());
    ASSERT_EQ(::write(file->fd(), "fresh", 5), 5);
    ASSERT_TRUE(file->applyMeta({.mode = 0640, .mtime = FileTime{1700000000, 5}}));
    EXPECT_FALSE(file->closeFile()); // stays open: closed, it would be gone
    EXPECT_TRUE(fs::is_empty(dir / "dest/new"));
    EXPECT_FALSE(file->commit());
    EXPECT_EQ(readFile(dir / "dest/new/a.txt"), "fresh");
    EXPECT_EQ(modeOf(dir / "dest/new/a.txt"), permittedMode(0640));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dest/new/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);

    // Something came to the place meanwhile (a file, a link, a folder): nothing is replaced or
    // followed, and nothing of the new file is left.
    writeFile(dir / "dest/new/came.txt", "came");
    fs::create_symlink(dir / "outside/target.txt", dir / "dest/new/link.txt");
    fs::create_directories(dir / "dest/new/folder.txt");
    for (const char* name : {"a.txt", "came.txt", "link.txt", "folder.txt"}) {
        SCOPED_TRACE(name);
        file = table.createNewFile(fresh, name, why);
        ASSERT_TRUE(file) << why.reason();
        ASSERT_EQ(::write(file->fd(), "other", 5), 5);
        if (!file->inPlace()) continue; // a file system without unnamed files looked first
        EXPECT_EQ(file->commit().problem, SafePathProblem::PlaceTaken);
    }
    EXPECT_EQ(readFile(dir / "dest/new/a.txt"), "fresh");
    EXPECT_EQ(readFile(dir / "dest/new/came.txt"), "came");
    EXPECT_TRUE(fs::is_symlink(dir / "dest/new/link.txt"));
    EXPECT_EQ(readFile(dir / "outside/target.txt"), "keep");
    EXPECT_EQ(namesIn(dir / "dest/new"), (std::vector<std::string>{"a.txt", "came.txt", "folder.txt", "link.txt"}));

    // In a folder that was there, what stands at the place is seen before a byte is written: a
    // file or link gets a temporary beside it (the question comes first), a folder refuses.
    for (const char* name : {"old.txt", "link.txt"}) {
        SCOPED_TRACE(name);
        file = table.createNewFile(old, name, why);
        ASSERT_TRUE(file) << why.reason();
        EXPECT_FALSE(file->inPlace());
        file->discard();
    }
    EXPECT_FALSE(table.createNewFile(old, "folder.txt", why));
    EXPECT_EQ(why.problem, SafePathProblem::FolderAtPlace);
    file = table.createNewFile(old, "b.txt", why);
    ASSERT_TRUE(file) << why.reason();
    EXPECT_TRUE(file->inPlace());
    file->discard(); // discarded, it leaves nothing
    EXPECT_EQ(namesIn(dir / "dest"), (std::vector<std::string>{"folder.txt", "link.txt", "new", "old.txt"}));
    EXPECT_EQ(readFile(dir / "dest/old.txt"), "old");
}
