// Unix metadata of 7z archives made on Linux (`7z a -snl`): modes, symbolic links and times come
// out of hatch-cli as bsdtar writes them, and a link never leads a later entry out of the destination.
#include "plugin_support.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace hatch_test;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

/// Sets a path's modification time (not following a link) to seconds + nanoseconds.
void setTime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    // The first element is the access time and the second the modification time; both get the same
    // value.
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// What bsdtar and we must agree on for each path below root: type, permission bits, link target, mtime.
std::map<std::string, std::string> metadata(const fs::path& root) {
    std::map<std::string, std::string> out;
    // The iterator does not follow links to folders, so such a link is recorded as a link and its
    // target is not walked.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        // A path that can't be read is left out, which then shows up as a difference between the
        // two maps.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::string line = S_ISLNK(st.st_mode) ? "link " + fs::read_symlink(it->path()).string()
                           : S_ISDIR(st.st_mode) ? "folder"
                                                 : "file " + std::to_string(st.st_size);
        // Links get no mode in their line, since Linux does not use a link's own permission bits.
        if (!S_ISLNK(st.st_mode)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(st.st_mode & 07777));
            line += mode;
        }
        // The nanoseconds are not padded, so 100 ns prints as ".100". The text is meant for
        // equality checks, not to be read as a decimal fraction.
        line += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        out[it->path().lexically_relative(root).string()] = line;
    }
    return out;
}

} // namespace

TEST(HatchMetadata, ModesLinksAndTimesComeOutAsBsdtarWritesThem) {
    if (!haveSevenZip() || !testing_support::haveProgram("bsdtar")) GTEST_SKIP() << "7z or bsdtar is not installed";
    TempDir dir;
    const fs::path t = dir / "t";
    fs::create_directories(t / "bin");
    fs::create_directories(t / "locked");
    writeFile(t / "bin" / "run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(t / "bin" / "run.sh", static_cast<fs::perms>(0755));
    writeFile(t / "readonly.txt", "read only");
    fs::permissions(t / "readonly.txt", static_cast<fs::perms>(0444));
    writeFile(t / "locked" / "inside.txt", "in a folder without write permission");
    fs::create_symlink("bin/run.sh", t / "to-file");
    fs::create_symlink("bin", t / "to-folder");
    fs::create_symlink("/etc/passwd", t / "absolute");
    // Resolves to "outside" beside t, which doesn't exist. The link must be restored as it is, and
    // extraction must not create its target.
    fs::create_symlink("../../outside", t / "bin" / "up");
    // Fixed times with a fraction; the folders' own, set after their content.
    setTime(t / "bin" / "run.sh", 1588748889, 123456700);
    // The order of these calls matters: making or changing entries in a folder updates its time,
    // so folders come after their content and t comes last.
    setTime(t / "readonly.txt", 1500000000, 0);
    setTime(t / "locked" / "inside.txt", 1400000000, 500000000);
    setTime(t / "to-file", 1300000000, 0);
    setTime(t / "bin" / "up", 1300000001, 0);
    setTime(t / "to-folder", 1300000002, 0);
    setTime(t / "absolute", 1300000003, 0);
    setTime(t / "bin", 1200000000, 700000000);
    // Only now, because inside.txt could not have been created in a folder without write
    // permission. Changing the mode leaves the modification time alone.
    fs::permissions(t / "locked", static_cast<fs::perms>(0555));
    setTime(t / "locked", 1100000000, 0);
    // 100 ns is the smallest step a 7z time can hold, so this value shows whether the full
    // precision survives.
    setTime(t, 1000000000, 100);

    std::string out;
    ASSERT_EQ(run("7z", {"a", "-snl", "m.7z", "t"}, &out, dir.path()), 0) << out;
    const mode_t old = ::umask(022); // modes above are all unchanged by it, as bsdtar -p keeps them
    const int status = run(cliPath().string(), {"extract", "m.7z", "ours"}, &out, dir.path());
    ::umask(old);
    EXPECT_EQ(status, 0) << out;
    fs::create_directories(dir / "theirs");
    ASSERT_EQ(run("bsdtar", {"-xpf", "../m.7z"}, &out, dir / "theirs"), 0) << out;
    const auto ours = metadata(dir / "ours"), theirs = metadata(dir / "theirs");
    EXPECT_EQ(ours, theirs);
    // These fixed values guard against both extractions being wrong in the same way. The first 11
    // characters of the next line are exactly "folder 0555".
    EXPECT_EQ(ours.at("t/to-folder"), "link bin 1300000002.0");
    EXPECT_EQ(ours.at("t/locked").substr(0, 11), "folder 0555");
    EXPECT_FALSE(fs::exists(dir / "outside"));
    // Gives write permission back on all three copies, since files in a folder without it can't be
    // deleted by an ordinary user.
    fs::permissions(dir / "ours" / "t" / "locked", fs::perms::owner_all);
    fs::permissions(dir / "theirs" / "t" / "locked", fs::perms::owner_all);
    fs::permissions(t / "locked", fs::perms::owner_all);
}

TEST(HatchMetadata, AnEntryBelowALinkIsRefusedByNameAndNothingIsWrittenOutside) {
    if (!haveSevenZip()) GTEST_SKIP() << "7z is not installed";
    TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "make" / "t");
    std::string out;
    // First the link, then a file whose path runs through it.
    fs::create_symlink((dir / "outside").string(), dir / "make" / "t" / "esc");
    // The archive is built in two steps because a disk can't hold both at once: t/esc goes in as a
    // link, then is replaced by a real folder whose x.txt is added to the same archive.
    ASSERT_EQ(run("7z", {"a", "-snl", "../h.7z", "t"}, &out, dir / "make"), 0) << out;
    fs::remove(dir / "make" / "t" / "esc");
    fs::create_directories(dir / "make" / "t" / "esc");
    writeFile(dir / "make" / "t" / "esc" / "x.txt", "escaped");
    ASSERT_EQ(run("7z", {"a", "../h.7z", "t/esc/x.txt"}, &out, dir / "make"), 0) << out;

    EXPECT_EQ(run(cliPath().string(), {"extract", "h.7z", "dest"}, &out, dir.path()), 1);
    EXPECT_NE(out.find("Could not create file (a symbolic link is in its path (t/esc)) - dest/t/esc/x.txt"),
              std::string::npos)
        << out;
    // The link itself is legitimate and must come out with its target unchanged; only the entry
    // below it is refused.
    EXPECT_TRUE(fs::is_symlink(dir / "dest" / "t" / "esc"));
    EXPECT_EQ(fs::read_symlink(dir / "dest" / "t" / "esc"), dir / "outside");
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(HatchMetadata, ArchivesMadeByHatchKeepTheModesAs7zDoes) {
    TempDir dir;
    fs::create_directories(dir / "t");
    writeFile(dir / "t" / "run.sh", "#!/bin/sh\n");
    fs::permissions(dir / "t" / "run.sh", static_cast<fs::perms>(0755));
    writeFile(dir / "t" / "readonly.txt", "r");
    fs::permissions(dir / "t" / "readonly.txt", static_cast<fs::perms>(0444));
    std::string out;
    ASSERT_EQ(run(cliPath().string(), {"add", "h.7z", "t"}, &out, dir.path()), 0) << out;
    // Set for the extraction only and put back before the check, because the umask belongs to the
    // whole process and the program inherits it.
    const mode_t old = ::umask(022);
    const int status = run(cliPath().string(), {"extract", "h.7z", "out"}, &out, dir.path());
    ::umask(old);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(fs::status(dir / "out" / "t" / "run.sh").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(dir / "out" / "t" / "readonly.txt").permissions() & fs::perms::all,
              static_cast<fs::perms>(0444));
    // A plain return and not a skip, because the round trip above has already been tested without
    // 7z.
    if (!haveSevenZip()) return;
    ASSERT_EQ(run("7z", {"l", "-slt", "h.7z"}, &out, dir.path()), 0) << out;
    EXPECT_NE(out.find("Attributes = A -rwxr-xr-x"), std::string::npos) << out;
}

TEST(HatchMetadata, ManyFoldersInTheArchivesOrderComeOutAsBsdtarWritesThem) {
    if (!haveSevenZip() || !testing_support::haveProgram("bsdtar")) GTEST_SKIP() << "7z or bsdtar is not installed";
    TempDir dir;
    const fs::path t = dir / "t";
    // 7z stores files by suffix, so the files of one folder come far apart; more folders than
    // the descriptor limit below lets the program hold open at once.
    for (int i = 0; i < 40; ++i) {
        const fs::path folder = t / ("d" + std::to_string(i)) / "sub";
        fs::create_directories(folder);
        for (const char* suffix : {".c", ".h", ".txt"}) {
            const fs::path file = folder / (std::string("f") + suffix);
            writeFile(file, file.string());
            setTime(file, 1500000000 + i, 250000000);
        }
        if (i % 3 == 0) fs::permissions(folder / "f.c", static_cast<fs::perms>(0750));
        fs::create_symlink("f.h", folder / "link.h");
        // Must follow the link's creation, which changes the folder's time. The chmod after it
        // does not, and the parent's time comes last, once sub is in place.
        setTime(folder, 1400000000 + i, 0);
        if (i % 4 == 0) fs::permissions(folder, static_cast<fs::perms>(0750));
        setTime(folder.parent_path(), 1300000000 + i, 0);
    }
    std::string out;
    ASSERT_EQ(run("7z", {"a", "-snl", "m.7z", "t"}, &out, dir.path()), 0) << out;
    const mode_t old = ::umask(022);
    // The limit is set in a shell so that it binds the program and not this test. With sh -c, the
    // first argument after the script becomes $0, here the path of hatch-cli.
    const int status = run("sh", {"-c", "ulimit -n 48 && exec \"$0\" extract m.7z ours", cliPath().string()}, &out,
                           dir.path());
    ::umask(old);
    EXPECT_EQ(status, 0) << out;
    fs::create_directories(dir / "theirs");
    ASSERT_EQ(run("bsdtar", {"-xpf", "../m.7z"}, &out, dir / "theirs"), 0) << out;
    const auto ours = metadata(dir / "ours"), theirs = metadata(dir / "theirs");
    // One for t, and for each of the 40 numbered folders six: itself, sub, three files and the
    // link, 241 in all. Without this count, two equally incomplete results would pass.
    EXPECT_EQ(ours.size(), 1u + 40u * 6u);
    EXPECT_EQ(ours, theirs);
}
