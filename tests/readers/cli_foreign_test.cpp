// bramble-cli list / extract / test over foreign archives.
#include "frame_support.h"

#include <sys/stat.h>

using namespace frame_test;

namespace {

} // namespace

// One folder and one file go through list, list --json, extract and test in turn, and each run has
// to end with status 0.
TEST(CliForeign, ListExtractAndTestTar) {
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    writeFile(cli.dir / "t.tar", tarEntry("d/", "", '5') + tarEntry("d/a.txt", "alpha") + tarEnd());
    std::string out;
    ASSERT_EQ(cli.run({"list", "t.tar"}, &out), 0) << out;
    // The folder, made by type '5', gets words in its size columns, where the JSON below gives
    // plain zeros.
    EXPECT_EQ(out, " d/\tStored\tDirectory Entry\tDirectory Entry\tDirectory Entry\t14/11/2023 22:13:20\tdrw-r--r--\n"
                   " d/a.txt\tStored\t?\t5\t5\t14/11/2023 22:13:20\t-rw-r--r--\n");
    ASSERT_EQ(cli.run({"list", "t.tar", "--json"}, &out), 0) << out;
    // The mode is the whole Unix mode in decimal: 16804 is octal 040644, a folder, and 33188 is
    // octal 0100644, a regular file. Values without an answer here are null, so every entry keeps
    // the same keys.
    EXPECT_EQ(out, "{\"kind\": \"TAR\", \"comment\": \"\", \"entries\": ["
                   "{\"name\": \"d/\", \"size\": 0, \"packed\": 0, \"crc\": null, \"attributes\": \"drw-r--r--\", \"folder\": true, "
                   "\"encrypted\": null, \"method\": \"Stored\", \"time\": \"2023-11-14 22:13:20\", \"mode\": 16804, "
                   "\"link\": null}, "
                   "{\"name\": \"d/a.txt\", \"size\": 5, \"packed\": 5, \"crc\": null, \"attributes\": \"-rw-r--r--\", \"folder\": "
                   "false, \"encrypted\": null, \"method\": \"Stored\", \"time\": \"2023-11-14 22:13:20\", \"mode\": 33188, "
                   "\"link\": null}]}\n");
    ASSERT_EQ(cli.run({"extract", "t.tar", "out"}, &out), 0) << out;
    EXPECT_EQ(readFile(cli.dir / "out/d/a.txt"), "alpha");
    ASSERT_EQ(cli.run({"test", "t.tar"}, &out), 0) << out;
}

TEST(CliForeign, FailuresGiveStatusOne) {
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    std::string out;
    writeFile(cli.dir / "junk.bin", "no archive at all");
    EXPECT_EQ(cli.run({"list", "junk.bin"}, &out), 1);
    EXPECT_NE(out.find("not an archive of a known kind"), std::string::npos);
    // A GZIP whose data is cut: the decoder's message, status 1, no file.
    writeFile(cli.dir / "cut.gz", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + "c.txt" + std::string(1, '\0') +
                                      "\xed\xc1\x01\x0d");
    EXPECT_EQ(cli.run({"extract", "cut.gz", "out"}, &out), 1);
    EXPECT_NE(out.find("Unexpected End of File"), std::string::npos) << out;
    // The header stores the name c.txt, so this is where a half-decoded file would stand.
    EXPECT_FALSE(fs::exists(cli.dir / "out/c.txt"));
    // Listing-only kinds refuse extraction.
    std::string rar = std::string("Rar!\x1a\x07\x00", 7);
    // Only the seven signature bytes are written. The explicit length above keeps the final zero
    // byte, which would otherwise end the literal.
    writeFile(cli.dir / "r.rar", rar);
    EXPECT_EQ(cli.run({"extract", "r.rar", "out"}, &out), 1);
}

TEST(CliForeign, LinksInsideTheDestinationAreNeverFollowed) {
    // DEST/docsx/docs -> outside: neither folder entries nor files go through it; a link at a
    // file's own place is replaced and its target keeps its bytes and mode.
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    fs::create_directories(cli.dir / "outside");
    fs::create_directories(cli.dir / "dest/docsx");
    fs::create_directory_symlink(cli.dir / "outside", cli.dir / "dest/docsx/docs");
    writeFile(cli.dir / "outside/t.txt", "keep");
    ::chmod((cli.dir / "outside/t.txt").c_str(), 0444);
    fs::create_symlink(cli.dir / "outside/t.txt", cli.dir / "dest/docsx/t.txt");
    writeFile(cli.dir / "x.tar", tarEntry("docsx/docs/", "", '5') + tarEntry("docsx/docs/sub/", "", '5') +
                                     tarEntry("docsx/docs/x.txt", "x") + tarEntry("docsx/t.txt", "new") +
                                     tarEntry("docsx/ok.txt", "ok") + tarEnd());
    std::string out;
    // The two refused entries come before t.txt and ok.txt in the archive, so the run must carry
    // on past them and still end with status 1.
    EXPECT_EQ(cli.run({"extract", "x.tar", "dest", "--yes"}, &out), 1);
    EXPECT_NE(out.find("error writing file docsx/docs/x.txt: a symbolic link is in its path (docsx/docs)"),
              std::string::npos)
        << out;
    // The folder message shows the path with the destination in front, the file message above only
    // the entry's name; the link in brackets is relative to the destination in both.
    EXPECT_NE(out.find("error creating directory dest/docsx/docs/sub/: a symbolic link is in its path (docsx/docs)"),
              std::string::npos)
        << out;
    // Neither sub/ nor x.txt may appear behind the link.
    EXPECT_EQ(tree(cli.dir / "outside"), std::vector<std::string>{"t.txt"});
    EXPECT_EQ(readFile(cli.dir / "outside/t.txt"), "keep");
    struct stat st {};
    ASSERT_EQ(::stat((cli.dir / "outside/t.txt").c_str(), &st), 0);
    // The mask drops the file type bits. A mode set through the link would show here as something
    // other than 0444.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // Reading "new" back would also succeed through a link that was written through, so the link
    // itself must be gone.
    EXPECT_FALSE(fs::is_symlink(cli.dir / "dest/docsx/t.txt"));
    EXPECT_EQ(readFile(cli.dir / "dest/docsx/t.txt"), "new");
    EXPECT_EQ(readFile(cli.dir / "dest/docsx/ok.txt"), "ok");
}
