// bramble-cli end to end on KEL/DUN archives made by the independent test writer.
#include "cli_run.h"
#include "formats/kel_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;
using cli_tests::cli;
using cli_tests::has;
using cli_tests::Result;

namespace {

// Three entries for three situations: a name with a folder in it, an empty file, and a name
// without extension with a longer content. The comment holds a line break and asterisks so that
// the output has something to escape. The 33 on the last entry goes with the RA that the listing
// shows.
kel_test::Archive sample(bool dun = false) {
    kel_test::Archive a;
    a.dun = dun;
    a.comment = "note: *one*\r\ntwo";
    a.entries = {{"docs\\abc.txt", "abc"}, {"empty.dat", ""}, {"tool", std::string(2000, 't'), 33}};
    return a;
}

} // namespace

TEST(Cli, ListPrintsTheWindowColumns) {
    TempDir dir;
    writeFile(dir / "a.zip", sample().bytes()); // the content decides, not the extension
    auto r = cli({"list", (dir / "a.zip").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // The ratio is the space saved: 3 bytes packed into 15 gives (3 - 15) / 3, or -400 %. The last
    // column is the CRC-32 of "abc".
    EXPECT_TRUE(has(r.output, "docs\\abc.txt\t3\t15\t-400 %\tA\ttxt file\t352441C2\n")) << r.output;
    // An empty entry must print 0 % even though its size cannot serve as a divisor.
    EXPECT_TRUE(has(r.output, "empty.dat\t0\t0\t0 %\tA\tdat file\t00000000\n")) << r.output;
    // Sizes in the text listing carry a thousands separator; the JSON form below has plain
    // numbers.
    EXPECT_TRUE(has(r.output, "tool\t2,000\t")) << r.output;
    EXPECT_TRUE(has(r.output, "\tRA\tfolder file\t")) << r.output;
}

TEST(Cli, ListJson) {
    TempDir dir;
    writeFile(dir / "a.dun", sample(true).bytes());
    auto r = cli({"list", (dir / "a.dun").string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.output;
    // Checks the escaping: the CR and LF of the comment must come out as the two-character
    // sequences \r and \n, since raw control characters are not allowed in a JSON string.
    EXPECT_TRUE(has(r.output, "{\"kind\": \"DUN\", \"comment\": \"note: *one*\\r\\ntwo\", \"entries\": [")) << r.output;
    // The backslash of the entry name is doubled in the JSON, and the C++ literal doubles it once
    // more. Values that are not known for this entry appear as null, so a reader finds the same
    // keys anyway.
    EXPECT_TRUE(has(r.output, "{\"name\": \"docs\\\\abc.txt\", \"size\": 3, \"packed\": 15, \"crc\": \"352441C2\", "
                              "\"attributes\": \"A\", \"folder\": false, \"encrypted\": false, \"method\": null, "
                              "\"time\": null, \"mode\": null, \"link\": null}"))
        << r.output;
}

// Goes through a first extraction, then the same one over existing files with both answers, then
// entries picked by name. The archive object is kept so that the unpacked bytes can be compared
// with what went in.
TEST(Cli, ExtractAllAndSelected) {
    TempDir dir;
    auto a = sample();
    writeFile(dir / "pack.kel", a.bytes());
    auto r = cli({"extract", (dir / "pack.kel").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[Bramble] All files sucess extract!!")) << r.output;
    // The backslash in the stored name becomes a folder on disk.
    EXPECT_EQ(readFile(dir / "out/docs/abc.txt"), "abc");
    EXPECT_EQ(readFile(dir / "out/tool"), a.entries[2].content);
    EXPECT_TRUE(fs::exists(dir / "out/empty.dat"));

    writeFile(dir / "out/docs/abc.txt", "changed");
    r = cli({"extract", (dir / "pack.kel").string(), (dir / "out").string(), "--no"});
    // Declining to overwrite is not a failure: the question is still printed, the file stays and
    // the status is 0.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "is already exist !. Do you want to overwrite ?")) << r.output;
    EXPECT_EQ(readFile(dir / "out/docs/abc.txt"), "changed");
    r = cli({"extract", (dir / "pack.kel").string(), (dir / "out").string(), "--yes"});
    EXPECT_EQ(readFile(dir / "out/docs/abc.txt"), "abc");

    r = cli({"extract", (dir / "pack.kel").string(), (dir / "sel").string(), "docs\\abc.txt", "empty.dat"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir / "sel/docs/abc.txt"), "abc"); // a named entry keeps its path, as with unzip
    EXPECT_TRUE(fs::exists(dir / "sel/empty.dat"));

    // A name that is not in the archive fails the command and is reported by that name.
    r = cli({"extract", (dir / "pack.kel").string(), (dir / "sel").string(), "nothere.txt"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "[Bramble] Fail to extract [nothere.txt] -> ")) << r.output;
}

// Covers a wrong password, a damaged file and entry names that climb out of the target folder.
TEST(Cli, PasswordsAndDamage) {
    TempDir dir;
    auto a = sample();
    a.passwordField = kel_test::digestField("pw-42", "12345678");
    writeFile(dir / "p.kel", a.bytes());
    auto r = cli({"list", (dir / "p.kel").string(), "--password", "pw-42"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "docs\\abc.txt\t")) << r.output;
    r = cli({"list", (dir / "p.kel").string(), "--password", "wrong"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "[Caution] Invalid Password!")) << r.output;
    // With a wrong password the caution must not be followed by rows of the listing.
    EXPECT_FALSE(has(r.output, "abc.txt\t"));
    r = cli({"extract", (dir / "p.kel").string(), (dir / "out").string(), "--password", "wrong"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "[Caution] Password Invalid")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out/p"));

    std::string bytes = sample().bytes();
    // One flipped bit, with no checksum redone to match, is enough for list to refuse the file and
    // for test to call it corrupted.
    bytes[bytes.size() - 12] ^= 1;
    writeFile(dir / "bad.kel", bytes);
    r = cli({"list", (dir / "bad.kel").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "[Caution] This file not KEL !!!")) << r.output;
    r = cli({"test", (dir / "bad.kel").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "[Bramble] Archive format is error !, maybe some data is corrupted.")) << r.output;
    writeFile(dir / "good.dun", sample(true).bytes());
    r = cli({"test", (dir / "good.dun").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.output, "[Bramble] No error found in archive !")) << r.output;

    kel_test::Archive evil;
    evil.entries = {{"..\\..\\escape.txt", "x"}, {"fine.txt", "y"}};
    writeFile(dir / "evil.kel", evil.bytes());
    // The target lies two folders deep on purpose: deep/out/../../escape.txt would land in the
    // test's own folder, where the checks can see it.
    r = cli({"extract", (dir / "evil.kel").string(), (dir / "deep/out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir / "deep/escape.txt"));
    // The bad name fails the command as a whole, but the harmless entry after it is still
    // unpacked.
    EXPECT_EQ(readFile(dir / "deep/out/fine.txt"), "y");
}

TEST(Cli, InfoAndUsage) {
    TempDir dir;
    writeFile(dir / "i.kel", sample().bytes());
    auto r = cli({"info", (dir / "i.kel").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Info - [i.kel]")) << r.output;
    EXPECT_TRUE(has(r.output, ": 3 file(s)")) << r.output;
    // The total of the unpacked sizes: 3 + 0 + 2000.
    EXPECT_TRUE(has(r.output, ": 2003 bytes")) << r.output;
    EXPECT_TRUE(has(r.output, "Comment        : Yes")) << r.output;

    // Status 2 means the command line itself is wrong, here a missing argument, an unknown command
    // and an unknown option. A well-formed command on a file that is not there gives 1.
    EXPECT_EQ(cli({"list"}).status, 2);
    EXPECT_EQ(cli({"frobnicate"}).status, 2);
    EXPECT_EQ(cli({"list", (dir / "i.kel").string(), "--bogus"}).status, 2);
    r = cli({"list", (dir / "missing.kel").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "no such file")) << r.output;
}

TEST(Cli, ExampleArchiveOfTheBuildLists) {
    // Goes up from the program's folder to its parent, so a program in build/bin looks for
    // build/example/example.kel. When that was not built the test is skipped, not failed.
    fs::path example = fs::path(cli_tests::cliPath()).parent_path().parent_path() / "example/example.kel";
    if (!fs::exists(example)) GTEST_SKIP() << "example archive not built";
    auto r = cli({"list", example.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "readme.txt\t")) << r.output;
}
