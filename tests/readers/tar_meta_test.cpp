// TAR archives made by GNU tar come out as bsdtar -xpf writes them: modes (after the umask),
// symbolic links, hard links, sparse files with their holes, and the times of files, links and
// folders, one entry at a time and on workers alike; hostile links write nothing outside.
#include "frame_support.h"

#include "platform/platform.h"

#include <cstdlib>
#include <map>
#include <random>
#include <sys/stat.h>

using namespace frame_test;

namespace {

/// What extraction decides of every path below `root`: type and permission bits, link target,
/// link count, size and modification time (nanoseconds when `nanoseconds`).
std::map<std::string, std::string> metadata(const fs::path& root, bool nanoseconds) {
    // Keyed by relative path, so two trees compare equal whatever order their folders are read in.
    std::map<std::string, std::string> out;
    const mode_t mask = platform::fileCreationMask();
    // The iterator does not descend through symbolic links to folders, so such a link gives one
    // row and its target's contents are not listed twice.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // bsdtar -p keeps stored modes whole; a normal user's extraction takes the umask off.
        const mode_t mode = S_ISLNK(st.st_mode) ? st.st_mode : (st.st_mode & ~mask);
        // The mode includes the type bits, so a file and a folder with equal permissions still
        // differ: a regular file with 0755 gives 33261.
        std::string row = std::to_string(mode) + " n" + std::to_string(st.st_nlink) + " t" +
                          std::to_string(st.st_mtim.tv_sec);
        if (nanoseconds) row += "." + std::to_string(st.st_mtim.tv_nsec);
        // A folder's size depends on the file system and its history, not on the archive, so it is
        // left out.
        if (!S_ISDIR(st.st_mode)) row += " s" + std::to_string(st.st_size);
        if (S_ISLNK(st.st_mode)) row += " -> " + fs::read_symlink(it->path()).string();
        out[it->path().lexically_relative(root).string()] = row;
    }
    return out;
}

// Space really allocated, in units of 512 bytes on Linux. Holes take none, so a sparse file has
// far fewer blocks than its size suggests.
blkcnt_t blocksOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_blocks;
}

/// The source tree: an executable script, a read-only file, links to a file and to a folder
/// (relative and absolute targets), a hard link, an 8 MiB sparse file with two small pieces,
/// fixed times with fractions of a second on files, links and folders.
void writeTree(const fs::path& src) {
    const fs::path t = src / "tree";
    writeFile(t / "run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((t / "run.sh").c_str(), 0755);
    writeFile(t / "ro.txt", "read only\n");
    writeFile(t / "sub/deep/file.txt", "data\n");
    fs::create_symlink("sub/deep/file.txt", t / "to-file");
    fs::create_symlink("sub", t / "to-folder");
    fs::create_symlink("/etc/hostname", t / "absolute");
    // The target does not exist in the tree. The link has to come out as text, without being
    // followed or checked for a target.
    fs::create_symlink("../../outside/x", t / "sub/up");
    fs::create_hard_link(t / "sub/deep/file.txt", t / "hard.txt");
    // truncate only sets the length, so the file starts as one hole of 8388608 bytes.
    ASSERT_NO_FATAL_FAILURE(tool(src, "truncate", {"-s", "8M", "tree/sparse.bin"}));
    // With bs=1 the seek counts bytes, and conv=notrunc stops dd from cutting the file off after
    // the piece it writes. The pieces lie far apart, so holes remain before, between and after
    // them.
    ASSERT_NO_FATAL_FAILURE(tool(src, "sh", {"-c", "printf abc | dd of=tree/sparse.bin bs=1 seek=1000000 conv=notrunc 2>/dev/null &&"
                                                   " printf xyz | dd of=tree/sparse.bin bs=1 seek=7000000 conv=notrunc 2>/dev/null"}));
    // Twelve pieces: more than an old GNU header holds, so extension headers follow it.
    ASSERT_NO_FATAL_FAILURE(tool(src, "sh", {"-c", "truncate -s 30M tree/many.bin && for i in 1 2 3 4 5 6 7 8 9 10 11 12; do"
                                                   " printf piece$i | dd of=tree/many.bin bs=1 seek=$((i * 2000000)) conv=notrunc"
                                                   " 2>/dev/null; done"}));
    int n = 0;
    // Times are set once everything exists, because creating an entry changes the time of its
    // folder. hard.txt is not named: it shares the time of sub/deep/file.txt, being the same file.
    for (const char* p : {"run.sh", "ro.txt", "sub/deep/file.txt", "sparse.bin", "to-file", "to-folder", "absolute",
                          "sub/up", "sub/deep", "sub", "."}) {
        // Each path gets its own time. For to-folder n is 5, which gives 2021-06-15
        // 10:25:35.123456785; the listing check in the first test expects that time to the second.
        const std::string when = "2021-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10) + " 10:2" +
                                 std::to_string(n % 10) + ":3" + std::to_string(n % 10) + ".12345678" + std::to_string(n % 10);
        // -h sets the time of a link itself; without it touch would follow the link and change its
        // target.
        ASSERT_NO_FATAL_FAILURE(tool(t, "touch", {"-h", "-d", when, p}));
        ++n;
    }
    ::chmod((t / "ro.txt").c_str(), 0444);
}

// Runs the command-line program as a separate process, with a temporary folder for archives and
// results. Tests check that cli exists before they use it and skip if it was not built. The thread
// count reaches the program through the environment, which the child process inherits.
class Extraction {
public:
    TempDir dir;
    fs::path cli = testing_support::binDir() / "bramble-cli";

    /// bramble-cli extract into a fresh folder with BRAMBLE_THREADS=`threads`; its status.
    int extract(const fs::path& archive, const fs::path& dest, const char* threads, std::string* output = nullptr) {
        fs::create_directories(dest);
        ::setenv("BRAMBLE_THREADS", threads, 1);
        std::string text;
        // The variable has to be set before this call and is removed after it, so that later runs
        // do not inherit this thread count.
        const int status = testing_support::run(cli.string(), {"extract", archive.string(), dest.string()}, &text, dir.path());
        ::unsetenv("BRAMBLE_THREADS");
        if (output) *output = text;
        return status;
    }
};

/// One raw TAR header with a link name (type 1 or 2), checksum fixed.
std::string linkHeader(const std::string& name, char type, const std::string& target) {
    // The size is 0 because a link entry has no data blocks; the next header follows at once.
    std::string h = tarHeader(name, 0, type);
    // The link name field is 100 bytes at offset 157. As many bytes are replaced as are put in, so
    // the header keeps its length; a longer target is cut to 100 bytes.
    h.replace(157, std::min<std::size_t>(target.size(), 100), target.substr(0, 100));
    // The checksum covers the link name, so it is computed last.
    fixTarChecksum(h);
    return h;
}

} // namespace

// bsdtar's extraction of the same archive is the reference. Each format is unpacked by bsdtar once
// and by bramble-cli at several thread counts, and all trees must have the same metadata.
TEST(TarMeta, TreesComeOutAsBsdtarWritesThem) {
    REQUIRE_TOOL("tar");
    REQUIRE_TOOL("bsdtar");
    Extraction x;
    if (!fs::exists(x.cli)) GTEST_SKIP() << "bramble-cli not built";
    ASSERT_NO_FATAL_FAILURE(writeTree(x.dir / "src"));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // nanoseconds is set for the pax formats, whose records can hold fractions of a second;
        // GNU and ustar headers hold whole seconds. sparse is set where -S made tar store the
        // holes.
        bool nanoseconds, sparse;
    } cases[] = {
        {"gnu", {"--format=gnu", "-S"}, false, true},
        {"pax-0.0", {"--format=pax", "-S", "--sparse-version=0.0"}, true, true},
        {"pax-0.1", {"--format=pax", "-S", "--sparse-version=0.1"}, true, true},
        {"pax-1.0", {"--format=pax", "-S", "--sparse-version=1.0"}, true, true},
        {"ustar", {"--format=ustar"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = x.dir / (std::string(c.name) + ".tar");
        std::vector<std::string> args = c.options;
        for (const char* a : {"-cf", archive.c_str(), "tree"}) args.emplace_back(a);
        ASSERT_NO_FATAL_FAILURE(tool(x.dir / "src", "tar", args));
        const fs::path ref = x.dir / c.name / "bsdtar";
        fs::create_directories(ref);
        ASSERT_NO_FATAL_FAILURE(tool(x.dir.path(), "bsdtar", {"-xpf", archive.string(), "-C", ref.string()}));
        // Taken once per format, then compared with the result for each thread count.
        const auto want = metadata(ref, c.nanoseconds);
        for (const char* threads : {"1", "2", "4", "16", ""}) {
            SCOPED_TRACE(threads);
            // A folder of its own for each thread count, so no run finds files left by another.
            const fs::path out = x.dir / c.name / (std::string("bramble") + threads);
            std::string output;
            EXPECT_EQ(x.extract(archive, out, threads, &output), 0) << output;
            EXPECT_EQ(metadata(out, c.nanoseconds), want);
            for (const char* sparse : {"tree/sparse.bin", "tree/many.bin"}) {
                // Compared with the source, so holes must read back as zero bytes and the pieces
                // must be at their old offsets.
                EXPECT_EQ(readFile(out / sparse), readFile(x.dir / "src" / sparse)) << sparse;
                if (c.sparse) {
                    // Equal bytes do not show that holes were kept, so the allocated blocks are
                    // compared as well. Using fewer than bsdtar is allowed.
                    EXPECT_LE(blocksOf(out / sparse), blocksOf(ref / sparse)) << sparse;
                }
            }
        }
        fs::permissions(x.dir / c.name / "bsdtar/tree/ro.txt", fs::perms::owner_all);
    }

    // The listing gives the mode and the link of every entry.
    std::string json;
    ASSERT_EQ(testing_support::run(x.cli.string(), {"list", (x.dir / "pax-1.0.tar").string(), "--json"}, &json), 0);
    // 41471 is octal 120777: the symbolic link type with all permission bits, shown in text as
    // lrwxrwxrwx.
    EXPECT_NE(json.find("{\"name\": \"tree/to-folder\", \"size\": 0, \"packed\": 0, \"crc\": null, \"attributes\": \"lrwxrwxrwx\", "
                        "\"folder\": false, \"encrypted\": null, \"method\": \"Stored\", \"time\": \"2021-06-15 10:25:35\", "
                        "\"mode\": 41471, \"link\": \"sub\"}"),
              std::string::npos)
        << json;
    // The two small pieces lie in two separate blocks of 4096 bytes, so 8192 bytes are stored for
    // a file of 8388608.
    EXPECT_NE(json.find("\"name\": \"tree/sparse.bin\", \"size\": 8388608, \"packed\": 8192,"), std::string::npos) << json;
    // 33261 is octal 100755, a regular file that is executable.
    EXPECT_NE(json.find("\"mode\": 33261, \"link\": null"), std::string::npos) << json; // run.sh
}

// The first two archives plant a symbolic link and then name files below it; the third asks for
// hard links to files that the archive does not hold. The checks look at the outside folder as
// well as at the messages.
TEST(TarMeta, HostileLinksWriteNothingOutside) {
    Extraction x;
    if (!fs::exists(x.cli)) GTEST_SKIP() << "bramble-cli not built";
    const fs::path outside = x.dir / "outside";
    writeFile(outside / "secret", "keep");
    struct Case {
        const char* name;
        std::string archive;
        std::vector<std::string> messages; // each must be in the output
    } cases[] = {
        {"file through a relative link",
         linkHeader("up", '2', "../outside") + tarEntry("up/evil.txt", "x") + tarEnd(),
         {"error writing file up/evil.txt: a symbolic link is in its path (up)"}},
        {"file through an absolute link",
         linkHeader("abs", '2', outside.string()) + tarEntry("abs/evil.txt", "x") + tarEntry("abs/secret", "changed") +
             tarEnd(),
         {"error writing file abs/evil.txt: a symbolic link is in its path (abs)", "abs/secret"}},
        {"hard links out of the destination",
         linkHeader("passwd", '1', "/etc/passwd") + linkHeader("secret", '1', "../outside/secret") +
             linkHeader("nowhere", '1', "missing") + tarEnd(),
         {"error writing file passwd: its link target leads outside the destination folder (/etc/passwd)",
          "error writing file secret: its link target leads outside the destination folder (../outside/secret)",
          "error writing file nowhere: its link target missing was not extracted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(x.dir / "h.tar", c.archive);
        for (const char* threads : {"1", "2", "4", "16", ""}) {
            SCOPED_TRACE(threads);
            const fs::path dest = x.dir / "dest" / threads;
            // Links left by the previous case would change what the next one meets, so each run
            // starts with an empty folder.
            fs::remove_all(dest);
            std::string output;
            // Status 1 reports that entries were left out; the run still goes to its end.
            EXPECT_EQ(x.extract(x.dir / "h.tar", dest, threads, &output), 1) << output;
            // Messages are looked for one by one, because the order of the output is not part of
            // the check.
            for (const auto& m : c.messages) EXPECT_NE(output.find(m), std::string::npos) << output;
            EXPECT_EQ(readFile(outside / "secret"), "keep");
            // A hard link to the file would leave its contents alone, so the check above would
            // miss it; the link count would rise to 2.
            EXPECT_EQ(fs::hard_link_count(outside / "secret"), 1u);
            std::vector<std::string> there;
            for (const auto& e : fs::directory_iterator(outside)) there.push_back(e.path().filename().string());
            EXPECT_EQ(there, std::vector<std::string>{"secret"});
            // symlink_status looks at the path itself, so even a link with a missing target would
            // count as written.
            for (const char* never : {"passwd", "secret", "nowhere", "up/evil.txt"})
                EXPECT_FALSE(fs::exists(fs::symlink_status(dest / never))) << never;
        }
    }
    // A hard link made to the system's own file would show here as a second name.
    struct stat passwd {};
    ASSERT_EQ(::stat("/etc/passwd", &passwd), 0);
    EXPECT_EQ(passwd.st_nlink, 1u);
}

TEST(TarMeta, LinksCopiesAndEntriesThatAreNotFiles) {
    REQUIRE_TOOL("tar");
    Extraction x;
    if (!fs::exists(x.cli)) GTEST_SKIP() << "bramble-cli not built";
    writeFile(x.dir / "src/a.txt", "alpha");
    fs::create_hard_link(x.dir / "src/a.txt", x.dir / "src/b.txt");
    fs::create_symlink("a.txt", x.dir / "src/sl");
    fs::create_hard_link(x.dir / "src/sl", x.dir / "src/sl2"); // a second name of the link itself
    ASSERT_EQ(::mkfifo((x.dir / "src/pipe").c_str(), 0644), 0);
    // The order of names matters: tar stores the first name of a file with its data and a later
    // one as a link to it. So b.txt refers to a.txt, and sl2 to sl.
    ASSERT_NO_FATAL_FAILURE(
        tool(x.dir / "src", "tar", {"--format=gnu", "-cf", (x.dir / "t.tar").string(), "a.txt", "b.txt", "sl", "sl2", "pipe"}));
    // Only the hard links chosen: each is a copy of the entry it names.
    ::setenv("BRAMBLE_THREADS", "1", 1);
    std::string output;
    // a.txt and sl are not chosen, so there is no extracted file to link to. The contents and the
    // link target have to come from the entries that b.txt and sl2 name.
    EXPECT_EQ(testing_support::run(x.cli.string(),
                                   {"extract", (x.dir / "t.tar").string(), (x.dir / "one").string(), "b.txt", "sl2"},
                                   &output, x.dir.path()),
              0)
        << output;
    ::unsetenv("BRAMBLE_THREADS");
    EXPECT_EQ(readFile(x.dir / "one/b.txt"), "alpha");
    // A single name: the copy stands alone, and a.txt was not created beside it.
    EXPECT_EQ(fs::hard_link_count(x.dir / "one/b.txt"), 1u);
    EXPECT_EQ(fs::read_symlink(x.dir / "one/sl2"), "a.txt");
    // The FIFO is named as not extracted; the others come out, linked.
    EXPECT_EQ(x.extract(x.dir / "t.tar", x.dir / "all", "4", &output), 1);
    EXPECT_NE(output.find("pipe: FIFOs are not extracted"), std::string::npos) << output;
    EXPECT_EQ(fs::hard_link_count(x.dir / "all/b.txt"), 2u);
    struct stat sl {};
    ASSERT_EQ(::lstat((x.dir / "all/sl2").c_str(), &sl), 0);
    EXPECT_TRUE(S_ISLNK(sl.st_mode));
    // sl and sl2 are two names of one symbolic link, as in the source folder.
    EXPECT_EQ(sl.st_nlink, 2u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(x.dir / "all/pipe")));
    // Testing checks data: a FIFO has none to check.
    EXPECT_EQ(testing_support::run(x.cli.string(), {"test", (x.dir / "t.tar").string()}, &output, x.dir.path()), 0)
        << output;
}

TEST(TarMeta, DamagedHeadersOfSparseFilesAndLinksNeverCrashOrWriteOutside) {
    REQUIRE_TOOL("tar");
    TempDir dir;
    writeFile(dir / "src/a.txt", std::string(3000, 'a'));
    fs::create_symlink("a.txt", dir / "src/link");
    fs::create_hard_link(dir / "src/a.txt", dir / "src/hard");
    // Six pieces are more than the four that fit in an old GNU header, so the damage can also hit
    // an extension header.
    ASSERT_NO_FATAL_FAILURE(tool(dir / "src", "sh", {"-c", "truncate -s 3M s && for i in 1 2 3 4 5 6; do printf x$i |"
                                                         " dd of=s bs=1 seek=$((i * 400000)) conv=notrunc 2>/dev/null; done"}));
    // A fixed seed gives the same sequence of positions and values at each run, so a failure can
    // be repeated.
    std::mt19937 gen(7);
    for (const char* format : {"--format=gnu", "--sparse-version=1.0", "--sparse-version=0.1"}) {
        SCOPED_TRACE(format);
        // The loop value is either the GNU format or a sparse version. The sparse versions belong
        // to pax, so they need that format in front of them.
        std::vector<std::string> args = {std::string(format) == "--format=gnu" ? "--format=gnu" : "--format=pax", "-S"};
        if (std::string(format) != "--format=gnu") args.emplace_back(format);
        for (const char* a : {"-cf", "../t.tar", "a.txt", "link", "hard", "s"}) args.emplace_back(a);
        ASSERT_NO_FATAL_FAILURE(tool(dir / "src", "tar", args));
        const std::string original = readFile(dir / "t.tar");
        for (int round = 0; round < 60; ++round) {
            // Each round damages a fresh copy, so damage does not add up from round to round.
            std::string bytes = original;
            // The headers and maps live in the first blocks: damage there, about one byte in a hundred.
            const std::size_t span = std::min<std::size_t>(bytes.size(), 4096);
            // With a span of 4096 this writes 41 random bytes. Two may hit the same place or
            // repeat the old value, so fewer may really change.
            for (std::size_t k = 0; k < span / 100 + 1; ++k) bytes[gen() % span] = static_cast<char>(gen());
            writeFile(dir / "m.tar", bytes);
            common::ScriptedInteraction ui;
            readers::Cls_GetFileType files;
            if (files.Get_Contents((dir / "m.tar").string(), ui) != 0) continue; // no longer a TAR
            // dest has a parent folder of its own. An entry that climbs one level with ".." would
            // appear beside dest, where the loop below looks for it.
            const fs::path out = dir / "round" / "dest";
            fs::remove_all(dir / "round");
            fs::create_directories(out);
            // The count is held at 0 or above before the cast, since a negative one would become a
            // huge vector size.
            files.unpack(readers::Marks(static_cast<std::size_t>(std::max(files.FileCount(), 0)), true), out.string(), ui);
            for (const auto& e : fs::directory_iterator(dir / "round")) EXPECT_EQ(e.path().filename(), "dest");
        }
    }
}
