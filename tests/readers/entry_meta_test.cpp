// The writers with an entry's metadata: modes after the umask, times with nanoseconds, sparse
// files with holes, symbolic and hard links, folder metadata at the end of a run, one at a time
// and on workers alike.
#include "frame_support.h"
#include "readers/disk_io.h"

#include "common/interaction.h"
#include "platform/platform.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace frame_test;

namespace {

// Entries are written into a temporary folder through the readers' write functions, and what
// landed on disk is then read back with lstat, readFile and read_symlink. ScriptedInteraction
// stands in for the user: it supplies answers and records what was asked, so a test can also check
// that nothing was asked. The first three tests call the writers directly. The last two queue the
// same kind of work on a ParallelOutput for several BRAMBLE_THREADS values, and look at the disk
// only after drain() has returned and the output object is gone.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Uses lstat rather than stat, so a symbolic link reports its own time and link count even when
// its target does not exist. If the call fails, the expectation is recorded and a zeroed struct
// comes back, so the test goes on.
struct stat lstatOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Sets only mode and mtime. The sparse map keeps its default until a test fills it in.
readers::EntryMeta withMode(std::uint32_t mode, std::int64_t seconds = 1600000000, std::uint32_t ns = 0) {
    readers::EntryMeta meta;
    meta.mode = mode;
    meta.mtime = platform::FileTime{seconds, ns};
    return meta;
}

/// BRAMBLE_THREADS for one scope.
class Threads {
public:
    explicit Threads(const char* n) {
        // The old value is copied into a string before setenv runs, because setenv may invalidate
        // the pointer that getenv returned.
        if (const char* old = std::getenv("BRAMBLE_THREADS")) old_ = old;
        ::setenv("BRAMBLE_THREADS", n, 1);
    }
    ~Threads() {
        // An empty old_ stands for no earlier value, so the variable is removed instead of being
        // left behind as empty text.
        if (old_.empty()) ::unsetenv("BRAMBLE_THREADS");
        else ::setenv("BRAMBLE_THREADS", old_.c_str(), 1);
    }
    // A copy would restore the environment a second time when it is destroyed, so copying is ruled
    // out.
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

private:
    std::string old_;
};

} // namespace

TEST(EntryMeta, ModesAfterTheUmaskWithoutSetIdTimesWithNanoseconds) {
    TempDir dir;
    common::ScriptedInteraction ui;
    std::string dest = dir.path().string();
    // The expected modes are computed from the mask in force, so the test does not depend on the
    // umask of whoever runs it.
    const mode_t mask = platform::fileCreationMask();
    struct Case {
        const char* name;
        std::uint32_t stored;
    } cases[] = {{"run.sh", 0755}, {"ro.txt", 0444}, {"suid", 04755}, {"sticky", 01777}, {"sgid", 02750}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(readers::WriteEntryFile(c.name, dest, bytesOf("x"), withMode(c.stored, 1600000000, 123456789), ui), 0);
        const auto st = lstatOf(dir / c.name);
        // The left side keeps all twelve mode bits, so a surviving set-id or sticky bit shows up
        // as a difference. With a umask of 022, the stored 01777 must come out as 0777 & ~022 =
        // 0755, and 04755 as 0755.
        EXPECT_EQ(st.st_mode & 07777, c.stored & 0777 & ~mask);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    }
    // A read-only file is replaced like any other (never written through), once the user agrees.
    ASSERT_EQ(readers::WriteEntryFile("ro.txt", dest, bytesOf("new"), withMode(0644), ui), 0);
    EXPECT_EQ(readFile(dir / "ro.txt"), "new");
    // Exactly one question in the whole test: the five first writes met no existing file. The
    // sizes are 1 for the old "x" and 3 for "new".
    EXPECT_EQ(ui.texts_(), std::vector<std::string>{common::overwriteQuestion((dir / "ro.txt").string(), 1, 3)});
}

TEST(EntryMeta, SparseFileHasItsFullSizeAndHoles) {
    TempDir dir;
    common::ScriptedInteraction ui;
    std::string dest = dir.path().string();
    constexpr std::uint64_t kSize = 8 << 20;
    readers::EntryMeta meta = withMode(0644);
    // Each extent is an offset and a length. Here 5 bytes lie at 4096 and 4096 bytes end exactly
    // at kSize, with everything else a hole.
    meta.sparse = std::vector<platform::SparseExtent>{{4096, 5}, {kSize - 4096, 4096}};
    meta.sparseSize = kSize;
    // The data holds only the mapped pieces, back to back without the holes: 5 + 4096 = 4101
    // bytes, which must equal the sum of the extent lengths.
    std::string data = "hello" + std::string(4096, 'z');
    ASSERT_EQ(readers::WriteEntryFile("holes.bin", dest, bytesOf(data), meta, ui), 0);
    const auto st = lstatOf(dir / "holes.bin");
    EXPECT_EQ(std::uint64_t(st.st_size), kSize);
    // st_blocks counts units of 512 bytes, so the limit is 32 KiB, while a fully written file
    // would need 16384 blocks. The slack leaves room for file systems with larger blocks.
    EXPECT_LE(st.st_blocks, 64); // two pieces, not 8 MiB of zeros
    const std::string back = readFile(dir / "holes.bin");
    EXPECT_EQ(back.substr(4096, 5), "hello");
    EXPECT_EQ(back.substr(0, 4096), std::string(4096, '\0'));
    EXPECT_EQ(back.substr(kSize - 4096), std::string(4096, 'z'));
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000); // set after the size

    // A map that overlaps, or data beyond what the map holds, writes nothing.
    struct Bad {
        const char* name;
        std::vector<platform::SparseExtent> map;
        // Each row breaks one rule. In "overlap" the 20 bytes match the lengths 10 + 10, so only
        // the shared range 5 to 9 is wrong; the last two rows have one byte too many and two too
        // few.
        std::string data;
    } bad[] = {{"overlap", {{0, 10}, {5, 10}}, std::string(20, 'a')},
               {"past-end", {{kSize, 1}}, "a"},
               {"more-data", {{0, 2}}, "abc"},
               {"less-data", {{0, 4}}, "ab"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // Only the map changes; sparseSize is still kSize, which is what puts the single byte of
        // "past-end" beyond the end.
        meta.sparse = b.map;
        std::string reason;
        EXPECT_EQ(readers::WriteEntryFile(b.name, dest, bytesOf(b.data), meta, ui, &reason), 1);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / b.name)));
    }
}

TEST(EntryMeta, SymbolicLinksKeepTheirTargetAndNothingIsWrittenThroughThem) {
    TempDir dir;
    common::ScriptedInteraction ui;
    fs::create_directories(dir / "dest");
    fs::create_directories(dir / "outside");
    std::string dest = (dir / "dest").string();
    const std::string outside = (dir / "outside").string();
    std::string reason;
    // Targets are stored as text, even when they climb out of the folder, are absolute or do not
    // exist. "sub/abs" also needs its parent folder, which the test does not create beforehand.
    for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
             {"rel", "docs/a.txt"}, {"up", "../../x"}, {"abs", outside}, {"sub/abs", "/etc/passwd"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(readers::WriteEntrySymlink(name, dest, target, withMode(0777, 1500000000, 5), ui, &reason), 0) << reason;
        EXPECT_EQ(fs::read_symlink(dir / "dest" / name).string(), target);
        EXPECT_EQ(lstatOf(dir / "dest" / name).st_mtim.tv_sec, 1500000000);
    }
    // A file at a link's place is replaced by the link, a link by another link, each after the
    // overwrite question; "No" keeps what is there.
    writeFile(dir / "dest/was-file", "data");
    ASSERT_EQ(readers::WriteEntrySymlink("was-file", dest, "rel", {}, ui), 0);
    ASSERT_EQ(readers::WriteEntrySymlink("rel", dest, "other", {}, ui), 0);
    EXPECT_EQ(fs::read_symlink(dir / "dest/was-file"), "rel");
    EXPECT_EQ(fs::read_symlink(dir / "dest/rel"), "other");
    // For a link the size in the question is the length of its target text: "docs/a.txt" is 10 and
    // "other" is 5. The plain file counts its content, 4 bytes for "data", against 3 for "rel".
    EXPECT_EQ(ui.texts_(), (std::vector<std::string>{
                               common::overwriteQuestion((dir / "dest/was-file").string(), 4, 3),
                               common::overwriteQuestion((dir / "dest/rel").string(), 10, 5)}));
    // Declining is not a failure: the result is kEntryKept, distinct from the 0 of a written entry
    // and the 1 of a refused one.
    ui.answers = {common::Answer::No};
    EXPECT_EQ(readers::WriteEntrySymlink("rel", dest, "third", {}, ui), readers::kEntryKept);
    EXPECT_EQ(fs::read_symlink(dir / "dest/rel"), "other");
    // Emptied here so that the last check of the test covers only the refusals that follow.
    ui.messages.clear();
    // A later file through the absolute link is refused by name; the outside stays empty.
    EXPECT_EQ(readers::WriteEntryFile("abs/evil.txt", dest, bytesOf("x"), withMode(0644), ui, &reason), 1);
    // The reason names the path component that is the link, not the whole entry. Following "abs"
    // would have put the file in the outside folder.
    EXPECT_EQ(reason, "a symbolic link is in its path (abs)");
    EXPECT_EQ(readers::WriteEntrySymlink("abs/evil", dest, "x", {}, ui, &reason), 1);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    // A folder at its place refuses the link; an unsafe name makes nothing.
    fs::create_directories(dir / "dest/folder");
    EXPECT_EQ(readers::WriteEntrySymlink("folder", dest, "x", {}, ui, &reason), 1);
    EXPECT_EQ(reason, "a folder stands at its place");
    EXPECT_EQ(readers::WriteEntrySymlink("../escape", dest, "x", {}, ui, &reason), 1);
    // Seen from dest, "../escape" would land here. symlink_status does not follow links, so even a
    // dangling one would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "escape")));
    EXPECT_TRUE(ui.messages.empty());
}

TEST(EntryMeta, HardLinksNameOnlyFilesThisRunWrote) {
    for (const char* threads : {"1", "2", "4", "16", ""}) {
        SCOPED_TRACE(threads);
        // Set before the ParallelOutput below is made and restored after it is destroyed, so the
        // value holds for its whole life.
        Threads env(threads);
        TempDir dir;
        common::ScriptedInteraction ui;
        fs::create_directories(dir / "dest");
        writeFile(dir / "dest/old.txt", "the user's"); // there before the run
        writeFile(dir / "secret", "outside");
        std::string dest = (dir / "dest").string();
        std::vector<std::pair<std::string, int>> results;
        {
            readers::ParallelOutput out(dest, ui);
            out.submit(1, "a/file.txt", [&](common::Interaction& log) {
                std::string d = dest;
                return readers::WriteEntryFile("a/file.txt", d, bytesOf("shared"), withMode(0640), log) == 0;
            });
            for (const std::string target : {"a/file.txt", "old.txt", "../secret", "/etc/passwd", "missing"}) {
                const std::string name = "link-" + std::to_string(results.size());
                // The name was built from the size before this row was added, so the links count
                // from link-0. The -1 would remain if the job never ran.
                results.emplace_back(target, -1);
                // Name, target and slot are captured by value because the job may run after this
                // pass of the loop has ended. The slot is an index, not a reference, since adding
                // later rows can move the earlier ones.
                out.inTurn(name, [&, name, target, slot = results.size() - 1] {
                    std::string d = dest, reason;
                    results[slot].second = readers::WriteEntryHardLink(name, d, target, ui, &reason);
                    // Returns true whatever the link call gave. The refusals are expected, and
                    // they are judged from results after the drain.
                    return true;
                });
            }
            EXPECT_TRUE(out.drain());
        }
        EXPECT_EQ(results[0].second, 0);
        // Two names for one file: the original and link-0.
        EXPECT_EQ(lstatOf(dir / "dest/a/file.txt").st_nlink, 2u);
        EXPECT_EQ(readFile(dir / "dest/link-0"), "shared");
        EXPECT_EQ(results[1].second, readers::kLinkTargetNotWritten); // not extracted by this run
        EXPECT_EQ(results[2].second, 1);                              // outside: refused
        EXPECT_EQ(results[3].second, 1);
        EXPECT_EQ(results[4].second, readers::kLinkTargetNotWritten);
        for (const char* unmade : {"link-1", "link-2", "link-3", "link-4"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dest" / unmade))) << unmade;
        // A count of 1 shows that no hard link to this file exists under any name, not just under
        // the names checked above.
        EXPECT_EQ(lstatOf(dir / "secret").st_nlink, 1u);
        EXPECT_EQ(lstatOf(dir / "dest/old.txt").st_nlink, 1u);
    }
}

TEST(EntryMeta, FolderMetadataComesLastTheDeepestFirst) {
    for (const char* threads : {"1", "2", "4", "16", ""}) {
        SCOPED_TRACE(threads);
        Threads env(threads);
        TempDir dir;
        common::ScriptedInteraction ui;
        fs::create_directories(dir / "dest");
        std::string dest = (dir / "dest").string();
        {
            readers::ParallelOutput out(dest, ui);
            // A read-only folder before its content, as tar writes it.
            out.folder("top", [&] { readers::ExtractFolderEntry(dest, "top", ui); return true; },
                       withMode(0555, 1400000000, 7));
            // Needs to create an entry inside "top". Had the 0555 of "top" been applied at once,
            // an ordinary user could not do that.
            out.folder("top/inner", [&] { readers::ExtractFolderEntry(dest, "top/inner", ui); return true; },
                       withMode(0750, 1300000000, 9));
            out.submit(1, "top/inner/f", [&](common::Interaction& log) {
                std::string d = dest;
                return readers::WriteEntryFile("top/inner/f", d, bytesOf("f"), withMode(0644), log) == 0;
            });
            EXPECT_TRUE(out.drain());
        }
        const mode_t mask = platform::fileCreationMask();
        const auto top = lstatOf(dir / "dest/top"), inner = lstatOf(dir / "dest/top/inner");
        EXPECT_EQ(top.st_mode & 07777, 0555 & ~mask);
        // Creating "inner" changes the time of "top", and creating "f" that of "inner". The stored
        // times survive only if they are set after all content is in place.
        EXPECT_EQ(top.st_mtim.tv_sec, 1400000000);
        EXPECT_EQ(top.st_mtim.tv_nsec, 7);
        EXPECT_EQ(inner.st_mode & 07777, 0750 & ~mask);
        EXPECT_EQ(inner.st_mtim.tv_sec, 1300000000);
        EXPECT_EQ(readFile(dir / "dest/top/inner/f"), "f");
        EXPECT_TRUE(ui.messages.empty());
        fs::permissions(dir / "dest/top", fs::perms::owner_all); // so that the folder can be removed
    }
}
